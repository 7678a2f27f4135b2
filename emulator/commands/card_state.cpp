#include "emulator/commands/card_state.h"

#include <openssl/crypto.h>

#include <utility>

#include "emulator/commands/pin_hash.h"

namespace {

void Wipe(std::vector<uint8_t>& bytes) {
    bytes.resize(bytes.capacity());  // the whole storage, also what lies past the content
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

CardPin& CardPin::operator=(CardPin&& other) noexcept {
    if (this != &other) {
        Wipe(value);
        value = std::move(other.value);
        other.value.clear();
        salt = std::move(other.salt);
        other.salt.clear();
        Wipe(hash);
        hash = std::move(other.hash);
        other.hash.clear();
        maxRetries = other.maxRetries;
        remaining = other.remaining;
        isDefault = other.isDefault;
        retryTaken = other.retryTaken;
    }
    return *this;
}

CardPin::~CardPin() {
    Wipe(value);
    Wipe(hash);
}

bool CardPin::Matches(const std::vector<uint8_t>& candidate) const {
    if (!value.empty()) {
        return candidate.size() == value.size() &&
               CRYPTO_memcmp(candidate.data(), value.data(), value.size()) == 0;
    }
    if (salt.empty() || hash.size() != CARD_PIN_HASH_SIZE) return false;
    std::vector<uint8_t> presented;
    const bool same = CardPinHash(candidate, salt, presented) &&
                      CRYPTO_memcmp(presented.data(), hash.data(), hash.size()) == 0;
    Wipe(presented);
    return same;
}

void CardPin::Set(const std::vector<uint8_t>& newValue) {
    Wipe(value);
    Wipe(hash);
    salt.clear();
    value = newValue;
}

CardState::CardState(const CardDefaults& d)
    : defaults(d), devAuthKey(d.devAuthKey), label(d.label) {}

CardState::~CardState() {
    Wipe(devAuthKey);
    Wipe(challenge);
    Wipe(defaults.devAuthKey);
}

void CardState::PowerCycle() {
    Wipe(challenge);
    deviceAuthenticated = false;
    sessionKeys.Clear();
    agreements.Clear();
    for (CardApplication& app : applications) {
        app.open = false;
        app.verified[0] = app.verified[1] = false;
        for (CardContainer& container : app.containers) container.open = false;
    }
}

CardApplication* CardState::FindByName(const std::string& name) {
    for (CardApplication& app : applications) {
        if (app.name == name) return &app;
    }
    return nullptr;
}

CardApplication* CardState::FindById(uint16_t appId) {
    for (CardApplication& app : applications) {
        if (app.appId == appId) return &app;
    }
    return nullptr;
}

std::vector<uint8_t> CardState::TakeChallenge() {
    std::vector<uint8_t> taken;
    taken.swap(challenge);
    return taken;
}

size_t CardState::UsedFileSpace() const {
    size_t used = 0;
    for (const CardApplication& app : applications) {
        for (const CardFile& file : app.files) used += file.content.size();
    }
    return used;
}

CardFile* CardApplication::FindFile(const std::string& fileName) {
    for (CardFile& file : files) {
        if (file.name == fileName) return &file;
    }
    return nullptr;
}

CardContainer* CardApplication::FindContainer(uint16_t containerId) {
    for (CardContainer& container : containers) {
        if (container.id == containerId) return &container;
    }
    return nullptr;
}

CardContainer* CardApplication::FindContainerByName(const std::string& containerName) {
    for (CardContainer& container : containers) {
        if (container.name == containerName) return &container;
    }
    return nullptr;
}

uint32_t CardApplication::LoginMask() const {
    uint32_t mask = 0;
    if (verified[CARD_PIN_ADMIN]) mask |= CARD_RIGHT_ADMIN;
    if (verified[CARD_PIN_USER]) mask |= CARD_RIGHT_USER;
    return mask;
}

bool CardApplication::RightsMet(uint32_t rights) const {
    return rights == CARD_RIGHT_ANYONE || (rights & LoginMask()) != 0;
}
