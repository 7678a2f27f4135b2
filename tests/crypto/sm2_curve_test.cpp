// Curve arithmetic: the generic Jacobian routines on the recommended curve, and the fast
// Montgomery path of the engine checked against them.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sm2/ec_operations.h"
#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2_fast.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// Tests the generic Jacobian routines against group identities and fixed small answers, then uses
// them as the reference for the fast path. The fixture sets up a new curve and base point before a
// test and frees them afterwards. Its helpers return raw pointers that the fixture owns, so calls
// such as Affine(Mul(k, G_)) can be nested without freeing anything. Jacobian coordinates of a
// point are not unique, so results are compared after conversion to affine form.
class Sm2CurveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    curve_ = EcCurveNew();
    G_ = EcPointNew();
    ctx_ = BN_CTX_new();
    ASSERT_TRUE(curve_ && G_ && ctx_);
    ASSERT_TRUE(BN_hex2bn(&curve_->p, kSm2CurveP) && BN_hex2bn(&curve_->a, kSm2CurveA) &&
                BN_hex2bn(&curve_->b, kSm2CurveB) && BN_hex2bn(&curve_->n, kSm2CurveN) &&
                BN_hex2bn(&curve_->h, kSm2CurveH) && BN_hex2bn(&G_->X, kSm2CurveGx) &&
                BN_hex2bn(&G_->Y, kSm2CurveGy) && BN_one(G_->Z));
  }
  // Googletest runs this after a failed ASSERT as well, so releasing here covers tests that stop
  // halfway.
  void TearDown() override {
    for (EcPoint* p : owned_) EcPointFree(p);
    for (BIGNUM* b : numbers_) BN_free(b);
    EcPointFree(G_);
    EcCurveFree(curve_);
    BN_CTX_free(ctx_);
  }
  // The lists hold pointers, so points handed out earlier stay where they are when the list grows.
  EcPoint* Point() {
    owned_.push_back(EcPointNew());
    return owned_.back();
  }
  // BN_hex2bn allocates the number because b starts null, and it accepts a leading minus sign, as
  // in "-1". The default of 0 serves as an output slot.
  BIGNUM* Num(const std::string& hex = "0") {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex.c_str());
    numbers_.push_back(b);
    return b;
  }
  // EXPECT rather than ASSERT, here and in Affine: a fatal assertion needs a function that returns
  // void.
  EcPoint* Mul(const BIGNUM* k, const EcPoint* P) {
    EcPoint* r = Point();
    EXPECT_EQ(EcPointMul(curve_, r, k, P), 1);
    return r;
  }
  EcPoint* Affine(const EcPoint* P) {
    EcPoint* r = Point();
    EXPECT_EQ(EcPointToAffine(curve_, P, r), 1);
    return r;
  }
  // (X, Y, Z) and (u^2 X, u^3 Y, u Z) are the same Jacobian point, so comparing raw coordinates
  // could report a false difference. Neither argument may be infinity, which Affine reports as a
  // failure.
  bool SameAffine(const EcPoint* a, const EcPoint* b) {
    EcPoint* x = Affine(a);
    EcPoint* y = Affine(b);
    return BN_cmp(x->X, y->X) == 0 && BN_cmp(x->Y, y->Y) == 0;
  }
  // Stands for -w modulo the group order: [n - w]P = -[w]P. The subtraction works on a copy, so
  // the curve's own n is unchanged.
  BIGNUM* NMinus(unsigned long w) {
    BIGNUM* v = BN_dup(curve_->n);
    BN_sub_word(v, w);
    numbers_.push_back(v);
    return v;
  }

  EcCurve* curve_ = nullptr;
  EcPoint* G_ = nullptr;
  BN_CTX* ctx_ = nullptr;
  std::vector<EcPoint*> owned_;
  std::vector<BIGNUM*> numbers_;
};

