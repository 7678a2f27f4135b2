#pragma once
// Steps that tests run against a card with real state: device authentication, creating and
// opening an application, PIN records. Independent of the library's own cryptography: SM4 comes
// from OpenSSL.
#include <openssl/evp.h>

#include <string>

#include "apdu/device_commands.h"
#include "apdu/framing.h"
#include "common/pin_record.h"
#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {

const Bytes kDefaultDevKey{'1', '2', '3', '4', '5', '6', '7', '8',
                           '1', '2', '3', '4', '5', '6', '7', '8'};

inline Bytes Sm4Ecb(const Bytes& key, const Bytes& block) {
    Bytes out(block.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// GET RANDOM 8, then DEVICE AUTH with SM4-ECB(key, challenge || 8 zero bytes).
inline int DevAuth(const DeviceOpenInfo& info, const Bytes& key = kDefaultDevKey) {
    ByteArray challenge;
    const int random = ApduGetRandom(info, 8, challenge);
    if (random != SW_SUCCESS) return random;
    Bytes block = B(challenge);
    block.resize(16, 0);
    return ApduDevAuth(info, BA(Sm4Ecb(key, block)));
}

inline PinRecord Pin(const std::string& text) {
    PinRecord record;
    record.Assign(BA(text));
    return record;
}

// Creates (device authentication first) and opens an application; returns its AppId (empty on
// failure).
inline Bytes CreateAndOpen(const DeviceOpenInfo& info, const std::string& name,
                           const std::string& adminPin, const std::string& userPin,
                           uint32_t adminRetries = 5, uint32_t userRetries = 3) {
    if (DevAuth(info) != SW_SUCCESS) return {};
    ByteArray record;
    if (BuildApplicationRecord(BA(name), BA(adminPin), adminRetries, BA(userPin), userRetries, 0xFF,
                               record) != 0) {
        return {};
    }
    if (ApduCreateApplication(info, record) != SW_SUCCESS) return {};
    ByteArray appId;
    if (ApduOpenApplication(info, BA(Padded(name)), appId) != SW_SUCCESS) return {};
    return B(appId);
}

inline Bytes PinInfo(const DeviceOpenInfo& info, const Bytes& appId, uint32_t type) {
    ByteArray answer;
    if (ApduGetPinInfo(info, type, BA(appId), answer) != SW_SUCCESS) return {};
    return B(answer);
}

}  // namespace apdu_test
