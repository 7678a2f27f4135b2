#pragma once
// Montgomery arithmetic modulo an odd number, and modular exponentiation on top of it.
//
// With R = 2^(64 * n) for the modulus's n significant words, the Montgomery form of a is
// a * R mod m. Multiplication and squaring of Montgomery forms stay in the form. Every operand
// given to these routines is below the modulus and has ctx.n words.
#include <cstddef>

#include "crypto/rsa_bignum.h"

namespace rsa_bignum {

struct MontContext;
using MontMulFunction = void (*)(Word* r, const Word* a, const Word* b, const MontContext& ctx);
using MontSqrFunction = void (*)(Word* r, const Word* a, const MontContext& ctx);

struct MontContext {
    Word m[kBigNumMaxWords];    // the modulus, n words
    Word one[kBigNumMaxWords];  // R mod m: the Montgomery form of 1
    Word rr[kBigNumMaxWords];   // R^2 mod m: turns a number into its Montgomery form
    Word k0;                    // -m^-1 mod 2^64
    std::size_t n;              // significant words of m
    MontMulFunction mul;
    MontSqrFunction sqr;
};

// Sets up ctx for the modulus m (words words). False unless m is odd and above 1.
bool MontInit(MontContext* ctx, const Word* m, std::size_t words);
// Overwrites the context (it may describe a secret prime).
void MontWipe(MontContext* ctx);

// r = a * b * R^-1 mod m and r = a^2 * R^-1 mod m; r may alias the operands.
inline void MontMul(Word* r, const Word* a, const Word* b, const MontContext& ctx) {
    ctx.mul(r, a, b, ctx);
}
inline void MontSqr(Word* r, const Word* a, const MontContext& ctx) {
    ctx.sqr(r, a, ctx);
}

void MontToForm(Word* r, const Word* a, const MontContext& ctx);    // a * R mod m
void MontFromForm(Word* r, const Word* a, const MontContext& ctx);  // a * R^-1 mod m

// r = 2 * a mod m (any form).
void MontDouble(Word* r, const Word* a, const MontContext& ctx);

// Montgomery form in, Montgomery form out: r = base^e (e has en words, any value).
void MontExpInForm(Word* r, const Word* base, const Word* e, std::size_t en,
                   const MontContext& ctx);
// Montgomery form of 2^e, by squaring and doubling.
void MontPowerOfTwoInForm(Word* r, const Word* e, std::size_t en, const MontContext& ctx);

// r = b^c mod m, all in plain form; b below m, r has ctx.n words.
void BigNumModExp(Word* r, const Word* b, const Word* c, std::size_t cn, const MontContext& ctx);

}  // namespace rsa_bignum
