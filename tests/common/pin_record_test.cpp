/*
 * Checks that a PIN record holds at most 512 bytes and leaves no old PIN bytes behind when it is
 * reassigned, copied over, wiped or destroyed. The tests read the raw buffer beyond the current
 * length, and a release observer looks at the storage block as it is given up.
 */
#include "common/pin_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<std::pair<uint32_t, bool>> g_released;
// The block is examined during the callback and only its size and an all-zero flag are kept, so no
// pointer to released storage is stored.
void Observe(const uint8_t* block, uint32_t size) {
    bool zero = true;
    for (uint32_t i = 0; i < size; ++i) zero = zero && block[i] == 0;
    g_released.emplace_back(size, zero);
}
}  // namespace

TEST(PinRecord, AssignKeepsAtMost512Bytes) {
    PinRecord record;
    EXPECT_EQ(record.pin.MaxLength(), 512u);
    record.Assign(ByteArray(512, '1'));
    EXPECT_EQ(record.pin.Length(), 512u);

    PinRecord fresh;
    // Set to a nonzero value first, so the check below shows that a refused PIN resets it.
    fresh.encoded = 1;
    fresh.Assign(ByteArray(513, '2'));
    EXPECT_EQ(fresh.encoded, 0);
    EXPECT_EQ(fresh.pin.Length(), 0u);

    record.Assign(ByteArray("123456"));
    EXPECT_EQ(record.pin.Length(), 6u);
    for (uint32_t i = 6; i <= 512; ++i) ASSERT_EQ(record.pin.Data()[i], 0) << i;  // old bytes gone

    // A PIN that is too long never lets the previous one through.
    record.Assign(ByteArray(600, '3'));
    EXPECT_EQ(record.pin.Length(), 0u);
    for (uint32_t i = 0; i < PinRecord::kCapacity; ++i) ASSERT_EQ(record.pin.Data()[i], 0) << i;
}

TEST(PinRecord, CopyAndWipe) {
    PinRecord a;
    a.Assign(ByteArray("secret1"));
    a.encoded = 1;
    PinRecord b(a);
    EXPECT_EQ(b.encoded, 1);
    EXPECT_TRUE(ByteArray(b.pin) == ByteArray("secret1"));
    PinRecord c;
    c.Assign(ByteArray("longer-secret"));
    c = a;
    EXPECT_TRUE(ByteArray(c.pin) == ByteArray("secret1"));
    // "secret1" has 7 bytes, so index 7 still held the 's' of "longer-secret" unless the
    // assignment cleared the tail.
    EXPECT_EQ(c.pin.Data()[7], 0);
    c.Wipe();
    EXPECT_EQ(c.encoded, 0);
    EXPECT_EQ(c.pin.Length(), 0u);
    for (uint32_t i = 0; i < PinRecord::kCapacity; ++i) ASSERT_EQ(c.pin.Data()[i], 0);

    g_released.clear();
    SetByteStorageReleaseObserver(&Observe);
    { PinRecord d(a); }
    SetByteStorageReleaseObserver(nullptr);
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].first, PinRecord::kCapacity);
    EXPECT_TRUE(g_released[0].second);
}
