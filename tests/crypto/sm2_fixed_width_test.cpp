// The fixed-width path of the recommended curve against the generic BIGNUM routines: thousands
// of random scalars and points, the edge scalars, results at infinity, and the signing,
// encryption and decryption cores on both paths with the same nonces.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sm2/ec_operations.h"
#include "crypto/sm2/sm2_core.h"
#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2p256.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Sm2FixedWidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    curve_ = EcCurveNew();
    G_ = EcPointNew();
    slowG_ = EcPointNew();
    ctx_ = BN_CTX_new();
    ASSERT_TRUE(curve_ && G_ && slowG_ && ctx_);
    ASSERT_TRUE(BN_hex2bn(&curve_->p, kSm2CurveP) && BN_hex2bn(&curve_->a, kSm2CurveA) &&
                BN_hex2bn(&curve_->b, kSm2CurveB) && BN_hex2bn(&curve_->n, kSm2CurveN) &&
                BN_hex2bn(&curve_->h, kSm2CurveH) && BN_hex2bn(&G_->X, kSm2CurveGx) &&
                BN_hex2bn(&G_->Y, kSm2CurveGy) && BN_one(G_->Z));
    // The same base point with Z = 2 (X 4, Y 8): the cores do not recognise the curve and take
    // the generic routines.
    BIGNUM* four = BN_new();
    BIGNUM* eight = BN_new();
    ASSERT_TRUE(BN_set_word(four, 4) && BN_set_word(eight, 8) && BN_set_word(slowG_->Z, 2) &&
                BN_mod_mul(slowG_->X, G_->X, four, curve_->p, ctx_) &&
                BN_mod_mul(slowG_->Y, G_->Y, eight, curve_->p, ctx_));
    BN_free(four);
    BN_free(eight);
  }
  void TearDown() override {
    EcPointFree(G_);
    EcPointFree(slowG_);
    EcCurveFree(curve_);
    BN_CTX_free(ctx_);
  }

  // Affine bytes of [k]P (+ [u]Q) on the generic routines; false at infinity.
  bool Generic(const Bytes& k, const EcPoint* P, const Bytes* u, const EcPoint* Q, Bytes* x, Bytes* y) {
    EcPoint* R = EcPointNew();
    EcPoint* S = EcPointNew();
    BIGNUM* kk = BN_bin2bn(k.data(), 32, nullptr);
    EXPECT_EQ(EcPointMul(curve_, R, kk, P), 1);
    if (u != nullptr) {
      BIGNUM* uu = BN_bin2bn(u->data(), 32, nullptr);
      EXPECT_EQ(EcPointMul(curve_, S, uu, Q), 1);
      EXPECT_EQ(EcPointAdd(curve_, R, R, S), 1);
      BN_free(uu);
    }
    bool point = !EcPointIsInfinity(curve_, R);
    if (point) {
      EXPECT_EQ(EcPointToAffine(curve_, R, S), 1);
      x->assign(32, 0);
      y->assign(32, 0);
      EXPECT_GE(BnToFixedBytes(S->X, 32, x->data()), 0);
      EXPECT_GE(BnToFixedBytes(S->Y, 32, y->data()), 0);
    }
    BN_free(kk);
    EcPointFree(R);
    EcPointFree(S);
    return point;
  }
  EcPoint* AffinePoint(const Bytes& x, const Bytes& y) {
    EcPoint* P = EcPointNew();
    BN_bin2bn(x.data(), 32, P->X);
    BN_bin2bn(y.data(), 32, P->Y);
    BN_one(P->Z);
    return P;
  }
  Bytes Hex(const char* hex) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex);
    Bytes out(32, 0);
    BN_bn2binpad(b, out.data(), 32);
    BN_free(b);
    return out;
  }
  // n + delta (delta may be negative), 32 bytes.
  Bytes NPlus(long delta) {
    BIGNUM* b = BN_dup(curve_->n);
    if (delta >= 0) {
      BN_add_word(b, static_cast<BN_ULONG>(delta));
    } else {
      BN_sub_word(b, static_cast<BN_ULONG>(-delta));
    }
    Bytes out(32, 0);
    BN_bn2binpad(b, out.data(), 32);
    BN_free(b);
    return out;
  }
  // c 2^e + delta + m n as 32 bytes (the caller keeps it in 0 to 2^256 - 1).
  Bytes Combo(long c, int e, long delta, int m) {
    BIGNUM* b = BN_new();
    BIGNUM* t = BN_new();
    BN_set_word(b, static_cast<BN_ULONG>(c < 0 ? -c : c));
    BN_lshift(b, b, e);
    if (c < 0) BN_set_negative(b, 1);
    BN_set_word(t, static_cast<BN_ULONG>(delta < 0 ? -delta : delta));
    if (delta < 0) BN_set_negative(t, 1);
    BN_add(b, b, t);
    for (int i = 0; i < (m < 0 ? -m : m); ++i) {
      if (m < 0) {
        BN_sub(b, b, curve_->n);
      } else {
        BN_add(b, b, curve_->n);
      }
    }
    EXPECT_FALSE(BN_is_negative(b));
    EXPECT_LE(BN_num_bits(b), 256);
    Bytes out(32, 0);
    BN_bn2binpad(b, out.data(), 32);
    BN_free(b);
    BN_free(t);
    return out;
  }
  Bytes Random(std::mt19937_64& rng) {
    Bytes out(32);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
  }
  // Edge scalars first, then random ones (some of them small, some at or above n). For n - 6
  // the last signed 5-bit window adds -3P to the double of -3P.
  std::vector<Bytes> Scalars(std::mt19937_64& rng, int count) {
    std::vector<Bytes> s = {Bytes(32, 0), Hex("1"), Hex("2"), Hex("F"), Hex("10"),
                            NPlus(-1), NPlus(-2), NPlus(-6), NPlus(0), NPlus(1), NPlus(15),
                            Bytes(32, 0xFF)};
    // The base multiple's signed 7-bit windows: the carry into window 18 and into the top one
    // (bits 252 and up), the top digit's range 0 to 16 against the sum of the windows below it
    // at its ends (-2^251, 2^251 - 1) and at 2^256 - n, and n less multiples of 2^252.
    for (const Bytes& k : {Combo(1, 125, 0, 0), Combo(1, 126, -1, 0), Combo(1, 251, -1, 0),
                           Combo(1, 251, 0, 0), Combo(1, 252, -1, 0), Combo(1, 252, 0, 0),
                           Combo(31, 251, 0, 0), Combo(31, 251, -1, 0), Combo(16, 252, 0, -1),
                           Combo(31, 252, 0, -1), Combo(-1, 252, 0, 1), Combo(-15, 252, 0, 1)}) {
      s.push_back(k);
    }
    while (static_cast<int>(s.size()) < count) {
      Bytes k = Random(rng);
      if (s.size() % 7 == 0) std::memset(k.data(), 0, 24);         // a small scalar
      if (s.size() % 11 == 0) std::memset(k.data(), 0xFF, 8);      // at or above n
      s.push_back(k);
    }
    return s;
  }
  // A random point [r]G of the curve.
  void RandomPoint(std::mt19937_64& rng, Bytes* x, Bytes* y) {
    ASSERT_EQ(sm2p256::MulBase(Random(rng).data(), x->data(), y->data()), sm2p256::kPoint);
  }

  EcCurve* curve_ = nullptr;
  EcPoint* G_ = nullptr;
  EcPoint* slowG_ = nullptr;
  BN_CTX* ctx_ = nullptr;
};

