// Host-side functions on caller-held keys: RSA key generation, raw RSA, SM2 encryption,
// decryption, signing and verification. No command reaches the token; the device handle must
// still name a connected device.
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

namespace {

// Each export here tests its arguments inside a lambda run by RunExport, then hands the handle's
// value and the caller's blobs to a T_ dispatch function and turns its result into a SAR code with
// ToSar. Bytes changes only the pointer's type, so the blobs stay in the caller's memory. The raw
// RSA operations share CheckRawRsa, while the other exports spell out their own tests. The order
// of tests decides which error wins when several arguments are bad: raw RSA looks at the record
// first, the others at the handle.
uint8_t* Bytes(void* blob) { return static_cast<uint8_t*>(blob); }

// Exactly two lengths pass, so the division in CheckRawRsa can only give 128 or 256; 1536 and 4096
// are refused.
bool IsRsaBits(ULONG bits) { return bits == 1024 || bits == 2048; }

// The shared checks of the raw RSA operations: the record before the handle, then the
// arguments; the input must be exactly BitLen / 8 bytes.
ULONG CheckRawRsa(ULONG bits, DEVHANDLE hDev, const BYTE* input, ULONG inputLength,
                  const ULONG* outputLength) {
    // A null handle together with a bad bit length therefore answers SAR_INVALIDPARAMERR, not
    // SAR_INVALIDHANDLEERR.
    if (!IsRsaBits(bits)) return SAR_INVALIDPARAMERR;
    if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
    // The output buffer is not among the arguments, so a null pbOutput passes and reaches the
    // dispatch call.
    if (input == nullptr || inputLength == 0 || outputLength == nullptr) return SAR_INVALIDPARAMERR;
    // A 1024-bit key takes exactly 128 bytes and a 2048-bit key 256. A bare 32-byte digest is
    // refused, so the caller must pad it to the full block first.
    if (inputLength != bits / 8) return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
    return RunExport("SKF_GenExtRSAKey", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
        // The bit length is not tested here; the answer to an unusual one comes from the dispatch
        // call.
        return ToSar(T_GenExtRSAKey(HandleValue(hDev), ulBitsLen, Bytes(pBlob)));
    });
}

ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                       BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                       ULONG* pulOutputLen) {
    return RunExport("SKF_ExtRSAPubKeyOperation", [&]() -> ULONG {
        // This must come first, because BitLen is read from the record to make the argument of
        // CheckRawRsa.
        if (pRSAPubKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
        const ULONG checked =
            CheckRawRsa(pRSAPubKeyBlob->BitLen, hDev, pbInput, ulInputLen, pulOutputLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_ExtRSAPubKeyOperation(HandleValue(hDev), Bytes(pRSAPubKeyBlob), pbInput,
                                             ulInputLen, pbOutput, pulOutputLen));
    });
}

ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                       BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                       ULONG* pulOutputLen) {
    return RunExport("SKF_ExtRSAPriKeyOperation", [&]() -> ULONG {
        if (pRSAPriKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
        // The private blob is a different type from the public one, so CheckRawRsa takes the bare
        // bit length and can serve both operations.
        const ULONG checked =
            CheckRawRsa(pRSAPriKeyBlob->BitLen, hDev, pbInput, ulInputLen, pulOutputLen);
        if (checked != SAR_OK) return checked;
        return ToSar(T_ExtRSAPriKeyOperation(HandleValue(hDev), Bytes(pRSAPriKeyBlob), pbInput,
                                             ulInputLen, pbOutput, pulOutputLen));
    });
}

ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                               BYTE* pbPlainText, ULONG ulPlainTextLen,
                               PECCCIPHERBLOB pCipherText) {
    return RunExport("SKF_ExtECCEncrypt", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (pECCPubKeyBlob == nullptr || pbPlainText == nullptr || ulPlainTextLen == 0 ||
            pCipherText == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // The cipher blob comes without a size, so the caller must have allocated room for the
        // ciphertext of all ulPlainTextLen bytes.
        return ToSar(T_ExtECCEncrypt(HandleValue(hDev), Bytes(pECCPubKeyBlob), pbPlainText,
                                     ulPlainTextLen, Bytes(pCipherText)));
    });
}

ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                               PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                               ULONG* pulPlainTextLen) {
    return RunExport("SKF_ExtECCDecrypt", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // pbPlainText is left out of this test, so a null one goes on to the dispatch call, while
        // the length pointer is required.
        if (pECCPriKeyBlob == nullptr || pCipherText == nullptr || pulPlainTextLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_ExtECCDecrypt(HandleValue(hDev), Bytes(pECCPriKeyBlob), Bytes(pCipherText),
                                     pbPlainText, pulPlainTextLen));
    });
}

ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                            ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return RunExport("SKF_ExtECCSign", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // Any non-zero data length passes here, unlike SKF_ECCSignData, which insists on 32 bytes.
        if (pECCPriKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 ||
            pSignature == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        return ToSar(T_ExtECCSign(HandleValue(hDev), Bytes(pECCPriKeyBlob), pbData, ulDataLen,
                                  Bytes(pSignature)));
    });
}

ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                              ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return RunExport("SKF_ExtECCVerify", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (pECCPubKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 ||
            pSignature == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // The verdict has no output parameter: the return code alone tells a good signature from a
        // bad one.
        return ToSar(T_ExtECCVerify(HandleValue(hDev), Bytes(pECCPubKeyBlob), pbData, ulDataLen,
                                    Bytes(pSignature)));
    });
}

}  // extern "C"
