#pragma once
// Arithmetic modulo the recommended curve's p = 2^256 - 2^224 - 2^96 + 2^64 - 1 in Montgomery
// form (same values as Mul/Sqr/Add/Sub of sm2p256_field.h with FieldP()), inline for the point
// formulas. The low limb of p is all ones, so a Montgomery round's multiplier is the low limb
// itself and q p is a handful of shifted copies of q: the reduction takes additions and
// subtractions only. No branch and no memory index depends on a value.
#include <cstdint>

#include "crypto/sm2/sm2p256_field.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace sm2p256 {
namespace fp {

#define SM2P256_FP_INLINE __attribute__((always_inline)) inline

using u128 = unsigned __int128;

constexpr uint64_t kP0 = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kP1 = 0xFFFFFFFF00000000ull;
constexpr uint64_t kP2 = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kP3 = 0xFFFFFFFEFFFFFFFFull;

#if defined(__x86_64__)
SM2P256_FP_INLINE uint64_t Adc(uint64_t a, uint64_t b, uint64_t& carry) {
  unsigned long long out;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &out);
  return out;
}
SM2P256_FP_INLINE uint64_t Sbb(uint64_t a, uint64_t b, uint64_t& borrow) {
  unsigned long long out;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &out);
  return out;
}
#else
SM2P256_FP_INLINE uint64_t Adc(uint64_t a, uint64_t b, uint64_t& carry) {
  const u128 s = static_cast<u128>(a) + b + carry;
  carry = static_cast<uint64_t>(s >> 64);
  return static_cast<uint64_t>(s);
}
SM2P256_FP_INLINE uint64_t Sbb(uint64_t a, uint64_t b, uint64_t& borrow) {
  const u128 d = static_cast<u128>(a) - b - borrow;
  borrow = static_cast<uint64_t>(d >> 64) & 1;
  return static_cast<uint64_t>(d);
}
#endif

// (hi, lo) = a b + t + c.
SM2P256_FP_INLINE void Mac(uint64_t& t, uint64_t a, uint64_t b, uint64_t& c) {
  const u128 x = static_cast<u128>(a) * b + t + c;
  t = static_cast<uint64_t>(x);
  c = static_cast<uint64_t>(x >> 64);
}

// (t0..t3, t4) below 2p to below p.
SM2P256_FP_INLINE void Final(Elem* r, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4) {
  uint64_t b = 0;
  const uint64_t d0 = Sbb(t0, kP0, b);
  const uint64_t d1 = Sbb(t1, kP1, b);
  const uint64_t d2 = Sbb(t2, kP2, b);
  const uint64_t d3 = Sbb(t3, kP3, b);
  Sbb(t4, 0, b);
  const uint64_t keep = 0 - b;
  r->v[0] = (t0 & keep) | (d0 & ~keep);
  r->v[1] = (t1 & keep) | (d1 & ~keep);
  r->v[2] = (t2 & keep) | (d2 & ~keep);
  r->v[3] = (t3 & keep) | (d3 & ~keep);
}

// Montgomery reduction of a 512-bit product T of two values below p: four rounds on the low
// half, (w + q p) / 2^64 with q = w0, each below 2^256 so computed modulo 2^256; the high half
// (below p) added after, the sum below 2p.
SM2P256_FP_INLINE void Reduce(Elem* r, const uint64_t T[8]) {
  uint64_t w0 = T[0], w1 = T[1], w2 = T[2], w3 = T[3];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t q = w0, lo = q << 32, hi = q >> 32;
    uint64_t c = 0;
    const uint64_t s0 = Adc(w1, q, c);
    const uint64_t s1 = Adc(w2, 0, c);
    const uint64_t s2 = Adc(w3, 0, c);
    const uint64_t s3 = q + c;
    uint64_t b = 0;
    w0 = Sbb(s0, lo, b);
    w1 = Sbb(s1, hi, b);
    w2 = Sbb(s2, lo, b);
    w3 = Sbb(s3, hi, b);
  }
  uint64_t c = 0;
  const uint64_t t0 = Adc(w0, T[4], c);
  const uint64_t t1 = Adc(w1, T[5], c);
  const uint64_t t2 = Adc(w2, T[6], c);
  const uint64_t t3 = Adc(w3, T[7], c);
  Final(r, t0, t1, t2, t3, c);
}

