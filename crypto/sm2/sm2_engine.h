#pragma once
// SM2 (encryption, decryption, signing and verification) for keys that a caller holds, on fixed
// byte formats, all numbers big-endian at full width with leading zeros kept:
//   public key   04 || X (32) || Y (32)                          65 bytes
//   private key  d (32)                                          32 bytes
//   digest       e (32)                                          32 bytes
//   signature    r (32) || s (32)                                64 bytes
//   ciphertext   04 || x1 (32) || y1 (32) || C2 (msg) || C3 (32)  message length + 97 bytes
//
// Calling pattern: Sm2InitCurve, one entry, Sm2ReleaseCurve. An entry called while no curve is
// installed fails. Every entry returns 0 for success and 1 for failure. A failed argument check
// leaves the output and the output length untouched.
//
// The installed curve is process-wide; installing and releasing are thread-safe, and an entry
// that is running keeps the curve it started with.
#include <cstdint>

#include "crypto/sm2/sm2_random.h"
#include "crypto/sm2/sm2_sm3.h"

constexpr int kSm2PublicKeyLength = 65;
constexpr int kSm2PrivateKeyLength = 32;
constexpr int kSm2DigestLength = 32;
constexpr int kSm2SignatureLength = 64;
constexpr int kSm2CiphertextOverhead = 97;
// Longest message Sm2Encrypt takes (so that the ciphertext length fits an int).
constexpr uint32_t kSm2MaxMessageLength = 0x7FFFFFFFu - 97u;

// The recommended 256-bit curve (hexadecimal).
extern const char* const kSm2CurveP;
extern const char* const kSm2CurveA;
extern const char* const kSm2CurveB;
extern const char* const kSm2CurveN;
extern const char* const kSm2CurveGx;
extern const char* const kSm2CurveGy;
extern const char* const kSm2CurveH;

// Installs the recommended curve. 0 (also when a curve is already installed, which is left
// untouched), 1 when it cannot be built (nothing is installed then).
int Sm2InitCurve();
// Installs a curve from hexadecimal text. Does nothing and returns 0 when a curve is installed;
// otherwise builds the curve record and the base point (Gx, Gy, 1) and installs them.
// 1 when a value cannot be parsed or memory cannot be had (nothing installed then).
int Sm2SetCurve(int bits, const char* p, const char* a, const char* b, const char* n,
                const char* gx, const char* gy, const char* h);
// Releases the installed curve (no counting: one release undoes any number of installs). 0.
int Sm2ReleaseCurve();
// True while a curve is installed.
bool Sm2CurveInstalled();

// Encrypts message into output (message length + 97 bytes) under the 65-byte public key.
// *outputLength gives the room and receives the length written on success.
int Sm2Encrypt(const uint8_t* message, uint32_t messageLength, const uint8_t* publicKey,
               uint32_t publicKeyLength, uint8_t* output, int* outputLength);
// Decrypts ciphertext (at least 97 bytes) with the 32-byte private key into output
// (ciphertext length - 97 bytes). A failure after the argument checks sets *outputLength to 0;
// the output then holds nothing of the plaintext.
int Sm2Decrypt(const uint8_t* ciphertext, uint32_t ciphertextLength, const uint8_t* privateKey,
               uint32_t privateKeyLength, uint8_t* output, int* outputLength);
// Signs a 32-byte digest with the 32-byte private key: r || s into output. *outputLength
// below 64 is set to 64 and the call fails (size answer). A failure after the argument checks
// sets *outputLength to 0. Private keys with d = 0 or d = n - 1 (mod n) are refused.
int Sm2Sign(const uint8_t* digest, uint32_t digestLength, const uint8_t* privateKey,
            uint32_t privateKeyLength, uint8_t* output, int* outputLength);
// 0 when the 64-byte signature r || s of the 32-byte digest is valid under the public key,
// 1 otherwise.
int Sm2Verify(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
              uint32_t signatureLength, const uint8_t* publicKey, uint32_t publicKeyLength);

// Key derivation with SM3: outputLength bytes of SM3(Z || ct) for ct = 1, 2, ... (32-bit
// big-endian). 0, or 1 when a pointer is null (with a non-zero length) or memory cannot be had.
int Sm2Kdf(uint8_t* output, uint32_t outputLength, const uint8_t* z, uint32_t zLength);
