// The emulated card's store of session keys: locations, references that are not given out again
// soon, and the least recently used key giving way when a location is full.
#include <gtest/gtest.h>

#include <set>

#include "emulator/commands/session_key_store.h"

namespace {

const std::vector<uint8_t> kKey(16, 0x11);

TEST(CardSessionKeyStore, LocationsKeepTheirKeysApart) {
    CardSessionKeys store;
    const uint16_t wide = store.Add(0, 0, 0x401, kKey);
    const uint16_t inContainer = store.Add(1, 2, 0x402, kKey);
    EXPECT_NE(store.Find(0, 0, wide), nullptr);
    EXPECT_EQ(store.Find(1, 2, wide), nullptr);
    EXPECT_EQ(store.Find(0, 0, inContainer), nullptr);
    ASSERT_NE(store.Find(1, 2, inContainer), nullptr);
    EXPECT_EQ(store.Find(1, 2, inContainer)->algorithm, 0x402u);
    store.ForgetContainer(1, 2);
    EXPECT_EQ(store.Find(1, 2, inContainer), nullptr);
    store.Add(1, 3, 0x401, kKey);
    store.ForgetApplication(1);
    EXPECT_EQ(store.Count(), 1u);
    store.Clear();
    EXPECT_EQ(store.Find(0, 0, wide), nullptr);
}

TEST(CardSessionKeyStore, FullLocationDropsTheLeastRecentlyUsedKey) {
    CardSessionKeys store;
    const uint16_t kept = store.Add(0, 0, 0x401, kKey);
    const uint16_t dropped = store.Add(0, 0, 0x401, kKey);
    std::set<uint16_t> references{kept, dropped};
    while (store.Count() < CardSessionKeys::kKeysPerLocation) {
        references.insert(store.Add(0, 0, 0x401, kKey));
    }
    EXPECT_EQ(references.size(), CardSessionKeys::kKeysPerLocation);   // all distinct
    store.Add(7, 7, 0x401, kKey);                       // another location does not count
    ASSERT_NE(store.Find(0, 0, kept), nullptr);          // used: the second key is now the oldest
    const uint16_t newest = store.Add(0, 0, 0x401, kKey);
    EXPECT_EQ(store.Count(), CardSessionKeys::kKeysPerLocation + 1);
    EXPECT_NE(store.Find(0, 0, kept), nullptr);
    EXPECT_EQ(store.Find(0, 0, dropped), nullptr);
    EXPECT_NE(newest, dropped);                          // its reference is not given out again
    EXPECT_EQ(references.count(newest), 0u);
}

}  // namespace
