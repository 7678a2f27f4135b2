#pragma once
// The four commands that carry secrets (VERIFY PIN, CHANGE PIN, UNBLOCK PIN, CHANGE DEVICE
// AUTHENTICATION KEY), the PIN cryptogram they carry, and the decoding of PINs that the PIN-entry
// module hands over encoded.
//
// Each send function draws a fresh 8-byte challenge (GET RANDOM), puts it with the secret into a
// 128-byte block (00 02, 0x80 filler, 00, content), encrypts the block with raw RSA (exponent
// 65537) under the token's modulus from the DeviceOpenInfo and sends the result, least
// significant byte first. Results: the token's status word, a transport code, the status word of
// a failed GET RANDOM, or -1 when a PIN record cannot be decoded, the content does not fit the
// block (checked before the challenge is drawn), the challenge is not exactly 8 bytes, or the
// cryptogram cannot be built (a token without a secure channel has an all-zero modulus, so every
// cryptogram fails and nothing but GET RANDOM reaches the token). Every buffer that held a PIN,
// key, challenge or cryptogram is wiped on every path.
#include <cstdint>

#include "common/byte_array.h"
#include "common/pin_record.h"
#include "transport/device_records.h"

constexpr uint8_t INS_CHANGE_DEV_AUTH_KEY = 0x12;
constexpr uint8_t INS_CHANGE_PIN = 0x16;
constexpr uint8_t INS_VERIFY_PIN = 0x18;
constexpr uint8_t INS_UNBLOCK_PIN = 0x1A;

constexpr uint32_t PIN_BLOCK_LENGTH = 128;
// What the four commands carry instead of the secret: the 128-byte PIN block raised to 65537
// modulo the token's modulus, least significant byte first.
using PinCryptogram = ByteArray;
constexpr uint32_t PIN_BLOCK_MAX_CONTENT = 125;
constexpr uint32_t PIN_CHALLENGE_LENGTH = 8;
constexpr uint32_t PIN_KEY_LENGTH = 24;
constexpr uint32_t ENCODED_PIN_MAX_DECODED = 512;

// Cryptogram modes: 1 one PIN (VERIFY), 2 two PINs (CHANGE, UNBLOCK), 4 device key.
constexpr int PIN_MODE_VERIFY = 1;
constexpr int PIN_MODE_TWO_PINS = 2;
constexpr int PIN_MODE_DEVICE_KEY = 4;

// 80 18 00 <type> 82 AppId cryptogram(mode 1: challenge, len, PIN)
int ApduVerifyPin(const PinRecord& pin, const DeviceOpenInfo& info, const ByteArray& appId,
                  uint32_t pinType);
// 80 16 00 <type> 82 AppId cryptogram(mode 2: challenge, len, old, len, new)
int ApduChangePin(const PinRecord& oldPin, const PinRecord& newPin, const DeviceOpenInfo& info,
                  const ByteArray& appId, uint32_t pinType);
// 80 1A 00 00 82 AppId cryptogram(mode 2: challenge, len, admin PIN, len, new user PIN)
int ApduUnblockPin(const PinRecord& adminPin, const PinRecord& newUserPin,
                   const DeviceOpenInfo& info, const ByteArray& appId);
// 80 12 00 00 80 cryptogram(mode 4: challenge, len, key). The key goes in unchanged.
int ApduChangeDevAuthKey(const DeviceOpenInfo& info, const ByteArray& newKey);

// Builds the 128-byte cryptogram of `mode` from the challenge and the texts (the second is used
// only in mode 2) into `output` (replaced). Returns 0, or -1 for another mode, a content over
// 125 bytes, or a failed RSA step (modulus not usable, block not below it).
int BuildPinCryptogram(const ByteArray& challenge, const DeviceOpenInfo& info,
                       const ByteArray& first, const ByteArray& second, PinCryptogram& output,
                       int mode);

// The length of the cryptogram content of `mode` for texts of these lengths, or -1 for another
// mode or when the content would exceed 125 bytes.
int PinContentLength(int mode, uint32_t firstLength, uint32_t secondLength);

// Rearranges `block` (128 bytes, the content at its start) in place into the PIN block:
// 00 02, 0x80 x (125 - n), 00, content. Returns 0, or -1 (block untouched) when n is over 125.
int PadPinBlock(uint8_t* block, uint32_t contentLength);

// The 24-byte PIN key: MD5 of the modulus bytes as given (not reversed), then the first 8 digest
// bytes. `key` is replaced. Returns 0 or -1.
int DerivePinKey(const ByteArray& modulus, ByteArray& key);

// Decodes an encoded PIN record (Base64 of a triple-DES key block under the PIN key, followed by
// 8-byte PIN blocks under that key, one PIN character each) and appends the PIN to `output`.
// Returns 0 or -1.
int DecodeEncodedPin(const DeviceOpenInfo& info, const PinRecord& record, ByteArray& output);

// Base64 (standard alphabet, "=" fill, CR and LF skipped) of a zero-terminated text into
// `output`, which has room for 512 bytes. Decoding stops after a group closed by "=". Returns
// the number of bytes written, or -1 for an invalid character or more than 512 bytes.
int Base64Decode(uint8_t* output, const char* text);
// One group from `text`: returns the bytes it yields (0 to 3) and sets the 24-bit value and the
// number of characters consumed, or returns -1.
int Base64DecodeGroup(const char* text, uint32_t& value, uint32_t& consumed);
