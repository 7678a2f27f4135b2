/*
 * Checks which tokens device enumeration reports and in what order, over a fake sysfs tree and
 * over an emulated device set. A test fills its source and calls Enumerate(), which expects a
 * return of 0 and turns the result into plain path and id strings to compare. The installed device
 * tree is shared state behind a pointer, so SysfsEnumeration sets it before a test and clears it
 * afterwards. A test can install another tree in its place, to count listings or to make the walk
 * fail.
 */
#include <gtest/gtest.h>

#include "platform/device_tree.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/transport/transport_fixture.h"
#include "transport/transport.h"

namespace transport_test {
namespace {

struct Found {
  std::string path;
  std::string usbId;
};

std::vector<Found> Enumerate() {
  std::vector<EnumeratedDevice> devices(1);  // a stale entry the call must drop
  devices[0].path = "/dev/sg99";
  EXPECT_EQ(TransportEnumDevices(devices), 0);
  std::vector<Found> found;
  for (const EnumeratedDevice& device : devices) {
    EXPECT_EQ(device.kind, DEVICE_KIND_SCSI);
    // Both fields are read as C strings, so their data must end with a zero byte.
    found.push_back({reinterpret_cast<const char*>(device.path.Data()), reinterpret_cast<const char*>(device.usbId.Data())});
  }
  return found;
}

class SysfsEnumeration : public ::testing::Test {
 protected:
  void SetUp() override { InstallDeviceTree(&tree_); }
  void TearDown() override { InstallDeviceTree(nullptr); }
  FakeSysfs sysfs_;
  // Declared after sysfs_ because its initializer uses sysfs_.root(), and members are built in
  // declaration order.
  LinuxDeviceTree tree_{sysfs_.root()};
};

TEST_F(SysfsEnumeration, FindsConfiguredTokensInPairThenTreeOrder) {
  sysfs_.AddToken("1-1", "1ea8", "c011", /*composite=*/true, 3);
  sysfs_.AddToken("1-2", "1ea8", "c012", /*composite=*/false, 4);
  sysfs_.AddToken("1-3", "1ea8", "c013", /*composite=*/false, 5);  // third pair: listed too
  // Composite token without interface 01.
  sysfs_.AddDevice("1-4", "1ea8", "c011", 2);
  sysfs_.AddScsiUnit("1-4", sysfs_.AddInterface("1-4", 0, "usb-storage"), 14, 0, 0, 5, 14);
  // Storage interface driven by another driver.
  sysfs_.AddDevice("1-5", "1ea8", "c011", 2);
  sysfs_.AddInterface("1-5", 0, "usbhid");
  sysfs_.AddScsiUnit("1-5", sysfs_.AddInterface("1-5", 1, "uas"), 15, 0, 0, 5, 15);
  sysfs_.AddToken("1-6", "1ea8", "c099", false, 16);  // not configured
  // Two tokens of one pair, listed in the tree's (natural) order.
  sysfs_.AddToken("1-10", "1ea8", "c011", false, 10);
  sysfs_.AddToken("1-7", "1ea8", "c011", false, 7);
  // Two CD-ROM units: the first by SCSI address is taken.
  sysfs_.AddDevice("1-8", "1ea8", "c012", 1);
  const std::string twoUnits = sysfs_.AddInterface("1-8", 0, "usb-storage");
  // Address 8:0:1 is added before 8:0:0, so taking the first unit added would give sg9 instead of
  // sg8.
  sysfs_.AddScsiUnit("1-8", twoUnits, 8, 0, 1, 5, 9);
  sysfs_.AddScsiUnit("1-8", twoUnits, 8, 0, 0, 5, 8);
  // Upper-case identifiers.
  sysfs_.AddToken("1-9", "1EA8", "C011", false, 11);
  // A storage function without a CD-ROM unit.
  sysfs_.AddDevice("1-11", "1ea8", "c011", 1);
  sysfs_.AddScsiUnit("1-11", sysfs_.AddInterface("1-11", 0, "usb-storage"), 20, 0, 0, 0, 20);
  ASSERT_TRUE(sysfs_.ok());

  const std::vector<Found> found = Enumerate();
  // Pair order comes first, tree order second. Within the first pair the devices are 1-1, 1-7, 1-9
  // and 1-10; a plain string sort would put 1-10 ahead of 1-7.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dev/sg3", kFirstId},  {"/dev/sg7", kFirstId},  {"/dev/sg11", kFirstId}, {"/dev/sg10", kFirstId},
      {"/dev/sg4", kSecondId}, {"/dev/sg8", kSecondId}, {"/dev/sg5", kThirdId},
  };
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].path, expected[i].first) << i;
    EXPECT_EQ(found[i].usbId, expected[i].second) << i;
  }
}

