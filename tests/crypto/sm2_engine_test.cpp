// SM2 entries: published sample values with k injected, argument checks, and the faults that a
// careless engine gets wrong (point at infinity in verification, keys that make s = 0, short
// ciphertexts, failing random sources).
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sm2/ec_operations.h"
#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2_random.h"
#include "crypto/sm3.h"
#include "crypto_test_support.h"
#include "platform/host_random.h"

using namespace crypto_test;

namespace {

// Drives the SM2 entries through their byte buffers and checks return codes, output lengths and
// buffer contents together. ScriptedNonce, installed through ScopedSm2NonceSource, replaces the
// random k, which makes signatures and ciphertexts reproducible and lets a test force a redraw or
// a failure. Special inputs are solved from the signature equations with big numbers and then
// passed in as fixed-width bytes. The installed curve is shared by the whole process: the fixture
// installs and releases it around its tests, while the Sm2EngineCurve tests manage it themselves.
const char* const kD = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
const char* const kPx = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char* const kPy = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
const char* const kK = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
// This value and kE, kR and kS are compared as text with the output of ToHex, so their lower case
// matters; the upper-case constants above are just decoded.
const char* const kZ = "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3";
const char* const kE = "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640";
const char* const kR = "f5a03b0648d2c4630eeac513e1bb81a15944da3827d5b74143ac7eaceee720b3";
const char* const kS = "b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa";
// Decodes to 65 bytes: the marker 04, x1 and y1. With the 19 bytes of kC2 and the 32 of kC3 the
// ciphertext has 116 bytes, the message length plus 97. FromHex has to skip the blank after the
// marker.
const char* const kC1 =
    "04 04ebfc718e8d1798620432268e77feb6415e2ede0e073c0f4f640ecd2e149a73"
    "e858f9d81e5430a57b36daab8f950a3c64e6ee6a63094d99283aff767e124df0";
const char* const kC2 = "21886ca989ca9c7d58087307ca93092d651efa";
const char* const kC3 = "59983c18f809e262923c53aec295d30383b54e39d609d160afcb1908d0bd8766";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// Uncompressed form: the marker 04, then x and y at 32 bytes each, 65 bytes in all.
Bytes SamplePublicKey() { return Cat(Cat(Bytes{0x04}, FromHex(kPx)), FromHex(kPy)); }

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr Bn(const std::string& hex) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex.c_str());
  return BnPtr(b, &BN_free);
}
// Pads with leading zeros to 32 bytes, because the entries expect full-width fields even for a
// small number. A value that is negative or too wide is reported as a test failure.
Bytes Fixed(const BIGNUM* v) {
  Bytes out(32);
  EXPECT_GE(BnToFixedBytes(v, 32, out.data()), 0);
  return out;
}

// Hands out scripted k values in order; fails once they run out (or always, when told to).
struct ScriptedNonce {
  std::vector<Bytes> values;
  // Counts the values handed out so far; a test can read it to learn how many draws the engine
  // made.
  size_t next = 0;
  // Static, so that it can be passed as a plain function pointer with the object as its context.
  static int Fill(void* context, uint8_t* out, uint32_t length) {
    auto* self = static_cast<ScriptedNonce*>(context);
    // A request of another size than the scripted value also fails, with nothing written and the
    // script not advanced.
    if (self->next >= self->values.size() || self->values[self->next].size() != length) return 1;
    std::memcpy(out, self->values[self->next].data(), length);
    ++self->next;
    return 0;
  }
};

int FailingHostRandom(void*, uint8_t*, size_t) { return -1; }

// x of [k]G on the recommended curve, through the generic routines.
BnPtr BaseX(const BIGNUM* k) {
  EcCurve* c = EcCurveNew();
  EcPoint* G = EcPointNew();
  EcPoint* R = EcPointNew();
  BN_hex2bn(&c->p, kSm2CurveP);
  BN_hex2bn(&c->a, kSm2CurveA);
  BN_hex2bn(&c->b, kSm2CurveB);
  BN_hex2bn(&c->n, kSm2CurveN);
  BN_hex2bn(&c->h, kSm2CurveH);
  BN_hex2bn(&G->X, kSm2CurveGx);
  BN_hex2bn(&G->Y, kSm2CurveGy);
  BN_one(G->Z);
  EXPECT_EQ(EcPointMul(c, R, k, G), 1);
  EXPECT_EQ(EcPointToAffine(c, R, R), 1);
  // The coordinate is copied because R is freed before the function returns.
  BnPtr x(BN_dup(R->X), &BN_free);
  EcPointFree(R);
  EcPointFree(G);
  EcCurveFree(c);
  return x;
}

