#pragma once
// One PIN as passed between the entry points, the manager and the PIN operations.
#include <cstdint>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"

class PinRecord {
public:
    static constexpr uint32_t kCapacity = 513;   // holds a PIN of at most 512 bytes

    PinRecord();
    PinRecord(const PinRecord& other);
    PinRecord& operator=(const PinRecord& other);
    ~PinRecord();                                // wipes the whole buffer

    // Flag 0; a text of at most 512 bytes replaces the PIN (the buffer is wiped first); a longer
    // text leaves the record empty.
    void Assign(const ByteArray& text);
    // Flag 0 and the buffer wiped.
    void Wipe();

    uint8_t encoded = 0;   // 0: PIN text as given; 1: value encoded by the PIN-entry module
    ByteArrayBuffer pin;   // capacity kCapacity
};
