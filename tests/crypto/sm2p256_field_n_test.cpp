// The arithmetic modulo the order n on the form of n (MulN, SqrN, InvN) against BIGNUM and the
// generic Montgomery product: random values and the edges 0, 1, n - 1, n - 2, R mod n, 2^256 - 1
// reduced and values with all-ones limbs, in Montgomery form (x y R^-1 mod n for a product).
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <random>
#include <vector>

#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2p256_field.h"

namespace {

using sm2p256::Elem;

class FieldNTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = BN_CTX_new();
    n_ = BN_new();
    rinv_ = BN_new();
    r2_ = BN_new();
    BIGNUM* r = BN_new();
    ASSERT_TRUE(ctx_ && n_ && rinv_ && r2_ && r && BN_hex2bn(&n_, kSm2CurveN) &&
                BN_lshift(r, BN_value_one(), 256) && BN_mod_inverse(rinv_, r, n_, ctx_) != nullptr &&
                BN_mod_sqr(r2_, r, n_, ctx_));
    BN_free(r);
  }
  void TearDown() override {
    BN_free(n_);
    BN_free(rinv_);
    BN_free(r2_);
    BN_CTX_free(ctx_);
  }

  BIGNUM* ToBn(const Elem& e) {
    uint8_t bytes[32];
    sm2p256::StorePlain(bytes, e);
    return BN_bin2bn(bytes, 32, nullptr);
  }
  Elem FromBn(const BIGNUM* v) {
    uint8_t bytes[32];
    EXPECT_EQ(BN_bn2binpad(v, bytes, 32), 32);
    Elem e;
    sm2p256::LoadPlain(&e, bytes);
    return e;
  }
  // Values below n: the edges, then random ones (every fifth with its top limbs all ones).
  std::vector<Elem> Values() {
    std::vector<Elem> out;
    BIGNUM* v = BN_new();
    auto reduced = [&](const Elem& e) {
      BIGNUM* x = ToBn(e);
      BN_nnmod(x, x, n_, ctx_);
      out.push_back(FromBn(x));
      BN_free(x);
    };
    BN_zero(v);
    out.push_back(FromBn(v));
    BN_one(v);
    out.push_back(FromBn(v));
    BN_sub(v, n_, BN_value_one());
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
  // For the inversion: the values above, more random ones, and values that stress the divstep
  // count or the final reductions: small powers of two, long runs of ones or zeros, sparse
  // values and values just below n.
  std::vector<Elem> InversionValues() {
    std::vector<Elem> out = Values();
    BIGNUM* v = BN_new();
    auto add = [&]() {
      EXPECT_TRUE(BN_nnmod(v, v, n_, ctx_));
      out.push_back(FromBn(v));
    };
    for (int k : {1, 2, 3, 4, 5, 8, 31, 61, 62, 63, 64, 65, 124, 128, 186, 192, 224, 248, 254, 255}) {
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k));  // 2^k
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k) && BN_sub_word(v, 1));  // k ones
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k) && BN_sub(v, n_, v));  // n - 2^k
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), 255) && BN_set_bit(v, k - 1));  // 2^255 + 2^(k-1)
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), 256) && BN_sub_word(v, 1) && BN_rshift(v, v, k) &&
                  BN_lshift(v, v, k));  // 256 - k ones, then k zeros
      add();
    }
    for (BN_ULONG k = 3; k < 8; ++k) {
      EXPECT_TRUE(BN_copy(v, n_) && BN_sub_word(v, k));
      add();
    }
    EXPECT_TRUE(BN_rshift1(v, n_));  // (n - 1) / 2 and (n + 1) / 2
    add();
    EXPECT_TRUE(BN_rshift1(v, n_) && BN_add_word(v, 1));
    add();
    for (const char* hex : {"5555555555555555555555555555555555555555555555555555555555555555",
                            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                            "FFFFFFFFFFFFFFFF0000000000000000FFFFFFFFFFFFFFFF0000000000000000",
                            "00000000000000000000000000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
      EXPECT_TRUE(BN_hex2bn(&v, hex));
      add();
    }
    std::mt19937_64 rng(62);
    for (int i = 0; i < 3000; ++i) {
      const Elem e{{rng(), rng(), rng(), rng()}};
      BN_free(v);
      v = ToBn(e);
      add();
    }
    BN_free(v);
    return out;
  }
  void ExpectEqual(const Elem& got, const BIGNUM* want) {
    BIGNUM* g = ToBn(got);
    EXPECT_EQ(BN_cmp(g, want), 0) << BN_bn2hex(want);
    BN_free(g);
  }

  BN_CTX* ctx_ = nullptr;
  BIGNUM* n_ = nullptr;
  BIGNUM* rinv_ = nullptr;
  BIGNUM* r2_ = nullptr;
};

TEST_F(FieldNTest, ProductsAndSquaresMatchBigNumbersAndTheGenericProduct) {
  const sm2p256::Modulus& N = sm2p256::OrderN();
  const std::vector<Elem> values = Values();
  BIGNUM* want = BN_new();
  for (size_t i = 0; i < values.size(); ++i) {
    const Elem& a = values[i];
    BIGNUM* ab = ToBn(a);
    Elem r, generic;
    sm2p256::SqrN(&r, a);
    ASSERT_TRUE(BN_mod_sqr(want, ab, n_, ctx_) && BN_mod_mul(want, want, rinv_, n_, ctx_));
    ExpectEqual(r, want);
    sm2p256::Mul(&generic, a, a, N);
    EXPECT_NE(sm2p256::EqualMask(r, generic), 0u);
    // Each value with a few others, the edges with everything.
    for (size_t j = 0; j < values.size(); j += (i < 12 ? 1 : 251)) {
      const Elem& b = values[j];
      BIGNUM* bb = ToBn(b);
      sm2p256::MulN(&r, a, b);
      ASSERT_TRUE(BN_mod_mul(want, ab, bb, n_, ctx_) && BN_mod_mul(want, want, rinv_, n_, ctx_));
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
    sm2p256::SqrN(&want, values[i]);
    r = values[i];
    sm2p256::SqrN(&r, r);
    EXPECT_NE(sm2p256::EqualMask(r, want), 0u);
  }
}

// For x = a R the inverse is a^-1 R, that is x^-1 R^2, and x^-1 x = R (the one); inverting
// twice gives x back; 0 stays 0.
TEST_F(FieldNTest, InversionMatchesBigNumbersAndMapsZeroToZero) {
  BIGNUM* want = BN_new();
  for (const Elem& a : InversionValues()) {
    Elem inv, prod, back;
    sm2p256::InvN(&inv, a);
    sm2p256::MulN(&prod, inv, a);
    sm2p256::InvN(&back, inv);
    EXPECT_NE(sm2p256::EqualMask(back, a), 0u);
    if (sm2p256::IsZeroMask(a) != 0) {
      EXPECT_NE(sm2p256::IsZeroMask(inv), 0u);
      EXPECT_NE(sm2p256::IsZeroMask(prod), 0u);
      continue;
    }
    EXPECT_NE(sm2p256::EqualMask(prod, sm2p256::OrderN().one), 0u);
    BIGNUM* x = ToBn(a);
    ASSERT_TRUE(BN_mod_inverse(want, x, n_, ctx_) != nullptr && BN_mod_mul(want, want, r2_, n_, ctx_));
    ExpectEqual(inv, want);
    BN_free(x);
  }
  BN_free(want);
}

}  // namespace
