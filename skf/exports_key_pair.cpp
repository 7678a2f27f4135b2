// Key-pair and signature functions.
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"
#include "skf/input_bounds.h"

namespace {

// The length is counted in bits, so a modulus size given in bytes, such as 256, is refused.
bool IsRsaBits(ULONG bits) { return bits == 1024 || bits == 2048; }

// Gives a byte view of the caller's own record without copying it, so whatever a callee writes
// through it lands directly in the caller's blob. The void parameter takes any record pointer that
// is not const.
uint8_t* Bytes(void* record) { return static_cast<uint8_t*>(record); }

}  // namespace

extern "C" {

// pBlob is mandatory, so a key pair cannot be made without a place for its public half.
ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
    return RunExport("SKF_GenRSAKeyPair", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pBlob == nullptr || !IsRsaBits(ulBitsLen)) return SAR_INVALIDPARAMERR;
        return ToSar(T_GenRSAKeyPair(HandleValue(hContainer), ulBitsLen, Bytes(pBlob)));
    });
}

ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                  ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                  ULONG ulEncryptedDataLen) {
    return RunExport("SKF_ImportRSAKeyPair", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbWrappedKey == nullptr || ulWrappedKeyLen == 0 || pbEncryptedData == nullptr ||
            ulEncryptedDataLen == 0) {
            return SAR_INVALIDPARAMERR;
        }
        // The two inputs have separate limits: the wrapped key is held to the RSA input length,
        // the encrypted key pair to its own maximum. Both limits are inclusive, and ulSymAlgId is
        // passed on unchecked.
        if (ulWrappedKeyLen > kMaxRsaInputLength ||
            ulEncryptedDataLen > kMaxEncryptedKeyPairLength) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_ImportRSAKeyPair(HandleValue(hContainer), ulSymAlgId, pbWrappedKey,
                                        ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen));
    });
}

ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                             BYTE* pbSignature, ULONG* pulSignLen) {
    return RunExport("SKF_RSASignData", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // Missing data has its own code, SAR_INDATAERR, while a bad length or a null pulSignLen
        // gives SAR_INVALIDPARAMERR. A null pbSignature is not refused here.
        if (pbData == nullptr) return SAR_INDATAERR;
        if (ulDataLen == 0 || ulDataLen > kMaxRsaInputLength || pulSignLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(
            T_RSASignData(HandleValue(hContainer), pbData, ulDataLen, pbSignature, pulSignLen));
    });
}

ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                           ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen) {
    return RunExport("SKF_RSAVerify", [&]() -> ULONG {
        // The key blob is examined before the device handle, so a call with both wrong answers
        // SAR_INVALIDPARAMERR. The null test must stay to the left, because the second half reads
        // BitLen from the blob.
        if (pRSAPubKeyBlob == nullptr || !IsRsaBits(pRSAPubKeyBlob->BitLen)) {
            return SAR_INVALIDPARAMERR;
        }
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbData == nullptr || ulDataLen == 0 || pbSignature == nullptr || ulSignLen == 0) {
            return SAR_INVALIDPARAMERR;
        }
        // The same upper limit as in SKF_RSASignData, so data too long to be signed there is not
        // accepted for verification either.
        if (ulDataLen > kMaxRsaInputLength) return SAR_INVALIDPARAMERR;
        return ToSar(T_RSAVerify(HandleValue(hDev), Bytes(pRSAPubKeyBlob), pbData, ulDataLen,
                                 pbSignature, ulSignLen));
    });
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
    return RunExport("SKF_GenECCKeyPair", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_GenECCKeyPair(HandleValue(hContainer), ulAlgId, Bytes(pBlob)));
    });
}

// The enveloped key blob is passed without a length, so T_ImportECCKeyPair has only the blob
// itself to tell how large it is.
ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    return RunExport("SKF_ImportECCKeyPair", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_ImportECCKeyPair(HandleValue(hContainer), Bytes(pEnvelopedKeyBlob)));
    });
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                             PECCSIGNATUREBLOB pSignature) {
    return RunExport("SKF_ECCSignData", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbData == nullptr) return SAR_INDATAERR;
        // Length 0 is reported before pSignature is looked at, other wrong lengths after it. With
        // a null pSignature, length 0 gives SAR_INDATALENERR but length 20 gives
        // SAR_INVALIDPARAMERR.
        if (ulDataLen == 0) return SAR_INDATALENERR;
        if (pSignature == nullptr) return SAR_INVALIDPARAMERR;
        // The input must be exactly 32 bytes, the size of an SM3 digest: the caller hashes the
        // message first and passes the result.
        if (ulDataLen != 32) return SAR_INDATALENERR;
        return ToSar(T_ECCSignData(HandleValue(hContainer), pbData, ulDataLen, Bytes(pSignature)));
    });
}

ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                           ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return RunExport("SKF_ECCVerify", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // Any length other than 0 goes on to T_ECCVerify, whereas SKF_ECCSignData insists on 32.
        // All faults in these arguments share one code here.
        if (pECCPubKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 ||
            pSignature == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_ECCVerify(HandleValue(hDev), Bytes(pECCPubKeyBlob), pbData, ulDataLen,
                                 Bytes(pSignature)));
    });
}

// bSignFlag is handed on to choose the key. pbBlob may be null as far as this check goes, but
// pulBlobLen may not.
ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                 ULONG* pulBlobLen) {
    return RunExport("SKF_ExportPublicKey", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_ExportPublicKey(HandleValue(hContainer), bSignFlag, pbBlob, pulBlobLen));
    });
}

}  // extern "C"
