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

namespace {

using sm2p256::Elem;

class FieldPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = BN_CTX_new();
    p_ = BN_new();
    rinv_ = BN_new();
    BIGNUM* r = BN_new();
    ASSERT_TRUE(ctx_ && p_ && rinv_ && r && BN_hex2bn(&p_, kSm2CurveP) && BN_lshift(r, BN_value_one(), 256) &&
                BN_mod_inverse(rinv_, r, p_, ctx_) != nullptr);
    BN_free(r);
  }
  void TearDown() override {
    BN_free(p_);
    BN_free(rinv_);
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
  // Values below p: the edges, then random ones.
  std::vector<Elem> Values() {
    std::vector<Elem> out;
    BIGNUM* v = BN_new();
    auto add = [&](const BIGNUM* x) { out.push_back(FromBn(x)); };
    BN_zero(v);
    add(v);
    BN_one(v);
    add(v);
    BN_sub(v, p_, BN_value_one());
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
      BN_nnmod(x, x, p_, ctx_);
      add(x);
      BN_free(x);
    }
    BN_free(v);
    return out;
  }
  // For the inversion: the values above, more random ones, and values that stress the divstep
  // count or the final reductions: small powers of two, long runs of ones or zeros, sparse
  // values and values just below p.
  std::vector<Elem> InversionValues() {
    std::vector<Elem> out = Values();
    BIGNUM* v = BN_new();
    auto add = [&]() {
      EXPECT_TRUE(BN_nnmod(v, v, p_, ctx_));
      out.push_back(FromBn(v));
    };
    for (int k : {1, 2, 3, 4, 5, 8, 31, 61, 62, 63, 64, 65, 124, 128, 186, 192, 224, 248, 254, 255}) {
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k));  // 2^k
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k) && BN_sub_word(v, 1));  // k ones
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k) && BN_sub(v, p_, v));  // p - 2^k
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), 255) && BN_set_bit(v, k - 1));  // 2^255 + 2^(k-1)
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), 256) && BN_sub_word(v, 1) && BN_rshift(v, v, k) &&
                  BN_lshift(v, v, k));  // 256 - k ones, then k zeros
      add();
    }
    for (BN_ULONG k = 3; k < 8; ++k) {
      EXPECT_TRUE(BN_copy(v, p_) && BN_sub_word(v, k));
      add();
    }
    EXPECT_TRUE(BN_rshift1(v, p_));  // (p - 1) / 2 and (p + 1) / 2
    add();
    EXPECT_TRUE(BN_rshift1(v, p_) && BN_add_word(v, 1));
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
  BIGNUM* p_ = nullptr;
  BIGNUM* rinv_ = nullptr;
};

TEST_F(FieldPTest, ProductsSquaresSumsAndDifferencesMatchBigNumbers) {
  const std::vector<Elem> values = Values();
  BIGNUM* want = BN_new();
  for (size_t i = 0; i < values.size(); ++i) {
    const Elem& a = values[i];
    BIGNUM* ab = ToBn(a);
    Elem r;
    sm2p256::fp::SqrP(&r, a);
    ASSERT_TRUE(BN_mod_sqr(want, ab, p_, ctx_) && BN_mod_mul(want, want, rinv_, p_, ctx_));
    ExpectEqual(r, want);
    // Each value with a few others, the edges with everything.
    for (size_t j = 0; j < values.size(); j += (i < 9 ? 1 : 37)) {
      const Elem& b = values[j];
      BIGNUM* bb = ToBn(b);
      sm2p256::fp::MulP(&r, a, b);
      ASSERT_TRUE(BN_mod_mul(want, ab, bb, p_, ctx_) && BN_mod_mul(want, want, rinv_, p_, ctx_));
      ExpectEqual(r, want);
      sm2p256::fp::AddP(&r, a, b);
      ASSERT_TRUE(BN_mod_add(want, ab, bb, p_, ctx_));
      ExpectEqual(r, want);
      sm2p256::fp::SubP(&r, a, b);
      ASSERT_TRUE(BN_mod_sub(want, ab, bb, p_, ctx_));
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
          ASSERT_TRUE(BN_nnmod(x, x, p_, ctx_));
          values.push_back(FromBn(x));
          BN_free(x);
        }
  BIGNUM* pm1 = BN_new();
  BIGNUM* want = BN_new();
  ASSERT_TRUE(BN_sub(pm1, p_, BN_value_one()));
  const Elem top = FromBn(pm1);
  for (size_t i = 0; i < values.size(); ++i) {
    const Elem& a = values[i];
    const Elem& b = values[(i + 1) % values.size()];
    BIGNUM* ab = ToBn(a);
    BIGNUM* bb = ToBn(b);
    Elem r;
    sm2p256::fp::SqrP(&r, a);
    ASSERT_TRUE(BN_mod_sqr(want, ab, p_, ctx_) && BN_mod_mul(want, want, rinv_, p_, ctx_));
    ExpectEqual(r, want);
    sm2p256::fp::MulP(&r, a, b);
    ASSERT_TRUE(BN_mod_mul(want, ab, bb, p_, ctx_) && BN_mod_mul(want, want, rinv_, p_, ctx_));
    ExpectEqual(r, want);
    sm2p256::fp::MulP(&r, top, a);
    ASSERT_TRUE(BN_mod_mul(want, pm1, ab, p_, ctx_) && BN_mod_mul(want, want, rinv_, p_, ctx_));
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

// For x = a R the inverse is a^-1 R, that is x^-1 R^2, and x^-1 x = R (the one); inverting
// twice gives x back; 0 stays 0.
TEST_F(FieldPTest, InversionMatchesBigNumbersAndMapsZeroToZero) {
  BIGNUM* r2 = ToBn(sm2p256::FieldP().rr);
  BIGNUM* want = BN_new();
  for (const Elem& a : InversionValues()) {
    Elem inv, prod, back;
    sm2p256::InvP(&inv, a);
    sm2p256::fp::MulP(&prod, inv, a);
    sm2p256::InvP(&back, inv);
    EXPECT_NE(sm2p256::EqualMask(back, a), 0u);
    if (sm2p256::IsZeroMask(a) != 0) {
      EXPECT_NE(sm2p256::IsZeroMask(inv), 0u);
      continue;
    }
    EXPECT_NE(sm2p256::EqualMask(prod, sm2p256::FieldP().one), 0u);
    BIGNUM* x = ToBn(a);
    ASSERT_TRUE(BN_mod_inverse(want, x, p_, ctx_) != nullptr && BN_mod_mul(want, want, r2, p_, ctx_));
    ExpectEqual(inv, want);
    BN_free(x);
  }
  BN_free(want);
  BN_free(r2);
}

}  // namespace
