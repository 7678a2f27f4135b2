// 32-bit big-endian field codecs.
#include <gtest/gtest.h>

#include "crypto/int_codec.h"
#include "crypto_test_support.h"

using namespace crypto_test;

TEST(IntCodec, RoundTripsAndByteOrder) {
  struct Case {
    uint32_t value;
    const char* hex;
  } cases[] = {{0, "00000000"}, {1, "00000001"}, {0x10000, "00010000"},
               {0x12345678, "12345678"}, {0xFFFFFFFF, "ffffffff"}};
  for (const Case& c : cases) {
    // Encoding is compared with fixed hex before decoding, since a round trip alone would also
    // pass with the bytes reversed.
    ByteArray bytes = Uint32ToBytesBE(c.value);
    EXPECT_EQ(ToHex(bytes), c.hex);
    EXPECT_EQ(BytesToUint32BE(bytes), c.value);
  }
}

TEST(IntCodec, OtherLengthsGiveZero) {
  // Zero is also the value of four zero bytes, so callers cannot recognise a wrong length by the
  // result.
  for (uint32_t length : {0u, 1u, 3u, 5u, 8u}) {
    EXPECT_EQ(BytesToUint32BE(ByteArray(length, 0x7F)), 0u) << length;
  }
}
