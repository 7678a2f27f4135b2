/*
 * Checks that ByteReader walks a byte range in order, decodes both byte orders, and refuses any
 * read past the end without moving its cursor or touching the output.
 */
#include "common/byte_reader.h"

#include <gtest/gtest.h>

TEST(ByteReader, ReadsInOrderAndRefusesToPassTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
    ByteReader r(bytes, sizeof bytes);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    ASSERT_TRUE(r.ReadU8(u8));
    EXPECT_EQ(u8, 0x01);
    ASSERT_TRUE(r.ReadU16BE(u16));
    EXPECT_EQ(u16, 0x0203);
    ASSERT_TRUE(r.ReadU16LE(u16));
    EXPECT_EQ(u16, 0x0504);
    ASSERT_TRUE(r.ReadU32BE(u32));
    EXPECT_EQ(u32, 0x06070809u);
    // 1 + 2 + 2 + 4 = 9 of the 13 bytes are consumed.
    EXPECT_EQ(r.remaining(), 4u);
    EXPECT_EQ(r.data(), bytes + 9);

    // Each refused read leaves the cursor and the output as they were.
    u32 = 0xDEADBEEF;
    ByteReader shortReader(bytes, 3);
    EXPECT_FALSE(shortReader.ReadU32LE(u32));
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(shortReader.remaining(), 3u);
    ByteArray out("keep");
    EXPECT_FALSE(shortReader.ReadBytes(4, out));
    EXPECT_TRUE(out == ByteArray("keep"));
    EXPECT_FALSE(shortReader.Skip(4));
    // Adding SIZE_MAX to the cursor would wrap, so the count has to be compared with what remains.
    EXPECT_FALSE(shortReader.Skip(SIZE_MAX));
    EXPECT_EQ(shortReader.remaining(), 3u);

    ASSERT_TRUE(r.ReadU32LE(u32));
    EXPECT_EQ(u32, 0x0D0C0B0Au);
    EXPECT_FALSE(r.ReadU8(u8));
    // A zero-length read succeeds even at the end, and it replaces the old "keep" with nothing.
    EXPECT_TRUE(r.ReadBytes(0, out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(ByteReader, BytesIntoArraysAndBuffers) {
    ByteArray source("header:payload");
    ByteReader r(source);
    ASSERT_TRUE(r.Skip(6));
    uint8_t colon[1];
    ASSERT_TRUE(r.ReadBytes(1, colon));
    EXPECT_EQ(colon[0], ':');
    ByteArray payload;
    ASSERT_TRUE(r.ReadBytes(r.remaining(), payload));
    EXPECT_TRUE(payload == ByteArray("payload"));
    EXPECT_EQ(r.remaining(), 0u);

    // A null source counts as empty whatever length is given.
    ByteReader empty(nullptr, 10);
    EXPECT_EQ(empty.remaining(), 0u);
    EXPECT_FALSE(empty.Skip(1));
}
