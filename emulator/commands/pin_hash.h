#pragma once
// The form in which the card keeps a PIN once its state is saved: a salted PBKDF2-HMAC-SHA256
// hash (OpenSSL). The card only ever compares PINs, so it needs no clear value after that.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t CARD_PIN_SALT_SIZE = 16;
constexpr size_t CARD_PIN_HASH_SIZE = 32;
constexpr int CARD_PIN_HASH_ROUNDS = 10000;

// `hash` receives the CARD_PIN_HASH_SIZE bytes of `pin` under `salt`; false when OpenSSL fails.
bool CardPinHash(const std::vector<uint8_t>& pin, const std::vector<uint8_t>& salt,
                 std::vector<uint8_t>& hash);
// A fresh random salt of CARD_PIN_SALT_SIZE bytes; false when the random source fails.
bool CardPinSalt(std::vector<uint8_t>& salt);
