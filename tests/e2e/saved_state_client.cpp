// A client of libskf-emulated.so for the saved-state tests, run as a process of its own: the
// library reads its token's state file from SKF_EMULATED_TOKEN_STATE at load. Each step on the
// command line prints one line (numbers in hexadecimal):
//   list                          "devices N", then "label L" and per application
//                                 "app NAME max/left/default max/left/default" (admin, user)
//   key K                         the 16-byte device key of later steps (default: the factory key)
//   create NAME ADMIN USER N      "create NAME <result>"; both PINs get N retries
//   badauth                       "badauth refused" when a device authentication with a wrong
//                                 key is refused (as it must be), else "badauth <result>"
//   delete NAME                   "delete <result>"
//   label TEXT                    "label-set <result>"
//   devkey NEW                    "devkey <result>", from the current key to NEW
//   verify NAME TYPE PIN          "verify <result> <retries>"
//   change NAME TYPE OLD NEW      "change <result>"
//   wrong NAME N                  N wrong user PINs: "wrong <how many were answered as wrong>"
//   file NAME FILE TEXT           "file <result>": FILE made in NAME (rights: anyone), TEXT written
//   userfile NAME FILE TEXT       as file, but only the user may read FILE
//   read NAME FILE                "read <result> TEXT"
//   userread NAME PIN FILE        "userread <result> <result> TEXT": the user PIN verified, then
//                                 FILE read, in one opening of NAME
//   container NAME PIN C CERT     "container <result>": user PIN verified, container C made, CERT
//                                 imported as its signing certificate
//   cert NAME C                   "cert <result> CERT": the signing certificate of container C
//   keypair NAME PIN C KIND       "keypair <result> <public key record>": user PIN verified,
//                                 container C made and given a KIND (rsa: RSA-1024, sm2) pair
//   sign NAME PIN C               "sign <result> <container type> <public key record>
//                                 <signature>" of 32 bytes 5A: RSA PKCS#1 v1.5 (SHA-256 DigestInfo)
//                                 or SM2 r || s; records and signatures in hexadecimal
//   limit BYTES                   no file this process writes may grow past BYTES
//   unlimit                       files may grow again
//   wait PATH                     waits (up to 20 s) until PATH exists
//   touch PATH                    makes PATH, an empty file
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "skf.h"

