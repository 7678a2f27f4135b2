/* The public header from C: types, records, constants and prototypes must all be valid C11. */
#include "skf.h"

_Static_assert(sizeof(ULONG) == 4 && sizeof(BOOL) == 4 && sizeof(BYTE) == 1, "word sizes");
_Static_assert(sizeof(HANDLE) == sizeof(void *), "handles are pointers");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM is 44 bytes");
_Static_assert(offsetof(BLOCKCIPHERPARAM, IVLen) == 32, "IVLen behind the IV");

/* The algorithm identifiers every client compiles with: the standard's values. */
_Static_assert(SGD_SM1_ECB == 0x101 && SGD_SM1_CBC == 0x102 && SGD_SM1_CFB == 0x104 &&
                   SGD_SM1_OFB == 0x108 && SGD_SM1_MAC == 0x110, "SM1 identifiers");
_Static_assert(SGD_SSF33_ECB == 0x201 && SGD_SSF33_CBC == 0x202 && SGD_SSF33_CFB == 0x204 &&
                   SGD_SSF33_OFB == 0x208 && SGD_SSF33_MAC == 0x210, "SSF33 identifiers");
_Static_assert(SGD_SM4_ECB == 0x401 && SGD_SM4_CBC == 0x402 && SGD_SM4_CFB == 0x404 &&
                   SGD_SM4_OFB == 0x408 && SGD_SM4_MAC == 0x410, "SM4 identifiers");
_Static_assert(SGD_RSA == 0x00010000, "RSA identifier");
_Static_assert(SGD_SM2 == 0x00020100 && SGD_SM2_1 == 0x00020200 && SGD_SM2_2 == 0x00020400 &&
                   SGD_SM2_3 == 0x00020800, "SM2 identifiers");
_Static_assert(SGD_SM3 == 1 && SGD_SHA1 == 2 && SGD_SHA256 == 4, "digest identifiers");

/* Function pointers of the C prototypes, one of each argument style. */
ULONG (DEVAPI *const header_c_check_cancel)(void) = SKF_CancelWaitForDevEvent;
ULONG (DEVAPI *const header_c_check_encrypt_init)(HANDLE, BLOCKCIPHERPARAM) = SKF_EncryptInit;
ULONG (DEVAPI *const header_c_check_connect)(LPSTR, DEVHANDLE *) = SKF_ConnectDev;
ULONG (DEVAPI *const header_c_check_ecc_decrypt)(HCONTAINER, BOOL, PECCCIPHERBLOB, BYTE *,
                                                 ULONG *) = SKF_ECCDecrypt;
