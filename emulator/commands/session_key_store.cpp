/*
 * Keeps the card's session keys in one vector and looks them up by location and reference. Add
 * makes room in a full location, numbers the new key and stamps it from a clock that Find also
 * advances, so lastUse orders the keys by use. Keys leave through the destructor or the move
 * assignment, and both wipe the bytes they drop.
 */
#include "emulator/commands/session_key_store.h"

#include <algorithm>
#include <utility>

#include "emulator/commands/card_command.h"

// Erasing from the middle of a vector shifts the later keys down through this operator. No
// destructor runs for the key being overwritten, so its bytes must be wiped here.
CardSessionKey& CardSessionKey::operator=(CardSessionKey&& other) noexcept {
    if (this != &other) {
        card::WipeBytes(key);
        card::WipeBytes(chain);
        appId = other.appId;
        containerId = other.containerId;
        reference = other.reference;
        algorithm = other.algorithm;
        key = std::move(other.key);
        lastUse = other.lastUse;
        session = other.session;
        cbc = other.cbc;
        paddingCode = other.paddingCode;
        chain = std::move(other.chain);
        other.key.clear();
        other.chain.clear();
    }
    return *this;
}

CardSessionKey::~CardSessionKey() {
    card::WipeBytes(key);
    card::WipeBytes(chain);
}

// The key and its reference stay usable. cbc and paddingCode keep their old values, so session
// alone tells whether a session is running.
void CardSessionKey::EndSession() {
    session = Session::None;
    card::WipeBytes(chain);
}

uint16_t CardSessionKeys::NextReference() {
    for (;;) {
        // 0 is skipped: after 0xFFFF comes 1, and if a held key already has 1 the loop goes on to
        // 2.
        lastReference_ = static_cast<uint16_t>(lastReference_ == 0xFFFF ? 1 : lastReference_ + 1);
        const bool used = std::any_of(keys_.begin(), keys_.end(), [&](const CardSessionKey& k) {
            return k.reference == lastReference_;
        });
        if (!used) return lastReference_;
    }
}

uint16_t CardSessionKeys::Add(uint16_t appId, uint16_t containerId, uint32_t algorithm,
                              const std::vector<uint8_t>& key) {
    size_t atLocation = 0;
    auto oldest = keys_.end();
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->appId != appId || it->containerId != containerId) continue;
        ++atLocation;
        if (oldest == keys_.end() || it->lastUse < oldest->lastUse) oldest = it;
    }
    // The smallest lastUse goes before the new key is added, so a location with 1024 keys still
    // has 1024 afterwards.
    if (atLocation >= kKeysPerLocation) keys_.erase(oldest);
    CardSessionKey added;
    added.appId = appId;
    added.containerId = containerId;
    added.reference = NextReference();
    added.algorithm = algorithm;
    added.key = key;
    added.lastUse = ++clock_;
    keys_.push_back(std::move(added));
    return keys_.back().reference;
}

// The pointer leads into keys_, so it must not be kept across a call that adds or removes keys.
CardSessionKey* CardSessionKeys::Find(uint16_t appId, uint16_t containerId, uint16_t reference) {
    for (CardSessionKey& key : keys_) {
        if (key.appId == appId && key.containerId == containerId && key.reference == reference) {
            key.lastUse = ++clock_;
            return &key;
        }
    }
    return nullptr;
}

void CardSessionKeys::ForgetContainer(uint16_t appId, uint16_t containerId) {
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                               [&](const CardSessionKey& k) {
                                   return k.appId == appId && k.containerId == containerId;
                               }),
                keys_.end());
}

void CardSessionKeys::ForgetApplication(uint16_t appId) {
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                               [&](const CardSessionKey& k) { return k.appId == appId; }),
                keys_.end());
}

void CardSessionKeys::Clear() {
    // The counters are kept: if the last reference was 7, the next key gets 8, not 1.
    keys_.clear();
}
