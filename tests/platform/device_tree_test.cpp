/*
 * Checks the Linux device tree walk, the SCSI generic link and the host facts without needing a
 * token. The tree tests fill a FakeSysfs, point a LinuxDeviceTree at its root and compare what it
 * finds with what was built. The link tests use paths and handles that must be refused, and look
 * at whether output arguments stay untouched. The install tests replace a process-wide object by a
 * local one and must put the default back before the local one goes away.
 */
#include "platform/device_tree.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/host_facts.h"
#include "platform/scsi_link.h"
#include "tests/platform/fake_sysfs.h"

namespace {

TEST(LinuxDeviceTree, ListsDevicesInNaturalOrderWithoutInterfaces) {
  FakeSysfs sysfs;
  // Created before 1-2 and also first in plain text order, so only comparing the port numbers as
  // numbers, 2 before 10, gives the expected list.
  sysfs.AddDevice("1-10", "1ea8", "c011", 1);
  sysfs.AddDevice("1-2", "1EA8", "C012", 1);
  sysfs.AddDevice("usb1", "1d6b", "0002", 1);
  // This also puts an entry "1-2:1.0" beside the devices, which the listing must leave out.
  sysfs.AddInterface("1-2", 0, "usb-storage");
  sysfs.AddDevice("1-3", "zz", "c011", 1);  // unreadable identifier: not a device we can match
  ASSERT_TRUE(sysfs.ok());

  LinuxDeviceTree tree(sysfs.root());
  std::vector<UsbDeviceEntry> devices;
  ASSERT_TRUE(tree.ListUsbDevices(devices));
  // Four devices were added: the one with the unreadable vendor is dropped and the interface entry
  // does not count, which leaves three.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "1-2");
  EXPECT_EQ(devices[0].vidPid, "vid_1EA8&pid_C012");  // spelled as the tree gives it
  EXPECT_EQ(devices[1].name, "1-10");
  EXPECT_EQ(devices[2].name, "usb1");
}

TEST(LinuxDeviceTree, MissingTreeFailsTheWalk) {
  LinuxDeviceTree tree("/nonexistent-sysfs-root");
  std::vector<UsbDeviceEntry> devices;
  // A missing directory is reported as failure, so a caller can tell it from a tree without
  // devices.
  EXPECT_FALSE(tree.ListUsbDevices(devices));
}

TEST(LinuxDeviceTree, StorageFunctionOfCompositeAndPlainDevices) {
  FakeSysfs sysfs;
  // The composite token has its storage on interface 01 and the plain one on 00, hence the
  // different endings, 1.1 and 1.0, expected below.
  sysfs.AddToken("1-1", "1ea8", "c011", /*composite=*/true, 3);
  sysfs.AddToken("1-2", "1ea8", "c011", /*composite=*/false, 4);
  // Composite without interface 01.
  sysfs.AddDevice("1-3", "1ea8", "c011", 2);
  // Storage on 00 and 02 must not stand in for the missing 01 of a device with two interfaces.
  sysfs.AddInterface("1-3", 0, "usb-storage");
  sysfs.AddInterface("1-3", 2, "usb-storage");
  // Interface 01 driven by another driver.
  sysfs.AddDevice("1-4", "1ea8", "c011", 2);
  sysfs.AddInterface("1-4", 0, "usbhid");
  sysfs.AddInterface("1-4", 1, "uas");
  // Plain device without a driver.
  sysfs.AddDevice("1-5", "1ea8", "c011", 1);
  sysfs.AddInterface("1-5", 0, "");
  ASSERT_TRUE(sysfs.ok());

  LinuxDeviceTree tree(sysfs.root());
  struct Case {
    const char* device;
    bool found;
    const char* function;
  } cases[] = {
      {"1-1", true, "1-1:1.1"}, {"1-2", true, "1-2:1.0"}, {"1-3", false, ""},
      {"1-4", false, ""},       {"1-5", false, ""},       {"1-9", false, ""},
      {"../1-1", false, ""},
  };
  // The output string is compared only on success; for the other cases just the result counts.
  for (const Case& c : cases) {
    std::string function;
    EXPECT_EQ(tree.FindStorageFunction(c.device, function), c.found) << c.device;
    if (c.found) {
      EXPECT_EQ(function, c.function) << c.device;
    }
  }
}

TEST(LinuxDeviceTree, CdromNodesInScsiAddressOrder) {
  FakeSysfs sysfs;
  sysfs.AddDevice("2-1", "1ea8", "c011", 1);
  const std::string function = sysfs.AddInterface("2-1", 0, "usb-storage");
  // Address 6:0:0:1 is created before 6:0:0:0 and has the lower node number, so neither creation
  // order nor node number gives the expected result: sg12 comes before sg7.
  sysfs.AddScsiUnit("2-1", function, 6, 0, 1, 5, 7);   // second CD-ROM unit
  sysfs.AddScsiUnit("2-1", function, 6, 0, 0, 5, 12);  // first CD-ROM unit
  sysfs.AddScsiUnit("2-1", function, 6, 0, 2, 0, 8);   // a disk
  // A unit without a node is left out of the list and does not make the call fail.
  sysfs.AddScsiUnit("2-1", function, 6, 0, 3, 5, -1);  // CD-ROM without a generic node
  ASSERT_TRUE(sysfs.ok());

  LinuxDeviceTree tree(sysfs.root());
  std::vector<std::string> nodes;
  ASSERT_TRUE(tree.ListCdromNodes(function, nodes));
  EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/sg12", "/dev/sg7"}));

  std::vector<std::string> none;
  EXPECT_FALSE(tree.ListCdromNodes("9-9:1.0", none));
  EXPECT_TRUE(none.empty());
}

TEST(DeviceTreeSeam, InstallAndRestore) {
  FakeSysfs sysfs;
  LinuxDeviceTree fake(sysfs.root());
  InstallDeviceTree(&fake);
  EXPECT_EQ(&GetDeviceTree(), &fake);
  // Null brings the default tree back. Without it the global would keep pointing at a local that
  // is about to be destroyed.
  InstallDeviceTree(nullptr);
  EXPECT_NE(&GetDeviceTree(), &fake);
}

TEST(ScsiLink, OnlyScsiGenericNodesAreOpened) {
  struct Case {
    const char* path;
    bool generic;
  } cases[] = {
      {"/dev/sg0", true},       {"/dev/sg12", true},     {"/dev/sg", false},    {"/dev/sr0", false},
      {"/dev/sg1/../sda", false}, {"/dev/sg1 ", false},   {"/etc/passwd", false}, {"", false},
      {"/DEV/SG1", false},
  };
  LinuxScsiLink link;
  for (const Case& c : cases) {
    EXPECT_EQ(IsScsiGenericNodePath(c.path), c.generic) << c.path;
    // Only refused paths are opened, so the test does not touch a real device that happens to be
    // sg0 or sg12.
    if (!c.generic) {
      uint32_t handle = 77;
      EXPECT_FALSE(link.Open(c.path, handle)) << c.path;
      EXPECT_EQ(handle, 77u);
    }
  }
  uint32_t handle = 77;
  // The path is well formed, so this failure comes from opening the node and not from the name
  // check. The handle keeps its old value here too.
  EXPECT_FALSE(link.Open("/dev/sg99999", handle));
  EXPECT_EQ(handle, 77u);
}

TEST(ScsiLink, RequestsOnHandlesItDidNotOpenFail) {
  LinuxScsiLink link;
  uint8_t cdb[6] = {0xFF, 0x03, 0, 0, 0, 0};
  uint8_t data[64] = {};
  // A marker value: a refused request must not write the transfer count.
  size_t moved = 5;
  // 0 and 1 are normally open descriptors of the process, so the link has to know its own handles
  // and not just try the number.
  EXPECT_FALSE(link.Execute(0, cdb, sizeof(cdb), ScsiDirection::FromDevice, data, sizeof(data), 50, moved));
  EXPECT_FALSE(link.Execute(1, cdb, sizeof(cdb), ScsiDirection::FromDevice, data, sizeof(data), 50, moved));
  EXPECT_EQ(moved, 5u);
  link.Close(1);  // not ours: must not close standard output
  // Writing zero bytes prints nothing but still fails if the descriptor has been closed.
  EXPECT_NE(write(1, "", 0), -1);
}

TEST(HostFacts, LinuxFacts) {
  LinuxHostFacts facts;
  EXPECT_EQ(facts.ExecutableName(), "platform_tests");
  EXPECT_GE(facts.OsMajorVersion(), 2);
  uint32_t mine = facts.CurrentThreadId();
  uint32_t other = 0;
  // The join makes the result visible here. The main thread lives on meanwhile, so the two ids
  // cannot be one reused number.
  std::thread([&] { other = facts.CurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, other);

  FixedHostFacts fixed("iexplore.exe", 6, 0x01020304);
  InstallHostFacts(&fixed);
  EXPECT_EQ(GetHostFacts().ExecutableName(), "iexplore.exe");
  // Restores the real facts while the fixed object still exists; the next line shows they are
  // back.
  InstallHostFacts(nullptr);
  EXPECT_EQ(GetHostFacts().ExecutableName(), "platform_tests");
}

}  // namespace
