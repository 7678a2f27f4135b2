/*
 * Copies, wipes and describes the two records that carry a token from enumeration to an open
 * connection. Copying a DeviceOpenInfo duplicates the handle number without opening the device
 * again, so a close through one copy leaves the old number in the others.
 */
#include "transport/device_records.h"

#include <string>

EnumeratedDevice::EnumeratedDevice(const EnumeratedDevice& other)
    : path(other.path), kind(other.kind), usbId(other.usbId) {}

EnumeratedDevice& EnumeratedDevice::operator=(const EnumeratedDevice& other) {
  if (this != &other) {
    path = other.path;
    kind = other.kind;
    usbId = other.usbId;
  }
  return *this;
}

EnumeratedDevice::~EnumeratedDevice() {
  path.Clear();
  usbId.Clear();
}

// The device service opens a token only when this text equals one it builds itself, so both sides
// must keep the same field order and separators. Path /dev/sr0 with kind 1 gives
// /dev/sr0|1|vid_1ea8&pid_c011.
ByteArray EnumeratedDevice::Describe() const {
  ByteArray text(path);
  text.Append("|");
  text.Append(std::to_string(kind).c_str());
  text.Append("|");
  text.Append(usbId);
  return text;
}

DeviceOpenInfo::DeviceOpenInfo(const DeviceOpenInfo& other)
    : deviceHandle(other.deviceHandle),
      ChannelKey(other.ChannelKey),
      reserveBuffer(other.reserveBuffer),
      device(other.device),
      tokenPublicModulus(other.tokenPublicModulus),
      reserveWord(other.reserveWord) {}

DeviceOpenInfo& DeviceOpenInfo::operator=(const DeviceOpenInfo& other) {
  if (this == &other) return *this;
  deviceHandle = other.deviceHandle;
  reserveWord = other.reserveWord;
  device = other.device;
  // ByteArrayBuffer assignment: wipe and copy when the content fits, otherwise keep.
  ChannelKey = other.ChannelKey;
  reserveBuffer = other.reserveBuffer;
  tokenPublicModulus = other.tokenPublicModulus;
  return *this;
}

DeviceOpenInfo::~DeviceOpenInfo() {
  ChannelKey.Clear();
  reserveBuffer.Clear();
  tokenPublicModulus.Clear();
}