// a b R^-1 mod p.
SM2P256_FP_INLINE void MulP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t T[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t c = 0;
    const uint64_t bi = b.v[i];
    Mac(T[i], a.v[0], bi, c);
    Mac(T[i + 1], a.v[1], bi, c);
    Mac(T[i + 2], a.v[2], bi, c);
    Mac(T[i + 3], a.v[3], bi, c);
    T[i + 4] = c;
  }
  Reduce(r, T);
}

// a^2 R^-1 mod p: the six cross products once, doubled, then the four squares.
SM2P256_FP_INLINE void SqrP(Elem* r, const Elem& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  uint64_t T[8];
  uint64_t c = 0;
  T[1] = 0;
  T[2] = 0;
  T[3] = 0;
  Mac(T[1], a0, a1, c);
  Mac(T[2], a0, a2, c);
  Mac(T[3], a0, a3, c);
  T[4] = c;
  c = 0;
  Mac(T[3], a1, a2, c);
  Mac(T[4], a1, a3, c);
  T[5] = c;
  c = 0;
  Mac(T[5], a2, a3, c);
  T[6] = c;
  T[7] = T[6] >> 63;
  T[6] = (T[6] << 1) | (T[5] >> 63);
  T[5] = (T[5] << 1) | (T[4] >> 63);
  T[4] = (T[4] << 1) | (T[3] >> 63);
  T[3] = (T[3] << 1) | (T[2] >> 63);
  T[2] = (T[2] << 1) | (T[1] >> 63);
  T[1] = T[1] << 1;
  const u128 s0 = static_cast<u128>(a0) * a0;
  const u128 s1 = static_cast<u128>(a1) * a1;
  const u128 s2 = static_cast<u128>(a2) * a2;
  const u128 s3 = static_cast<u128>(a3) * a3;
  T[0] = static_cast<uint64_t>(s0);
  c = 0;
  T[1] = Adc(T[1], static_cast<uint64_t>(s0 >> 64), c);
  T[2] = Adc(T[2], static_cast<uint64_t>(s1), c);
  T[3] = Adc(T[3], static_cast<uint64_t>(s1 >> 64), c);
  T[4] = Adc(T[4], static_cast<uint64_t>(s2), c);
  T[5] = Adc(T[5], static_cast<uint64_t>(s2 >> 64), c);
  T[6] = Adc(T[6], static_cast<uint64_t>(s3), c);
  T[7] = Adc(T[7], static_cast<uint64_t>(s3 >> 64), c);
  Reduce(r, T);
}

SM2P256_FP_INLINE void AddP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t c = 0;
  const uint64_t t0 = Adc(a.v[0], b.v[0], c);
  const uint64_t t1 = Adc(a.v[1], b.v[1], c);
  const uint64_t t2 = Adc(a.v[2], b.v[2], c);
  const uint64_t t3 = Adc(a.v[3], b.v[3], c);
  Final(r, t0, t1, t2, t3, c);
}

SM2P256_FP_INLINE void SubP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t br = 0;
  const uint64_t t0 = Sbb(a.v[0], b.v[0], br);
  const uint64_t t1 = Sbb(a.v[1], b.v[1], br);
  const uint64_t t2 = Sbb(a.v[2], b.v[2], br);
  const uint64_t t3 = Sbb(a.v[3], b.v[3], br);
  const uint64_t mask = 0 - br;  // a < b: add p back
  uint64_t c = 0;
  r->v[0] = Adc(t0, kP0 & mask, c);
  r->v[1] = Adc(t1, kP1 & mask, c);
  r->v[2] = Adc(t2, kP2 & mask, c);
  r->v[3] = Adc(t3, kP3 & mask, c);
}

#undef SM2P256_FP_INLINE

}  // namespace fp
}  // namespace sm2p256
