#pragma once
// The two records the transport fills: a token found by the enumeration, and the open-device
// record that every transport operation takes (each object of the handle tree keeps a copy).
#include <cstdint>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"

// How a token is reached. SCSI pass-through on the CD-ROM unit is the only kind we produce.
constexpr int32_t DEVICE_KIND_SCSI = 1;

// Capacities of the DeviceOpenInfo buffers (each holds capacity - 1 bytes).
constexpr uint32_t CHANNEL_KEY_CAPACITY = 33;      // 16-byte channel key, 32 at most
constexpr uint32_t RESERVE_BUFFER_CAPACITY = 33;
constexpr uint32_t TOKEN_MODULUS_CAPACITY = 129;   // 128-byte RSA modulus
constexpr uint32_t TOKEN_MODULUS_LENGTH = 128;

// One token found by TransportEnumDevices.
struct EnumeratedDevice {
  ByteArray path;    // the CD-ROM unit's node, lower case; also the device name shown to callers
  int32_t kind = 0;  // DEVICE_KIND_SCSI for every token the enumeration finds
  ByteArray usbId;   // the configured pair that matched, lower case: vid_xxxx&pid_xxxx

  EnumeratedDevice() = default;
  EnumeratedDevice(const EnumeratedDevice& other);
  EnumeratedDevice& operator=(const EnumeratedDevice& other);  // member-wise
  ~EnumeratedDevice();                                         // wipes both texts

  // "path|kind|usbId", the text that describes the token to the device service.
  ByteArray Describe() const;
};

// The open-device record.
struct DeviceOpenInfo {
  uint32_t deviceHandle = 0;  // link handle on the direct path (0: not open), service number otherwise
  ByteArrayBuffer ChannelKey{CHANNEL_KEY_CAPACITY};     // empty: no secure channel
  ByteArrayBuffer reserveBuffer{RESERVE_BUFFER_CAPACITY};  // copied with the record, unused
  EnumeratedDevice device;                              // the token this record belongs to
  ByteArrayBuffer tokenPublicModulus{TOKEN_MODULUS_CAPACITY};  // 128 bytes, least significant first
  int32_t reserveWord = 0;                              // copied with the record, unused

  DeviceOpenInfo() = default;
  // Every buffer gets the source's capacity and content.
  DeviceOpenInfo(const DeviceOpenInfo& other);
  // Copies handle, reserve word and device; each buffer's content only when it fits the
  // destination (the destination is wiped first); a buffer whose source does not fit is kept.
  DeviceOpenInfo& operator=(const DeviceOpenInfo& other);
  ~DeviceOpenInfo();  // wipes all three buffers
};