// Installs the recommended curve before a test and releases it afterwards, so that a test does not
// depend on the curve another one left behind.
class Sm2EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Sm2InitCurve(), 0); }
  void TearDown() override { Sm2ReleaseCurve(); }

  // Returns the buffer even when signing fails; the caller has to look at *rc before using it. The
  // 0xEE fill then shows whether anything was written.
  Bytes Sign(const Bytes& e, const Bytes& d, int* rc) {
    Bytes sig(64, 0xEE);
    int length = 64;
    *rc = Sm2Sign(e.data(), static_cast<uint32_t>(e.size()), d.data(), static_cast<uint32_t>(d.size()),
                  sig.data(), &length);
    if (*rc == 0) {
      EXPECT_EQ(length, 64);
    }
    return sig;
  }
  // Passes the real sizes of its arguments on. The result is 0 for a valid signature and 1 for a
  // refused one.
  int Verify(const Bytes& e, const Bytes& sig, const Bytes& pub) {
    return Sm2Verify(e.data(), static_cast<uint32_t>(e.size()), sig.data(),
                     static_cast<uint32_t>(sig.size()), pub.data(), static_cast<uint32_t>(pub.size()));
  }
  BnPtr n_ = Bn(kSm2CurveN);
};

TEST_F(Sm2EngineTest, SampleSignatureWithInjectedK) {
  // e = SM3(Z || M) for the sample ID and key.
  uint8_t blob[132] = {0, 0, 1, 0};
  const Bytes px = FromHex(kPx), py = FromHex(kPy);
  std::memcpy(blob + 4 + 32, px.data(), 32);
  std::memcpy(blob + 4 + 64 + 32, py.data(), 32);
  const std::string id = "1234567812345678";
  uint8_t z[32];
  ASSERT_EQ(Sm2ComputeZ(16, reinterpret_cast<const uint8_t*>(id.data()), blob, z), 0);
  EXPECT_EQ(ToHex(z, 32), kZ);
  const Bytes zm = Cat(Bytes(z, z + 32), Text("message digest"));
  uint8_t e[32];
  ASSERT_EQ(Sm2Sm3Hash(static_cast<uint32_t>(zm.size()), zm.data(), e), 0);
  EXPECT_EQ(ToHex(e, 32), kE);

  // A single k is scripted, so signing succeeds here only if the first draw is accepted; a second
  // draw would fail.
  ScriptedNonce nonce{{FromHex(kK)}};
  ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
  int rc = 1;
  const Bytes sig = Sign(Bytes(e, e + 32), FromHex(kD), &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ToHex(sig), std::string(kR) + kS);
  EXPECT_EQ(Verify(Bytes(e, e + 32), sig, SamplePublicKey()), 0);
}

TEST_F(Sm2EngineTest, SampleCiphertextWithInjectedKAndBack) {
  ScriptedNonce nonce{{FromHex(kK)}};
  ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
  const Bytes m = Text("encryption standard");
  const Bytes pub = SamplePublicKey();
  // The 97 extra bytes are 65 for C1 and 32 for C3, so 19 bytes of message give 116.
  Bytes c(m.size() + 97);
  int length = static_cast<int>(c.size());
  ASSERT_EQ(Sm2Encrypt(m.data(), static_cast<uint32_t>(m.size()), pub.data(), 65, c.data(), &length), 0);
  EXPECT_EQ(length, static_cast<int>(m.size() + 97));
  EXPECT_EQ(ToHex(c), ToHex(Cat(Cat(FromHex(kC1), FromHex(kC2)), FromHex(kC3))));

  const Bytes d = FromHex(kD);
  Bytes back(m.size(), 0);
  int back_length = static_cast<int>(back.size());
  // The one scripted k is used up by now, so a draw from the nonce source during decryption would
  // fail.
  ASSERT_EQ(Sm2Decrypt(c.data(), static_cast<uint32_t>(c.size()), d.data(), 32, back.data(), &back_length), 0);
  EXPECT_EQ(back_length, static_cast<int>(m.size()));
  EXPECT_EQ(back, m);
}

