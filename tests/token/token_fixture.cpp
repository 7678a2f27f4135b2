/*
 * Answers the device's challenge to authenticate, then creates an application for a test to work
 * on.
 */
#include "token_fixture.h"

#include <openssl/evp.h>

#include <cstring>

void TokenTest::Authenticate() {
    uint8_t challenge[8] = {};
    ASSERT_EQ(device_.GenRandom(challenge, 8), ST_OK);
    // The 8-byte challenge is filled up with zeros to one 16-byte SM4 block.
    uint8_t block[16] = {};
    std::memcpy(block, challenge, 8);
    const std::vector<uint8_t> key = CardDefaults().devAuthKey;
    uint8_t out[32];
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    // Without padding, one block in gives exactly 16 bytes out.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &length, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(length, 16);
    ASSERT_EQ(device_.DevAuth(ByteArray(out, 16)), ST_OK);
}

Application& TokenTest::CreateApp(const char* name) {
    Authenticate();
    uint32_t handle = 0;
    EXPECT_EQ(device_.CreateApplication(ByteArray(name), ByteArray("admin-pin-0"), 5,
                                        ByteArray("user-pin-0"), 3, 0xFF, &handle),
              ST_OK);
    Application* app = device_.FindApplication(handle);
    EXPECT_NE(app, nullptr);
    // The test then sees just its own commands in the log.
    token_->ClearLogs();
    return *app;
}
