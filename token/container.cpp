/*
 * Looks up session-key records by handle, allocates new handles for them, and wipes the reserve
 * area on destruction.
 */
#include "token/container.h"

#include "common/secure_wipe.h"
#include "token/handle_layout.h"

Container::~Container() {
    SecureWipe(reserveArea, sizeof(reserveArea));
}

bool Container::AllocSessionKeyHandle(uint32_t& handle) const {
    return AllocateHandle(
        sessionKeys, [](const SessionKeyRecord& key) { return key.handle; }, kSessionKeyLevel,
        containerHandle, handle);
}

// The pointer refers into the list and dangles once that record is erased.
SessionKeyRecord* Container::FindSessionKey(uint32_t handle) {
    for (auto& key : sessionKeys) {
        if (key.handle == handle) return &key;
    }
    return nullptr;
}
