// Dispatch functions of the session keys built so far: the token-wide key of SKF_SetSymmKey and
// the release of key, MAC and digest handles.
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"

CallResult T_SetSymmKey(uint32_t deviceHandle, const uint8_t* key, uint32_t algorithm,
                        uint32_t* keyHandle) {
    return RunDispatch("T_SetSymmKey", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        if (key == nullptr || keyHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.SetSymmKey(deviceHandle, key, algorithm, keyHandle);
        });
    });
}

// Releasing what a handle names frees its index for the next key; without it an application
// that makes and closes keys runs out of the 255 session-key handles of a container.
CallResult T_CloseHandle(uint32_t handle) {
    return RunDispatch("T_CloseHandle", [&] {
        return WithManager([&](CSkfInterfaceManager& manager) {
            manager.CloseHandle(handle);
            return ST_OK;
        });
    });
}
