// Session-key wrapping and private-key decryption commands of the emulated card:
// RSA and ECC EXPORT SESSION KEY (16 random bytes become a session key of the container and go to
// the caller wrapped under its RSA modulus, PKCS#1 v1.5 type 2, or SM2-encrypted under its point),
// IMPORT SESSION KEY (a key wrapped for the container's encryption pair), and RSA and ECC PRIVATE
// DECRYPT with the pair P2 selects (02 signing, 01 encryption; PKCS#1 v1.5 padding removed).
//
// Each names an open container of an open application (6A88 otherwise). The commands that use a
// private key (import and both decryptions) need the user PIN verified (6982); the exports work
// with the caller's public key only. 6A95 when the pair is absent, 6985 for a pair of the other
// type, 6A80 for data the card refuses, 6700 for data of the wrong length. Keys are SM1, SSF33 or
// SM4 ECB or CBC keys (all run as SM4); the leading 4 bytes of the SM2 answers are BE32 256.
#include <openssl/rand.h>

#include <algorithm>

#include "emulator/commands/card_command.h"
#include "emulator/commands/card_key_wrapping.h"

namespace card {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeadSize = 4;   // AppId, ContainerId
constexpr size_t kEccField = 64;
constexpr size_t kSm2Value = 32;
constexpr uint32_t kSm2Bits = 256;

struct Location {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    CardContainer* container = nullptr;
};

// The open container the data starts with and, when `login` is set, the user's verification.
// 0 with the location, else the status word.
uint16_t LocationOf(Context& context, const Command& command, bool login, Location& location) {
    if (command.data.size() < kHeadSize) return SW_WRONG_LENGTH;
    CardApplication* app = AppOf(context.state, command.data);
    if (app == nullptr || !app->open) return SW_REFERENCE_NOT_FOUND;
    location.appId = app->appId;
    location.containerId = static_cast<uint16_t>((command.data[2] << 8) | command.data[3]);
    location.container = app->FindContainer(location.containerId);
    if (location.container == nullptr || !location.container->open) {
        return SW_REFERENCE_NOT_FOUND;
    }
    if (login && !app->verified[CARD_PIN_USER]) return SW_SECURITY_NOT_SATISFIED;
    return 0;
}

bool Take(FieldReader& reader, size_t n, Bytes& out) {
    if (reader.Remaining() < n) return false;
    out.assign(reader.Here(), reader.Here() + n);
    return reader.Skip(n);
}

void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A 64-byte coordinate field: the value in its last 32 bytes, zeros ahead of it.
bool Coordinate(const Bytes& field, Bytes& value) {
    if (!std::all_of(field.begin(), field.begin() + kSm2Value, [](uint8_t b) { return b == 0; })) {
        return false;
    }
    value.assign(field.begin() + kSm2Value, field.end());
    return true;
}

// X, Y, HASH, BE32 cipher length, cipher: the whole of what the reader holds.
bool ReadCipherBlock(FieldReader& reader, Sm2CipherParts& parts) {
    Bytes x, y;
    uint32_t cipherLength = 0;
    return Take(reader, kEccField, x) && Take(reader, kEccField, y) &&
           Take(reader, kSm2Value, parts.hash) && reader.U32(cipherLength) &&
           reader.Remaining() == cipherLength && Take(reader, cipherLength, parts.cipher) &&
           Coordinate(x, parts.x) && Coordinate(y, parts.y);
}

bool NewKey(Bytes& key) {
    key.assign(CARD_SESSION_KEY_LENGTH, 0);
    return RAND_bytes(key.data(), static_cast<int>(key.size())) == 1;
}

Answer Reference(uint16_t reference, Bytes prefix = {}) {
    prefix.push_back(static_cast<uint8_t>(reference >> 8));
    prefix.push_back(static_cast<uint8_t>(reference & 0xFF));
    return WithSw(std::move(prefix), SW_OK);
}

// Keeps the key under a new reference when the step that made it succeeded; the caller's copy is
// wiped either way.
uint16_t KeepSessionKey(Context& context, const Location& location, uint32_t algorithm,
                        uint16_t sw, Bytes& key, uint16_t& reference) {
    if (sw == SW_OK) {
        reference =
            context.state.sessionKeys.Add(location.appId, location.containerId, algorithm, key);
    }
    WipeBytes(key);
    return sw;
}

// Data: BE32 algorithm, BE32 modulus bits, the modulus least significant byte first, the 4-byte
// exponent. Answer: the reference, then the wrapped key least significant byte first.
Answer RsaExportSessionKey(Context& context, const Command& command) {
    Location location;
    const uint16_t found = LocationOf(context, command, false, location);
    if (found != 0) return Sw(found);
    FieldReader reader(command.data.data() + kHeadSize, command.data.size() - kHeadSize);
    uint32_t algorithm = 0, bits = 0;
    Bytes modulus, exponent;
    if (!reader.U32(algorithm) || !reader.U32(bits) || (bits != 1024 && bits != 2048) ||
        !Take(reader, bits / 8, modulus) || !Take(reader, 4, exponent) ||
        reader.Remaining() != 0) {
        return Sw(SW_WRONG_LENGTH);
    }
    if (!IsCardBlockCipher(algorithm)) return Sw(SW_WRONG_DATA);
    std::reverse(modulus.begin(), modulus.end());
    Bytes key, wrapped;
    if (!NewKey(key)) return Sw(SW_CONDITIONS_NOT_SATISFIED);
    const uint16_t sw = RsaWrapKey(modulus, exponent, key, wrapped);
    uint16_t reference = 0;
    if (KeepSessionKey(context, location, algorithm, sw, key, reference) != SW_OK) return Sw(sw);
    Answer answer = Reference(reference);
    answer.insert(answer.begin() + 2, wrapped.rbegin(), wrapped.rend());
    return answer;
}

// Data: BE32 256, X, Y (64 bytes each), BE32 algorithm. Answer: BE32 256, X, Y, HASH, BE32 cipher
// length, cipher, the reference.
Answer EccExportSessionKey(Context& context, const Command& command) {
    Location location;
    const uint16_t found = LocationOf(context, command, false, location);
    if (found != 0) return Sw(found);
    FieldReader reader(command.data.data() + kHeadSize, command.data.size() - kHeadSize);
    uint32_t bits = 0, algorithm = 0;
    Bytes xField, yField, x, y;
    if (!reader.U32(bits) || !Take(reader, kEccField, xField) || !Take(reader, kEccField, yField) ||
        !reader.U32(algorithm) || reader.Remaining() != 0) {
        return Sw(SW_WRONG_LENGTH);
    }
    if (bits != kSm2Bits || !IsCardBlockCipher(algorithm) || !Coordinate(xField, x) ||
        !Coordinate(yField, y)) {
        return Sw(SW_WRONG_DATA);
    }
    Bytes key;
    if (!NewKey(key)) return Sw(SW_CONDITIONS_NOT_SATISFIED);
    Sm2CipherParts parts;
    const uint16_t sw = Sm2WrapKey(x, y, key, parts);
    uint16_t reference = 0;
    if (KeepSessionKey(context, location, algorithm, sw, key, reference) != SW_OK) return Sw(sw);
    Bytes data;
    PutU32(data, kSm2Bits);
    for (const Bytes* value : {&parts.x, &parts.y}) {
        data.insert(data.end(), kSm2Value, 0);
        data.insert(data.end(), value->begin(), value->end());
    }
    data.insert(data.end(), parts.hash.begin(), parts.hash.end());
    PutU32(data, static_cast<uint32_t>(parts.cipher.size()));
    data.insert(data.end(), parts.cipher.begin(), parts.cipher.end());
    return Reference(reference, std::move(data));
}

// Data: BE32 algorithm, BE32 wrapped length, the wrapped key: for an RSA container the PKCS#1
// block least significant byte first, for an SM2 container BE32 256 and the cipher block.
// Answer: the reference.
Answer ImportSessionKey(Context& context, const Command& command) {
    Location location;
    const uint16_t found = LocationOf(context, command, true, location);
    if (found != 0) return Sw(found);
    FieldReader reader(command.data.data() + kHeadSize, command.data.size() - kHeadSize);
    uint32_t algorithm = 0, length = 0;
    if (!reader.U32(algorithm) || !reader.U32(length) || reader.Remaining() != length) {
        return Sw(SW_WRONG_LENGTH);
    }
    if (!IsCardBlockCipher(algorithm)) return Sw(SW_WRONG_DATA);
    const CardKeyPairs& pairs = location.container->keyPairs;
    Bytes key;
    uint16_t sw = CARD_SW_KEY_NOT_FOUND;
    if (pairs.type == CARD_KEY_RSA) {
        Bytes block(reader.Here(), reader.Here() + length);
        std::reverse(block.begin(), block.end());
        sw = RsaPrivateDecrypt(pairs, false, block, key);
    } else if (pairs.type == CARD_KEY_SM2) {
        uint32_t bits = 0;
        Sm2CipherParts parts;
        sw = reader.U32(bits) && bits == kSm2Bits && ReadCipherBlock(reader, parts)
                 ? Sm2PrivateDecrypt(pairs, false, parts, key)
                 : SW_WRONG_DATA;
    }
    if (sw == SW_OK && key.size() != CARD_SESSION_KEY_LENGTH) sw = SW_WRONG_DATA;
    uint16_t reference = 0;
    if (KeepSessionKey(context, location, algorithm, sw, key, reference) != SW_OK) return Sw(sw);
    return Reference(reference);
}

bool SelectsPair(uint8_t p2) { return p2 == 0x01 || p2 == 0x02; }

// Data: the block least significant byte first. Answer: the plaintext.
Answer RsaPrivateDecryptCommand(Context& context, const Command& command) {
    if (command.p1 != 0x02 || !SelectsPair(command.p2)) return Sw(SW_WRONG_P1P2);
    Location location;
    const uint16_t found = LocationOf(context, command, true, location);
    if (found != 0) return Sw(found);
    Bytes block(command.data.begin() + kHeadSize, command.data.end());
    std::reverse(block.begin(), block.end());
    Bytes plaintext;
    const uint16_t sw =
        RsaPrivateDecrypt(location.container->keyPairs, command.p2 == 0x02, block, plaintext);
    return sw == SW_OK ? WithSw(std::move(plaintext), SW_OK) : Sw(sw);
}

// Data: the cipher block. Answer: BE32 plaintext length, the plaintext.
Answer EccPrivateDecryptCommand(Context& context, const Command& command) {
    if (command.p1 != 0x00 || !SelectsPair(command.p2)) return Sw(SW_WRONG_P1P2);
    Location location;
    const uint16_t found = LocationOf(context, command, true, location);
    if (found != 0) return Sw(found);
    FieldReader reader(command.data.data() + kHeadSize, command.data.size() - kHeadSize);
    Sm2CipherParts parts;
    if (!ReadCipherBlock(reader, parts)) return Sw(SW_WRONG_DATA);
    Bytes plaintext;
    const uint16_t sw =
        Sm2PrivateDecrypt(location.container->keyPairs, command.p2 == 0x02, parts, plaintext);
    if (sw != SW_OK) return Sw(sw);
    Bytes data;
    PutU32(data, static_cast<uint32_t>(plaintext.size()));
    data.insert(data.end(), plaintext.begin(), plaintext.end());
    WipeBytes(plaintext);
    return WithSw(std::move(data), SW_OK);
}

}  // namespace

bool HandleSessionKeyWrapCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x5A:
            answer = RsaExportSessionKey(context, command);
            return true;
        case 0x78:
            answer = EccExportSessionKey(context, command);
            return true;
        case 0xA0:
            answer = ImportSessionKey(context, command);
            return true;
        case 0x59:
            answer = RsaPrivateDecryptCommand(context, command);
            return true;
        case 0x7B:
            answer = EccPrivateDecryptCommand(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
