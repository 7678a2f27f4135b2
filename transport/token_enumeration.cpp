#include "transport/token_enumeration.h"

#include <string>

#include "platform/device_tree.h"
#include "transport/built_in_config.h"
#include "transport/transport.h"

namespace {

ByteArray ToByteArray(const std::string& text) {
  return ByteArray(text.data(), static_cast<uint32_t>(text.size()));
}

// One matching USB device of the first pass: its storage function and the pair that matched.
struct DeviceDetailStruct {
  std::string function;
  ByteArray usbId;
};

}  // namespace

std::vector<ByteArray> ConfiguredUsbIds() {
  std::vector<ByteArray> pairs;
  const ByteArray list = ByteArray(BuiltInConfig.usbIdList).ToLower();
  const ByteArray separator("||");
  uint32_t start = 0;
  while (start < list.Length()) {
    int32_t found = list.Find(separator, start);
    uint32_t end = found < 0 ? list.Length() : static_cast<uint32_t>(found);
    if (end > start) pairs.push_back(list.Mid(start, end - start));
    if (found < 0) break;
    start = end + separator.Length();
  }
  return pairs;
}

int EnumTokens(std::vector<EnumeratedDevice>& devices) {
  DeviceTree& tree = GetDeviceTree();
  std::vector<UsbDeviceEntry> present;
  if (!tree.ListUsbDevices(present)) return TR_ENUM_FAILED;

  // Pass 1: the devices of each configured pair, in order, that have a storage function.
  std::vector<DeviceDetailStruct> usbDeviceList;
  for (const ByteArray& pair : ConfiguredUsbIds()) {
    for (const UsbDeviceEntry& device : present) {
      if (ToByteArray(device.vidPid).ToLower() != pair) continue;
      std::string function;
      if (tree.FindStorageFunction(device.name, function)) usbDeviceList.push_back({function, pair});
    }
  }

  // Pass 2: the first CD-ROM unit of each storage function.
  for (const DeviceDetailStruct& entry : usbDeviceList) {
    std::vector<std::string> cdromDeviceList;
    if (!tree.ListCdromNodes(entry.function, cdromDeviceList) || cdromDeviceList.empty()) continue;
    const std::string& node = cdromDeviceList.front();
    if (node.empty() || node.find('\0') != std::string::npos) continue;
    EnumeratedDevice token;
    token.path = ToByteArray(node).ToLower();
    token.kind = DEVICE_KIND_SCSI;
    token.usbId = entry.usbId;
    devices.push_back(token);
  }
  return 0;
}
