// Device functions: enumeration, events, connection, state, label, information, device
// authentication, random bytes and raw commands.
#include <cstring>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"
#include "common/lock_guard.h"
#include "common/secure_wipe.h"
#include "crypto/crypto_helpers.h"
#include "skf.h"
#include "skf/device_events.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

namespace {
// The longest label SKF_SetLabel accepts, in bytes without the closing zero: 32 pass, 33 are
// refused.
constexpr uint32_t kLabelMax = 32;
// Serves as the length of the device authentication keys, of the block that is encrypted and of
// the cryptogram SKF_DevAuth accepts. SM4 has 16-byte keys and 16-byte blocks, so one constant
// covers them.
constexpr uint32_t kDevAuthLength = 16;
// The random part of the authentication block; the other 16 - 8 = 8 bytes stay zero.
constexpr uint32_t kChallengeLength = 8;
constexpr uint32_t kMaxTransmitCommand = 2048;  // one SCSI data area: the most one command carries
}  // namespace

extern "C" {

ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    return RunExport("SKF_WaitForDevEvent", [&]() -> ULONG {
        if (szDevName == nullptr || pulDevNameLen == nullptr || pulEvent == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // The event code answers with a ULONG of its own, so the result is returned as it is and
        // not passed through ToSar.
        return WaitForDevEvent(szDevName, pulDevNameLen, pulEvent);
    });
}

ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
    // This function does not go through RunExport, so it needs its own catch to keep exceptions
    // from crossing the C interface. It also opens no trace scope.
    try {
        CancelDevEventWaits();
    } catch (...) {
        return SAR_UNKNOWNERR;
    }
    return SAR_OK;
}

ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    (void)bPresent;
    return RunExport("SKF_EnumDev", [&]() -> ULONG {
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        ByteArray list;
        T_EnumDev(list);
        const uint32_t length = list.Length();
        // One byte leaves no room for a name and its closing zero, so such a list counts as no
        // device: the size becomes 0 and the answer is SAR_OK, whether or not a buffer was given.
        if (length <= 1) {
            *pulSize = 0;
            return SAR_OK;
        }
        // The size query: a null list receives the number of bytes needed, closing zeros included,
        // and copies nothing.
        if (szNameList == nullptr) {
            *pulSize = length;
            return SAR_OK;
        }
        // Here *pulSize keeps the caller's value, unlike in HandOutList for files and containers.
        // With a 20-byte list and *pulSize of 10 the caller still reads 10 and has to ask again
        // with a null list.
        if (*pulSize < length) return SAR_BUFFER_TOO_SMALL;
        std::memcpy(szNameList, list.Data(), length);
        *pulSize = length;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
    return RunExport("SKF_ConnectDev", [&]() -> ULONG {
        if (szName == nullptr || phDev == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t handle = 0;
        const CallResult result = T_ConnectDev(szName, &handle);
        // A handle is handed out only for a connection that succeeded; otherwise *phDev is left as
        // it was.
        if (result.status == ST_OK) *phDev = HandlePointer(handle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
    return RunExport("SKF_DisConnectDev", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        const CallResult result = T_DisConnectDev(HandleValue(hDev));
        // The cause of a failure is not mapped through ToSar: whatever status comes back, the
        // caller sees SAR_INVALIDHANDLEERR.
        return result.status == ST_OK ? SAR_OK : SAR_INVALIDHANDLEERR;
    });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
    return RunExport("SKF_GetDevState", [&]() -> ULONG {
        // The device is addressed by name, so no handle from SKF_ConnectDev is needed.
        if (szDevName == nullptr || pulDevState == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_GetDevState(szDevName, pulDevState));
    });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
    return RunExport("SKF_SetLabel", [&]() -> ULONG {
        // A null handle answers SAR_INVALIDPARAMERR here, not SAR_INVALIDHANDLEERR as in
        // SKF_DevAuth.
        if (hDev == nullptr || szLabel == nullptr) return SAR_INVALIDPARAMERR;
        // The scan stops after 33 bytes, so a text with no zero in that range is read no further.
        // It gives 33 and is refused as too long, and an empty label is refused too.
        const uint32_t length = TextLength(szLabel, kLabelMax);
        if (length > kLabelMax || length == 0) return SAR_INVALIDPARAMERR;
        return ToSar(T_SetLabel(HandleValue(hDev), szLabel));
    });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return RunExport("SKF_GetDevInfo", [&]() -> ULONG {
        if (hDev == nullptr || pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
        // The answer is written straight over the caller's structure as raw bytes. A change of
        // packing or of a field that alters the size would shift or overrun it, so the build stops
        // instead.
        static_assert(sizeof(DEVINFO) == 294, "the token's answer is the DEVINFO image");
        return ToSar(T_GetDevInfo(HandleValue(hDev), reinterpret_cast<uint8_t*>(pDevInfo)));
    });
}

ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
    return RunExport("SKF_LockDev", [&]() -> ULONG {
        // The arguments are traced and the call succeeds without reaching the dispatch layer, so
        // the handle is not checked and even null answers SAR_OK.
        LogTrace(hDev, ulTimeOut);
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
    return RunExport("SKF_UnlockDev", [&]() -> ULONG {
        // Like SKF_LockDev, this traces its argument and answers SAR_OK with no dispatch call.
        LogTrace(hDev);
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                          ULONG* pulDataLen) {
    return RunExport("SKF_Transmit", [&]() -> ULONG {
        if (pbCommand == nullptr || pulDataLen == nullptr) return SAR_INVALIDPARAMERR;
        if (ulCommandLen < 2) return SAR_INVALIDPARAMERR;   // no class and instruction to replace
        // The caller's length is trusted for nothing: more than one command can carry is refused
        // before a byte of the command is read.
        if (ulCommandLen > kMaxTransmitCommand) return SAR_INVALIDPARAMERR;
        return ToSar(T_Transmit(HandleValue(hDev), pbCommand, ulCommandLen, pbData, pulDataLen));
    });
}

// Authenticates with the old key and installs the new one, all under one holding of the token
// lock, so that no other caller's command comes between the challenge and its use.
ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbOldKeyValue, ULONG ulOldKeyLen,
                                  BYTE* pbNewKeyValue, ULONG ulNewKeyLen) {
    return RunExport("SKF_ChangeDevAuthKey", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // Both keys are 16 bytes; any other stated length is refused before a byte is read or
        // anything is sent.
        if (pbOldKeyValue == nullptr || ulOldKeyLen != kDevAuthLength) return SAR_INVALIDPARAMERR;
        if (pbNewKeyValue == nullptr || ulNewKeyLen != kDevAuthLength) return SAR_INVALIDPARAMERR;
        const uint32_t handle = HandleValue(hDev);
        // Taken after the argument checks, so a refused call does not wait for it, and held until
        // the lambda ends, by whichever return or exception.
        LockGuard lock;
        // Starts as all zero because only the first 8 bytes are filled with random data; the
        // remaining 8 are encrypted as zeros.
        uint8_t block[kDevAuthLength] = {};
        CallResult result = T_GenRandom(handle, block, kChallengeLength);
        if (result.status != ST_OK) {
            // The block may already hold part of the challenge when the request fails, so it is
            // wiped on this path too.
            SecureWipe(block, sizeof(block));
            return ToSar(result);
        }
        const ByteArray oldKey(pbOldKeyValue, kDevAuthLength);
        const ByteArray plainBlock(block, kDevAuthLength);
        // Must come after plainBlock is built: wiping earlier would put a blank block in place of
        // the challenge.
        SecureWipe(block, sizeof(block));
        ByteArrayBuffer cryptogram;
        Sm4EcbEncrypt(oldKey, cryptogram, plainBlock);   // a key not of 16 bytes leaves it empty
        // The old key is used on the host only; what goes to the token is the challenge encrypted
        // with it.
        result = T_DevAuth(handle, cryptogram.Data(), cryptogram.Length());
        // A wrong old key ends the call here, before the new key has been passed on.
        if (result.status != ST_OK) return ToSar(result);
        return ToSar(T_ChangeDevAuthKey(handle, pbNewKeyValue, ulNewKeyLen));
    });
}

ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
    return RunExport("SKF_DevAuth", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // The caller supplies a finished 16-byte cryptogram, whereas SKF_ChangeDevAuthKey computes
        // its own from the old key.
        if (pbAuthData == nullptr || ulLen == 0 || ulLen != kDevAuthLength) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_DevAuth(HandleValue(hDev), pbAuthData, ulLen));
    });
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return RunExport("SKF_GenRandom", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // Only the buffer is tested; the requested length, zero included, goes on to the dispatch
        // call unchanged.
        if (pbRandom == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_GenRandom(HandleValue(hDev), pbRandom, ulRandomLen));
    });
}

// Ends a digest session or a MAC session (a MAC handle keeps its key), or releases a session
// key or agreement; any other argument answers SAR_OK all the same.
ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
    return RunExport("SKF_CloseHandle", [&]() -> ULONG {
        LogTrace(hHandle);
        // The result is dropped, so the caller cannot tell from the answer whether the handle was
        // still open.
        if (hHandle != nullptr) T_CloseHandle(HandleValue(hHandle));
        return SAR_OK;
    });
}

}  // extern "C"
