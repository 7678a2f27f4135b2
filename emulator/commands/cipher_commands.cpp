// The emulated card's cipher commands on its session keys: ENCRYPT INIT / DECRYPT INIT start a
// session on one key, ENCRYPT / DECRYPT run a whole message at once, the UPDATE commands take
// whole blocks and keep the chaining state per key, the FINAL commands end the message. The
// one-shot and final commands end the session; a later data command needs a new INIT (6985).
//
// Padding codes: 0 none (a last piece must be whole blocks), 3 PKCS#7 (added by the encrypting
// one-shot and final commands, checked and removed by the decrypting ones unless the store's
// test switch keeps it for the host), 2 CBC-MAC (encryption only, CBC only: the last partial
// block is zero-filled). An empty IV of DECRYPT INIT is 16 zero bytes. ECB ignores the IV.
//
// SM1 and SSF33 have no public definition and run as SM4 (OpenSSL EVP). No command carries more
// than 192 input bytes (6700 otherwise).
//
// Answers: 6700 wrong length (piece over 192, partial UPDATE block, CBC IV not 16 bytes, partial
// last block without padding), 6A88 no such key, 6A80 algorithm, padding code or PKCS#7 padding
// not acceptable, 6985 no session of that direction on the key.
#include <openssl/evp.h>

#include <memory>

#include "emulator/commands/card_command.h"

