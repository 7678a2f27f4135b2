// Dispatch functions of the operations on caller-held keys. The raw RSA operations check the
// record before the handle, as their exports do.
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"
#include "token/device.h"
#include "token/key_blobs.h"

namespace {

// The record, the handle and the arguments of a raw RSA operation, in that order. The input
// must be one modulus long: compared with BitLen / 8, so no product can wrap.
InternalStatus CheckRawRsaArguments(uint32_t deviceHandle, const uint8_t* blob,
                                    const uint8_t* input, uint32_t inputLength,
                                    const uint32_t* outputLength) {
    // The null test must come first, because RsaBlobBits reads the blob. With a bad blob and a
    // zero handle together the answer is ST_INVALID_PARAM, so moving the handle check up would
    // change the code a caller sees.
    if (blob == nullptr || !IsSupportedRsaBits(RsaBlobBits(blob))) return ST_INVALID_PARAM;
    // Tells only zero apart. A nonzero handle that names no device passes here and is left to the
    // manager call.
    if (deviceHandle == 0) return ST_INVALID_HANDLE;
    // The output buffer is not among the parameters, so a null one goes on to the manager; the
    // length pointer is required in every case.
    if (input == nullptr || inputLength == 0 || outputLength == nullptr) return ST_INVALID_PARAM;
    // With a blob of 2048 bits the input must be exactly 2048 / 8 = 256 bytes; 255 or 257 is
    // refused. Shorter data is not padded here, so the caller has to bring a full block.
    if (inputLength != RsaBlobBits(blob) / 8) return ST_INVALID_PARAM;
    return ST_OK;
}

}  // namespace

// Makes a key pair size check and then lets the device fill the caller's record. No buffer length
// is passed along, so the caller must supply room for the whole private-key record.
CallResult T_GenExtRSAKey(uint32_t deviceHandle, uint32_t bits, uint8_t* privateKeyBlob) {
    return RunDispatch("T_GenExtRSAKey", [&] {
        // The handle is tested before the other arguments here, the reverse of the raw RSA
        // operations below.
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        if (privateKeyBlob == nullptr || !IsSupportedRsaBits(bits)) return ST_INVALID_PARAM;
        // A zero handle has already given ST_INVALID_HANDLE; a nonzero one that matches no
        // connected device gives ST_INVALID_PARAM from this lookup.
        return WithDevice(deviceHandle, [&](Device& device) {
            return device.GenExtRSAKey(bits, privateKeyBlob);
        });
    });
}

CallResult T_ExtRSAPubKeyOperation(uint32_t deviceHandle, const uint8_t* publicKeyBlob,
                                   const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                   uint32_t* outputLength) {
    return RunDispatch("T_ExtRSAPubKeyOperation", [&] {
        const InternalStatus checked =
            CheckRawRsaArguments(deviceHandle, publicKeyBlob, input, inputLength, outputLength);
        // Returning before WithManager means a refused argument keeps its own code even when the
        // manager is not ready, which would otherwise give ST_FAILED.
        if (checked != ST_OK) return checked;
        // The handle itself is handed to the manager instead of a looked-up device, so the answer
        // for an unknown handle is the manager's.
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ExtRSAPubKeyOperation(deviceHandle, publicKeyBlob, input, inputLength,
                                                 output, outputLength);
        });
    });
}

CallResult T_ExtRSAPriKeyOperation(uint32_t deviceHandle, const uint8_t* privateKeyBlob,
                                   const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                   uint32_t* outputLength) {
    return RunDispatch("T_ExtRSAPriKeyOperation", [&] {
        // The same check serves the private-key record: the modulus size is read from it with
        // RsaBlobBits, and the input must match that size just as for the public operation.
        const InternalStatus checked =
            CheckRawRsaArguments(deviceHandle, privateKeyBlob, input, inputLength, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ExtRSAPriKeyOperation(deviceHandle, privateKeyBlob, input,
                                                 inputLength, output, outputLength);
        });
    });
}

CallResult T_ExtECCEncrypt(uint32_t deviceHandle, const uint8_t* publicKeyBlob,
                           const uint8_t* plaintext, uint32_t length, uint8_t* cipherBlob) {
    return RunDispatch("T_ExtECCEncrypt", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // Any nonzero plaintext length passes. The cipher record comes without a size, so its
        // buffer must be large enough for this length before the call is made.
        if (publicKeyBlob == nullptr || plaintext == nullptr || length == 0 ||
            cipherBlob == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithDevice(deviceHandle, [&](Device& device) {
            return device.ExtECCEncrypt(publicKeyBlob, plaintext, length, cipherBlob);
        });
    });
}

CallResult T_ExtECCDecrypt(uint32_t deviceHandle, const uint8_t* privateKeyBlob,
                           const uint8_t* cipherBlob, uint8_t* plaintext,
                           uint32_t* plaintextLength) {
    return RunDispatch("T_ExtECCDecrypt", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // The plaintext pointer is left out of this test on purpose of the signature: a null one
        // reaches the device together with the required length pointer.
        if (privateKeyBlob == nullptr || cipherBlob == nullptr || plaintextLength == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithDevice(deviceHandle, [&](Device& device) {
            return device.ExtECCDecrypt(privateKeyBlob, cipherBlob, plaintext, plaintextLength);
        });
    });
}

CallResult T_ExtECCSign(uint32_t deviceHandle, const uint8_t* privateKeyBlob, const uint8_t* data,
                        uint32_t length, uint8_t* signatureBlob) {
    return RunDispatch("T_ExtECCSign", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // The data length only has to be nonzero here; no digest size is enforced, unlike in
        // T_ECCSignData.
        if (privateKeyBlob == nullptr || data == nullptr || length == 0 ||
            signatureBlob == nullptr) {
            return ST_INVALID_PARAM;
        }
        // Goes through the manager, while the other three ECC operations on caller-held keys act
        // on the device directly. An unknown handle is therefore answered by the manager, not by
        // WithDevice.
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.ExtECCSign(deviceHandle, privateKeyBlob, data, length, signatureBlob);
        });
    });
}

CallResult T_ExtECCVerify(uint32_t deviceHandle, const uint8_t* publicKeyBlob, const uint8_t* data,
                          uint32_t length, const uint8_t* signatureBlob) {
    return RunDispatch("T_ExtECCVerify", [&] {
        if (deviceHandle == 0) return ST_INVALID_HANDLE;
        // The signature record has no length argument, so a caller must pass a complete record;
        // only its pointer can be tested.
        if (publicKeyBlob == nullptr || data == nullptr || length == 0 ||
            signatureBlob == nullptr) {
            return ST_INVALID_PARAM;
        }
        return WithDevice(deviceHandle, [&](Device& device) {
            return device.ExtECCVerify(publicKeyBlob, data, length, signatureBlob);
        });
    });
}
