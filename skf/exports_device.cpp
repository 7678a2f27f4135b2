// Device functions.
// Placeholders: each answers SAR_NOTSUPPORTYETERR until its family is built.
#include "skf.h"

extern "C" {

ULONG DEVAPI SKF_WaitForDevEvent(LPSTR /*szDevName*/, ULONG * /*pulDevNameLen*/,
                                 ULONG * /*pulEvent*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EnumDev(BOOL /*bPresent*/, LPSTR /*szNameList*/, ULONG * /*pulSize*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ConnectDev(LPSTR /*szName*/, DEVHANDLE * /*phDev*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE /*hDev*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GetDevState(LPSTR /*szDevName*/, ULONG * /*pulDevState*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE /*hDev*/, LPSTR /*szLabel*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE /*hDev*/, DEVINFO * /*pDevInfo*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_LockDev(DEVHANDLE /*hDev*/, ULONG /*ulTimeOut*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_UnlockDev(DEVHANDLE /*hDev*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_Transmit(DEVHANDLE /*hDev*/, BYTE * /*pbCommand*/, ULONG /*ulCommandLen*/,
                          BYTE * /*pbData*/, ULONG * /*pulDataLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE /*hDev*/, BYTE * /*pbOldKeyValue*/,
                                  ULONG /*ulOldKeyLen*/, BYTE * /*pbNewKeyValue*/,
                                  ULONG /*ulNewKeyLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DevAuth(DEVHANDLE /*hDev*/, BYTE * /*pbAuthData*/, ULONG /*ulLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE /*hDev*/, BYTE * /*pbRandom*/, ULONG /*ulRandomLen*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CloseHandle(HANDLE /*hHandle*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
