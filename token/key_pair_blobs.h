#pragma once
// The interface's key and signature records as the key-pair operations read and write them:
// offsets and sizes, host-order words, and the value halves of the 64-byte SM2 fields. Callers
// pass records as bytes of the sizes given here; nothing reads past them.
#include <cstdint>

#include "common/byte_array.h"

// RSAPUBLICKEYBLOB: AlgID, BitLen (host words), Modulus (256, right-aligned), PublicExponent (4).
constexpr uint32_t RSA_PUBLIC_BLOB_SIZE = 268;
constexpr uint32_t RSA_BLOB_BITLEN_OFFSET = 4;
constexpr uint32_t RSA_BLOB_MODULUS_OFFSET = 8;
constexpr uint32_t RSA_BLOB_MODULUS_SIZE = 256;
constexpr uint32_t RSA_ALGORITHM_ID = 0x00010000u;

// ECCPUBLICKEYBLOB: BitLen (host word), X (64), Y (64). ECCSIGNATUREBLOB: r (64), s (64).
constexpr uint32_t ECC_PUBLIC_BLOB_SIZE = 132;
constexpr uint32_t ECC_BLOB_X_OFFSET = 4;
constexpr uint32_t ECC_BLOB_Y_OFFSET = 68;
constexpr uint32_t ECC_SIGNATURE_BLOB_SIZE = 128;
constexpr uint32_t ECC_FIELD_SIZE = 64;
constexpr uint32_t SM2_VALUE_SIZE = 32;
constexpr uint32_t SM2_KEY_BITS = 256;

// ENVELOPEDKEYBLOB: a 372-byte head, then CipherLen cipher bytes.
constexpr uint32_t ENVELOPE_ALGORITHM_OFFSET = 4;
constexpr uint32_t ENVELOPE_BITS_OFFSET = 8;
constexpr uint32_t ENVELOPE_PRIVATE_KEY_OFFSET = 12;
constexpr uint32_t ENVELOPE_PRIVATE_KEY_SIZE = 64;
constexpr uint32_t ENVELOPE_PUBLIC_KEY_OFFSET = 76;
constexpr uint32_t ENVELOPE_CIPHER_OFFSET = 208;      // X, Y, HASH of the cipher blob
constexpr uint32_t ENVELOPE_CIPHER_HEAD_SIZE = 160;
constexpr uint32_t ENVELOPE_CIPHER_LENGTH_OFFSET = 368;
constexpr uint32_t ENVELOPE_HEAD_SIZE = 372;
// Longest wrapped symmetric key an envelope may carry.
constexpr uint32_t ENVELOPE_CIPHER_MAX = 256;

uint32_t ReadHostWord(const uint8_t* field);
void WriteHostWord(uint8_t* field, uint32_t value);

// The last `size` bytes of a field of `fieldSize` bytes: where a right-aligned value lives.
inline const uint8_t* LastBytes(const uint8_t* field, uint32_t fieldSize, uint32_t size) {
    return field + (fieldSize - size);
}

// The SM2 public key 04 || X || Y (65 bytes) from the chosen halves of a public-key record.
ByteArray Sm2PublicKeyFromBlob(const uint8_t* blob, bool firstHalves);
// r || s (64 bytes) from the chosen halves of a signature record.
ByteArray Sm2SignatureFromBlob(const uint8_t* blob, bool firstHalves);
