// Dispatch functions of session-key wrapping and private-key decryption.
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "token/key_blobs.h"

// Checks and forwards the calls that wrap a new session key for a public key, import a wrapped
// one, or decrypt with a container's private key. Each body runs under the token lock and reaches
// the manager only after its own checks. Exports and import hand back a key handle through a
// required pointer, while the two decryptions test the container handle alone and rely on their
// callers for the rest.
CallResult T_RSAExportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                 const uint8_t* publicKeyBlob, uint8_t* wrapped,
                                 uint32_t* wrappedLength, uint32_t* keyHandle) {
    return RunDispatch("T_RSAExportSessionKey", [&] {
        // The record is checked before the handle, so a call with both wrong gets
        // ST_INVALID_PARAM. The null test has to stay first because RsaBlobBits reads the record.
        if (publicKeyBlob == nullptr || !IsSupportedRsaBits(RsaBlobBits(publicKeyBlob))) {
            return ST_INVALID_PARAM;
        }
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        // The wrapped buffer is not tested, so a null one reaches the manager; its length pointer
        // and the key handle pointer are required.
        if (wrappedLength == nullptr || keyHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.RSAExportSessionKey(containerHandle, algorithm, publicKeyBlob, wrapped,
                                               wrappedLength, keyHandle);
        });
    });
}

CallResult T_ECCExportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                 const uint8_t* publicKeyBlob, uint8_t* cipherBlob,
                                 uint32_t* keyHandle) {
    return RunDispatch("T_ECCExportSessionKey", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        // Here the output record itself is required, unlike the RSA buffer above, because no
        // length pointer goes with it.
        if (publicKeyBlob == nullptr || cipherBlob == nullptr || keyHandle == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ECCExportSessionKey(containerHandle, algorithm, publicKeyBlob,
                                               cipherBlob, keyHandle);
        });
    });
}

CallResult T_ImportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                              const uint8_t* wrapped, uint32_t length, uint32_t* keyHandle) {
    return RunDispatch("T_ImportSessionKey", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        // An empty wrapped key is refused here. Its length is not compared with any key size, and
        // the algorithm is passed on as given.
        if (wrapped == nullptr || length == 0 || keyHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ImportSessionKey(containerHandle, algorithm, wrapped, length,
                                            keyHandle);
        });
    });
}

// The exports have checked the block and the length pointer.
CallResult T_RsaPriKeyDecrypt(uint32_t containerHandle, int keyFlag, const uint8_t* block,
                              uint32_t length, uint8_t* plaintext, uint32_t* plaintextLength) {
    return RunDispatch("T_RsaPriKeyDecrypt", [&] {
        // The key flag, the block length and a possibly null plaintext pointer go to the manager
        // unchanged.
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.RsaPriKeyDecrypt(containerHandle, keyFlag, block, length, plaintext,
                                            plaintextLength);
        });
    });
}

CallResult T_EccPriKeyDecrypt(uint32_t containerHandle, int keyFlag, const uint8_t* cipherBlob,
                              uint64_t blobSize, uint8_t* plaintext, uint32_t* plaintextLength) {
    return RunDispatch("T_EccPriKeyDecrypt", [&] {
        // Only the handle is tested, so the record and the length pointer must be valid on entry.
        // The blob size stays 64 bits wide all the way to the manager call; narrowing it to 32
        // bits here would let a size of 4294967297 arrive as 1.
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.EccPriKeyDecrypt(containerHandle, keyFlag, cipherBlob, blobSize,
                                            plaintext, plaintextLength);
        });
    });
}