TEST_F(Sm2EngineTest, RoundTripsAndTamperingWithFreshRandomness) {
  const Bytes pub = SamplePublicKey();
  const Bytes d = FromHex(kD);
  // The lengths lie around the 32-byte SM3 output that the key derivation works in: 32 fills one
  // block, 33 needs a second and 100 needs four.
  for (size_t len : {1u, 31u, 32u, 33u, 100u}) {
    Bytes m(len);
    for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes c(len + 97);
    int clen = static_cast<int>(c.size());
    ASSERT_EQ(Sm2Encrypt(m.data(), static_cast<uint32_t>(len), pub.data(), 65, c.data(), &clen), 0);
    EXPECT_EQ(c[0], 0x04);
    Bytes back(len);
    int blen = static_cast<int>(len);
    ASSERT_EQ(Sm2Decrypt(c.data(), static_cast<uint32_t>(c.size()), d.data(), 32, back.data(), &blen), 0);
    EXPECT_EQ(back, m);
    // A changed byte in C2, in C3 or in C1 makes decryption fail with length 0 and no plaintext.
    for (size_t at : {size_t{1}, size_t{65}, c.size() - 1}) {
      Bytes bad = c;
      // Index 1 is the first byte of x1, index 65 the first byte of C2, and the last index belongs
      // to C3.
      bad[at] ^= 0x01;
      // The fill is not zero, so plaintext released before the C3 comparison and a wiped buffer
      // would both be noticed.
      Bytes out(len, 0xAA);
      int olen = static_cast<int>(len);
      EXPECT_EQ(Sm2Decrypt(bad.data(), static_cast<uint32_t>(bad.size()), d.data(), 32, out.data(), &olen), 1);
      EXPECT_EQ(olen, 0);
      EXPECT_EQ(out, Bytes(len, 0xAA));
    }
  }
  // Two signatures of one digest differ and both verify; any flipped bit fails.
  const Bytes e = FromHex(kE);
  int rc1 = 1, rc2 = 1;
  const Bytes s1 = Sign(e, d, &rc1), s2 = Sign(e, d, &rc2);
  ASSERT_EQ(rc1, 0);
  ASSERT_EQ(rc2, 0);
  // The digest and key are the same, so the signatures can differ only through a new k for each
  // call.
  EXPECT_NE(s1, s2);
  EXPECT_EQ(Verify(e, s1, pub), 0);
  EXPECT_EQ(Verify(e, s2, pub), 0);
  Bytes e_bad = e;
  e_bad[31] ^= 1;
  EXPECT_EQ(Verify(e_bad, s1, pub), 1);
  // Byte 0 is the top byte of r and byte 63 the last byte of s, so both halves are covered.
  for (size_t at : {size_t{0}, size_t{63}}) {
    Bytes bad = s1;
    bad[at] ^= 0x80;
    EXPECT_EQ(Verify(e, bad, pub), 1);
  }
}

TEST_F(Sm2EngineTest, VerificationAtInfinityIsInvalidNotADivisionByZero) {
  // With r = e and s = -r d / (1 + d), [s]G + [r + s]PA = [s + (r + s) d]G is the point at
  // infinity; an engine that takes an x coordinate of it (0 after a failed inversion) would
  // compute R = e = r and accept.
  BN_CTX* ctx = BN_CTX_new();
  BnPtr d = Bn(kD), r = Bn(kE), s = Bn("0"), t = Bn("0");
  BN_one(t.get());
  BN_add(t.get(), t.get(), d.get());
  BN_mod_inverse(t.get(), t.get(), n_.get(), ctx);
  // With t = 1 / (1 + d), the next lines give s = -r d t, hence s (1 + d) = -r d and s + (r + s) d
  // = 0. The sum r + s = r t is not 0 modulo n, so the signature passes that earlier check and
  // reaches the point computation.
  BN_mod_mul(s.get(), r.get(), d.get(), n_.get(), ctx);
  BN_mod_mul(s.get(), s.get(), t.get(), n_.get(), ctx);
  BN_mod_sub(s.get(), n_.get(), s.get(), n_.get(), ctx);
  BN_CTX_free(ctx);
  const Bytes sig = Cat(Fixed(r.get()), Fixed(s.get()));
  EXPECT_EQ(Verify(FromHex(kE), sig, SamplePublicKey()), 1);
}

