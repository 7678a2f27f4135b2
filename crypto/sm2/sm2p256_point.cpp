// Point formulas and the variable-base multiplications of the fixed-width SM2 path.
#include "crypto/sm2/sm2p256_point.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"
#include "crypto/sm2/sm2p256_fp.h"

namespace sm2p256 {

namespace {

const uint8_t kB[32] = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
                        0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
                        0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};

// Short names for the formulas below; inlined, as a call per field operation costs a few
// percent of a multiplication.
[[gnu::always_inline]] inline void M(Elem* r, const Elem& a, const Elem& b) { fp::MulP(r, a, b); }
[[gnu::always_inline]] inline void SQ(Elem* r, const Elem& a) { fp::SqrP(r, a); }
inline void A(Elem* r, const Elem& a, const Elem& b) { fp::AddP(r, a, b); }
inline void S(Elem* r, const Elem& a, const Elem& b) { fp::SubP(r, a, b); }

}  // namespace

const Elem& CurveB() {
  static const Elem b = [] {
    Elem e;
    FromBytes(&e, kB, FieldP());
    return e;
  }();
  return b;
}


// Algorithm 6 of the complete formulas (a = -3).
void Double(Jp* r, const Jp& p) {
  const Elem& b = CurveB();
  Elem t0, t1, t2, t3, X3, Y3, Z3;
  SQ(&t0, p.X);
  SQ(&t1, p.Y);
  SQ(&t2, p.Z);
  M(&t3, p.X, p.Y);
  A(&t3, t3, t3);
  M(&Z3, p.X, p.Z);
  A(&Z3, Z3, Z3);
  M(&Y3, b, t2);
  S(&Y3, Y3, Z3);
  A(&X3, Y3, Y3);
  A(&Y3, X3, Y3);
  S(&X3, t1, Y3);
  A(&Y3, t1, Y3);
  M(&Y3, X3, Y3);
  M(&X3, X3, t3);
  A(&t3, t2, t2);
  A(&t2, t2, t3);
  M(&Z3, b, Z3);
  S(&Z3, Z3, t2);
  S(&Z3, Z3, t0);
  A(&t3, Z3, Z3);
  A(&Z3, Z3, t3);
  A(&t3, t0, t0);
  A(&t0, t3, t0);
  S(&t0, t0, t2);
  M(&t0, t0, Z3);
  A(&Y3, Y3, t0);
  M(&t0, p.Y, p.Z);
  A(&t0, t0, t0);
  M(&Z3, t0, Z3);
  S(&X3, X3, Z3);
  M(&Z3, t0, t1);
  A(&Z3, Z3, Z3);
  A(&Z3, Z3, Z3);
  r->X = X3;
  r->Y = Y3;
  r->Z = Z3;
}

// Algorithm 4 (a = -3).
void Add(Jp* r, const Jp& p, const Jp& q) {
  const Elem& b = CurveB();
  Elem t0, t1, t2, t3, t4, X3, Y3, Z3;
  M(&t0, p.X, q.X);
  M(&t1, p.Y, q.Y);
  M(&t2, p.Z, q.Z);
  A(&t3, p.X, p.Y);
  A(&t4, q.X, q.Y);
  M(&t3, t3, t4);
  A(&t4, t0, t1);
  S(&t3, t3, t4);
  A(&t4, p.Y, p.Z);
  A(&X3, q.Y, q.Z);
  M(&t4, t4, X3);
  A(&X3, t1, t2);
  S(&t4, t4, X3);
  A(&X3, p.X, p.Z);
  A(&Y3, q.X, q.Z);
  M(&X3, X3, Y3);
  A(&Y3, t0, t2);
  S(&Y3, X3, Y3);
  M(&Z3, b, t2);
  S(&X3, Y3, Z3);
  A(&Z3, X3, X3);
  A(&X3, X3, Z3);
  S(&Z3, t1, X3);
  A(&X3, t1, X3);
  M(&Y3, b, Y3);
  A(&t1, t2, t2);
  A(&t2, t1, t2);
  S(&Y3, Y3, t2);
  S(&Y3, Y3, t0);
  A(&t1, Y3, Y3);
  A(&Y3, t1, Y3);
  A(&t1, t0, t0);
  A(&t0, t1, t0);
  S(&t0, t0, t2);
  M(&t1, t4, Y3);
  M(&t2, t0, Y3);
  M(&Y3, X3, Z3);
  A(&Y3, Y3, t2);
  M(&X3, t3, X3);
  S(&X3, X3, t1);
  M(&Z3, t4, Z3);
  M(&t1, t3, t0);
  A(&Z3, Z3, t1);
  r->X = X3;
  r->Y = Y3;
  r->Z = Z3;
}

