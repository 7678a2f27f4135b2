// Session-key, key-agreement and private-key decryption functions. Plaintext and generated
// session keys work; the others are placeholders that answer SAR_NOTSUPPORTYETERR until their
// family is built.
#include <cstring>

#include "common/byte_array.h"
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

namespace {

// The frame of the three extensions that do not trace themselves (their dispatch functions do):
// every C++ exception is still caught.
template <typename Body>
ULONG RunUntraced(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return SAR_UNKNOWNERR;
    }
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER /*hContainer*/, ULONG /*ulAlgId*/,
                                     RSAPUBLICKEYBLOB * /*pPubKey*/, BYTE * /*pbData*/,
                                     ULONG * /*pulDataLen*/, HANDLE * /*phSessionKey*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER /*hContainer*/, ULONG /*ulAlgId*/,
                                     ECCPUBLICKEYBLOB * /*pPubKey*/, PECCCIPHERBLOB /*pData*/,
                                     HANDLE * /*phSessionKey*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER /*hContainer*/, ULONG /*ulAlgId*/,
                                              ECCPUBLICKEYBLOB * /*pTempECCPubKeyBlob*/,
                                              BYTE * /*pbID*/, ULONG /*ulIDLen*/,
                                              HANDLE * /*phAgreementHandle*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE /*hContainer*/, ULONG /*ulAlgId*/,
                                                    ECCPUBLICKEYBLOB * /*pSponsorECCPubKeyBlob*/,
                                                    ECCPUBLICKEYBLOB * /*pSponsorTempECCPubKeyBlob*/,
                                                    ECCPUBLICKEYBLOB * /*pTempECCPubKeyBlob*/,
                                                    BYTE * /*pbID*/, ULONG /*ulIDLen*/,
                                                    BYTE * /*pbSponsorID*/,
                                                    ULONG /*ulSponsorIDLen*/,
                                                    HANDLE * /*phKeyHandle*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE /*hAgreementHandle*/,
                                    ECCPUBLICKEYBLOB * /*pECCPubKeyBlob*/,
                                    ECCPUBLICKEYBLOB * /*pTempECCPubKeyBlob*/, BYTE * /*pbID*/,
                                    ULONG /*ulIDLen*/, HANDLE * /*phKeyHandle*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER /*hContainer*/, ULONG /*ulAlgId*/,
                                  BYTE * /*pbWrapedData*/, ULONG /*ulWrapedLen*/,
                                  HANDLE * /*phKey*/) {
    return SAR_NOTSUPPORTYETERR;
}

// Reads exactly 16 key bytes at pbKey.
ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey) {
    return RunExport("SKF_SetSymmKey", [&]() -> ULONG {
        if (hDev == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result = T_SetSymmKey(HandleValue(hDev), pbKey, ulAlgID, &keyHandle);
        if (result.status == ST_OK) *phKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_AsyPrvKeyDecrypt(HCONTAINER /*hContainer*/, ULONG /*ulKeySpec*/,
                                  BYTE * /*pbInput*/, ULONG /*ulInputLen*/, BYTE * /*pbOutput*/,
                                  ULONG * /*pulOutputLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

// pbOutput must hold the whole cipher blob: 164 + 16 = 180 bytes for a key of SKF_GenerateKey.
ULONG DEVAPI SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB *pPubKey,
                                             BYTE *pbOutput) {
    return RunUntraced([&]() -> ULONG {
        if (pPubKey == nullptr || pbOutput == nullptr) return SAR_INVALIDPARAMERR;
        ByteArray image;
        const CallResult result = T_ExportSessionKeyByHandle(
            HandleValue(hSessionKey), 1, reinterpret_cast<const uint8_t*>(pPubKey), image);
        if (image.Length() != 0) std::memcpy(pbOutput, image.Data(), image.Length());
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE *phSessionKey) {
    return RunUntraced([&]() -> ULONG {
        if (phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result = T_GenerateKey(HandleValue(hContainer), ulAlgId, &keyHandle);
        if (result.status == ST_OK) *phSessionKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_PrvKeyDecrypt(HCONTAINER /*hContainer*/, ULONG /*ulKeySpec*/,
                               PECCCIPHERBLOB /*pCipherText*/, BYTE * /*pbPlainText*/,
                               ULONG * /*pulPlainTextLen*/) {
    return SAR_NOTSUPPORTYETERR;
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

ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER /*hContainer*/, BOOL /*bSignFlag*/,
                            PECCCIPHERBLOB /*pCipherText*/, BYTE * /*pbPlainText*/,
                            ULONG * /*pulPlainTextLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_SetSymmKeyInContainer(HCONTAINER hContainer, BYTE *pbKey, ULONG ulKeyLen,
                                       ULONG ulAlgID, HANDLE *phKey) {
    return RunExport("SKF_SetSymmKeyInContainer", [&]() -> ULONG {
        if (hContainer == nullptr) return SAR_INVALIDHANDLEERR;
        if (pbKey == nullptr) return SAR_INDATAERR;
        if (ulKeyLen == 0 || phKey == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t keyHandle = 0;
        const CallResult result =
            T_SetSymmKeyInContainer(HandleValue(hContainer), pbKey, ulKeyLen, ulAlgID, &keyHandle);
        if (result.status == ST_OK) *phKey = HandlePointer(keyHandle);
        return ToSar(result);
    });
}

ULONG DEVAPI SKF_RSAPriDecrypt(HCONTAINER /*hContainer*/, BYTE * /*pbInput*/, ULONG /*ulInputLen*/,
                               BYTE * /*pbOutput*/, ULONG * /*pulOutputLen*/, BOOL /*bSignFlag*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_RSADecrypt(HCONTAINER /*hContainer*/, BYTE * /*pbInput*/, ULONG /*ulInputLen*/,
                            BYTE * /*pbOutput*/, ULONG * /*pulOutputLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
