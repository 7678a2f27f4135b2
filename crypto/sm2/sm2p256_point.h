#pragma once
// Internal to the fixed-width SM2 path. Points are kept in one of two forms of (X, Y, Z):
// homogeneous projective (x = X / Z, y = Y / Z, infinity (0 : 1 : 0)) on the complete a = -3
// formulas of Renes, Costello and Batina, which need no branch for any input; or Jacobian
// (x = X / Z^2, y = Y / Z^3, infinity any Z = 0) on cheaper formulas whose few exceptional
// inputs the callers rule out or mask.
#include <cstddef>

#include "crypto/sm2/sm2p256_field.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sm2p256 {

struct Jp {
  Elem X, Y, Z;
};
struct Affine {
  Elem x, y;
};

// Projective, complete.
const Elem& CurveB();  // b in Montgomery form
void Double(Jp* r, const Jp& p);
void Add(Jp* r, const Jp& p, const Jp& q);
void SelectPoint(Jp* r, const Jp& a, uint64_t mask);
// Affine coordinates (Montgomery form) and the all-ones mask when p is infinity.
uint64_t ToAffine(Affine* r, const Jp& p);

// Jacobian. Doubling takes any point, infinity included.
void DoubleJacobian(Jp* r, const Jp& p);
// r = p + q for p not infinity and p != q, q affine (p = -q gives Z = 0); no branch.
void AddAffineJacobian(Jp* r, const Jp& p, const Affine& q);
uint64_t JacobianToAffine(Affine* r, const Jp& p);

// *out = table[index] by reading every entry and keeping one by a mask, so neither a branch nor
// an address depends on index; all zero when index is not below count. T is a multiple of 16
// bytes of plain words (Affine, Jp).
template <class T>
inline void ScanSelect(T* out, const T* table, int count, uint32_t index) {
  static_assert(sizeof(T) % 16 == 0, "whole 16-byte blocks");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(table);
#if defined(__SSE2__)
  constexpr int kBlocks = sizeof(T) / 16;
  __m128i acc[kBlocks];  // unrolled below, so the accumulators stay in registers
#pragma GCC unroll 8
  for (int b = 0; b < kBlocks; ++b) acc[b] = _mm_setzero_si128();
  const __m128i want = _mm_set1_epi32(static_cast<int>(index));
  const __m128i step = _mm_set1_epi32(1);
  __m128i at = _mm_setzero_si128();
  for (int j = 0; j < count; ++j, p += sizeof(T)) {
    const __m128i mask = _mm_cmpeq_epi32(at, want);
#pragma GCC unroll 8
    for (int b = 0; b < kBlocks; ++b) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
      acc[b] = _mm_or_si128(acc[b], _mm_and_si128(v, mask));
    }
    at = _mm_add_epi32(at, step);
  }
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
#pragma GCC unroll 8
  for (int b = 0; b < kBlocks; ++b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * b), acc[b]);
  }
#else
  constexpr int kWords = sizeof(T) / 8;
  uint64_t acc[kWords] = {};
  for (int j = 0; j < count; ++j, p += sizeof(T)) {
    const uint64_t x = static_cast<uint64_t>(static_cast<uint32_t>(j) ^ index);
    const uint64_t mask = ((x | (0 - x)) >> 63) - 1;
#pragma GCC unroll 16
    for (int w = 0; w < kWords; ++w) {
      uint64_t v;
      __builtin_memcpy(&v, p + 8 * w, 8);
      acc[w] |= v & mask;
    }
  }
  __builtin_memcpy(out, acc, sizeof(T));
#endif
}

// ScanSelect for Affine tables with 32-byte loads and masks. It is compiled for AVX2 whatever
// the build's target, so it is a call of its own; call it only where HasAvx2() (checked once).
// Elsewhere than x86-64 it is ScanSelect and HasAvx2() is false.
bool HasAvx2();
void ScanSelectAvx2(Affine* out, const Affine* table, int count, uint32_t index);

// [k]G in Jacobian form (Z = 0 for infinity), for callers that fold the affine conversion's
// inversion into another; nothing is declassified.
void MulBaseJacobian(Jp* r, const uint8_t k[32]);

// The base point's tables (built on first use, thread-safely, then read-only).
struct BaseTables;
const BaseTables& Base();
// Odd multiples G, 3G, ... for the verification's wNAF, of width BaseOddWidth().
const Affine* BaseOdd();
int BaseOddWidth();

}  // namespace sm2p256
