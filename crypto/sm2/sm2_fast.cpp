// Scalar multiplication on the recommended SM2 curve, in Montgomery form on OpenSSL BIGNUMs.
#include "crypto/sm2/sm2_fast.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2_engine.h"
#include "platform/host_random.h"

namespace sm2fast {

namespace {

constexpr int kCombWindows = 64;  // 4-bit windows of a 256-bit scalar
constexpr int kCombSize = 15;     // j x 16^i x G for j = 1 to 15
constexpr int kBaseWidth = 7;     // wNAF width of s in [s]G + [u]P
constexpr int kBaseOddCount = 1 << (kBaseWidth - 2);
constexpr int kPointWidth = 5;    // wNAF width of the scalar of a variable point
constexpr int kPointOddCount = 1 << (kPointWidth - 2);
constexpr int kMaxScalarBits = 320;  // 256-bit scalars plus a 64-bit blinding multiple of n
constexpr int kMaxDigits = kMaxScalarBits + 2;
constexpr int kBlindingBytes = 8;
constexpr int kScratch = 10;

}  // namespace

struct Tables {
  // Normal form.
  BIGNUM* p = nullptr;
  BIGNUM* a = nullptr;
  BIGNUM* b = nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* h = nullptr;
  BIGNUM* gx = nullptr;
  BIGNUM* gy = nullptr;
  // Montgomery form below.
  BN_MONT_CTX* mont = nullptr;
  BIGNUM* one = nullptr;
  BIGNUM* comb_x[kCombWindows][kCombSize] = {};
  BIGNUM* comb_y[kCombWindows][kCombSize] = {};
  BIGNUM* odd_x[kBaseOddCount] = {};
  BIGNUM* odd_y[kBaseOddCount] = {};
  BIGNUM* odd_ny[kBaseOddCount] = {};
  // [2^256]G: the fixed-base sum starts here, so that no step meets the point at infinity.
  BIGNUM* off_x = nullptr;
  BIGNUM* off_y = nullptr;
  BIGNUM* off_ny = nullptr;
};

namespace {

struct Jac {
  BIGNUM* X;
  BIGNUM* Y;
  BIGNUM* Z;
  bool inf;
};

class Field {
 public:
  Field(const Tables* t, BN_CTX* ctx) : t_(t), ctx_(ctx) {}
  bool Mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
    return BN_mod_mul_montgomery(r, a, b, t_->mont, ctx_) == 1;
  }
  bool Sqr(BIGNUM* r, const BIGNUM* a) { return BN_mod_mul_montgomery(r, a, a, t_->mont, ctx_) == 1; }
  bool Add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) { return BN_mod_add_quick(r, a, b, t_->p) == 1; }
  // a - b mod p for a, b in 0 to p - 1: a - b, or p - (b - a). r may be a or b.
  bool Sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
    if (BN_ucmp(a, b) >= 0) return BN_usub(r, a, b) == 1;
    return BN_usub(r, b, a) == 1 && BN_usub(r, t_->p, r) == 1;
  }
  bool Twice(BIGNUM* r, const BIGNUM* a) { return BN_mod_lshift1_quick(r, a, t_->p) == 1; }
  bool Neg(BIGNUM* r, const BIGNUM* a) {
    if (BN_is_zero(a)) {
      BN_zero(r);
      return true;
    }
    return BN_sub(r, t_->p, a) == 1;
  }
  bool ToMont(BIGNUM* r, const BIGNUM* a) {
    return BN_nnmod(r, a, t_->p, ctx_) == 1 && BN_to_montgomery(r, r, t_->mont, ctx_) == 1;
  }
  bool FromMont(BIGNUM* r, const BIGNUM* a) { return BN_from_montgomery(r, a, t_->mont, ctx_) == 1; }
  // r = a^-1 = a^(p - 2) in Montgomery form, by a fixed addition chain (the same squarings and
  // multiplications for every value). p - 2 from the top: 31 ones, a zero, 128 ones, 32 zeros,
  // 62 ones, a zero, a one. r may be a.
  bool Inverse(BIGNUM* r, const BIGNUM* a) {
    BN_CTX_start(ctx_);
    BIGNUM* x1 = BN_CTX_get(ctx_);
    BIGNUM* x2 = BN_CTX_get(ctx_);
    BIGNUM* x3 = BN_CTX_get(ctx_);
    BIGNUM* x6 = BN_CTX_get(ctx_);
    BIGNUM* x15 = BN_CTX_get(ctx_);
    BIGNUM* x30 = BN_CTX_get(ctx_);
    BIGNUM* x32 = BN_CTX_get(ctx_);
    BIGNUM* t = BN_CTX_get(ctx_);
    // x_k = a^(2^k - 1)
    bool ok = t != nullptr && BN_copy(x1, a) != nullptr;
    ok = ok && SqrN(x2, x1, 1) && Mul(x2, x2, x1);
    ok = ok && SqrN(x3, x2, 1) && Mul(x3, x3, x1);
    ok = ok && SqrN(x6, x3, 3) && Mul(x6, x6, x3);
    ok = ok && SqrN(t, x6, 6) && Mul(t, t, x6);  // x12
    ok = ok && SqrN(x15, t, 3) && Mul(x15, x15, x3);
    ok = ok && SqrN(x30, x15, 15) && Mul(x30, x30, x15);
    ok = ok && SqrN(t, x30, 1) && Mul(t, t, x1);  // x31
    ok = ok && SqrN(x32, t, 1) && Mul(x32, x32, x1);
    ok = ok && SqrN(t, t, 1);  // 31 ones and a zero
    for (int i = 0; i < 4 && ok; ++i) ok = SqrN(t, t, 32) && Mul(t, t, x32);
    ok = ok && SqrN(t, t, 32);                          // 32 zeros
    ok = ok && SqrN(t, t, 32) && Mul(t, t, x32);        // 32 ones
    ok = ok && SqrN(t, t, 30) && Mul(t, t, x30);        // 30 ones
    ok = ok && SqrN(t, t, 2) && Mul(t, t, x1);          // 0, 1
    ok = ok && BN_copy(r, t) != nullptr;
    BN_CTX_end(ctx_);
    return ok;
  }
  // r = a^(2^count); r may be a.
  bool SqrN(BIGNUM* r, const BIGNUM* a, int count) {
    if (!Sqr(r, a)) return false;
    for (int i = 1; i < count; ++i)
      if (!Sqr(r, r)) return false;
    return true;
  }
  const Tables* tables() const { return t_; }
  BN_CTX* ctx() const { return ctx_; }

 private:
  const Tables* t_;
  BN_CTX* ctx_;
};

