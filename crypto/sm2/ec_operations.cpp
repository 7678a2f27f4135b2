// Generic curve arithmetic in Jacobian coordinates (IEEE P1363 A.10) on OpenSSL BIGNUMs.
#include "crypto/sm2/ec_operations.h"

#include <new>

namespace {

// A BN_CTX for the length of one routine.
class CtxScope {
 public:
  // Temporaries come from the secure variant of BN_CTX, since scalars and points derived from them
  // pass through here.
  CtxScope() : ctx_(BN_CTX_secure_new()) {
    if (ctx_ != nullptr) BN_CTX_start(ctx_);
  }
  // Ends the frame before freeing the context. Every pointer handed out by Get() dies here, so
  // results must be copied out first.
  ~CtxScope() {
    if (ctx_ != nullptr) {
      BN_CTX_end(ctx_);
      BN_CTX_free(ctx_);
    }
  }
  CtxScope(const CtxScope&) = delete;
  CtxScope& operator=(const CtxScope&) = delete;
  BN_CTX* get() const { return ctx_; }
  // A temporary; null when memory cannot be had (BN_CTX_get then fails for good).
  BIGNUM* Get() { return ctx_ != nullptr ? BN_CTX_get(ctx_) : nullptr; }

 private:
  BN_CTX* ctx_;
};

int SetInfinity(EcPoint* r) {
  return BN_one(r->X) && BN_one(r->Y) && BN_set_word(r->Z, 0) ? 1 : 0;
}

// Compares stored coordinates, not points: (X, Y, 1) and (4X, 8Y, 2) are the same point but differ
// here. AddIn catches that case later through W and R.
bool SameValues(const EcPoint* a, const EcPoint* b) {
  return BN_cmp(a->X, b->X) == 0 && BN_cmp(a->Y, b->Y) == 0 && BN_cmp(a->Z, b->Z) == 0;
}

// Temporaries are taken from the caller's scope and stay in use until that scope ends.
int DoubleIn(const EcCurve* c, EcPoint* r, const EcPoint* P, CtxScope& s) {
  // A point with Y = 0 is its own negative, so its double is infinity. A nonzero multiple of p in
  // Y passes this test, but Z3 = 2YZ then reduces to 0, which is infinity as well.
  if (BN_is_zero(P->Y) || BN_is_zero(P->Z)) return SetInfinity(r);
  BN_CTX* ctx = s.get();
  BIGNUM* M = s.Get();
  BIGNUM* t = s.Get();
  BIGNUM* S = s.Get();
  BIGNUM* Y2 = s.Get();
  BIGNUM* X3 = s.Get();
  BIGNUM* Y3 = s.Get();
  BIGNUM* Z3 = s.Get();
  // Once BN_CTX_get has failed it keeps failing, so testing the last temporary covers the earlier
  // ones.
  if (Z3 == nullptr) return 0;
  const BIGNUM* p = c->p;
  // M = 3 X^2 + a Z^4
  if (!BN_mod_sqr(t, P->X, p, ctx) || !BN_mod_lshift1(M, t, p, ctx) || !BN_mod_add(M, M, t, p, ctx))
    return 0;
  if (!BN_mod_sqr(t, P->Z, p, ctx) || !BN_mod_sqr(t, t, p, ctx) || !BN_mod_mul(t, t, c->a, p, ctx) ||
      !BN_mod_add(M, M, t, p, ctx))
    return 0;
  // Z3 = 2 Y Z
  if (!BN_mod_mul(Z3, P->Y, P->Z, p, ctx) || !BN_mod_lshift1(Z3, Z3, p, ctx)) return 0;
  // S = 4 X Y^2
  if (!BN_mod_sqr(Y2, P->Y, p, ctx) || !BN_mod_mul(S, P->X, Y2, p, ctx) ||
      !BN_mod_lshift(S, S, 2, p, ctx))
    return 0;
  // X3 = M^2 - 2S
  if (!BN_mod_sqr(X3, M, p, ctx) || !BN_mod_lshift1(t, S, p, ctx) || !BN_mod_sub(X3, X3, t, p, ctx))
    return 0;
  // T = 8 Y^4; Y3 = M (S - X3) - T
  if (!BN_mod_sqr(t, Y2, p, ctx) || !BN_mod_lshift(t, t, 3, p, ctx)) return 0;
  if (!BN_mod_sub(Y3, S, X3, p, ctx) || !BN_mod_mul(Y3, Y3, M, p, ctx) ||
      !BN_mod_sub(Y3, Y3, t, p, ctx))
    return 0;
  // r is written after the last read of P, which lets EcPointMul double acc in place.
  return BN_copy(r->X, X3) && BN_copy(r->Y, Y3) && BN_copy(r->Z, Z3) ? 1 : 0;
}

int AddIn(const EcCurve* c, EcPoint* r, const EcPoint* P, const EcPoint* Q, CtxScope& s) {
  // The general formulas would give Z2 = 0 for an operand at infinity, so the other operand is
  // returned directly.
  if (BN_is_zero(P->Z)) return EcPointCopy(r, Q);
  if (BN_is_zero(Q->Z)) return EcPointCopy(r, P);
  if (SameValues(P, Q)) return DoubleIn(c, r, P, s);
  BN_CTX* ctx = s.get();
  const BIGNUM* p = c->p;
  BIGNUM* U0 = s.Get();
  BIGNUM* S0 = s.Get();
  BIGNUM* U1 = s.Get();
  BIGNUM* S1 = s.Get();
  BIGNUM* W = s.Get();
  BIGNUM* R = s.Get();
  BIGNUM* t = s.Get();
  BIGNUM* X2 = s.Get();
  BIGNUM* Y2 = s.Get();
  BIGNUM* Z2 = s.Get();
  BIGNUM* tw2 = s.Get();
  if (tw2 == nullptr) return 0;
  // U0 = X0 Z1^2, S0 = Y0 Z1^3
  if (BN_is_one(Q->Z)) {
    // With Z = 1 the scaling drops out, but the values are still brought into 0 to p - 1, as the
    // other branch leaves them.
    if (!BN_nnmod(U0, P->X, p, ctx) || !BN_nnmod(S0, P->Y, p, ctx)) return 0;
  } else {
    if (!BN_mod_sqr(t, Q->Z, p, ctx) || !BN_mod_mul(U0, P->X, t, p, ctx) ||
        !BN_mod_mul(t, t, Q->Z, p, ctx) || !BN_mod_mul(S0, P->Y, t, p, ctx))
      return 0;
  }
  // U1 = X1 Z0^2, S1 = Y1 Z0^3
  if (BN_is_one(P->Z)) {
    if (!BN_nnmod(U1, Q->X, p, ctx) || !BN_nnmod(S1, Q->Y, p, ctx)) return 0;
  } else {
    if (!BN_mod_sqr(t, P->Z, p, ctx) || !BN_mod_mul(U1, Q->X, t, p, ctx) ||
        !BN_mod_mul(t, t, P->Z, p, ctx) || !BN_mod_mul(S1, Q->Y, t, p, ctx))
      return 0;
  }
  if (!BN_mod_sub(W, U0, U1, p, ctx) || !BN_mod_sub(R, S0, S1, p, ctx)) return 0;
  // W = 0 means equal affine x. If R is also 0 the points are equal and the addition formulas
  // break down, so the point is doubled; otherwise they are negatives and sum to infinity. For (X,
  // Y, 1) and (4X, 8Y, 2), U0 = U1 = 4X and S0 = S1 = 8Y, which leads to doubling.
  if (BN_is_zero(W)) {
    if (BN_is_zero(R)) return DoubleIn(c, r, P, s);
    return SetInfinity(r);
  }
  // T = U0 + U1 (into U0), M = S0 + S1 (into S0)
  if (!BN_mod_add(U0, U0, U1, p, ctx) || !BN_mod_add(S0, S0, S1, p, ctx)) return 0;
  // Z2 = Z0 Z1 W
  if (!BN_mod_mul(Z2, P->Z, W, p, ctx)) return 0;
  if (!BN_is_one(Q->Z) && !BN_mod_mul(Z2, Z2, Q->Z, p, ctx)) return 0;
  // X2 = R^2 - T W^2
  if (!BN_mod_sqr(t, W, p, ctx) || !BN_mod_mul(tw2, U0, t, p, ctx)) return 0;
  if (!BN_mod_sqr(X2, R, p, ctx) || !BN_mod_sub(X2, X2, tw2, p, ctx)) return 0;
  // V = T W^2 - 2 X2 (into tw2); 2 Y2 = V R - M W^3
  if (!BN_mod_sub(tw2, tw2, X2, p, ctx) || !BN_mod_sub(tw2, tw2, X2, p, ctx)) return 0;
  if (!BN_mod_mul(tw2, tw2, R, p, ctx)) return 0;
  // t still holds W^2 from the X2 step, so one more factor W gives W^3; S0 holds M by now.
  if (!BN_mod_mul(t, t, W, p, ctx) || !BN_mod_mul(t, t, S0, p, ctx)) return 0;
  if (!BN_mod_sub(Y2, tw2, t, p, ctx)) return 0;
  // Halve modulo p (p is odd).
  if (BN_is_odd(Y2) && !BN_add(Y2, Y2, p)) return 0;
  // Y2 is even here, so the shift is exact and the result stays below p. With p = 7 and Y2 = 5, 5
  // + 7 = 12 gives 6, and 2 * 6 = 12 is 5 modulo 7.
  if (!BN_rshift1(Y2, Y2)) return 0;
  return BN_copy(r->X, X2) && BN_copy(r->Y, Y2) && BN_copy(r->Z, Z2) ? 1 : 0;
}

}  // namespace

