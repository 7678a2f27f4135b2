#pragma once
// The key pairs of one emulated container: a signing pair made on the card and an encryption pair
// brought in wrapped, both RSA or both SM2. The work on them (generation, import, public-key
// export, signing) answers status words as the card's commands do; the command family in
// key_pair_commands.cpp parses the commands and finds the container.
//
// Cryptography: OpenSSL EVP only. SM1 and SSF33 have no public definition; SM4 stands in for
// both when a wrapped private key is opened.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint8_t CARD_KEY_NONE = 0;
constexpr uint8_t CARD_KEY_RSA = 1;
constexpr uint8_t CARD_KEY_SM2 = 2;

// Status word of a key pair the container does not hold.
constexpr uint16_t CARD_SW_KEY_NOT_FOUND = 0x6A95;

using CardKey = std::shared_ptr<EVP_PKEY>;   // freed (and its private parts cleared) by OpenSSL

struct CardKeyPairs {
    uint8_t type = CARD_KEY_NONE;   // what GET CONTAINER INFO reports
    uint32_t bits = 0;              // of the signing pair: 1024, 2048 or 256
    CardKey signing;
    CardKey encryption;
};

namespace card {

// RSA SIGN input kinds (P2).
constexpr uint8_t RSA_SIGN_HOST_BLOCK = 0x01;
constexpr uint8_t RSA_SIGN_SHA1 = 0x02;
constexpr uint8_t RSA_SIGN_SHA256 = 0x03;

// A new signing pair; the encryption pair of the earlier one goes with it. 6985 when the
// container holds the other key type, 6A80 for a size other than 1024 and 2048.
uint16_t GenerateRsaSigningPair(CardKeyPairs& pairs, uint32_t bits);
uint16_t GenerateSm2SigningPair(CardKeyPairs& pairs);

// The key block of IMPORT RSA KEY PAIR / IMPORT ECC KEY PAIR (the data behind the identifiers).
// 6985 without a signing pair of the type, 6A80 when the block, its wrapping or the pair fails.
uint16_t ImportRsaEncryptionPair(CardKeyPairs& pairs, const uint8_t* block, size_t length);
uint16_t ImportSm2EncryptionPair(CardKeyPairs& pairs, const uint8_t* block, size_t length);

// The EXPORT PUBLIC KEY answer: SM2 BE32 256, X and Y right-aligned in 64 bytes each (132 bytes);
// RSA the bit length (most significant byte first: the host reverses it into a little-endian
// word), the modulus and the exponent least significant byte first (136 or 264 bytes).
// 6A95 when the pair is absent.
uint16_t ExportPublicKey(const CardKeyPairs& pairs, bool signing, std::vector<uint8_t>& answer);

// RSA SIGN with the signing pair: kind 01 a host-built block (least significant byte first)
// through the raw private operation; 02 and 03 a SHA-1 or SHA-256 hash in PKCS#1 v1.5 with its
// DigestInfo. The signature least significant byte first.
uint16_t RsaSign(const CardKeyPairs& pairs, uint8_t kind, const uint8_t* input, size_t length,
                 std::vector<uint8_t>& answer);
// ECC SIGN of a 32-byte digest as given: BE32 256, r and s right-aligned in 64 bytes each.
uint16_t Sm2SignDigest(const CardKeyPairs& pairs, const uint8_t* digest, size_t length,
                       std::vector<uint8_t>& answer);

// The pairs as bytes for the saved state, and back. Load refuses (false, `pairs` unchanged)
// what it cannot read whole or whose keys do not hold together.
std::vector<uint8_t> SaveKeyPairs(const CardKeyPairs& pairs);
bool LoadKeyPairs(const uint8_t* data, size_t length, CardKeyPairs& pairs);

}  // namespace card
