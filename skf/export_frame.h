#pragma once
// The frame every exported SKF_ function shares: trace, the function's own checks, its dispatch
// call and the mapping of the result, with every C++ exception caught and answered with
// SAR_UNKNOWNERR, so that nothing crosses the C interface.
#include <cstdint>
#include <cstring>

#include "common/status.h"
#include "common/trace.h"
#include "skf.h"

template <typename Body>
ULONG RunExport(const char* name, Body&& body) noexcept {
    ULONG result = SAR_UNKNOWNERR;
    try {
        TraceScope trace(name, &result);
        result = body();
    } catch (...) {
        result = SAR_UNKNOWNERR;
    }
    return result;
}

inline ULONG ToSar(const CallResult& result) { return MapStatusToSar(result); }

// Handles cross the interface as pointers carrying the 32-bit handle values. A pointer that no
// 32-bit value fits is a handle the tree cannot hold: it becomes a non-zero value that matches
// nothing (bit 31 clear).
constexpr uint32_t UNHELD_HANDLE = 0x7FFFFFFFu;
inline uint32_t HandleValue(const void* handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value > 0xFFFFFFFFu) return UNHELD_HANDLE;
    return static_cast<uint32_t>(value);
}
inline void* HandlePointer(uint32_t value) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// Bytes of a zero-terminated text before its zero, counting at most `limit` (so a text longer
// than `limit` reads as limit + 1).
inline uint32_t TextLength(const char* text, uint32_t limit) {
    return static_cast<uint32_t>(strnlen(text, static_cast<size_t>(limit) + 1));
}
