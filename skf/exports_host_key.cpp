// Host-side functions on caller-held keys.
// Placeholders: each answers SAR_NOTSUPPORTYETERR until its family is built.
#include "skf.h"

extern "C" {

ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE /*hDev*/, ULONG /*ulBitsLen*/,
                              RSAPRIVATEKEYBLOB * /*pBlob*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE /*hDev*/, RSAPUBLICKEYBLOB * /*pRSAPubKeyBlob*/,
                                       BYTE * /*pbInput*/, ULONG /*ulInputLen*/,
                                       BYTE * /*pbOutput*/, ULONG * /*pulOutputLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE /*hDev*/, RSAPRIVATEKEYBLOB * /*pRSAPriKeyBlob*/,
                                       BYTE * /*pbInput*/, ULONG /*ulInputLen*/,
                                       BYTE * /*pbOutput*/, ULONG * /*pulOutputLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE /*hDev*/, ECCPUBLICKEYBLOB * /*pECCPubKeyBlob*/,
                               BYTE * /*pbPlainText*/, ULONG /*ulPlainTextLen*/,
                               PECCCIPHERBLOB /*pCipherText*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE /*hDev*/, ECCPRIVATEKEYBLOB * /*pECCPriKeyBlob*/,
                               PECCCIPHERBLOB /*pCipherText*/, BYTE * /*pbPlainText*/,
                               ULONG * /*pulPlainTextLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE /*hDev*/, ECCPRIVATEKEYBLOB * /*pECCPriKeyBlob*/,
                            BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                            PECCSIGNATUREBLOB /*pSignature*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE /*hDev*/, ECCPUBLICKEYBLOB * /*pECCPubKeyBlob*/,
                              BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                              PECCSIGNATUREBLOB /*pSignature*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