TEST_F(Sm2CurveTest, ScalarMultiplesOfTheBasePoint) {
  EXPECT_TRUE(EcPointIsInfinity(curve_, Mul(curve_->n, G_)));
  EXPECT_TRUE(SameAffine(Mul(Num("1"), G_), G_));
  // Adding a point to itself is where the chord formula breaks down, since both x differences and
  // y differences are 0. The sum is therefore checked against [2]G and the doubling.
  EcPoint* sum = Point();
  ASSERT_EQ(EcPointAdd(curve_, sum, G_, G_), 1);
  EcPoint* twice = Point();
  ASSERT_EQ(EcPointDouble(curve_, twice, G_), 1);
  EXPECT_TRUE(SameAffine(Mul(Num("2"), G_), sum));
  EXPECT_TRUE(SameAffine(twice, sum));
  // [n - 1]G = -G; [-1]G as well.
  EcPoint* minus = Affine(Mul(NMinus(1), G_));
  // The negative of (x, y) is (x, p - y); the difference is already in range because 0 < y < p.
  BIGNUM* negy = Num();
  BN_sub(negy, curve_->p, G_->Y);
  EXPECT_EQ(BN_cmp(minus->X, G_->X), 0);
  EXPECT_EQ(BN_cmp(minus->Y, negy), 0);
  BIGNUM* m1 = Num("-1");
  EXPECT_TRUE(SameAffine(Mul(m1, G_), minus));
  // Distributivity on a few scalars: [a]G + [b]G = [a + b]G, [a]G - [b]G = [a - b]G.
  BIGNUM* a = Num("1234567890ABCDEF1234567890ABCDEF");
  BIGNUM* b = Num("FEDCBA0987654321FEDCBA0987654321FEDCBA09876543");
  BIGNUM* ab = Num();
  BN_add(ab, a, b);
  EcPoint* s = Point();
  ASSERT_EQ(EcPointAdd(curve_, s, Mul(a, G_), Mul(b, G_)), 1);
  EXPECT_TRUE(SameAffine(s, Mul(ab, G_)));
  // b has 46 hex digits and a has 32, so a - b is negative: this also covers a long negative
  // scalar.
  BN_sub(ab, a, b);
  ASSERT_EQ(EcPointSub(curve_, s, Mul(a, G_), Mul(b, G_)), 1);
  EXPECT_TRUE(SameAffine(s, Mul(ab, G_)));
  // The result may be the operand.
  EcPoint* inplace = Point();
  ASSERT_EQ(EcPointCopy(inplace, G_), 1);
  // A routine that overwrote its result before it had finished reading the operand would lose the
  // point here.
  ASSERT_EQ(EcPointMul(curve_, inplace, b, inplace), 1);
  EXPECT_TRUE(SameAffine(inplace, Mul(b, G_)));
}

TEST_F(Sm2CurveTest, InfinityInAdditionAndConversion) {
  EcPoint* neg = Point();
  ASSERT_EQ(EcPointCopy(neg, G_), 1);
  ASSERT_EQ(EcPointNegate(curve_, neg), 1);
  EcPoint* r = Point();
  ASSERT_EQ(EcPointAdd(curve_, r, G_, neg), 1);
  EXPECT_TRUE(EcPointIsInfinity(curve_, r));
  EcPoint* back = Point();
  // Infinity is the neutral element; it is tried as the second operand and then as the first.
  ASSERT_EQ(EcPointAdd(curve_, back, G_, r), 1);
  EXPECT_TRUE(SameAffine(back, G_));
  ASSERT_EQ(EcPointAdd(curve_, back, r, G_), 1);
  EXPECT_TRUE(SameAffine(back, G_));
  // The point at infinity has no affine form: a failure, not coordinates from a failed inverse.
  EcPoint* out = Point();
  EXPECT_EQ(EcPointToAffine(curve_, r, out), 0);
  EXPECT_TRUE(EcPointIsInfinity(curve_, Mul(Num("0"), G_)));
  // Z = 1 converts to the same coordinates.
  EcPoint* same = Affine(G_);
  EXPECT_EQ(BN_cmp(same->X, G_->X), 0);
  EXPECT_EQ(BN_cmp(same->Y, G_->Y), 0);
}

TEST_F(Sm2CurveTest, PointValidation) {
  EXPECT_EQ(EcPointCheck(curve_, G_), 1);
  EcPoint* off = Point();
  ASSERT_EQ(EcPointCopy(off, G_), 1);
  // For a given x the curve equation holds for y and p - y alone, so y + 1 with the same x is off
  // the curve.
  BN_add_word(off->Y, 1);
  EXPECT_EQ(EcPointCheck(curve_, off), 0);
  EcPoint* inf = Mul(curve_->n, G_);
  EXPECT_EQ(EcPointCheck(curve_, inf), 0);
  EXPECT_EQ(EcPointCheck(curve_, Affine(Mul(NMinus(2), G_))), 1);
}