void SelectPoint(Jp* r, const Jp& a, uint64_t mask) {
  Select(&r->X, a.X, mask);
  Select(&r->Y, a.Y, mask);
  Select(&r->Z, a.Z, mask);
}

uint64_t ToAffine(Affine* r, const Jp& p) {
  Elem zi;
  InvP(&zi, p.Z);  // 0 for infinity
  M(&r->x, p.X, zi);
  M(&r->y, p.Y, zi);
  return IsZeroMask(p.Z);
}

namespace {

// a / 2 mod p: p is added to an odd a first (the sum's carry is the top bit of the half).
inline void HalfP(Elem* r, const Elem& a) {
  using u128 = unsigned __int128;
  const uint64_t odd = 0 - (a.v[0] & 1);
  const uint64_t p[4] = {0xFFFFFFFFFFFFFFFFull & odd, 0xFFFFFFFF00000000ull & odd,
                         0xFFFFFFFFFFFFFFFFull & odd, 0xFFFFFFFEFFFFFFFFull & odd};
  uint64_t t[4];
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<u128>(a.v[i]) + p[i];
    t[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  r->v[0] = (t[0] >> 1) | (t[1] << 63);
  r->v[1] = (t[1] >> 1) | (t[2] << 63);
  r->v[2] = (t[2] >> 1) | (t[3] << 63);
  r->v[3] = (t[3] >> 1) | (static_cast<uint64_t>(c) << 63);
}

// Jacobian to projective (X Z, Y, Z^3); infinity to (0 : 1 : 0).
void ToProjective(Jp* r, const Jp& p) {
  const uint64_t inf = IsZeroMask(p.Z);
  Elem z2;
  SQ(&z2, p.Z);
  M(&r->X, p.X, p.Z);
  r->Y = p.Y;
  M(&r->Z, z2, p.Z);
  Select(&r->Y, FieldP().one, inf);
}

// r = p + q, both Jacobian, p and q not infinity and p != q (p = -q gives Z = 0), with
// qzz = Z2^2 and qzzz = Z2^3 given; no branch.
// U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3, H = U2 - U1, R = S2 - S1;
// X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z1 Z2 H: 11M + 3S.
void AddJacobianCached(Jp* r, const Jp& p, const Jp& q, const Elem& qzz, const Elem& qzzz) {
  Elem z1z1, u1, u2, s1, s2, h, rr, hh, hhh, v, t;
  SQ(&z1z1, p.Z);
  M(&u1, p.X, qzz);
  M(&u2, q.X, z1z1);
  M(&s1, p.Y, qzzz);
  M(&s2, p.Z, z1z1);
  M(&s2, q.Y, s2);
  S(&h, u2, u1);
  S(&rr, s2, s1);
  SQ(&hh, h);
  M(&hhh, h, hh);
  M(&v, u1, hh);
  Jp out;
  M(&t, p.Z, q.Z);
  M(&out.Z, t, h);
  SQ(&t, rr);
  S(&t, t, hhh);
  S(&t, t, v);
  S(&out.X, t, v);
  S(&t, v, out.X);
  M(&t, t, rr);
  M(&s1, s1, hhh);
  S(&out.Y, t, s1);
  *r = out;
}

// The same with Z2^2 and Z2^3 computed: 12M + 4S.
void AddJacobian(Jp* r, const Jp& p, const Jp& q) {
  Elem zz, zzz;
  SQ(&zz, q.Z);
  M(&zzz, zz, q.Z);
  AddJacobianCached(r, p, q, zz, zzz);
}

// Whether two Jacobian points, neither infinity, are the same: X1 Z2^2 = X2 Z1^2 and
// Y1 Z2^3 = Y2 Z1^3. Public values only.
bool SameJacobian(const Jp& p, const Jp& q) {
  Elem z1z1, z2z2, a, b;
  SQ(&z1z1, p.Z);
  SQ(&z2z2, q.Z);
  M(&a, p.X, z2z2);
  M(&b, q.X, z1z1);
  if (EqualMask(a, b) == 0) return false;
  M(&z1z1, z1z1, p.Z);
  M(&z2z2, z2z2, q.Z);
  M(&a, p.Y, z2z2);
  M(&b, q.Y, z1z1);
  return EqualMask(a, b) != 0;
}

// The additions with their exceptions handled by branches, for public values only
// (verification). Z = 0 is infinity.
void AddAffinePublic(Jp* r, const Jp& p, const Affine& q) {
  const Jp lifted{q.x, q.y, FieldP().one};
  if (IsZeroMask(p.Z) != 0) {
    *r = lifted;
    return;
  }
  Jp sum;
  AddAffineJacobian(&sum, p, q);
  if (IsZeroMask(sum.Z) != 0 && SameJacobian(p, lifted)) DoubleJacobian(&sum, p);
  *r = sum;
}

// q not infinity, qzz = Z2^2, qzzz = Z2^3.
void AddJacobianPublic(Jp* r, const Jp& p, const Jp& q, const Elem& qzz, const Elem& qzzz) {
  if (IsZeroMask(p.Z) != 0) {
    *r = q;
    return;
  }
  Jp sum;
  AddJacobianCached(&sum, p, q, qzz, qzzz);
  if (IsZeroMask(sum.Z) != 0 && SameJacobian(p, q)) DoubleJacobian(&sum, p);
  *r = sum;
}

}  // namespace

// Jacobian doubling for a = -3, scaled by 1/2 to save the small multiples: with
// D = Z^2, C = Y^2, B = X C and m = 3/2 (X - D)(X + D), the double is
// (m^2 - 2B, m (B - X3) - C^2, Y Z), four multiplications and four squarings. A Z of 0 stays 0,
// so the point at infinity needs no branch.
void DoubleJacobian(Jp* r, const Jp& p) {
  Elem d, c, b, m, t, X3, Y3, Z3;
  SQ(&d, p.Z);
  SQ(&c, p.Y);
  M(&b, p.X, c);
  S(&t, p.X, d);
  A(&d, p.X, d);
  M(&m, t, d);
  HalfP(&t, m);
  A(&m, m, t);
  M(&Z3, p.Y, p.Z);
  SQ(&X3, m);
  A(&t, b, b);
  S(&X3, X3, t);
  S(&t, b, X3);
  M(&t, t, m);
  SQ(&c, c);
  S(&Y3, t, c);
  r->X = X3;
  r->Y = Y3;
  r->Z = Z3;
}

// Z1Z1 = Z1^2, H = x2 Z1Z1 - X1, R = y2 Z1 Z1Z1 - Y1; X3 = R^2 - H^3 - 2 X1 H^2,
// Y3 = R (X1 H^2 - X3) - Y1 H^3, Z3 = Z1 H: 8M + 3S.
void AddAffineJacobian(Jp* r, const Jp& p, const Affine& q) {
  Elem z1z1, z3, u2, s2, h, rr, hh, hhh, v, t;
  SQ(&z1z1, p.Z);
  M(&u2, q.x, z1z1);
  M(&z3, p.Z, z1z1);
  M(&s2, q.y, z3);
  S(&h, u2, p.X);
  S(&rr, s2, p.Y);
  SQ(&hh, h);
  M(&hhh, h, hh);
  M(&v, p.X, hh);
  Jp out;
  M(&out.Z, p.Z, h);
  SQ(&t, rr);
  S(&t, t, hhh);
  S(&t, t, v);
  S(&out.X, t, v);
  S(&t, v, out.X);
  M(&t, t, rr);
  M(&hhh, p.Y, hhh);
  S(&out.Y, t, hhh);
  *r = out;
}

#if defined(__x86_64__) && defined(__GNUC__)
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;  // also checks that the OS keeps the ymm state
  }();
  return has;
}

