// Copying a token's answer (a name list, a certificate) out to a caller's buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/byte_array.h"
#include "common/status.h"

// Size query with a null buffer; a short buffer gives ST_BUFFER_TOO_SMALL with the size needed
// and is left untouched.
inline InternalStatus HandOut(const ByteArray& answer, uint8_t* buffer, uint32_t* size) {
    const uint32_t length = answer.Length();
    if (buffer == nullptr) {
        *size = length;
        return ST_OK;
    }
    if (*size < length) {
        *size = length;
        return ST_BUFFER_TOO_SMALL;
    }
    if (length != 0) std::memcpy(buffer, answer.Data(), length);
    *size = length;
    return ST_OK;
}