TEST_F(Sm2EngineTest, VerificationRejectsOutOfRangeHalves) {
  const Bytes e = FromHex(kE), pub = SamplePublicKey();
  const Bytes n = Fixed(n_.get());
  const Bytes zero(32, 0), one = FromHex(std::string(63, '0') + "1");
  BnPtr nm1 = Bn(kSm2CurveN);
  BN_sub_word(nm1.get(), 1);
  const Bytes r = FromHex(kR), s = FromHex(kS);
  // The first four pairs put 0 or n, the values just outside 1 to n - 1, in one half. In the last
  // pair both halves are in range, but 1 + (n - 1) = n, so r + s is 0 modulo n.
  for (const Bytes& sig : {Cat(zero, s), Cat(r, zero), Cat(n, s), Cat(r, n), Cat(one, Fixed(nm1.get()))})
    EXPECT_EQ(Verify(e, sig, pub), 1) << ToHex(sig);
}

TEST_F(Sm2EngineTest, SigningRefusesKeysWithoutAUsableInverse) {
  // d = n - 1 makes 1 + d = n: s would be 0 for every k. d = 0 and d = n have no public key.
  BnPtr nm1 = Bn(kSm2CurveN);
  BN_sub_word(nm1.get(), 1);
  const Bytes e = FromHex(kE);
  for (const Bytes& d : {Fixed(nm1.get()), Bytes(32, 0), Fixed(n_.get())}) {
    // Two usable k values are ready, so the refusal cannot be blamed on an empty source. With d =
    // 0 the signature equation would even yield a result, s = k, unless the key itself is checked.
    ScriptedNonce nonce{{FromHex(kK), FromHex(kK)}};
    ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
    Bytes sig(64, 0xEE);
    int length = 64;
    EXPECT_EQ(Sm2Sign(e.data(), 32, d.data(), 32, sig.data(), &length), 1) << ToHex(d);
    EXPECT_EQ(length, 0);
    // On failure the length says 0 and the caller's buffer keeps its fill.
    EXPECT_EQ(sig, Bytes(64, 0xEE));
  }
}

// Digests chosen so that the first k hits one of the redraw rules.
TEST_F(Sm2EngineTest, SigningDrawsAgainWhenRZeroRPlusKIsNOrSZero) {
  BN_CTX* ctx = BN_CTX_new();
  BnPtr d = Bn(kD), k1 = Bn("1F2E3D4C5B6A79881F2E3D4C5B6A79881F2E3D4C5B6A79881F2E3D4C5B6A7988");
  BnPtr k2 = Bn(kK);
  BnPtr x1 = BaseX(k1.get());
  BnPtr x2 = BaseX(k2.get());
  struct Case {
    const char* name;
    BnPtr e;
  };
  // Signing computes r = e + x1 modulo n, with x1 taken from [k1]G. Each digest is solved
  // backwards from that as e = (wanted r) - x1.
  std::vector<Case> cases;
  // r = e + x1 = 0
  cases.push_back({"r = 0", Bn("0")});
  BN_mod_sub(cases.back().e.get(), n_.get(), x1.get(), n_.get(), ctx);
  // r = n - k
  cases.push_back({"r + k = n", Bn("0")});
  // Two subtractions give e = -k1 - x1, so r = -k1 and r + k1 is 0 modulo n.
  BN_mod_sub(cases.back().e.get(), n_.get(), k1.get(), n_.get(), ctx);
  BN_mod_sub(cases.back().e.get(), cases.back().e.get(), x1.get(), n_.get(), ctx);
  // r = k / d makes s = (k - r d) / (1 + d) = 0
  cases.push_back({"s = 0", Bn("0")});
  // e becomes k1 / d - x1, so r d = k1 and the numerator k1 - r d of s vanishes while r itself is
  // not 0.
  BN_mod_inverse(cases.back().e.get(), d.get(), n_.get(), ctx);
  BN_mod_mul(cases.back().e.get(), cases.back().e.get(), k1.get(), n_.get(), ctx);
  BN_mod_sub(cases.back().e.get(), cases.back().e.get(), x1.get(), n_.get(), ctx);

  for (const Case& c : cases) {
    ScriptedNonce nonce{{Fixed(k1.get()), Fixed(k2.get())}};
    ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
    const Bytes e = Fixed(c.e.get());
    int rc = 1;
    const Bytes sig = Sign(e, Fixed(d.get()), &rc);
    ASSERT_EQ(rc, 0) << c.name;
    // Exactly two draws: the first k was rejected and the second accepted.
    EXPECT_EQ(nonce.next, 2u) << c.name;
    BnPtr r = Bn("0");
    // r must come from x2, the coordinate of the second k; a leftover x1 from the rejected round
    // would show here.
    BN_mod_add(r.get(), c.e.get(), x2.get(), n_.get(), ctx);
    EXPECT_EQ(ToHex(Bytes(sig.begin(), sig.begin() + 32)), ToHex(Fixed(r.get()))) << c.name;
    EXPECT_EQ(Verify(e, sig, SamplePublicKey()), 0) << c.name;
  }
  BN_CTX_free(ctx);
}

