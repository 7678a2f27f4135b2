#pragma once
// The emulated card's work with a caller's public key and with a container's private keys:
// a fresh session key wrapped for a caller (PKCS#1 v1.5 type 2 under an RSA modulus, SM2 under a
// point), a wrapped key opened with a pair, and data decrypted with a pair (PKCS#1 v1.5 padding
// removed). Status words as the card's commands answer them; OpenSSL EVP only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/commands/card_key_pairs.h"

namespace card {

constexpr size_t CARD_SESSION_KEY_LENGTH = 16;

// `modulus` most significant byte first (128 or 256 bytes), `exponent` 4 bytes. `wrapped`
// receives the PKCS#1 v1.5 type 2 block of `key`, most significant byte first.
uint16_t RsaWrapKey(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent,
                    const std::vector<uint8_t>& key, std::vector<uint8_t>& wrapped);
// `x`, `y` 32 bytes each. The SM2 ciphertext of `key` as x1, y1 (32 bytes each), HASH and the
// cipher.
struct Sm2CipherParts {
    std::vector<uint8_t> x, y, hash, cipher;
};
uint16_t Sm2WrapKey(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y,
                    const std::vector<uint8_t>& key, Sm2CipherParts& parts);

// Decryption with the signing or the encryption pair: 6A95 when the pair is absent, 6985 when it
// is of the other type, 6A80 when the input does not decrypt. `block` most significant byte
// first, of the key's size.
uint16_t RsaPrivateDecrypt(const CardKeyPairs& pairs, bool signing,
                           const std::vector<uint8_t>& block, std::vector<uint8_t>& plaintext);
uint16_t Sm2PrivateDecrypt(const CardKeyPairs& pairs, bool signing, const Sm2CipherParts& parts,
                           std::vector<uint8_t>& plaintext);

}  // namespace card
