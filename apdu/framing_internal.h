#pragma once
// Helpers shared by the command files of this folder.
#include <cstdint>
#include <initializer_list>

#include "common/byte_array.h"

namespace apdu_internal {

// Sum of the lengths of the fields plus `fixed`, or false when it would pass `limit`.
inline bool DataLength(std::initializer_list<const ByteArray*> fields, uint32_t fixed,
                       uint32_t limit, uint32_t& total) {
    uint64_t sum = fixed;
    for (const ByteArray* field : fields) sum += field->Length();
    if (sum > limit) return false;
    total = static_cast<uint32_t>(sum);
    return true;
}

inline uint32_t SumLengths(std::initializer_list<const ByteArray*> fields, uint32_t fixed) {
    uint32_t sum = fixed;
    for (const ByteArray* field : fields) sum += field->Length();
    return sum;
}

inline void AppendAll(ByteArray& command, std::initializer_list<const ByteArray*> fields) {
    for (const ByteArray* field : fields) command.Append(*field);
}

}  // namespace apdu_internal