struct Scratch {
  BIGNUM* t[kScratch];
};

// Temporaries from the context's current frame; false when memory cannot be had.
bool GetScratch(BN_CTX* ctx, Scratch* s) {
  for (auto& v : s->t) v = BN_CTX_get(ctx);
  return s->t[kScratch - 1] != nullptr;
}

bool GetJac(BN_CTX* ctx, Jac* j) {
  j->X = BN_CTX_get(ctx);
  j->Y = BN_CTX_get(ctx);
  j->Z = BN_CTX_get(ctx);
  j->inf = true;
  return j->Z != nullptr;
}

// r = 2p for a = -3 (the dbl-2001-b formulas, arranged for few additions). r may be p.
bool Double(Field& f, Scratch& s, Jac& r, const Jac& p) {
  if (p.inf || BN_is_zero(p.Y)) {
    r.inf = true;
    return true;
  }
  BIGNUM* delta = s.t[0];
  BIGNUM* g2 = s.t[1];     // 2 Y^2
  BIGNUM* beta4 = s.t[2];  // 4 X Y^2
  BIGNUM* alpha = s.t[3];
  BIGNUM* t1 = s.t[4];
  BIGNUM* t2 = s.t[5];
  if (!f.Sqr(delta, p.Z) || !f.Sqr(g2, p.Y) || !f.Twice(g2, g2) || !f.Twice(t1, g2) ||
      !f.Mul(beta4, p.X, t1))
    return false;
  // alpha = 3 (X - delta)(X + delta)
  if (!f.Sub(t1, p.X, delta) || !f.Add(t2, p.X, delta) || !f.Mul(alpha, t1, t2)) return false;
  if (!f.Twice(t1, alpha) || !f.Add(alpha, alpha, t1)) return false;
  // Z3 = 2 Y Z
  if (!f.Mul(t1, p.Y, p.Z) || !f.Twice(r.Z, t1)) return false;
  // X3 = alpha^2 - 8 beta
  if (!f.Twice(t2, beta4) || !f.Sqr(t1, alpha) || !f.Sub(r.X, t1, t2)) return false;
  // Y3 = alpha (4 beta - X3) - 8 gamma^2, with 8 gamma^2 = 2 (2 gamma)^2
  if (!f.Sub(t1, beta4, r.X) || !f.Mul(t1, t1, alpha)) return false;
  if (!f.Sqr(t2, g2) || !f.Twice(t2, t2) || !f.Sub(r.Y, t1, t2)) return false;
  r.inf = false;
  return true;
}

