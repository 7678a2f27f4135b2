// Dispatch functions of the cipher and MAC family. Each checks the handle against zero, then the
// arguments of its shape in argument order, and forwards to the manager under the token lock.
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/dispatch_frame.h"

namespace {

// The checks of the data-in, data-out shape: handle, input, output-length pointer.
InternalStatus CheckDataShape(uint32_t handle, const uint8_t* data, uint32_t length,
                              const uint32_t* outputLength) {
    // The handle goes first, so handle 0 together with null data yields ST_INVALID_HANDLE rather
    // than ST_INVALID_PARAM.
    if (handle == 0) return ST_INVALID_HANDLE;
    // A non-null pointer with length 0 is refused as well, so an empty message or an empty piece
    // does not reach the manager.
    if (data == nullptr || length == 0) return ST_INVALID_PARAM;
    // The output buffer is not a parameter of this check: a null one goes on to the manager, whose
    // calls receive both it and the length pointer.
    if (outputLength == nullptr) return ST_INVALID_PARAM;
    return ST_OK;
}

// The shape of the closing calls, which take no input: just the handle and the length pointer are
// tested, and a null output buffer passes on.
InternalStatus CheckFinalShape(uint32_t handle, const uint32_t* outputLength) {
    if (handle == 0) return ST_INVALID_HANDLE;
    return outputLength == nullptr ? ST_INVALID_PARAM : ST_OK;
}

}  // namespace

// `param` is this function's own copy, and both lambdas capture it by reference. That holds
// because they run before the function returns; a deferred call would need its own copy.
CallResult T_EncryptInit(uint32_t keyHandle, BLOCKCIPHERPARAM param) {
    return RunDispatch("T_EncryptInit", [&] {
        if (keyHandle == 0) return ST_INVALID_HANDLE;
        return WithManager(
            [&](CSkfInterfaceManager& manager) { return manager.EncryptInit(keyHandle, param); });
    });
}

// One-shot encryption under the state set by T_EncryptInit. Handle and data pass through
// unchanged, and `outputLength` is the pointer the manager works on, not a copy.
CallResult T_Encrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length, uint8_t* output,
                     uint32_t* outputLength) {
    return RunDispatch("T_Encrypt", [&] {
        // The check's status is returned as it is, so the caller still sees whether the handle or
        // an argument was at fault.
        const InternalStatus checked = CheckDataShape(keyHandle, data, length, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.Encrypt(keyHandle, data, length, output, outputLength);
        });
    });
}

// Uses the same check as the one-shot call, so each piece must hold at least one byte. This layer
// keeps no count of the bytes fed; the stream's state lies behind `keyHandle`.
CallResult T_EncryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                           uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_EncryptUpdate", [&] {
        const InternalStatus checked = CheckDataShape(keyHandle, data, length, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.EncryptUpdate(keyHandle, data, length, output, outputLength);
        });
    });
}

// Closes a stream fed by T_EncryptUpdate. Whether any piece was fed before is not tested here.
CallResult T_EncryptFinal(uint32_t keyHandle, uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_EncryptFinal", [&] {
        const InternalStatus checked = CheckFinalShape(keyHandle, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.EncryptFinal(keyHandle, output, outputLength);
        });
    });
}

// Mirrors T_EncryptInit but calls the manager's DecryptInit. Both take the same kind of key
// handle, so the choice of call alone sets the direction.
CallResult T_DecryptInit(uint32_t keyHandle, BLOCKCIPHERPARAM param) {
    return RunDispatch("T_DecryptInit", [&] {
        if (keyHandle == 0) return ST_INVALID_HANDLE;
        return WithManager(
            [&](CSkfInterfaceManager& manager) { return manager.DecryptInit(keyHandle, param); });
    });
}

// `data` is the ciphertext here. Its length is tested for zero only, not for being a whole number
// of cipher blocks.
CallResult T_Decrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length, uint8_t* output,
                     uint32_t* outputLength) {
    return RunDispatch("T_Decrypt", [&] {
        const InternalStatus checked = CheckDataShape(keyHandle, data, length, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.Decrypt(keyHandle, data, length, output, outputLength);
        });
    });
}

// Accepts pieces of any non-zero length; how they line up with cipher blocks is left to the
// manager.
CallResult T_DecryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                           uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_DecryptUpdate", [&] {
        const InternalStatus checked = CheckDataShape(keyHandle, data, length, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DecryptUpdate(keyHandle, data, length, output, outputLength);
        });
    });
}

// Same check as T_EncryptFinal: handle 0 is reported first, then a null length pointer.
CallResult T_DecryptFinal(uint32_t keyHandle, uint8_t* output, uint32_t* outputLength) {
    return RunDispatch("T_DecryptFinal", [&] {
        const InternalStatus checked = CheckFinalShape(keyHandle, outputLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.DecryptFinal(keyHandle, output, outputLength);
        });
    });
}

// Turns a key handle into a MAC handle. `macHandle` is where the result goes, so a null one is
// refused before the manager could start a MAC whose handle the caller would not get.
CallResult T_MacInit(uint32_t keyHandle, BLOCKCIPHERPARAM* param, uint32_t* macHandle) {
    return RunDispatch("T_MacInit", [&] {
        if (keyHandle == 0) return ST_INVALID_HANDLE;
        if (param == nullptr || macHandle == nullptr) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.MacInit(keyHandle, param, macHandle);
        });
    });
}

// Reuses the data check with the MAC's handle and length pointer in place of the cipher's. A null
// `mac` is passed on.
CallResult T_Mac(uint32_t macHandle, const uint8_t* data, uint32_t length, uint8_t* mac,
                 uint32_t* macLength) {
    return RunDispatch("T_Mac", [&] {
        const InternalStatus checked = CheckDataShape(macHandle, data, length, macLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.Mac(macHandle, data, length, mac, macLength);
        });
    });
}

// There is no output, hence no length pointer to hand to CheckDataShape, which refuses a null one;
// the handle and data tests are therefore written out.
CallResult T_MacUpdate(uint32_t macHandle, const uint8_t* data, uint32_t length) {
    return RunDispatch("T_MacUpdate", [&] {
        if (macHandle == 0) return ST_INVALID_HANDLE;
        if (data == nullptr || length == 0) return ST_INVALID_PARAM;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.MacUpdate(macHandle, data, length);
        });
    });
}

// Ends a MAC fed by T_MacUpdate. It takes the handle from T_MacInit, not the key handle.
CallResult T_MacFinal(uint32_t macHandle, uint8_t* mac, uint32_t* macLength) {
    return RunDispatch("T_MacFinal", [&] {
        const InternalStatus checked = CheckFinalShape(macHandle, macLength);
        if (checked != ST_OK) return checked;
        return WithManager([&](CSkfInterfaceManager& manager) {
            return manager.MacFinal(macHandle, mac, macLength);
        });
    });
}
