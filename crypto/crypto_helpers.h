#pragma once
// Host-side cryptography on byte strings: triple DES, SM4, MD5, host random bytes and the raw
// RSA public-key operation. Each returns 0 on success and a negative value on failure; on
// failure the output is left as it was (except where noted).
#include <cstdint>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"


// Des3Crypt modes.
constexpr int kDes3EcbEncrypt = 1;
constexpr int kDes3EcbDecrypt = 2;
constexpr int kDes3CbcEncrypt = 3;
constexpr int kDes3CbcDecrypt = 4;

// Triple DES over the first `length` bytes of input: a 16-byte key is two-key (K1 K2 K1), a
// 24-byte key three-key. length must be a multiple of 8 and at most input's length; CBC modes
// need an 8-byte IV (the caller's IV is not changed). The output is replaced by the result.
// Returns 0 or -1.
int Des3Crypt(const ByteArray& input, const ByteArray& key, ByteArray& output, int mode,
              uint32_t length, const ByteArray& iv);

// SM4 ECB encryption of whole 16-byte blocks under a 16-byte key. The output buffer is cleared
// and receives the ciphertext. Returns 0, or -1 for a bad key or input length, or when the
// ciphertext would not fit the output buffer (the buffer is then left as it was).
int Sm4EcbEncrypt(const ByteArray& key, ByteArrayBuffer& output, const ByteArray& input);

// MD5 of the first `length` bytes of input; the output is replaced by the 16-byte digest.
// Returns 0, or -1 when length exceeds the input.
int Md5Digest(const ByteArray& input, uint32_t length, ByteArray& output);

// `count` random bytes from the host (AES-256 CTR_DRBG seeded from the entropy collector, which
// includes the host random source of platform/host_random.h). The output buffer is cleared and
// receives the bytes. Returns 0, or -1 when count is below 1, when the bytes would not fit the
// buffer, or when the generator cannot be seeded or fails a draw; the buffer is then left as it
// was. Requests above the generator's 1024-byte limit are drawn in pieces.
int GenerateRandomBytes(int count, ByteArrayBuffer& output);

// input^65537 mod modulus (both big-endian, modulus 128 or 256 bytes, input as long as the
// modulus); the output is replaced by the result, least significant byte first.
// Returns 0; -1 bad modulus length; -2 input length differs from the modulus; -3 the engine
// refused (input not below the modulus).
int RsaPublicRaw(const ByteArray& modulus, const ByteArray& input, ByteArray& output);
