// File, container and certificate functions.
// Placeholders: each answers SAR_NOTSUPPORTYETERR until its family is built.
#include "skf.h"

extern "C" {

ULONG DEVAPI SKF_CreateFile(HAPPLICATION /*hApplication*/, LPSTR /*szFileName*/,
                            ULONG /*ulFileSize*/, ULONG /*ulReadRights*/, ULONG /*ulWriteRights*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION /*hApplication*/, LPSTR /*szFileName*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION /*hApplication*/, LPSTR /*szFileList*/,
                           ULONG * /*pulSize*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION /*hApplication*/, LPSTR /*szFileName*/,
                             FILEATTRIBUTE * /*pFileInfo*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION /*hApplication*/, LPSTR /*szFileName*/, ULONG /*ulOffset*/,
                          ULONG /*ulSize*/, BYTE * /*pbOutData*/, ULONG * /*pulOutLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION /*hApplication*/, LPSTR /*szFileName*/, ULONG /*ulOffset*/,
                           BYTE * /*pbData*/, ULONG /*ulSize*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION /*hApplication*/, LPSTR /*szContainerName*/,
                                 HCONTAINER * /*phContainer*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION /*hApplication*/, LPSTR /*szContainerName*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_OpenContainer(HAPPLICATION /*hApplication*/, LPSTR /*szContainerName*/,
                               HCONTAINER * /*phContainer*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CloseContainer(HCONTAINER /*hContainer*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EnumContainer(HAPPLICATION /*hApplication*/, LPSTR /*szContainerName*/,
                               ULONG * /*pulSize*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER /*hContainer*/, ULONG * /*pulContainerType*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER /*hContainer*/, BOOL /*bSignFlag*/,
                                   BYTE * /*pbCert*/, ULONG /*ulCertLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER /*hContainer*/, BOOL /*bSignFlag*/,
                                   BYTE * /*pbCert*/, ULONG * /*pulCertLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
