/*
 * Turns PINs and device keys into RSA-encrypted blocks and sends them to the token. The public
 * send functions first bring their secrets to plain text, then share one path: check that the
 * content fits and the modulus is usable, draw a challenge, build and encrypt the block, frame the
 * command and exchange it. The order matters, because a request that cannot succeed is turned away
 * before the token is contacted, and the challenge must come from the token before the block is
 * built. Encoded PINs take a side path through Base64 and two rounds of triple DES, keyed from the
 * same token modulus that encrypts the block.
 */
#include "apdu/pin_cryptogram.h"

#include <cstring>

#include "apdu/device_commands.h"
#include "apdu/framing.h"
#include "common/secure_wipe.h"
#include "common/status.h"
#include "crypto/crypto_helpers.h"

namespace {

// Fixed-size scratch area that is wiped when it goes out of scope.
template <size_t N>
struct WipedBytes {
    uint8_t bytes[N] = {};
    // Runs on every way out of the scope, early returns included, so the functions below can
    // return -1 in mid-work without clean-up code.
    ~WipedBytes() { SecureWipe(bytes, N); }
};

// The PIN text of a record: its bytes for flag 0, the decoded PIN for flag 1.
int PinText(const DeviceOpenInfo& info, const PinRecord& record, ByteArray& text) {
    // DecodeEncodedPin appends to its output, so without this an old text would stay in front of
    // the PIN.
    text.Clear();
    if (record.encoded == 0) {
        // An empty PIN is valid and leaves the text empty; Append is skipped so that its result is
        // not tested for zero bytes.
        if (record.pin.Length() != 0 && !text.Append(record.pin.Data(), record.pin.Length()))
            return ST_FAILED;
        return ST_OK;
    }
    if (record.encoded != 1) return ST_FAILED;
    return DecodeEncodedPin(info, record, text) == 0 ? ST_OK : ST_FAILED;
}

// A modulus that can encrypt anything: 128 bytes, not all zero (a token without a secure channel
// leaves it zero).
bool ModulusUsable(const DeviceOpenInfo& info) {
    const uint32_t n = info.tokenPublicModulus.Length();
    if (n != TOKEN_MODULUS_LENGTH) return false;
    const uint8_t* data = info.tokenPublicModulus.Data();
    // ORs all bytes together: the result is zero only when every byte of the modulus is zero.
    uint8_t any = 0;
    for (uint32_t i = 0; i < n; ++i) any |= data[i];
    return any != 0;
}

// Challenge, cryptogram, command: the common part of the four secret-carrying commands.
int SendCryptogram(const DeviceOpenInfo& info, uint8_t ins, uint8_t p2, const ByteArray* appId,
                   const ByteArray& first, const ByteArray& second, int mode) {
    // Needs only the lengths, so oversized secrets fail before a challenge is drawn. For one PIN
    // the limit is 125 - 8 - 1 = 116 bytes; two PINs share 125 - 8 - 2 = 115.
    if (PinContentLength(mode, first.Length(), second.Length()) < 0) return ST_FAILED;
    const uint32_t prefix = appId != nullptr ? appId->Length() : 0;
    // Lc is a single byte here and must count the AppId plus the 128-byte cryptogram. Comparing
    // against the difference keeps the sum from being formed before it is known to fit.
    if (prefix > APDU_LC1_MAX - PIN_BLOCK_LENGTH) return ST_FAILED;
    if (!ModulusUsable(info)) return ST_FAILED;

    ByteArray challenge;
    const int random = ApduGetRandom(info, PIN_CHALLENGE_LENGTH, challenge);
    // A failed GET RANDOM is passed on as it came, so the caller sees the token's own status or
    // the transport code.
    if (random != SW_SUCCESS) return random;
    if (challenge.Length() != PIN_CHALLENGE_LENGTH) return ST_FAILED;

    PinCryptogram cryptogram;
    if (BuildPinCryptogram(challenge, info, first, second, cryptogram, mode) != 0) return ST_FAILED;

    ByteArray command;
    ApduBeginCommand(command, ins, 0x00, p2);
    ApduAppendLc1(command, prefix + cryptogram.Length());
    // A null appId marks the device key command, which has no application in front of its
    // cryptogram.
    if (appId != nullptr) command.Append(*appId);
    command.Append(cryptogram);
    return ApduExchange(info, command, nullptr);
}

// Returns the 6-bit value of a digit, or a marker that Base64DecodeGroup acts on: -1 invalid, -2
// skip, -3 end of group. Spaces and tabs count as invalid.
int8_t Base64Value(uint8_t c) {
    // Bounded lookup: only the 128 values below 0x80 have a table entry.
    static const int8_t kTable[128] = {
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -2, -1, -1, -2, -1, -1,  // 0x0A and 0x0D skipped
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, 62, -1, -1, -1, 63, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1,
        -1, -3, -1, -1,  // '=' ends a group
        -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 24, 25, -1, -1, -1, -1, -1, -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
        37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
    };
    if (c >= 0x80) return -1;
    return kTable[c];
}

}  // namespace

