#pragma once
// Record handed from a device to a container before RSA signing. No operation fills it; it is
// kept and copied with its records.
#include <cstdint>

#include "common/byte_array.h"

struct KeyIdRecord {
    int32_t number = 0;
    ByteArray firstText;    // wiped by ByteArray itself
    ByteArray secondText;
};
