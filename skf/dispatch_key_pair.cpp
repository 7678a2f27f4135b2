// Dispatch functions of the key-pair and signature family.
#include <cstring>

#include "crypto/padding.h"
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "skf/input_bounds.h"
#include "token/key_blobs.h"

// Checks the arguments of key-pair, signature and public-key calls under the token lock, then
// hands them to the manager, or for ECC verification to the device itself. A zero handle gives
// ST_INVALID_HANDLE, and bad arguments are refused before the manager is obtained. RSA signing and
// verification do more than forward: both run their data through StripDigestInfo first, and
// signing also reverses the bytes the token returns. The bodies keep no state of their own between
// calls.
CallResult T_GenRSAKeyPair(uint32_t containerHandle, uint32_t bits, uint8_t* blob) {
    return RunDispatch("T_GenRSAKeyPair", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (blob == nullptr || !IsSupportedRsaBits(bits)) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.GenRSAKeyPair(containerHandle, bits, blob);
        });
    });
}

CallResult T_ImportRSAKeyPair(uint32_t containerHandle, uint32_t algId, const uint8_t* wrappedKey,
                              uint32_t wrappedLength, const uint8_t* encryptedKey,
                              uint32_t encryptedLength) {
    return RunDispatch("T_ImportRSAKeyPair", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (wrappedKey == nullptr || wrappedLength == 0 || encryptedKey == nullptr ||
            encryptedLength == 0) {
            return ST_INVALID_PARAM;
        }
        if (wrappedLength > kMaxRsaInputLength || encryptedLength > kMaxEncryptedKeyPairLength) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ImportRSAKeyPair(containerHandle, algId, wrappedKey, wrappedLength,
                                            encryptedKey, encryptedLength);
        });
    });
}

CallResult T_RSASignData(uint32_t containerHandle, const uint8_t* data, uint32_t length,
                         uint8_t* signature, uint32_t* signatureLength) {
    return RunDispatch("T_RSASignData", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (data == nullptr) return ST_INVALID_INDATA;
        if (length == 0 || length > kMaxRsaInputLength || signatureLength == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The data is read only for a container that is open.
            if (manager.FindContainer(containerHandle) == nullptr) return ST_INVALID_PARAM;
            const ByteArray given(data, length);
            ByteArray input;
            StripDigestInfo(given, input);
            const InternalStatus status = manager.RSASignData(
                containerHandle, input.Data(), input.Length(), signature, signatureLength);
            if (status == ST_OK && signature != nullptr) {
                // The token's order is least significant byte first.
                ByteArray reversed(signature, *signatureLength);
                reversed.Reverse();
                if (reversed.Length() != 0) {
                    std::memcpy(signature, reversed.Data(), reversed.Length());
                }
            }
            return status;
        });
    });
}

CallResult T_RSAVerify(uint32_t deviceHandle, const uint8_t* blob, const uint8_t* data,
                       uint32_t length, const uint8_t* signature, uint32_t signatureLength) {
    return RunDispatch("T_RSAVerify", [&] {
        if (blob == nullptr || !IsSupportedRsaBits(RsaBlobBits(blob))) {
            return ST_INVALID_PARAM;
        }
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        if (data == nullptr || length == 0 || signature == nullptr || signatureLength == 0 ||
            length > kMaxRsaInputLength) {
            return ST_INVALID_PARAM;
        }
        return WithManager([&](CSkfInterfaceManager& manager) {
            // The data is read only for a device that is connected.
            if (manager.FindDevice(deviceHandle) == nullptr) return ST_INVALID_PARAM;
            const ByteArray given(data, length);
            ByteArray digest;
            StripDigestInfo(given, digest);
            return manager.RSAVerify(deviceHandle, blob, digest.Data(), digest.Length(), signature,
                                     signatureLength);
        });
    });
}

// The algorithm identifier is accepted but unnamed, so its value has no effect on the key pair
// made.
CallResult T_GenECCKeyPair(uint32_t containerHandle, uint32_t /*algId*/, uint8_t* blob) {
    return RunDispatch("T_GenECCKeyPair", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (blob == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.GenECCKeyPair(containerHandle, blob);
        });
    });
}

CallResult T_ImportECCKeyPair(uint32_t containerHandle, const uint8_t* envelope) {
    return RunDispatch("T_ImportECCKeyPair", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        // The envelope arrives without a length, so only its pointer can be checked; the caller
        // must supply a complete one.
        if (envelope == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ImportECCKeyPair(containerHandle, envelope);
        });
    });
}

CallResult T_ECCSignData(uint32_t containerHandle, const uint8_t* digest, uint32_t length,
                         uint8_t* signature) {
    return RunDispatch("T_ECCSignData", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        if (digest == nullptr) return ST_INVALID_INDATA;
        // Tested ahead of the signature pointer: length 0 with a null signature gives
        // ST_BAD_INPUT, while another wrong length with a null signature gives ST_INVALID_PARAM.
        if (length == 0) return ST_BAD_INPUT;
        if (signature == nullptr) return ST_INVALID_PARAM;
        // Exactly SM2_VALUE_SIZE bytes are accepted, with no hashing, padding or truncation here.
        // This is also why the constant can stand in for the length in the call below.
        if (length != SM2_VALUE_SIZE) return ST_BAD_INPUT;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ECCSignData(containerHandle, digest, SM2_VALUE_SIZE, signature);
        });
    });
}

CallResult T_ECCVerify(uint32_t deviceHandle, const uint8_t* blob, const uint8_t* data,
                       uint32_t length, const uint8_t* signature) {
    return RunDispatch("T_ECCVerify", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // Any nonzero data length passes, whereas signing insists on SM2_VALUE_SIZE; a further
        // limit is up to the device.
        if (blob == nullptr || data == nullptr || length == 0 || signature == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithDevice(deviceHandle, [&](Device& device) {
            return device.ECCVerify(blob, data, length, signature);
        });
    });
}

CallResult T_ExportPublicKey(uint32_t containerHandle, int signFlag, uint8_t* blob,
                             uint32_t* blobLength) {
    return RunDispatch("T_ExportPublicKey", [&] {
        if (containerHandle == 0) return ST_INVALID_HANDLE;
        // Only the length pointer is required. The blob may be null, and the sign flag is passed
        // on without a range check.
        if (blobLength == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ExportPublicKey(containerHandle, signFlag, blob, blobLength);
        });
    });
}
