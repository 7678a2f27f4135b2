// Manager forwarding of the session-key, cipher and MAC families: the key or MAC handle finds
// its container by its container part and is passed on whole.
#include "skf.h"
#include "skf/skf_interface_manager.h"
#include "token/handle_layout.h"

namespace {

// Runs `call` on the container of a key or MAC handle; ST_INVALID_PARAM when none holds it.
template <typename Call>
InternalStatus OnKeyContainer(CSkfInterfaceManager& manager, uint32_t handle, Call&& call) {
    // The lookup is repeated for every call and no pointer is cached, so a container that went
    // away between two calls gives ST_INVALID_PARAM instead of a stale access. `call` runs before
    // this function returns, which is why the lambdas below may capture their parameters by
    // reference.
    Container* container = manager.FindContainer(handle);
    return container ? call(*container) : ST_INVALID_PARAM;
}

}  // namespace

// Goes to the device, not to a container, as the caller has just a device handle. No key length is
// passed, so the device has the algorithm alone to tell it how many bytes to read.
InternalStatus CSkfInterfaceManager::SetSymmKey(uint32_t deviceHandle, const uint8_t* key,
                                                uint32_t algorithm, uint32_t* keyHandle) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->SetSymmKey(key, algorithm, keyHandle) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::SetSymmKeyInContainer(uint32_t containerHandle,
                                                           const uint8_t* key, uint32_t keyLength,
                                                           uint32_t algorithm,
                                                           uint32_t* keyHandle) {
    return OnKeyContainer(*this, containerHandle, [&](Container& c) {
        // The algorithm moves to the front in the container's argument order; the key length is
        // handed on unchecked.
        return c.SetSymmKeyInContainer(algorithm, key, keyLength, keyHandle);
    });
}

void CSkfInterfaceManager::CloseHandle(uint32_t handle) {
    if (IsDigestHandle(handle)) {
        Device* device = FindDevice(handle & DEVICE_PART_MASK);
        if (device != nullptr) device->ReleaseHashHandle(handle);
        return;
    }
    if (HandleIndex(handle, kSessionKeyLevel) == 0) return;   // a container or higher: not ours
    Container* container = FindContainer(handle);
    if (container != nullptr) container->CloseKeyHandle(handle);
}

// The handle is used twice: its container part finds the object, then the whole value tells that
// container which key to set up.
InternalStatus CSkfInterfaceManager::EncryptInit(uint32_t keyHandle,
                                                 const BLOCKCIPHERPARAM& param) {
    return OnKeyContainer(*this, keyHandle,
                          [&](Container& c) { return c.EncryptInit(keyHandle, param); });
}

// One-call form for data that is complete; longer input goes through EncryptUpdate and
// EncryptFinal.
InternalStatus CSkfInterfaceManager::Encrypt(uint32_t keyHandle, const uint8_t* data,
                                             uint32_t length, uint8_t* output,
                                             uint32_t* outputLength) {
    return OnKeyContainer(*this, keyHandle, [&](Container& c) {
        return c.Encrypt(keyHandle, data, length, output, outputLength);
    });
}

// Nothing here checks that EncryptInit came before; the container receives the calls in whatever
// order they arrive. If the device is disconnected between two pieces, the next piece gets
// ST_INVALID_PARAM.
InternalStatus CSkfInterfaceManager::EncryptUpdate(uint32_t keyHandle, const uint8_t* data,
                                                   uint32_t length, uint8_t* output,
                                                   uint32_t* outputLength) {
    return OnKeyContainer(*this, keyHandle, [&](Container& c) {
        return c.EncryptUpdate(keyHandle, data, length, output, outputLength);
    });
}

// Takes no data, so whatever it writes can come only from what the earlier calls left in the
// container.
InternalStatus CSkfInterfaceManager::EncryptFinal(uint32_t keyHandle, uint8_t* output,
                                                  uint32_t* outputLength) {
    return OnKeyContainer(*this, keyHandle, [&](Container& c) {
        return c.EncryptFinal(keyHandle, output, outputLength);
    });
}

InternalStatus CSkfInterfaceManager::DecryptInit(uint32_t keyHandle,
                                                 const BLOCKCIPHERPARAM& param) {
    return OnKeyContainer(*this, keyHandle,
                          [&](Container& c) { return c.DecryptInit(keyHandle, param); });
}

InternalStatus CSkfInterfaceManager::Decrypt(uint32_t keyHandle, const uint8_t* data,
                                             uint32_t length, uint8_t* output,
                                             uint32_t* outputLength) {
    return OnKeyContainer(*this, keyHandle, [&](Container& c) {
        return c.Decrypt(keyHandle, data, length, output, outputLength);
    });
}

// Progress of the decryption is not kept in this class, so the same key handle must be given for
// all pieces of one message.
InternalStatus CSkfInterfaceManager::DecryptUpdate(uint32_t keyHandle, const uint8_t* data,
                                                   uint32_t length, uint8_t* output,
                                                   uint32_t* outputLength) {
    return OnKeyContainer(*this, keyHandle, [&](Container& c) {
        return c.DecryptUpdate(keyHandle, data, length, output, outputLength);
    });
}

InternalStatus CSkfInterfaceManager::DecryptFinal(uint32_t keyHandle, uint8_t* output,
                                                  uint32_t* outputLength) {
    return OnKeyContainer(*this, keyHandle, [&](Container& c) {
        return c.DecryptFinal(keyHandle, output, outputLength);
    });
}

// The parameter is a writable pointer here, not a const reference as in EncryptInit, and is passed
// on without a null check. The following MAC calls take the handle returned in macHandle, not the
// key handle.
InternalStatus CSkfInterfaceManager::MacInit(uint32_t keyHandle, BLOCKCIPHERPARAM* param,
                                             uint32_t* macHandle) {
    return OnKeyContainer(*this, keyHandle,
                          [&](Container& c) { return c.MacInit(keyHandle, param, macHandle); });
}

InternalStatus CSkfInterfaceManager::Mac(uint32_t macHandle, const uint8_t* data,
                                         uint32_t length, uint8_t* mac, uint32_t* macLength) {
    // A MAC handle carries the same container part as the key it came from, so the helper for key
    // handles serves it unchanged.
    return OnKeyContainer(*this, macHandle, [&](Container& c) {
        return c.Mac(macHandle, data, length, mac, macLength);
    });
}

// Only absorbs data and has no output; the result is fetched with MacFinal.
InternalStatus CSkfInterfaceManager::MacUpdate(uint32_t macHandle, const uint8_t* data,
                                               uint32_t length) {
    return OnKeyContainer(*this, macHandle,
                          [&](Container& c) { return c.MacUpdate(macHandle, data, length); });
}

InternalStatus CSkfInterfaceManager::MacFinal(uint32_t macHandle, uint8_t* mac,
                                              uint32_t* macLength) {
    // macLength is passed through as given and stays unwritten when the handle does not resolve.
    return OnKeyContainer(*this, macHandle,
                          [&](Container& c) { return c.MacFinal(macHandle, mac, macLength); });
}
