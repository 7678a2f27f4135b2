#pragma once
// Finding the tokens: the present USB devices whose vendor/product pair is configured, the
// storage function of each, and the first CD-ROM unit below it.
#include <string>
#include <vector>

#include "common/byte_array.h"
#include "platform/device_tree.h"
#include "transport/device_records.h"

// One match of an interface walk.
struct DeviceDetailStruct {
  ByteArray firstText;  // USB walk: the device's storage function; CD-ROM walk: the unit's node, lower case
  ByteArray usbId;      // USB walk: the configured pair that matched; CD-ROM walk: empty
};

enum class DeviceInterfaceClass { UsbDevice, Cdrom };

// The configured identifier pairs of BuiltInConfig, lower case, in order.
std::vector<ByteArray> ConfiguredUsbIds();

// One walk of the device tree, matches appended to `list` when one is given.
//   UsbDevice: the present USB devices whose pair (compared in lower case) is `filter`, in the
//              tree's order; each whose storage function is found gives {function, filter}.
//              `present`, when given, is a listing of the tree already taken (one enumeration
//              lists the devices once, so every pair sees the same devices).
//   Cdrom:     the CD-ROM units of the storage function `filter`, in order; each gives
//              {node in lower case, empty}.
// 0, or TR_SYSTEM_ERROR when the tree cannot be walked.
int EnumDeviceInterfaces(DeviceInterfaceClass interfaceClass, const ByteArray& filter,
                         std::vector<DeviceDetailStruct>* list,
                         const std::vector<UsbDeviceEntry>* present = nullptr);

// `buffer` holds a USB device's name in the device tree; on success it holds the name of the
// device's storage function (interface 01 of a composite device, interface 00 of a plain one,
// driven by the mass-storage driver). False, buffer unchanged, for any other device.
bool LookupParentIdPrefix(std::string& buffer);

// Appends one EnumeratedDevice per token found, ordered by configured pair, then by the device
// tree's order. 0, or TR_ENUM_FAILED (nothing appended) when the USB devices cannot be listed.
// A device whose storage function or CD-ROM unit cannot be found is left out.
int EnumTokens(std::vector<EnumeratedDevice>& devices);
