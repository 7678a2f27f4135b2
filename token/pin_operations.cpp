// PIN verification, change and unblocking, PIN information and the host-side login state.
#include "apdu/device_commands.h"
#include "apdu/pin_cryptogram.h"
#include "token/application.h"
#include "token/ui_dynami_load.h"

namespace {

// A status word equal to 0x9000 is success. Anything else is sorted by the methods below into
// wrong PIN, locked PIN or plain failure, and the order of those tests matters where one code
// carries a count and another does not.
constexpr int SW_OK = 0x9000;
constexpr int SW_PIN_LOCKED = 0x6983;
constexpr int SW_DATA_INVALID = 0x6988;

// 63C0..63CF: wrong PIN, the retries left in the low four bits.
bool IsWrongPin(int sw) { return (sw & 0xFFF0) == 0x63C0 && (sw & ~0xFFFF) == 0; }

ByteArray TokenModulus(const DeviceOpenInfo& info) {
    return ByteArray(info.tokenPublicModulus.Data(), info.tokenPublicModulus.Length());
}

// Remaining retries (byte 1 of GET PIN INFO) of one PIN type; false when the token does not
// answer with at least two bytes.
bool ReadRemainingRetries(const Application& application, uint32_t pinType, uint32_t* retries) {
    ByteArray answer;
    if (ApduGetPinInfo(application.openInfo, pinType, application.AppId, answer) != SW_OK) {
        return false;
    }
    // Byte 1 exists only from a length of two on. On this path *retries keeps the value it had, so
    // callers turn false into ST_FAILED.
    if (answer.Length() < 2) return false;
    *retries = answer.Data()[1];
    return true;
}

// Both PINs of a change or unblock: the caller's when both are given, else from the PIN-entry
// module (which is never loaded: ST_UI_UNAVAILABLE).
InternalStatus ChoosePinPair(const Application& application, const PinRecord& first,
                             const PinRecord& second, PinRecord& firstOut, PinRecord& secondOut) {
    // It is both or neither: when just one PIN is given, it is ignored and the pair is asked for,
    // since the prompt fills both buffers.
    if (first.pin.Length() != 0 && second.pin.Length() != 0) {
        firstOut = first;
        secondOut = second;
        return ST_OK;
    }
    UtilForUI prompt;
    const InternalStatus status =
        prompt.InputPinPair(TokenModulus(application.openInfo), firstOut.pin, secondOut.pin);
    if (status != ST_OK) return status;
    // The module leaves PINs encoded under the PIN key, so the flag is set once the prompt has
    // succeeded. Caller-supplied records are copied with whatever flag they already carry.
    firstOut.encoded = 1;
    secondOut.encoded = 1;
    return ST_OK;
}

}  // namespace

// The PIN is taken from the first source that has one: the caller's record, the cached PIN of an
// earlier successful verification, then the prompt.
InternalStatus Application::VerifyPIN(const PinRecord& pin, uint32_t pinType, uint32_t* retries) {
    PinRecord chosen;
    if (pin.pin.Length() != 0) {
        chosen = pin;
    } else if (pinCache.pin.Length() != 0) {
        chosen = pinCache;
    } else {
        UtilForUI prompt;
        const InternalStatus status = prompt.InputPin(TokenModulus(openInfo), chosen.pin);
        if (status != ST_OK) return status;
        chosen.encoded = 1;
    }

    const int sw = ApduVerifyPin(chosen, openInfo, AppId, pinType);
    InternalStatus status;
    if (sw == SW_OK) {
        // State and cache change on success alone; a wrong or locked PIN leaves an earlier login
        // as it was.
        loginState = pinType == PIN_TYPE_USER ? LOGIN_USER : LOGIN_ADMIN;
        pinCache = chosen;
        status = ST_OK;
    } else if (IsWrongPin(sw)) {
        status = ST_PIN_INCORRECT;
    } else if (sw == SW_PIN_LOCKED) {
        status = ST_PIN_LOCKED;
    } else {
        status = ST_FAILED;
    }
    // The count is read after success and failure alike. If it can't be read, ST_FAILED replaces
    // the status worked out above.
    if (!ReadRemainingRetries(*this, pinType, retries)) return ST_FAILED;
    return status;
}

InternalStatus Application::ChangePIN(const PinRecord& oldPin, const PinRecord& newPin,
                                      uint32_t pinType, uint32_t* retries) {
    PinRecord first;
    PinRecord second;
    const InternalStatus chosen = ChoosePinPair(*this, oldPin, newPin, first, second);
    if (chosen != ST_OK) return chosen;

    const int sw = ApduChangePin(first, second, openInfo, AppId, pinType);
    if (sw == SW_OK) {
        // A success code holds no retry count, so a second command fetches it.
        return ReadRemainingRetries(*this, pinType, retries) ? ST_OK : ST_FAILED;
    }
    // Here the count comes from the code itself: 0x63C2 & 0x0F gives 2 retries, with no further
    // command.
    if (IsWrongPin(sw)) {
        *retries = static_cast<uint32_t>(sw & 0x0F);
        return ST_PIN_INCORRECT;
    }
    return sw == SW_PIN_LOCKED ? ST_PIN_LOCKED : ST_FAILED;
}

InternalStatus Application::UnblockPIN(const PinRecord& adminPin, const PinRecord& newUserPin,
                                       uint32_t* retries) {
    PinRecord first;
    PinRecord second;
    const InternalStatus chosen = ChoosePinPair(*this, adminPin, newUserPin, first, second);
    if (chosen != ST_OK) return chosen;

    const int sw = ApduUnblockPin(first, second, openInfo, AppId);
    if (sw == SW_OK) {
        // Unblocking ends the host-side login and wipes the cached PIN, so the next VerifyPIN
        // without a PIN must prompt. *retries is not written on this path.
        ClearSecureState();
        return ST_OK;
    }
    // 0x6988 counts as a wrong admin PIN too, but its low four bits are no count, so both codes
    // ask the token for the admin PIN's remaining retries.
    if (IsWrongPin(sw) || sw == SW_DATA_INVALID) {
        return ReadRemainingRetries(*this, PIN_TYPE_ADMIN, retries) ? ST_PIN_INCORRECT
                                                                     : ST_FAILED;
    }
    if (sw == SW_PIN_LOCKED) {
        *retries = 0;
        return ST_PIN_LOCKED;
    }
    return ST_FAILED;
}

// Unlike ReadRemainingRetries, a short answer is no error here: each missing byte is reported as
// 0. An answer of 0A 03 gives 10, 3 and 0.
InternalStatus Application::GetPINInfo(uint32_t pinType, uint32_t* maxRetries,
                                       uint32_t* remainingRetries, uint32_t* defaultPin) {
    ByteArray answer;
    if (ApduGetPinInfo(openInfo, pinType, AppId, answer) != SW_OK) return ST_FAILED;
    const uint32_t length = answer.Length();
    const uint8_t* data = answer.Data();
    *maxRetries = length > 0 ? data[0] : 0;
    *remainingRetries = length > 1 ? data[1] : 0;
    *defaultPin = length > 2 ? data[2] : 0;
    return ST_OK;
}

void Application::ClearSecureState() {
    loginState = LOGIN_NONE;
    pinCache.Wipe();
}
