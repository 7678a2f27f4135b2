// PIN and application functions.
// Placeholders: each answers SAR_NOTSUPPORTYETERR until its family is built.
#include "skf.h"

extern "C" {

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION /*hApplication*/, ULONG /*ulPINType*/, LPSTR /*szOldPin*/,
                           LPSTR /*szNewPin*/, ULONG * /*pulRetryCount*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION /*hApplication*/, ULONG /*ulPINType*/,
                            ULONG * /*pulMaxRetryCount*/, ULONG * /*pulRemainRetryCount*/,
                            BOOL * /*pbDefaultPin*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION /*hApplication*/, ULONG /*ulPINType*/, LPSTR /*szPIN*/,
                           ULONG * /*pulRetryCount*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION /*hApplication*/, LPSTR /*szAdminPIN*/,
                            LPSTR /*szNewUserPIN*/, ULONG * /*pulRetryCount*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION /*hApplication*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE /*hDev*/, LPSTR /*szAppName*/, LPSTR /*szAdminPin*/,
                                   DWORD /*dwAdminPinRetryCount*/, LPSTR /*szUserPin*/,
                                   DWORD /*dwUserPinRetryCount*/, DWORD /*dwCreateFileRights*/,
                                   HAPPLICATION * /*phApplication*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE /*hDev*/, LPSTR /*szAppName*/, ULONG * /*pulSize*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE /*hDev*/, LPSTR /*szAppName*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE /*hDev*/, LPSTR /*szAppName*/,
                                 HAPPLICATION * /*phApplication*/) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION /*hApplication*/) {
    return SAR_NOTSUPPORTYETERR;
}

}  // extern "C"
