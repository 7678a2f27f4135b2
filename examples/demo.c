/*
 * A smart-key client from start to finish, through nothing but skf.h: connect to the first
 * token, authenticate the device, open (or create) an application and log in with the user PIN,
 * write and read back a file, sign and verify with the SM2 pair of a container, wrap an SM4
 * session key for that container and encrypt and decrypt with it, and close everything.
 *
 * What a first run makes, a later run against the same token finds and uses: the application,
 * the file, the container with its key pair and the signature the first run saved beside it,
 * which the later run verifies before it signs anew.
 *
 * Settings (environment), each with the emulated token's or the demo's default:
 *   SKF_DEMO_DEVICE_KEY  the device authentication key: 16 characters, or 32 hexadecimal digits
 *                        (default: the emulated token's factory key, the characters 1234567812345678)
 *   SKF_DEMO_ADMIN_PIN   the administrator PIN given to a new application (default: admin-pin-1)
 *   SKF_DEMO_USER_PIN    the user PIN (default: user-pin-1)
 *
 * One line per step; on a failure the failing call and its result go to stderr and the exit
 * status is 1.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "skf.h"

static const char kAppName[] = "DEMO";
static const char kFileName[] = "NOTE";
static const char kSignatureFile[] = "SIGNATURE";
static const char kContainerName[] = "SIGNER";
static const char kNote[] = "Written by the demo, read back the same.";
static const char kMessage[] = "Pay 100 to the bearer of this key.";
/* The default signer ID of SM2: the characters 1234567812345678. */
static const char kSignerId[] = "1234567812345678";

typedef struct {
    DEVHANDLE dev;
    HAPPLICATION app;
    HCONTAINER container;
    ECCPUBLICKEYBLOB signingKey;
    int appFound;
    int containerFound;
    const char* adminPin;
    const char* userPin;
    BYTE deviceKey[16];
} Demo;

/* Zeroes a buffer through a volatile pointer, so the compiler cannot drop it as a dead store. */
static void Wipe(void* buffer, size_t length) {
    volatile uint8_t* p = (volatile uint8_t*)buffer;
    while (length-- > 0) *p++ = 0;
}

static int Failed(const char* call, const char* what) {
    fprintf(stderr, "demo: %s failed: %s\n", call, what);
    return 0;
}

static int Ok(const char* call, ULONG result) {
    if (result == SAR_OK) return 1;
    fprintf(stderr, "demo: %s failed: 0x%08lX\n", call, (unsigned long)result);
    return 0;
}

