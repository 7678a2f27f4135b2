// SM4 core: the published samples, ECB and CBC against OpenSSL, whole-block rule.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/crypto_helpers.h"
#include "crypto/sm4.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

const char kKey[] = "0123456789abcdeffedcba9876543210";
const char kPlain[] = "0123456789abcdeffedcba9876543210";

Sm4Context MakeContext(const Bytes& key) {
  Sm4Context ctx;
  ctx.mode = 1;
  Sm4SetKey(key.data(), ctx.rk);
  return ctx;
}

}  // namespace

TEST(Sm4, StandardSamples) {
  Bytes key = FromHex(kKey);
  Bytes block = FromHex(kPlain);
  uint32_t rk[32];
  Sm4SetKey(key.data(), rk);
  Sm4CryptBlock(block.data(), rk, block.data());
  EXPECT_EQ(ToHex(block), "681edf34d206965e86b3e94f536e4246");

  // The same block encrypted 1,000,000 times in a row (the first pass included above).
  for (int i = 1; i < 1000000; ++i) Sm4CryptBlock(block.data(), rk, block.data());
  EXPECT_EQ(ToHex(block), "595298c7c6fd271f0402f804c33d3f66");
}

// Lengths that exercise the four-block path, the single-block tail and both together.
TEST(Sm4, EcbAndCbcMatchOpenSsl) {
  std::mt19937 rng(2024);
  for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 64u, 513u}) {
    SCOPED_TRACE(blocks);
    Bytes key = RandomBytes(rng, 16);
    Bytes iv = RandomBytes(rng, 16);
    Bytes plain = RandomBytes(rng, blocks * 16);
    Sm4Context ctx = MakeContext(key);

    Bytes ecb(plain.size());
    ASSERT_EQ(Sm4CryptEcb(plain.size(), plain.data(), ecb.data(), &ctx), 0);
    EXPECT_EQ(ecb, EvpCipher(EVP_sm4_ecb(), key, {}, plain, true));

    Bytes cbc(plain.size());
    Bytes chain = iv;
    ASSERT_EQ(Sm4CryptCbc(plain.size(), chain.data(), plain.data(), cbc.data(), &ctx), 0);
    EXPECT_EQ(cbc, EvpCipher(EVP_sm4_cbc(), key, iv, plain, true));
    EXPECT_EQ(chain, Bytes(cbc.end() - 16, cbc.end()));  // IV carries on for a next piece

    // In place gives the same result.
    Bytes inPlace = plain;
    ASSERT_EQ(Sm4CryptEcb(inPlace.size(), inPlace.data(), inPlace.data(), &ctx), 0);
    EXPECT_EQ(inPlace, ecb);
  }
}

TEST(Sm4, PartialBlocksAreRefusedAndNothingIsWritten) {
  Bytes key = FromHex(kKey);
  Sm4Context ctx = MakeContext(key);
  Bytes in(40, 0x11), out(48, 0xEE);
  uint8_t iv[16] = {0};
  for (size_t length : {1u, 15u, 17u, 40u}) {
    EXPECT_EQ(Sm4CryptEcb(length, in.data(), out.data(), &ctx), -1) << length;
    EXPECT_EQ(Sm4CryptCbc(length, iv, in.data(), out.data(), &ctx), -1) << length;
  }
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  Sm4Context decrypting = ctx;
  decrypting.mode = 0;
  EXPECT_EQ(Sm4CryptEcb(16, in.data(), out.data(), &decrypting), -1);
  EXPECT_EQ(Sm4CryptEcb(0, nullptr, nullptr, &ctx), 0);
}

TEST(Sm4EcbEncrypt, SampleAndArgumentChecks) {
  ByteArray key = ToArray(FromHex(kKey));
  ByteArrayBuffer out;
  ASSERT_EQ(Sm4EcbEncrypt(key, out, ToArray(FromHex(kPlain))), 0);
  EXPECT_EQ(ToHex(out), "681edf34d206965e86b3e94f536e4246");

  // Refusals leave the buffer as it was.
  struct Case {
    size_t keyLength;
    size_t inputLength;
  } refused[] = {{16, 15}, {24, 16}, {15, 16}, {0, 16}};
  for (const Case& c : refused) {
    ByteArrayBuffer kept;
    ASSERT_NE(kept.Append("keep", 4), 0);
    EXPECT_EQ(Sm4EcbEncrypt(ByteArray(static_cast<uint32_t>(c.keyLength), 0x01), kept,
                            ByteArray(static_cast<uint32_t>(c.inputLength), 0x02)),
              -1);
    EXPECT_EQ(ToHex(kept), "6b656570");
  }
}

// A ciphertext that does not fit the output buffer is a failure, not a silent empty success.
TEST(Sm4EcbEncrypt, OutputTooSmallIsReported) {
  ByteArray key = ToArray(FromHex(kKey));
  ByteArrayBuffer small(17);  // room for 16 bytes
  EXPECT_EQ(Sm4EcbEncrypt(key, small, ByteArray(16, 0x00)), 0);
  EXPECT_EQ(small.Length(), 16u);
  EXPECT_EQ(Sm4EcbEncrypt(key, small, ByteArray(32, 0x00)), -1);
  ByteArrayBuffer big;
  std::mt19937 rng(5);
  Bytes plain = RandomBytes(rng, 4096);
  ASSERT_EQ(Sm4EcbEncrypt(key, big, ToArray(plain)), 0);
  EXPECT_EQ(ToBytes(big), EvpCipher(EVP_sm4_ecb(), FromHex(kKey), {}, plain, true));
}
