#include "emulator/commands/card_state.h"

#include <openssl/crypto.h>

#include <utility>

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
        maxRetries = other.maxRetries;
        remaining = other.remaining;
        isDefault = other.isDefault;
    }
    return *this;
}

CardPin::~CardPin() {
    Wipe(value);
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
    for (CardApplication& app : applications) {
        app.open = false;
        app.verified[0] = app.verified[1] = false;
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