TEST_F(Sm2EngineTest, ZeroKIsDrawnAgainAndAStuckSourceEndsInFailure) {
  const Bytes e = FromHex(kE), d = FromHex(kD);
  {
    // 0 and n are the same scalar modulo n, and both must be passed over. The signature then
    // equals the sample, so the rejected draws leave no trace in it.
    ScriptedNonce nonce{{Bytes(32, 0), Fixed(n_.get()), FromHex(kK)}};
    ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
    int rc = 1;
    const Bytes sig = Sign(e, d, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ToHex(sig), std::string(kR) + kS);
  }
  {
    // The call may end at a retry limit or when the 1000 zeros run out. What matters is that it
    // returns a failure instead of looping or signing with k = 0.
    ScriptedNonce nonce{std::vector<Bytes>(1000, Bytes(32, 0))};
    ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
    // Starts at 0, the success code, so the failure has to be reported by the call.
    int rc = 0;
    Sign(e, d, &rc);
    EXPECT_EQ(rc, 1);
  }
}

TEST_F(Sm2EngineTest, RandomFailureReachesTheCallerAndNothingIsProduced) {
  const Bytes e = FromHex(kE), d = FromHex(kD), pub = SamplePublicKey(), m = Text("abc");
  // The two entries differ on failure: signing sets the length to 0, while encryption leaves the
  // caller's length as it was. Callers of Sm2Encrypt therefore have to go by the return code.
  auto expect_failures = [&](const char* what) {
    Bytes sig(64, 0xEE);
    int length = 64;
    EXPECT_EQ(Sm2Sign(e.data(), 32, d.data(), 32, sig.data(), &length), 1) << what;
    EXPECT_EQ(length, 0) << what;
    EXPECT_EQ(sig, Bytes(64, 0xEE)) << what;
    Bytes c(m.size() + 97, 0xEE);
    int clen = static_cast<int>(c.size());
    EXPECT_EQ(Sm2Encrypt(m.data(), 3, pub.data(), 65, c.data(), &clen), 1) << what;
    EXPECT_EQ(clen, static_cast<int>(c.size())) << what;
    // No ciphertext: the buffer is as it was, or wiped.
    EXPECT_TRUE(c == Bytes(c.size(), 0xEE) || c == Bytes(c.size(), 0)) << what;
  };
  {
    ScriptedNonce empty;  // fails at once
    ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &empty);
    expect_failures("nonce source");
  }
  {
    // The scripted source went away with the block above, so k comes from the engine's own random
    // source again, which depends on the host.
    ScopedHostRandom host(&FailingHostRandom, nullptr);  // the random source's key cannot be drawn
    expect_failures("host random");
    // Decryption draws nothing (its multiplication runs in constant time, unblinded): it works.
    const Bytes c = Cat(Cat(FromHex(kC1), FromHex(kC2)), FromHex(kC3));
    Bytes out(19, 0xEE);
    int olen = 19;
    EXPECT_EQ(Sm2Decrypt(c.data(), static_cast<uint32_t>(c.size()), d.data(), 32, out.data(), &olen), 0);
    EXPECT_EQ(olen, 19);
    EXPECT_EQ(out, Text("encryption standard"));
  }
}