TEST_F(Sm2CurveTest, DivisionAndFixedWidthExport) {
  BIGNUM* r = Num();
  EXPECT_EQ(BnModDiv(r, Num("6"), Num("3"), curve_->p), 1);
  EXPECT_TRUE(BN_is_word(r, 2));
  EXPECT_EQ(BnModDiv(r, Num("6"), Num("0"), curve_->p), 0);  // no inverse: a failure
  // 62 hex digits make 31 bytes: the result is that count, and the 32-byte field gets one leading
  // zero. 66 digits make 33 bytes, which do not fit, so the call returns -1 and the 0xEE fill must
  // survive.
  uint8_t out[33];
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(BnToFixedBytes(Num(std::string(62, 'A')), 32, out), 31);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0xAA);
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(BnToFixedBytes(Num(std::string(66, 'A')), 32, out), -1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(BnToFixedBytes(Num("-1"), 32, out), -1);
}

TEST_F(Sm2CurveTest, FastPathAgreesWithTheGenericRoutines) {
  const sm2fast::Tables* t = sm2fast::ForCurve(curve_, G_);
  ASSERT_NE(t, nullptr);
  // The fixed seed repeats the same scalars in each run, so a failure can be reproduced.
  std::mt19937 rng(20261227);
  std::vector<BIGNUM*> scalars = {Num("1"), Num("2"), Num("F"), Num("10"), NMinus(1), NMinus(2)};
  for (int i = 0; i < 12; ++i) scalars.push_back(Num(ToHex(RandomBytes(rng, 32))));
  scalars.push_back(Num(std::string(64, 'F')));  // above n: reduced by the group order
  EcPoint* P = Affine(Mul(Num(ToHex(RandomBytes(rng, 32))), G_));
  BIGNUM* x = Num();
  BIGNUM* y = Num();
  for (size_t i = 0; i < scalars.size(); ++i) {
    SCOPED_TRACE(i);
    BIGNUM* k = scalars[i];
    EcPoint* kG = Affine(Mul(k, G_));
    ASSERT_EQ(sm2fast::MulBase(t, k, x, y, ctx_), sm2fast::kPoint);
    EXPECT_EQ(BN_cmp(x, kG->X), 0);
    EXPECT_EQ(BN_cmp(y, kG->Y), 0);
    EcPoint* kP = Affine(Mul(k, P));
    ASSERT_EQ(sm2fast::Mul(t, k, P->X, P->Y, x, y, ctx_), sm2fast::kPoint);
    EXPECT_EQ(BN_cmp(x, kP->X), 0);
    EXPECT_EQ(BN_cmp(y, kP->Y), 0);
    // [k]G + [k + 1]P
    BIGNUM* k1 = Num();
    BN_add(k1, k, BN_value_one());
    // Without this reduction the scalar 2^256 - 1 would become 2^256, which is too wide for the
    // fast path. For k = n - 1 it gives k1 = 0, so the joint multiplication also meets a zero
    // scalar.
    BN_nnmod(k1, k1, curve_->n, ctx_);
    EcPoint* sum = Point();
    ASSERT_EQ(EcPointAdd(curve_, sum, kG, Mul(k1, P)), 1);
    EcPoint* expected = Affine(sum);
    ASSERT_EQ(sm2fast::MulAdd(t, k, k1, P->X, P->Y, x, y, ctx_), sm2fast::kPoint);
    EXPECT_EQ(BN_cmp(x, expected->X), 0);
    EXPECT_EQ(BN_cmp(y, expected->Y), 0);
  }
  // Results at infinity are reported as such.
  EXPECT_EQ(sm2fast::MulBase(t, curve_->n, x, y, ctx_), sm2fast::kInfinity);
  EXPECT_EQ(sm2fast::MulBase(t, Num("0"), x, y, ctx_), sm2fast::kInfinity);
  EXPECT_EQ(sm2fast::Mul(t, curve_->n, P->X, P->Y, x, y, ctx_), sm2fast::kInfinity);
  // [n - 1]G + [1]G: the joint multiplication meets -G + G.
  EXPECT_EQ(sm2fast::MulAdd(t, NMinus(1), Num("1"), G_->X, G_->Y, x, y, ctx_), sm2fast::kInfinity);
  // Scalars wider than 256 bits are refused, not truncated.
  BIGNUM* wide = Num("1" + std::string(64, '0'));
  EXPECT_EQ(sm2fast::MulBase(t, wide, x, y, ctx_), sm2fast::kFailed);
  // Another curve gets no fast tables.
  BN_add_word(curve_->b, 1);
  EXPECT_EQ(sm2fast::ForCurve(curve_, G_), nullptr);
}

}  // namespace
