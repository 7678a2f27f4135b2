#pragma once
// A test fixture for the fixed-width arithmetic modulo one of the SM2 moduli (p or n): BIGNUM
// conversions, the Montgomery constants R^-1 and R^2 mod m, and the values that stress an
// inversion.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <random>
#include <vector>

#include "crypto/sm2/sm2p256_field.h"

class Sm2ModulusTest : public ::testing::Test {
 protected:
  explicit Sm2ModulusTest(const char* modulusHex) : modulus_hex_(modulusHex) {}

  void SetUp() override {
    ctx_ = BN_CTX_new();
    m_ = BN_new();
    rinv_ = BN_new();
    r2_ = BN_new();
    BIGNUM* r = BN_new();
    ASSERT_TRUE(ctx_ && m_ && rinv_ && r2_ && r && BN_hex2bn(&m_, modulus_hex_) &&
                BN_lshift(r, BN_value_one(), 256) && BN_mod_inverse(rinv_, r, m_, ctx_) != nullptr &&
                BN_mod_sqr(r2_, r, m_, ctx_));
    BN_free(r);
  }
  void TearDown() override {
    BN_free(m_);
    BN_free(rinv_);
    BN_free(r2_);
    BN_CTX_free(ctx_);
  }

  BIGNUM* ToBn(const sm2p256::Elem& e) {
    uint8_t bytes[32];
    sm2p256::StorePlain(bytes, e);
    return BN_bin2bn(bytes, 32, nullptr);
  }
  sm2p256::Elem FromBn(const BIGNUM* v) {
    uint8_t bytes[32];
    EXPECT_EQ(BN_bn2binpad(v, bytes, 32), 32);
    sm2p256::Elem e;
    sm2p256::LoadPlain(&e, bytes);
    return e;
  }
  // e mod m.
  sm2p256::Elem Reduced(const sm2p256::Elem& e) {
    BIGNUM* x = ToBn(e);
    EXPECT_TRUE(BN_nnmod(x, x, m_, ctx_));
    const sm2p256::Elem out = FromBn(x);
    BN_free(x);
    return out;
  }
  void ExpectEqual(const sm2p256::Elem& got, const BIGNUM* want) {
    BIGNUM* g = ToBn(got);
    EXPECT_EQ(BN_cmp(g, want), 0) << BN_bn2hex(want);
    BN_free(g);
  }

  // For the inversion: the given values, more random ones, and values that stress the divstep
  // count or the final reductions: small powers of two, long runs of ones or zeros, sparse
  // values and values just below m.
  std::vector<sm2p256::Elem> InversionValues(std::vector<sm2p256::Elem> out) {
    BIGNUM* v = BN_new();
    auto add = [&]() {
      EXPECT_TRUE(BN_nnmod(v, v, m_, ctx_));
      out.push_back(FromBn(v));
    };
    for (int k : {1, 2, 3, 4, 5, 8, 31, 61, 62, 63, 64, 65, 124, 128, 186, 192, 224, 248, 254, 255}) {
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k));  // 2^k
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k) && BN_sub_word(v, 1));  // k ones
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), k) && BN_sub(v, m_, v));  // m - 2^k
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), 255) && BN_set_bit(v, k - 1));  // 2^255 + 2^(k-1)
      add();
      EXPECT_TRUE(BN_lshift(v, BN_value_one(), 256) && BN_sub_word(v, 1) && BN_rshift(v, v, k) &&
                  BN_lshift(v, v, k));  // 256 - k ones, then k zeros
      add();
    }
    for (BN_ULONG k = 3; k < 8; ++k) {
      EXPECT_TRUE(BN_copy(v, m_) && BN_sub_word(v, k));
      add();
    }
    EXPECT_TRUE(BN_rshift1(v, m_));  // (m - 1) / 2 and (m + 1) / 2
    add();
    EXPECT_TRUE(BN_rshift1(v, m_) && BN_add_word(v, 1));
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
      const sm2p256::Elem e{{rng(), rng(), rng(), rng()}};
      BN_free(v);
      v = ToBn(e);
      add();
    }
    BN_free(v);
    return out;
  }

  // x = a R has the inverse a^-1 R, that is x^-1 R^2, and x^-1 x = R (the one); inverting twice
  // gives x back; 0 stays 0.
  template <class Invert, class Multiply>
  void ExpectInversions(const std::vector<sm2p256::Elem>& values, const sm2p256::Elem& one,
                        Invert invert, Multiply multiply) {
    BIGNUM* want = BN_new();
    for (const sm2p256::Elem& a : InversionValues(values)) {
      sm2p256::Elem inv, prod, back;
      invert(&inv, a);
      multiply(&prod, inv, a);
      invert(&back, inv);
      EXPECT_NE(sm2p256::EqualMask(back, a), 0u);
      if (sm2p256::IsZeroMask(a) != 0) {
        EXPECT_NE(sm2p256::IsZeroMask(inv), 0u);
        EXPECT_NE(sm2p256::IsZeroMask(prod), 0u);
        continue;
      }
      EXPECT_NE(sm2p256::EqualMask(prod, one), 0u);
      BIGNUM* x = ToBn(a);
      ASSERT_TRUE(BN_mod_inverse(want, x, m_, ctx_) != nullptr && BN_mod_mul(want, want, r2_, m_, ctx_));
      ExpectEqual(inv, want);
      BN_free(x);
    }
    BN_free(want);
  }

  // InvPN equals InvP and InvN alone, also in place. ps[i] (below p) is paired with ns[size - 1 - i]
  // (below n), so zero meets nonzero and each edge value meets a random one.
  static void ExpectPairMatchesSingles(const std::vector<sm2p256::Elem>& ps,
                                       const std::vector<sm2p256::Elem>& ns) {
    ASSERT_EQ(ps.size(), ns.size());
    for (size_t i = 0; i < ps.size(); ++i) {
      const sm2p256::Elem& a = ps[i];
      const sm2p256::Elem& b = ns[ns.size() - 1 - i];
      sm2p256::Elem wantP, wantN, gotP, gotN;
      sm2p256::InvP(&wantP, a);
      sm2p256::InvN(&wantN, b);
      sm2p256::InvPN(&gotP, a, &gotN, b);
      EXPECT_NE(sm2p256::EqualMask(gotP, wantP), 0u) << i;
      EXPECT_NE(sm2p256::EqualMask(gotN, wantN), 0u) << i;
      gotP = a;
      gotN = b;
      sm2p256::InvPN(&gotP, gotP, &gotN, gotN);
      EXPECT_NE(sm2p256::EqualMask(gotP, wantP), 0u) << i;
      EXPECT_NE(sm2p256::EqualMask(gotN, wantN), 0u) << i;
    }
  }

  BN_CTX* ctx_ = nullptr;
  BIGNUM* m_ = nullptr;
  BIGNUM* rinv_ = nullptr;
  BIGNUM* r2_ = nullptr;

 private:
  const char* modulus_hex_;
};
