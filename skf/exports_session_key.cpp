// Session-key, key-agreement and private-key decryption functions.
#include <cstring>

#include "common/byte_array.h"
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"
#include "skf/input_bounds.h"

namespace {

// The frame of the three extensions that do not trace themselves (their dispatch functions do):
// every C++ exception is still caught.
template <typename Body>
ULONG RunUntraced(Body&& body) noexcept {
    // The function is noexcept, so an exception that got past this block would end the process.
    // The catch-all turns it into an error code before it can reach a caller that may not be C++.
    try {
        return body();
    } catch (...) {
        return SAR_UNKNOWNERR;
    }
}

// Applied to the BitLen field of a caller's public key blob, so the blob must be known to be
// non-null first.
bool IsRsaBits(ULONG bits) { return bits == 1024 || bits == 2048; }

// The result points into the caller's record and copies nothing, so output blobs are filled in
// place. A const record does not compile, as reinterpret_cast cannot drop const; the ByHandle
// functions cast to const bytes themselves for that view.
template <typename Record>
uint8_t* Bytes(Record* record) {
    return reinterpret_cast<uint8_t*>(record);
}

// The three RSA decryptions differ only in the key flag they pass.
ULONG RsaDecryptExport(const char* name, HCONTAINER hContainer, int keyFlag, BYTE* pbInput,
                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
    // A null input gives SAR_INDATAERR, a zero length SAR_INVALIDPARAMERR. pbOutput is not tested
    // here but handed on with pulOutputLen. The name is passed in so that each export runs under
    // its own.
    return RunExport(name, [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbInput == nullptr) return SAR_INDATAERR;
        if (ulInputLen == 0 || pulOutputLen == nullptr) return SAR_INVALIDPARAMERR;
        return ToSar(T_RsaPriKeyDecrypt(HandleValue(hContainer), keyFlag, pbInput, ulInputLen,
                                        pbOutput, pulOutputLen));
    });
}

// The two SM2 decryptions. The blob's size is summed in 64 bits, so that no CipherLen near 2^32
// wraps to a size that passes.
ULONG EccDecryptExport(const char* name, HCONTAINER hContainer, int keyFlag,
                       PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return RunExport(name, [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // This test must come before the size is computed, because CipherLen is read from the
        // blob.
        if (pCipherText == nullptr) return SAR_INDATAERR;
        if (pulPlainTextLen == nullptr) return SAR_INVALIDPARAMERR;
        // 164 is the size of the blob without its cipher bytes: CipherLen 16 gives 180. For
        // CipherLen 0xFFFFFFFF the 64-bit sum is 4294967459, where a 32-bit sum would wrap to 163.
        // Widening has to happen before the addition, as it does here.
        const uint64_t blobSize = uint64_t{pCipherText->CipherLen} + 164;
        return ToSar(T_EccPriKeyDecrypt(HandleValue(hContainer), keyFlag, Bytes(pCipherText),
                                        blobSize, pbPlainText, pulPlainTextLen));
    });
}

// The IDs of the key agreement: 1 to 32 bytes (0 wraps past the limit).
bool AgreementIdLength(ULONG length) { return length - 1 <= 31; }

}  // namespace

