#pragma once
// The ENVELOPEDKEYBLOB a caller hands to the SM2 key-pair import: a 372-byte head (Version,
// ulSymmAlgID, ulBits, cbEncryptedPriKey, PubKey, the cipher record's X, Y, HASH and CipherLen)
// and CipherLen bytes of cipher. Host words are host order (little-endian on every supported host); the fields are kept as they come.
#include <cstdint>

#include "common/byte_array.h"

constexpr uint32_t ENVELOPED_KEY_BLOB_HEAD_SIZE = 372;
constexpr uint32_t ENVELOPED_KEY_CIPHER_LENGTH_OFFSET = 368;
// Longest wrapped symmetric key an envelope may carry.
constexpr uint32_t ENVELOPED_KEY_CIPHER_MAX = 256;

struct EnvelopedKey {
    uint32_t symmetricAlgId = 0;
    uint32_t bits = 0;
    ByteArray encryptedPrivateKey;   // 64 bytes
    uint32_t publicKeyBits = 0;
    ByteArray publicKeyXY;           // X then Y, 64 bytes each
    ByteArray cipherXYHash;          // the cipher record's X (64), Y (64), HASH (32)
    ByteArray cipher;                // CipherLen bytes
};

// CipherLen as the envelope states it.
uint32_t EnvelopedKeyCipherLength(const uint8_t* envelope);
// The fields of an envelope. False, with nothing read past the head, when CipherLen is 0 or above
// ENVELOPED_KEY_CIPHER_MAX: the caller's word decides how much is read.
bool ReadEnvelopedKeyBlob(const uint8_t* envelope, EnvelopedKey& key);
