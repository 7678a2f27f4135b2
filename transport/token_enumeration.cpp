/*
 * Finds the connected tokens by matching USB devices against the configured identifiers and
 * following each match to its CD-ROM unit. EnumTokens lists the USB devices once, then calls
 * EnumDeviceInterfaces for each configured pair and again for each storage function found. The
 * first text of a USB result is the filter for the CD-ROM search, so the two passes must run in
 * this order.
 */
#include "transport/token_enumeration.h"

#include "platform/device_tree.h"
#include "transport/built_in_config.h"
#include "transport/transport.h"

namespace {

ByteArray ToByteArray(const std::string& text) {
  return ByteArray(text.data(), static_cast<uint32_t>(text.size()));
}

std::string ToString(const ByteArray& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Length());
}

}  // namespace

// Splits the lower-cased list at "||" and skips empty pieces. For "AA||BB" the first separator is
// at 2, giving "aa"; the search resumes at 4, finds none, and takes "bb" up to the end. Order
// matters, because ModelCommandP2 chooses its value by position.
std::vector<ByteArray> ConfiguredUsbIds() {
  std::vector<ByteArray> listPV;
  const ByteArray baVidPid = ByteArray(BuiltInConfig.usbIdList).ToLower();
  const ByteArray separator("||");
  uint32_t start = 0;
  while (start < baVidPid.Length()) {
    int32_t found = baVidPid.Find(separator, start);
    uint32_t end = found < 0 ? baVidPid.Length() : static_cast<uint32_t>(found);
    if (end > start) listPV.push_back(baVidPid.Mid(start, end - start));
    if (found < 0) break;
    start = end + separator.Length();
  }
  return listPV;
}

// The buffer is both input and output: a USB device name goes in and its storage function comes
// out. On false it keeps the original name.
bool LookupParentIdPrefix(std::string& buffer) {
  std::string function;
  if (!GetDeviceTree().FindStorageFunction(buffer, function) || function.empty()) return false;
  buffer = function;
  return true;
}

int EnumDeviceInterfaces(DeviceInterfaceClass interfaceClass, const ByteArray& filter,
                         std::vector<DeviceDetailStruct>* list, const std::vector<UsbDeviceEntry>* present) {
  DeviceTree& tree = GetDeviceTree();
  if (interfaceClass == DeviceInterfaceClass::UsbDevice) {
    std::vector<UsbDeviceEntry> listed;
    // A caller may pass its own listing, as EnumTokens does, so that all pairs are matched against
    // the same snapshot.
    if (present == nullptr) {
      if (!tree.ListUsbDevices(listed)) return TR_SYSTEM_ERROR;
      present = &listed;
    }
    const ByteArray pair = filter.ToLower();
    for (const UsbDeviceEntry& device : *present) {
      if (ToByteArray(device.vidPid).ToLower() != pair) continue;
      std::string prefix = device.name;
      if (LookupParentIdPrefix(prefix) && list != nullptr) list->push_back({ToByteArray(prefix), pair});
    }
    return 0;
  }

  std::vector<std::string> nodes;
  if (!tree.ListCdromNodes(ToString(filter), nodes)) return TR_SYSTEM_ERROR;
  for (const std::string& node : nodes) {
    // A path is usually passed on as a C string, which would end at an embedded NUL, so such names
    // are skipped.
    if (node.empty() || node.find('\0') != std::string::npos) continue;
    if (list != nullptr) list->push_back({ToByteArray(node).ToLower(), ByteArray()});
  }
  return 0;
}

// Appends to devices without clearing it. Failures are returned before the first append, so they
// leave the list as it was; finding no token is still 0.
int EnumTokens(std::vector<EnumeratedDevice>& devices) {
  std::vector<UsbDeviceEntry> present;
  if (!GetDeviceTree().ListUsbDevices(present)) return TR_ENUM_FAILED;

  // Pass 1: the devices of each configured pair, in order, that have a storage function.
  std::vector<DeviceDetailStruct> usbDeviceList;
  for (const ByteArray& pair : ConfiguredUsbIds()) {
    std::vector<DeviceDetailStruct> matches;
    if (EnumDeviceInterfaces(DeviceInterfaceClass::UsbDevice, pair, &matches, &present) != 0) return TR_ENUM_FAILED;
    usbDeviceList.insert(usbDeviceList.end(), matches.begin(), matches.end());
  }

  // Pass 2: the first CD-ROM unit of each storage function; a failed or empty walk skips it.
  for (const DeviceDetailStruct& entry : usbDeviceList) {
    std::vector<DeviceDetailStruct> cdromDeviceList;
    if (EnumDeviceInterfaces(DeviceInterfaceClass::Cdrom, entry.firstText, &cdromDeviceList) != 0 ||
        cdromDeviceList.empty()) {
      continue;
    }
    EnumeratedDevice token;
    token.path = cdromDeviceList.front().firstText;
    token.kind = DEVICE_KIND_SCSI;
    // The CD-ROM entry has an empty usbId, so the pair comes from the first pass; ModelCommandP2
    // needs it later.
    token.usbId = entry.usbId;
    devices.push_back(token);
  }
  return 0;
}
