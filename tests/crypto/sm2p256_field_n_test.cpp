// The arithmetic modulo the order n on the form of n (MulN, InvN) against BIGNUM and the
// generic Montgomery product: random values and the edges 0, 1, n - 1, n - 2, R mod n, 2^256 - 1
// reduced and values with all-ones limbs, in Montgomery form (x y R^-1 mod n for a product).
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <random>
#include <vector>

#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2p256_field.h"
#include "tests/crypto/sm2p256_modulus_fixture.h"

namespace {

using sm2p256::Elem;

class FieldNTest : public Sm2ModulusTest {
 protected:
  FieldNTest() : Sm2ModulusTest(kSm2CurveN) {}

  // Values below n: the edges, then random ones (every fifth with its top limbs all ones).
  std::vector<Elem> Values() {
    std::vector<Elem> out;
    BIGNUM* v = BN_new();
    auto reduced = [&](const Elem& e) {
      BIGNUM* x = ToBn(e);
      BN_nnmod(x, x, m_, ctx_);
      out.push_back(FromBn(x));
      BN_free(x);
    };
    BN_zero(v);
    out.push_back(FromBn(v));
    BN_one(v);
    out.push_back(FromBn(v));
    BN_sub(v, m_, BN_value_one());
    out.push_back(FromBn(v));
    BN_sub_word(v, 1);
    out.push_back(FromBn(v));
    out.push_back(sm2p256::OrderN().one);
    out.push_back(sm2p256::OrderN().rr);
    reduced(Elem{{~0ull, ~0ull, ~0ull, ~0ull}});
    reduced(Elem{{~0ull, ~0ull, ~0ull, 0}});
    reduced(Elem{{0, 0, ~0ull, 0xFFFFFFFEFFFFFFFFull}});
    reduced(Elem{{~0ull, ~0ull, ~0ull, 0xFFFFFFFEFFFFFFFEull}});
    reduced(Elem{{~0ull, 0, ~0ull, 0x7FFFFFFFFFFFFFFFull}});
    reduced(Elem{{0, ~0ull, 0, ~0ull}});
    std::mt19937_64 rng(16);
    while (out.size() < 3000) {
      Elem e{{rng(), rng(), rng(), rng()}};
      if (out.size() % 5 == 0) e.v[3] = e.v[2] = ~0ull;
      reduced(e);
    }
    BN_free(v);
    return out;
  }
};

TEST_F(FieldNTest, ProductsAndSquaresMatchBigNumbersAndTheGenericProduct) {
  const sm2p256::Modulus& N = sm2p256::OrderN();
  const std::vector<Elem> values = Values();
  BIGNUM* want = BN_new();
  for (size_t i = 0; i < values.size(); ++i) {
    const Elem& a = values[i];
    BIGNUM* ab = ToBn(a);
    Elem r, generic;
    sm2p256::MulN(&r, a, a);
    ASSERT_TRUE(BN_mod_sqr(want, ab, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
    ExpectEqual(r, want);
    sm2p256::Mul(&generic, a, a, N);
    EXPECT_NE(sm2p256::EqualMask(r, generic), 0u);
    // Each value with a few others, the edges with everything.
    for (size_t j = 0; j < values.size(); j += (i < 12 ? 1 : 251)) {
      const Elem& b = values[j];
      BIGNUM* bb = ToBn(b);
      sm2p256::MulN(&r, a, b);
      ASSERT_TRUE(BN_mod_mul(want, ab, bb, m_, ctx_) && BN_mod_mul(want, want, rinv_, m_, ctx_));
      ExpectEqual(r, want);
      sm2p256::Mul(&generic, a, b, N);
      EXPECT_NE(sm2p256::EqualMask(r, generic), 0u);
      BN_free(bb);
    }
    BN_free(ab);
  }
  BN_free(want);
}

TEST_F(FieldNTest, ProductsMayOverwriteTheirOperands) {
  const std::vector<Elem> values = Values();
  for (size_t i = 0; i + 1 < values.size(); i += 97) {
    Elem want, r = values[i];
    sm2p256::MulN(&want, values[i], values[i + 1]);
    sm2p256::MulN(&r, r, values[i + 1]);
    EXPECT_NE(sm2p256::EqualMask(r, want), 0u);
    r = values[i + 1];
    sm2p256::MulN(&r, values[i], r);
    EXPECT_NE(sm2p256::EqualMask(r, want), 0u);
    sm2p256::MulN(&want, values[i], values[i]);
    r = values[i];
    sm2p256::MulN(&r, r, r);
    EXPECT_NE(sm2p256::EqualMask(r, want), 0u);
  }
}

TEST_F(FieldNTest, InversionMatchesBigNumbersAndMapsZeroToZero) {
  ExpectInversions(Values(), sm2p256::OrderN().one, [](Elem* r, const Elem& a) { sm2p256::InvN(r, a); },
                   [](Elem* r, const Elem& a, const Elem& b) { sm2p256::MulN(r, a, b); });
}

// The values modulo n are below p too, so they serve on both sides.
TEST_F(FieldNTest, PairedInversionMatchesSingleOnes) {
  const std::vector<Elem> values = InversionValues(Values());
  ExpectPairMatchesSingles(values, values);
}

}  // namespace