__attribute__((target("avx2"))) void ScanSelectAvx2(Affine* out, const Affine* table, int count,
                                                   uint32_t index) {
  static_assert(sizeof(Affine) == 64, "two 32-byte halves");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(table);
  __m256i lo = _mm256_setzero_si256();
  __m256i hi = _mm256_setzero_si256();
  const __m256i want = _mm256_set1_epi32(static_cast<int>(index));
  const __m256i step = _mm256_set1_epi32(1);
  __m256i at = _mm256_setzero_si256();
  for (int j = 0; j < count; ++j, p += sizeof(Affine)) {
    const __m256i mask = _mm256_cmpeq_epi32(at, want);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    lo = _mm256_or_si256(lo, _mm256_and_si256(a, mask));
    hi = _mm256_or_si256(hi, _mm256_and_si256(b, mask));
    at = _mm256_add_epi32(at, step);
  }
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), hi);
}
#else
bool HasAvx2() { return false; }
void ScanSelectAvx2(Affine* out, const Affine* table, int count, uint32_t index) {
  ScanSelect(out, table, count, index);
}
#endif

uint64_t JacobianToAffine(Affine* r, const Jp& p) {
  Elem zi, zi2;
  InvP(&zi, p.Z);  // 0 for infinity
  SQ(&zi2, zi);
  M(&r->x, p.X, zi2);
  M(&zi2, zi2, zi);
  M(&r->y, p.Y, zi2);
  return IsZeroMask(p.Z);
}

