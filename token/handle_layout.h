#pragma once
// Handle layout of the handle tree and the one allocator every level uses.
//
// A handle is a 32-bit value with bit 31 set and bits 28 to 30 clear:
//   bits 20..27 device slot (1..255), 16..19 application index (1..15),
//   bits  8..15 container index (1..240), 0..7 session-key / agreement / MAC index (1..255).
// The parts below a handle's level are zero; 0 is never a valid handle. Handles are numbers,
// never pointers, and a value is free again as soon as its record is gone.
#include <cstdint>

constexpr uint32_t HANDLE_TOP_BIT = 0x80000000u;
constexpr uint32_t DEVICE_HANDLE_MASK = 0x8FF00000u;
constexpr uint32_t APPLICATION_HANDLE_MASK = 0x8FFF0000u;
constexpr uint32_t CONTAINER_HANDLE_MASK = 0x8FFFFF00u;
// Device part as some lookups take it: equal to DEVICE_HANDLE_MASK on every well-formed handle;
// a handle with any of bits 28..30 set matches no device either way.
constexpr uint32_t DEVICE_PART_MASK = 0xFFF00000u;
// A device's digest slot: container index 0xF1 under application index 0. Its low byte numbers
// the device's digest sessions (1..255); the first session of a device gets 0x12.
constexpr uint32_t DIGEST_SLOT_BITS = 0xF100u;
constexpr uint32_t DIGEST_SLOT_MASK = 0x000FFF00u;   // application and container parts
constexpr uint32_t HASH_HANDLE_BITS = 0xF112u;       // low bits of a device's first digest handle

// A handle in some device's digest slot with a session index (the device part is not looked at).
constexpr bool IsDigestHandle(uint32_t handle) {
    return (handle & DIGEST_SLOT_MASK) == DIGEST_SLOT_BITS && (handle & 0xFFu) != 0;
}

// One level of the tree: where its index sits and how many indices it has.
struct HandleLevel {
    uint32_t shift;   // bit position of the index
    uint32_t field;   // mask of the index after shifting
    uint32_t limit;   // highest index
};

constexpr HandleLevel kDeviceLevel{20, 0xFF, 255};
constexpr HandleLevel kApplicationLevel{16, 0x0F, 15};
constexpr HandleLevel kContainerLevel{8, 0xFF, 240};
constexpr HandleLevel kSessionKeyLevel{0, 0xFF, 255};
constexpr HandleLevel kDigestSessionLevel{0, 0xFF, 255};

constexpr uint32_t HandleIndex(uint32_t handle, const HandleLevel& level) {
    return (handle >> level.shift) & level.field;
}

// Picks the index of a new handle among those in use at one level:
//  1. the highest index in use + 1 while that stays within the limit;
//  2. otherwise the lowest index from 1 up that nothing uses;
//  3. none free: false and handle 0.
// `parent` is the handle of the level above (HANDLE_TOP_BIT for a device); `handleOf` gives the
// handle of one list element.
template <typename List, typename HandleOf>
bool AllocateHandle(const List& list, HandleOf handleOf, const HandleLevel& level,
                    uint32_t parent, uint32_t& handle) {
    handle = 0;
    uint32_t highest = 0;
    for (const auto& element : list) {
        const uint32_t index = HandleIndex(handleOf(element), level);
        if (index > highest) highest = index;
    }
    uint32_t chosen = 0;
    if (highest < level.limit) {
        chosen = highest + 1;
    } else {
        for (uint32_t candidate = 1; candidate <= level.limit && chosen == 0; ++candidate) {
            bool used = false;
            for (const auto& element : list) {
                if (HandleIndex(handleOf(element), level) == candidate) {
                    used = true;
                    break;
                }
            }
            if (!used) chosen = candidate;
        }
    }
    if (chosen == 0) return false;
    handle = parent | (chosen << level.shift);
    return true;
}