EcPoint* EcPointNew() {
  EcPoint* point = new (std::nothrow) EcPoint{BN_new(), BN_new(), BN_new()};
  if (point == nullptr) return nullptr;
  if (point->X == nullptr || point->Y == nullptr || point->Z == nullptr) {
    // Some of the three values may be null here; BN_clear_free ignores those.
    EcPointFree(point);
    return nullptr;
  }
  return point;
}

void EcPointFree(EcPoint* point) {
  if (point == nullptr) return;
  BN_clear_free(point->X);
  BN_clear_free(point->Y);
  BN_clear_free(point->Z);
  delete point;
}

// Tests the stored Z without reducing it, so Z must be kept in 0 to p - 1.
bool EcPointIsInfinity(const EcCurve* /*curve*/, const EcPoint* point) { return BN_is_zero(point->Z); }

int EcPointSet(EcPoint* point, const BIGNUM* x, const BIGNUM* y, const BIGNUM* z) {
  return BN_copy(point->X, x) && BN_copy(point->Y, y) && BN_copy(point->Z, z) ? 1 : 0;
}

// Leaves n and h as they were; they have their own setters.
int EcPointSet(EcCurve* curve, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b) {
  return BN_copy(curve->p, p) && BN_copy(curve->a, a) && BN_copy(curve->b, b) ? 1 : 0;
}

