#pragma once
// The direct-path connect and the secure channel: a fresh two-key triple-DES key per connection,
// sent to the token RSA-encrypted under its public key; afterwards every command APDU travels
// wrapped (80 FD 00 00 Lc, encrypted APDU) and every answer comes back encrypted.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr int CHANNEL_KEY_LENGTH = 16;
constexpr uint32_t CHANNEL_BLOCK_SIZE = 8;
constexpr int MAX_GET_RESPONSE_PER_EXCHANGE = 16;

// After DirectOpen: reads the information block, sends the model command, sets up the channel
// and reads the token's public modulus. 0; TR_INFO_FAILED, TR_UNSUPPORTED_DEVICE,
// TR_CHANNEL_FAILED; -1 (an answer of status word 0000 or without data, or an unreadable
// answer); -2 (modulus shorter than 128 bytes); or another status word. On failure the
// ChannelKey is wiped.
int DirectConnect(DeviceOpenInfo& info);

// 0 with a channel set up, or 0 with nothing changed when the token has no channel (6D 00);
// TR_CHANNEL_FAILED otherwise, the ChannelKey then wiped.
int EstablishSecureChannel(DeviceOpenInfo& info);

// The exchange of every command on the direct path: wrapped when a ChannelKey is set (GET
// RESPONSE excepted), 61xx answered with GET RESPONSE (at most 16 per exchange, then -1).
// Returns the token's status word (the inner one inside the channel), -1 or TR_EXCHANGE_FAILED.
int ExchangeSecureApdu(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer);

// Unwrapped exchange for the channel set-up; one GET RESPONSE at most. On a status word other
// than 90 00 and 61xx the answer keeps the status word.
int ExchangePlainApdu(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer);

// PKCS#1 v1.5 type-2 encryption of the (reversed) key under the token's modulus (128 bytes,
// least significant first); the 128-byte result, least significant first, replaces `output`.
bool EncryptChannelKey(const ByteArray& key, const ByteArray& modulus, ByteArray& output);

// Pads and encrypts with triple DES ECB; the ciphertext replaces `output`. Its length, or 0.
int EncryptChannelData(const ByteArray& input, ByteArray& output, const ByteArray& key);
// Decrypts the first `length` bytes and removes the padding; the plaintext replaces `data`.
// Its length, or 0 (bad length, bad padding).
int DecryptChannelData(ByteArray& data, uint32_t length, const ByteArray& key);

// Appends n bytes of value n (1..blockSize); returns n.
int Pkcs5Pad(ByteArray& data, uint32_t blockSize);
bool Pkcs5CheckPad(const ByteArray& data, uint32_t blockSize);
