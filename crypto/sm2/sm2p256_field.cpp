// Montgomery arithmetic on four 64-bit limbs for the recommended curve's p and n.
#include "crypto/sm2/sm2p256_field.h"

#include "crypto/sm2/sm2p256_fp.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace sm2p256 {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kP[4] = {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull,
                            0xFFFFFFFEFFFFFFFFull};
constexpr uint64_t kN[4] = {0x53BBF40939D54123ull, 0x7203DF6B21C6052Bull, 0xFFFFFFFFFFFFFFFFull,
                            0xFFFFFFFEFFFFFFFFull};

// r = t - m over five limbs when that does not borrow, t otherwise.
__attribute__((always_inline)) inline void Reduce5(uint64_t r[4], const uint64_t t[5], const uint64_t m[4]) {
  uint64_t d[4];
  uint64_t borrow = 0;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(t[i]) - m[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  borrow = static_cast<uint64_t>((static_cast<u128>(t[4]) - borrow) >> 64) & 1;
  const uint64_t keep = 0 - borrow;  // t < m: keep t
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

constexpr uint64_t NegInverse64(uint64_t m0) {
  uint64_t x = 1;  // Newton: x = x (2 - m0 x), doubling the correct bits each round
  for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
  return 0 - x;
}

Modulus Make(const uint64_t (&m)[4]) {
  Modulus M{};
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) M.m[i] = m[i];
  M.n0 = NegInverse64(m[0]);
  // R mod m = 2^256 - m (m > 2^255).
  uint64_t t[5] = {0, 0, 0, 0, 0};
  uint64_t borrow = 0;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(0) - m[i] - borrow;
    M.one.v[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  // R^2 mod m: R doubled 256 times.
  Elem r = M.one;
  for (int k = 0; k < 256; ++k) {
    uint64_t carry = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      t[i] = (r.v[i] << 1) | carry;
      carry = r.v[i] >> 63;
    }
    t[4] = carry;
    Reduce5(r.v, t, m);
  }
  M.rr = r;
  return M;
}

}  // namespace

// Built on first use (thread-safe static initialisation), so no order of static constructors
// matters.
const Modulus& FieldP() {
  static const Modulus m = Make(kP);
  return m;
}
const Modulus& OrderN() {
  static const Modulus m = Make(kN);
  return m;
}

#define SM2P256_INLINE __attribute__((always_inline)) inline

namespace {

// The carry chains and the multiply-accumulate step are those of the inline p arithmetic.
using fp::Adc;
using fp::Mac;
using fp::Sbb;

SM2P256_INLINE void Mac2(uint64_t& out, uint64_t t, uint64_t a, uint64_t b, uint64_t& c) {
  const u128 x = static_cast<u128>(a) * b + t + c;
  out = static_cast<uint64_t>(x);
  c = static_cast<uint64_t>(x >> 64);
}

// (t0..t3, t4) < 2m to below m.
SM2P256_INLINE void Final(Elem* r, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4,
                          const uint64_t* m) {
  uint64_t b = 0;
  const uint64_t d0 = Sbb(t0, m[0], b);
  const uint64_t d1 = Sbb(t1, m[1], b);
  const uint64_t d2 = Sbb(t2, m[2], b);
  const uint64_t d3 = Sbb(t3, m[3], b);
  Sbb(t4, 0, b);
  const uint64_t keep = 0 - b;
  r->v[0] = (t0 & keep) | (d0 & ~keep);
  r->v[1] = (t1 & keep) | (d1 & ~keep);
  r->v[2] = (t2 & keep) | (d2 & ~keep);
  r->v[3] = (t3 & keep) | (d3 & ~keep);
}

}  // namespace

void Mul(Elem* r, const Elem& a, const Elem& b, const Modulus& M) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  const uint64_t m0 = M.m[0], m1 = M.m[1], m2 = M.m[2], m3 = M.m[3], n0 = M.n0;
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5, c, q;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {  // unrolled by the compiler; one word of b per round
    const uint64_t bi = b.v[i];
    c = 0;
    Mac(t0, a0, bi, c);
    Mac(t1, a1, bi, c);
    Mac(t2, a2, bi, c);
    Mac(t3, a3, bi, c);
    t5 = 0;
    t4 = Adc(t4, c, t5);
    q = t0 * n0;
    c = 0;
    uint64_t discard;
    Mac2(discard, t0, q, m0, c);
    Mac2(t0, t1, q, m1, c);
    Mac2(t1, t2, q, m2, c);
    Mac2(t2, t3, q, m3, c);
    uint64_t c2 = 0;
    t3 = Adc(t4, c, c2);
    t4 = t5 + c2;
  }
  Final(r, t0, t1, t2, t3, t4, M.m);
}