int PinContentLength(int mode, uint32_t firstLength, uint32_t secondLength) {
    // Summed in 64 bits so that a huge 32-bit length cannot wrap round to a small total and pass
    // the limit.
    uint64_t n = 0;
    switch (mode) {
        case PIN_MODE_VERIFY:
        case PIN_MODE_DEVICE_KEY:
            n = uint64_t{PIN_CHALLENGE_LENGTH} + 1 + firstLength;
            break;
        case PIN_MODE_TWO_PINS:
            n = uint64_t{PIN_CHALLENGE_LENGTH} + 1 + firstLength + 1 + secondLength;
            break;
        default:
            return -1;
    }
    if (n > PIN_BLOCK_MAX_CONTENT) return -1;
    return static_cast<int>(n);
}

int PadPinBlock(uint8_t* block, uint32_t contentLength) {
    if (block == nullptr || contentLength > PIN_BLOCK_MAX_CONTENT) return -1;
    // The content sits at the start of the block, where the header and filler are about to be
    // written, so it is saved first.
    WipedBytes<PIN_BLOCK_MAX_CONTENT> content;
    if (contentLength != 0) std::memcpy(content.bytes, block, contentLength);
    block[0] = 0x00;
    block[1] = 0x02;
    std::memset(block + 2, 0x80, PIN_BLOCK_LENGTH - 2);
    // The zero byte separates filler from content. With a 6-byte PIN the content is 8 + 1 + 6 = 15
    // bytes: filler fills 2..111, the zero lands at 128 - 1 - 15 = 112 and the content takes
    // 113..127. At 125 bytes the zero lands at 2 and no filler remains.
    block[PIN_BLOCK_LENGTH - 1 - contentLength] = 0x00;
    if (contentLength != 0)
        std::memcpy(block + PIN_BLOCK_LENGTH - contentLength, content.bytes, contentLength);
    return 0;
}

int BuildPinCryptogram(const ByteArray& challenge, const DeviceOpenInfo& info,
                       const ByteArray& first, const ByteArray& second, PinCryptogram& output,
                       int mode) {
    if (mode != PIN_MODE_VERIFY && mode != PIN_MODE_TWO_PINS && mode != PIN_MODE_DEVICE_KEY)
        return -1;
    // Counts the challenge at its real length, since this function can be called without
    // SendCryptogram's checks. The bound also protects the copies into the 128-byte block below.
    uint64_t total = uint64_t{challenge.Length()} + 1 + first.Length();
    if (mode == PIN_MODE_TWO_PINS) total += uint64_t{1} + second.Length();
    if (total > PIN_BLOCK_MAX_CONTENT) return -1;

    WipedBytes<PIN_BLOCK_LENGTH> block;
    uint32_t n = 0;
    auto put = [&](const ByteArray& text) {
        if (text.Length() != 0) std::memcpy(block.bytes + n, text.Data(), text.Length());
        n += text.Length();
    };
    put(challenge);
    // The mask loses nothing: the total is at most 125, so each length fits in one byte.
    block.bytes[n++] = static_cast<uint8_t>(first.Length() & 0xFF);
    put(first);
    if (mode == PIN_MODE_TWO_PINS) {
        block.bytes[n++] = static_cast<uint8_t>(second.Length() & 0xFF);
        put(second);
    }
    if (PadPinBlock(block.bytes, n) != 0) return -1;

    ByteArray modulus(info.tokenPublicModulus.Data(), info.tokenPublicModulus.Length());
    // The RSA step takes the modulus in the opposite byte order to the stored one. Only the local
    // array is reversed; DerivePinKey depends on the stored order.
    modulus.Reverse();
    ByteArray input(block.bytes, PIN_BLOCK_LENGTH);
    ByteArray result;
    if (input.Length() != PIN_BLOCK_LENGTH || RsaPublicRaw(modulus, input, result) != 0) return -1;
    if (result.Length() != PIN_BLOCK_LENGTH) return -1;
    output = result;
    return output.Length() == PIN_BLOCK_LENGTH ? 0 : -1;
}

