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

// The 512-bit product T = a b (portable C, shared with the arithmetic modulo n).
SM2P256_FP_INLINE void ProductWide(uint64_t T[8], const Elem& a, const Elem& b) {
  for (int i = 0; i < 8; ++i) T[i] = 0;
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
}

// The 512-bit square T = a^2: the six cross products once, doubled, then the four squares.
SM2P256_FP_INLINE void SquareWide(uint64_t T[8], const Elem& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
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

#if defined(__x86_64__)
// Hand-scheduled versions that keep every limb in a register (baseline instructions only). The
// operands are passed as pointers, so even an unoptimised build has registers enough; the
// result is written through r only, hence volatile and the memory clobber.
//
// A Montgomery round with q = w0, as in Reduce: q added at w1 and at w4, then q << 32 and
// q >> 32 taken off alternately from w1..w4, the carry in w5.
#define SM2P256_FP_ROUND(q, w1, w2, w3, w4, w5, lo, hi)                                           \
  "movq %[" #q "], %[" #lo "]\n\tshlq $32, %[" #lo "]\n\t"                                        \
  "movq %[" #q "], %[" #hi "]\n\tshrq $32, %[" #hi "]\n\t"                                        \
  "addq %[" #q "], %[" #w1 "]\n\tadcq $0, %[" #w2 "]\n\tadcq $0, %[" #w3 "]\n\t"                  \
  "adcq %[" #q "], %[" #w4 "]\n\tadcq $0, %[" #w5 "]\n\t"                                         \
  "subq %[" #lo "], %[" #w1 "]\n\tsbbq %[" #hi "], %[" #w2 "]\n\t"                                \
  "sbbq %[" #lo "], %[" #w3 "]\n\tsbbq %[" #hi "], %[" #w4 "]\n\tsbbq $0, %[" #w5 "]\n\t"

// The same round on four limbs modulo 2^256 (the result is below it): q's register becomes
// the top limb, q plus the carry.
#define SM2P256_FP_ROUND4(q, w1, w2, w3, lo, hi)                                                  \
  "movq %[" #q "], %[" #lo "]\n\tshlq $32, %[" #lo "]\n\t"                                        \
  "movq %[" #q "], %[" #hi "]\n\tshrq $32, %[" #hi "]\n\t"                                        \
  "addq %[" #q "], %[" #w1 "]\n\tadcq $0, %[" #w2 "]\n\tadcq $0, %[" #w3 "]\n\t"                  \
  "adcq $0, %[" #q "]\n\t"                                                                        \
  "subq %[" #lo "], %[" #w1 "]\n\tsbbq %[" #hi "], %[" #w2 "]\n\t"                                \
  "sbbq %[" #lo "], %[" #w3 "]\n\tsbbq %[" #hi "], %[" #q "]\n\t"

// (w0..w4) += a b_i (bi: the limb's memory operand), w below 2p: the products at even and at
// odd limbs do not overlap, so each half is one carry chain. Nothing carries out of w4
// (a b_i + w < p 2^64 + 2p < 2^320 for a below p); w5 is cleared for the round's carry.
#define SM2P256_FP_ROW(bi, w0, w1, w2, w3, w4, w5)                                                \
  "movq (%[pa]), %%rax\n\tmulq " bi "\n\tmovq %%rax, %[t]\n\tmovq %%rdx, %[c]\n\t"                \
  "movq 16(%[pa]), %%rax\n\tmulq " bi "\n\t"                                                      \
  "addq %[t], %[" #w0 "]\n\tadcq %[c], %[" #w1 "]\n\tadcq %%rax, %[" #w2 "]\n\t"                  \
  "adcq %%rdx, %[" #w3 "]\n\tadcq $0, %[" #w4 "]\n\t"                                             \
  "movq 8(%[pa]), %%rax\n\tmulq " bi "\n\tmovq %%rax, %[t]\n\tmovq %%rdx, %[c]\n\t"               \
  "movq 24(%[pa]), %%rax\n\tmulq " bi "\n\txorl %k[" #w5 "], %k[" #w5 "]\n\t"                     \
  "addq %[t], %[" #w1 "]\n\tadcq %[c], %[" #w2 "]\n\tadcq %%rax, %[" #w3 "]\n\t"                  \
  "adcq %%rdx, %[" #w4 "]\n\t"

// (w0..w3, w4) below 2p to below p, stored to r: w - p formed in x, y, u, v (k holds the limbs
// of p that fit no immediate; mov leaves the borrow alone), taken unless it borrowed.
#define SM2P256_FP_FINAL(w0, w1, w2, w3, w4, x, y, u, v, k)                                       \
  "movq %[" #w0 "], %[" #x "]\n\tsubq $-1, %[" #x "]\n\t"                                         \
  "movq %[" #w1 "], %[" #y "]\n\tmovabsq $0xFFFFFFFF00000000, %[" #k "]\n\t"                      \
  "sbbq %[" #k "], %[" #y "]\n\t"                                                                 \
  "movq %[" #w2 "], %[" #u "]\n\tsbbq $-1, %[" #u "]\n\t"                                         \
  "movq %[" #w3 "], %[" #v "]\n\tmovabsq $0xFFFFFFFEFFFFFFFF, %[" #k "]\n\t"                      \
  "sbbq %[" #k "], %[" #v "]\n\tsbbq $0, %[" #w4 "]\n\t"                                          \
  "cmovncq %[" #x "], %[" #w0 "]\n\tcmovncq %[" #y "], %[" #w1 "]\n\t"                            \
  "cmovncq %[" #u "], %[" #w2 "]\n\tcmovncq %[" #v "], %[" #w3 "]\n\t"                            \
  "movq %[" #w0 "], (%[pr])\n\tmovq %[" #w1 "], 8(%[pr])\n\t"                                     \
  "movq %[" #w2 "], 16(%[pr])\n\tmovq %[" #w3 "], 24(%[pr])\n\t"

// a b R^-1 mod p: row by row, each row followed by one round, so six limbs are live (each
// round's result is below 2p). All of a and b is read before r is written, so r may be either.
SM2P256_FP_INLINE void MulP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t x0, x1, x2, x3, x4, x5, t, c, ra, rd;
  __asm__ volatile(
      "movq (%[pa]), %%rax\n\tmulq (%[pb])\n\tmovq %%rax, %[x0]\n\tmovq %%rdx, %[x1]\n\t"
      "movq 16(%[pa]), %%rax\n\tmulq (%[pb])\n\tmovq %%rax, %[x2]\n\tmovq %%rdx, %[x3]\n\t"
      "movq 8(%[pa]), %%rax\n\tmulq (%[pb])\n\tmovq %%rax, %[t]\n\tmovq %%rdx, %[c]\n\t"
      "movq 24(%[pa]), %%rax\n\tmulq (%[pb])\n\t"
      "addq %[t], %[x1]\n\tadcq %[c], %[x2]\n\tadcq %%rax, %[x3]\n\tadcq $0, %%rdx\n\t"
      "movq %%rdx, %[x4]\n\t"
      "xorl %k[x5], %k[x5]\n\t"
      SM2P256_FP_ROUND(x0, x1, x2, x3, x4, x5, t, c)
      SM2P256_FP_ROW("8(%[pb])", x1, x2, x3, x4, x5, x0)
      SM2P256_FP_ROUND(x1, x2, x3, x4, x5, x0, t, c)
      SM2P256_FP_ROW("16(%[pb])", x2, x3, x4, x5, x0, x1)
      SM2P256_FP_ROUND(x2, x3, x4, x5, x0, x1, t, c)
      SM2P256_FP_ROW("24(%[pb])", x3, x4, x5, x0, x1, x2)
      SM2P256_FP_ROUND(x3, x4, x5, x0, x1, x2, t, c)
      SM2P256_FP_FINAL(x4, x5, x0, x1, x2, ra, rd, t, c, x3)
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4),
        [x5] "=&r"(x5), [t] "=&r"(t), [c] "=&r"(c), [ra] "=&a"(ra), [rd] "=&d"(rd)
      : [pa] "r"(a.v), [pb] "r"(b.v), [pr] "r"(r->v)
      : "cc", "memory");
}

