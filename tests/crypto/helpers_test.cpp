// Crypto helpers on byte strings: triple DES, MD5, host random bytes, raw RSA public operation.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "crypto/crypto_helpers.h"
#include "crypto_test_support.h"
#include "platform/host_random.h"
#include "platform/tick_count.h"

using namespace crypto_test;

namespace {

// Ties a mode constant to the two choices the OpenSSL reference needs, chaining and direction.
struct Des3Mode {
  int mode;
  bool cbc;
  bool encrypt;
};
const Des3Mode kDes3Modes[] = {{kDes3EcbEncrypt, false, true},
                               {kDes3EcbDecrypt, false, false},
                               {kDes3CbcEncrypt, true, true},
                               {kDes3CbcDecrypt, true, false}};

// A 16-byte key selects two-key EDE, where the first 8 bytes serve again as the third key. Other
// lengths are taken as 24-byte three-key EDE, so callers must pass 16 or 24.
const EVP_CIPHER* Des3Reference(size_t keyLength, bool cbc) {
  if (keyLength == 16) return cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
  return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
}

}  // namespace

TEST(Des3Crypt, AllModesAndKeySizesMatchOpenSsl) {
  std::mt19937 rng(3);
  for (size_t keyLength : {16u, 24u}) {
    for (const Des3Mode& m : kDes3Modes) {
      for (size_t length : {0u, 8u, 16u, 64u, 136u}) {
        SCOPED_TRACE(testing::Message() << "key " << keyLength << " mode " << m.mode << " length "
                                        << length);
        // Fresh key, IV and data are drawn for each combination, while the fixed seed keeps a
        // failure repeatable.
        Bytes key = RandomBytes(rng, keyLength);
        Bytes iv = m.cbc ? RandomBytes(rng, 8) : Bytes{};
        Bytes input = RandomBytes(rng, length + 8);  // one extra block that must be left alone
        // Held in a named variable so that it can be compared with the original IV after the call.
        ByteArray ivArray = ToArray(iv);
        // The old content must be replaced even for length 0, where the expected output is empty.
        ByteArray output("old");
        ASSERT_EQ(Des3Crypt(ToArray(input), ToArray(key), output, m.mode,
                            static_cast<uint32_t>(length), ivArray),
                  0);
        // The reference sees only the first length bytes, so an implementation that also processed
        // the extra block would give a longer result.
        Bytes head(input.begin(), input.begin() + static_cast<long>(length));
        Bytes expected =
            length == 0 ? Bytes{} : EvpCipher(Des3Reference(keyLength, m.cbc), key, iv, head, m.encrypt);
        EXPECT_EQ(ToBytes(output), expected);
        EXPECT_EQ(ToBytes(ivArray), iv);  // the caller's IV is not changed
      }
    }
  }
}

TEST(Des3Crypt, TwoKeyEqualsThreeKeyWithK1Repeated) {
  std::mt19937 rng(4);
  Bytes k = RandomBytes(rng, 16);
  Bytes k3 = k;
  // Appending the first 8 bytes turns K1 K2 into the 24-byte key K1 K2 K1.
  k3.insert(k3.end(), k.begin(), k.begin() + 8);
  Bytes data = RandomBytes(rng, 32);
  ByteArray a, b;
  ASSERT_EQ(Des3Crypt(ToArray(data), ToArray(k), a, kDes3EcbEncrypt, 32, ByteArray()), 0);
  ASSERT_EQ(Des3Crypt(ToArray(data), ToArray(k3), b, kDes3EcbEncrypt, 32, ByteArray()), 0);
  EXPECT_EQ(ToHex(a), ToHex(b));
  ByteArray back;
  ASSERT_EQ(Des3Crypt(a, ToArray(k), back, kDes3EcbDecrypt, 32, ByteArray()), 0);
  EXPECT_EQ(ToBytes(back), data);
}

TEST(Des3Crypt, RefusedArgumentsLeaveOutputAlone) {
  // The input has 24 bytes, so in the table 12 fails as a partial block, while 32 is a whole
  // number of blocks but runs past the end.
  ByteArray key16(16, 0x01), key24(24, 0x02), iv8(8, 0x03), input(24, 0x04);
  struct Case {
    const char* what;
    ByteArray key;
    int mode;
    uint32_t length;
    ByteArray iv;
  } cases[] = {
      {"length not whole blocks", key16, kDes3EcbEncrypt, 12, ByteArray()},
      {"length beyond input", key24, kDes3EcbEncrypt, 32, ByteArray()},
      {"key of 8", ByteArray(8, 1), kDes3EcbEncrypt, 8, ByteArray()},
      {"key of 32", ByteArray(32, 1), kDes3EcbDecrypt, 8, ByteArray()},
      {"cbc iv of 7", key16, kDes3CbcEncrypt, 8, ByteArray(7, 1)},
      {"cbc without iv", key24, kDes3CbcDecrypt, 8, ByteArray()},
      {"mode 0", key16, 0, 8, iv8},
      {"mode 5", key16, 5, 8, iv8},
  };
  // Each row breaks one rule and keeps the rest valid; the mode rows, for example, carry a good
  // key and an 8-byte IV. A refusal returns -1 and leaves the output as it was.
  for (Case& c : cases) {
    ByteArray output("keep");
    EXPECT_EQ(Des3Crypt(input, c.key, output, c.mode, c.length, c.iv), -1) << c.what;
    EXPECT_EQ(output, ByteArray("keep")) << c.what;
  }
}

