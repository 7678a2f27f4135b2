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

// Encryption without padding through OpenSSL; `iv` null for a mode without one.
inline Bytes EvpEncrypt(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv,
                        const Bytes& in) {
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// ECB encryption without padding through OpenSSL.
inline Bytes EcbEncrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& in) {
    return EvpEncrypt(cipher, key, nullptr, in);
}

inline Bytes Sm4Ecb(const Bytes& key, const Bytes& block) {
    return EcbEncrypt(EVP_sm4_ecb(), key, block);
}

// Encodes a PIN the way the PIN-entry module hands it over: Base64 of a key block under the PIN
// key (MD5 of the stored modulus, then its first 8 bytes), then one 8-byte block per character
// under the key the key block carries. `extraBytes` are appended undecodable.
inline std::string EncodePin(const DeviceOpenInfo& info, const std::string& pin,
                             size_t extraBytes = 0) {
    Bytes digest(16);
    unsigned int digestLength = 0;
    EVP_Digest(info.tokenPublicModulus.Data(), info.tokenPublicModulus.Length(), digest.data(),
               &digestLength, EVP_md5(), nullptr);
    const Bytes pinKey = Cat({digest, Bytes(digest.begin(), digest.begin() + 8)});
    const Bytes blockKey = Seq(24, 0x31);
    const Bytes keyBlock = Cat({blockKey, Fill(104, 0x5C)});
    Bytes pinBlocks;
    for (char c : pin) pinBlocks = Cat({pinBlocks, {static_cast<uint8_t>(c)}, Fill(7, 0x77)});
    const Bytes raw =
        Cat({EcbEncrypt(EVP_des_ede3_ecb(), pinKey, keyBlock),
             pinBlocks.empty() ? Bytes() : EcbEncrypt(EVP_des_ede3_ecb(), blockKey, pinBlocks),
             Fill(extraBytes, 0x01)});
    std::string text(((raw.size() + 2) / 3) * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), raw.data(),
                                  static_cast<int>(raw.size()));
    text.resize(static_cast<size_t>(n));
    return text;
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
