// Cross-checks with OpenSSL's own SM2 (EVP, test code only): signatures and ciphertexts made by
// one side are accepted by the other, on random keys and messages.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm3.h"
#include "crypto_test_support.h"
#include "tests/support/der.h"

using namespace crypto_test;

namespace {

// The signer ID that both sides must hash into Z. Digest passes it to the library and
// OpensslSignOrVerify sets it on the OpenSSL context, so a different value on either side would
// make the signatures fail across the two.
const std::string kId = "1234567812345678";

// A fresh SM2 key pair from OpenSSL, with the private scalar and public point also held as raw
// bytes for the library's calls. A constructor cannot return a failure, so ok carries it and the
// tests assert it before using the key.
struct Key {
  EVP_PKEY* pkey = nullptr;
  Bytes d = Bytes(32);
  Bytes pub = Bytes(65);
  Key() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM* priv = nullptr;
    size_t len = 0;
    // The chain stops at the first failure, so priv is read only once it has been set. Padding to
    // 32 bytes keeps a scalar with leading zero bytes at full width.
    ok = pkey != nullptr && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1 &&
         BN_bn2binpad(priv, d.data(), 32) == 32 &&
         EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &len) == 1 &&
         len == 65;
    BN_clear_free(priv);
  }
  ~Key() { EVP_PKEY_free(pkey); }
  // The destructor frees pkey, so a copy would free the same key twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool ok = false;
};

// e = SM3(Z || M) with the library's Z.
Bytes Digest(const Key& key, const Bytes& m) {
  uint8_t blob[132] = {0, 0, 1, 0};
  // Each coordinate fills the low 32 bytes of a 64-byte field whose upper half stays zero: x lands
  // at 36 to 67 and y at 100 to 131, the end of the 132 bytes. The source offsets 1 and 33 skip
  // the leading byte of the public key.
  std::memcpy(blob + 4 + 32, key.pub.data() + 1, 32);
  std::memcpy(blob + 4 + 64 + 32, key.pub.data() + 33, 32);
  uint8_t z[32];
  EXPECT_EQ(Sm2ComputeZ(static_cast<uint32_t>(kId.size()), reinterpret_cast<const uint8_t*>(kId.data()), blob, z), 0);
  Sm3Context ctx;
  Sm3Init(&ctx);
  Sm3Update(&ctx, z, 32);
  Sm3Update(&ctx, m.data(), m.size());
  Bytes e(32);
  Sm3Final(&ctx, e.data());
  return e;
}

// --- DER: SEQUENCE { r, s } and SEQUENCE { x1, y1, C3 OCTET STRING, C2 OCTET STRING } --------
using test_support::GetTlv;
using test_support::IntegerContent;
using test_support::PutTlv;

Bytes Sequence(const Bytes& content) {
  Bytes out;
  PutTlv(out, 0x30, content);
  return out;
}

// An INTEGER's content as 32 big-endian bytes.
bool Fixed32(const Bytes& v, Bytes& out) {
  // DER puts a zero byte before a value whose top bit is set and drops other leading zeros, so the
  // content may be longer or shorter than 32 bytes. A 33-byte 00 80 ... loses its first byte, and
  // a 31-byte value gains one zero in front. Empty content gives 32 zeros.
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  if (v.size() - i > 32) return false;
  out.assign(32 - (v.size() - i), 0);
  out.insert(out.end(), v.begin() + static_cast<long>(i), v.end());
  return true;
}

Bytes SignatureToDer(const Bytes& rs) {
  Bytes content;
  PutTlv(content, 0x02, IntegerContent(rs.data(), 32));
  PutTlv(content, 0x02, IntegerContent(rs.data() + 32, 32));
  return Sequence(content);
}
bool SignatureFromDer(const Bytes& der, Bytes& rs) {
  size_t pos = 0;
  Bytes seq, r, s, r32, s32;
  if (!GetTlv(der, pos, 0x30, seq)) return false;
  size_t p = 0;
  if (!GetTlv(seq, p, 0x02, r) || !GetTlv(seq, p, 0x02, s) || !Fixed32(r, r32) || !Fixed32(s, s32)) return false;
  rs = r32;
  rs.insert(rs.end(), s32.begin(), s32.end());
  return true;
}
// Needs at least 97 bytes (1 + 64 + 32), or klen would wrap around. For 100 bytes klen is 3, C2 is
// bytes 65 to 67 and C3 is bytes 68 to 99. C3 goes before C2 in the DER form.
Bytes CiphertextToDer(const Bytes& c) {  // 04 || x1 || y1 || C2 || C3
  const size_t klen = c.size() - 97;
  Bytes content;
  PutTlv(content, 0x02, IntegerContent(c.data() + 1, 32));
  PutTlv(content, 0x02, IntegerContent(c.data() + 33, 32));
  PutTlv(content, 0x04, Bytes(c.end() - 32, c.end()));
  PutTlv(content, 0x04, Bytes(c.begin() + 65, c.begin() + 65 + static_cast<long>(klen)));
  return Sequence(content);
}
bool CiphertextFromDer(const Bytes& der, Bytes& c) {
  size_t pos = 0;
  Bytes seq, x, y, c3, c2, x32, y32;
  if (!GetTlv(der, pos, 0x30, seq)) return false;
  size_t p = 0;
  // C3 must be exactly 32 bytes because the raw form has no length fields: its reader finds the
  // end of C2 by counting back from the end.
  if (!GetTlv(seq, p, 0x02, x) || !GetTlv(seq, p, 0x02, y) || !GetTlv(seq, p, 0x04, c3) ||
      !GetTlv(seq, p, 0x04, c2) || !Fixed32(x, x32) || !Fixed32(y, y32) || c3.size() != 32)
    return false;
  c = {0x04};
  for (const Bytes* part : {&x32, &y32, &c2, &c3}) c.insert(c.end(), part->begin(), part->end());
  return true;
}