namespace {

bool OnCurveMont(const Elem& x, const Elem& y) {
  const Modulus& P = FieldP();
  Elem lhs, rhs, t;
  Sqr(&lhs, y, P);
  Sqr(&rhs, x, P);
  Mul(&rhs, rhs, x, P);
  A(&t, x, x);
  A(&t, t, x);
  S(&rhs, rhs, t);
  A(&rhs, rhs, CurveB());
  return EqualMask(lhs, rhs) != 0;
}

// The mask of d == i, without a comparison.
inline uint64_t DigitMask(uint64_t d, uint64_t i) {
  const uint64_t x = d ^ i;
  return ((x | (0 - x)) >> 63) - 1;
}

// Outcome and bytes of a result point. The infinity flag is public by design.
Outcome Finish(const Jp& p, uint8_t x[32], uint8_t y[32]) {
  Affine a;
  uint64_t inf = ToAffine(&a, p);
  ToBytes(x, a.x, FieldP());
  ToBytes(y, a.y, FieldP());
  Declassify(&inf, sizeof(inf));
  Declassify(x, 32);
  Declassify(y, 32);
  return inf != 0 ? kInfinity : kPoint;
}

// Width-w NAF of a value below 2^256, least significant digit first: the length (257 at most)
// with digits[0 .. length - 1] set. A set bit (with the carry) starts a window of w bits read
// as an odd u; the digit is u, or u - 2^w with a carry out when u >= 2^(w - 1), and the next
// w - 1 digits are zero.
int Wnaf(const uint8_t k[32], int w, int16_t digits[257]) {
  Elem e;
  LoadPlain(&e, k);
  const uint64_t v[6] = {e.v[0], e.v[1], e.v[2], e.v[3], 0, 0};
  const uint64_t full = uint64_t{1} << w;
  int len = 0;
  uint64_t carry = 0;
  for (int i = 0; i < 257;) {
    const int limb = i / 64, shift = i % 64;
    uint64_t bits = v[limb] >> shift;
    if (shift != 0) bits |= v[limb + 1] << (64 - shift);
    if (((bits & 1) ^ carry) == 0) {
      carry = (bits & 1) & carry;  // 1 + 1 passes the carry on
      digits[i++] = 0;
      continue;
    }
    const uint64_t u = (bits & (full - 1)) + carry;
    carry = u >> (w - 1);
    digits[i] = static_cast<int16_t>(static_cast<int64_t>(u) - static_cast<int64_t>(carry * full));
    len = i + 1;
    for (int j = 1; j < w && i + j < 257; ++j) digits[i + j] = 0;
    i += w;
  }
  return len;
}

bool LoadPoint(const uint8_t px[32], const uint8_t py[32], Affine* a) {
  FromBytes(&a->x, px, FieldP());
  FromBytes(&a->y, py, FieldP());
  return OnCurveMont(a->x, a->y);
}

}  // namespace