TEST_F(SysfsEnumeration, NoTokenGivesAnEmptyList) {
  sysfs_.AddDevice("usb1", "1d6b", "0002", 1);
  EXPECT_TRUE(Enumerate().empty());
}

TEST_F(SysfsEnumeration, FailedWalkGivesAnEmptyList) {
  LinuxDeviceTree missing("/nonexistent-sysfs-root");
  InstallDeviceTree(&missing);
  // Enumerate() still expects 0 here: a failed walk shows up as an empty list, not as an error
  // code.
  EXPECT_TRUE(Enumerate().empty());
}

// One enumeration takes one listing of the USB devices, so that every configured pair sees the
// same devices (a token plugged in or out meanwhile is seen whole or not at all).
class CountingTree : public DeviceTree {
 public:
  explicit CountingTree(DeviceTree& inner) : inner_(inner) {}
  // Just the listing call is counted; the other two pass straight through to the inner tree.
  bool ListUsbDevices(std::vector<UsbDeviceEntry>& devices) override {
    ++listings;
    return inner_.ListUsbDevices(devices);
  }
  bool FindStorageFunction(const std::string& device, std::string& function) override {
    return inner_.FindStorageFunction(device, function);
  }
  bool ListCdromNodes(const std::string& function, std::vector<std::string>& nodes) override {
    return inner_.ListCdromNodes(function, nodes);
  }
  int listings = 0;

 private:
  DeviceTree& inner_;
};

TEST_F(SysfsEnumeration, OneListingPerEnumeration) {
  sysfs_.AddToken("1-1", "1ea8", "c011", false, 1);
  sysfs_.AddToken("1-2", "1ea8", "c013", false, 2);
  ASSERT_TRUE(sysfs_.ok());
  CountingTree counting(tree_);
  InstallDeviceTree(&counting);
  // The tokens belong to two different pairs, so one listing per pair would raise the count above
  // 1.
  EXPECT_EQ(Enumerate().size(), 2u);
  EXPECT_EQ(counting.listings, 1);
}

using EmulatedEnumeration = TransportTest;

TEST_F(EmulatedEnumeration, UpperCaseNamesAreLoweredAndStillReachTheToken) {
  EmulatedToken& token = AddToken("VID_1EA8&PID_C012", true, "/EMULATED/SG7");
  set_.AddToken(kFirstId, "", key_);
  const std::vector<Found> found = Enumerate();
  // The token added first comes second, because its pair follows kFirstId in the reported order.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].path, "/emulated/sg7");
  EXPECT_EQ(found[1].usbId, kSecondId);

  DeviceOpenInfo info;
  EXPECT_EQ(OpenAndConnect(token, info), 0);
  EXPECT_EQ(info.ChannelKey.Length(), 16u);
  TransportClose(info);
}

TEST_F(EmulatedEnumeration, RemovedTokensAreNotListed) {
  EmulatedToken& gone = AddToken();
  AddToken(kSecondId);
  set_.Remove(gone.DevicePath());
  std::vector<Found> found = Enumerate();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].usbId, kSecondId);
  set_.SetListFails(true);
  // The kSecondId token is still in the set, so the empty result comes from the failed listing.
  EXPECT_TRUE(Enumerate().empty());
}

}  // namespace
}  // namespace transport_test
