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

namespace {

// Squarings modulo p on the special-form reduction.
void SqrNP(Elem* r, const Elem& a, int count) {
  fp::SqrP(r, a);
  for (int i = 1; i < count; ++i) fp::SqrP(r, *r);
}

}  // namespace

// a^(p - 2). p - 2 from the top: 31 ones, a zero, 128 ones, 32 zeros, 62 ones, a zero, a one.
void InvP(Elem* r, const Elem& a) {
  Elem x2, x3, x6, x12, x15, x30, x31, x32, t;
  SqrNP(&x2, a, 1);
  fp::MulP(&x2, x2, a);
  SqrNP(&x3, x2, 1);
  fp::MulP(&x3, x3, a);
  SqrNP(&x6, x3, 3);
  fp::MulP(&x6, x6, x3);
  SqrNP(&x12, x6, 6);
  fp::MulP(&x12, x12, x6);
  SqrNP(&x15, x12, 3);
  fp::MulP(&x15, x15, x3);
  SqrNP(&x30, x15, 15);
  fp::MulP(&x30, x30, x15);
  SqrNP(&x31, x30, 1);
  fp::MulP(&x31, x31, a);
  SqrNP(&x32, x31, 1);
  fp::MulP(&x32, x32, a);
  SqrNP(&t, x31, 1);  // 31 ones and a zero
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    SqrNP(&t, t, 32);
    fp::MulP(&t, t, x32);
  }
  SqrNP(&t, t, 32);  // 32 zeros
  SqrNP(&t, t, 32);
  fp::MulP(&t, t, x32);
  SqrNP(&t, t, 30);
  fp::MulP(&t, t, x30);
  SqrNP(&t, t, 2);
  fp::MulP(r, t, a);
}

// a^(n - 2) with 4-bit windows; the exponent is public, the table index is not secret-derived
// either (it follows n - 2 only).
void InvN(Elem* r, const Elem& a) {
  const Modulus& M = OrderN();
  Elem table[16];
  table[0] = M.one;
  for (int i = 1; i < 16; ++i) Mul(&table[i], table[i - 1], a, M);
  uint64_t e[4];
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) e[i] = kN[i];
  e[0] -= 2;  // no borrow: the low limb of n is above 2
  Elem acc = M.one;
  for (int w = 63; w >= 0; --w) {
    for (int s = 0; s < 4; ++s) Sqr(&acc, acc, M);
    const unsigned digit = static_cast<unsigned>(e[w / 16] >> (4 * (w % 16))) & 0xF;
    Mul(&acc, acc, table[digit], M);
  }
  *r = acc;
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
