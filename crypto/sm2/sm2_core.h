#pragma once
// The SM2 cores on numbers and points, under the entries of sm2_engine.h. Each takes the curve
// and its base point G (affine) and returns 0 for success and 1 for failure. A failed core
// leaves nothing of value in its output (the encryption core wipes what it wrote). On the recommended curve they run on a Montgomery-form fast path with a
// fixed-base table for G; on any other curve on the generic routines of ec_operations.h.
#include <cstdint>

#include "crypto/sm2/ec_operations.h"

// Ciphertext 04 || x1 || y1 || C2 || C3 (messageLength + 97 bytes) of message under PB.
int Sm2EncryptCore(const EcCurve* curve, const EcPoint* G, const uint8_t* message,
                   uint32_t messageLength, const EcPoint* PB, uint8_t* output);
// The same on the recommended curve only, with the public key as x || y (64 bytes), so nothing
// passes through a BIGNUM.
int Sm2EncryptCoreRecommended(const uint8_t* message, uint32_t messageLength,
                              const uint8_t publicKey[64], uint8_t* output);
// Plaintext (ciphertextLength - 97 bytes) of a ciphertext of at least 98 bytes, under d.
int Sm2DecryptCore(const EcCurve* curve, const EcPoint* G, const uint8_t* ciphertext,
                   uint32_t ciphertextLength, const BIGNUM* d, uint8_t* output);
// The same on the recommended curve only, with d as 32 big-endian bytes that never pass through
// a BIGNUM.
int Sm2DecryptCoreRecommended(const uint8_t* ciphertext, uint32_t ciphertextLength,
                              const uint8_t d[32], uint8_t* output);
// r || s (64 bytes) of the digest e under d; refuses d = 0 and d = n - 1 (mod n).
int Sm2SignCore(const EcCurve* curve, const EcPoint* G, const uint8_t e[32], const BIGNUM* d,
                uint8_t output[64]);
// 0 when r || s is a valid signature of e under PA, 1 otherwise.
int Sm2VerifyCore(const EcCurve* curve, const EcPoint* G, const uint8_t e[32],
                  const uint8_t signature[64], const EcPoint* PA);
