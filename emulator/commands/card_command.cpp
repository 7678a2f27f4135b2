/*
 * Turns raw command bytes into a Command, gives the handlers bounded ways to read its fields, and
 * builds their answers with the status word last. ParseCommand fills the data that AppOf,
 * FieldText and FieldReader then take apart. For PINs, OpenPinBlock recovers the content of a
 * cryptogram and SplitPinTexts then checks its challenge and cuts it into texts. Buffers that held
 * secrets are overwritten before they are released.
 */
#include "emulator/commands/card_command.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

namespace card {

Command::~Command() {
    WipeBytes(data);
}

bool ParseCommand(const std::vector<uint8_t>& apdu, Command& command) {
    if (apdu.size() < 4) return false;
    command.cla = apdu[0];
    command.ins = apdu[1];
    command.p1 = apdu[2];
    command.p2 = apdu[3];
    const size_t rest = apdu.size() - 4;
    if (rest == 0) return true;
    const uint8_t b4 = apdu[4];
    if (rest == 1) {
        command.hasLe = true;
        // An Le byte of zero stands for 256, so `le` needs more than eight bits.
        command.le = b4 == 0 ? 256 : b4;
        return true;
    }
    // One-byte Lc: the data must fill the rest exactly, so Lc 02 needs three bytes here. It cannot
    // clash with the form below, where a nonzero first byte means at least 65536 data bytes.
    if (b4 != 0 && rest == size_t{1} + b4) {
        command.data.assign(apdu.begin() + 5, apdu.end());
        return true;
    }
    if (rest >= 3) {
        // Three-byte Lc, high byte first: 00 00 50 announces 80 bytes, so `rest` must be 83. 00 00
        // 00 is accepted as empty data.
        const size_t length = (size_t{b4} << 16) | (size_t{apdu[5]} << 8) | apdu[6];
        if (rest == 3 + length) {
            command.data.assign(apdu.begin() + 7, apdu.end());
            return true;
        }
    }
    return false;
}

bool FieldReader::U8(uint8_t& out) {
    if (left_ < 1) return false;
    out = data_[0];
    return Skip(1);
}

bool FieldReader::U16(uint16_t& out) {
    if (left_ < 2) return false;
    out = static_cast<uint16_t>((data_[0] << 8) | data_[1]);
    return Skip(2);
}

bool FieldReader::U32(uint32_t& out) {
    if (left_ < 4) return false;
    out = (uint32_t{data_[0]} << 24) | (uint32_t{data_[1]} << 16) | (uint32_t{data_[2]} << 8) |
          uint32_t{data_[3]};
    return Skip(4);
}

bool FieldReader::Skip(size_t n) {
    // Comparing with what is left, instead of adding to a position, cannot overflow for a huge n.
    if (n > left_) return false;
    data_ += n;
    left_ -= n;
    return true;
}

Answer Sw(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)};
}

Answer WithSw(std::vector<uint8_t> data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw & 0xFF));
    return data;
}

void WipeBytes(std::vector<uint8_t>& bytes) {
    bytes.resize(bytes.capacity());  // the whole storage, also what lies past the content
    // OPENSSL_cleanse is not optimised away, as a plain fill just before a clear could be.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeString(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

bool SameSecret(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ; only a difference in length
    // returns early.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string FieldText(const uint8_t* field, size_t size) {
    // Without a zero the whole field is the text, so a completely filled field needs no
    // terminator.
    const uint8_t* end = std::find(field, field + size, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
}

CardApplication* AppOf(CardState& state, const std::vector<uint8_t>& field, size_t offset) {
    if (field.size() < offset + 2) return nullptr;
    const uint16_t appId = static_cast<uint16_t>((field[offset] << 8) | field[offset + 1]);
    return state.FindById(appId);
}

bool OpenPinBlock(AppletHost* host, const uint8_t* cryptogram, std::vector<uint8_t>& content) {
    content.clear();
    if (host == nullptr) return false;
    // Exactly 128 bytes are read from `cryptogram`; the caller must have checked that they are
    // there.
    std::vector<uint8_t> input(cryptogram, cryptogram + 128);
    std::reverse(input.begin(), input.end());
    std::vector<uint8_t> block;
    const bool opened = host->RsaPrivateRaw(input, block);
    WipeBytes(input);
    bool ok = opened && block.size() == 128 && block[0] == 0x00 && block[1] == 0x02;
    if (ok) {
        // With 20 content bytes the filler takes 105, the 00 stands at index 107 and the content
        // starts at 108. Any other byte in the filler makes the block malformed.
        size_t i = 2;
        while (i < block.size() && block[i] == 0x80) ++i;
        ok = i < block.size() && block[i] == 0x00;
        if (ok) content.assign(block.begin() + static_cast<std::ptrdiff_t>(i) + 1, block.end());
    }
    WipeBytes(block);
    return ok;
}

bool SplitPinTexts(const std::vector<uint8_t>& content, const std::vector<uint8_t>& challenge,
                   size_t count, std::vector<std::vector<uint8_t>>& texts) {
    texts.clear();
    if (challenge.size() != 8 || content.size() < 8) return false;
    if (CRYPTO_memcmp(content.data(), challenge.data(), 8) != 0) return false;
    size_t pos = 8;
    for (size_t n = 0; n < count; ++n) {
        if (pos >= content.size()) return false;
        const size_t length = content[pos++];
        // `pos` never exceeds the size, so the subtraction cannot wrap. Two texts of 6 and 8 bytes
        // move `pos` from 8 to 15 to 24, which must then be the content's size.
        if (content.size() - pos < length) return false;
        texts.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(pos),
                           content.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    if (pos != content.size()) {
        for (auto& text : texts) WipeBytes(text);
        texts.clear();
        return false;
    }
    return true;
}

}  // namespace card
