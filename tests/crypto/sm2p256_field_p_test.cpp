// The special-form arithmetic modulo p (sm2p256_fp.h) against BIGNUM: products, squares, sums
// and differences of random values and of the edges 0, 1, p - 1, R mod p and values with long
// runs of ones, in Montgomery form (x R^-1 mod p for a product).
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <random>
#include <vector>

#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2p256_field.h"
#include "crypto/sm2/sm2p256_fp.h"
#include "tests/crypto/sm2p256_modulus_fixture.h"

namespace {

using sm2p256::Elem;

class FieldPTest : public Sm2ModulusTest {
 protected:
  FieldPTest() : Sm2ModulusTest(kSm2CurveP) {}

  // Values below p: the edges, then random ones.
  std::vector<Elem> Values() {
    std::vector<Elem> out;
    BIGNUM* v = BN_new();
    auto add = [&](const BIGNUM* x) { out.push_back(FromBn(x)); };
    BN_zero(v);
    add(v);
    BN_one(v);
    add(v);
    BN_sub(v, m_, BN_value_one());
    add(v);
    BN_sub_word(v, 1);
    add(v);
    out.push_back(sm2p256::FieldP().one);
    out.push_back(sm2p256::FieldP().rr);
    out.push_back(Elem{{~0ull, ~0ull, ~0ull, 0}});
    out.push_back(Elem{{0, 0, 0, 0xFFFFFFFE00000000ull}});
    out.push_back(Elem{{~0ull, 0, ~0ull, 0x7FFFFFFFFFFFFFFFull}});
    std::mt19937_64 rng(16);
    while (out.size() < 400) {
      Elem e{{rng(), rng(), rng(), rng()}};
      BIGNUM* x = ToBn(e);
      BN_nnmod(x, x, m_, ctx_);
      add(x);
      BN_free(x);
    }
    BN_free(v);
    return out;
  }
};

TEST_F(FieldPTest, ProductsSquaresSumsAndDifferencesMatchBigNumbers) {
  const std::vector<Elem> values = Values();
  BIGNUM* want = BN_new();
  for (size_t i = 0; i < values.size(); ++i) {
    const Elem& a = values[i];
    BIGNUM* ab = ToBn(a);
    Elem r;
    sm2p256::fp::SqrP(&r, a);
    ASSERT_TRUE(BN_mod_sqr(want, ab, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
    ExpectEqual(r, want);
    // Each value with a few others, the edges with everything.
    for (size_t j = 0; j < values.size(); j += (i < 9 ? 1 : 37)) {
      const Elem& b = values[j];
      BIGNUM* bb = ToBn(b);
      sm2p256::fp::MulP(&r, a, b);
      ASSERT_TRUE(BN_mod_mul(want, ab, bb, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
      ExpectEqual(r, want);
      sm2p256::fp::AddP(&r, a, b);
      ASSERT_TRUE(BN_mod_add(want, ab, bb, m_, ctx_));
      ExpectEqual(r, want);
      sm2p256::fp::SubP(&r, a, b);
      ASSERT_TRUE(BN_mod_sub(want, ab, bb, m_, ctx_));
      ExpectEqual(r, want);
      BN_free(bb);
    }
    BN_free(ab);
  }
  BN_free(want);
}

// Every value whose limbs come from a set of carry-prone words (reduced below p), squared and
// multiplied by its neighbour and by p - 1; and the products, squares, sums and differences
// written over an operand, as the point formulas call them.
TEST_F(FieldPTest, CarryPatternsAndOperandsOverwrittenMatchBigNumbers) {
  const uint64_t words[] = {0, 1, 0xFFFFFFFFull, 0xFFFFFFFF00000000ull, 1ull << 63, ~0ull};
  std::vector<Elem> values;
  for (uint64_t w0 : words)
    for (uint64_t w1 : words)
      for (uint64_t w2 : words)
        for (uint64_t w3 : words) {
          BIGNUM* x = ToBn(Elem{{w0, w1, w2, w3}});
          ASSERT_TRUE(BN_nnmod(x, x, m_, ctx_));
          values.push_back(FromBn(x));
          BN_free(x);
        }
  BIGNUM* pm1 = BN_new();
  BIGNUM* want = BN_new();
  ASSERT_TRUE(BN_sub(pm1, m_, BN_value_one()));
  const Elem top = FromBn(pm1);
  for (size_t i = 0; i < values.size(); ++i) {
    const Elem& a = values[i];
    const Elem& b = values[(i + 1) % values.size()];
    BIGNUM* ab = ToBn(a);
    BIGNUM* bb = ToBn(b);
    Elem r;
    sm2p256::fp::SqrP(&r, a);
    ASSERT_TRUE(BN_mod_sqr(want, ab, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
    ExpectEqual(r, want);
    sm2p256::fp::MulP(&r, a, b);
    ASSERT_TRUE(BN_mod_mul(want, ab, bb, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
    ExpectEqual(r, want);
    sm2p256::fp::MulP(&r, top, a);
    ASSERT_TRUE(BN_mod_mul(want, pm1, ab, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
    ExpectEqual(r, want);
    BN_free(ab);
    BN_free(bb);

    Elem apart, x = a, y = b;
    sm2p256::fp::MulP(&apart, a, b);
    sm2p256::fp::MulP(&x, x, b);
    sm2p256::fp::MulP(&y, a, y);
    EXPECT_NE(sm2p256::EqualMask(x, apart), 0u);
    EXPECT_NE(sm2p256::EqualMask(y, apart), 0u);
    sm2p256::fp::SqrP(&apart, a);
    x = a;
    sm2p256::fp::MulP(&x, x, x);
    y = a;
    sm2p256::fp::SqrP(&y, y);
    EXPECT_NE(sm2p256::EqualMask(x, apart), 0u);
    EXPECT_NE(sm2p256::EqualMask(y, apart), 0u);
    sm2p256::fp::AddP(&apart, a, b);
    x = a;
    sm2p256::fp::AddP(&x, x, b);
    EXPECT_NE(sm2p256::EqualMask(x, apart), 0u);
    sm2p256::fp::SubP(&apart, a, b);
    y = b;
    sm2p256::fp::SubP(&y, a, y);
    EXPECT_NE(sm2p256::EqualMask(y, apart), 0u);
  }
  BN_free(pm1);
  BN_free(want);
}

TEST_F(FieldPTest, InversionMatchesBigNumbersAndMapsZeroToZero) {
  ExpectInversions(Values(), sm2p256::FieldP().one, [](Elem* r, const Elem& a) { sm2p256::InvP(r, a); },
                   [](Elem* r, const Elem& a, const Elem& b) { sm2p256::fp::MulP(r, a, b); });
}

// The values modulo p, with their top bit cleared as the values modulo n (below 2^255 < n).
TEST_F(FieldPTest, PairedInversionMatchesSingleOnes) {
  const std::vector<Elem> ps = InversionValues(Values());
  std::vector<Elem> ns = ps;
  for (Elem& e : ns) e.v[3] &= ~(1ull << 63);
  ExpectPairMatchesSingles(ps, ns);
}

}  // namespace
