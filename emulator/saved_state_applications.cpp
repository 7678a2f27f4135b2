// The applications section: per application its name, AppId, file-creation right and both PINs
// with their counters. A PIN goes in its saved form, a salted PBKDF2 hash (pin_hash.h): the card
// only compares PINs, so once saved it keeps no clear value in memory either. Which
// applications are open, which PINs are verified and which retries wait for their save is
// volatile.
#include "emulator/commands/pin_hash.h"
#include "emulator/saved_state_sections.h"

namespace saved_state {
namespace {

constexpr uint32_t kMaxRetries = 15;  // as the card accepts them at creation

// Replaces a clear PIN by its salted hash.
bool Seal(CardPin& pin) {
    if (pin.value.empty()) return pin.salt.size() == CARD_PIN_SALT_SIZE &&
                                  pin.hash.size() == CARD_PIN_HASH_SIZE;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
    if (!CardPinSalt(salt) || !CardPinHash(pin.value, salt, hash)) return false;
    pin.Set({});
    pin.salt.swap(salt);
    pin.hash.swap(hash);
    return true;
}

void EncodePin(const CardPin& pin, StateWriter& out) {
    out.U8(pin.maxRetries);
    out.U8(pin.remaining);
    out.U8(pin.isDefault ? 1 : 0);
    out.Bytes(pin.salt);
    out.Bytes(pin.hash);
}

bool DecodePin(StateReader& in, CardPin& pin) {
    uint8_t maxRetries = 0;
    uint8_t remaining = 0;
    if (!in.U8(maxRetries) || !in.InRange(maxRetries, 1, kMaxRetries, "PIN retry count") ||
        !in.U8(remaining) || !in.InRange(remaining, 0, maxRetries, "PIN retries left") ||
        !in.Flag(pin.isDefault, "PIN default flag") ||
        !in.Bytes(CARD_PIN_SALT_SIZE, pin.salt) || !in.Bytes(CARD_PIN_HASH_SIZE, pin.hash))
        return false;
    pin.maxRetries = maxRetries;
    pin.remaining = remaining;
    return true;
}

}  // namespace

bool EncodeApplicationsSection(CardState& state, StateWriter& out) {
    out.U16(static_cast<uint16_t>(state.applications.size()));
    for (CardApplication& app : state.applications) {
        if (!Seal(app.pins[CARD_PIN_ADMIN]) || !Seal(app.pins[CARD_PIN_USER])) return false;
        out.Text(app.name);
        out.U16(app.appId);
        out.U32(app.fileRights);
        EncodePin(app.pins[CARD_PIN_ADMIN], out);
        EncodePin(app.pins[CARD_PIN_USER], out);
    }
    return true;
}

bool DecodeApplicationsSection(StateReader& in, CardState& state) {
    uint16_t count = 0;
    if (!in.U16(count) ||
        !in.InRange(count, 0, state.defaults.maxApplications, "number of applications"))
        return false;
    state.applications.clear();
    state.applications.reserve(count);
    for (uint16_t n = 0; n < count; ++n) {
        state.applications.emplace_back();
        CardApplication& app = state.applications.back();
        if (!in.Text(1, CARD_NAME_MAX, app.name, "application name length") ||
            !in.U16(app.appId) || !in.InRange(app.appId, 1, 0xFFFF, "AppId") ||
            !in.U32(app.fileRights) || !DecodePin(in, app.pins[CARD_PIN_ADMIN]) ||
            !DecodePin(in, app.pins[CARD_PIN_USER]))
            return false;
        for (uint16_t m = 0; m < n; ++m) {
            const CardApplication& other = state.applications[m];
            if (other.name == app.name) return in.Fail("application name saved twice");
            if (other.appId == app.appId) return in.Fail("AppId saved twice");
        }
    }
    return true;
}

void KeepTakenRetries(const CardState& from, CardState& to) {
    for (CardApplication& app : to.applications) {
        for (const CardApplication& old : from.applications) {
            if (old.appId != app.appId) continue;
            for (size_t type = 0; type < 2; ++type) {
                CardPin& pin = app.pins[type];
                if (!old.pins[type].retryTaken) continue;
                pin.retryTaken = pin.remaining > 0;
                if (pin.retryTaken) --pin.remaining;
            }
        }
    }
}

bool RetriesWaiting(const CardState& state) {
    for (const CardApplication& app : state.applications) {
        if (app.pins[CARD_PIN_ADMIN].retryTaken || app.pins[CARD_PIN_USER].retryTaken) return true;
    }
    return false;
}

void RetriesSaved(CardState& state) {
    for (CardApplication& app : state.applications) {
        app.pins[CARD_PIN_ADMIN].retryTaken = app.pins[CARD_PIN_USER].retryTaken = false;
    }
}

void KeepApplicationsVolatile(const CardState& from, CardState& to) {
    for (CardApplication& app : to.applications) {
        for (const CardApplication& old : from.applications) {
            if (old.appId != app.appId) continue;
            app.open = old.open;
            app.verified[0] = old.verified[0];
            app.verified[1] = old.verified[1];
        }
    }
}

}  // namespace saved_state
