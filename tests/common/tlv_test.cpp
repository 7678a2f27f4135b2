/*
 * Checks the tag-length-value format for single items and for a container that parses several in a
 * row. An item is a 4-byte tag, a 4-byte length and the value, with both numbers little-endian.
 * The tests build input with Item, feed it to Decode or Parse, and pay most attention to truncated
 * data, to lengths that overflow and to what remains in the target afterwards.
 */
#include "common/tlv.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ByteArray Bytes(std::vector<uint8_t> v) { return ByteArray(v.data(), static_cast<uint32_t>(v.size())); }

ByteArray Item(uint32_t tag, const ByteArray& value) {
    TLVStruct item;
    item.SetTag(tag);
    item.SetValue(value);
    return item.Encode();
}

}  // namespace

TEST(TLVStruct, EncodesTagLengthValueLittleEndian) {
    TLVStruct item;
    // An item with neither tag nor value encodes to nothing. Once a tag is set it has a header, so
    // tag 4 without a value gives 8 bytes.
    EXPECT_EQ(item.GetTotalLength(), 0u);
    EXPECT_TRUE(item.Encode().IsEmpty());
    item.SetTag(4);
    EXPECT_TRUE(item.Encode() == Bytes({4, 0, 0, 0, 0, 0, 0, 0}));

    TLVStruct one;
    one.SetTag(8);
    EXPECT_EQ(one.SetValue(ByteArray("0")), 1);
    EXPECT_TRUE(one.Encode() == Bytes({0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x30}));

    TLVStruct wide;
    wide.SetTag(0x11223344);
    wide.SetValue(ByteArray(0x0102, 'v'));
    ByteArray encoded = wide.Encode();
    // 0x0102 is 258 value bytes, 266 with the header. The length field counts the value alone and
    // reads 02 01 00 00.
    ASSERT_EQ(encoded.Length(), 0x0102u + 8);
    EXPECT_TRUE(encoded.Left(8) == Bytes({0x44, 0x33, 0x22, 0x11, 0x02, 0x01, 0, 0}));

    TLVStruct grown;
    // Appending nothing reports 0, while an append that adds bytes reports 1.
    EXPECT_EQ(grown.AppendValue(ByteArray()), 0);
    EXPECT_EQ(grown.AppendValue(ByteArray("ab")), 1);
    EXPECT_EQ(grown.AppendValue(ByteArray("c")), 1);
    EXPECT_EQ(grown.GetValueLength(), 3u);
    EXPECT_EQ(grown.GetTotalLength(), 11u);
    EXPECT_TRUE(grown.GetValue() == ByteArray("abc"));
}

TEST(TLVStruct, DecodeRoundTripAndTruncatedInput) {
    TLVStruct item;
    ByteArray encoded = Item(0x1003, ByteArray("payload"));
    // Decode returns the bytes it consumed: 4 for the tag, 4 for the length and 7 for "payload"
    // make 15.
    EXPECT_EQ(TLVStruct::Decode(encoded, item), 15u);
    EXPECT_EQ(item.GetTag(), 0x1003u);
    EXPECT_TRUE(item.GetValue() == ByteArray("payload"));
    EXPECT_EQ(item.GetTotalLength(), 15u);

    TLVStruct untouched;
    // Tag 9 marks the target. A failed Decode returns 0 and must leave that tag and the
    // header-only total of 8 in place.
    untouched.SetTag(9);
    // In 32 bits 0xFFFFFFF9 + 8 wraps to 1 and 0xFFFFFFFF + 8 wraps to 7, both below the 9 bytes
    // supplied. A bounds check on the wrapped sum would accept these lengths.
    const ByteArray bad[] = {
        Bytes({1, 0, 0, 0, 0, 0, 0}),                          // 7 bytes
        Bytes({8, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c'}),        // 3 of 5 value bytes
        Bytes({8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),      // length that would wrap
        Bytes({8, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 'a'}),
        ByteArray(),
    };
    for (const ByteArray& input : bad) {
        EXPECT_EQ(TLVStruct::Decode(input, untouched), 0u);
        EXPECT_EQ(untouched.GetTag(), 9u);
        EXPECT_EQ(untouched.GetTotalLength(), 8u);
    }
    EXPECT_EQ(TLVStruct::Decode(Bytes({2, 0, 0, 0, 0, 0, 0, 0}), item), 8u);
    EXPECT_EQ(item.GetValueLength(), 0u);
}

TEST(TLVContainer, ParseStopsAtTruncationAndAtThirtyItems) {
    TLVContainer container;
    // The five trailing characters are too short for a header, so parsing ends there and keeps the
    // two items before them.
    ByteArray two = Item(1, ByteArray("a")) + Item(2, ByteArray("bc")) + "12345";
    EXPECT_EQ(container.Parse(two), 2);
    TLVStruct out;
    ASSERT_EQ(container.GetAt(1, out), 1);
    EXPECT_EQ(out.GetTag(), 2u);
    EXPECT_TRUE(out.GetValue() == ByteArray("bc"));

    ByteArray many;
    // The tags run from 100 to 130. Thirty items are kept, so index 29 holds tag 129 and the item
    // with tag 130 is dropped.
    for (uint32_t i = 0; i < 31; ++i) many += Item(100 + i, ByteArray(1, static_cast<uint8_t>(i)));
    EXPECT_EQ(container.Parse(many), 30);
    EXPECT_EQ(container.GetAt(30, out), 0);
    ASSERT_EQ(container.GetAt(29, out), 1);
    EXPECT_EQ(out.GetTag(), 129u);
    // A failed GetAt leaves out as it was, which is why the tag read next is still 129.
    EXPECT_EQ(container.GetAt(-1, out), 0);
    EXPECT_EQ(out.GetTag(), 129u);

    // A second, shorter parse leaves nothing of the first reachable.
    EXPECT_EQ(container.Parse(Item(7, ByteArray("x"))), 1);
    EXPECT_EQ(container.GetAt(1, out), 0);
    EXPECT_EQ(container.GetAt(29, out), 0);

    EXPECT_EQ(container.Parse(Item(5, ByteArray())), 0);   // a lone 8-byte item is not taken
    EXPECT_EQ(container.GetAt(0, out), 0);
    EXPECT_EQ(container.Parse(ByteArray()), 0);
    EXPECT_EQ(container.Parse(Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2})), 0);
}
