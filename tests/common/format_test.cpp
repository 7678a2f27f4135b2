/*
 * Pins down the printf-like formatter behind ByteArray::Format, including the places where it
 * differs from the C library. Fmt formats into an array that already has content, so each
 * expectation also shows that the old content is replaced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/byte_array.h"

namespace {

template <typename... Args>
std::string Fmt(const char* format, Args... args) {
    ByteArray out("previous content");
    out.Format(format, args...);
    return std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
}

}  // namespace

TEST(ByteArrayFormat, IntegerConversions) {
    // %d prints the 32 bits as unsigned, so -1 becomes 4294967295.
    EXPECT_EQ(Fmt("%d", -1), "4294967295");
    EXPECT_EQ(Fmt("%i", 12), "12");
    EXPECT_EQ(Fmt("%05d", 42), "00042");
    EXPECT_EQ(Fmt("%5d", 42), "   42");
    EXPECT_EQ(Fmt("%005d", 42), "00042");
    EXPECT_EQ(Fmt("%u", 7u), "7");
    EXPECT_EQ(Fmt("%x", 255), "ff");
    EXPECT_EQ(Fmt("%X", 255), "FF");
    EXPECT_EQ(Fmt("%o", 8), "10");
    EXPECT_EQ(Fmt("%1d", 123), "123");
    EXPECT_EQ(Fmt("[%d|%x|%s]", 10, 10, "ten"), "[10|a|ten]");
}

TEST(ByteArrayFormat, LongAndPointerArgumentsAreReadAtFullWidth) {
    EXPECT_EQ(Fmt("%ld", 7L), "7");
    // 0x100000005 is 4294967296 + 5; reading only 32 bits would print 5.
    EXPECT_EQ(Fmt("%ld", 0x100000005L), "4294967301");
    EXPECT_EQ(Fmt("%lx", 0x1122334455667788L), "1122334455667788");
    // The argument after a long one must be read from the right place.
    EXPECT_EQ(Fmt("%ld %d %s", 0x100000005L, 7, "end"), "4294967301 7 end");
    EXPECT_EQ(Fmt("%p", reinterpret_cast<void*>(0x1F)), "0000001f");
    // Pointers are padded with zeros to at least 8 digits and ignore the width, growing to 16 when
    // the value needs them.
    EXPECT_EQ(Fmt("%20p", reinterpret_cast<void*>(0x1F)), "0000001f");
    EXPECT_EQ(Fmt("%p %d", reinterpret_cast<void*>(0x1122334455667788ULL), 5), "1122334455667788 5");
}

TEST(ByteArrayFormat, DoubleConversions) {
    EXPECT_EQ(Fmt("%.2f", 3.14159), "3.14");
    // A precision of 0 acts as if none were given, so six decimals appear.
    EXPECT_EQ(Fmt("%.0f", 2.5), "2.500000");
    EXPECT_EQ(Fmt("%f", 2.5), "2.500000");
    EXPECT_EQ(Fmt("%09.2f", -1.5), "-00001.50");
    // The sign is written before the padding, with blanks as well as zeros, and counts towards the
    // width of 10.
    EXPECT_EQ(Fmt("%10f", -1.5), "- 1.500000");
    EXPECT_EQ(Fmt("%lf", 1.25), "1.250000");
}

TEST(ByteArrayFormat, TextConversions) {
    EXPECT_EQ(Fmt("%c", 65), "A");
    // The zero byte becomes content and does not end the output.
    EXPECT_EQ(Fmt("a%cb", 0), std::string("a\0b", 3));
    EXPECT_EQ(Fmt("%s", static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(Fmt("%4s", "ab"), "  ab");
    // The 0 flag pads text with zeros too.
    EXPECT_EQ(Fmt("%04s", "ab"), "00ab");
    EXPECT_EQ(Fmt("%.1s", "abc"), "abc");
    EXPECT_EQ(Fmt("%3c", 'x'), "  x");
}

// A specifier that is unknown or cut off by the end of the format is copied through unchanged.
TEST(ByteArrayFormat, LiteralsAndUnrecognisedSpecifiers) {
    EXPECT_EQ(Fmt("100%%"), "100%");
    EXPECT_EQ(Fmt("50%"), "50%");
    EXPECT_EQ(Fmt("%-5d", 3), "%-5d");
    EXPECT_EQ(Fmt("%y"), "%y");
    EXPECT_EQ(Fmt("%+d|%d", 1, 2), "%+d|1");   // no argument taken by the unrecognised one
    EXPECT_EQ(Fmt("abc%05"), "abc%05");
    EXPECT_EQ(Fmt("abc%5.2"), "abc%5.2");
    EXPECT_EQ(Fmt("abc%l"), "abc%l");
    EXPECT_EQ(Fmt("%5.x", 255), "   ff");     // "." without digits: no precision
    EXPECT_EQ(Fmt("plain"), "plain");
}

TEST(ByteArrayFormat, EmptyOrNullFormatEmptiesTheArray) {
    EXPECT_EQ(Fmt(""), "");
    EXPECT_EQ(Fmt(static_cast<const char*>(nullptr)), "");
    ByteArray a("x");
    // Returns the array itself, so calls can be chained.
    EXPECT_EQ(&a.Format("%d", 1), &a);
}

TEST(ByteArrayFormat, HugeWidthLeavesFieldUnpadded) {
    // The width does not fit 32 bits; it is dropped instead of being wrapped or used to allocate
    // padding.
    EXPECT_EQ(Fmt("%99999999999d", 5), "5");
}
