// Session-key, key-agreement and private-key decryption functions. SKF_SetSymmKey works; the
// others are placeholders that answer SAR_NOTSUPPORTYETERR until their family is built.
#include "skf.h"
#include "skf/dispatch.h"
#include "skf/export_frame.h"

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

ULONG DEVAPI SKF_ECCExportSessionKeyByHandle(HANDLE /*hSessionKey*/,
                                             ECCPUBLICKEYBLOB * /*pPubKey*/, BYTE * /*pbOutput*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenerateKey(HCONTAINER /*hContainer*/, ULONG /*ulAlgId*/,
                             HANDLE * /*phSessionKey*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_PrvKeyDecrypt(HCONTAINER /*hContainer*/, ULONG /*ulKeySpec*/,
                               PECCCIPHERBLOB /*pCipherText*/, BYTE * /*pbPlainText*/,
                               ULONG * /*pulPlainTextLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_RSAExportSessionKeyByHandle(HANDLE /*hSessionKey*/,
                                             RSAPUBLICKEYBLOB * /*pPubKey*/, ULONG /*ulReserved1*/,
                                             ULONG /*ulReserved2*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER /*hContainer*/, BOOL /*bSignFlag*/,
                            PECCCIPHERBLOB /*pCipherText*/, BYTE * /*pbPlainText*/,
                            ULONG * /*pulPlainTextLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_SetSymmKeyInContainer(HCONTAINER /*hContainer*/, BYTE * /*pbKey*/,
                                       ULONG /*ulKeyLen*/, ULONG /*ulAlgID*/, HANDLE * /*phKey*/) {
    return SAR_NOTSUPPORTYETERR;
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