// r = p + (qx, qy) with q affine (madd-2007-bl). r may be p.
bool AddMixed(Field& f, Scratch& s, Jac& r, const Jac& p, const BIGNUM* qx, const BIGNUM* qy) {
  if (p.inf) {
    r.inf = false;
    return BN_copy(r.X, qx) && BN_copy(r.Y, qy) && BN_copy(r.Z, f.tables()->one);
  }
  BIGNUM* z1z1 = s.t[0];
  BIGNUM* u2 = s.t[1];
  BIGNUM* s2 = s.t[2];
  BIGNUM* h = s.t[3];
  BIGNUM* rr = s.t[4];
  BIGNUM* hh = s.t[5];
  BIGNUM* i = s.t[6];
  BIGNUM* j = s.t[7];
  BIGNUM* v = s.t[8];
  BIGNUM* w = s.t[9];
  if (!f.Sqr(z1z1, p.Z) || !f.Mul(u2, qx, z1z1) || !f.Mul(s2, qy, p.Z) || !f.Mul(s2, s2, z1z1))
    return false;
  if (!f.Sub(h, u2, p.X) || !f.Sub(rr, s2, p.Y) || !f.Twice(rr, rr)) return false;
  if (BN_is_zero(h)) {
    if (BN_is_zero(rr)) return Double(f, s, r, p);
    r.inf = true;
    return true;
  }
  if (!f.Sqr(hh, h) || !f.Twice(i, hh) || !f.Twice(i, i) || !f.Mul(j, h, i) || !f.Mul(v, p.X, i) ||
      !f.Mul(w, p.Y, j))
    return false;
  // Z3 = (Z1 + H)^2 - Z1Z1 - HH
  if (!f.Add(u2, p.Z, h) || !f.Sqr(u2, u2) || !f.Sub(u2, u2, z1z1) || !f.Sub(r.Z, u2, hh)) return false;
  // X3 = r^2 - J - 2V
  if (!f.Sqr(u2, rr) || !f.Sub(u2, u2, j) || !f.Twice(s2, v) || !f.Sub(r.X, u2, s2)) return false;
  // Y3 = r (V - X3) - 2 Y1 J
  if (!f.Sub(u2, v, r.X) || !f.Mul(u2, u2, rr) || !f.Twice(w, w) || !f.Sub(r.Y, u2, w)) return false;
  r.inf = false;
  return true;
}