bool OnCurve(const uint8_t x[32], const uint8_t y[32]) {
  Affine a;
  return LoadPoint(x, y, &a);
}

namespace {

// Bit j of the big-endian k, 0 outside 0 to 255 (j is public).
inline uint64_t Bit(const uint8_t k[32], int j) {
  if (j < 0 || j > 255) return 0;
  return (k[31 - j / 8] >> (j % 8)) & 1;
}

// Signed digit of window i of k (bits 5i - 1 to 5i + 4) in -16 to 16, as a magnitude and the
// all-ones mask when negative, without a branch on the bits.
void BoothDigit(const uint8_t k[32], int i, uint64_t* magnitude, uint64_t* negative) {
  uint64_t w = 0;
  for (int b = 0; b < 6; ++b) w |= Bit(k, 5 * i - 1 + b) << b;
  const uint64_t s = 0 - (w >> 5);  // all ones when the top bit is set
  uint64_t d = ((63 - w) & s) | (w & ~s);
  d = (d >> 1) + (d & 1);
  *magnitude = d;
  *negative = s;
}

}  // namespace

// Signed 5-bit windows over a table P .. 16P (Jacobian), every entry read for every window; the
// selected entry is negated by a mask. Before the last window the sum so far is 32 T P for a T
// with 32 T <= 2^251 and the entry d P has |d| <= 16, so the sum is infinity only for T = 0 and
// never equals the entry or its negative: the cheaper Jacobian addition serves, with infinity
// and a zero digit masked. The last window's sum may pass n, so it is added on the complete
// formulas.
Outcome Mul(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32],
            uint8_t y[32]) {
  Affine a;
  if (!LoadPoint(px, py, &a)) return kFailed;
  Jp table[16];  // table[j] = (j + 1)P
  table[0] = Jp{a.x, a.y, FieldP().one};
  for (int i = 1; i < 16; ++i) {
    if (i % 2 == 1) {
      DoubleJacobian(&table[i], table[i / 2]);
    } else {
      AddAffineJacobian(&table[i], table[i - 1], a);  // (i)P + P, i >= 2
    }
  }
  const Elem zero{{0, 0, 0, 0}};
  Jp r{FieldP().one, FieldP().one, zero};
  Jp sel, sum;
  Elem negY;
  uint64_t d, negative;
  for (int i = 51; i >= 0; --i) {
    if (i != 51) {
      for (int s = 0; s < 5; ++s) DoubleJacobian(&r, r);
    }
    BoothDigit(k, i, &d, &negative);
    ScanSelect(&sel, table, 16, static_cast<uint32_t>(d - 1));  // zeros for d = 0
    S(&negY, zero, sel.Y);
    Select(&sel.Y, negY, negative);
    if (i == 0) break;
    AddJacobian(&sum, r, sel);
    SelectPoint(&sum, sel, IsZeroMask(r.Z));
    SelectPoint(&r, sum, ~DigitMask(d, 0));
  }
  ToProjective(&r, r);
  ToProjective(&sel, sel);  // infinity for d = 0
  Add(&r, r, sel);
  const Outcome out = Finish(r, x, y);
  SecureWipe(&r, sizeof(r));
  SecureWipe(&sel, sizeof(sel));
  SecureWipe(&sum, sizeof(sum));
  SecureWipe(&negY, sizeof(negY));
  SecureWipe(&d, sizeof(d));
  SecureWipe(&negative, sizeof(negative));
  SecureWipe(table, sizeof(table));
  return out;
}

