// Block padding, the PKCS#1 type-1 block for MD5 and DigestInfo removal.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/padding.h"
#include "crypto_test_support.h"

using namespace crypto_test;

// Checks block padding in both directions, the reversed MD5 signature block and the removal of a
// DigestInfo header against bytes the tests spell out. Tables of refused input test two things
// together: the call returns false, and the caller's array still holds what it held before.
// StripDigestInfo differs, since a false result there still replaces the output, with a copy of
// the input.
TEST(Pkcs7, PadAddsOneToSixteenBytes) {
  for (uint32_t length = 0; length <= 48; ++length) {
    ByteArray data(length, 0xAB);
    ByteArray padded = Pkcs7Pad(data);
    // The count runs from 1 to 16: length 20 gets 12 bytes, length 15 gets 1, and length 16 gets a
    // whole extra block, so the last byte is a count even for aligned data.
    const uint32_t n = 16 - length % 16;
    ASSERT_EQ(padded.Length(), length + n) << length;
    for (uint32_t i = length; i < padded.Length(); ++i) ASSERT_EQ(padded.Data()[i], n);
    // Unpadding shortens the array in place, which is why the same object is compared with the
    // original next.
    ASSERT_TRUE(Pkcs7Unpad(padded));
    EXPECT_EQ(padded, data);
  }
  EXPECT_EQ(ToHex(Pkcs7Pad(ByteArray())), "10101010101010101010101010101010");
  EXPECT_EQ(ToHex(Pkcs7Pad(ByteArray(15, 0x00))), std::string(30, '0') + "01");
}

TEST(Pkcs7, UnpadRefusesBadPaddingAndKeepsData) {
  // Builds a zero-filled block of the given total length that ends in tail. The tail must not be
  // longer than length, as the unsigned subtraction would wrap.
  auto withTail = [](uint32_t length, Bytes tail) {
    Bytes b(length - tail.size(), 0x00);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* what;
    Bytes data;
  } refused[] = {
      {"empty", {}},
      {"17 bytes", Bytes(17, 0x01)},
      {"15 bytes", Bytes(15, 0x01)},
      {"last byte 0", withTail(16, {0x00})},
      {"last byte 0x11", withTail(32, {0x11})},
      {"one of the four differs", withTail(16, {0x04, 0x03, 0x04, 0x04})},
      {"count longer than data would need", withTail(16, {0x05, 0x05, 0x05, 0x05})},
  };
  // In the last row four 0x05 bytes follow zeros, so the fifth byte from the end is 0 and the run
  // is one short of its count.
  for (const Case& c : refused) {
    ByteArray data = ToArray(c.data);
    EXPECT_FALSE(Pkcs7Unpad(data)) << c.what;
    EXPECT_EQ(ToBytes(data), c.data) << c.what;
  }
  ByteArray full(16, 0x10);
  EXPECT_TRUE(Pkcs7Unpad(full));
  EXPECT_EQ(full.Length(), 0u);
}

TEST(Pkcs1Type1PadMd5, BuildsReversedBlock) {
  Bytes digest = FromHex("000102030405060708090a0b0c0d0e0f");
  for (uint32_t keyLength : {128u, 256u}) {
    ByteArray out;
    ASSERT_TRUE(Pkcs1Type1PadMd5(keyLength, ToArray(digest), out));
    Bytes block = ToBytes(out);
    ASSERT_EQ(block.size(), keyLength);
    // The function delivers the block last byte first, so turning it round allows a comparison in
    // the usual 00 01 FF.. 00 order.
    std::reverse(block.begin(), block.end());
    Bytes expected = {0x00, 0x01};
    // The fixed parts take 2 + 1 + 18 + 16 = 37 bytes, and the FF run fills the rest: 91 bytes for
    // a 128-byte key, 219 for 256.
    expected.insert(expected.end(), keyLength - 37, 0xFF);
    expected.push_back(0x00);
    Bytes prefix = FromHex("3020300c06082a864886f70d020505000410");
    expected.insert(expected.end(), prefix.begin(), prefix.end());
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(ToHex(block), ToHex(expected));
    EXPECT_EQ(out.Data()[0], 0x0F);  // the last digest byte comes first
  }
}

TEST(Pkcs1Type1PadMd5, RefusesOtherSizes) {
  struct Case {
    uint32_t keyLength;
    uint32_t digestLength;
  } refused[] = {{64, 16}, {512, 16}, {0, 16}, {127, 16}, {128, 0}, {128, 20}, {256, 15}};
  for (const Case& c : refused) {
    ByteArray out("keep");
    EXPECT_FALSE(Pkcs1Type1PadMd5(c.keyLength, ByteArray(c.digestLength, 0x11), out))
        << c.keyLength << "/" << c.digestLength;
    EXPECT_EQ(out, ByteArray("keep"));
  }
}

TEST(StripDigestInfo, KnownPrefixesAndOthers) {
  struct Case {
    const char* what;
    std::string input;
    bool stripped;
    std::string output;
  } cases[] = {
      {"MD5", "3020300c06082a864886f70d020505000410" "00112233445566778899aabbccddeeff", true,
       "00112233445566778899aabbccddeeff"},
      {"MD2", "3020300c06082a864886f70d020205000410" "0011", true, "0011"},
      {"SHA-1 + 20", "3021300906052b0e03021a05000414" "0102030405060708090a0b0c0d0e0f1011121314",
       true, "0102030405060708090a0b0c0d0e0f1011121314"},
      {"SHA-1 + 3", "3021300906052b0e03021a05000414" "aabbcc", true, "aabbcc"},
      {"SHA-1 alone", "3021300906052b0e03021a05000414", true, ""},
      {"SHA-256", "3031300d060960864801650304020105000420" "ff", true, "ff"},
      {"SHA-384", "3041300d060960864801650304020205000430" "ee", true, "ee"},
      {"SHA-512", "3051300d060960864801650304020305000440" "dd", true, "dd"},
      {"SM3 digest", std::string(64, 'a'), false, std::string(64, 'a')},
      {"SHA-1 prefix cut short", "3021300906052b0e03021a050004", false,
       "3021300906052b0e03021a050004"},
      {"shorter than every prefix", "3021", false, "3021"},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    // The old content must vanish in every row, including those where nothing is stripped. What
    // follows a prefix may have any length: the SHA-1 rows leave 20, 3 and 0 bytes.
    ByteArray out("old");
    EXPECT_EQ(StripDigestInfo(ToArray(FromHex(c.input)), out), c.stripped) << c.what;
    EXPECT_EQ(ToHex(out), c.output) << c.what;
  }
}
