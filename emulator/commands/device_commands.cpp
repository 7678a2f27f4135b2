// Device-level commands of the emulated card: device information, label, random bytes, device
// authentication and the change of the device key.
//
// Device authentication uses SM4 (OpenSSL EVP) where a production token would use SM1, which has
// no public definition; the DEVINFO image announces SM4-ECB as the authentication algorithm.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/commands/card_command.h"

namespace card {
namespace {

constexpr size_t kDevInfoSize = 294;
constexpr size_t kOffManufacturer = 2;
constexpr size_t kOffIssuer = 66;
constexpr size_t kOffLabel = 130;
constexpr size_t kOffSerial = 162;
constexpr size_t kOffHwVersion = 194;
constexpr size_t kOffFwVersion = 196;
constexpr size_t kOffAlgSymCap = 198;
constexpr size_t kOffAlgAsymCap = 202;
constexpr size_t kOffAlgHashCap = 206;
constexpr size_t kOffDevAuthAlgId = 210;
constexpr size_t kOffTotalSpace = 214;
constexpr size_t kOffFreeSpace = 218;
constexpr size_t kOffMaxEccBuffer = 222;
constexpr size_t kOffMaxBuffer = 226;

constexpr uint32_t kSm4Ecb = 0x00000401;
// ECB, CBC and MAC of the three block ciphers (SM1, SSF33 and SM4; SM4 stands in for the first
// two).
constexpr uint32_t kSymCaps = 0x00000713;
constexpr uint32_t kAsymCaps = 0x00030700 | 0x00010000;  // SM2 sign / exchange / encrypt, RSA
constexpr uint32_t kHashCaps = 0x00000007;               // SM3, SHA-1, SHA-256

void PutText(std::vector<uint8_t>& image, size_t offset, size_t field, const std::string& text) {
    const size_t n = std::min(field, text.size());
    std::memcpy(image.data() + offset, text.data(), n);
}

// Words of the record as the host reads them: little-endian.
void PutWord(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        image[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

Answer DevInfo(Context& context) {
    CardState& state = context.state;
    std::vector<uint8_t> image(kDevInfoSize, 0);
    image[0] = 1;  // version 1.0
    image[1] = 0;
    PutText(image, kOffManufacturer, 64, state.defaults.manufacturer);
    PutText(image, kOffIssuer, 64, state.defaults.issuer);
    PutText(image, kOffLabel, 32, state.label);
    // Text form of the serial number: 12 characters from byte 20 of the field.
    char serial[16];
    std::snprintf(serial, sizeof serial, "EMU%09u",
                  context.host != nullptr ? context.host->SerialNumber() % 1000000000u : 0u);
    PutText(image, kOffSerial + 20, 12, serial);
    image[kOffHwVersion] = 1;
    image[kOffFwVersion] = 1;
    PutWord(image, kOffAlgSymCap, kSymCaps);
    PutWord(image, kOffAlgAsymCap, kAsymCaps);
    PutWord(image, kOffAlgHashCap, kHashCaps);
    PutWord(image, kOffDevAuthAlgId, kSm4Ecb);
    PutWord(image, kOffTotalSpace, state.defaults.totalSpace);
    const size_t used = state.UsedFileSpace();
    PutWord(image, kOffFreeSpace,
            used < state.defaults.totalSpace
                ? static_cast<uint32_t>(state.defaults.totalSpace - used)
                : 0);
    PutWord(image, kOffMaxEccBuffer, 256);
    PutWord(image, kOffMaxBuffer, 2048);
    return WithSw(std::move(image), SW_OK);
}

Answer SetLabel(Context& context, const Command& command) {
    if (command.data.empty() || command.data.size() > 32) return Sw(SW_WRONG_LENGTH);
    const std::string label = FieldText(command.data.data(), command.data.size());
    if (label.empty()) return Sw(SW_WRONG_DATA);
    context.state.label = label;
    return Sw(SW_OK);
}

Answer GetRandom(Context& context, const Command& command) {
    if (!command.hasLe) return Sw(SW_WRONG_LENGTH);
    std::vector<uint8_t> bytes(command.le);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return Sw(0x6F00);
    WipeBytes(context.state.challenge);
    if (bytes.size() >= 8) context.state.challenge.assign(bytes.begin(), bytes.begin() + 8);
    return WithSw(std::move(bytes), SW_OK);
}

bool Sm4EcbBlock(const std::vector<uint8_t>& key, const uint8_t* in, uint8_t* out) {
    if (key.size() != 16) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    int tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out + n, &tail) == 1 && n + tail == 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

Answer DevAuth(Context& context, const Command& command) {
    CardState& state = context.state;
    std::vector<uint8_t> challenge = state.TakeChallenge();
    if (command.data.size() != 16) {
        WipeBytes(challenge);
        return Sw(SW_WRONG_LENGTH);
    }
    if (challenge.size() != 8) {
        WipeBytes(challenge);
        return Sw(SW_CONDITIONS_NOT_SATISFIED);
    }
    uint8_t block[16] = {};
    std::memcpy(block, challenge.data(), 8);
    std::vector<uint8_t> expected(16);
    const bool ok = Sm4EcbBlock(state.devAuthKey, block, expected.data());
    WipeBytes(challenge);
    state.deviceAuthenticated = ok && SameSecret(expected, command.data);
    WipeBytes(expected);
    return Sw(state.deviceAuthenticated ? SW_OK : SW_AUTH_FAILED);
}

Answer ChangeDevAuthKey(Context& context, const Command& command) {
    CardState& state = context.state;
    std::vector<uint8_t> challenge = state.TakeChallenge();
    Answer answer;
    std::vector<uint8_t> content;
    std::vector<std::vector<uint8_t>> texts;
    if (command.data.size() != 128) {
        answer = Sw(SW_WRONG_LENGTH);
    } else if (!state.deviceAuthenticated) {
        answer = Sw(SW_SECURITY_NOT_SATISFIED);
    } else if (!OpenPinBlock(context.host, command.data.data(), content) ||
               !SplitPinTexts(content, challenge, 1, texts) || texts[0].size() != 16) {
        answer = Sw(SW_BAD_CRYPTOGRAM);
    } else {
        WipeBytes(state.devAuthKey);
        state.devAuthKey = texts[0];
        answer = Sw(SW_OK);
    }
    WipeBytes(challenge);
    WipeBytes(content);
    for (auto& text : texts) WipeBytes(text);
    return answer;
}

}  // namespace

bool HandleDeviceCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x04:
            answer = command.data.empty() ? DevInfo(context) : Sw(SW_WRONG_LENGTH);
            return true;
        case 0x02:
            answer = SetLabel(context, command);
            return true;
        case 0x50:
            answer = GetRandom(context, command);
            return true;
        case 0x10:
            answer = DevAuth(context, command);
            return true;
        case 0x12:
            answer = ChangeDevAuthKey(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
