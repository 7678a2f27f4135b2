// PIN and application functions.
#include <cstring>

#include "common/byte_array.h"
#include "common/pin_record.h"
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

namespace {

// PIN texts are measured, copied into PinRecord objects and passed to the dispatch functions by
// the change, verify and unblock exports; SKF_CreateApplication passes its PINs on as plain text.
// Application handles come from SKF_CreateApplication or SKF_OpenApplication, so one of these must
// succeed before a PIN export or SKF_CloseApplication can be used. HandlePointer turns the 32-bit
// handle into the caller's pointer type and HandleValue turns it back. New handles reach the
// caller only when the status is ST_OK, whereas retry counters are handed straight to the dispatch
// functions.
constexpr uint32_t kPinMin = 6;
// PinLengthFits and ToPinRecord both give this limit to TextLength, so the length that was checked
// is the length that is copied.
constexpr uint32_t kPinMax = 512;   // what a PIN record holds

// Any other type is refused before a PIN is even measured.
bool IsPinType(ULONG type) { return type == ADMIN_TYPE || type == USER_TYPE; }

// Length check of a PIN text: at least 6 bytes, and no more than a PIN record holds (a longer
// PIN is refused rather than passed on as an empty one).
bool PinLengthFits(const char* pin) {
    // Both ends are inclusive: 5 bytes are refused, 6 and 512 pass, 513 are refused. Bytes are
    // counted, not characters, so two Chinese characters in UTF-8 already make 6.
    const uint32_t length = TextLength(pin, kPinMax);
    return length >= kPinMin && length <= kPinMax;
}

// The PIN text as a record (encoded flag 0). The text's length has been checked.
void ToPinRecord(const char* pin, PinRecord& record) {
    // The text is measured again instead of taking a length from the caller, so this must run only
    // after PinLengthFits has accepted the same text.
    const ByteArray text(pin, TextLength(pin, kPinMax));
    record.Assign(text);
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                           LPSTR szNewPin, ULONG* pulRetryCount) {
    return RunExport("SKF_ChangePIN", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // The retry counter is mandatory even for a caller that has no use for it.
        if (szOldPin == nullptr || szNewPin == nullptr || pulRetryCount == nullptr ||
            !IsPinType(ulPINType)) {
            return SAR_INVALIDPARAMERR;
        }
        // Both PINs are measured before either is sent, so a new PIN of bad length is refused
        // without the old one being tried. On this path *pulRetryCount keeps its earlier value.
        if (!PinLengthFits(szOldPin) || !PinLengthFits(szNewPin)) return SAR_PIN_LEN_RANGE;
        PinRecord oldPin;
        PinRecord newPin;
        ToPinRecord(szOldPin, oldPin);
        ToPinRecord(szNewPin, newPin);
        // pulRetryCount goes directly to the dispatch call, so what it holds after a failure is
        // decided there.
        return ToSar(
            T_ChangePIN(HandleValue(hApplication), ulPINType, oldPin, newPin, pulRetryCount));
    });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    return RunExport("SKF_GetPINInfo", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr ||
            pbDefaultPin == nullptr || !IsPinType(ulPINType)) {
            return SAR_INVALIDPARAMERR;
        }
        // The dispatch function fills a uint32_t, which is then converted to the caller's BOOL;
        // the two counters need no such step and are passed directly.
        uint32_t defaultPin = 0;
        const CallResult result = T_GetPINInfo(HandleValue(hApplication), ulPINType,
                                               pulMaxRetryCount, pulRemainRetryCount, &defaultPin);
        // On failure *pbDefaultPin is left as it was, so the caller must look at the return code
        // before reading it.
        if (result.status == ST_OK) *pbDefaultPin = static_cast<BOOL>(defaultPin);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                           ULONG* pulRetryCount) {
    return RunExport("SKF_VerifyPIN", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        if (szPIN == nullptr || pulRetryCount == nullptr || !IsPinType(ulPINType)) {
            return SAR_INVALIDPARAMERR;
        }
        // A PIN of impossible length is answered here and never reaches T_VerifyPIN.
        if (!PinLengthFits(szPIN)) return SAR_PIN_LEN_RANGE;
        PinRecord pin;
        ToPinRecord(szPIN, pin);
        return ToSar(T_VerifyPIN(HandleValue(hApplication), ulPINType, pin, pulRetryCount));
    });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                            ULONG* pulRetryCount) {
    return RunExport("SKF_UnblockPIN", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // There is no PIN type to test because position fixes the roles: the administrator PIN
        // comes first and the new user PIN second, here and in the dispatch call.
        if (szAdminPIN == nullptr || szNewUserPIN == nullptr || pulRetryCount == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        if (!PinLengthFits(szAdminPIN) || !PinLengthFits(szNewUserPIN)) return SAR_PIN_LEN_RANGE;
        PinRecord adminPin;
        PinRecord newUserPin;
        ToPinRecord(szAdminPIN, adminPin);
        ToPinRecord(szNewUserPIN, newUserPin);
        return ToSar(
            T_UnblockPIN(HandleValue(hApplication), adminPin, newUserPin, pulRetryCount));
    });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
    return RunExport("SKF_ClearSecureState", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        return ToSar(T_ClearSecureState(HandleValue(hApplication)));
    });
}

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                   DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                   DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication) {
    return RunExport("SKF_CreateApplication", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // A retry count of 0 is refused for either PIN, along with the null pointers.
        if (szAppName == nullptr || szAdminPin == nullptr || dwAdminPinRetryCount == 0 ||
            szUserPin == nullptr || dwUserPinRetryCount == 0 || phApplication == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // PINs that SKF_VerifyPIN would refuse make an application nobody can log into.
        if (TextLength(szAdminPin, kPinMin) < kPinMin || TextLength(szUserPin, kPinMin) < kPinMin) {
            return SAR_PIN_LEN_RANGE;
        }
        // The handle is received in a local, so a failed creation leaves *phApplication untouched.
        uint32_t handle = 0;
        const CallResult result =
            T_CreateApplication(HandleValue(hDev), szAppName, szAdminPin, dwAdminPinRetryCount,
                                szUserPin, dwUserPinRetryCount, dwCreateFileRights, &handle);
        if (result.status == ST_OK) *phApplication = HandlePointer(handle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return RunExport("SKF_EnumApplication", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        // The whole list is fetched on every call, even when only its size is asked for. The usual
        // pair of calls therefore asks twice, and the second answer may be longer if an
        // application was added in between.
        ByteArray list;
        const CallResult result = T_EnumApplication(HandleValue(hDev), list);
        if (result.status != ST_OK) return ToSar(result);
        const uint32_t length = list.Length();
        // The token's empty list (00 00) is announced as size 0.
        const uint32_t announced = (length == 2 && list.Data()[0] == 0) ? 0 : length;
        // A null buffer makes this a size query: a 5-byte list such as A 00 B 00 00 is announced
        // as 5.
        if (szAppName == nullptr) {
            *pulSize = announced;
            return SAR_OK;
        }
        // The caller's capacity is read before *pulSize is overwritten. With that 5-byte list and
        // a capacity of 4, nothing is copied, *pulSize becomes 5 and the caller can retry.
        if (*pulSize < length) {
            *pulSize = length;
            return SAR_BUFFER_TOO_SMALL;
        }
        // The guard keeps memcpy from being called with the data pointer of an empty array.
        if (length != 0) std::memcpy(szAppName, list.Data(), length);
        *pulSize = announced;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
    return RunExport("SKF_DeleteApplication", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (szAppName == nullptr) return SAR_INVALIDPARAMERR;
        // Deletion goes by name and device, so no application handle is needed or changed here.
        return ToSar(T_DeleteApplication(HandleValue(hDev), szAppName));
    });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
    return RunExport("SKF_OpenApplication", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (szAppName == nullptr || phApplication == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t handle = 0;
        const CallResult result = T_OpenApplication(HandleValue(hDev), szAppName, &handle);
        // Only a successful open writes the handle, which the caller later gives back to
        // SKF_CloseApplication.
        if (result.status == ST_OK) *phApplication = HandlePointer(handle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
    return RunExport("SKF_CloseApplication", [&]() -> ULONG {
        if (hApplication == nullptr) return SAR_INVALIDHANDLEERR;
        // The handle is passed by value, so the caller's variable still holds the old value after
        // closing and must not be used again.
        return ToSar(T_CloseApplication(HandleValue(hApplication)));
    });
}

}  // extern "C"
