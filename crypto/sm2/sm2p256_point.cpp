// Point formulas and the variable-base multiplications of the fixed-width SM2 path.
#include "crypto/sm2/sm2p256_point.h"

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"
#include "crypto/sm2/sm2p256_fp.h"

namespace sm2p256 {

namespace {

const uint8_t kB[32] = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
                        0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
                        0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};

// Short names for the formulas below.
inline void M(Elem* r, const Elem& a, const Elem& b) { fp::MulP(r, a, b); }
inline void SQ(Elem* r, const Elem& a) { fp::SqrP(r, a); }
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

Jp Infinity() { return Jp{Elem{{0, 0, 0, 0}}, FieldP().one, Elem{{0, 0, 0, 0}}}; }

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

// Algorithm 5 (a = -3, Z2 = 1).
void AddAffine(Jp* r, const Jp& p, const Affine& q) {
  const Elem& b = CurveB();
  Elem t0, t1, t2, t3, t4, X3, Y3, Z3;
  M(&t0, p.X, q.x);
  M(&t1, p.Y, q.y);
  A(&t3, q.x, q.y);
  A(&t4, p.X, p.Y);
  M(&t3, t3, t4);
  A(&t4, t0, t1);
  S(&t3, t3, t4);
  M(&t4, q.y, p.Z);
  A(&t4, t4, p.Y);
  M(&Y3, q.x, p.Z);
  A(&Y3, Y3, p.X);
  M(&Z3, b, p.Z);
  S(&X3, Y3, Z3);
  A(&Z3, X3, X3);
  A(&X3, X3, Z3);
  S(&Z3, t1, X3);
  A(&X3, t1, X3);
  M(&Y3, b, Y3);
  A(&t1, p.Z, p.Z);
  A(&t2, t1, p.Z);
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

// Jacobian doubling for a = -3 (x = X / Z^2, y = Y / Z^3): four multiplications and four
// squarings against the complete formulas' thirteen. A Z of 0 stays 0 (Z3 = 2 Y Z), so the
// point at infinity needs no branch here either.
void DoubleJacobian(Jp* r, const Jp& p) {
  Elem delta, g2, beta4, alpha, t1, t2, X3, Y3, Z3;
  SQ(&delta, p.Z);
  SQ(&g2, p.Y);
  A(&g2, g2, g2);  // 2 Y^2
  A(&t1, g2, g2);
  M(&beta4, p.X, t1);  // 4 X Y^2
  S(&t1, p.X, delta);
  A(&t2, p.X, delta);
  M(&alpha, t1, t2);
  A(&t1, alpha, alpha);
  A(&alpha, alpha, t1);  // 3 (X - delta)(X + delta)
  M(&t1, p.Y, p.Z);
  A(&Z3, t1, t1);
  A(&t2, beta4, beta4);
  SQ(&t1, alpha);
  S(&X3, t1, t2);
  S(&t1, beta4, X3);
  M(&t1, t1, alpha);
  SQ(&t2, g2);
  A(&t2, t2, t2);
  S(&Y3, t1, t2);
  r->X = X3;
  r->Y = Y3;
  r->Z = Z3;
}

// Jacobian additions for public values only (verification): they branch on the inputs.
// r = p + q with q affine (madd-2007-bl); Z = 0 is infinity.
void AddAffineJacobianPublic(Jp* r, const Jp& p, const Affine& q) {
  if (IsZeroMask(p.Z) != 0) {
    *r = Jp{q.x, q.y, FieldP().one};
    return;
  }
  Elem z1z1, u2, s2, h, rr, hh, i, j, v, w, t;
  SQ(&z1z1, p.Z);
  M(&u2, q.x, z1z1);
  M(&s2, q.y, p.Z);
  M(&s2, s2, z1z1);
  S(&h, u2, p.X);
  S(&rr, s2, p.Y);
  A(&rr, rr, rr);
  if (IsZeroMask(h) != 0) {
    if (IsZeroMask(rr) != 0) {
      DoubleJacobian(r, p);
    } else {
      *r = Jp{FieldP().one, FieldP().one, Elem{{0, 0, 0, 0}}};
    }
    return;
  }
  SQ(&hh, h);
  A(&i, hh, hh);
  A(&i, i, i);
  M(&j, h, i);
  M(&v, p.X, i);
  M(&w, p.Y, j);
  Jp out;
  A(&t, p.Z, h);
  SQ(&t, t);
  S(&t, t, z1z1);
  S(&out.Z, t, hh);
  SQ(&t, rr);
  S(&t, t, j);
  A(&u2, v, v);
  S(&out.X, t, u2);
  S(&t, v, out.X);
  M(&t, t, rr);
  A(&w, w, w);
  S(&out.Y, t, w);
  *r = out;
}

// r = p + q, both Jacobian (add-2007-bl).
void AddJacobianPublic(Jp* r, const Jp& p, const Jp& q) {
  if (IsZeroMask(p.Z) != 0) {
    *r = q;
    return;
  }
  if (IsZeroMask(q.Z) != 0) {
    *r = p;
    return;
  }
  Elem z1z1, z2z2, u1, u2, s1, s2, h, rr, i, j, v, t;
  SQ(&z1z1, p.Z);
  SQ(&z2z2, q.Z);
  M(&u1, p.X, z2z2);
  M(&u2, q.X, z1z1);
  M(&s1, p.Y, q.Z);
  M(&s1, s1, z2z2);
  M(&s2, q.Y, p.Z);
  M(&s2, s2, z1z1);
  S(&h, u2, u1);
  S(&rr, s2, s1);
  A(&rr, rr, rr);
  if (IsZeroMask(h) != 0) {
    if (IsZeroMask(rr) != 0) {
      DoubleJacobian(r, p);
    } else {
      *r = Jp{FieldP().one, FieldP().one, Elem{{0, 0, 0, 0}}};
    }
    return;
  }
  A(&i, h, h);
  SQ(&i, i);
  M(&j, h, i);
  M(&v, u1, i);
  Jp out;
  A(&t, p.Z, q.Z);
  SQ(&t, t);
  S(&t, t, z1z1);
  S(&t, t, z2z2);
  M(&out.Z, t, h);
  SQ(&t, rr);
  S(&t, t, j);
  A(&u2, v, v);
  S(&out.X, t, u2);
  S(&t, v, out.X);
  M(&t, t, rr);
  M(&s2, s1, j);
  A(&s2, s2, s2);
  S(&out.Y, t, s2);
  *r = out;
}

// Projective (X : Y : Z) to Jacobian (X Z, Y Z^2, Z); infinity to (1, 1, 0).
void ToJacobian(Jp* r, const Jp& p) {
  const uint64_t inf = IsZeroMask(p.Z);
  Elem z2;
  SQ(&z2, p.Z);
  M(&r->X, p.X, p.Z);
  M(&r->Y, p.Y, z2);
  r->Z = p.Z;
  Select(&r->X, FieldP().one, inf);
  Select(&r->Y, FieldP().one, inf);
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

// Width-w NAF of a value below 2^256, least significant digit first; 257 digits at most.
int Wnaf(const uint8_t k[32], int w, int8_t digits[260]) {
  uint64_t v[5];
  Elem e;
  LoadPlain(&e, k);
  for (int i = 0; i < 4; ++i) v[i] = e.v[i];
  v[4] = 0;
  const int64_t full = int64_t{1} << w;
  const int64_t half = full >> 1;
  int len = 0;
  while ((v[0] | v[1] | v[2] | v[3] | v[4]) != 0) {
    int64_t d = 0;
    if (v[0] & 1) {
      d = static_cast<int64_t>(v[0] & static_cast<uint64_t>(full - 1));
      if (d >= half) d -= full;
      if (d > 0) {
        v[0] -= static_cast<uint64_t>(d);
      } else {
        uint64_t add = static_cast<uint64_t>(-d);
        for (int i = 0; i < 5 && add != 0; ++i) {
          const uint64_t before = v[i];
          v[i] += add;
          add = v[i] < before ? 1 : 0;
        }
      }
    }
    digits[len++] = static_cast<int8_t>(d);
    for (int i = 0; i < 4; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[4] >>= 1;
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

// Signed 5-bit windows over a table P .. 16P, every entry read for every window; the selected
// entry is negated by a mask.
Outcome Mul(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32],
            uint8_t y[32]) {
  Affine a;
  if (!LoadPoint(px, py, &a)) return kFailed;
  Jp table[16];  // table[j] = (j + 1)P
  table[0] = Jp{a.x, a.y, FieldP().one};
  for (int i = 1; i < 16; ++i) {
    if (i % 2 == 1) {
      Double(&table[i], table[i / 2]);
    } else {
      AddAffine(&table[i], table[i - 1], a);
    }
  }
  const Elem zero{{0, 0, 0, 0}};
  Jp r = Infinity();
  Jp sel;
  Jp jac;
  Elem negY;
  for (int i = 51; i >= 0; --i) {
    // The five doublings in Jacobian form, the addition on the complete formulas.
    if (i != 51) {
      ToJacobian(&jac, r);
      for (int s = 0; s < 5; ++s) DoubleJacobian(&jac, jac);
      ToProjective(&r, jac);
    }
    uint64_t d, negative;
    BoothDigit(k, i, &d, &negative);
    sel = Infinity();
    for (uint64_t j = 0; j < 16; ++j) SelectPoint(&sel, table[j], DigitMask(d, j + 1));
    S(&negY, zero, sel.Y);
    Select(&sel.Y, negY, negative);
    Add(&r, r, sel);
  }
  const Outcome out = Finish(r, x, y);
  SecureWipe(&r, sizeof(r));
  SecureWipe(&sel, sizeof(sel));
  SecureWipe(&jac, sizeof(jac));
  SecureWipe(&negY, sizeof(negY));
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
  // Odd multiples of P in Jacobian form, and their negatives.
  Jp odd[kPointOdd];
  Jp neg[kPointOdd];
  Jp twice;
  odd[0] = Jp{a.x, a.y, FieldP().one};
  DoubleJacobian(&twice, odd[0]);
  for (int i = 1; i < kPointOdd; ++i) AddJacobianPublic(&odd[i], odd[i - 1], twice);
  for (int i = 0; i < kPointOdd; ++i) {
    neg[i] = odd[i];
    Neg(&neg[i].Y, odd[i].Y, FieldP());
  }
  const Affine* base = BaseOdd();
  int8_t ds[260];
  int8_t dt[260];
  const int ls = Wnaf(s, 8, ds);
  const int lt = Wnaf(t, 5, dt);
  Jp jac{FieldP().one, FieldP().one, Elem{{0, 0, 0, 0}}};
  for (int i = (ls > lt ? ls : lt) - 1; i >= 0; --i) {
    DoubleJacobian(&jac, jac);
    if (i < ls && ds[i] != 0) {
      const int d = ds[i];
      Affine q = base[(d > 0 ? d : -d) / 2];
      if (d < 0) Neg(&q.y, q.y, FieldP());
      AddAffineJacobianPublic(&jac, jac, q);
    }
    if (i < lt && dt[i] != 0) {
      const int d = dt[i];
      AddJacobianPublic(&jac, jac, d > 0 ? odd[d / 2] : neg[-d / 2]);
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