TEST(Des3Crypt, OutputMayBeTheInput) {
  std::mt19937 rng(8);
  Bytes key = RandomBytes(rng, 24), iv = RandomBytes(rng, 8), data = RandomBytes(rng, 40);
  ByteArray buffer = ToArray(data);
  // The same object is input and output, so the implementation must not clear or overwrite the
  // output before it has read the input. The untouched data vector supplies the reference.
  ASSERT_EQ(Des3Crypt(buffer, ToArray(key), buffer, kDes3CbcEncrypt, 40, ToArray(iv)), 0);
  EXPECT_EQ(ToBytes(buffer), EvpCipher(EVP_des_ede3_cbc(), key, iv, data, true));
  ASSERT_EQ(Des3Crypt(buffer, ToArray(key), buffer, kDes3CbcDecrypt, 40, ToArray(iv)), 0);
  EXPECT_EQ(ToBytes(buffer), data);
}

TEST(Md5Digest, PrefixLengthsAndRefusal) {
  std::mt19937 rng(11);
  Bytes data = RandomBytes(rng, 300);
  // The length argument selects a prefix of the 300 bytes; 0 gives the digest of the empty message
  // and 300 covers the whole input.
  for (uint32_t length : {0u, 1u, 64u, 128u, 300u}) {
    ByteArray out("old");
    ASSERT_EQ(Md5Digest(ToArray(data), length, out), 0);
    EXPECT_EQ(ToBytes(out), EvpDigest(EVP_md5(), Bytes(data.begin(), data.begin() + length)));
  }
  ByteArray out("keep");
  // One byte more than the input holds is refused before the output is touched.
  EXPECT_EQ(Md5Digest(ToArray(data), 301, out), -1);
  EXPECT_EQ(out, ByteArray("keep"));
}

// ---- GenerateRandomBytes ----

namespace {

// Reports failure without writing to the buffer; a source signals success with 0, as
// CountingSource does.
int FailingSource(void*, uint8_t*, size_t) { return -1; }

struct CountingSource {
  int calls = 0;
  // Static so that it can serve as a plain function pointer; the counting object comes back
  // through the context argument.
  static int Fill(void* context, uint8_t* out, size_t length) {
    static_cast<CountingSource*>(context)->calls++;
    std::memset(out, 0x5A, length);
    return 0;
  }
};

uint32_t FrozenClock(void*) { return 0x1234; }

}  // namespace

TEST(GenerateRandomBytes, CountChecksAndFreshBytes) {
  ByteArrayBuffer out;
  ASSERT_NE(out.Append("keep", 4), 0);
  EXPECT_EQ(GenerateRandomBytes(0, out), -1);
  EXPECT_EQ(GenerateRandomBytes(-5, out), -1);
  // This is "keep" in hex: a refused count leaves the earlier buffer content in place.
  EXPECT_EQ(ToHex(out), "6b656570");

  // Two draws within the same (frozen) millisecond still differ.
  ScopedTickCount frozen(FrozenClock, nullptr);
  // With the clock standing still, a difference between the two draws cannot come from the time.
  ByteArrayBuffer a, b;
  ASSERT_EQ(GenerateRandomBytes(16, a), 0);
  ASSERT_EQ(GenerateRandomBytes(16, b), 0);
  EXPECT_EQ(a.Length(), 16u);
  EXPECT_NE(ToHex(a), ToHex(b));

  // More than one generator request's worth (1024 bytes) is drawn piecewise.
  ByteArrayBuffer large;
  // At 1024 bytes a request, 3000 bytes need at least three: 1024, 1024 and 952.
  ASSERT_EQ(GenerateRandomBytes(3000, large), 0);
  EXPECT_EQ(large.Length(), 3000u);
  std::set<uint8_t> distinct(large.Data(), large.Data() + large.Length());
  // Among 3000 uniform bytes nearly all 256 values should turn up, so 200 is a loose bound that
  // still catches constant or repeating filler.
  EXPECT_GT(distinct.size(), 200u);
}

// A failing host random source must make the draw fail: no bytes, no success.
TEST(GenerateRandomBytes, FailingHostSourceIsReported) {
  ScopedHostRandom failing(FailingSource, nullptr);
  ByteArrayBuffer out;
  ASSERT_NE(out.Append("keep", 4), 0);
  EXPECT_EQ(GenerateRandomBytes(16, out), -1);
  EXPECT_EQ(ToHex(out), "6b656570");
}

