/* The public header from C: types, records, constants and prototypes must all be valid C11. */
#include "skf.h"

_Static_assert(sizeof(ULONG) == 4 && sizeof(BOOL) == 4 && sizeof(BYTE) == 1, "word sizes");
_Static_assert(sizeof(HANDLE) == sizeof(void *), "handles are pointers");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM is 44 bytes");
_Static_assert(offsetof(BLOCKCIPHERPARAM, IVLen) == 32, "IVLen behind the IV");

/* Function pointers of the C prototypes, one of each argument style. */
ULONG (DEVAPI *const header_c_check_cancel)(void) = SKF_CancelWaitForDevEvent;
ULONG (DEVAPI *const header_c_check_encrypt_init)(HANDLE, BLOCKCIPHERPARAM) = SKF_EncryptInit;
ULONG (DEVAPI *const header_c_check_connect)(LPSTR, DEVHANDLE *) = SKF_ConnectDev;
ULONG (DEVAPI *const header_c_check_ecc_decrypt)(HCONTAINER, BOOL, PECCCIPHERBLOB, BYTE *,
                                                 ULONG *) = SKF_ECCDecrypt;
