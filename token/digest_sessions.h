#pragma once
// The digest sessions of one device: each DigestInit gets a session and a hash handle of its
// own in the device's digest slot, so that several run side by side and none answers with
// another's state.
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/hash_object.h"
#include "token/handle_layout.h"

class DigestSessions {
public:
    DigestSessions() = default;
    DigestSessions(const DigestSessions&) = delete;   // owns the digest objects
    DigestSessions& operator=(const DigestSessions&) = delete;

    // Stores `object` as a new session under a new hash handle of the device: the device handle
    // | DIGEST_SLOT_BITS | index. False (handle 0, the object dropped) when all 255 indices are
    // taken by running sessions.
    bool Open(uint32_t deviceHandle, std::unique_ptr<CObjHashBase> object, uint32_t& handle);
    // The object of the running session of that hash handle, or null.
    CObjHashBase* Find(uint32_t handle) const;
    // Ends the session of that hash handle (its object destroyed); false when none runs under it.
    bool End(uint32_t handle);
    size_t Count() const { return sessions_.size(); }

private:
    struct Session {
        uint32_t handle;
        std::unique_ptr<CObjHashBase> object;
    };
    std::vector<Session> sessions_;   // in no particular order
    // Index of the handle given out last. The next is the first free one after it, wrapping from
    // 255 to 1, so that the value of an ended session comes back only after every other index:
    // a caller still holding it meets "no session", not a newer session's state.
    uint32_t lastIndex_ = HandleIndex(HASH_HANDLE_BITS, kDigestSessionLevel) - 1;
};