int EcPointGet(const EcPoint* point, BIGNUM* x, BIGNUM* y, BIGNUM* z) {
  return BN_copy(x, point->X) && BN_copy(y, point->Y) && BN_copy(z, point->Z) ? 1 : 0;
}

int EcPointGet(const EcCurve* curve, BIGNUM* p, BIGNUM* a, BIGNUM* b) {
  return BN_copy(p, curve->p) && BN_copy(a, curve->a) && BN_copy(b, curve->b) ? 1 : 0;
}

int EcPointCopy(EcPoint* destination, const EcPoint* source) {
  // AddIn relies on this when its result is also the operand to be returned.
  if (destination == source) return 1;
  return EcPointSet(destination, source->X, source->Y, source->Z);
}

int EcPointNegate(const EcCurve* curve, EcPoint* point) {
  if (BN_is_zero(point->Z) || BN_is_zero(point->Y)) return 1;
  CtxScope s;
  if (s.get() == nullptr) return 0;
  // Reducing first puts p - Y in 1 to p - 1: with p = 7, Y = 9 becomes 2 and then 5. A multiple of
  // p becomes 0 and is left so, because p - 0 would be an unreduced p.
  if (!BN_nnmod(point->Y, point->Y, curve->p, s.get())) return 0;
  if (BN_is_zero(point->Y)) return 1;
  return BN_sub(point->Y, curve->p, point->Y);
}

int EcPointDouble(const EcCurve* curve, EcPoint* result, const EcPoint* P) {
  CtxScope s;
  if (s.get() == nullptr) return 0;
  return DoubleIn(curve, result, P, s);
}

int EcPointAdd(const EcCurve* curve, EcPoint* result, const EcPoint* P, const EcPoint* Q) {
  CtxScope s;
  if (s.get() == nullptr) return 0;
  return AddIn(curve, result, P, Q, s);
}