namespace {

// [s]G + [t]P in Jacobian form for public scalars; false for a point off the curve.
bool MulAddJacobian(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32],
                    const uint8_t py[32], Jp* out) {
  Affine a;
  if (!LoadPoint(px, py, &a)) return false;
  constexpr int kPointOdd = 8;  // width 5
  // Odd multiples of P in Jacobian form, their negatives, and their Z^2 and Z^3.
  Jp odd[kPointOdd];
  Jp neg[kPointOdd];
  Elem zz[kPointOdd];
  Elem zzz[kPointOdd];
  Jp twice;
  odd[0] = Jp{a.x, a.y, FieldP().one};
  DoubleJacobian(&twice, odd[0]);
  Elem twiceZZ, twiceZZZ;
  SQ(&twiceZZ, twice.Z);
  M(&twiceZZZ, twiceZZ, twice.Z);
  for (int i = 1; i < kPointOdd; ++i) {
    AddJacobianPublic(&odd[i], odd[i - 1], twice, twiceZZ, twiceZZZ);
  }
  for (int i = 0; i < kPointOdd; ++i) {
    neg[i] = odd[i];
    Neg(&neg[i].Y, odd[i].Y, FieldP());
    SQ(&zz[i], odd[i].Z);
    M(&zzz[i], zz[i], odd[i].Z);
  }
  const Affine* base = BaseOdd();
  int16_t ds[257];
  int16_t dt[257];
  const int ls = Wnaf(s, BaseOddWidth(), ds);
  const int lt = Wnaf(t, 5, dt);
  Jp jac{FieldP().one, FieldP().one, Elem{{0, 0, 0, 0}}};
  for (int i = (ls > lt ? ls : lt) - 1; i >= 0; --i) {
    DoubleJacobian(&jac, jac);
    if (i < ls && ds[i] != 0) {
      const int d = ds[i];
      Affine q = base[(d > 0 ? d : -d) / 2];
      if (d < 0) Neg(&q.y, q.y, FieldP());
      AddAffinePublic(&jac, jac, q);
    }
    if (i < lt && dt[i] != 0) {
      const int d = dt[i];
      const int j = (d > 0 ? d : -d) / 2;
      AddJacobianPublic(&jac, jac, d > 0 ? odd[j] : neg[j], zz[j], zzz[j]);
    }
  }
  *out = jac;
  return true;
}

}  // namespace

Outcome MulAdd(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
               uint8_t x[32], uint8_t y[32]) {
  Jp jac;
  if (!MulAddJacobian(s, t, px, py, &jac)) return kFailed;
  Jp r;
  ToProjective(&r, jac);
  return Finish(r, x, y);
}

bool MulAddHasX(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32],
                const uint8_t py[32], const uint8_t candidates[][32], int count) {
  Jp jac;
  if (!MulAddJacobian(s, t, px, py, &jac) || IsZeroMask(jac.Z) != 0) return false;
  // x = X / Z^2, so x = c exactly when X = c Z^2: no inversion.
  Elem zz, c;
  SQ(&zz, jac.Z);
  for (int i = 0; i < count; ++i) {
    FromBytes(&c, candidates[i], FieldP());
    M(&c, c, zz);
    if (EqualMask(c, jac.X) != 0) return true;
  }
  return false;
}

}  // namespace sm2p256
