// SM3 core routines and the SM2 user-identity value Z.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/sm3.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// Hashes in a single call, the counterpart to the Init, Update and Final sequence the split tests
// use.
std::string Sm3Hex(const Bytes& data) {
  uint8_t out[32];
  Sm3Hash(data.data(), data.size(), out);
  return ToHex(out, sizeof(out));
}

// Takes the characters only, without a terminating zero, which would change the digest.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The recommended-curve sample key: an ECCPUBLICKEYBLOB with X and Y right-aligned in 64 bytes.
struct PublicKeyBlob {
  uint8_t bits[4];
  uint8_t x[64];
  uint8_t y[64];
};
// The blob is handed over by address, so its layout matters: 4 + 64 + 64 bytes with no padding
// between the fields.
static_assert(sizeof(PublicKeyBlob) == 132, "blob layout");

PublicKeyBlob SampleBlob() {
  PublicKeyBlob blob;
  // Zeroes the upper 32 bytes of each coordinate field, which a 256-bit key leaves unused.
  std::memset(&blob, 0, sizeof(blob));
  // The bytes 00 01 00 00 read as a little-endian word give 0x100 = 256.
  blob.bits[2] = 0x01;  // 256 bits, little-endian word
  Bytes x = FromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
  Bytes y = FromHex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
  std::memcpy(blob.x + 32, x.data(), 32);
  std::memcpy(blob.y + 32, y.data(), 32);
  return blob;
}

}  // namespace

TEST(Sm3, StandardSamples) {
  EXPECT_EQ(Sm3Hex(Text("abc")),
            "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  // 16 * 4 = 64 bytes fill exactly one block, so the padding needs a second one.
  std::string abcd16;
  for (int i = 0; i < 16; ++i) abcd16 += "abcd";
  EXPECT_EQ(Sm3Hex(Text(abcd16)),
            "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

// Every length around the padding boundaries (55/56 buffered bytes, exact blocks) and beyond,
// each fed in one piece and in uneven pieces, against OpenSSL's SM3.
TEST(Sm3, MatchesOpenSslForAllLengthsAndSplits) {
  std::mt19937 rng(1234);
  // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block, while
  // 56 bytes spill into another. Length 0 skips the loop below and goes straight from Sm3Init to
  // Sm3Final.
  for (size_t length = 0; length <= 300; ++length) {
    Bytes message = RandomBytes(rng, length);
    const std::string expected = ToHex(EvpDigest(EVP_sm3(), message));
    ASSERT_EQ(Sm3Hex(message), expected) << "length " << length;

    Sm3Context ctx;
    Sm3Init(&ctx);
    size_t offset = 0;
    while (offset < length) {
      // A piece is 1 to 70 bytes, capped at what is left. It is never 0, so the loop ends, and
      // those above 64 span more than a block in one call.
      size_t piece = std::min<size_t>(length - offset, 1 + rng() % 70);
      Sm3Update(&ctx, message.data() + offset, piece);
      offset += piece;
      ASSERT_GE(ctx.buffered, 0);
      ASSERT_LT(ctx.buffered, 64);  // a full buffer is compressed at once
    }
    uint8_t out[32];
    Sm3Final(&ctx, out);
    ASSERT_EQ(ToHex(out, 32), expected) << "split, length " << length;
  }
}

TEST(Sm3, LargeRandomMessages) {
  std::mt19937 rng(99);
  // 4096 and 8192 are whole numbers of 64-byte blocks; 65537 leaves 1 byte over and 100003 leaves
  // 35.
  for (size_t length : {4096u, 8192u, 65537u, 100003u}) {
    Bytes message = RandomBytes(rng, length);
    EXPECT_EQ(Sm3Hex(message), ToHex(EvpDigest(EVP_sm3(), message))) << length;
  }
}

TEST(Sm3, UpdateFillingTheBufferCompressesIt) {
  Bytes message(64, 0x61);
  Sm3Context ctx;
  Sm3Init(&ctx);
  Sm3Update(&ctx, message.data(), 10);
  // 10 + 54 = 64 fills the buffer exactly. The block must be counted and the buffer empty before
  // Sm3Final, which then adds a block of padding alone.
  Sm3Update(&ctx, message.data() + 10, 54);
  EXPECT_EQ(ctx.buffered, 0);
  EXPECT_EQ(ctx.blocks, 1u);
  uint8_t out[32];
  Sm3Final(&ctx, out);
  EXPECT_EQ(ToHex(out, 32), ToHex(EvpDigest(EVP_sm3(), message)));
}

TEST(Sm2ComputeZ, SampleIdAndKeyGiveThePublishedZ) {
  PublicKeyBlob blob = SampleBlob();
  const std::string id = "1234567812345678";
  uint8_t z[32];
  ASSERT_EQ(Sm2ComputeZ(static_cast<uint32_t>(id.size()),
                        reinterpret_cast<const uint8_t*>(id.data()), &blob, z),
            0);
  EXPECT_EQ(ToHex(z, 32), "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3");
}

// The ID's bit length goes into a 16-bit field: 8191 bytes still fit, 8192 would wrap to 0.
TEST(Sm2ComputeZ, RefusesNullArgumentsAndIdsThatOverflowEntl) {
  PublicKeyBlob blob = SampleBlob();
  Bytes id(8192, 0x41);
  uint8_t z[32];
  std::memset(z, 0xAA, sizeof(z));
  EXPECT_EQ(Sm2ComputeZ(8192, id.data(), &blob, z), -1);
  // The length given exceeds the 8192 bytes id holds, so the refusal has to come before the ID is
  // read.
  EXPECT_EQ(Sm2ComputeZ(100000, id.data(), &blob, z), -1);
  EXPECT_EQ(Sm2ComputeZ(16, nullptr, &blob, z), -1);
  EXPECT_EQ(Sm2ComputeZ(16, id.data(), nullptr, z), -1);
  for (uint8_t b : z) ASSERT_EQ(b, 0xAA);  // nothing written

  // 8191 bytes: ENTL = 0xFFF8, hashed as the definition says.
  ASSERT_EQ(Sm2ComputeZ(8191, id.data(), &blob, z), 0);
  // ENTL counts bits, high byte first: 8191 * 8 = 65528 = 0xFFF8.
  Bytes input = {0xFF, 0xF8};
  input.insert(input.end(), id.begin(), id.begin() + 8191);
  // The curve constants a, b and the base point's x and y, 32 bytes each, stand between the ID and
  // the public key; the order is part of the definition of Z.
  Bytes curve = FromHex(
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
      "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
      "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
      "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
  input.insert(input.end(), curve.begin(), curve.end());
  // Only the low 32 bytes of each coordinate are hashed; including the zero padding in front of
  // them would give a different Z.
  input.insert(input.end(), blob.x + 32, blob.x + 64);
  input.insert(input.end(), blob.y + 32, blob.y + 64);
  EXPECT_EQ(ToHex(z, 32), ToHex(EvpDigest(EVP_sm3(), input)));
}