TEST_F(Sm2EngineTest, ShortCiphertextsAreRefusedBeforeAnyByteIsRead) {
  const Bytes d = FromHex(kD);
  // 97 bytes is the size of C1 and C3 alone. 64 stops one byte short of a whole C1, and 96 is the
  // longest input that is still too short.
  for (uint32_t len : {0u, 1u, 64u, 96u}) {
    // Exactly len bytes on the heap, so that a read past them shows under AddressSanitizer.
    std::unique_ptr<uint8_t[]> c(new uint8_t[len]);
    if (len > 0) {
      std::memset(c.get(), 0, len);
      // A correct marker leaves the length as the reason for refusal.
      c[0] = 0x04;
    }
    uint8_t out[8] = {0};
    int olen = 8;
    EXPECT_EQ(Sm2Decrypt(c.get(), len, d.data(), 32, out, &olen), 1) << len;
    EXPECT_EQ(olen, 8) << len;  // an argument failure leaves the length
  }
  // 97 bytes carry an empty message: a core failure (length set to 0).
  ScriptedNonce nonce{{FromHex(kK)}};
  ScopedSm2NonceSource seam(&ScriptedNonce::Fill, &nonce);
  const Bytes m = Text("x");
  const Bytes pub = SamplePublicKey();
  Bytes c(98);
  int clen = 98;
  ASSERT_EQ(Sm2Encrypt(m.data(), 1, pub.data(), 65, c.data(), &clen), 0);
  // Cuts the single C2 byte out of a genuine ciphertext: 65 bytes of C1 and 32 of C3 remain. C1 is
  // still a valid point, so the missing message has to be what fails.
  Bytes no_message(c.begin(), c.begin() + 65);
  no_message.insert(no_message.end(), c.end() - 32, c.end());
  uint8_t out[1] = {0};
  int olen = 1;
  EXPECT_EQ(Sm2Decrypt(no_message.data(), 97, d.data(), 32, out, &olen), 1);
  EXPECT_EQ(olen, 0);
}

TEST_F(Sm2EngineTest, CiphertextWhoseC1IsOffTheCurveFails) {
  const Bytes d = FromHex(kD);
  Bytes c = Cat(Cat(FromHex(kC1), FromHex(kC2)), FromHex(kC3));
  // C1 occupies bytes 0 to 64, so this is the last byte of y1. x1 stays as it was, which means the
  // range of the coordinates cannot give the change away; the curve equation has to be checked.
  c[64] ^= 0x01;  // y1 changed
  Bytes out(19, 0);
  int olen = 19;
  EXPECT_EQ(Sm2Decrypt(c.data(), static_cast<uint32_t>(c.size()), d.data(), 32, out.data(), &olen), 1);
  EXPECT_EQ(olen, 0);
}

TEST_F(Sm2EngineTest, ArgumentChecksLeaveTheOutputUntouched) {
  const Bytes m = Text("abc"), pub = SamplePublicKey(), d = FromHex(kD), e = FromHex(kE);
  // The calls share this buffer, and it is compared in full after each one, so a stray write is
  // tied to the call that made it.
  Bytes out(200, 0xEE);
  Bytes pub02 = pub;
  pub02[0] = 0x02;
  // Has the marker 04 and the size of a ciphertext for a 3-byte message, so the decryption cases
  // get past those checks.
  Bytes c100(100, 0x04);
  struct Call {
    const char* name;
    int length_before;
    // Equals length_before except in the case that asks for the signature size, where 63 is
    // answered with 64.
    int length_after;
    std::function<int(int*)> run;
  };
  // The sizes sit one below the limit: 3 bytes encrypt to 100, so 99 is too little, and 100 bytes
  // decrypt to 3, so 2 is too little. In 32 bits 0xFFFFFFFF + 97 wraps to 96, which would seem to
  // fit into 200.
  const std::vector<Call> calls = {
      {"encrypt: room of length + 96", 99, 99,
       [&](int* l) { return Sm2Encrypt(m.data(), 3, pub.data(), 65, out.data(), l); }},
      {"encrypt: key starting 02", 200, 200,
       [&](int* l) { return Sm2Encrypt(m.data(), 3, pub02.data(), 65, out.data(), l); }},
      {"encrypt: 64-byte key", 200, 200,
       [&](int* l) { return Sm2Encrypt(m.data(), 3, pub.data(), 64, out.data(), l); }},
      {"encrypt: length whose size would wrap in 32 bits", 200, 200,
       [&](int* l) { return Sm2Encrypt(m.data(), 0xFFFFFFFFu, pub.data(), 65, out.data(), l); }},
      {"encrypt: empty message", 200, 200,
       [&](int* l) { return Sm2Encrypt(m.data(), 0, pub.data(), 65, out.data(), l); }},
      {"sign: 63 bytes of room (size answer)", 63, 64,
       [&](int* l) { return Sm2Sign(e.data(), 32, d.data(), 32, out.data(), l); }},
      {"sign: 31-byte digest", 200, 200,
       [&](int* l) { return Sm2Sign(e.data(), 31, d.data(), 32, out.data(), l); }},
      {"sign: 33-byte key", 200, 200,
       [&](int* l) { return Sm2Sign(e.data(), 32, d.data(), 33, out.data(), l); }},
      {"decrypt: room of length - 98", 2, 2,
       [&](int* l) { return Sm2Decrypt(c100.data(), 100, d.data(), 32, out.data(), l); }},
      {"decrypt: 31-byte key", 200, 200,
       [&](int* l) { return Sm2Decrypt(c100.data(), 100, d.data(), 31, out.data(), l); }},
  };
  for (const Call& call : calls) {
    int length = call.length_before;
    EXPECT_EQ(call.run(&length), 1) << call.name;
    EXPECT_EQ(length, call.length_after) << call.name;
    EXPECT_EQ(out, Bytes(200, 0xEE)) << call.name;
  }
  EXPECT_EQ(Sm2Encrypt(m.data(), 3, pub.data(), 65, out.data(), nullptr), 1);
  EXPECT_EQ(Sm2Verify(e.data(), 32, out.data(), 63, pub.data(), 65), 1);
  EXPECT_EQ(Sm2Verify(e.data(), 31, out.data(), 64, pub.data(), 65), 1);
  EXPECT_EQ(Sm2Verify(e.data(), 32, out.data(), 64, pub02.data(), 65), 1);
}