TEST_F(Sm2FixedWidthTest, BaseMultiplesMatchTheGenericRoutines) {
  std::mt19937_64 rng(1);
  Bytes x(32), y(32), ex, ey;
  for (const Bytes& k : Scalars(rng, 1200)) {
    const bool point = Generic(k, G_, nullptr, nullptr, &ex, &ey);
    ASSERT_EQ(sm2p256::MulBase(k.data(), x.data(), y.data()), point ? sm2p256::kPoint : sm2p256::kInfinity);
    if (point) {
      ASSERT_EQ(x, ex);
      ASSERT_EQ(y, ey);
    }
  }
}

TEST_F(Sm2FixedWidthTest, VariablePointMultiplesMatchTheGenericRoutines) {
  std::mt19937_64 rng(2);
  Bytes px(32), py(32), x(32), y(32), ex, ey;
  int i = 0;
  for (const Bytes& k : Scalars(rng, 1200)) {
    if (i++ % 50 == 0) RandomPoint(rng, &px, &py);  // a new point now and then
    EcPoint* P = AffinePoint(px, py);
    const bool point = Generic(k, P, nullptr, nullptr, &ex, &ey);
    EcPointFree(P);
    ASSERT_EQ(sm2p256::Mul(k.data(), px.data(), py.data(), x.data(), y.data()),
              point ? sm2p256::kPoint : sm2p256::kInfinity);
    if (point) {
      ASSERT_EQ(x, ex);
      ASSERT_EQ(y, ey);
    }
  }
}

