// Dispatch functions of the digest family. The pointers to the digest length and the hash
// handle are checked by the exports only; the dispatch admits SHA-384, SHA-512 and MD5 too.
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "token/device.h"

CallResult T_DigestInit(uint32_t deviceHandle, uint32_t algorithmId, const uint8_t* publicKeyBlob,
                        const uint8_t* id, uint32_t idLength, uint32_t* hashHandle) {
    return RunDispatch("T_DigestInit", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // Runs before the device is looked up, so an unknown algorithm gives ST_INVALID_PARAM even
        // if the handle belongs to no device.
        if (!Device::IsDigestAlgorithm(algorithmId)) return ST_INVALID_PARAM;
        return WithDevice(deviceHandle, [&](Device& device) {
            // The key blob, the identifier and its length are forwarded untested. The work is done
            // on the device object, while the later calls go through the manager with the hash
            // handle alone.
            return device.DigestInit(algorithmId, publicKeyBlob, id, idLength, hashHandle);
        });
    });
}

CallResult T_Digest(uint32_t hashHandle, const uint8_t* data, uint32_t length, uint8_t* output,
                    uint32_t* outputLength) {
    return RunDispatch("T_Digest", [&] {
        if (hashHandle == 0) return ST_INVALID_HANDLE;
        // Empty input is refused, so this call does not give the digest of an empty message.
        if (data == nullptr || length == 0) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.Digest(hashHandle, data, length, output, outputLength);
        });
    });
}

CallResult T_DigestUpdate(uint32_t hashHandle, const uint8_t* data, uint32_t length) {
    // The pieces of a message are joined behind `hashHandle`; this layer holds no digest state
    // between calls.
    return RunDispatch("T_DigestUpdate", [&] {
        if (hashHandle == 0) return ST_INVALID_HANDLE;
        if (data == nullptr || length == 0) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DigestUpdate(hashHandle, data, length);
        });
    });
}

// Tests just the handle; both output pointers reach the manager as given.
CallResult T_DigestFinal(uint32_t hashHandle, uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_DigestFinal", [&] {
        if (hashHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DigestFinal(hashHandle, output, outputLength);
        });
    });
}