TEST(Sm2EngineCurve, EntriesFailWithoutACurveAndInstallIsIdempotent) {
  // Clears whatever an earlier test may have left, since this test has no fixture.
  Sm2ReleaseCurve();
  const Bytes e = FromHex(kE), d = FromHex(kD);
  Bytes sig(64);
  int length = 64;
  EXPECT_EQ(Sm2Sign(e.data(), 32, d.data(), 32, sig.data(), &length), 1);
  EXPECT_FALSE(Sm2CurveInstalled());
  EXPECT_EQ(Sm2InitCurve(), 0);
  EXPECT_EQ(Sm2InitCurve(), 0);
  EXPECT_TRUE(Sm2CurveInstalled());
  // One release undoes two installs: installing is not counted, so callers cannot nest install and
  // release pairs.
  EXPECT_EQ(Sm2ReleaseCurve(), 0);
  EXPECT_FALSE(Sm2CurveInstalled());
  // XYZ is not a hex number; the call fails and leaves no half-built curve behind.
  EXPECT_EQ(Sm2SetCurve(256, "XYZ", kSm2CurveA, kSm2CurveB, kSm2CurveN, kSm2CurveGx, kSm2CurveGy, "1"), 1);
  EXPECT_FALSE(Sm2CurveInstalled());
}

TEST(Sm2EngineCurve, AnotherGeneratorRunsOnTheGenericArithmetic) {
  // The same group with G' = [2]G as base point: the cores take the generic routines.
  EcCurve* c = EcCurveNew();
  EcPoint* G = EcPointNew();
  BN_hex2bn(&c->p, kSm2CurveP);
  BN_hex2bn(&c->a, kSm2CurveA);
  BN_hex2bn(&c->b, kSm2CurveB);
  BN_hex2bn(&c->n, kSm2CurveN);
  BN_hex2bn(&G->X, kSm2CurveGx);
  BN_hex2bn(&G->Y, kSm2CurveGy);
  BN_one(G->Z);
  ASSERT_EQ(EcPointDouble(c, G, G), 1);
  ASSERT_EQ(EcPointToAffine(c, G, G), 1);
  // BN_bn2hex allocates these strings, and they are released with OPENSSL_free right after the
  // curve is set. The engine works on past that point, so it cannot rely on the pointers.
  char* gx = BN_bn2hex(G->X);
  char* gy = BN_bn2hex(G->Y);
  Sm2ReleaseCurve();
  ASSERT_EQ(Sm2SetCurve(256, kSm2CurveP, kSm2CurveA, kSm2CurveB, kSm2CurveN, gx, gy, "1"), 0);
  OPENSSL_free(gx);
  OPENSSL_free(gy);
  // Public key of d under G'.
  const Bytes d = FromHex(kD);
  // The public key has to be [d]G', which is [2d]G in terms of the usual base point. The sample
  // public key is [d]G and does not fit this curve setting.
  BnPtr dn = Bn(kD);
  EcPoint* P = EcPointNew();
  ASSERT_EQ(EcPointMul(c, P, dn.get(), G), 1);
  ASSERT_EQ(EcPointToAffine(c, P, P), 1);
  const Bytes pub = Cat(Cat(Bytes{0x04}, Fixed(P->X)), Fixed(P->Y));
  EcPointFree(P);
  EcPointFree(G);
  EcCurveFree(c);

  const Bytes e = FromHex(kE);
  Bytes sig(64);
  int length = 64;
  ASSERT_EQ(Sm2Sign(e.data(), 32, d.data(), 32, sig.data(), &length), 0);
  EXPECT_EQ(Sm2Verify(e.data(), 32, sig.data(), 64, pub.data(), 65), 0);
  // The sample key must be refused here, which shows that the new base point really is in use and
  // not the recommended one.
  EXPECT_EQ(Sm2Verify(e.data(), 32, sig.data(), 64, SamplePublicKey().data(), 65), 1);
  const Bytes m = Text("generic path");
  Bytes ct(m.size() + 97);
  int clen = static_cast<int>(ct.size());
  ASSERT_EQ(Sm2Encrypt(m.data(), static_cast<uint32_t>(m.size()), pub.data(), 65, ct.data(), &clen), 0);
  Bytes back(m.size());
  int blen = static_cast<int>(back.size());
  ASSERT_EQ(Sm2Decrypt(ct.data(), static_cast<uint32_t>(ct.size()), d.data(), 32, back.data(), &blen), 0);
  EXPECT_EQ(back, m);
  Sm2ReleaseCurve();
}