TEST_F(Sm2FixedWidthTest, JointMultiplesMatchTheGenericRoutines) {
  std::mt19937_64 rng(3);
  Bytes px(32), py(32), x(32), y(32), ex, ey;
  const std::vector<Bytes> ss = Scalars(rng, 700);
  const std::vector<Bytes> ts = Scalars(rng, 700);
  for (size_t i = 0; i < ss.size(); ++i) {
    if (i % 50 == 0) RandomPoint(rng, &px, &py);
    // The edge scalars meet every edge scalar once, at shifted positions.
    const Bytes& s = ss[i];
    const Bytes& t = ts[(i * 5) % ts.size()];
    EcPoint* P = AffinePoint(px, py);
    const bool point = Generic(s, G_, &t, P, &ex, &ey);
    EcPointFree(P);
    ASSERT_EQ(sm2p256::MulAdd(s.data(), t.data(), px.data(), py.data(), x.data(), y.data()),
              point ? sm2p256::kPoint : sm2p256::kInfinity)
        << i;
    if (point) {
      ASSERT_EQ(x, ex) << i;
      ASSERT_EQ(y, ey) << i;
    }
  }
  // Sums at infinity: [n - 1]G + [1]G, [s]G + [n - s]G, and the doubling [1]G + [1]G.
  Bytes gx(32), gy(32);
  ASSERT_EQ(sm2p256::MulBase(Hex("1").data(), gx.data(), gy.data()), sm2p256::kPoint);
  EXPECT_EQ(sm2p256::MulAdd(NPlus(-1).data(), Hex("1").data(), gx.data(), gy.data(), x.data(), y.data()),
            sm2p256::kInfinity);
  EXPECT_EQ(sm2p256::MulAdd(Hex("5").data(), NPlus(-5).data(), gx.data(), gy.data(), x.data(), y.data()),
            sm2p256::kInfinity);
  ASSERT_EQ(sm2p256::MulAdd(Hex("1").data(), Hex("1").data(), gx.data(), gy.data(), x.data(), y.data()),
            sm2p256::kPoint);
  ASSERT_TRUE(Generic(Hex("2"), G_, nullptr, nullptr, &ex, &ey));
  EXPECT_EQ(x, ex);
  EXPECT_EQ(y, ey);
}

TEST_F(Sm2FixedWidthTest, PointsOffTheCurveAreRefused) {
  Bytes gx(32), gy(32), x(32), y(32);
  ASSERT_EQ(sm2p256::MulBase(Hex("1").data(), gx.data(), gy.data()), sm2p256::kPoint);
  EXPECT_TRUE(sm2p256::OnCurve(gx.data(), gy.data()));
  gy[31] ^= 1;
  EXPECT_FALSE(sm2p256::OnCurve(gx.data(), gy.data()));
  EXPECT_EQ(sm2p256::Mul(Hex("3").data(), gx.data(), gy.data(), x.data(), y.data()), sm2p256::kFailed);
  EXPECT_EQ(sm2p256::MulAdd(Hex("3").data(), Hex("3").data(), gx.data(), gy.data(), x.data(), y.data()),
            sm2p256::kFailed);
}

struct NonceList {
  std::vector<Bytes> values;
  size_t next = 0;
  static int Fill(void* context, uint8_t* out, uint32_t length) {
    auto* self = static_cast<NonceList*>(context);
    if (self->next >= self->values.size() || length != 32) return 1;
    std::memcpy(out, self->values[self->next++].data(), length);
    return 0;
  }
};