// r = p + q, both Jacobian (add-2007-bl). r may be p or q.
bool AddFull(Field& f, Scratch& s, Jac& r, const Jac& p, const Jac& q) {
  if (p.inf) {
    r.inf = q.inf;
    return BN_copy(r.X, q.X) && BN_copy(r.Y, q.Y) && BN_copy(r.Z, q.Z);
  }
  if (q.inf) {
    r.inf = false;
    return BN_copy(r.X, p.X) && BN_copy(r.Y, p.Y) && BN_copy(r.Z, p.Z);
  }
  BIGNUM* z1z1 = s.t[0];
  BIGNUM* z2z2 = s.t[1];
  BIGNUM* u1 = s.t[2];
  BIGNUM* u2 = s.t[3];
  BIGNUM* s1 = s.t[4];
  BIGNUM* s2 = s.t[5];
  BIGNUM* h = s.t[6];
  BIGNUM* rr = s.t[7];
  BIGNUM* i = s.t[8];
  BIGNUM* j = s.t[9];
  if (!f.Sqr(z1z1, p.Z) || !f.Sqr(z2z2, q.Z) || !f.Mul(u1, p.X, z2z2) || !f.Mul(u2, q.X, z1z1))
    return false;
  if (!f.Mul(s1, p.Y, q.Z) || !f.Mul(s1, s1, z2z2) || !f.Mul(s2, q.Y, p.Z) || !f.Mul(s2, s2, z1z1))
    return false;
  if (!f.Sub(h, u2, u1) || !f.Sub(rr, s2, s1) || !f.Twice(rr, rr)) return false;
  if (BN_is_zero(h)) {
    if (BN_is_zero(rr)) return Double(f, s, r, p);
    r.inf = true;
    return true;
  }
  BIGNUM* v = u2;
  BIGNUM* w = s2;
  if (!f.Twice(i, h) || !f.Sqr(i, i) || !f.Mul(j, h, i) || !f.Mul(v, u1, i) || !f.Mul(w, s1, j))
    return false;
  // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H
  BIGNUM* t = u1;
  if (!f.Add(t, p.Z, q.Z) || !f.Sqr(t, t) || !f.Sub(t, t, z1z1) || !f.Sub(t, t, z2z2) ||
      !f.Mul(r.Z, t, h))
    return false;
  // X3 = r^2 - J - 2V
  if (!f.Sqr(t, rr) || !f.Sub(t, t, j) || !f.Twice(s1, v) || !f.Sub(r.X, t, s1)) return false;
  // Y3 = r (V - X3) - 2 S1 J
  if (!f.Sub(t, v, r.X) || !f.Mul(t, t, rr) || !f.Twice(w, w) || !f.Sub(r.Y, t, w)) return false;
  r.inf = false;
  return true;
}

// Affine coordinates of p, kept in Montgomery form.
Result ToAffineMont(Field& f, const Jac& p, BIGNUM* x, BIGNUM* y) {
  if (p.inf) return kInfinity;
  BN_CTX* ctx = f.ctx();
  BN_CTX_start(ctx);
  BIGNUM* zi = BN_CTX_get(ctx);
  BIGNUM* zi2 = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  bool ok = t != nullptr && f.Inverse(zi, p.Z) && f.Sqr(zi2, zi) && f.Mul(t, p.Y, zi2) &&
            f.Mul(y, t, zi) && f.Mul(x, p.X, zi2);
  BN_CTX_end(ctx);
  return ok ? kPoint : kFailed;
}

// Affine coordinates of p in normal form.
Result ToAffine(Field& f, const Jac& p, BIGNUM* x, BIGNUM* y) {
  const Result r = ToAffineMont(f, p, x, y);
  if (r != kPoint) return r;
  return f.FromMont(x, x) && f.FromMont(y, y) ? kPoint : kFailed;
}

// Affine form (Montgomery) of count Jacobian points with one inversion. acc holds count spare
// values. Fails when a point is at infinity.
bool Normalize(Field& f, const Jac* pts, int count, BIGNUM* const* acc, BIGNUM* const* outx,
               BIGNUM* const* outy) {
  for (int i = 0; i < count; ++i)
    if (pts[i].inf) return false;
  if (BN_copy(acc[0], pts[0].Z) == nullptr) return false;
  for (int i = 1; i < count; ++i)
    if (!f.Mul(acc[i], acc[i - 1], pts[i].Z)) return false;
  BN_CTX* ctx = f.ctx();
  BN_CTX_start(ctx);
  BIGNUM* inv = BN_CTX_get(ctx);
  BIGNUM* zi = BN_CTX_get(ctx);
  BIGNUM* zi2 = BN_CTX_get(ctx);
  bool ok = zi2 != nullptr && f.Inverse(inv, acc[count - 1]);
  for (int i = count - 1; i >= 0 && ok; --i) {
    if (i > 0) {
      ok = f.Mul(zi, inv, acc[i - 1]) && f.Mul(inv, inv, pts[i].Z);
    } else {
      ok = BN_copy(zi, inv) != nullptr;
    }
    ok = ok && f.Sqr(zi2, zi) && f.Mul(outx[i], pts[i].X, zi2) && f.Mul(zi2, zi2, zi) &&
         f.Mul(outy[i], pts[i].Y, zi2);
  }
  BN_CTX_end(ctx);
  return ok;
}

