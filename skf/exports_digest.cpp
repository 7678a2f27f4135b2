// Digest functions: digest sessions of a device, each under its own hash handle, computed on
// the host.
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

namespace {

// Decides which algorithm ids SKF_DigestInit lets through; for any other id it answers
// SAR_INVALIDPARAMERR and never calls T_DigestInit.
bool IsExportedDigest(ULONG algorithmId) {
    return algorithmId == SGD_SM3 || algorithmId == SGD_SHA1 || algorithmId == SGD_SHA256;
}

}  // namespace

extern "C" {

// Opens the session whose handle the other three functions take: SKF_Digest for data held in one
// piece, SKF_DigestUpdate and then SKF_DigestFinal for data that comes in parts. pPubKey, pucID
// and ulIDLen are passed on unexamined, so a null key or ID is not refused here.
ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                            unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash) {
    return RunExport("SKF_DigestInit", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (!IsExportedDigest(ulAlgID) || phHash == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t hashHandle = 0;
        const CallResult result =
            T_DigestInit(HandleValue(hDev), ulAlgID, reinterpret_cast<const uint8_t*>(pPubKey),
                         pucID, ulIDLen, &hashHandle);
        // The handle arrives as 32 bits and becomes a pointer-sized HANDLE only here. After a
        // failure *phHash keeps the caller's value.
        if (result.status == ST_OK) *phHash = HandlePointer(hashHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                        ULONG* pulHashLen) {
    return RunExport("SKF_Digest", [&]() -> ULONG {
        if (hHash == nullptr) return SAR_INVALIDHANDLEERR;
        // A zero length is refused, so an empty message cannot be digested through this call. A
        // null pbHashData is not refused but handed on to T_Digest.
        if (pbData == nullptr || ulDataLen == 0 || pulHashLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_Digest(HandleValue(hHash), pbData, ulDataLen, pbHashData, pulHashLen));
    });
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    return RunExport("SKF_DigestUpdate", [&]() -> ULONG {
        if (hHash == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbData == nullptr || ulDataLen == 0) return SAR_INVALIDPARAMERR;
        return ToSar(T_DigestUpdate(HandleValue(hHash), pbData, ulDataLen));
    });
}

ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return RunExport("SKF_DigestFinal", [&]() -> ULONG {
        if (hHash == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_DigestFinal(HandleValue(hHash), pHashData, pulHashLen));
    });
}

}  // extern "C"
