#pragma once
// Fixed-width arithmetic modulo the recommended SM2 curve's p and n: four 64-bit limbs, least
// significant first, in Montgomery form (x R mod m, R = 2^256), always fully reduced. Every
// routine runs in constant time: no branch and no memory index depends on a value.
#include <cstdint>

namespace sm2p256 {

struct Elem {
  uint64_t v[4];
};

// A modulus with its Montgomery constants.
struct Modulus {
  uint64_t m[4];
  uint64_t n0;  // -m^-1 mod 2^64
  Elem rr;      // R^2 mod m
  Elem one;     // R mod m
};

const Modulus& FieldP();
const Modulus& OrderN();

void Mul(Elem* r, const Elem& a, const Elem& b, const Modulus& M);
void Sqr(Elem* r, const Elem& a, const Modulus& M);
// The same product modulo n alone, on the form of n (for the signing arithmetic).
void MulN(Elem* r, const Elem& a, const Elem& b);
void Add(Elem* r, const Elem& a, const Elem& b, const Modulus& M);
void Sub(Elem* r, const Elem& a, const Elem& b, const Modulus& M);
void Neg(Elem* r, const Elem& a, const Modulus& M);
// a^-1 (0 for 0) by a fixed number of divsteps (sm2p256_inverse.cpp).
void InvP(Elem* r, const Elem& a);
void InvN(Elem* r, const Elem& a);
// InvP(rp, ap) and InvN(rn, an) in one call; where the CPU has AVX2 the two run side by side
// for about the time of one.
void InvPN(Elem* rp, const Elem& ap, Elem* rn, const Elem& an);

// Big-endian 32 bytes to Montgomery form; the value (below 2^256 < 2m) is reduced.
void FromBytes(Elem* r, const uint8_t in[32], const Modulus& M);
// Montgomery form to big-endian 32 bytes of the normal value.
void ToBytes(uint8_t out[32], const Elem& a, const Modulus& M);
// Plain (not Montgomery) conversions, no reduction.
void LoadPlain(Elem* r, const uint8_t in[32]);
void StorePlain(uint8_t out[32], const Elem& a);

// All-ones when a is zero (or equal to b), zero otherwise.
uint64_t IsZeroMask(const Elem& a);
uint64_t EqualMask(const Elem& a, const Elem& b);
// r = mask ? a : r, mask all-ones or zero.
void Select(Elem* r, const Elem& a, uint64_t mask);

}  // namespace sm2p256