int DerivePinKey(const ByteArray& modulus, ByteArray& key) {
    ByteArray digest;
    if (Md5Digest(modulus, modulus.Length(), digest) != 0 || digest.Length() != 16) return -1;
    ByteArray derived(digest);
    // Repeating the first 8 digest bytes makes the third DES key equal to the first, which is
    // two-key triple DES in a 24-byte key.
    derived.Append(digest.Data(), 8);
    if (derived.Length() != PIN_KEY_LENGTH) return -1;
    key = derived;
    return 0;
}

int DecodeEncodedPin(const DeviceOpenInfo& info, const PinRecord& record, ByteArray& output) {
    WipedBytes<ENCODED_PIN_MAX_DECODED> decoded;
    const int n = Base64Decode(decoded.bytes, reinterpret_cast<const char*>(record.pin.Data()));
    // The cast keeps the comparison signed; against an unsigned 128, a result of -1 would become a
    // huge number and pass.
    if (n < static_cast<int>(PIN_BLOCK_LENGTH)) return -1;  // failure, or no key block
    const uint32_t pinBytes = static_cast<uint32_t>(n) - PIN_BLOCK_LENGTH;
    if (pinBytes % 8 != 0) return -1;

    ByteArray modulus(info.tokenPublicModulus.Data(), info.tokenPublicModulus.Length());
    ByteArray pinKey;
    if (DerivePinKey(modulus, pinKey) != 0) return -1;
    ByteArray keyBlock(decoded.bytes, PIN_BLOCK_LENGTH);
    ByteArray keyPlain;
    const ByteArray noIv;
    if (Des3Crypt(keyBlock, pinKey, keyPlain, kDes3EcbDecrypt, PIN_BLOCK_LENGTH, noIv) != 0 ||
        keyPlain.Length() < PIN_KEY_LENGTH) {
        return -1;
    }
    if (pinBytes == 0) return 0;  // a key block alone: an empty PIN
    // The 128-byte block decrypts to more than is needed; its first 24 bytes are the key for the
    // PIN blocks.
    ByteArray blockKey = keyPlain.Left(PIN_KEY_LENGTH);
    ByteArray pinCipher(decoded.bytes + PIN_BLOCK_LENGTH, pinBytes);
    ByteArray pinPlain;
    if (Des3Crypt(pinCipher, blockKey, pinPlain, kDes3EcbDecrypt, pinBytes, noIv) != 0 ||
        pinPlain.Length() != pinBytes) {
        return -1;
    }
    ByteArray pin;
    // Takes the first byte of each 8-byte block and drops the other seven. A 6-character PIN has
    // 48 cipher bytes, read at 0, 8, 16, 24, 32 and 40.
    for (uint32_t i = 0; i < pinBytes; i += 8) pin.AppendByte(pinPlain.Data()[i]);
    if (!output.Append(pin)) return -1;
    return 0;
}

