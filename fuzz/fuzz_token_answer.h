#pragma once
// The token-answer target's call record, shared by its two files (the card commands and the
// token-layer operations, whose headers cannot meet in one file).
#include <cstdint>
#include <functional>
#include <vector>

#include "common/byte_array.h"
#include "common/pin_record.h"
#include "transport/device_records.h"

namespace fuzz {

struct Call {
  DeviceOpenInfo& info;
  uint8_t variant;  // picks argument sizes and flags
  ByteArray appId{"\x00\x01", 2};
  ByteArray containerId{"\x00\x02", 2};
  ByteArray keyRef{"\x00\x03", 2};
  ByteArray name;
  ByteArray data;  // what the caller hands in: variant-dependent length
  ByteArray out{"kept"};

  Call(DeviceOpenInfo& i, uint8_t v)
      : info(i), variant(v), name(32, 0), data(static_cast<uint32_t>(v) * 5u % 600u, 0x5A) {
    name.Data()[0] = 'A';
  }
  bool Bit(int n) const { return ((variant >> n) & 1) != 0; }
  uint32_t Count() const { return static_cast<uint32_t>(variant) * 97u; }
  ByteArray Ecc() const { return ByteArray(64, 0x11); }
};

inline PinRecord Pin(const Call&) {
  PinRecord pin;
  pin.Assign(ByteArray("123456"));
  return pin;
}

// The device and application operations that copy a token answer into the caller's buffers.
std::vector<std::function<void(Call&)>> TokenOperationCalls();

}  // namespace fuzz
