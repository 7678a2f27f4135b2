// Device slots of the manager's list of connected devices.
#include <gtest/gtest.h>

#include <list>

#include "skf/skf_interface_manager.h"

namespace {

void Add(std::list<DeviceEntry>& devices, uint32_t handle) {
    devices.emplace_back();
    devices.back().deviceHandle = handle;
    devices.back().object.deviceHandle = handle;
}

TEST(DeviceSlots, FirstSecondAndAReusedSlot) {
    std::list<DeviceEntry> devices;
    uint32_t handle = 0;
    ASSERT_TRUE(AllocDeviceHandleIn(devices, handle));
    EXPECT_EQ(handle, 0x80100000u);
    Add(devices, handle);
    ASSERT_TRUE(AllocDeviceHandleIn(devices, handle));
    EXPECT_EQ(handle, 0x80200000u);
    Add(devices, handle);
    devices.pop_back();   // the second is disconnected: its slot comes back
    ASSERT_TRUE(AllocDeviceHandleIn(devices, handle));
    EXPECT_EQ(handle, 0x80200000u);
}

TEST(DeviceSlots, AllSlotsInUse) {
    std::list<DeviceEntry> devices;
    for (uint32_t slot = 1; slot <= 255; ++slot) Add(devices, 0x80000000u | (slot << 20));
    uint32_t handle = 7;
    EXPECT_FALSE(AllocDeviceHandleIn(devices, handle));
    EXPECT_EQ(handle, 0u);
    // Slot 9 freed while slot 255 is taken: the lowest free slot is given.
    devices.remove_if([](const DeviceEntry& e) { return e.deviceHandle == 0x80900000u; });
    ASSERT_TRUE(AllocDeviceHandleIn(devices, handle));
    EXPECT_EQ(handle, 0x80900000u);
}

}  // namespace