TEST(GenerateRandomBytes, HostSourceFeedsTheGenerator) {
  // Declared outside the block because the installed source holds a pointer to it and the count is
  // read after the block ends.
  CountingSource source;
  {
    ScopedHostRandom installed(&CountingSource::Fill, &source);
    ByteArrayBuffer out;
    ASSERT_EQ(GenerateRandomBytes(16, out), 0);
  }
  // The number of calls is left open; the test asks only that the host source was used at all.
  EXPECT_GT(source.calls, 0);
}

// Bytes that do not fit the caller's buffer are a failure, not a short or empty success.
TEST(GenerateRandomBytes, CountBeyondBufferIsRefused) {
  // A buffer made with size 17 takes 16 bytes of content, so the draw of 17 below is one too many
  // and the earlier 16 bytes stay.
  ByteArrayBuffer small(17);
  EXPECT_EQ(GenerateRandomBytes(16, small), 0);
  EXPECT_EQ(small.Length(), 16u);
  EXPECT_EQ(GenerateRandomBytes(17, small), -1);
  EXPECT_EQ(small.Length(), 16u);
}

// ---- RsaPublicRaw ----

namespace {

// An RSA key from OpenSSL with e = 65537: modulus bytes big-endian, and its EVP key.
struct OpenSslRsa {
  // Owned by this object and freed in the destructor. If key generation fails, modulus stays empty
  // and the size assertion in the test catches it.
  EVP_PKEY* key = nullptr;
  Bytes modulus;
  explicit OpenSslRsa(int bits) {
    key = EVP_RSA_gen(static_cast<unsigned>(bits));
    // Has to start as null: OpenSSL then allocates the number itself, and BN_free accepts null
    // when that did not happen.
    BIGNUM* n = nullptr;
    if (key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1) {
      modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
      BN_bn2bin(n, modulus.data());
    }
    BN_free(n);
  }
  ~OpenSslRsa() { EVP_PKEY_free(key); }
  // Computes input^e mod n without padding, so the input must be as long as the modulus and
  // smaller in value. The result is big-endian, and empty on failure.
  Bytes RawPublic(const Bytes& input) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(modulus.size());
    size_t length = out.size();
    bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx, out.data(), &length, input.data(), input.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(length);
    return out;
  }
};

}  // namespace

TEST(RsaPublicRaw, MatchesOpenSslReversed) {
  std::mt19937 rng(21);
  for (int bits : {1024, 2048}) {
    OpenSslRsa rsa(bits);
    ASSERT_EQ(rsa.modulus.size(), static_cast<size_t>(bits / 8));
    for (int round = 0; round < 3; ++round) {
      Bytes input = RandomBytes(rng, rsa.modulus.size());
      // The modulus uses its full bit length, so its top byte is at least 0x80 and a leading zero
      // byte keeps the input below it.
      input[0] = 0x00;  // below the modulus
      ByteArray out("old");
      ASSERT_EQ(RsaPublicRaw(ToArray(rsa.modulus), ToArray(input), out), 0);
      Bytes expected = rsa.RawPublic(input);
      // RsaPublicRaw takes big-endian input but delivers the least significant byte first, so the
      // reference is turned round before the comparison.
      std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(ToBytes(out), expected);
    }
  }
}

TEST(RsaPublicRaw, EdgeCases) {
  OpenSslRsa rsa(1024);
  ByteArray modulus = ToArray(rsa.modulus);

  Bytes one(128, 0x00);
  // The number 1 stays 1 under each exponent, so the expected output is known without OpenSSL and
  // shows the byte order: the 01 moves from index 127 to index 0.
  one[127] = 0x01;
  ByteArray out;
  ASSERT_EQ(RsaPublicRaw(modulus, ToArray(one), out), 0);
  Bytes expected(128, 0x00);
  expected[0] = 0x01;  // 1 reversed
  EXPECT_EQ(ToBytes(out), expected);

  ByteArray kept("keep");
  // Three refusals with their own codes: -1 for this 64-byte modulus, -2 for an input of 127 bytes
  // against a modulus of 128, and -3 for an input that is not below the modulus.
  EXPECT_EQ(RsaPublicRaw(ByteArray(64, 0xC1), ByteArray(64, 0x01), kept), -1);
  EXPECT_EQ(RsaPublicRaw(modulus, ByteArray(127, 0x01), kept), -2);
  // Equality already counts as too large, because the input must be strictly less than the
  // modulus.
  EXPECT_EQ(RsaPublicRaw(modulus, modulus, kept), -3);
  EXPECT_EQ(RsaPublicRaw(modulus, ByteArray(128, 0xFF), kept), -3);
  // The same output object went through the four refused calls, so one check covers them.
  EXPECT_EQ(kept, ByteArray("keep"));
}
