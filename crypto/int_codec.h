#pragma once
// 32-bit numbers to and from the 4-byte big-endian fields of command data.
#include <cstdint>

#include "common/byte_array.h"


// The value as 4 bytes, most significant first.
ByteArray Uint32ToBytesBE(uint32_t value);

// The 4 bytes read most significant first; any length other than 4 gives 0. The copy is wiped.
uint32_t BytesToUint32BE(ByteArray bytes);
