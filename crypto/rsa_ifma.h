#pragma once
// Vector path for the two half-size exponentiations of the CRT private operation, on processors
// with AVX-512 IFMA (52-bit multiply-add). Both exponentiations run side by side with a fixed
// 5-bit window, numbers held as twenty 52-bit digits. Results equal BigNumModExp's.
#include <cstddef>

#include "crypto/rsa_bignum.h"
#include "crypto/rsa_montgomery.h"

namespace rsa_bignum {

// Number of 64-bit words of each modulus that the vector path takes (1024-bit primes).
constexpr std::size_t kIfmaModulusWords = 16;

// True when the processor and the operating system support the path and it is enabled.
bool RsaIfmaAvailable();

// Enables or disables the path (tests compare both paths); enabled by default.
void RsaIfmaSetEnabled(bool enabled);

// r1 = b1^e1 mod ctx1.m and r2 = b2^e2 mod ctx2.m, for moduli of exactly kIfmaModulusWords
// significant words, bases below their moduli and exponents of kIfmaModulusWords words (no
// more: higher words are not read).
// False (nothing computed) when the path is not available or the sizes do not fit.
bool RsaIfmaModExpPair(Word* r1, const Word* b1, const Word* e1, const MontContext& ctx1, Word* r2,
                       const Word* b2, const Word* e2, const MontContext& ctx2);

}  // namespace rsa_bignum