void Sqr(Elem* r, const Elem& a, const Modulus& M) { Mul(r, a, a, M); }

namespace {

// n = 2^256 - 2^224 - 2^128 + L with L = m1 2^64 + m0, so a Montgomery round's q n needs only
// the products q m0 and q m1; the rest is q added and subtracted at fixed shifts. A round,
// w = (w + q n) / 2^64 with w below 2^256, stays below 2^256 (n + 2^192 < 2^256), so it is
// computed modulo 2^256. Four rounds on the low half of a product below n^2, plus the high half
// (below n), leave a sum below 2n.
constexpr uint64_t kN0 = NegInverse64(kN[0]);

#if defined(__x86_64__)

// The constants as memory operands of the instructions. With m1' = 2^64 - m1, the terms
// q m1 2^64 - q 2^128 of q n are one product, -q m1' 2^64.
// 2^256 - n is c0 + c1 2^64 + c3 2^192.
alignas(64) const uint64_t kNAsm[6] = {kN[0], 0 - kN[1], kN0, 0 - kN[0], ~kN[1], 1ull << 32};

// One round on w0..w3 (the top limb comes back in w0): q = w0 n0, u = q - (q >> 32), then
// (w + q m0) / 2^64 + u 2^192 less q m1' and (q << 32) 2^128. Uses rax, rdx, rbx (q) and
// %[a] (u).
#define SM2N_ROUND(w0, w1, w2, w3)   \
  "movq %%" w0 ", %%rbx\n\t"         \
  "imulq %[n0], %%rbx\n\t"           \
  "movq %%rbx, %[a]\n\t"             \
  "shrq $32, %[a]\n\t"               \
  "negq %[a]\n\t"                    \
  "addq %%rbx, %[a]\n\t"             \
  "movq %%rbx, %%rax\n\t"            \
  "mulq %[m0]\n\t"                   \
  "addq %%rax, %%" w0 "\n\t"         \
  "adcq %%rdx, %%" w1 "\n\t"         \
  "adcq $0, %%" w2 "\n\t"            \
  "adcq $0, %%" w3 "\n\t"            \
  "adcq %[a], %%" w0 "\n\t"          \
  "movq %%rbx, %%rax\n\t"            \
  "mulq %[m1n]\n\t"                  \
  "shlq $32, %%rbx\n\t"              \
  "subq %%rax, %%" w1 "\n\t"         \
  "sbbq %%rdx, %%" w2 "\n\t"         \
  "sbbq %%rbx, %%" w3 "\n\t"         \
  "sbbq $0, %%" w0 "\n\t"

// Product T0..T7 in r8..r15 to the reduced result at %[r]. First H + (2^256 - n), H the high
// half, goes to %[r] (the operands are read by now); it is below 2^256 as H < n. The four
// rounds give w; then w + H, the result below 2n, and w + H + 2^256 - n side by side: the
// latter's carry out says w + H >= n and picks it, otherwise w + H stays.
#define SM2N_REDUCE_AND_STORE                                                             \
  "movq %%r12, %%rax\n\t"                                                                 \
  "addq %[c0], %%rax\n\t"                                                                 \
  "movq %%rax, 0(%[r])\n\t"                                                               \
  "movq %%r13, %%rax\n\t"                                                                 \
  "adcq %[c1], %%rax\n\t"                                                                 \
  "movq %%rax, 8(%[r])\n\t"                                                               \
  "movq %%r14, %%rax\n\t"                                                                 \
  "adcq $0, %%rax\n\t"                                                                    \
  "movq %%rax, 16(%[r])\n\t"                                                              \
  "movq %%r15, %%rax\n\t"                                                                 \
  "adcq %[c3], %%rax\n\t"                                                                 \
  "movq %%rax, 24(%[r])\n\t"                                                              \
  SM2N_ROUND("r8", "r9", "r10", "r11")                                                    \
  SM2N_ROUND("r9", "r10", "r11", "r8")                                                    \
  SM2N_ROUND("r10", "r11", "r8", "r9")                                                    \
  SM2N_ROUND("r11", "r8", "r9", "r10")                                                    \
  "addq %%r8, %%r12\n\t"                                                                  \
  "adcq %%r9, %%r13\n\t"                                                                  \
  "adcq %%r10, %%r14\n\t"                                                                 \
  "adcq %%r11, %%r15\n\t"                                                                 \
  "movq 0(%[r]), %%rax\n\t"                                                               \
  "movq 8(%[r]), %%rdx\n\t"                                                               \
  "movq 16(%[r]), %%rbx\n\t"                                                              \
  "movq 24(%[r]), %[a]\n\t"                                                               \
  "addq %%r8, %%rax\n\t"                                                                  \
  "adcq %%r9, %%rdx\n\t"                                                                  \
  "adcq %%r10, %%rbx\n\t"                                                                 \
  "adcq %%r11, %[a]\n\t"                                                                  \
  "cmovncq %%r12, %%rax\n\t"                                                              \
  "cmovncq %%r13, %%rdx\n\t"                                                              \
  "cmovncq %%r14, %%rbx\n\t"                                                              \
  "cmovncq %%r15, %[a]\n\t"                                                               \
  "movq %%rax, 0(%[r])\n\t"                                                               \
  "movq %%rdx, 8(%[r])\n\t"                                                               \
  "movq %%rbx, 16(%[r])\n\t"                                                              \
  "movq %[a], 24(%[r])\n\t"

#define SM2N_CONSTANTS                                                                    \
  [m0] "m"(kNAsm[0]), [m1n] "m"(kNAsm[1]), [n0] "m"(kNAsm[2]), [c0] "m"(kNAsm[3]),       \
      [c1] "m"(kNAsm[4]), [c3] "m"(kNAsm[5])
#define SM2N_CLOBBERS \
  "rax", "rdx", "rbx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"

// Column k of the product adds every a_i b_j with i + j = k into three accumulator limbs.
#define SM2N_MAC(i, j, c0, c1, c2)   \
  "movq " #i "(%[a]), %%rax\n\t"     \
  "mulq " #j "(%[b])\n\t"            \
  "addq %%rax, %%" c0 "\n\t"         \
  "adcq %%rdx, %%" c1 "\n\t"         \
  "adcq $0, %%" c2 "\n\t"

SM2P256_INLINE void MulNCore(Elem* r, const Elem& a, const Elem& b) {
  const uint64_t* pa = a.v;
  const uint64_t* pb = b.v;
  __asm__ volatile(
      "movq 0(%[a]), %%rax\n\t"
      "mulq 0(%[b])\n\t"
      "movq %%rax, %%r8\n\t"
      "movq %%rdx, %%r9\n\t"
      "xorl %%r10d, %%r10d\n\t"
      "xorl %%r11d, %%r11d\n\t"
      SM2N_MAC(0, 8, "r9", "r10", "r11")
      SM2N_MAC(8, 0, "r9", "r10", "r11")
      "xorl %%r12d, %%r12d\n\t"
      SM2N_MAC(0, 16, "r10", "r11", "r12")
      SM2N_MAC(8, 8, "r10", "r11", "r12")
      SM2N_MAC(16, 0, "r10", "r11", "r12")
      "xorl %%r13d, %%r13d\n\t"
      SM2N_MAC(0, 24, "r11", "r12", "r13")
      SM2N_MAC(8, 16, "r11", "r12", "r13")
      SM2N_MAC(16, 8, "r11", "r12", "r13")
      SM2N_MAC(24, 0, "r11", "r12", "r13")
      "xorl %%r14d, %%r14d\n\t"
      SM2N_MAC(8, 24, "r12", "r13", "r14")
      SM2N_MAC(16, 16, "r12", "r13", "r14")
      SM2N_MAC(24, 8, "r12", "r13", "r14")
      "xorl %%r15d, %%r15d\n\t"
      SM2N_MAC(16, 24, "r13", "r14", "r15")
      SM2N_MAC(24, 16, "r13", "r14", "r15")
      "movq 24(%[a]), %%rax\n\t"
      "mulq 24(%[b])\n\t"
      "addq %%rax, %%r14\n\t"
      "adcq %%rdx, %%r15\n\t"
      SM2N_REDUCE_AND_STORE
      : [a] "+&r"(pa), [b] "+&r"(pb)
      : [r] "r"(r->v), SM2N_CONSTANTS
      : SM2N_CLOBBERS);
}

#undef SM2N_MAC
#undef SM2N_CLOBBERS
#undef SM2N_CONSTANTS
#undef SM2N_REDUCE_AND_STORE
#undef SM2N_ROUND

#else  // portable C

SM2P256_INLINE void ReduceN(Elem* r, const uint64_t T[8]) {
  uint64_t w0 = T[0], w1 = T[1], w2 = T[2], w3 = T[3];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t q = w0 * kN0;
    const u128 p0 = static_cast<u128>(q) * kN[0];
    const u128 p1 = static_cast<u128>(q) * kN[1];
    uint64_t c = 0;
    Adc(w0, static_cast<uint64_t>(p0), c);  // zero, by the choice of q
    uint64_t s0 = Adc(w1, static_cast<uint64_t>(p0 >> 64), c);
    uint64_t s1 = Adc(w2, static_cast<uint64_t>(p1 >> 64), c);
    uint64_t s2 = Adc(w3, 0, c);
    uint64_t s3 = q + c;
    c = 0;
    s0 = Adc(s0, static_cast<uint64_t>(p1), c);
    s1 = Adc(s1, 0, c);
    s2 = Adc(s2, 0, c);
    s3 += c;
    // less q 2^128 and q 2^224, shifted down a limb
    uint64_t b = 0;
    w0 = s0;
    w1 = Sbb(s1, q, b);
    w2 = Sbb(s2, q << 32, b);
    w3 = Sbb(s3, q >> 32, b);
  }
  uint64_t c = 0;
  const uint64_t t0 = Adc(w0, T[4], c);
  const uint64_t t1 = Adc(w1, T[5], c);
  const uint64_t t2 = Adc(w2, T[6], c);
  const uint64_t t3 = Adc(w3, T[7], c);
  Final(r, t0, t1, t2, t3, c, kN);
}

