// The device section: device authentication key (in the clear: a test token), label and the
// next AppId to hand out. The device authentication itself is volatile.
#include "emulator/saved_state_sections.h"

namespace saved_state {
namespace {

constexpr size_t kDevAuthKeySize = 16;
constexpr size_t kLabelMax = 32;

}  // namespace

bool EncodeDeviceSection(CardState& state, StateWriter& out) {
    out.Short(state.devAuthKey);
    out.Text(state.label);
    out.U16(state.nextAppId);
    return true;
}

bool DecodeDeviceSection(StateReader& in, CardState& state) {
    std::vector<uint8_t> key;
    std::string label;
    uint16_t nextAppId = 0;
    const bool ok = in.Short(kDevAuthKeySize, kDevAuthKeySize, key, "device key length") &&
                    in.Text(1, kLabelMax, label, "label length") && in.U16(nextAppId);
    if (ok) {
        state.devAuthKey.swap(key);  // `key` now holds the fresh state's key, wiped below
        state.label = label;
        state.nextAppId = nextAppId;
    }
    WipeBytes(key);
    return ok;
}

void KeepDeviceVolatile(const CardState& from, CardState& to) {
    to.deviceAuthenticated = from.deviceAuthenticated;
}

}  // namespace saved_state
