// Montgomery arithmetic on four 64-bit limbs for the recommended curve's p and n.
#include "crypto/sm2/sm2p256_field.h"

namespace sm2p256 {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kP[4] = {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull,
                            0xFFFFFFFEFFFFFFFFull};
constexpr uint64_t kN[4] = {0x53BBF40939D54123ull, 0x7203DF6B21C6052Bull, 0xFFFFFFFFFFFFFFFFull,
                            0xFFFFFFFEFFFFFFFFull};

// r = t - m over five limbs when that does not borrow, t otherwise.
void Reduce5(uint64_t r[4], const uint64_t t[5], const uint64_t m[4]) {
  uint64_t d[4];
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(t[i]) - m[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  borrow = static_cast<uint64_t>((static_cast<u128>(t[4]) - borrow) >> 64) & 1;
  const uint64_t keep = 0 - borrow;  // t < m: keep t
  for (int i = 0; i < 4; ++i) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

constexpr uint64_t NegInverse64(uint64_t m0) {
  uint64_t x = 1;  // Newton: x = x (2 - m0 x), doubling the correct bits each round
  for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
  return 0 - x;
}

Modulus Make(const uint64_t (&m)[4]) {
  Modulus M{};
  for (int i = 0; i < 4; ++i) M.m[i] = m[i];
  M.n0 = NegInverse64(m[0]);
  // R mod m = 2^256 - m (m > 2^255).
  uint64_t t[5] = {0, 0, 0, 0, 0};
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(0) - m[i] - borrow;
    M.one.v[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  // R^2 mod m: R doubled 256 times.
  Elem r = M.one;
  for (int k = 0; k < 256; ++k) {
    uint64_t carry = 0;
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

void Mul(Elem* r, const Elem& a, const Elem& b, const Modulus& M) {
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    u128 c = 0;
    for (int j = 0; j < 4; ++j) {
      c += static_cast<u128>(a.v[j]) * b.v[i] + t[j];
      t[j] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[4];
    t[4] = static_cast<uint64_t>(c);
    t[5] = static_cast<uint64_t>(c >> 64);
    const uint64_t q = t[0] * M.n0;
    c = static_cast<u128>(q) * M.m[0] + t[0];
    c >>= 64;
    for (int j = 1; j < 4; ++j) {
      c += static_cast<u128>(q) * M.m[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[4];
    t[3] = static_cast<uint64_t>(c);
    t[4] = t[5] + static_cast<uint64_t>(c >> 64);
  }
  Reduce5(r->v, t, M.m);
}

void Sqr(Elem* r, const Elem& a, const Modulus& M) { Mul(r, a, a, M); }

void Add(Elem* r, const Elem& a, const Elem& b, const Modulus& M) {
  uint64_t t[5];
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<u128>(a.v[i]) + b.v[i];
    t[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  t[4] = static_cast<uint64_t>(c);
  Reduce5(r->v, t, M.m);
}

void Sub(Elem* r, const Elem& a, const Elem& b, const Modulus& M) {
  uint64_t t[4];
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
    t[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t mask = 0 - borrow;  // a < b: add m back
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<u128>(t[i]) + (M.m[i] & mask);
    r->v[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
}

void Neg(Elem* r, const Elem& a, const Modulus& M) {
  const Elem zero{{0, 0, 0, 0}};
  Sub(r, zero, a, M);
}

namespace {

void SqrN(Elem* r, const Elem& a, int count, const Modulus& M) {
  Sqr(r, a, M);
  for (int i = 1; i < count; ++i) Sqr(r, *r, M);
}

}  // namespace

// a^(p - 2). p - 2 from the top: 31 ones, a zero, 128 ones, 32 zeros, 62 ones, a zero, a one.
void InvP(Elem* r, const Elem& a) {
  const Modulus& M = FieldP();
  Elem x2, x3, x6, x12, x15, x30, x31, x32, t;
  SqrN(&x2, a, 1, M);
  Mul(&x2, x2, a, M);
  SqrN(&x3, x2, 1, M);
  Mul(&x3, x3, a, M);
  SqrN(&x6, x3, 3, M);
  Mul(&x6, x6, x3, M);
  SqrN(&x12, x6, 6, M);
  Mul(&x12, x12, x6, M);
  SqrN(&x15, x12, 3, M);
  Mul(&x15, x15, x3, M);
  SqrN(&x30, x15, 15, M);
  Mul(&x30, x30, x15, M);
  SqrN(&x31, x30, 1, M);
  Mul(&x31, x31, a, M);
  SqrN(&x32, x31, 1, M);
  Mul(&x32, x32, a, M);
  SqrN(&t, x31, 1, M);  // 31 ones and a zero
  for (int i = 0; i < 4; ++i) {
    SqrN(&t, t, 32, M);
    Mul(&t, t, x32, M);
  }
  SqrN(&t, t, 32, M);  // 32 zeros
  SqrN(&t, t, 32, M);
  Mul(&t, t, x32, M);
  SqrN(&t, t, 30, M);
  Mul(&t, t, x30, M);
  SqrN(&t, t, 2, M);
  Mul(r, t, a, M);
}

// a^(n - 2) with 4-bit windows; the exponent is public, the table index is not secret-derived
// either (it follows n - 2 only).
void InvN(Elem* r, const Elem& a) {
  const Modulus& M = OrderN();
  Elem table[16];
  table[0] = M.one;
  for (int i = 1; i < 16; ++i) Mul(&table[i], table[i - 1], a, M);
  uint64_t e[4];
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
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[(3 - i) * 8 + j];
    r->v[i] = w;
  }
}

void StorePlain(uint8_t out[32], const Elem& a) {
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
  for (int i = 0; i < 4; ++i) r->v[i] = (a.v[i] & mask) | (r->v[i] & ~mask);
}

}  // namespace sm2p256