// a^2 R^-1 mod p: the six cross products once, doubled, the four squares added, then four
// rounds on the low half and the high half added, as in Reduce.
SM2P256_FP_INLINE void SqrP(Elem* r, const Elem& a) {
  uint64_t x0, x1, x2, x3, x4, x5, x6, x7, c, ra, rd;
  __asm__ volatile(
      // Cross products row by row, each added as it comes (timed faster than grouping them).
      "movq (%[pa]), %%rax\n\tmulq 8(%[pa])\n\tmovq %%rax, %[x1]\n\tmovq %%rdx, %[x2]\n\t"
      "movq (%[pa]), %%rax\n\tmulq 16(%[pa])\n\taddq %%rax, %[x2]\n\tadcq $0, %%rdx\n\t"
      "movq %%rdx, %[x3]\n\t"
      "movq (%[pa]), %%rax\n\tmulq 24(%[pa])\n\taddq %%rax, %[x3]\n\tadcq $0, %%rdx\n\t"
      "movq %%rdx, %[x4]\n\t"
      "movq 8(%[pa]), %%rax\n\tmulq 16(%[pa])\n\txorl %k[x5], %k[x5]\n\t"
      "addq %%rax, %[x3]\n\tadcq %%rdx, %[x4]\n\tadcq $0, %[x5]\n\t"
      // No carry out of x5: this partial sum stays below 2^384 even with every limb all ones.
      "movq 8(%[pa]), %%rax\n\tmulq 24(%[pa])\n\taddq %%rax, %[x4]\n\tadcq %%rdx, %[x5]\n\t"
      "movq 16(%[pa]), %%rax\n\tmulq 24(%[pa])\n\taddq %%rax, %[x5]\n\tadcq $0, %%rdx\n\t"
      "movq %%rdx, %[x6]\n\t"
      // Doubled into x1..x7.
      "xorl %k[x7], %k[x7]\n\t"
      "addq %[x1], %[x1]\n\tadcq %[x2], %[x2]\n\tadcq %[x3], %[x3]\n\tadcq %[x4], %[x4]\n\t"
      "adcq %[x5], %[x5]\n\tadcq %[x6], %[x6]\n\tadcq $0, %[x7]\n\t"
      // The squares; the carry crosses each multiplication in c as 0 or -1.
      "movq (%[pa]), %%rax\n\tmulq %%rax\n\tmovq %%rax, %[x0]\n\tmovq %%rdx, %[c]\n\t"
      "movq 8(%[pa]), %%rax\n\tmulq %%rax\n\t"
      "addq %[c], %[x1]\n\tadcq %%rax, %[x2]\n\tadcq %%rdx, %[x3]\n\tsbbq %[c], %[c]\n\t"
      "movq 16(%[pa]), %%rax\n\tmulq %%rax\n\tnegq %[c]\n\t"
      "adcq %%rax, %[x4]\n\tadcq %%rdx, %[x5]\n\tsbbq %[c], %[c]\n\t"
      "movq 24(%[pa]), %%rax\n\tmulq %%rax\n\tnegq %[c]\n\t"
      "adcq %%rax, %[x6]\n\tadcq %%rdx, %[x7]\n\t"
      SM2P256_FP_ROUND4(x0, x1, x2, x3, ra, rd)
      SM2P256_FP_ROUND4(x1, x2, x3, x0, ra, rd)
      SM2P256_FP_ROUND4(x2, x3, x0, x1, ra, rd)
      SM2P256_FP_ROUND4(x3, x0, x1, x2, ra, rd)
      "xorl %k[c], %k[c]\n\t"
      "addq %[x0], %[x4]\n\tadcq %[x1], %[x5]\n\tadcq %[x2], %[x6]\n\tadcq %[x3], %[x7]\n\t"
      "adcq $0, %[c]\n\t"
      SM2P256_FP_FINAL(x4, x5, x6, x7, c, ra, rd, x0, x1, x2)
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4),
        [x5] "=&r"(x5), [x6] "=&r"(x6), [x7] "=&r"(x7), [c] "=&r"(c), [ra] "=&a"(ra),
        [rd] "=&d"(rd)
      : [pa] "r"(a.v), [pr] "r"(r->v)
      : "cc", "memory");
}

