// Cipher and MAC functions: they run on the token with a session key.
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

namespace {

// The export checks of the data-in, data-out shape, in argument order.
ULONG CheckDataShape(HANDLE handle, const BYTE* data, ULONG length, const ULONG* outputLength) {
    // The handle is tested first, so a call with both a null handle and bad data answers
    // SAR_INVALIDHANDLEERR.
    if (handle == nullptr) return SAR_INVALIDHANDLEERR;
    // An empty input counts as a bad parameter, just like a null one. The output buffer is not
    // among the arguments: a null buffer is passed on to the dispatch call, and only the pointer
    // to its length must be present.
    if (data == nullptr || length == 0 || outputLength == nullptr) return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

// The closing step has no input data, so only the handle and the output length pointer are tested.
// As in CheckDataShape, a null output buffer is not refused here.
ULONG CheckFinalShape(HANDLE handle, const ULONG* outputLength) {
    if (handle == nullptr) return SAR_INVALIDHANDLEERR;
    return outputLength == nullptr ? SAR_INVALIDPARAMERR : SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    return RunExport("SKF_EncryptInit", [&]() -> ULONG {
        // The cipher parameters arrive by value, so the handle is the only pointer to test.
        if (hKey == nullptr) return SAR_INVALIDHANDLEERR;
        // HandleValue keeps a wide pointer from being cut down to a live handle: on a 64-bit build
        // 0x100000005 would truncate to 5, but becomes UNHELD_HANDLE instead.
        return ToSar(T_EncryptInit(HandleValue(hKey), EncryptParam));
    });
}

ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,
                         ULONG *pulEncryptedLen) {
    return RunExport("SKF_Encrypt", [&]() -> ULONG {
        const ULONG checked = CheckDataShape(hKey, pbData, ulDataLen, pulEncryptedLen);
        // This return leaves only the lambda. The code becomes the result in RunExport, whose
        // address the trace scope holds, and the dispatch call is not reached.
        if (checked != SAR_OK) return checked;
        return ToSar(
            T_Encrypt(HandleValue(hKey), pbData, ulDataLen, pbEncryptedData, pulEncryptedLen));
    });
}

ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                               BYTE *pbEncryptedData, ULONG *pulEncryptedLen) {
    return RunExport("SKF_EncryptUpdate", [&]() -> ULONG {
        // The rule for a whole message holds for each piece too: a piece of zero bytes is refused,
        // so a caller with nothing to add must leave the call out.
        const ULONG checked = CheckDataShape(hKey, pbData, ulDataLen, pulEncryptedLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_EncryptUpdate(HandleValue(hKey), pbData, ulDataLen, pbEncryptedData,
                                     pulEncryptedLen));
    });
}

ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen) {
    return RunExport("SKF_EncryptFinal", [&]() -> ULONG {
        // Only the handle and pulEncryptedDataLen decide whether the call goes on; pbEncryptedData
        // may be null at this point.
        const ULONG checked = CheckFinalShape(hKey, pulEncryptedDataLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_EncryptFinal(HandleValue(hKey), pbEncryptedData, pulEncryptedDataLen));
    });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    return RunExport("SKF_DecryptInit", [&]() -> ULONG {
        // As in SKF_EncryptInit, a null handle is refused here, while the parameters pass through
        // unexamined.
        if (hKey == nullptr) return SAR_INVALIDHANDLEERR;
        return ToSar(T_DecryptInit(HandleValue(hKey), DecryptParam));
    });
}

ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData,
                         ULONG *pulDataLen) {
    return RunExport("SKF_Decrypt", [&]() -> ULONG {
        // The roles are turned round against SKF_Encrypt: the encrypted bytes are the input that
        // must be present and not empty, and pbData is the output buffer that goes on untested.
        const ULONG checked = CheckDataShape(hKey, pbEncryptedData, ulEncryptedLen, pulDataLen);
        if (checked != SAR_OK) return checked;
        return ToSar(
            T_Decrypt(HandleValue(hKey), pbEncryptedData, ulEncryptedLen, pbData, pulDataLen));
    });
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                               BYTE *pbData, ULONG *pulDataLen) {
    return RunExport("SKF_DecryptUpdate", [&]() -> ULONG {
        // Each encrypted piece must hold at least one byte, as on the encrypting side.
        const ULONG checked = CheckDataShape(hKey, pbEncryptedData, ulEncryptedLen, pulDataLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_DecryptUpdate(HandleValue(hKey), pbEncryptedData, ulEncryptedLen, pbData,
                                     pulDataLen));
    });
}

ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen) {
    return RunExport("SKF_DecryptFinal", [&]() -> ULONG {
        const ULONG checked = CheckFinalShape(hKey, pulDecryptedDataLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_DecryptFinal(HandleValue(hKey), pbDecryptedData, pulDecryptedDataLen));
    });
}

ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM *pMacParam, HANDLE *phMac) {
    return RunExport("SKF_MacInit", [&]() -> ULONG {
        if (hKey == nullptr) return SAR_INVALIDHANDLEERR;
        // Unlike the cipher init calls, this one takes the parameters by pointer, so null has to
        // be refused here along with a missing place for the new handle.
        if (pMacParam == nullptr || phMac == nullptr) return SAR_INVALIDPARAMERR;
        // The dispatch layer writes a 32-bit value while HANDLE is as wide as a pointer, so the
        // value is received in a local and widened afterwards.
        uint32_t macHandle = 0;
        const CallResult result = T_MacInit(HandleValue(hKey), pMacParam, &macHandle);
        // The caller's variable is written on success only; after a failure it keeps its earlier
        // content.
        if (result.status == ST_OK) *phMac = HandlePointer(macHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_Mac(HANDLE hMac, BYTE *pbData, ULONG ulDataLen, BYTE *pbMacData,
                     ULONG *pulMacLen) {
    return RunExport("SKF_Mac", [&]() -> ULONG {
        // hMac is the handle that SKF_MacInit handed out, not the key handle given to it.
        const ULONG checked = CheckDataShape(hMac, pbData, ulDataLen, pulMacLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_Mac(HandleValue(hMac), pbData, ulDataLen, pbMacData, pulMacLen));
    });
}

ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE *pbData, ULONG ulDataLen) {
    return RunExport("SKF_MacUpdate", [&]() -> ULONG {
        // CheckDataShape does not fit here because it demands an output length pointer and this
        // step has no output. The same tests are made in the same order instead.
        if (hMac == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbData == nullptr || ulDataLen == 0) return SAR_INVALIDPARAMERR;
        return ToSar(T_MacUpdate(HandleValue(hMac), pbData, ulDataLen));
    });
}

ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE *pbMacData, ULONG *pulMacDataLen) {
    return RunExport("SKF_MacFinal", [&]() -> ULONG {
        // A null pbMacData is not refused here; pulMacDataLen must be present.
        const ULONG checked = CheckFinalShape(hMac, pulMacDataLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_MacFinal(HandleValue(hMac), pbMacData, pulMacDataLen));
    });
}

}  // extern "C"