extern "C" {

ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                     RSAPUBLICKEYBLOB *pPubKey, BYTE *pbData,
                                     ULONG *pulDataLen, HANDLE *phSessionKey) {
    return RunExport("SKF_RSAExportSessionKey", [&]() -> ULONG {
        // The key blob is checked before the container handle, so SAR_INVALIDPARAMERR wins when
        // both are bad. Only moduli of 1024 and 2048 bits pass.
        if (pPubKey == nullptr || !IsRsaBits(pPubKey->BitLen)) return SAR_INVALIDPARAMERR;
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // pbData is deliberately absent from this test: null means a size query, answered through
        // pulDataLen. phSessionKey is required even then, though a query leaves it unwritten.
        if (pulDataLen == nullptr || phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result =
            T_RSAExportSessionKey(HandleValue(hContainer), ulAlgId, Bytes(pPubKey), pbData,
                                  pulDataLen, &keyHandle);
        // A size query makes no key.
        if (result.status == ST_OK && pbData != nullptr) *phSessionKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

// pData must hold 164 + CipherLen bytes: 180 for the token's 16-byte keys.
ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                     ECCPUBLICKEYBLOB *pPubKey, PECCCIPHERBLOB pData,
                                     HANDLE *phSessionKey) {
    return RunExport("SKF_ECCExportSessionKey", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // pData is mandatory and there is no length argument, so this function has no size query,
        // unlike SKF_RSAExportSessionKey.
        if (pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        uint32_t keyHandle = 0;
        const CallResult result = T_ECCExportSessionKey(HandleValue(hContainer), ulAlgId,
                                                        Bytes(pPubKey), Bytes(pData), &keyHandle);
        // A handle is stored only on success. In contrast to the RSA export, ST_OK here needs no
        // second condition, since pData was already required.
        if (result.status == ST_OK) *phSessionKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

// First step of the key agreement, run by the sponsor. It yields the sponsor's temporary public
// key to send to the other side, and an agreement handle that must be kept for
// SKF_GenerateKeyWithECC.
ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID,
                                              ULONG ulIDLen, HANDLE *phAgreementHandle) {
    return RunExport("SKF_GenerateAgreementDataWithECC", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pTempECCPubKeyBlob == nullptr || pbID == nullptr || phAgreementHandle == nullptr)
            return SAR_INVALIDPARAMERR;
        // With length 1 the helper compares 0 with 31 and with 32 it compares 31, so both pass; 33
        // gives 32 and fails.
        if (!AgreementIdLength(ulIDLen)) return SAR_INVALIDPARAMERR;
        uint32_t agreementHandle = 0;
        const CallResult result = T_GenerateAgreementDataWithECC(
            HandleValue(hContainer), ulAlgId, Bytes(pTempECCPubKeyBlob), pbID, ulIDLen,
            &agreementHandle);
        if (result.status == ST_OK) *phAgreementHandle = HandlePointer(agreementHandle);
        return ToSar(result);
    });
}

// The responder's single step: from the sponsor's two public keys and ID it produces its own
// temporary public key and, at once, the session key handle. No agreement handle is needed, since
// nothing remains to be finished on this side.
ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                    ECCPUBLICKEYBLOB *pSponsorECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB *pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB *pTempECCPubKeyBlob,
                                                    BYTE *pbID, ULONG ulIDLen, BYTE *pbSponsorID,
                                                    ULONG ulSponsorIDLen, HANDLE *phKeyHandle) {
    return RunExport("SKF_GenerateAgreementDataAndKeyWithECC", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr ||
            pTempECCPubKeyBlob == nullptr || pbSponsorID == nullptr || pbID == nullptr ||
            phKeyHandle == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // Both IDs are held to 1 to 32 bytes. Each length must stay paired with its own pointer in
        // the call below, where the responder's ID comes before the sponsor's.
        if (!AgreementIdLength(ulIDLen) || !AgreementIdLength(ulSponsorIDLen))
            return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result = T_GenerateAgreementDataAndKeyWithECC(
            HandleValue(hContainer), ulAlgId, Bytes(pSponsorECCPubKeyBlob),
            Bytes(pSponsorTempECCPubKeyBlob), Bytes(pTempECCPubKeyBlob), pbID, ulIDLen,
            pbSponsorID, ulSponsorIDLen, &keyHandle);
        if (result.status == ST_OK) *phKeyHandle = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

// The sponsor's last step. It takes the agreement handle from SKF_GenerateAgreementDataWithECC,
// not a container, together with the responder's public key, temporary public key and ID, and
// gives the session key handle.
ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                    ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID,
                                    ULONG ulIDLen, HANDLE *phKeyHandle) {
    return RunExport("SKF_GenerateKeyWithECC", [&]() -> ULONG {
        if (hAgreementHandle == nullptr) return SAR_INVALIDHANDLEERR;
        if (pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || pbID == nullptr ||
            phKeyHandle == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        if (!AgreementIdLength(ulIDLen)) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result =
            T_GenerateKeyWithECC(HandleValue(hAgreementHandle), Bytes(pECCPubKeyBlob),
                                 Bytes(pTempECCPubKeyBlob), pbID, ulIDLen, &keyHandle);
        if (result.status == ST_OK) *phKeyHandle = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE *pbWrapedData,
                                  ULONG ulWrapedLen, HANDLE *phKey) {
    return RunExport("SKF_ImportSessionKey", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // Only a null pointer or a zero length is refused; no upper limit is applied to
        // ulWrapedLen here.
        if (pbWrapedData == nullptr || ulWrapedLen == 0 || phKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        uint32_t keyHandle = 0;
        const CallResult result = T_ImportSessionKey(HandleValue(hContainer), ulAlgId,
                                                     pbWrapedData, ulWrapedLen, &keyHandle);
        if (result.status == ST_OK) *phKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

// Reads exactly 16 key bytes at pbKey.
ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey) {
    return RunExport("SKF_SetSymmKey", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        // There is no length argument to check, so a shorter key cannot be detected here.
        // SKF_SetSymmKeyInContainer is the variant that takes a length.
        if (pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result = T_SetSymmKey(HandleValue(hDev), pbKey, ulAlgID, &keyHandle);
        if (result.status == ST_OK) *phKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_AsyPrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE *pbInput,
                                  ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen) {
    // Key spec 2 becomes flag 1 and every other value becomes 0, so an unknown spec such as 7 is
    // not refused but treated like 1.
    return RsaDecryptExport("SKF_AsyPrvKeyDecrypt", hContainer, ulKeySpec == 2 ? 1 : 0, pbInput,
                            ulInputLen, pbOutput, pulOutputLen);
}

// pbOutput must hold the whole cipher blob: 164 + 16 = 180 bytes for a key of SKF_GenerateKey.
ULONG DEVAPI SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB *pPubKey,
                                             BYTE *pbOutput) {
    return RunUntraced([&]() -> ULONG {
        // hSessionKey is not tested here; only the two pointers used for input and output are.
        if (pPubKey == nullptr || pbOutput == nullptr) return SAR_INVALIDPARAMERR;
        ByteArray image;
        // The second argument tells the two ByHandle exports apart: 1 here for the ECC blob, 0 in
        // SKF_RSAExportSessionKeyByHandle. The result comes back in a ByteArray, because this
        // interface gives no buffer size to pass down.
        const CallResult result = T_ExportSessionKeyByHandle(
            HandleValue(hSessionKey), 1, reinterpret_cast<const uint8_t*>(pPubKey), image);
        // The number of bytes written is the length of the image, which the caller is not told. An
        // empty image leaves pbOutput untouched.
        if (image.Length() != 0) std::memcpy(pbOutput, image.Data(), image.Length());
        return ToSar(result);
    });
}

// Makes a key without exporting it, so the handle is the only result;
// SKF_ECCExportSessionKeyByHandle can wrap the key for a receiver later. A null phSessionKey is
// the only argument error found here.
ULONG DEVAPI SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE *phSessionKey) {
    return RunUntraced([&]() -> ULONG {
        if (phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result = T_GenerateKey(HandleValue(hContainer), ulAlgId, &keyHandle);
        if (result.status == ST_OK) *phSessionKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                               BYTE *pbPlainText, ULONG *pulPlainTextLen) {
    // Maps the key spec in the same way as SKF_AsyPrvKeyDecrypt: 2 gives flag 1, everything else
    // 0.
    return EccDecryptExport("SKF_PrvKeyDecrypt", hContainer, ulKeySpec == 2 ? 1 : 0, pCipherText,
                            pbPlainText, pulPlainTextLen);
}

// Has no output to fill: answers SAR_NOTSUPPORTYETERR once the key's container is found. The
// blob and the two further arguments are not read.
ULONG DEVAPI SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB *pPubKey,
                                             ULONG /*ulReserved1*/, ULONG /*ulReserved2*/) {
    return RunUntraced([&]() -> ULONG {
        ByteArray unused;
        return ToSar(T_ExportSessionKeyByHandle(HandleValue(hSessionKey), 0,
                                                reinterpret_cast<const uint8_t*>(pPubKey),
                                                unused));
    });
}

// Shares EccDecryptExport with SKF_PrvKeyDecrypt, so the checks and the blob size are the same;
// only the source of the key flag differs.
ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, PECCCIPHERBLOB pCipherText,
                            BYTE *pbPlainText, ULONG *pulPlainTextLen) {
    return EccDecryptExport("SKF_ECCDecrypt", hContainer, bSignFlag, pCipherText, pbPlainText,
                            pulPlainTextLen);
}

ULONG DEVAPI SKF_SetSymmKeyInContainer(HCONTAINER hContainer, BYTE *pbKey, ULONG ulKeyLen,
                                       ULONG ulAlgID, HANDLE *phKey) {
    return RunExport("SKF_SetSymmKeyInContainer", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        // A null key is reported as SAR_INDATAERR here, while SKF_SetSymmKey answers
        // SAR_INVALIDPARAMERR for it.
        if (pbKey == nullptr) return SAR_INDATAERR;
        // Accepts 1 to kMaxSymmetricKeyLength bytes. Whether the length suits ulAlgID is not
        // checked at this point.
        if (ulKeyLen == 0 || ulKeyLen > kMaxSymmetricKeyLength || phKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        uint32_t keyHandle = 0;
        const CallResult result =
            T_SetSymmKeyInContainer(HandleValue(hContainer), pbKey, ulKeyLen, ulAlgID, &keyHandle);
        if (result.status == ST_OK) *phKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_RSAPriDecrypt(HCONTAINER hContainer, BYTE *pbInput, ULONG ulInputLen,
                               BYTE *pbOutput, ULONG *pulOutputLen, BOOL bSignFlag) {
    // BOOL is an integer type, so any nonzero value is first reduced to 1: a flag of 5 reaches
    // T_RsaPriKeyDecrypt as 1.
    return RsaDecryptExport("SKF_RSAPriDecrypt", hContainer, bSignFlag != 0 ? 1 : 0, pbInput,
                            ulInputLen, pbOutput, pulOutputLen);
}

// Always the encryption key pair.
ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BYTE *pbInput, ULONG ulInputLen,
                            BYTE *pbOutput, ULONG *pulOutputLen) {
    return RsaDecryptExport("SKF_RSADecrypt", hContainer, 0, pbInput, ulInputLen, pbOutput,
                            pulOutputLen);
}

}  // extern "C"