// a + b, below 2p, to below p.
SM2P256_FP_INLINE void AddP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t x0, x1, x2, x3, top, y0, y1, y2, y3, k;
  __asm__ volatile(
      "movq (%[pa]), %[x0]\n\taddq (%[pb]), %[x0]\n\tmovq 8(%[pa]), %[x1]\n\t"
      "adcq 8(%[pb]), %[x1]\n\t"
      "movq 16(%[pa]), %[x2]\n\tadcq 16(%[pb]), %[x2]\n\tmovq 24(%[pa]), %[x3]\n\t"
      "adcq 24(%[pb]), %[x3]\n\t"
      "movl $0, %k[top]\n\tadcq $0, %[top]\n\t"
      SM2P256_FP_FINAL(x0, x1, x2, x3, top, y0, y1, y2, y3, k)
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [top] "=&r"(top),
        [y0] "=&r"(y0), [y1] "=&r"(y1), [y2] "=&r"(y2), [y3] "=&r"(y3), [k] "=&r"(k)
      : [pa] "r"(a.v), [pb] "r"(b.v), [pr] "r"(r->v)
      : "cc", "memory");
}

// a - b, and p added back under the borrow's mask (limbs 0 and 2 of p are the mask itself).
SM2P256_FP_INLINE void SubP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t x0, x1, x2, x3, m, k1, k3;
  __asm__ volatile(
      "xorl %k[m], %k[m]\n\t"
      "movq (%[pa]), %[x0]\n\tsubq (%[pb]), %[x0]\n\tmovq 8(%[pa]), %[x1]\n\t"
      "sbbq 8(%[pb]), %[x1]\n\t"
      "movq 16(%[pa]), %[x2]\n\tsbbq 16(%[pb]), %[x2]\n\tmovq 24(%[pa]), %[x3]\n\t"
      "sbbq 24(%[pb]), %[x3]\n\t"
      "sbbq %[m], %[m]\n\t"
      "movabsq $0xFFFFFFFF00000000, %[k1]\n\tandq %[m], %[k1]\n\t"
      "movabsq $0xFFFFFFFEFFFFFFFF, %[k3]\n\tandq %[m], %[k3]\n\t"
      "addq %[m], %[x0]\n\tadcq %[k1], %[x1]\n\tadcq %[m], %[x2]\n\tadcq %[k3], %[x3]\n\t"
      "movq %[x0], (%[pr])\n\tmovq %[x1], 8(%[pr])\n\tmovq %[x2], 16(%[pr])\n\t"
      "movq %[x3], 24(%[pr])\n\t"
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [m] "=&r"(m),
        [k1] "=&r"(k1), [k3] "=&r"(k3)
      : [pa] "r"(a.v), [pb] "r"(b.v), [pr] "r"(r->v)
      : "cc", "memory");
}

#undef SM2P256_FP_ROUND
#undef SM2P256_FP_ROUND4
#undef SM2P256_FP_ROW
#undef SM2P256_FP_FINAL
#else
// a b R^-1 mod p.
SM2P256_FP_INLINE void MulP(Elem* r, const Elem& a, const Elem& b) {
  uint64_t T[8];
  ProductWide(T, a, b);
  Reduce(r, T);
}

// a^2 R^-1 mod p.
SM2P256_FP_INLINE void SqrP(Elem* r, const Elem& a) {
  uint64_t T[8];
  SquareWide(T, a);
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
#endif

#undef SM2P256_FP_INLINE

}  // namespace fp
}  // namespace sm2p256