int Base64DecodeGroup(const char* text, uint32_t& value, uint32_t& consumed) {
    if (text == nullptr) return -1;
    uint32_t v = 0;
    uint32_t count = 0;
    uint32_t pos = 0;
    while (count < 4) {
        const uint8_t c = static_cast<uint8_t>(text[pos]);
        if (c == 0 && count == 0) break;  // end of the text
        const int8_t d = Base64Value(c);
        if (d == -3) break;  // "=" closes the group, not consumed
        if (d == -2) {       // CR, LF
            ++pos;
            continue;
        }
        if (d < 0) return -1;  // invalid, a zero byte inside a group included
        // Digits fill the 24-bit value from the top, at shifts 18, 12, 6 and 0. "QUI=" gives 16,
        // 20 and 8, so the value is 0x414200.
        v |= static_cast<uint32_t>(d) << (18 - 6 * count);
        ++count;
        ++pos;
    }
    value = v;
    consumed = pos;
    // Whole bytes only: 4, 3 or 2 digits give 3, 2 or 1 bytes. "QUI=" has 3 digits, 18 bits, hence
    // the 2 bytes 0x41 0x42.
    return static_cast<int>(count * 6 / 8);
}

int Base64Decode(uint8_t* output, const char* text) {
    if (output == nullptr || text == nullptr) return -1;
    uint32_t written = 0;
    const char* p = text;
    for (;;) {
        uint32_t value = 0;
        uint32_t consumed = 0;
        const int n = Base64DecodeGroup(p, value, consumed);
        if (n < 0) return -1;
        // Also reached when line breaks follow the last full group: the next call skips them,
        // meets the zero byte and yields nothing.
        if (n == 0) return static_cast<int>(written);
        for (int i = 0; i < n; ++i) {
            if (written >= ENCODED_PIN_MAX_DECODED) {
                value = 0;
                return -1;
            }
            output[written++] = static_cast<uint8_t>((value >> (16 - 8 * i)) & 0xFF);
        }
        value = 0;
        p += consumed;
        // A short group was closed by "=", which is still unread, so decoding must stop here.
        // After a full group the text goes on unless its end is reached.
        if (n < 3 || *p == 0) return static_cast<int>(written);
    }
}

int ApduVerifyPin(const PinRecord& pin, const DeviceOpenInfo& info, const ByteArray& appId,
                  uint32_t pinType) {
    ByteArray text;
    if (PinText(info, pin, text) != ST_OK) return ST_FAILED;
    const ByteArray none;
    return SendCryptogram(info, INS_VERIFY_PIN, static_cast<uint8_t>(pinType & 0xFF), &appId, text,
                          none, PIN_MODE_VERIFY);
}

int ApduChangePin(const PinRecord& oldPin, const PinRecord& newPin, const DeviceOpenInfo& info,
                  const ByteArray& appId, uint32_t pinType) {
    ByteArray oldText;
    ByteArray newText;
    // Both PINs are decoded before anything is sent, so a bad new PIN fails without the old one
    // being presented to the token.
    if (PinText(info, oldPin, oldText) != ST_OK) return ST_FAILED;
    if (PinText(info, newPin, newText) != ST_OK) return ST_FAILED;
    return SendCryptogram(info, INS_CHANGE_PIN, static_cast<uint8_t>(pinType & 0xFF), &appId,
                          oldText, newText, PIN_MODE_TWO_PINS);
}

int ApduUnblockPin(const PinRecord& adminPin, const PinRecord& newUserPin,
                   const DeviceOpenInfo& info, const ByteArray& appId) {
    ByteArray adminText;
    ByteArray userText;
    if (PinText(info, adminPin, adminText) != ST_OK) return ST_FAILED;
    if (PinText(info, newUserPin, userText) != ST_OK) return ST_FAILED;
    // The administrator PIN goes first and the new user PIN second. P2 is fixed at zero, as this
    // command takes no PIN type.
    return SendCryptogram(info, INS_UNBLOCK_PIN, 0x00, &appId, adminText, userText,
                          PIN_MODE_TWO_PINS);
}

int ApduChangeDevAuthKey(const DeviceOpenInfo& info, const ByteArray& newKey) {
    const ByteArray none;
    // The key skips PinText and is used as raw bytes, under the same 116-byte limit as a single
    // PIN.
    return SendCryptogram(info, INS_CHANGE_DEV_AUTH_KEY, 0x00, nullptr, newKey, none,
                          PIN_MODE_DEVICE_KEY);
}