// Both paths see the same nonces (zero and n among them, which the cores must draw again for).
TEST_F(Sm2FixedWidthTest, CoresGiveTheSameBytesOnBothPaths) {
  std::mt19937_64 rng(4);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Bytes d = Random(rng);
    if (round == 0) d = NPlus(3);  // a key above n
    Bytes e = Random(rng);
    std::vector<Bytes> nonces = {Random(rng)};
    if (round % 4 == 1) nonces.insert(nonces.begin(), Bytes(32, 0));
    if (round % 4 == 2) nonces.insert(nonces.begin(), NPlus(0));
    BIGNUM* dd = BN_bin2bn(d.data(), 32, nullptr);
    uint8_t fast[64], slow[64];
    {
      NonceList list{nonces};
      ScopedSm2NonceSource seam(&NonceList::Fill, &list);
      ASSERT_EQ(Sm2SignCore(curve_, G_, e.data(), dd, fast), 0);
    }
    {
      NonceList list{nonces};
      ScopedSm2NonceSource seam(&NonceList::Fill, &list);
      ASSERT_EQ(Sm2SignCore(curve_, slowG_, e.data(), dd, slow), 0);
    }
    EXPECT_EQ(Bytes(fast, fast + 64), Bytes(slow, slow + 64));
    // Encryption to [d]G, then decryption with d.
    Bytes px(32), py(32);
    ASSERT_EQ(sm2p256::MulBase(d.data(), px.data(), py.data()), sm2p256::kPoint);
    EcPoint* PB = AffinePoint(px, py);
    const Bytes m = Random(rng);
    uint8_t cf[32 + 97], cs[32 + 97];
    {
      NonceList list{nonces};
      ScopedSm2NonceSource seam(&NonceList::Fill, &list);
      ASSERT_EQ(Sm2EncryptCore(curve_, G_, m.data(), 32, PB, cf), 0);
    }
    {
      NonceList list{nonces};
      ScopedSm2NonceSource seam(&NonceList::Fill, &list);
      ASSERT_EQ(Sm2EncryptCore(curve_, slowG_, m.data(), 32, PB, cs), 0);
    }
    EXPECT_EQ(Bytes(cf, cf + sizeof(cf)), Bytes(cs, cs + sizeof(cs)));
    {
      // The engine's byte-only path for the recommended curve, on the same nonces.
      uint8_t pub[64], cb[32 + 97];
      std::memcpy(pub, px.data(), 32);
      std::memcpy(pub + 32, py.data(), 32);
      NonceList list{nonces};
      ScopedSm2NonceSource seam(&NonceList::Fill, &list);
      ASSERT_EQ(Sm2EncryptCoreRecommended(m.data(), 32, pub, cb), 0);
      EXPECT_EQ(Bytes(cb, cb + sizeof(cb)), Bytes(cs, cs + sizeof(cs)));
    }
    uint8_t pf[32], ps[32];
    ASSERT_EQ(Sm2DecryptCore(curve_, G_, cf, sizeof(cf), dd, pf), 0);
    ASSERT_EQ(Sm2DecryptCore(curve_, slowG_, cf, sizeof(cf), dd, ps), 0);
    EXPECT_EQ(Bytes(pf, pf + 32), m);
    EXPECT_EQ(Bytes(ps, ps + 32), m);
    // Verification of the signature under [d]G, and of the same signature on another digest.
    Bytes other = e;
    other[31] ^= 1;
    EXPECT_EQ(Sm2VerifyCore(curve_, G_, e.data(), fast, PB), 0);
    EXPECT_EQ(Sm2VerifyCore(curve_, slowG_, e.data(), fast, PB), 0);
    EXPECT_EQ(Sm2VerifyCore(curve_, G_, other.data(), fast, PB), 1);
    EXPECT_EQ(Sm2VerifyCore(curve_, slowG_, other.data(), fast, PB), 1);
    EcPointFree(PB);
    BN_free(dd);
  }
  // The keys the signing refuses, on both paths.
  for (long delta : {0L, -1L}) {
    BIGNUM* dd = BN_bin2bn(NPlus(delta).data(), 32, nullptr);
    uint8_t sig[64];
    const Bytes e(32, 7);
    NonceList list{{Bytes(32, 9)}};
    ScopedSm2NonceSource seam(&NonceList::Fill, &list);
    EXPECT_EQ(Sm2SignCore(curve_, G_, e.data(), dd, sig), 1);
    EXPECT_EQ(Sm2SignCore(curve_, slowG_, e.data(), dd, sig), 1);
    BN_free(dd);
  }
}

}  // namespace
