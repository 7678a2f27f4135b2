/*
 * Derives salted PIN hashes and draws random salts through OpenSSL; on failure both functions
 * return false with the output emptied.
 */
#include "emulator/commands/pin_hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

bool CardPinHash(const std::vector<uint8_t>& pin, const std::vector<uint8_t>& salt,
                 std::vector<uint8_t>& hash) {
    hash.assign(CARD_PIN_HASH_SIZE, 0);
    const bool ok =
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin.data()), static_cast<int>(pin.size()),
                          salt.data(), static_cast<int>(salt.size()), CARD_PIN_HASH_ROUNDS,
                          EVP_sha256(), static_cast<int>(hash.size()), hash.data()) == 1;
    // Otherwise a failed derivation could leave 32 zero bytes that look like a hash.
    if (!ok) hash.clear();
    return ok;
}

bool CardPinSalt(std::vector<uint8_t>& salt) {
    salt.assign(CARD_PIN_SALT_SIZE, 0);
    // RAND_bytes may also return -1, which a plain truth test would accept.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) == 1) return true;
    salt.clear();
    return false;
}