/* Calls an SKF_ function; on failure names it and leaves the step. */
#define TRY(function, arguments)                                \
    do {                                                        \
        if (!Ok(#function, function arguments)) return 0;       \
    } while (0)

static const char* Setting(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return (value != NULL && value[0] != '\0') ? value : fallback;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The device key setting: 16 characters as they stand, or 32 hexadecimal digits. */
static int ReadDeviceKey(const char* text, BYTE key[16]) {
    size_t length = strlen(text), i;
    if (length == 16) {
        memcpy(key, text, 16);
        return 1;
    }
    if (length != 32) return 0;
    for (i = 0; i < 16; ++i) {
        int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        key[i] = (BYTE)(high << 4 | low);
    }
    return 1;
}

/* Whether a name list (names ending in a zero byte, an empty name after the last) holds name. */
static int ListHolds(const char* list, ULONG size, const char* name) {
    ULONG at = 0;
    while (at < size && list[at] != '\0') {
        ULONG end = at;
        while (end < size && list[end] != '\0') ++end;
        if (end - at == strlen(name) && memcmp(list + at, name, end - at) == 0) return 1;
        at = end + 1;
    }
    return 0;
}

typedef ULONG(DEVAPI* ListFunction)(HANDLE, LPSTR, ULONG*);

/* Whether the list of applications, files or containers under handle holds name; -1 on failure. */
static int Lists(const char* call, ListFunction list, HANDLE handle, const char* name) {
    ULONG size = 0;
    char* names;
    int found;
    if (!Ok(call, list(handle, NULL, &size))) return -1;
    if (size == 0) return 0;
    names = (char*)calloc(size + 1, 1);
    if (names == NULL) {
        Failed(call, "out of memory");
        return -1;
    }
    if (!Ok(call, list(handle, names, &size))) {
        free(names);
        return -1;
    }
    found = ListHolds(names, size, name);
    free(names);
    return found;
}

/* 1. The first token: connected, its device information read. */
static int Connect(Demo* d) {
    ULONG size = 0;
    char* names;
    DEVINFO info;
    TRY(SKF_EnumDev, (TRUE, NULL, &size));
    if (size == 0) return Failed("SKF_EnumDev", "no token present");
    names = (char*)calloc(size + 1, 1);
    if (names == NULL) return Failed("SKF_EnumDev", "out of memory");
    if (!Ok("SKF_EnumDev", SKF_EnumDev(TRUE, names, &size)) ||
        !Ok("SKF_ConnectDev", SKF_ConnectDev(names, &d->dev))) {
        free(names);
        return 0;
    }
    free(names);
    memset(&info, 0, sizeof(info));
    TRY(SKF_GetDevInfo, (d->dev, &info));
    printf("1. connected to \"%.32s\", serial %.32s, firmware %u.%u\n", info.Label,
           info.SerialNumber, info.FirmwareVersion.major, info.FirmwareVersion.minor);
    return 1;
}

/* SM4-ECB of one 16-byte block under key, through a token-wide session key of the library. */
static int EncryptBlock(DEVHANDLE dev, BYTE* key, const BYTE* in, BYTE out[16]) {
    HANDLE session = NULL;
    BLOCKCIPHERPARAM plain;
    ULONG length = 16, result;
    memset(&plain, 0, sizeof(plain));
    TRY(SKF_SetSymmKey, (dev, key, SGD_SM4_ECB, &session));
    result = SKF_EncryptInit(session, plain);
    if (Ok("SKF_EncryptInit", result)) {
        result = SKF_Encrypt(session, (BYTE*)in, 16, out, &length);
        if (Ok("SKF_Encrypt", result) && length != 16) {
            Failed("SKF_Encrypt", "not one block");
            result = SAR_FAIL;
        }
    }
    SKF_CloseHandle(session);
    return result == SAR_OK;
}

/* 2. Device authentication: the token's 8 random bytes and 8 zero bytes, encrypted under the
 * device key. */
static int Authenticate(Demo* d) {
    BYTE block[16], cryptogram[16];
    int ok;
    memset(block, 0, sizeof(block));
    TRY(SKF_GenRandom, (d->dev, block, 8));
    ok = EncryptBlock(d->dev, d->deviceKey, block, cryptogram) &&
         Ok("SKF_DevAuth", SKF_DevAuth(d->dev, cryptogram, 16));
    Wipe(block, sizeof(block));
    Wipe(cryptogram, sizeof(cryptogram));
    if (ok) printf("2. device authenticated (cryptogram by SKF_SetSymmKey + SKF_Encrypt)\n");
    return ok;
}

/* 3. The application, opened when it is there and created when not; the user logged in. */
static int OpenApplication(Demo* d) {
    ULONG retries = 0;
    int found = Lists("SKF_EnumApplication", SKF_EnumApplication, d->dev, kAppName);
    if (found < 0) return 0;
    d->appFound = found;
    if (found) {
        TRY(SKF_OpenApplication, (d->dev, (LPSTR)kAppName, &d->app));
    } else {
        TRY(SKF_CreateApplication, (d->dev, (LPSTR)kAppName, (LPSTR)d->adminPin, 5,
                                    (LPSTR)d->userPin, 5, SECURE_USER_ACCOUNT, &d->app));
    }
    TRY(SKF_VerifyPIN, (d->app, USER_TYPE, (LPSTR)d->userPin, &retries));
    printf("3. application %s %s; user PIN verified\n", kAppName, found ? "opened" : "created");
    return 1;
}

/* Makes file when the application has none of that name. */
static int EnsureFile(Demo* d, const char* file, ULONG size) {
    int found = Lists("SKF_EnumFiles", SKF_EnumFiles, d->app, file);
    if (found < 0) return 0;
    if (!found) {
        TRY(SKF_CreateFile, (d->app, (LPSTR)file, size, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT));
    }
    return 1;
}

/* 4. A file written and read back. */
static int WriteAndReadFile(Demo* d) {
    BYTE back[sizeof(kNote)];
    ULONG length = sizeof(back);
    if (!EnsureFile(d, kFileName, sizeof(kNote))) return 0;
    TRY(SKF_WriteFile, (d->app, (LPSTR)kFileName, 0, (BYTE*)kNote, sizeof(kNote)));
    TRY(SKF_ReadFile, (d->app, (LPSTR)kFileName, 0, sizeof(back), back, &length));
    if (length != sizeof(kNote) || memcmp(back, kNote, sizeof(kNote)) != 0) {
        return Failed("SKF_ReadFile", "the bytes read differ from those written");
    }
    printf("4. file %s: %lu bytes written and read back\n", kFileName, (unsigned long)length);
    return 1;
}

/* The SM3 digest of message for a signature by the container's key: Z of the key and the
 * default ID first. */
static int Hash(Demo* d, const char* message, BYTE digest[32]) {
    HANDLE hash = NULL;
    ULONG length = 32;
    TRY(SKF_DigestInit, (d->dev, SGD_SM3, &d->signingKey, (unsigned char*)kSignerId,
                         (ULONG)strlen(kSignerId), &hash));
    TRY(SKF_Digest, (hash, (BYTE*)message, (ULONG)strlen(message), digest, &length));
    if (length != 32) return Failed("SKF_Digest", "not 32 bytes");
    return 1;
}

/* Whether signature verifies for message under the container's public key; -1 on failure. */
static int Verifies(Demo* d, const char* message, ECCSIGNATUREBLOB* signature) {
    BYTE digest[32];
    if (!Hash(d, message, digest)) return -1;
    return SKF_ECCVerify(d->dev, &d->signingKey, digest, 32, signature) == SAR_OK;
}

/* The container with its SM2 signing pair: the saved one, or a new container and pair. */
static int OpenContainer(Demo* d) {
    int found = Lists("SKF_EnumContainer", SKF_EnumContainer, d->app, kContainerName);
    if (found < 0) return 0;
    d->containerFound = found;
    if (found) {
        ULONG type = 0, length = sizeof(d->signingKey);
        TRY(SKF_OpenContainer, (d->app, (LPSTR)kContainerName, &d->container));
        TRY(SKF_GetContainerType, (d->container, &type));
        if (type != 2) return Failed("SKF_GetContainerType", "not an SM2 container");
        TRY(SKF_ExportPublicKey, (d->container, TRUE, (BYTE*)&d->signingKey, &length));
        if (length != sizeof(d->signingKey)) return Failed("SKF_ExportPublicKey", "short key");
    } else {
        TRY(SKF_CreateContainer, (d->app, (LPSTR)kContainerName, &d->container));
        TRY(SKF_GenECCKeyPair, (d->container, SGD_SM2_1, &d->signingKey));
    }
    return 1;
}

/* A signature an earlier run saved, verified under the saved key; 0 when there is none. */
static int VerifySavedSignature(Demo* d, int* verified) {
    ECCSIGNATUREBLOB saved;
    ULONG length = sizeof(saved);
    int found = Lists("SKF_EnumFiles", SKF_EnumFiles, d->app, kSignatureFile);
    *verified = 0;
    if (found <= 0) return found == 0;
    TRY(SKF_ReadFile, (d->app, (LPSTR)kSignatureFile, 0, sizeof(saved), (BYTE*)&saved, &length));
    if (length != sizeof(saved)) return Failed("SKF_ReadFile", "short signature");
    found = Verifies(d, kMessage, &saved);
    if (found < 0) return 0;
    if (!found) return Failed("SKF_ECCVerify", "the saved signature does not verify");
    *verified = 1;
    return 1;
}

/* 5. The message hashed, signed and verified; an altered message refused; the signature saved. */
static int SignAndVerify(Demo* d) {
    ECCSIGNATUREBLOB signature;
    BYTE digest[32];
    char altered[sizeof(kMessage)];
    int savedVerified = 0, result;
    if (!OpenContainer(d) || !VerifySavedSignature(d, &savedVerified)) return 0;
    if (!Hash(d, kMessage, digest)) return 0;
    memset(&signature, 0, sizeof(signature));
    TRY(SKF_ECCSignData, (d->container, digest, 32, &signature));
    TRY(SKF_ECCVerify, (d->dev, &d->signingKey, digest, 32, &signature));
    memcpy(altered, kMessage, sizeof(kMessage));
    altered[4] = '9';   /* "Pay 900 ..." */
    result = Verifies(d, altered, &signature);
    if (result < 0) return 0;
    if (result) return Failed("SKF_ECCVerify", "the altered message was accepted");
    if (!EnsureFile(d, kSignatureFile, sizeof(signature))) return 0;
    TRY(SKF_WriteFile, (d->app, (LPSTR)kSignatureFile, 0, (BYTE*)&signature, sizeof(signature)));
    if (!d->containerFound) {
        printf("5. container %s, new SM2 pair: signed, verified, altered message refused\n",
               kContainerName);
    } else {
        printf("5. container %s, saved pair: %s verified, altered refused\n", kContainerName,
               savedVerified ? "saved and new signature" : "new signature");
    }
    return 1;
}

/* 6. An SM4 session key made and wrapped for the container; a message encrypted and decrypted. */
static int SessionKey(Demo* d) {
    union {
        ECCCIPHERBLOB blob;
        BYTE room[sizeof(ECCCIPHERBLOB) + 64];
    } wrapped;
    HANDLE key = NULL;
    BLOCKCIPHERPARAM param;
    BYTE cipher[sizeof(kMessage) + 16], plain[sizeof(kMessage) + 16];
    ULONG cipherLength = sizeof(cipher), plainLength = sizeof(plain);
    int ok;
    memset(&wrapped, 0, sizeof(wrapped));
    memset(&param, 0, sizeof(param));
    TRY(SKF_GenRandom, (d->dev, param.IV, 16));
    param.IVLen = 16;
    param.PaddingType = 1;
    TRY(SKF_ECCExportSessionKey, (d->container, SGD_SM4_CBC, &d->signingKey, &wrapped.blob, &key));
    ok = Ok("SKF_EncryptInit", SKF_EncryptInit(key, param)) &&
         Ok("SKF_Encrypt", SKF_Encrypt(key, (BYTE*)kMessage, (ULONG)strlen(kMessage), cipher,
                                       &cipherLength)) &&
         Ok("SKF_DecryptInit", SKF_DecryptInit(key, param)) &&
         Ok("SKF_Decrypt", SKF_Decrypt(key, cipher, cipherLength, plain, &plainLength));
    SKF_CloseHandle(key);
    if (ok && (plainLength != strlen(kMessage) || memcmp(plain, kMessage, plainLength) != 0)) {
        ok = Failed("SKF_Decrypt", "the plaintext differs from the message");
    }
    Wipe(plain, sizeof(plain));
    if (ok) {
        printf("6. SM4 key wrapped for %s (%lu bytes); %lu-byte message encrypted, decrypted\n",
               kContainerName, (unsigned long)(164 + wrapped.blob.CipherLen),
               (unsigned long)plainLength);
    }
    return ok;
}

/* 7. Everything closed, the device last. */
static int Close(Demo* d) {
    ULONG result;
    if (d->container != NULL) {
        result = SKF_CloseContainer(d->container);
        d->container = NULL;
        if (!Ok("SKF_CloseContainer", result)) return 0;
    }
    if (d->app != NULL) {
        result = SKF_CloseApplication(d->app);
        d->app = NULL;
        if (!Ok("SKF_CloseApplication", result)) return 0;
    }
    if (d->dev != NULL) {
        result = SKF_DisConnectDev(d->dev);
        d->dev = NULL;
        if (!Ok("SKF_DisConnectDev", result)) return 0;
    }
    return 1;
}

int main(void) {
    Demo d;
    int ok;
    memset(&d, 0, sizeof(d));
    d.adminPin = Setting("SKF_DEMO_ADMIN_PIN", "admin-pin-1");
    d.userPin = Setting("SKF_DEMO_USER_PIN", "user-pin-1");
    if (!ReadDeviceKey(Setting("SKF_DEMO_DEVICE_KEY", "1234567812345678"), d.deviceKey)) {
        fprintf(stderr, "demo: SKF_DEMO_DEVICE_KEY must be 16 characters or 32 hex digits\n");
        return 1;
    }
    ok = Connect(&d) && Authenticate(&d) && OpenApplication(&d) && WriteAndReadFile(&d) &&
         SignAndVerify(&d) && SessionKey(&d);
    Wipe(d.deviceKey, sizeof(d.deviceKey));
    if (!ok) {
        Close(&d);
        return 1;
    }
    if (!Close(&d)) return 1;
    printf("7. container, application and device closed\n");
    return 0;
}
