// The emulated card's session-key wrapping and private-key decryption on their own: what it wraps
// opens in OpenSSL, what OpenSSL encrypts opens on the card with the pair asked for, and the
// status words of absent pairs, pairs of the other type and input the card refuses.
#include <gtest/gtest.h>

#include "emulator/commands/card_key_wrapping.h"
#include "emulator/commands/rsa_key_pool.h"
#include "tests/support/openssl_keys.h"

namespace {

using ossl::Bytes;

// Runs the card's wrapping and decryption functions on CardKeyPairs filled in by hand, so a test
// decides which slot holds a key and which stays empty. Data passes between the card functions and
// OpenSSL helpers in both key types. The flag given to the decrypt calls picks the signing pair
// when true and the encryption pair when false.
constexpr uint16_t kOk = 0x9000, kWrongData = 0x6A80, kConditions = 0x6985, kNoKey = 0x6A95;

card::Sm2CipherParts Parts(const ossl::Sm2Cipher& cipher) {
    return {cipher.x, cipher.y, cipher.hash, cipher.cipher};
}

TEST(CardKeyWrapping, WrappedKeysOpenInOpenSsl) {
    const Bytes key(16, 0x5C);
    const ossl::Key rsa = TakeRsaKeyPair(1024);
    Bytes wrapped;
    ASSERT_EQ(card::RsaWrapKey(ossl::Number(rsa, "n", 128), {0, 1, 0, 1}, key, wrapped), kOk);
    ASSERT_EQ(wrapped.size(), 128u);
    CardKeyPairs pairs;
    pairs.type = CARD_KEY_RSA;
    pairs.encryption = rsa;
    Bytes opened;
    ASSERT_EQ(card::RsaPrivateDecrypt(pairs, false, wrapped, opened), kOk);
    EXPECT_EQ(opened, key);

    const ossl::Key sm2 = ossl::Sm2Key();
    const Bytes point = ossl::Sm2Point(sm2);
    card::Sm2CipherParts parts;
    // The point is uncompressed: a leading byte, then X in bytes 1 to 32 and Y in bytes 33 to 64.
    ASSERT_EQ(card::Sm2WrapKey(Bytes(point.begin() + 1, point.begin() + 33),
                               Bytes(point.begin() + 33, point.end()), key, parts),
              kOk);
    EXPECT_EQ(parts.cipher.size(), 16u);
    CardKeyPairs sm2Pairs;
    sm2Pairs.type = CARD_KEY_SM2;
    sm2Pairs.signing = sm2;
    ASSERT_EQ(card::Sm2PrivateDecrypt(sm2Pairs, true, parts, opened), kOk);
    EXPECT_EQ(opened, key);

    // A point off the curve and a modulus of another size are refused.
    Bytes y(point.begin() + 33, point.end());
    y[31] ^= 1;
    EXPECT_EQ(card::Sm2WrapKey(Bytes(point.begin() + 1, point.begin() + 33), y, key, parts), kWrongData);
    Bytes shortModulus = ossl::Number(rsa, "n", 128);
    // The vector is still 128 bytes long, but a zero top byte leaves a number of at most 1016
    // bits, so its length alone must not satisfy the card.
    shortModulus[0] = 0;
    EXPECT_EQ(card::RsaWrapKey(shortModulus, {0, 1, 0, 1}, key, wrapped), kWrongData);
}

TEST(CardKeyWrapping, DecryptionTakesThePairAskedFor) {
    CardKeyPairs pairs;
    pairs.type = CARD_KEY_SM2;
    pairs.signing = ossl::Sm2Key();
    const Bytes message{1, 2, 3, 4, 5};
    const card::Sm2CipherParts forSigning = Parts(ossl::Sm2Encrypt(pairs.signing, message));
    Bytes plaintext;
    EXPECT_EQ(card::Sm2PrivateDecrypt(pairs, false, forSigning, plaintext), kNoKey);
    pairs.encryption = ossl::Sm2Key();
    // Now the encryption slot is filled, but with another key. SM2's hash over the decrypted data
    // exposes the mismatch, and the card must not fall back to the signing pair, which would open
    // it.
    EXPECT_EQ(card::Sm2PrivateDecrypt(pairs, false, forSigning, plaintext), kWrongData);
    ASSERT_EQ(card::Sm2PrivateDecrypt(pairs, true, forSigning, plaintext), kOk);
    EXPECT_EQ(plaintext, message);
    card::Sm2CipherParts altered = forSigning;
    altered.hash[0] ^= 1;
    EXPECT_EQ(card::Sm2PrivateDecrypt(pairs, true, altered, plaintext), kWrongData);
    // The block has the full 128 bytes of a 1024-bit key, so the container's type is what gets it
    // refused.
    EXPECT_EQ(card::RsaPrivateDecrypt(pairs, true, Bytes(128, 1), plaintext), kConditions);

    CardKeyPairs rsa;
    rsa.type = CARD_KEY_RSA;
    rsa.signing = TakeRsaKeyPair(1024);
    const Bytes block = ossl::RsaEncrypt(rsa.signing, message);
    // The block was made for the signing pair, yet the empty encryption slot is reported.
    EXPECT_EQ(card::RsaPrivateDecrypt(rsa, false, block, plaintext), kNoKey);
    EXPECT_EQ(card::RsaPrivateDecrypt(rsa, true, Bytes(block.begin(), block.end() - 1), plaintext),
              kWrongData);
    ASSERT_EQ(card::RsaPrivateDecrypt(rsa, true, block, plaintext), kOk);
    EXPECT_EQ(plaintext, message);
    EXPECT_EQ(card::Sm2PrivateDecrypt(rsa, true, forSigning, plaintext), kConditions);
}

}  // namespace
