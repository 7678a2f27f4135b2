// The handle allocators of the device tree: growth, reuse of freed indices, the limits of each
// level, and the way handles nest.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <vector>

#include "token/application.h"
#include "token/container.h"
#include "token/device.h"
#include "token/handle_layout.h"

namespace {

// A handle packs one index per level: the device from bit 20, the application from bit 16, the
// container from bit 8 and the session key in the low byte. Here the device index is 1 and the
// lower fields are zero.
constexpr uint32_t kDevice1 = 0x80100000u;

// AllocateHandle reads the handle of each list element through a function; here the elements are
// the handles themselves.
uint32_t Identity(uint32_t handle) { return handle; }

// The parent has the fields above the tested level filled and that level's own field zero, since
// the new index is put into it by OR. The name becomes part of the test name, where GoogleTest
// accepts letters, digits and underscores.
struct LevelCase {
    const char* name;
    HandleLevel level;
    uint32_t parent;
};

class AllocatorLevels : public ::testing::TestWithParam<LevelCase> {};

// Every level behaves alike: growth while below the limit, then the lowest free index, then
// failure with handle 0.
TEST_P(AllocatorLevels, GrowsThenReusesLowestFreeThenFails) {
    const LevelCase& c = GetParam();
    std::list<uint32_t> used;
    uint32_t handle = 0;

    // An empty list yields index 1, not 0, so a field of zero can stand for a level that is not in
    // use.
    ASSERT_TRUE(AllocateHandle(used, Identity, c.level, c.parent, handle));
    EXPECT_EQ(handle, c.parent | (1u << c.level.shift));

    for (uint32_t i = 1; i <= c.level.limit; ++i) used.push_back(c.parent | (i << c.level.shift));
    // The handle still holds the value from the first call, so the 0 checked next shows that a
    // failure overwrites it.
    EXPECT_FALSE(AllocateHandle(used, Identity, c.level, c.parent, handle));
    EXPECT_EQ(handle, 0u);

    // Free index 7: with the highest index at the limit, 7 comes back.
    used.remove(c.parent | (7u << c.level.shift));
    ASSERT_TRUE(AllocateHandle(used, Identity, c.level, c.parent, handle));
    EXPECT_EQ(HandleIndex(handle, c.level), 7u);
    // With the level's own field masked out, the parent must remain, which shows that the index
    // did not spill into a neighbouring field. For the application level, index 7 gives
    // 0x80170000, and masking leaves 0x80100000.
    EXPECT_EQ(handle & ~(c.level.field << c.level.shift), c.parent);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AllocatorLevels,
    ::testing::Values(LevelCase{"device", kDeviceLevel, HANDLE_TOP_BIT},
                      LevelCase{"application", kApplicationLevel, kDevice1},
                      LevelCase{"container", kContainerLevel, kDevice1 | 0x10000u},
                      LevelCase{"session_key", kSessionKeyLevel, kDevice1 | 0x10100u}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(Allocator, FreedLowerIndexIsNotReusedWhileBelowTheLimit) {
    // While the highest index is below the limit, the next one is highest + 1: with 1 and 3 taken,
    // the result is 4.
    std::list<uint32_t> used = {kDevice1 | (1u << 16), kDevice1 | (3u << 16)};
    uint32_t handle = 0;
    ASSERT_TRUE(AllocateHandle(used, Identity, kApplicationLevel, kDevice1, handle));
    EXPECT_EQ(handle, kDevice1 | (4u << 16));   // index 2 stays free
    // Closing the highest gives its value out again at once.
    used = {kDevice1 | (1u << 16)};
    ASSERT_TRUE(AllocateHandle(used, Identity, kApplicationLevel, kDevice1, handle));
    EXPECT_EQ(handle, kDevice1 | (2u << 16));
}

TEST(HandleTree, HandlesNestThroughTheLevels) {
    Device device;
    device.deviceHandle = kDevice1;
    uint32_t appHandle = 0;
    ASSERT_TRUE(device.AllocApplicationHandle(appHandle));
    EXPECT_EQ(appHandle, 0x80110000u);

    // The objects are not linked into a tree. Each allocation needs just the object's own handle
    // as parent and its own list of children, so setting the handle by hand is enough.
    Application application;
    application.applicationHandle = appHandle;
    uint32_t containerHandle = 0;
    ASSERT_TRUE(application.AllocContainerHandle(containerHandle));
    EXPECT_EQ(containerHandle, 0x80110100u);

    Container container;
    container.containerHandle = containerHandle;
    uint32_t keyHandle = 0;
    ASSERT_TRUE(container.AllocSessionKeyHandle(keyHandle));
    EXPECT_EQ(keyHandle, 0x80110101u);
    // The hash bits put 0xF1 = 241 into the container field, above the limit of 240, and leave the
    // application field zero. No handle allocated below an application can therefore equal this
    // one.
    EXPECT_EQ(kDevice1 | HASH_HANDLE_BITS, 0x8010F112u);
}

TEST(HandleTree, SixteenthApplicationOfADeviceFails) {
    Device device;
    device.deviceHandle = kDevice1;
    for (int i = 0; i < 15; ++i) {
        uint32_t handle = 0;
        ASSERT_TRUE(device.AllocApplicationHandle(handle));
        // The handle has to be stored in the list before the next round; allocation looks at the
        // entries, and without this each round would get index 1 again.
        device.applications.emplace_back();
        device.applications.back().application.applicationHandle = handle;
    }
    // Starts at 1 so that the 0 expected below can come from the failing call alone.
    uint32_t handle = 1;
    EXPECT_FALSE(device.AllocApplicationHandle(handle));
    EXPECT_EQ(handle, 0u);
}

TEST(HandleTree, ClosedContainerIndexComesBackWhenAllAreTaken) {
    Application application;
    application.applicationHandle = 0x80110000u;
    for (int i = 0; i < 240; ++i) {
        uint32_t handle = 0;
        ASSERT_TRUE(application.AllocContainerHandle(handle));
        application.containers.emplace_back();
        application.containers.back().container.containerHandle = handle;
    }
    uint32_t handle = 0;
    EXPECT_FALSE(application.AllocContainerHandle(handle));
    // Removes index 7 (0x0700). Index 240 is still in the list, so growth is impossible and the
    // allocator falls back to the lowest gap.
    application.containers.remove_if(
        [](const ContainerEntry& e) { return e.container.containerHandle == 0x80110700u; });
    ASSERT_TRUE(application.AllocContainerHandle(handle));
    EXPECT_EQ(handle, 0x80110700u);
}

TEST(HandleTree, LookupsCompareWholeHandles) {
    Device device;
    device.deviceHandle = kDevice1;
    device.applications.emplace_back();
    Application& application = device.applications.back().application;
    application.applicationHandle = 0x80110000u;
    application.containers.emplace_back();
    application.containers.back().container.containerHandle = 0x80110100u;

    EXPECT_EQ(device.FindApplication(0x80110000u), &application);
    EXPECT_EQ(device.FindApplication(0x80110100u), nullptr);   // a container handle
    EXPECT_NE(application.FindContainer(0x80110100u), nullptr);
    // The low byte 05 is a session key index. A caller holding a key handle has to clear that
    // byte, giving 0x80110100, before it looks for the container.
    EXPECT_EQ(application.FindContainer(0x80110105u), nullptr);  // callers mask first
}

}  // namespace