// Width-w NAF of a non-negative scalar below 2^kMaxScalarBits, least significant digit first.
// Returns the digit count, or -1 for a scalar out of range.
int Wnaf(const BIGNUM* k, int w, int8_t* digits) {
  if (BN_is_negative(k) || BN_num_bits(k) > kMaxScalarBits) return -1;
  constexpr int kLimbs = kMaxScalarBits / 64 + 1;  // one spare limb for the carries
  uint8_t le[8 * kLimbs];
  if (BN_bn2lebinpad(k, le, sizeof(le)) != static_cast<int>(sizeof(le))) return -1;
  uint64_t v[kLimbs];
  for (int i = 0; i < kLimbs; ++i) {
    v[i] = 0;
    for (int j = 7; j >= 0; --j) v[i] = (v[i] << 8) | le[8 * i + j];
  }
  auto nonzero = [&v]() {
    uint64_t any = 0;
    for (uint64_t limb : v) any |= limb;
    return any != 0;
  };
  const int64_t full = int64_t{1} << w;
  const int64_t half = full >> 1;
  int len = 0;
  while (nonzero() && len < kMaxDigits) {
    int64_t d = 0;
    if (v[0] & 1) {
      d = static_cast<int64_t>(v[0] & static_cast<uint64_t>(full - 1));
      if (d >= half) d -= full;
      if (d > 0) {
        v[0] -= static_cast<uint64_t>(d);  // clears the low bits: no borrow
      } else {
        uint64_t add = static_cast<uint64_t>(-d);
        for (int i = 0; i < kLimbs && add != 0; ++i) {
          const uint64_t before = v[i];
          v[i] += add;
          add = v[i] < before ? 1 : 0;
        }
      }
    }
    digits[len++] = static_cast<int8_t>(d);
    for (int i = 0; i + 1 < kLimbs; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[kLimbs - 1] >>= 1;
  }
  const bool done = !nonzero();
  SecureWipe(le, sizeof(le));
  SecureWipe(v, sizeof(v));
  return done ? len : -1;
}

// Odd multiples P, 3P, ..., (2m-1)P of an affine point (Montgomery form), affine, with the
// negated y values.
bool OddMultiples(Field& f, Scratch& s, const BIGNUM* px, const BIGNUM* py, int m, BIGNUM** ox,
                  BIGNUM** oy, BIGNUM** ony) {
  BN_CTX* ctx = f.ctx();
  BN_CTX_start(ctx);
  std::vector<Jac> pts(m);
  std::vector<BIGNUM*> acc(m);
  Jac two;
  bool ok = GetJac(ctx, &two);
  for (int i = 0; i < m && ok; ++i) ok = GetJac(ctx, &pts[i]) && (acc[i] = BN_CTX_get(ctx)) != nullptr;
  ok = ok && BN_copy(pts[0].X, px) && BN_copy(pts[0].Y, py) && BN_copy(pts[0].Z, f.tables()->one);
  pts[0].inf = false;
  ok = ok && Double(f, s, two, pts[0]);
  for (int i = 1; i < m && ok; ++i) ok = AddFull(f, s, pts[i], pts[i - 1], two);
  ok = ok && Normalize(f, pts.data(), m, acc.data(), ox, oy);
  for (int i = 0; i < m && ok; ++i) ok = f.Neg(ony[i], oy[i]);
  BN_CTX_end(ctx);
  return ok;
}

bool AddDigit(Field& f, Scratch& s, Jac& r, int d, BIGNUM* const* ox, BIGNUM* const* oy,
              BIGNUM* const* ony) {
  if (d > 0) return AddMixed(f, s, r, r, ox[(d - 1) / 2], oy[(d - 1) / 2]);
  if (d < 0) return AddMixed(f, s, r, r, ox[(-d - 1) / 2], ony[(-d - 1) / 2]);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The tables.

void FreeTables(Tables* t) {
  if (t == nullptr) return;
  for (BIGNUM* v : {t->p, t->a, t->b, t->n, t->h, t->gx, t->gy, t->one, t->off_x, t->off_y, t->off_ny})
    BN_free(v);
  for (int i = 0; i < kCombWindows; ++i)
    for (int j = 0; j < kCombSize; ++j) {
      BN_free(t->comb_x[i][j]);
      BN_free(t->comb_y[i][j]);
    }
  for (int i = 0; i < kBaseOddCount; ++i) {
    BN_free(t->odd_x[i]);
    BN_free(t->odd_y[i]);
    BN_free(t->odd_ny[i]);
  }
  BN_MONT_CTX_free(t->mont);
  delete t;
}

bool AllocAll(Tables* t) {
  for (BIGNUM** v : {&t->p, &t->a, &t->b, &t->n, &t->h, &t->gx, &t->gy, &t->one, &t->off_x, &t->off_y,
                     &t->off_ny})
    if ((*v = BN_new()) == nullptr) return false;
  for (int i = 0; i < kCombWindows; ++i)
    for (int j = 0; j < kCombSize; ++j)
      if ((t->comb_x[i][j] = BN_new()) == nullptr || (t->comb_y[i][j] = BN_new()) == nullptr)
        return false;
  for (int i = 0; i < kBaseOddCount; ++i)
    if ((t->odd_x[i] = BN_new()) == nullptr || (t->odd_y[i] = BN_new()) == nullptr ||
        (t->odd_ny[i] = BN_new()) == nullptr)
      return false;
  return (t->mont = BN_MONT_CTX_new()) != nullptr;
}

bool BuildTables(Tables* t, BN_CTX* ctx) {
  if (!AllocAll(t)) return false;
  if (!BN_hex2bn(&t->p, kSm2CurveP) || !BN_hex2bn(&t->a, kSm2CurveA) || !BN_hex2bn(&t->b, kSm2CurveB) ||
      !BN_hex2bn(&t->n, kSm2CurveN) || !BN_hex2bn(&t->h, kSm2CurveH) || !BN_hex2bn(&t->gx, kSm2CurveGx) ||
      !BN_hex2bn(&t->gy, kSm2CurveGy))
    return false;
  if (!BN_MONT_CTX_set(t->mont, t->p, ctx)) return false;
  Field f(t, ctx);
  if (!BN_one(t->one) || !f.ToMont(t->one, t->one)) return false;

  BN_CTX_start(ctx);
  Scratch s;
  BIGNUM* bx = BN_CTX_get(ctx);
  BIGNUM* by = BN_CTX_get(ctx);
  bool ok = by != nullptr && GetScratch(ctx, &s) && f.ToMont(bx, t->gx) && f.ToMont(by, t->gy);
  const int total = kCombWindows * kCombSize;
  std::vector<Jac> pts(total);
  std::vector<BIGNUM*> acc(total, nullptr);
  std::vector<BIGNUM*> outx(total);
  std::vector<BIGNUM*> outy(total);
  for (int i = 0; i < total && ok; ++i) {
    pts[i] = Jac{BN_new(), BN_new(), BN_new(), true};
    acc[i] = BN_new();
    ok = pts[i].X != nullptr && pts[i].Y != nullptr && pts[i].Z != nullptr && acc[i] != nullptr;
    outx[i] = t->comb_x[i / kCombSize][i % kCombSize];
    outy[i] = t->comb_y[i / kCombSize][i % kCombSize];
  }
  // Window i: (j + 1) x 16^i x G for j = 0 to 14; the next base is 16 times this one.
  for (int i = 0; i < kCombWindows && ok; ++i) {
    Jac* e = &pts[i * kCombSize];
    ok = BN_copy(e[0].X, bx) && BN_copy(e[0].Y, by) && BN_copy(e[0].Z, t->one);
    e[0].inf = false;
    ok = ok && Double(f, s, e[1], e[0]);
    for (int j = 2; j < kCombSize && ok; ++j) ok = AddMixed(f, s, e[j], e[j - 1], bx, by);
    if (ok) {  // after the last window: [16^64]G = [2^256]G, the offset
      Jac next{acc[0], acc[1], acc[2], true};  // spare values until the normalisation
      ok = Double(f, s, next, e[7]) && ToAffineMont(f, next, bx, by) == kPoint;
    }
  }
  ok = ok && BN_copy(t->off_x, bx) && BN_copy(t->off_y, by) && f.Neg(t->off_ny, by);
  ok = ok && Normalize(f, pts.data(), total, acc.data(), outx.data(), outy.data());
  for (int i = 0; i < total; ++i) {
    BN_free(pts[i].X);
    BN_free(pts[i].Y);
    BN_free(pts[i].Z);
    BN_free(acc[i]);
  }
  // Odd multiples of G for the joint multiplication.
  ok = ok && f.ToMont(bx, t->gx) && f.ToMont(by, t->gy) &&
       OddMultiples(f, s, bx, by, kBaseOddCount, t->odd_x, t->odd_y, t->odd_ny);
  BN_CTX_end(ctx);
  return ok;
}

std::mutex g_build_mutex;
std::atomic<const Tables*> g_tables{nullptr};

}  // namespace

const Tables* Recommended() {
  const Tables* t = g_tables.load(std::memory_order_acquire);
  if (t != nullptr) return t;
  std::lock_guard<std::mutex> lock(g_build_mutex);
  t = g_tables.load(std::memory_order_acquire);
  if (t != nullptr) return t;
  Tables* built = new (std::nothrow) Tables;
  BN_CTX* ctx = BN_CTX_new();
  if (built == nullptr || ctx == nullptr || !BuildTables(built, ctx)) {
    BN_CTX_free(ctx);
    FreeTables(built);
    return nullptr;
  }
  BN_CTX_free(ctx);
  g_tables.store(built, std::memory_order_release);
  return built;
}

const Tables* ForCurve(const EcCurve* curve, const EcPoint* G) {
  if (curve == nullptr || G == nullptr) return nullptr;
  const Tables* t = Recommended();
  if (t == nullptr) return nullptr;
  if (BN_cmp(curve->p, t->p) != 0 || BN_cmp(curve->a, t->a) != 0 || BN_cmp(curve->b, t->b) != 0 ||
      BN_cmp(curve->n, t->n) != 0 || BN_cmp(curve->h, t->h) != 0 || BN_cmp(G->X, t->gx) != 0 ||
      BN_cmp(G->Y, t->gy) != 0 || !BN_is_one(G->Z))
    return nullptr;
  return t;
}

Result MulBase(const Tables* t, const BIGNUM* k, BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  if (BN_is_negative(k) || BN_num_bits(k) > 256) return kFailed;
  uint8_t be[32];
  if (BN_bn2binpad(k, be, sizeof(be)) != 32) return kFailed;
  Field f(t, ctx);
  BN_CTX_start(ctx);
  Scratch s;
  Jac r;
  Jac spare;
  // r = [2^256]G + sum of the windows - [2^256]G: one mixed addition per window whatever the
  // digits (a zero digit adds into a spare point), so the time does not follow the zero
  // digits of k.
  bool ok = GetScratch(ctx, &s) && GetJac(ctx, &r) && GetJac(ctx, &spare) && BN_copy(r.X, t->off_x) &&
            BN_copy(r.Y, t->off_y) && BN_copy(r.Z, t->one);
  r.inf = false;
  for (int i = 0; i < kCombWindows && ok; ++i) {
    const int byte = be[31 - i / 2];
    const int d = (i % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    if (d != 0) {
      ok = AddMixed(f, s, r, r, t->comb_x[i][d - 1], t->comb_y[i][d - 1]);
    } else {
      ok = AddMixed(f, s, spare, r, t->comb_x[i][0], t->comb_y[i][0]);
    }
  }
  ok = ok && AddMixed(f, s, r, r, t->off_x, t->off_ny);
  SecureWipe(be, sizeof(be));
  const Result result = ok ? ToAffine(f, r, x, y) : kFailed;
  BN_CTX_end(ctx);
  return result;
}

// Scratch, the accumulator and the odd multiples of (px, py) for a variable-base multiplication,
// all from ctx (between the caller's BN_CTX_start and BN_CTX_end).
bool PointOddMultiples(Field& f, Scratch& s, const BIGNUM* px, const BIGNUM* py, BN_CTX* ctx,
                       BIGNUM** ox, BIGNUM** oy, BIGNUM** ony) {
  for (int i = 0; i < kPointOddCount; ++i) {
    ox[i] = BN_CTX_get(ctx);
    oy[i] = BN_CTX_get(ctx);
    ony[i] = BN_CTX_get(ctx);
    if (ony[i] == nullptr) return false;
  }
  BIGNUM* ax = BN_CTX_get(ctx);
  BIGNUM* ay = BN_CTX_get(ctx);
  return ay != nullptr && f.ToMont(ax, px) && f.ToMont(ay, py) &&
         OddMultiples(f, s, ax, ay, kPointOddCount, ox, oy, ony);
}

Result Mul(const Tables* t, const BIGNUM* k, const BIGNUM* px, const BIGNUM* py, BIGNUM* x,
           BIGNUM* y, BN_CTX* ctx) {
  if (BN_is_negative(k) || BN_num_bits(k) > 256) return kFailed;
  // The scalar is secret (d of a decryption, k of an encryption): it is blinded with a fresh
  // random multiple of n, [k + m n]P = [k]P, so the digit pattern differs on every call.
  BN_CTX_start(ctx);
  BIGNUM* blinded = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  uint8_t mb[kBlindingBytes];
  int8_t digits[kMaxDigits];
  bool drawn = m != nullptr && HostRandomFill(mb, sizeof(mb)) == 0 && BN_bin2bn(mb, sizeof(mb), m) &&
               BN_mul(blinded, m, t->n, ctx) && BN_add(blinded, blinded, k);
  SecureWipe(mb, sizeof(mb));
  const int len = drawn ? Wnaf(blinded, kPointWidth, digits) : -1;
  BN_CTX_end(ctx);
  if (len < 0) return kFailed;
  Field f(t, ctx);
  BN_CTX_start(ctx);
  Scratch s;
  Jac r;
  BIGNUM* ox[kPointOddCount];
  BIGNUM* oy[kPointOddCount];
  BIGNUM* ony[kPointOddCount];
  bool ok = GetScratch(ctx, &s) && GetJac(ctx, &r) &&
            PointOddMultiples(f, s, px, py, ctx, ox, oy, ony);
  for (int i = len - 1; i >= 0 && ok; --i)
    ok = Double(f, s, r, r) && AddDigit(f, s, r, digits[i], ox, oy, ony);
  SecureWipe(digits, sizeof(digits));
  const Result result = ok ? ToAffine(f, r, x, y) : kFailed;
  BN_CTX_end(ctx);
  return result;
}

Result MulAdd(const Tables* t, const BIGNUM* sc, const BIGNUM* u, const BIGNUM* px,
              const BIGNUM* py, BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  int8_t ds[kMaxDigits];
  int8_t du[kMaxDigits];
  const int ls = Wnaf(sc, kBaseWidth, ds);
  const int lu = Wnaf(u, kPointWidth, du);
  if (ls < 0 || lu < 0) return kFailed;
  Field f(t, ctx);
  BN_CTX_start(ctx);
  Scratch s;
  Jac r;
  BIGNUM* ox[kPointOddCount];
  BIGNUM* oy[kPointOddCount];
  BIGNUM* ony[kPointOddCount];
  bool ok = GetScratch(ctx, &s) && GetJac(ctx, &r) &&
            PointOddMultiples(f, s, px, py, ctx, ox, oy, ony);
  const int len = ls > lu ? ls : lu;
  for (int i = len - 1; i >= 0 && ok; --i) {
    ok = Double(f, s, r, r);
    if (ok && i < ls) ok = AddDigit(f, s, r, ds[i], t->odd_x, t->odd_y, t->odd_ny);
    if (ok && i < lu) ok = AddDigit(f, s, r, du[i], ox, oy, ony);
  }
  const Result result = ok ? ToAffine(f, r, x, y) : kFailed;
  BN_CTX_end(ctx);
  return result;
}

}  // namespace sm2fast
