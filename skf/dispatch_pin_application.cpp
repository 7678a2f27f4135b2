// Dispatch functions of the PIN and application families.
#include <vector>

#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "token/application.h"
#include "token/device.h"
#include "token/handle_layout.h"

namespace {
// Guards the PIN and application calls: it refuses zero handles, missing pointers and PIN types
// other than admin and user, then passes the request on under the token lock. PIN calls take an
// application handle and go to the manager. Creating, listing, deleting and opening start from a
// device handle, while closing derives the device from the application handle. Names and PINs
// given as C strings become ByteArray values only after their null checks.
bool IsPinType(uint32_t pinType) { return pinType == PIN_TYPE_ADMIN || pinType == PIN_TYPE_USER; }
}  // namespace

CallResult T_ChangePIN(uint32_t applicationHandle, uint32_t pinType, const PinRecord& oldPin,
                       const PinRecord& newPin, uint32_t* retries) {
    return RunDispatch("T_ChangePIN", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // The retry counter pointer is required even if the change succeeds. The two PIN records
        // are references, so there is no null to test, and their contents are not examined here.
        if (retries == nullptr || !IsPinType(pinType)) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ChangePIN(applicationHandle, pinType, oldPin, newPin, retries);
        });
    });
}

CallResult T_GetPINInfo(uint32_t applicationHandle, uint32_t pinType, uint32_t* maxRetries,
                        uint32_t* remainingRetries, uint32_t* defaultPin) {
    return RunDispatch("T_GetPINInfo", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // All three outputs must be present; a caller interested in one value still has to pass
        // the other two.
        if (maxRetries == nullptr || remainingRetries == nullptr || defaultPin == nullptr ||
            !IsPinType(pinType)) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.GetPINInfo(applicationHandle, pinType, maxRetries, remainingRetries,
                                      defaultPin);
        });
    });
}

// Holds the token lock for its whole body like the others: no PIN-entry module is ever loaded,
// so the verification never waits for a user.
CallResult T_VerifyPIN(uint32_t applicationHandle, uint32_t pinType, const PinRecord& pin,
                       uint32_t* retries) {
    return RunDispatch("T_VerifyPIN", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // A bad PIN type or missing counter pointer is refused before the manager is called, so
        // such a call makes no verification attempt.
        if (retries == nullptr || !IsPinType(pinType)) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.VerifyPIN(applicationHandle, pinType, pin, retries);
        });
    });
}

CallResult T_UnblockPIN(uint32_t applicationHandle, const PinRecord& adminPin,
                        const PinRecord& newUserPin, uint32_t* retries) {
    return RunDispatch("T_UnblockPIN", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // No PIN type is taken, as the parameters fix the roles: the admin PIN first, then the new
        // user PIN. The manager call keeps that order, and since both have the same type the
        // compiler would not notice a swap.
        if (retries == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.UnblockPIN(applicationHandle, adminPin, newUserPin, retries);
        });
    });
}

CallResult T_ClearSecureState(uint32_t applicationHandle) {
    return RunDispatch("T_ClearSecureState", [&] {
        // A nonzero handle that names no open application is not caught here; the manager decides
        // the answer.
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ClearSecureState(applicationHandle);
        });
    });
}

CallResult T_CreateApplication(uint32_t deviceHandle, const char* name, const char* adminPin,
                               uint32_t adminRetries, const char* userPin, uint32_t userRetries,
                               uint32_t createFileRights, uint32_t* applicationHandle) {
    return RunDispatch("T_CreateApplication", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // A retry limit of 0 is refused for either PIN. The strings must be known to be non-null
        // before ByteArray is built from them below, while the file-creation rights go on
        // unchecked.
        if (name == nullptr || adminPin == nullptr || adminRetries == 0 || userPin == nullptr ||
            userRetries == 0 || applicationHandle == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.CreateApplication(deviceHandle, ByteArray(name), ByteArray(adminPin),
                                             adminRetries, ByteArray(userPin), userRetries,
                                             createFileRights, applicationHandle);
        });
    });
}

// The token's list, fetched in two passes (its size, then the list) and appended whole.
CallResult T_EnumApplication(uint32_t deviceHandle, ByteArray& nameList) {
    return RunDispatch("T_EnumApplication", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The device is looked up here because the size pass is called on it directly; an
            // unknown handle ends with ST_INVALID_PARAM before either pass.
            Device* device = manager.FindDevice(deviceHandle);
            if (device == nullptr) return ST_INVALID_PARAM;
            uint32_t length = 0;
            // The null buffer asks for the size only. Both passes run under the one token lock, so
            // another dispatch call cannot change the list between them.
            InternalStatus status = device->EnumApplication(nullptr, &length);
            if (status != ST_OK) return status;
            // An empty vector may return a null data pointer, which would turn the second pass
            // into another size request. For length 0 one byte is allocated, but the length passed
            // on stays 0.
            std::vector<uint8_t> list(length == 0 ? 1 : length, 0);
            status = manager.EnumApplication(deviceHandle, list.data(), &length);
            // Uses the length as the second pass left it. The names are added after whatever the
            // caller's array already holds, and a failure or an empty list leaves that array
            // unchanged.
            if (status == ST_OK && length != 0) {
                nameList.Append(list.data(), length);
            }
            return status;
        });
    });
}

CallResult T_DeleteApplication(uint32_t deviceHandle, const char* name) {
    return RunDispatch("T_DeleteApplication", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // Must precede the ByteArray conversion below, which takes the name as a C string.
        if (name == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DeleteApplication(deviceHandle, ByteArray(name));
        });
    });
}

CallResult T_OpenApplication(uint32_t deviceHandle, const char* name,
                             uint32_t* applicationHandle) {
    return RunDispatch("T_OpenApplication", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // The output handle is required as well as the name, since an opened application could not
        // be addressed or closed without it.
        if (name == nullptr || applicationHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.OpenApplication(deviceHandle, ByteArray(name), applicationHandle);
        });
    });
}

CallResult T_CloseApplication(uint32_t applicationHandle) {
    return RunDispatch("T_CloseApplication", [&] {
        if (applicationHandle == 0) return ST_INVALID_HANDLE;
        // The mask keeps the part of the application handle that names its device, which is enough
        // for the lookup. The full handle is then passed to the device so it can pick the
        // application. If no connected device matches the masked part, the result is
        // ST_INVALID_PARAM.
        return WithDevice(applicationHandle & DEVICE_PART_MASK, [&](Device& device) {
            return device.CloseApplication(applicationHandle);
        });
    });
}
