/*
 * A tour of the smart-key interface against the emulated token of libskf-emulated.so:
 * enumerate, connect, read the device information, authenticate the device, create and open an
 * application, verify a PIN (a wrong one first), change it, draw random bytes and disconnect.
 * Uses nothing but skf.h. Exits non-zero at the first failure.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "skf.h"

/* ---- a small SM4 (encryption only) for the device authentication cryptogram ---- */

static const uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};
/* XORed into the four key words before the first round of the key schedule. */
static const uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

/* Zeroes a buffer through a volatile pointer, so the compiler cannot drop it as a dead store. */
static void Wipe(void* buffer, size_t length) {
    volatile uint8_t* p = (volatile uint8_t*)buffer;
    while (length-- > 0) *p++ = 0;
}

/* `n` must lie in 1 to 31: with 0 the right shift would be by 32, which C leaves undefined. The
   callers here pass 2 to 24. */
static uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
/* Replaces each of the four bytes through kSbox and keeps its position, so 0x00000000 becomes
   0xd6d6d6d6. The casts come before the shifts because a table byte would otherwise be promoted to
   int, and 0xd6 << 24 does not fit a signed 32-bit int. */
static uint32_t Tau(uint32_t a) {
    return ((uint32_t)kSbox[a >> 24] << 24) | ((uint32_t)kSbox[(a >> 16) & 0xff] << 16) |
           ((uint32_t)kSbox[(a >> 8) & 0xff] << 8) | kSbox[a & 0xff];
}
/* Big-endian on any host, as SM4 requires: bytes 01 23 45 67 load as 0x01234567. Assembling single
   bytes also means `p` needs no alignment. */
static uint32_t Load32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static void Store32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

/* Derives the round keys afresh on each call, then encrypts one block. `out` may be the same
   buffer as `in` or `key`, since both have been read in full before the first byte is stored. */
static void Sm4EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    uint32_t k[36], x[36], rk[32];
    int i;
    for (i = 0; i < 4; ++i) k[i] = Load32(key + 4 * i) ^ kFk[i];
    for (i = 0; i < 32; ++i) {
        uint32_t ck = 0;
        int j;
        /* Builds the round constant instead of storing a table: its byte j is (4i + j) * 7 modulo
           256. Round 0 gives 0x00070e15, and round 31 gives 0x646b7279, its first byte being 124 *
           7 = 868, less 3 * 256, which is 100. */
        for (j = 0; j < 4; ++j) ck = (ck << 8) | (uint32_t)(((4 * i + j) * 7) & 0xff);
        {
            uint32_t t = Tau(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ ck);
            /* The key schedule rotates by 13 and 23 where the data rounds below use 2, 10, 18 and
               24; mixing up the two sets gives wrong ciphertext. */
            k[i + 4] = k[i] ^ t ^ Rotl(t, 13) ^ Rotl(t, 23);
        }
        /* Round key i is schedule word i + 4; the first four words are only the masked key and
           serve as no round key. */
        rk[i] = k[i + 4];
    }
    for (i = 0; i < 4; ++i) x[i] = Load32(in + 4 * i);
    for (i = 0; i < 32; ++i) {
        uint32_t t = Tau(x[i + 1] ^ x[i + 2] ^ x[i + 3] ^ rk[i]);
        x[i + 4] = x[i] ^ t ^ Rotl(t, 2) ^ Rotl(t, 10) ^ Rotl(t, 18) ^ Rotl(t, 24);
    }
    /* The last four words leave in reverse order, x[35] first and x[32] last. With that reversal,
       decryption would be the same rounds with the round keys taken backwards. */
    for (i = 0; i < 4; ++i) Store32(out + 4 * i, x[35 - i]);
    /* The schedule words and round keys reveal the key, and the early words of `x` are the
       plaintext, so none of them may stay on the stack. */
    Wipe(k, sizeof(k));
    Wipe(rk, sizeof(rk));
    Wipe(x, sizeof(x));
}

/* ---- the tour ---- */

static int Check(const char* what, ULONG result, ULONG expected) {
    if (result != expected) {
        fprintf(stderr, "FAILED: %s returned 0x%08lX (expected 0x%08lX)\n", what,
                (unsigned long)result, (unsigned long)expected);
        return 0;
    }
    if (expected == SAR_OK) {
        printf("  %-34s ok\n", what);
    } else {
        printf("  %-34s refused as expected: 0x%08lX\n", what, (unsigned long)result);
    }
    return 1;
}

