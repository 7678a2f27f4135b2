// Dispatch functions of the session keys built so far: plaintext keys for a device or a
// container, generated keys and their export by handle, and the release of key, MAC and digest
// handles.
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "skf/input_bounds.h"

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

CallResult T_SetSymmKeyInContainer(uint32_t containerHandle, const uint8_t* key,
                                   uint32_t keyLength, uint32_t algorithm, uint32_t* keyHandle) {
    return RunDispatch("T_SetSymmKeyInContainer", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (keyLength > kMaxSymmetricKeyLength) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.SetSymmKeyInContainer(containerHandle, key, keyLength, algorithm,
                                                 keyHandle);
        });
    });
}

// Checks no argument: its export has checked the key-handle pointer; a handle no container holds
// is refused by the lookup.
CallResult T_GenerateKey(uint32_t containerHandle, uint32_t algorithm, uint32_t* keyHandle) {
    return RunDispatch("T_GenerateKey", [&] {
        return WithManager([&](CSkfInterfaceManager& manager) {
            Container* container = manager.FindContainer(containerHandle);
            return container ? container->GenerateKey(algorithm, keyHandle) : ST_INVALID_PARAM;
        });
    });
}

CallResult T_ExportSessionKeyByHandle(uint32_t keyHandle, int selector,
                                      const uint8_t* publicKeyBlob, ByteArray& output) {
    return RunDispatch("T_ExportSessionKeyByHandle", [&] {
        return WithManager([&](CSkfInterfaceManager& manager) {
            Container* container = manager.FindContainer(keyHandle);
            return container ? container->ExportSessionKeyByHandle(output, selector, keyHandle,
                                                                   publicKeyBlob)
                             : ST_INVALID_PARAM;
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