namespace {

// Read by Authenticate and replaced by the key step or a successful devkey step. SM4 reads 16
// bytes from it, so it must be that long.
std::string g_key = "1234567812345678";
// Opened by the first step that needs it and shared by the later ones until main disconnects.
DEVHANDLE g_device = nullptr;

// May be called before any step, since an open device is kept. The enumeration gives names that
// each end in a null byte, with an empty name last, so names itself reads as the first device and
// an empty first name means there is none.
bool Connect() {
    if (g_device != nullptr) return true;
    char names[1024] = {};
    ULONG size = sizeof names;
    if (SKF_EnumDev(TRUE, names, &size) != SAR_OK || names[0] == '\0') return false;
    return SKF_ConnectDev(names, &g_device) == SAR_OK;
}

ULONG Authenticate(const std::string& key = g_key) {
    BYTE challenge[8] = {};
    ULONG result = SKF_GenRandom(g_device, challenge, 8);
    if (result != SAR_OK) return result;
    BYTE block[16] = {};
    std::memcpy(block, challenge, 8);
    BYTE cryptogram[32] = {};
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, cryptogram, &length, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return SKF_DevAuth(g_device, cryptogram, 16);
}

// The name is copied because the call takes a writable pointer. A null result stands for any
// failure, and the caller closes a handle it gets.
HAPPLICATION Open(const std::string& name) {
    HAPPLICATION app = nullptr;
    std::string text = name;
    if (SKF_OpenApplication(g_device, &text[0], &app) != SAR_OK) return nullptr;
    return app;
}

void List() {
    char names[1024] = {};
    ULONG size = sizeof names;
    ULONG count = 0;
    if (SKF_EnumDev(TRUE, names, &size) == SAR_OK) {
        // Steps from name to name until the empty one: "A", "B" and the closing empty name count
        // as 2.
        for (const char* p = names; *p != '\0'; p += std::strlen(p) + 1) ++count;
    }
    std::printf("devices %lu\n", static_cast<unsigned long>(count));
    // The count is printed before connecting, so a run without a token still shows "devices 0".
    if (count == 0 || !Connect()) return;
    DEVINFO info;
    if (SKF_GetDevInfo(g_device, &info) == SAR_OK)
        std::printf("label %.32s\n", reinterpret_cast<const char*>(info.Label));
    char apps[2048] = {};
    // size was passed to SKF_EnumDev by address and may have changed, so it is set again for the
    // new buffer.
    size = sizeof apps;
    if (SKF_EnumApplication(g_device, apps, &size) != SAR_OK) return;
    for (const char* p = apps; *p != '\0'; p += std::strlen(p) + 1) {
        HAPPLICATION app = Open(p);
        // An application that does not open is left out of the list without a line of its own.
        if (app == nullptr) continue;
        std::printf("app %s", p);
        // The order admin, then user, is the order of the two groups on the printed line.
        for (ULONG type : {ADMIN_TYPE, USER_TYPE}) {
            ULONG maxRetries = 0, left = 0;
            BOOL isDefault = 0;
            SKF_GetPINInfo(app, type, &maxRetries, &left, &isDefault);
            std::printf(" %lu/%lu/%d", static_cast<unsigned long>(maxRetries),
                        static_cast<unsigned long>(left), static_cast<int>(isDefault));
        }
        std::printf("\n");
        SKF_CloseApplication(app);
    }
}

void WaitFor(const char* path) {
    // 2000 sleeps of 10 ms make the 20 seconds. A timeout is not reported, and the following steps
    // run all the same.
    for (int n = 0; n < 2000 && access(path, F_OK) != 0; ++n) usleep(10000);
}

// A size of 0 gives an empty string, which KeyPairStep uses to leave out values after a failure.
std::string Hex(const BYTE* bytes, size_t size) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// The keypair and sign steps on an open application.
void KeyPairStep(HAPPLICATION app, bool generate, std::string pin, std::string name,
                 const std::string& kind) {
    ULONG retries = 0;
    HCONTAINER container = nullptr;
    // The user PIN comes first, and the later calls run only while result is SAR_OK, so the
    // printed code is that of the first failure.
    ULONG result = SKF_VerifyPIN(app, USER_TYPE, &pin[0], &retries);
    if (result == SAR_OK) {
        result = generate ? SKF_CreateContainer(app, &name[0], &container)
                          : SKF_OpenContainer(app, &name[0], &container);
    }
    // Large enough for either record: 268 bytes for RSA and 132 for SM2.
    BYTE blob[268] = {};
    ULONG blobSize = sizeof blob;
    ULONG type = 0;
    if (result == SAR_OK && generate) {
        result = kind == "rsa"
                     ? SKF_GenRSAKeyPair(container, 1024, reinterpret_cast<RSAPUBLICKEYBLOB*>(blob))
                     : SKF_GenECCKeyPair(container, SGD_SM2_1,
                                         reinterpret_cast<ECCPUBLICKEYBLOB*>(blob));
        // The generating calls do not report a size, so it is set from the kind. A kind other than
        // "rsa" makes an SM2 pair.
        blobSize = kind == "rsa" ? 268 : 132;
    } else if (result == SAR_OK) {
        // The type read here chooses the signing call below, so sign needs no KIND argument. The
        // export then sets blobSize to the size that is printed.
        result = SKF_GetContainerType(container, &type);
        if (result == SAR_OK) result = SKF_ExportPublicKey(container, TRUE, blob, &blobSize);
    }
    BYTE digest[32];
    // A fixed digest lets whoever reads the output check the signature without being sent the
    // input.
    std::memset(digest, 0x5A, sizeof digest);
    BYTE signature[256] = {};
    ULONG signatureSize = sizeof signature;
    if (result == SAR_OK && !generate && type == 1) {
        result = SKF_RSASignData(container, digest, 32, signature, &signatureSize);
    } else if (result == SAR_OK && !generate) {
        ECCSIGNATUREBLOB ecc{};
        result = SKF_ECCSignData(container, digest, 32, &ecc);
        // r and s sit in the last 32 bytes of their 64-byte fields; joined, they make the 64-byte
        // r || s. If signing failed, nothing of this is printed, as the size passed to Hex is then
        // 0.
        std::memcpy(signature, ecc.r + 32, 32);
        std::memcpy(signature + 32, ecc.s + 32, 32);
        signatureSize = 64;
    }
    // Reached after failures too; the null check covers a refused PIN, where no container was
    // opened.
    if (container != nullptr) SKF_CloseContainer(container);
    if (generate) {
        std::printf("keypair %lx %s\n", static_cast<unsigned long>(result),
                    Hex(blob, result == SAR_OK ? blobSize : 0).c_str());
    } else {
        std::printf("sign %lx %lu %s %s\n", static_cast<unsigned long>(result),
                    static_cast<unsigned long>(type), Hex(blob, result == SAR_OK ? blobSize : 0).c_str(),
                    Hex(signature, result == SAR_OK ? signatureSize : 0).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    auto arg = [&](size_t i) -> std::string { return i < args.size() ? args[i] : std::string(); };
    const struct {
        const char* step;
        size_t args;
    } kSteps[] = {{"list", 0},     {"key", 1},      {"limit", 1},     {"unlimit", 0},
                  {"wait", 1},     {"touch", 1},    {"create", 4},    {"badauth", 0},
                  {"delete", 1},   {"label", 1},    {"devkey", 1},    {"verify", 3},
                  {"change", 4},   {"wrong", 2},    {"file", 3},      {"userfile", 3},
                  {"read", 2},     {"userread", 3}, {"container", 4}, {"cert", 2},
                  {"keypair", 4},  {"sign", 3}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& step = args[i];
        size_t count = args.size();
        for (const auto& known : kSteps) {
            if (step == known.step) count = known.args;
        }
        if (count == args.size() || args.size() - i - 1 < count) {
            std::fprintf(stderr, "unknown step or missing arguments: %s\n", step.c_str());
            return 2;
        }
        if (step == "list") {
            List();
        } else if (step == "key") {
            g_key = arg(++i);
        } else if (step == "limit" || step == "unlimit") {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = step == "unlimit" ? limit.rlim_max
                                               : std::strtoul(arg(++i).c_str(), nullptr, 10);
            setrlimit(RLIMIT_FSIZE, &limit);
        } else if (step == "wait") {
            WaitFor(arg(++i).c_str());
        } else if (step == "touch") {
            const int fd = open(arg(++i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
        } else if (!Connect()) {
            std::printf("%s no-device\n", step.c_str());
            i += count;
        } else if (step == "create") {
            std::string name = arg(i + 1), admin = arg(i + 2), user = arg(i + 3);
            const ULONG retries = std::strtoul(arg(i + 4).c_str(), nullptr, 10);
            i += 4;
            ULONG result = Authenticate();
            HAPPLICATION app = nullptr;
            if (result == SAR_OK)
                result = SKF_CreateApplication(g_device, &name[0], &admin[0], retries, &user[0],
                                               retries, SECURE_ANYONE_ACCOUNT, &app);
            if (app != nullptr) SKF_CloseApplication(app);
            std::printf("create %s %lx\n", name.c_str(), static_cast<unsigned long>(result));
        } else if (step == "badauth") {
            std::string wrong = g_key;
            wrong[0] = static_cast<char>(wrong[0] ^ 1);
            const ULONG result = Authenticate(wrong);
            if (result != SAR_OK) {
                std::printf("badauth refused\n");
            } else {
                std::printf("badauth %lx\n", static_cast<unsigned long>(result));
            }
        } else if (step == "delete") {
            std::string name = arg(++i);
            std::printf("delete %lx\n",
                        static_cast<unsigned long>(SKF_DeleteApplication(g_device, &name[0])));
        } else if (step == "label") {
            std::string text = arg(++i);
            std::printf("label-set %lx\n",
                        static_cast<unsigned long>(SKF_SetLabel(g_device, &text[0])));
        } else if (step == "devkey") {
            std::string next = arg(++i);
            const ULONG result = SKF_ChangeDevAuthKey(
                g_device, reinterpret_cast<BYTE*>(&g_key[0]), static_cast<ULONG>(g_key.size()),
                reinterpret_cast<BYTE*>(&next[0]), static_cast<ULONG>(next.size()));
            if (result == SAR_OK) g_key = next;
            std::printf("devkey %lx\n", static_cast<unsigned long>(result));
        } else if (step == "verify" || step == "change") {
            HAPPLICATION app = Open(arg(i + 1));
            const ULONG type = std::strtoul(arg(i + 2).c_str(), nullptr, 10);
            std::string pin = arg(i + 3);
            std::string next = step == "change" ? arg(i + 4) : std::string();
            i += step == "change" ? 4 : 3;
            ULONG retries = 0;
            ULONG result = SAR_FAIL;
            if (app != nullptr && step == "verify") {
                result = SKF_VerifyPIN(app, type, &pin[0], &retries);
                std::printf("verify %lx %lu\n", static_cast<unsigned long>(result),
                            static_cast<unsigned long>(retries));
            } else if (app != nullptr) {
                result = SKF_ChangePIN(app, type, &pin[0], &next[0], &retries);
                std::printf("change %lx\n", static_cast<unsigned long>(result));
            } else {
                std::printf("%s no-application\n", step.c_str());
            }
            if (app != nullptr) SKF_CloseApplication(app);
        } else if (step == "file" || step == "userfile" || step == "read" || step == "userread" ||
                   step == "container" || step == "cert") {
            std::string a1 = arg(i + 2), a2 = count > 2 ? arg(i + 3) : std::string();
            std::string a3 = count > 3 ? arg(i + 4) : std::string();
            HAPPLICATION app = Open(arg(i + 1));
            i += count;
            if (app == nullptr) {
                std::printf("%s no-application\n", step.c_str());
                continue;
            }
            if (step == "file" || step == "userfile") {
                ULONG result = SKF_CreateFile(
                    app, &a1[0], static_cast<ULONG>(a2.size()),
                    step == "file" ? SECURE_ANYONE_ACCOUNT : SECURE_USER_ACCOUNT,
                    SECURE_ANYONE_ACCOUNT);
                if (result == SAR_OK)
                    result = SKF_WriteFile(app, &a1[0], 0, reinterpret_cast<BYTE*>(&a2[0]),
                                           static_cast<ULONG>(a2.size()));
                std::printf("%s %lx\n", step.c_str(), static_cast<unsigned long>(result));
            } else if (step == "read" || step == "userread") {
                std::string& file = step == "read" ? a1 : a2;
                char text[4096] = {};
                FILEATTRIBUTE info{};
                ULONG size = sizeof text;
                if (step == "userread") {
                    ULONG retries = 0;
                    std::printf("userread %lx ", static_cast<unsigned long>(
                                                     SKF_VerifyPIN(app, USER_TYPE, &a1[0], &retries)));
                } else {
                    std::printf("read ");
                }
                ULONG result = SKF_GetFileInfo(app, &file[0], &info);
                if (result == SAR_OK && info.FileSize > size) result = SAR_FAIL;
                if (result == SAR_OK)
                    result = SKF_ReadFile(app, &file[0], 0, info.FileSize,
                                          reinterpret_cast<BYTE*>(text), &size);
                std::printf("%lx %.*s\n", static_cast<unsigned long>(result),
                            static_cast<int>(result == SAR_OK ? size : 0), text);
            } else if (step == "container") {
                ULONG retries = 0;
                HCONTAINER container = nullptr;
                ULONG result = SKF_VerifyPIN(app, USER_TYPE, &a1[0], &retries);
                if (result == SAR_OK) result = SKF_CreateContainer(app, &a2[0], &container);
                if (result == SAR_OK)
                    result = SKF_ImportCertificate(container, TRUE, reinterpret_cast<BYTE*>(&a3[0]),
                                                   static_cast<ULONG>(a3.size()));
                if (container != nullptr) SKF_CloseContainer(container);
                std::printf("container %lx\n", static_cast<unsigned long>(result));
            } else {
                HCONTAINER container = nullptr;
                BYTE cert[4096] = {};
                ULONG size = sizeof cert;
                ULONG result = SKF_OpenContainer(app, &a1[0], &container);
                if (result == SAR_OK) result = SKF_ExportCertificate(container, TRUE, cert, &size);
                if (container != nullptr) SKF_CloseContainer(container);
                std::printf("cert %lx %.*s\n", static_cast<unsigned long>(result),
                            static_cast<int>(result == SAR_OK ? size : 0),
                            reinterpret_cast<const char*>(cert));
            }
            SKF_CloseApplication(app);
        } else if (step == "keypair" || step == "sign") {
            std::string pin = arg(i + 2), name = arg(i + 3), kind = arg(i + 4);
            HAPPLICATION app = Open(arg(i + 1));
            i += count;
            if (app == nullptr) {
                std::printf("%s no-application\n", step.c_str());
                continue;
            }
            KeyPairStep(app, step == "keypair", pin, name, kind);
            SKF_CloseApplication(app);
        } else if (step == "wrong") {
            HAPPLICATION app = Open(arg(i + 1));
            const unsigned long times = std::strtoul(arg(i + 2).c_str(), nullptr, 10);
            i += 2;
            unsigned long wrong = 0;
            for (unsigned long n = 0; app != nullptr && n < times; ++n) {
                ULONG retries = 0;
                char pin[] = "not-the-pin";
                if (SKF_VerifyPIN(app, USER_TYPE, pin, &retries) == SAR_PIN_INCORRECT) ++wrong;
            }
            if (app != nullptr) SKF_CloseApplication(app);
            std::printf("wrong %lu\n", wrong);
        }
    }
    if (g_device != nullptr) SKF_DisConnectDev(g_device);
    return 0;
}