SM2P256_INLINE void MulNCore(Elem* r, const Elem& a, const Elem& b) {
  uint64_t T[8];
  fp::ProductWide(T, a, b);
  ReduceN(r, T);
}

#endif

}  // namespace

void MulN(Elem* r, const Elem& a, const Elem& b) { MulNCore(r, a, b); }

void Add(Elem* r, const Elem& a, const Elem& b, const Modulus& M) {
  uint64_t c = 0;
  const uint64_t t0 = Adc(a.v[0], b.v[0], c);
  const uint64_t t1 = Adc(a.v[1], b.v[1], c);
  const uint64_t t2 = Adc(a.v[2], b.v[2], c);
  const uint64_t t3 = Adc(a.v[3], b.v[3], c);
  Final(r, t0, t1, t2, t3, c, M.m);
}

void Sub(Elem* r, const Elem& a, const Elem& b, const Modulus& M) {
  uint64_t br = 0;
  const uint64_t t0 = Sbb(a.v[0], b.v[0], br);
  const uint64_t t1 = Sbb(a.v[1], b.v[1], br);
  const uint64_t t2 = Sbb(a.v[2], b.v[2], br);
  const uint64_t t3 = Sbb(a.v[3], b.v[3], br);
  const uint64_t mask = 0 - br;  // a < b: add m back
  uint64_t c = 0;
  r->v[0] = Adc(t0, M.m[0] & mask, c);
  r->v[1] = Adc(t1, M.m[1] & mask, c);
  r->v[2] = Adc(t2, M.m[2] & mask, c);
  r->v[3] = Adc(t3, M.m[3] & mask, c);
}

