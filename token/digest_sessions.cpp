// The digest sessions of one device and the handles that name them.
#include "token/digest_sessions.h"

bool DigestSessions::Open(uint32_t deviceHandle, std::unique_ptr<CObjHashBase> object,
                          uint32_t& handle) {
    handle = 0;
    const uint32_t base = (deviceHandle & DEVICE_HANDLE_MASK) | DIGEST_SLOT_BITS;
    for (uint32_t tried = 0; tried < kDigestSessionLevel.limit; ++tried) {
        const uint32_t index = lastIndex_ % kDigestSessionLevel.limit + 1;
        lastIndex_ = index;
        const uint32_t candidate = base | (index << kDigestSessionLevel.shift);
        if (Find(candidate) != nullptr) continue;
        sessions_.push_back(Session{candidate, std::move(object)});
        handle = candidate;
        return true;
    }
    return false;
}

CObjHashBase* DigestSessions::Find(uint32_t handle) const {
    for (const Session& session : sessions_) {
        if (session.handle == handle) return session.object.get();
    }
    return nullptr;
}

bool DigestSessions::End(uint32_t handle) {
    for (Session& session : sessions_) {
        if (session.handle != handle) continue;
        // Order does not matter: the last session takes its place (its object destroyed).
        if (&session != &sessions_.back()) session = std::move(sessions_.back());
        sessions_.pop_back();
        return true;
    }
    return false;
}