int EcPointSub(const EcCurve* curve, EcPoint* result, const EcPoint* P, const EcPoint* Q) {
  // Negation works in place, so it is done on a copy: Q stays unchanged, and result may be P or Q.
  EcPoint* negated = EcPointNew();
  int ok = negated != nullptr && EcPointCopy(negated, Q) && EcPointNegate(curve, negated) &&
           EcPointAdd(curve, result, P, negated);
  EcPointFree(negated);
  return ok ? 1 : 0;
}

// Signed-digit double-and-add. The digits h_i - k_i of h = 3k and k sum to 2k, and leaving out bit
// 0, where the two agree, halves that to k. For k = 7, h = 21 (10101 against 00111): acc starts at
// P, doubles to 2P and 4P, then doubles to 8P and subtracts P, giving 7P.
int EcPointMul(const EcCurve* curve, EcPoint* result, const BIGNUM* k, const EcPoint* P) {
  if (BN_is_zero(k) || BN_is_zero(P->Z)) return SetInfinity(result);
  CtxScope s;
  EcPoint* base = EcPointNew();  // P, or -P for a negative k
  EcPoint* negated = EcPointNew();
  EcPoint* acc = EcPointNew();
  BIGNUM* kk = s.Get();
  BIGNUM* h = s.Get();
  // Failures are gathered in ok instead of returning early, so that the three points are released
  // at the end.
  int ok = base != nullptr && negated != nullptr && acc != nullptr && h != nullptr &&
           EcPointCopy(base, P) && BN_copy(kk, k) != nullptr;
  // [-k]P = [k](-P): the sign moves to the base and the loop works on the magnitude.
  if (ok && BN_is_negative(kk)) {
    BN_set_negative(kk, 0);
    ok = EcPointNegate(curve, base);
  }
  ok = ok && EcPointCopy(negated, base) && EcPointNegate(curve, negated) && EcPointCopy(acc, base);
  ok = ok && BN_lshift1(h, kk) && BN_add(h, h, kk);  // h = 3k
  if (ok) {
    // The top bit of h is already accounted for by acc = base; k has no bit there, as 3k is longer
    // than k. For k = 1, h = 3 has two bits, the loop does not run and the result is P.
    for (int i = BN_num_bits(h) - 2; i >= 1 && ok; --i) {
      ok = DoubleIn(curve, acc, acc, s);
      const bool hb = BN_is_bit_set(h, i);
      const bool kb = BN_is_bit_set(kk, i);
      if (ok && hb && !kb) ok = AddIn(curve, acc, acc, base, s);
      if (ok && !hb && kb) ok = AddIn(curve, acc, acc, negated, s);
    }
  }
  // P was copied into base and result is written last, so the two may be the same record.
  ok = ok && EcPointCopy(result, acc);
  EcPointFree(base);
  EcPointFree(negated);
  EcPointFree(acc);
  return ok ? 1 : 0;
}

int EcPointToAffine(const EcCurve* curve, const EcPoint* P, EcPoint* result) {
  if (BN_is_zero(P->Z)) return 0;
  // Copies the coordinates as they stand; the division path below returns them reduced modulo p.
  if (BN_is_one(P->Z)) return EcPointCopy(result, P);
  CtxScope s;
  BIGNUM* z2 = s.Get();
  BIGNUM* z3 = s.Get();
  BIGNUM* x = s.Get();
  BIGNUM* y = s.Get();
  if (y == nullptr) return 0;
  BN_CTX* ctx = s.get();
  if (!BN_mod_sqr(z2, P->Z, curve->p, ctx) || !BN_mod_mul(z3, z2, P->Z, curve->p, ctx)) return 0;
  // With p = 11, (8, 8, 2) has z2 = 4 and z3 = 8, giving x = 2 and y = 1.
  if (!BnModDiv(x, P->X, z2, curve->p) || !BnModDiv(y, P->Y, z3, curve->p)) return 0;
  return BN_copy(result->X, x) && BN_copy(result->Y, y) && BN_one(result->Z) ? 1 : 0;
}