void Neg(Elem* r, const Elem& a, const Modulus& M) {
  const Elem zero{{0, 0, 0, 0}};
  Sub(r, zero, a, M);
}

void LoadPlain(Elem* r, const uint8_t in[32]) {
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[(3 - i) * 8 + j];
    r->v[i] = w;
  }
}

void StorePlain(uint8_t out[32], const Elem& a) {
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
}

void FromBytes(Elem* r, const uint8_t in[32], const Modulus& M) {
  Elem plain;
  LoadPlain(&plain, in);
  const uint64_t t[5] = {plain.v[0], plain.v[1], plain.v[2], plain.v[3], 0};
  Reduce5(plain.v, t, M.m);
  Mul(r, plain, M.rr, M);
}

void ToBytes(uint8_t out[32], const Elem& a, const Modulus& M) {
  const Elem one{{1, 0, 0, 0}};
  Elem plain;
  Mul(&plain, a, one, M);
  StorePlain(out, plain);
}

uint64_t IsZeroMask(const Elem& a) {
  const uint64_t any = a.v[0] | a.v[1] | a.v[2] | a.v[3];
  // any == 0 -> all-ones, without a comparison the compiler could turn into a branch
  return ((any | (0 - any)) >> 63) - 1;
}

uint64_t EqualMask(const Elem& a, const Elem& b) {
  const Elem d{{a.v[0] ^ b.v[0], a.v[1] ^ b.v[1], a.v[2] ^ b.v[2], a.v[3] ^ b.v[3]}};
  return IsZeroMask(d);
}

void Select(Elem* r, const Elem& a, uint64_t mask) {
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r->v[i] = (a.v[i] & mask) | (r->v[i] & ~mask);
}

}  // namespace sm2p256
