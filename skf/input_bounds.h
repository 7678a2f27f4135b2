#pragma once
// The longest input a call with a bounded input can take: what one command carries or the size
// of the key it belongs to. A caller's length above it is refused, by the export and again by its
// dispatch function, before a byte of the input is read: the stated length is all the library
// knows of the caller's buffer. Streams (digest, cipher and MAC updates, random bytes) have no
// such bound.
#include <cstdint>

#include "apdu/framing.h"

// An RSA-2048 modulus: no signing input, verified digest or RSA-wrapped key is longer.
constexpr uint32_t kMaxRsaInputLength = 256;
// IMPORT CERTIFICATE: the certificate behind the signing flag and its length word, in one
// command's data.
constexpr uint32_t kMaxCertificateLength = APDU_LC3_MAX - 5;
// IMPORT RSA KEY PAIR: the encrypted private key behind the key block's four length words.
constexpr uint32_t kMaxEncryptedKeyPairLength = APDU_LC3_MAX - 16;
// SET SYMM KEY: the key behind the algorithm word and its length in one short command's data.
constexpr uint32_t kMaxSymmetricKeyLength = APDU_LC1_MAX - 6;
