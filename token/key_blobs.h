#pragma once
// The interface's RSA and SM2 key records (RSAPUBLICKEYBLOB, RSAPRIVATEKEYBLOB, ECCPUBLICKEYBLOB,
// ECCPRIVATEKEYBLOB, ECCCIPHERBLOB, ECCSIGNATUREBLOB) as callers hand them over: the one place
// that reads and writes them. Every family that takes a caller's blob goes through here.
//
// A record is given as a pointer to its first byte and must be a whole record of the size named
// below (a cipher record: its fixed part and CipherLen bytes of Cipher). Reads go through a
// ByteReader over exactly that many bytes.
//
// Layout rules: AlgID, BitLen and CipherLen are host-order 32-bit words; numbers are big-endian
// and right-aligned in their fields with zero bytes ahead of them; an SM2 value is the last 32
// bytes (the last half) of its 64-byte field. Readers return false and leave their outputs
// empty when the record cannot be used; writers write nothing when they return false.
//
// Engine forms (crypto/rsa_engine.h, crypto/sm2/sm2_engine.h): RSA numbers as big-endian strings
// of fixed width; SM2 public key 04 || X || Y, signature r || s, ciphertext
// 04 || x1 || y1 || C2 || C3.
#include <cstdint>

#include "common/byte_array.h"

constexpr uint32_t RSA_ALG_ID = 0x00010000u;   // the AlgID of both RSA records

constexpr uint32_t RSA_PUBLIC_KEY_BLOB_SIZE = 268;
constexpr uint32_t RSA_PRIVATE_KEY_BLOB_SIZE = 1164;
constexpr uint32_t ECC_PUBLIC_KEY_BLOB_SIZE = 132;
constexpr uint32_t ECC_PRIVATE_KEY_BLOB_SIZE = 68;
constexpr uint32_t ECC_CIPHER_BLOB_FIXED_SIZE = 164;   // XCoordinate, YCoordinate, HASH, CipherLen
constexpr uint32_t ECC_SIGNATURE_BLOB_SIZE = 128;

constexpr uint32_t SM2_BITS = 256;                // BitLen written into SM2 records
constexpr uint32_t SM2_VALUE_SIZE = 32;
constexpr uint32_t SM2_POINT_SIZE = 65;           // 04 || X || Y
constexpr uint32_t SM2_SIGNATURE_SIZE = 64;       // r || s
constexpr uint32_t SM2_CIPHER_OVERHEAD = 97;      // 04 || x1 || y1 ahead of C2, C3 after it
// Longest Cipher a cipher record may announce: the longest message the SM2 engine takes.
constexpr uint32_t ECC_CIPHER_MAX_LENGTH = 0x7FFFFFFFu - SM2_CIPHER_OVERHEAD;

// ---- RSA ----

// The sizes the library works with: 1024 and 2048 bits.
bool IsSupportedRsaBits(uint32_t bits);
// AlgID and BitLen of either RSA record (the private record starts like the public one).
uint32_t RsaBlobAlgId(const uint8_t* blob);
uint32_t RsaBlobBits(const uint8_t* blob);

// A public key: the modulus as bits / 8 bytes. The exponent is always 65537.
struct RsaPublicKey {
    uint32_t bits = 0;
    ByteArray modulus;
};

// A private key: modulus and private exponent bits / 8 bytes, the CRT values bits / 16 bytes.
struct RsaPrivateKey {
    uint32_t bits = 0;
    ByteArray modulus;
    ByteArray privateExponent;
    ByteArray p;
    ByteArray q;
    ByteArray dp;
    ByteArray dq;
    ByteArray qinv;
};

// From a public record, or from a private one (same first 268 bytes). False when BitLen is not a
// supported size. The PublicExponent field is not read.
bool ReadRsaPublicKeyBlob(const uint8_t* blob, RsaPublicKey& key);
bool ReadRsaPrivateKeyBlob(const uint8_t* blob, RsaPrivateKey& key);
// The whole record: AlgID RSA_ALG_ID, BitLen, each value right-aligned, PublicExponent
// 00 01 00 01. False (nothing written) when the size is not supported or a value is longer than
// its width.
bool WriteRsaPublicKeyBlob(const RsaPublicKey& key, uint8_t* blob);
bool WriteRsaPrivateKeyBlob(const RsaPrivateKey& key, uint8_t* blob);

// ---- SM2 ----

// Which half of each 64-byte field holds the 32-byte value.
enum class Sm2FieldHalf { kLast, kFirst };

// The reading rule of the verification with a caller's public key: the first halves when the
// first four bytes of X and of Y are both not all zero, else the last halves.
Sm2FieldHalf EccPublicKeyHalf(const uint8_t* blob);
// The same rule for a signature: the first halves when the first four bytes of r or of s are not
// all zero, else the last halves.
Sm2FieldHalf EccSignatureHalf(const uint8_t* blob);

// 04 || X || Y. False when X or Y is not below p or the point is not on the curve.
bool ReadEccPublicKeyBlob(const uint8_t* blob, uint8_t point[SM2_POINT_SIZE],
                          Sm2FieldHalf half = Sm2FieldHalf::kLast);
// BitLen 256, first halves zero, X and Y in the last halves.
void WriteEccPublicKeyBlob(const uint8_t point[SM2_POINT_SIZE], uint8_t* blob);

// The 32-byte private value from the last half of PrivateKey (no range check: the engine's).
void ReadEccPrivateKeyBlob(const uint8_t* blob, ByteArray& privateKey);

// r || s from the chosen halves.
void ReadEccSignatureBlob(const uint8_t* blob, uint8_t signature[SM2_SIGNATURE_SIZE],
                          Sm2FieldHalf half = Sm2FieldHalf::kLast);
// Both fields zeroed, r and s in the last halves.
void WriteEccSignatureBlob(const uint8_t signature[SM2_SIGNATURE_SIZE], uint8_t* blob);

// CipherLen as the record states it.
uint32_t EccCipherBlobLength(const uint8_t* blob);
// The ciphertext 04 || x1 || y1 || Cipher || HASH. False when CipherLen is 0 or above
// ECC_CIPHER_MAX_LENGTH (Cipher is not read then).
bool ReadEccCipherBlob(const uint8_t* blob, ByteArray& ciphertext);
// From a ciphertext of the engine's form (at least 98 bytes, starting 04) into a record with
// room for 164 + (length - 97) bytes: the first 165 bytes zeroed, x1 and y1 in the last halves,
// HASH = C3, CipherLen = length - 97, Cipher = C2. False (nothing written) for another length or
// form.
bool WriteEccCipherBlob(const uint8_t* ciphertext, uint32_t length, uint8_t* blob);