TEST(Sm2EngineCurve, ReleaseWhileOtherThreadsSignLeavesTheirCurveIntact) {
  // Entries keep the curve they started with; a release in between makes later calls fail
  // cleanly, never use freed memory (shown under AddressSanitizer).
  const Bytes e = FromHex(kE), d = FromHex(kD), pub = SamplePublicKey();
  std::atomic<bool> stop{false};
  // One list for each worker, created before the threads start. A worker touches its own list
  // alone, so no lock is needed.
  std::vector<std::vector<Bytes>> produced(4);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 16; ++i) {
        Bytes sig(64);
        int length = 64;
        // A failure is normal when the curve happens to be released; successful signatures are
        // kept for the check at the end.
        if (Sm2Sign(e.data(), 32, d.data(), 32, sig.data(), &length) == 0) produced[w].push_back(sig);
        // The result is ignored, because the curve may be gone or the signature may not have been
        // made. The call is here to use the curve while it is being swapped.
        Sm2Verify(e.data(), 32, sig.data(), 64, pub.data(), 65);
      }
    });
  }
  std::thread toggler([&] {
    while (!stop) {
      Sm2InitCurve();
      std::this_thread::yield();
      Sm2ReleaseCurve();
      std::this_thread::yield();
    }
  });
  // The workers are joined before stop is set, so the curve keeps being toggled until their last
  // call. Setting stop first would leave part of their work without a concurrent release.
  for (auto& t : workers) t.join();
  stop = true;
  toggler.join();
  // The toggler's loop ends with a release, so the curve has to be installed again before
  // verifying.
  ASSERT_EQ(Sm2InitCurve(), 0);
  // A signature reported as successful must be valid, even if the curve was released while it was
  // being made.
  for (const auto& list : produced)
    for (const Bytes& sig : list) EXPECT_EQ(Sm2Verify(e.data(), 32, sig.data(), 64, pub.data(), 65), 0);
  Sm2ReleaseCurve();
}

TEST(Sm2Kdf, BlocksAreSm3OfZAndTheCounter) {
  const Bytes z = Text("shared secret value Z");
  // 40 bytes take one full 32-byte block and the first 8 bytes of the second, so truncation is
  // tested too.
  uint8_t out[40];
  ASSERT_EQ(Sm2Kdf(out, 40, z.data(), static_cast<uint32_t>(z.size())), 0);
  // The counter follows Z as four big-endian bytes and starts at 1, not 0.
  const Bytes b1 = EvpDigest(EVP_sm3(), Cat(z, Bytes{0, 0, 0, 1}));
  const Bytes b2 = EvpDigest(EVP_sm3(), Cat(z, Bytes{0, 0, 0, 2}));
  EXPECT_EQ(ToHex(out, 32), ToHex(b1));
  EXPECT_EQ(ToHex(out + 32, 8), ToHex(Bytes(b2.begin(), b2.begin() + 8)));
  EXPECT_EQ(Sm2Kdf(nullptr, 1, z.data(), 1), 1);
  EXPECT_EQ(Sm2Kdf(out, 1, nullptr, 1), 1);
  // Z plus the 4-byte counter would need 0xFFFFFFFF + 4 bytes, which is 3 in 32 bits. The refusal
  // has to come before Z is read, since the real buffer holds 21 bytes.
  EXPECT_EQ(Sm2Kdf(out, 8, z.data(), 0xFFFFFFFFu), 1);  // work length would wrap
}

}  // namespace