int EcPointCheck(const EcCurve* curve, const EcPoint* point) {
  // Z is tested for zero and otherwise ignored: X and Y are taken as affine and paired with Z = 1
  // below.
  if (BN_is_zero(point->Z)) return 0;
  CtxScope s;
  BIGNUM* lhs = s.Get();
  BIGNUM* rhs = s.Get();
  BIGNUM* t = s.Get();
  if (t == nullptr) return 0;
  BN_CTX* ctx = s.get();
  const BIGNUM* p = curve->p;
  // X^3 + aX + b against Y^2
  if (!BN_mod_sqr(rhs, point->X, p, ctx) || !BN_mod_mul(rhs, rhs, point->X, p, ctx) ||
      !BN_mod_mul(t, curve->a, point->X, p, ctx) || !BN_mod_add(rhs, rhs, t, p, ctx) ||
      !BN_mod_add(rhs, rhs, curve->b, p, ctx) || !BN_mod_sqr(lhs, point->Y, p, ctx))
    return 0;
  // Both sides are reduced, so comparing them tests congruence modulo p. Coordinates of p or more
  // are not refused for their size.
  if (BN_cmp(lhs, rhs) != 0) return 0;
  EcPoint* affine = EcPointNew();
  EcPoint* nP = EcPointNew();
  BIGNUM* one = s.Get();
  // This depends on EcPointMul not reducing its scalar: n modulo n would be 0 and give infinity
  // for every point. For the same reason n must be set beforehand, since a new curve holds n = 0.
  int ok = affine != nullptr && nP != nullptr && one != nullptr && BN_one(one) &&
           EcPointSet(affine, point->X, point->Y, one) && EcPointMul(curve, nP, curve->n, affine) &&
           BN_is_zero(nP->Z);
  EcPointFree(affine);
  EcPointFree(nP);
  return ok ? 1 : 0;
}

EcCurve* EcCurveNew() {
  EcCurve* curve = new (std::nothrow) EcCurve{BN_new(), BN_new(), BN_new(), BN_new(), BN_new()};
  if (curve == nullptr) return nullptr;
  if (curve->p == nullptr || curve->a == nullptr || curve->b == nullptr || curve->n == nullptr ||
      curve->h == nullptr) {
    EcCurveFree(curve);
    return nullptr;
  }
  return curve;
}

// Curve parameters are public, so they are freed without the clearing that EcPointFree does.
void EcCurveFree(EcCurve* curve) {
  if (curve == nullptr) return;
  BN_free(curve->p);
  BN_free(curve->a);
  BN_free(curve->b);
  BN_free(curve->n);
  BN_free(curve->h);
  delete curve;
}

int EcCurveSetOrder(EcCurve* curve, const BIGNUM* n) { return BN_copy(curve->n, n) ? 1 : 0; }
int EcCurveGetOrder(const EcCurve* curve, BIGNUM* n) { return BN_copy(n, curve->n) ? 1 : 0; }
int EcCurveSetCofactor(EcCurve* curve, const BIGNUM* h) { return BN_copy(curve->h, h) ? 1 : 0; }
int EcCurveGetCofactor(const EcCurve* curve, BIGNUM* h) { return BN_copy(h, curve->h) ? 1 : 0; }

int BnModDiv(BIGNUM* result, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  CtxScope s;
  BIGNUM* inv = s.Get();
  BIGNUM* t = s.Get();
  if (t == nullptr) return 0;
  // Constant-time inversion: the divisors include secret-derived values.
  if (BN_copy(t, b) == nullptr) return 0;
  // The flag selects BN_mod_inverse's constant-time path. It is set on a copy because b is const
  // and belongs to the caller.
  BN_set_flags(t, BN_FLG_CONSTTIME);
  // Fails when b and m share a factor, which includes b = 0 modulo m. For 3 / 4 modulo 11 the
  // inverse is 3 and the result 9.
  if (BN_mod_inverse(inv, t, m, s.get()) == nullptr) return 0;
  return BN_mod_mul(result, a, inv, m, s.get());
}

int BnToFixedBytes(const BIGNUM* value, int width, uint8_t* output) {
  if (width < 0 || BN_is_negative(value)) return -1;
  // Zero has no significant bytes, so it succeeds with a return of 0; callers must test for a
  // negative result. The value 0x0102 at width 4 is written as 00 00 01 02 and returns 2.
  const int significant = BN_num_bytes(value);
  if (significant > width) return -1;
  if (BN_bn2binpad(value, output, width) != width) return -1;
  return significant;
}
