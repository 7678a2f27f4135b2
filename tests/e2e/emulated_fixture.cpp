/*
 * Builds and tears down the emulated environment of a test and wraps the steps most tests begin
 * with. SetUp installs a fresh device set and adds the first token; Connect enumerates and opens a
 * token; CreateApp authenticates the device and then creates an application. Authenticate fetches
 * a random challenge and answers it with the SM4 cryptogram.
 */
#include "emulated_fixture.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace {

// Never reset between tests, which is what keeps a path from being used twice in one process.
std::atomic<int> g_tokenNumber{0};

}  // namespace

std::vector<uint8_t> FactoryDevAuthKey() { return CardDefaults().devAuthKey; }

std::vector<uint8_t> DevAuthCryptogram(const std::vector<uint8_t>& key,
                                       const uint8_t challenge[8]) {
    uint8_t block[16] = {};
    std::memcpy(block, challenge, 8);
    std::vector<uint8_t> out(32);
    int length = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    // With padding off, the 16-byte block encrypts to exactly 16 bytes, the length Authenticate
    // passes on.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &length, block, 16);
    EVP_EncryptFinal_ex(ctx, out.data() + length, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

void EmulatedTokenTest::SetUp() {
    set_ = std::make_unique<CountingDeviceSet>();
    InstallEmulatedDeviceSet(set_.get());
    token_ = &AddToken();
}

void EmulatedTokenTest::TearDown() {
    // Uninstalls the set before destroying it, so the raw pointer installed by SetUp does not
    // outlive its object.
    InstallEmulatedDeviceSet(nullptr);
    set_.reset();
}

EmulatedToken& EmulatedTokenTest::AddToken() {
    const std::string path = "/emulated/e2e" + std::to_string(g_tokenNumber.fetch_add(1));
    EmulatedToken& token = AddCardToken(*set_, "vid_1ea8&pid_c011", path);
    token.SetLogging(true);  // InsLog() reads the plain log
    return token;
}

DEVHANDLE EmulatedTokenTest::Connect(EmulatedToken& token) {
    ULONG size = 0;
    // Only the enumeration itself matters here; the size it returns is not used.
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    DEVHANDLE device = nullptr;
    std::string path = PathOf(token);
    EXPECT_EQ(SKF_ConnectDev(&path[0], &device), SAR_OK);
    return device;
}

void EmulatedTokenTest::Authenticate(DEVHANDLE device) {
    uint8_t challenge[8] = {};
    ASSERT_EQ(SKF_GenRandom(device, challenge, 8), SAR_OK);
    std::vector<uint8_t> cryptogram = DevAuthCryptogram(FactoryDevAuthKey(), challenge);
    ASSERT_EQ(SKF_DevAuth(device, cryptogram.data(), 16), SAR_OK);
}

HAPPLICATION EmulatedTokenTest::CreateApp(DEVHANDLE device, const char* name) {
    Authenticate(device);
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SKF_CreateApplication(device, const_cast<char*>(name), const_cast<char*>(kAdminPin),
                                    kAdminRetries, const_cast<char*>(kUserPin), kUserRetries,
                                    SECURE_ANYONE_ACCOUNT, &app),
              SAR_OK);
    return app;
}

std::vector<uint8_t> EmulatedTokenTest::InsLog(EmulatedToken& token) {
    std::vector<uint8_t> ins;
    for (const auto& apdu : token.PlainApduLog()) {
        if (apdu.size() >= 2) ins.push_back(apdu[1]);
    }
    return ins;
}