static void PrintHex(const char* label, const BYTE* bytes, ULONG length) {
    ULONG i;
    printf("  %s", label);
    for (i = 0; i < length; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

static int SelfTestSm4(void) {
    /* The published sample: key = plaintext = 0123456789abcdeffedcba9876543210. */
    static const uint8_t kSample[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                        0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const uint8_t kExpected[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                          0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    uint8_t out[16];
    /* One buffer serves as key and plaintext, which works because the function only reads them. */
    Sm4EncryptBlock(kSample, kSample, out);
    return memcmp(out, kExpected, 16) == 0;
}

int main(void) {
    static const char kAppName[] = "DEMO_APPLICATION";
    /* The emulated token's factory-set device authentication key. */
    static const uint8_t kDevAuthKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                            '1', '2', '3', '4', '5', '6', '7', '8'};
    ULONG size = 0, retries = 0;
    char* names = NULL;
    DEVHANDLE dev = NULL;
    HAPPLICATION app = NULL, again = NULL;
    DEVINFO info;
    BYTE challenge[8], block[16], cryptogram[16], random[16];
    int ok = 1;

    /* Runs before the token is touched, so a broken cipher shows up here and not as a refused
       SKF_DevAuth. Nothing is open or allocated yet, hence the plain return. */
    if (!SelfTestSm4()) {
        fprintf(stderr, "FAILED: SM4 self test\n");
        return 1;
    }

    printf("1. Enumerate the tokens\n");
    /* With a null buffer the call only reports the size needed; the second call below fills a
       buffer of that size. */
    if (!Check("SKF_EnumDev (size)", SKF_EnumDev(TRUE, NULL, &size), SAR_OK)) return 1;
    /* Must come before the allocation: calloc of 0 bytes may return NULL, which would then be
       reported as out of memory. */
    if (size == 0) {
        fprintf(stderr, "FAILED: no token present\n");
        return 1;
    }
    names = (char*)calloc(size, 1);
    if (names == NULL) {
        fprintf(stderr, "FAILED: out of memory\n");
        return 1;
    }
    if (!Check("SKF_EnumDev (names)", SKF_EnumDev(TRUE, names, &size), SAR_OK)) goto fail;
    /* Printing and connecting both take `names` as a C string ending at the first zero byte, so of
       a list of several tokens only the first is used. */
    printf("  token: %s\n", names);

    printf("2. Connect and read the device information\n");
    if (!Check("SKF_ConnectDev", SKF_ConnectDev(names, &dev), SAR_OK)) goto fail;
    memset(&info, 0, sizeof(info));
    if (!Check("SKF_GetDevInfo", SKF_GetDevInfo(dev, &info), SAR_OK)) goto fail;
    /* The precisions bound each read, so a field filled to its end without a terminating zero does
       not run into the next one. */
    printf("  label: %.32s\n  manufacturer: %.64s\n  serial number: %.32s\n", info.Label,
           info.Manufacturer, info.SerialNumber);

    printf("3. Authenticate the device\n");
    if (!Check("SKF_GenRandom (challenge)", SKF_GenRandom(dev, challenge, 8), SAR_OK)) goto fail;
    /* SM4 takes whole 16-byte blocks, so the 8-byte challenge fills bytes 0 to 7 and bytes 8 to 15
       stay zero. */
    memset(block, 0, sizeof(block));
    memcpy(block, challenge, 8);
    Sm4EncryptBlock(kDevAuthKey, block, cryptogram);
    if (!Check("SKF_DevAuth", SKF_DevAuth(dev, cryptogram, 16), SAR_OK)) goto fail;

    printf("4. Create and open an application\n");
    if (!Check("SKF_CreateApplication",
               SKF_CreateApplication(dev, (LPSTR)kAppName, "admin-pin-1", 10, "user-pin-1", 5,
                                     SECURE_ANYONE_ACCOUNT, &app),
               SAR_OK)) {
        goto fail;
    }
    if (!Check("SKF_OpenApplication", SKF_OpenApplication(dev, (LPSTR)kAppName, &again), SAR_OK))
        goto fail;
    printf("  application handle %p (opened again: %p)\n", app, again);

    printf("5. Verify the user PIN\n");
    /* The wrong PIN has to be refused with exactly SAR_PIN_INCORRECT; if the token accepted it,
       the demo would stop here as failed. */
    if (!Check("SKF_VerifyPIN (wrong PIN)", SKF_VerifyPIN(app, USER_TYPE, "wrong-pin", &retries),
               SAR_PIN_INCORRECT)) {
        goto fail;
    }
    printf("  retries left: %lu\n", (unsigned long)retries);
    if (!Check("SKF_VerifyPIN (right PIN)", SKF_VerifyPIN(app, USER_TYPE, "user-pin-1", &retries),
               SAR_OK)) {
        goto fail;
    }
    printf("  retries left: %lu\n", (unsigned long)retries);

    printf("6. Change the user PIN\n");
    if (!Check("SKF_ChangePIN",
               SKF_ChangePIN(app, USER_TYPE, "user-pin-1", "user-pin-2", &retries), SAR_OK)) {
        goto fail;
    }
    /* Logging in with the new PIN shows that the change took effect, beyond SKF_ChangePIN merely
       answering SAR_OK. */
    if (!Check("SKF_VerifyPIN (new PIN)", SKF_VerifyPIN(app, USER_TYPE, "user-pin-2", &retries),
               SAR_OK)) {
        goto fail;
    }

    printf("7. Draw random bytes\n");
    if (!Check("SKF_GenRandom (16 bytes)", SKF_GenRandom(dev, random, 16), SAR_OK)) goto fail;
    PrintHex("random: ", random, 16);

    printf("8. Close and disconnect\n");
    if (!Check("SKF_CloseApplication", SKF_CloseApplication(app), SAR_OK)) goto fail;
    /* Cleared so that a failing SKF_DisConnectDev, which jumps to `fail`, does not close the
       application a second time. */
    app = NULL;
    if (!Check("SKF_DisConnectDev", SKF_DisConnectDev(dev), SAR_OK)) goto fail;
    dev = NULL;
    printf("Done.\n");
    goto done;

/* Reached from any step after the allocation. The handles start as NULL, so the tests close only
   what was opened, the application before its device; control then falls through to the shared
   clean-up. */
fail:
    ok = 0;
    if (app != NULL) SKF_CloseApplication(app);
    if (dev != NULL) SKF_DisConnectDev(dev);
done:
    free(names);
    /* After an early failure these buffers may never have been filled; that does no harm, since
       Wipe only writes. */
    Wipe(block, sizeof(block));
    Wipe(cryptogram, sizeof(cryptogram));
    if (!ok) fprintf(stderr, "The demo stopped at the failure above.\n");
    return ok ? 0 : 1;
}