namespace card {
namespace {

constexpr size_t kKeyFieldsLength = 6;   // AppId 2, ContainerId 2, KeyReference 2
constexpr size_t kBlock = 16;
constexpr size_t kPieceMax = 192;
constexpr uint32_t kPadNone = 0, kPadMac = 2, kPadPkcs7 = 3;

uint16_t Be16At(const std::vector<uint8_t>& data, size_t offset) {
    return static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
}
uint32_t Be32At(const std::vector<uint8_t>& data, size_t offset) {
    return (uint32_t{data[offset]} << 24) | (uint32_t{data[offset + 1]} << 16) |
           (uint32_t{data[offset + 2]} << 8) | data[offset + 3];
}

CardSessionKey* KeyOf(Context& context, const std::vector<uint8_t>& data) {
    return context.state.sessionKeys.Find(Be16At(data, 0), Be16At(data, 2), Be16At(data, 4));
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Whole blocks through SM4 in the key's mode, from and to its chaining state.
bool RunBlocks(CardSessionKey& key, bool encrypt, const std::vector<uint8_t>& in,
               std::vector<uint8_t>& out) {
    out.clear();
    if (in.empty()) return true;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const EVP_CIPHER* cipher = key.cbc ? EVP_sm4_cbc() : EVP_sm4_ecb();
    out.resize(in.size() + kBlock);
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.key.data(),
                          key.cbc ? key.chain.data() : nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) == 1 &&
        static_cast<size_t>(n + tail) == in.size();
    if (!ok) {
        WipeBytes(out);
        return false;
    }
    out.resize(in.size());
    if (key.cbc) {
        const std::vector<uint8_t>& cipherText = encrypt ? out : in;
        key.chain.assign(cipherText.end() - kBlock, cipherText.end());
    }
    return true;
}

Answer EncryptInit(Context& context, const Command& command) {
    const std::vector<uint8_t>& data = command.data;
    if (data.size() < kKeyFieldsLength + 6) return Sw(SW_WRONG_LENGTH);
    const uint32_t algorithm = Be32At(data, 6);
    const size_t ivLength = Be16At(data, 10);
    if (data.size() != kKeyFieldsLength + 6 + ivLength + 8) return Sw(SW_WRONG_LENGTH);
    CardSessionKey* key = KeyOf(context, data);
    if (key == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    if (!IsCardBlockCipher(algorithm) || (algorithm & ~0xFFu) != (key->algorithm & ~0xFFu)) {
        return Sw(SW_WRONG_DATA);
    }
    const bool cbc = (algorithm & 0xFF) == 2;
    const uint32_t padding = Be32At(data, 12 + ivLength);
    if (padding != kPadNone && padding != kPadPkcs7 && !(padding == kPadMac && cbc)) {
        return Sw(SW_WRONG_DATA);
    }
    if (cbc && ivLength != kBlock) return Sw(SW_WRONG_LENGTH);
    key->EndSession();
    key->session = CardSessionKey::Session::Encrypt;
    key->cbc = cbc;
    key->paddingCode = padding;
    if (cbc) key->chain.assign(data.begin() + 12, data.begin() + 12 + kBlock);
    return Sw(SW_OK);
}

Answer DecryptInit(Context& context, const Command& command) {
    const std::vector<uint8_t>& data = command.data;
    if (data.size() < kKeyFieldsLength + 2) return Sw(SW_WRONG_LENGTH);
    const size_t ivLength = Be16At(data, 6);
    if (data.size() != kKeyFieldsLength + 2 + ivLength + 8) return Sw(SW_WRONG_LENGTH);
    CardSessionKey* key = KeyOf(context, data);
    if (key == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    const bool cbc = (key->algorithm & 0xFF) == 2;
    const uint32_t padding = Be32At(data, 8 + ivLength);   // the feedback bit length is not used
    if (padding != kPadNone && padding != kPadPkcs7) return Sw(SW_WRONG_DATA);
    if (cbc && ivLength != 0 && ivLength != kBlock) return Sw(SW_WRONG_LENGTH);
    key->EndSession();
    key->session = CardSessionKey::Session::Decrypt;
    key->cbc = cbc;
    key->paddingCode = padding;
    if (cbc) {
        key->chain.assign(kBlock, 0);
        if (ivLength == kBlock) key->chain.assign(data.begin() + 8, data.begin() + 8 + kBlock);
    }
    return Sw(SW_OK);
}

enum class Step { Whole, Update, Final };

// The last piece of an encrypted message with its padding.
bool PadLastPiece(uint32_t padding, std::vector<uint8_t>& input) {
    const size_t partial = input.size() % kBlock;
    if (padding == kPadPkcs7) {
        const size_t n = kBlock - partial;
        input.insert(input.end(), n, static_cast<uint8_t>(n));
        return true;
    }
    if (padding == kPadMac) {
        if (partial != 0) input.insert(input.end(), kBlock - partial, 0);
        return true;
    }
    return partial == 0;
}

// Checks and removes PKCS#7 padding; false when it is not valid.
bool StripPadding(std::vector<uint8_t>& output) {
    if (output.empty()) return false;
    const uint8_t n = output.back();
    if (n == 0 || n > kBlock || n > output.size()) return false;
    for (size_t i = output.size() - n; i < output.size(); ++i) {
        if (output[i] != n) return false;
    }
    output.resize(output.size() - n);
    return true;
}

Answer DataCommand(Context& context, const Command& command, bool encrypt, Step step) {
    const std::vector<uint8_t>& data = command.data;
    if (data.size() < kKeyFieldsLength) return Sw(SW_WRONG_LENGTH);
    if (data.size() - kKeyFieldsLength > kPieceMax) return Sw(SW_WRONG_LENGTH);
    CardSessionKey* key = KeyOf(context, data);
    if (key == nullptr) return Sw(SW_REFERENCE_NOT_FOUND);
    const auto wanted = encrypt ? CardSessionKey::Session::Encrypt : CardSessionKey::Session::Decrypt;
    if (key->session != wanted) return Sw(SW_CONDITIONS_NOT_SATISFIED);

    std::vector<uint8_t> input(data.begin() + kKeyFieldsLength, data.end());
    std::vector<uint8_t> output;
    Answer answer;
    const bool last = step != Step::Update;
    if (!last || !encrypt) {
        if (input.size() % kBlock != 0 ||
            (last && key->paddingCode == kPadPkcs7 && input.empty())) {
            WipeBytes(input);
            return Sw(SW_WRONG_LENGTH);
        }
    } else if (!PadLastPiece(key->paddingCode, input)) {
        WipeBytes(input);
        return Sw(SW_WRONG_LENGTH);
    }
    if (!RunBlocks(*key, encrypt, input, output)) {
        answer = Sw(0x6F00);
    } else if (last && !encrypt && key->paddingCode == kPadPkcs7 &&
               !context.state.sessionKeys.keepDecryptPadding && !StripPadding(output)) {
        answer = Sw(SW_WRONG_DATA);
    } else {
        answer = WithSw(output, SW_OK);
    }
    if (last) key->EndSession();
    WipeBytes(input);
    WipeBytes(output);
    return answer;
}

}  // namespace

bool HandleCipherCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0xA4: answer = EncryptInit(context, command); return true;
        case 0xA6: answer = DataCommand(context, command, true, Step::Whole); return true;
        case 0xA8: answer = DataCommand(context, command, true, Step::Update); return true;
        case 0xAA: answer = DataCommand(context, command, true, Step::Final); return true;
        case 0xAC: answer = DecryptInit(context, command); return true;
        case 0xAE: answer = DataCommand(context, command, false, Step::Whole); return true;
        case 0xB0: answer = DataCommand(context, command, false, Step::Update); return true;
        case 0xB2: answer = DataCommand(context, command, false, Step::Final); return true;
        default: return false;
    }
}

}  // namespace card
