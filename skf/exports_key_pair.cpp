// Key-pair and signature functions.
// Placeholders: each answers SAR_NOTSUPPORTYETERR until its family is built.
#include "skf.h"

extern "C" {

ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER /*hContainer*/, ULONG /*ulBitsLen*/,
                               RSAPUBLICKEYBLOB * /*pBlob*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER /*hContainer*/, ULONG /*ulSymAlgId*/,
                                  BYTE * /*pbWrappedKey*/, ULONG /*ulWrappedKeyLen*/,
                                  BYTE * /*pbEncryptedData*/, ULONG /*ulEncryptedDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_RSASignData(HCONTAINER /*hContainer*/, BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                             BYTE * /*pbSignature*/, ULONG * /*pulSignLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_RSAVerify(DEVHANDLE /*hDev*/, RSAPUBLICKEYBLOB * /*pRSAPubKeyBlob*/,
                           BYTE * /*pbData*/, ULONG /*ulDataLen*/, BYTE * /*pbSignature*/,
                           ULONG /*ulSignLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER /*hContainer*/, ULONG /*ulAlgId*/,
                               ECCPUBLICKEYBLOB * /*pBlob*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER /*hContainer*/,
                                  PENVELOPEDKEYBLOB /*pEnvelopedKeyBlob*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER /*hContainer*/, BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                             PECCSIGNATUREBLOB /*pSignature*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ECCVerify(DEVHANDLE /*hDev*/, ECCPUBLICKEYBLOB * /*pECCPubKeyBlob*/,
                           BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                           PECCSIGNATUREBLOB /*pSignature*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER /*hContainer*/, BOOL /*bSignFlag*/, BYTE * /*pbBlob*/,
                                 ULONG * /*pulBlobLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