// --- OpenSSL side -----------------------------------------------------------------------------
bool OpensslSignOrVerify(const Key& key, const Bytes& m, Bytes* der, bool sign) {
  // der is the output when signing and the input when verifying.
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
  bool ok = mctx != nullptr && pctx != nullptr &&
            EVP_PKEY_CTX_set1_id(pctx, kId.data(), kId.size()) == 1;
  // The ID is set on pctx before the init calls so that it is in place when Z is hashed. Attaching
  // pctx does not hand over ownership, hence the separate free below.
  if (ok) EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
  if (ok && sign) {
    size_t len = 0;
    // The call with a null buffer gives only an upper bound for the length. A DER signature varies
    // in size with its integers, so the buffer is cut to the real length after signing.
    ok = EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key.pkey) == 1 &&
         EVP_DigestSign(mctx, nullptr, &len, m.data(), m.size()) == 1;
    der->assign(len, 0);
    ok = ok && EVP_DigestSign(mctx, der->data(), &len, m.data(), m.size()) == 1;
    der->resize(len);
  } else if (ok) {
    ok = EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, key.pkey) == 1 &&
         EVP_DigestVerify(mctx, der->data(), der->size(), m.data(), m.size()) == 1;
  }
  EVP_MD_CTX_free(mctx);
  EVP_PKEY_CTX_free(pctx);
  return ok;
}

bool OpensslCrypt(const Key& key, const Bytes& in, Bytes& out, bool encrypt) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
  size_t len = 0;
  bool ok = ctx != nullptr && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1;
  ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &len, in.data(), in.size())
                      : EVP_PKEY_decrypt(ctx, nullptr, &len, in.data(), in.size())) == 1;
  out.assign(len, 0);
  ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size())
                      : EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size())) == 1;
  // The size query may report more than is finally written, above all for decryption, so the
  // output is trimmed here; on failure it is left empty.
  out.resize(ok ? len : 0);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

class Sm2OpensslTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Sm2InitCurve(), 0); }
  void TearDown() override { Sm2ReleaseCurve(); }
  // The fixed seed repeats the messages from run to run, but the keys come from OpenSSL's own
  // generator and differ each time.
  std::mt19937 rng_{0x5eed2026};
};

TEST_F(Sm2OpensslTest, SignaturesAreAcceptedBothWays) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Key key;
    ASSERT_TRUE(key.ok);
    // At least one byte long, so flipping a bit of other_m[0] below is valid.
    const Bytes m = RandomBytes(rng_, 1 + rng_() % 200);
    const Bytes e = Digest(key, m);
    // Ours, checked by OpenSSL.
    Bytes rs(64);
    int length = 64;
    // The library signs the finished digest while OpenSSL gets the message and derives the digest
    // itself, so acceptance also confirms that Digest computes Z the same way.
    ASSERT_EQ(Sm2Sign(e.data(), 32, key.d.data(), 32, rs.data(), &length), 0);
    Bytes der = SignatureToDer(rs);
    EXPECT_TRUE(OpensslSignOrVerify(key, m, &der, false));
    Bytes other_m = m;
    other_m[0] ^= 1;
    EXPECT_FALSE(OpensslSignOrVerify(key, other_m, &der, false));
    // OpenSSL's, checked by ours.
    Bytes theirs;
    ASSERT_TRUE(OpensslSignOrVerify(key, m, &theirs, true));
    Bytes theirs_rs;
    ASSERT_TRUE(SignatureFromDer(theirs, theirs_rs));
    EXPECT_EQ(Sm2Verify(e.data(), 32, theirs_rs.data(), 64, key.pub.data(), 65), 0);
    // Byte 40 lies in s, which takes up bytes 32 to 63, so r stays intact.
    theirs_rs[40] ^= 0x10;
    EXPECT_EQ(Sm2Verify(e.data(), 32, theirs_rs.data(), 64, key.pub.data(), 65), 1);
  }
}

TEST_F(Sm2OpensslTest, CiphertextsDecryptBothWays) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Key key;
    ASSERT_TRUE(key.ok);
    const Bytes m = RandomBytes(rng_, 1 + rng_() % 300);
    // Ours, decrypted by OpenSSL.
    Bytes c(m.size() + 97);
    int clen = static_cast<int>(c.size());
    ASSERT_EQ(Sm2Encrypt(m.data(), static_cast<uint32_t>(m.size()), key.pub.data(), 65, c.data(), &clen), 0);
    Bytes plain;
    ASSERT_TRUE(OpensslCrypt(key, CiphertextToDer(c), plain, false));
    EXPECT_EQ(plain, m);
    // OpenSSL's, decrypted by ours.
    Bytes der;
    ASSERT_TRUE(OpensslCrypt(key, m, der, true));
    Bytes theirs;
    ASSERT_TRUE(CiphertextFromDer(der, theirs));
    // Fixed32 restores both coordinates to full width, so the overhead is 97 bytes whatever the
    // DER length was. This must hold before decrypting, as back has room for just m.size() bytes.
    ASSERT_EQ(theirs.size(), m.size() + 97);
    Bytes back(m.size());
    int blen = static_cast<int>(back.size());
    ASSERT_EQ(Sm2Decrypt(theirs.data(), static_cast<uint32_t>(theirs.size()), key.d.data(), 32, back.data(), &blen), 0);
    EXPECT_EQ(back, m);
  }
}

}  // namespace
