/*
 * Converts by shifting, so the result is the same on any host byte order: 0x01020304 gives 01 02
 * 03 04.
 */
#include "crypto/int_codec.h"

ByteArray Uint32ToBytesBE(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return ByteArray(bytes, sizeof(bytes));
}

uint32_t BytesToUint32BE(ByteArray bytes) {
  // This 0 looks the same as four zero bytes.
  if (bytes.Length() != 4) return 0;
  const uint8_t* p = bytes.Data();
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
