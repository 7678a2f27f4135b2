// Cipher, MAC and digest functions.
// Placeholders: each answers SAR_NOTSUPPORTYETERR until its family is built.
#include "skf.h"

extern "C" {

ULONG DEVAPI SKF_EncryptInit(HANDLE /*hKey*/, BLOCKCIPHERPARAM /*EncryptParam*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_Encrypt(HANDLE /*hKey*/, BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                         BYTE * /*pbEncryptedData*/, ULONG * /*pulEncryptedLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EncryptUpdate(HANDLE /*hKey*/, BYTE * /*pbData*/, ULONG /*ulDataLen*/,
                               BYTE * /*pbEncryptedData*/, ULONG * /*pulEncryptedLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EncryptFinal(HANDLE /*hKey*/, BYTE * /*pbEncryptedData*/,
                              ULONG * /*pulEncryptedDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DecryptInit(HANDLE /*hKey*/, BLOCKCIPHERPARAM /*DecryptParam*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_Decrypt(HANDLE /*hKey*/, BYTE * /*pbEncryptedData*/, ULONG /*ulEncryptedLen*/,
                         BYTE * /*pbData*/, ULONG * /*pulDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE /*hKey*/, BYTE * /*pbEncryptedData*/,
                               ULONG /*ulEncryptedLen*/, BYTE * /*pbData*/, ULONG * /*pulDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DecryptFinal(HANDLE /*hKey*/, BYTE * /*pbDecryptedData*/,
                              ULONG * /*pulDecryptedDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_MacInit(HANDLE /*hKey*/, BLOCKCIPHERPARAM * /*pMacParam*/, HANDLE * /*phMac*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_Mac(HANDLE /*hMac*/, BYTE * /*pbData*/, ULONG /*ulDataLen*/, BYTE * /*pbMacData*/,
                     ULONG * /*pulMacLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_MacUpdate(HANDLE /*hMac*/, BYTE * /*pbData*/, ULONG /*ulDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_MacFinal(HANDLE /*hMac*/, BYTE * /*pbMacData*/, ULONG * /*pulMacDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
