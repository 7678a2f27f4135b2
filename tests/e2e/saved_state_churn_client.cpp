// A client of libskf-emulated.so that the kill -9 test of the saved state runs and kills: it
// changes the token in numbered steps and prints each step once the token answered it.
//   setup   makes application "churn" (file "counter", rights: anyone) and label "step 0";
//           prints "setup <result>"
//   run     prints "found <k>" for the state it found (below), then makes steps k+1, k+2, ...
//           without end, printing "done <n>" after step n was answered
//   check   prints "found <k>" only
// Step n sets the label to "step n" when n is even and writes n into the file when n is odd, so
// the state after step k is: label "step <largest even <= k>", file "<largest odd <= k>" (empty
// while k is 0). "found bad <label> <file>" says the state is none of these; "found
// no-device" that the token (its state file) did not load.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "skf.h"

namespace {

constexpr ULONG kFileSize = 16;
DEVHANDLE g_device = nullptr;
HAPPLICATION g_app = nullptr;

char* Text(const char* text) { return const_cast<char*>(text); }

bool Connect() {
    char names[1024] = {};
    ULONG size = sizeof names;
    return SKF_EnumDev(TRUE, names, &size) == SAR_OK && names[0] != '\0' &&
           SKF_ConnectDev(names, &g_device) == SAR_OK;
}

ULONG Authenticate() {
    BYTE challenge[8] = {};
    ULONG result = SKF_GenRandom(g_device, challenge, 8);
    if (result != SAR_OK) return result;
    BYTE block[16] = {};
    std::memcpy(block, challenge, 8);
    BYTE cryptogram[32] = {};
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, reinterpret_cast<const unsigned char*>("1234567812345678"),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, cryptogram, &length, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return SKF_DevAuth(g_device, cryptogram, 16);
}

ULONG SetLabel(long step) {
    std::string label = "step " + std::to_string(step);
    return SKF_SetLabel(g_device, &label[0]);
}

ULONG WriteCounter(long step) {
    std::string text = std::to_string(step);
    text.resize(kFileSize, ' ');
    return SKF_WriteFile(g_app, Text("counter"), 0, reinterpret_cast<BYTE*>(&text[0]), kFileSize);
}

// The step the token's state stands at, or -1 with a "bad" line already printed.
long Found() {
    DEVINFO info{};
    char file[kFileSize + 1] = {};
    ULONG length = kFileSize;
    if (SKF_GetDevInfo(g_device, &info) != SAR_OK ||
        SKF_OpenApplication(g_device, Text("churn"), &g_app) != SAR_OK ||
        SKF_ReadFile(g_app, Text("counter"), 0, kFileSize, reinterpret_cast<BYTE*>(file), &length) != SAR_OK) {
        std::printf("found unreadable\n");
        return -1;
    }
    const std::string label(info.Label, strnlen(info.Label, sizeof info.Label));
    const std::string counter(file, strnlen(file, length));
    char* end = nullptr;
    const long even = label.compare(0, 5, "step ") == 0 ? std::strtol(label.c_str() + 5, &end, 10) : -1;
    const bool evenOk = end != nullptr && *end == '\0' && even >= 0 && even % 2 == 0;
    const std::string digits = counter.substr(0, counter.find(' '));
    const bool noOdd = counter.find_first_not_of(' ') == std::string::npos;
    const long odd = noOdd ? -1 : std::strtol(digits.c_str(), &end, 10);
    const bool oddOk = noOdd || (*end == '\0' && odd > 0 && odd % 2 == 1);
    if (!evenOk || !oddOk || (even != odd + 1 && odd != even + 1)) {
        std::printf("found bad %s %s\n", label.c_str(), counter.c_str());
        return -1;
    }
    return even > odd ? even : odd;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "setup" && mode != "run" && mode != "check") {
        std::fprintf(stderr, "usage: %s setup|run|check\n", argv[0]);
        return 2;
    }
    if (!Connect()) {
        std::printf("%s no-device\n", mode == "setup" ? "setup" : "found");
        return 0;
    }
    if (mode == "setup") {
        ULONG result = Authenticate();
        if (result == SAR_OK)
            result = SKF_CreateApplication(g_device, Text("churn"), Text("admin-churn"), 5, Text("user-churn"), 5,
                                           SECURE_ANYONE_ACCOUNT, &g_app);
        if (result == SAR_OK)
            result = SKF_CreateFile(g_app, Text("counter"), kFileSize, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
        if (result == SAR_OK) result = SetLabel(0);
        std::printf("setup %lx\n", static_cast<unsigned long>(result));
        return 0;
    }
    const long found = Found();
    if (found < 0) return 0;
    std::printf("found %ld\n", found);
    if (mode == "check") return 0;
    for (long step = found + 1;; ++step) {
        const ULONG result = step % 2 == 0 ? SetLabel(step) : WriteCounter(step);
        if (result != SAR_OK) {
            std::printf("failed %ld %lx\n", step, static_cast<unsigned long>(result));
            return 1;
        }
        std::printf("done %ld\n", step);   // line buffered: in the pipe before the next step
    }
}
