// The emulated container's key pairs on their own: the answers' forms checked with OpenSSL, the
// one-key-type rule, and the saved form that must bring back the same keys.
#include <gtest/gtest.h>

#include "emulator/commands/card_key_pairs.h"
#include "emulator/commands/rsa_key_pool.h"
#include "tests/support/openssl_keys.h"

namespace {

using ossl::Bytes;

// Checks the card's key pairs against OpenSSL: a pair is generated into a CardKeyPairs, its public
// half is exported and rebuilt as an OpenSSL key, and that key must verify what the card signs.
// RSA values leave the card least significant byte first, so they are reversed before OpenSSL sees
// them. Refusals are told apart by status word, and a container must come through saving and
// loading unchanged.
constexpr uint16_t kOk = 0x9000;

// An ECCPUBLICKEYBLOB image from the 132-byte export answer (BitLen as a host word).
Bytes Sm2Blob(const Bytes& answer) {
    // The answer opens with 256 as 00 00 01 00, which a little-endian host would read as 65536.
    // Only that word is rewritten; the two 64-byte coordinates behind it stay where they are.
    Bytes blob(answer);
    ossl::PutWord(blob, 0, 256);
    return blob;
}

// The RSA public key of a 136- or 264-byte export answer.
ossl::Key RsaFromAnswer(const Bytes& answer) {
    const size_t k = answer.size() - 8;
    Bytes blob(268, 0);
    ossl::PutWord(blob, 4, static_cast<uint32_t>(k * 8));
    // Between the 4-byte bit length and the 4-byte exponent lie k modulus bytes, least significant
    // first, so they are copied backwards. The result is right-aligned in the blob's 256-byte
    // field: a 136-byte answer gives k = 128 and a start at 8 + 256 - 128 = 136.
    std::copy(answer.rbegin() + 4, answer.rend() - 4, blob.begin() + 8 + 256 - k);
    return ossl::RsaPublicFromBlob(blob.data());
}

TEST(CardKeyPairs, RsaPairSignsAndExports) {
    CardKeyPairs pairs;
    ASSERT_EQ(card::GenerateRsaSigningPair(pairs, 1024), kOk);
    EXPECT_EQ(pairs.type, CARD_KEY_RSA);
    EXPECT_EQ(pairs.bits, 1024u);
    Bytes answer;
    ASSERT_EQ(card::ExportPublicKey(pairs, true, answer), kOk);
    ASSERT_EQ(answer.size(), 136u);
    // The bit length is most significant byte first (0x0400 = 1024), the exponent least
    // significant first (01 00 01 00 = 65537).
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(Bytes(answer.end() - 4, answer.end()), (Bytes{0x01, 0x00, 0x01, 0x00}));
    const ossl::Key key = RsaFromAnswer(answer);

    for (const auto& kind : {std::make_pair(card::RSA_SIGN_SHA1, EVP_sha1()),
                             std::make_pair(card::RSA_SIGN_SHA256, EVP_sha256())}) {
        const Bytes digest = ossl::Digest(kind.second, Bytes{1, 2, 3});
        Bytes signature;
        ASSERT_EQ(card::RsaSign(pairs, kind.first, digest.data(), digest.size(), signature), kOk);
        std::reverse(signature.begin(), signature.end());
        EXPECT_TRUE(ossl::RsaVerify(key, kind.second, digest, signature));
    }
    // A host-built block, least significant byte first, through the raw private operation.
    const Bytes digest = ossl::Digest(EVP_md5(), Bytes{4, 5});
    // PKCS#1 type 1 padding made by hand: 2 leading bytes, 128 - 3 - 16 = 109 of FF, a zero and
    // the 16-byte digest make 128. No DigestInfo goes in, so the verification passes a null digest
    // type.
    Bytes block{0x00, 0x01};
    block.insert(block.end(), 128 - 3 - 16, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), digest.begin(), digest.end());
    Bytes reversed(block.rbegin(), block.rend());
    Bytes signature;
    ASSERT_EQ(card::RsaSign(pairs, card::RSA_SIGN_HOST_BLOCK, reversed.data(), reversed.size(),
                            signature),
              kOk);
    std::reverse(signature.begin(), signature.end());
    EXPECT_TRUE(ossl::RsaVerify(key, nullptr, digest, signature));

    // Wrong input sizes and kinds.
    EXPECT_EQ(card::RsaSign(pairs, card::RSA_SIGN_SHA1, digest.data(), 16, signature), 0x6A80);
    EXPECT_EQ(card::RsaSign(pairs, card::RSA_SIGN_HOST_BLOCK, digest.data(), 16, signature), 0x6A80);
    EXPECT_EQ(card::RsaSign(pairs, 0x04, digest.data(), 16, signature), 0x6A80);
}

TEST(CardKeyPairs, Sm2PairSignsTheDigestAsGiven) {
    CardKeyPairs pairs;
    ASSERT_EQ(card::GenerateSm2SigningPair(pairs), kOk);
    Bytes answer;
    ASSERT_EQ(card::ExportPublicKey(pairs, true, answer), kOk);
    ASSERT_EQ(answer.size(), 132u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0, 0, 1, 0}));
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 36), Bytes(32, 0));
    const ossl::Key key = ossl::Sm2PublicFromBlob(Sm2Blob(answer).data());
    const Bytes message{'a', 'b', 'c'};
    // SM2 signs e, a hash that takes in the public key as well as the message. The card gets e
    // ready made; if it hashed again, Sm2VerifyMessage, which starts from the message, would fail.
    const Bytes e = ossl::Sm2E(ossl::Sm2Point(key), message);
    Bytes signature;
    ASSERT_EQ(card::Sm2SignDigest(pairs, e.data(), e.size(), signature), kOk);
    ASSERT_EQ(signature.size(), 132u);
    // After a 4-byte head, r and s are right-aligned in 64-byte fields, so their 32 bytes are 36
    // to 67 and 100 to 131.
    Bytes rs(signature.begin() + 36, signature.begin() + 68);
    rs.insert(rs.end(), signature.begin() + 100, signature.end());
    EXPECT_TRUE(ossl::Sm2VerifyMessage(key, message, rs));
    EXPECT_EQ(card::Sm2SignDigest(pairs, e.data(), 20, signature), 0x6A80);
}

TEST(CardKeyPairs, OneKeyTypePerContainer) {
    CardKeyPairs rsa;
    ASSERT_EQ(card::GenerateRsaSigningPair(rsa, 1024), kOk);
    CardKeyPairs sm2;
    ASSERT_EQ(card::GenerateSm2SigningPair(sm2), kOk);
    CardKeyPairs empty;
    Bytes out;
    const uint8_t digest[32] = {};
    EXPECT_EQ(card::GenerateSm2SigningPair(rsa), 0x6985);
    EXPECT_EQ(card::GenerateRsaSigningPair(sm2, 1024), 0x6985);
    EXPECT_EQ(card::GenerateRsaSigningPair(empty, 512), 0x6A80);
    EXPECT_EQ(card::Sm2SignDigest(rsa, digest, 32, out), 0x6985);
    EXPECT_EQ(card::RsaSign(sm2, card::RSA_SIGN_SHA256, digest, 32, out), 0x6985);
    // With no pair at all the answer is the missing key, not the 0x6985 of a wrong type.
    EXPECT_EQ(card::RsaSign(empty, card::RSA_SIGN_SHA256, digest, 32, out), CARD_SW_KEY_NOT_FOUND);
    EXPECT_EQ(card::Sm2SignDigest(empty, digest, 32, out), CARD_SW_KEY_NOT_FOUND);
    EXPECT_EQ(card::ExportPublicKey(rsa, false, out), CARD_SW_KEY_NOT_FOUND);
    EXPECT_EQ(card::ExportPublicKey(empty, true, out), CARD_SW_KEY_NOT_FOUND);
    // The same 32 bytes go to the four imports. A container of the other type answers 0x6985
    // although the data is unusable too, so the type outranks the data; with the right type the
    // data earns 0x6A80.
    EXPECT_EQ(card::ImportRsaEncryptionPair(sm2, digest, 32), 0x6985);
    EXPECT_EQ(card::ImportSm2EncryptionPair(rsa, digest, 32), 0x6985);
    EXPECT_EQ(card::ImportRsaEncryptionPair(rsa, digest, 32), 0x6A80);
    EXPECT_EQ(card::ImportSm2EncryptionPair(sm2, digest, 32), 0x6A80);
}

TEST(CardKeyPairs, SavedFormBringsBackTheSameKeys) {
    CardKeyPairs rsa;
    ASSERT_EQ(card::GenerateRsaSigningPair(rsa, 1024), kOk);
    CardKeyPairs sm2;
    ASSERT_EQ(card::GenerateSm2SigningPair(sm2), kOk);
    const CardKeyPairs none;
    for (const CardKeyPairs* pairs : std::vector<const CardKeyPairs*>{&rsa, &sm2, &none}) {
        const CardKeyPairs& original = *pairs;
        const Bytes saved = card::SaveKeyPairs(original);
        CardKeyPairs loaded;
        ASSERT_TRUE(card::LoadKeyPairs(saved.data(), saved.size(), loaded));
        EXPECT_EQ(loaded.type, original.type);
        EXPECT_EQ(loaded.bits, original.bits);
        Bytes before, after;
        // The two statuses are compared with each other, not with kOk, because the empty container
        // has no signing pair to export.
        EXPECT_EQ(card::ExportPublicKey(original, true, before),
                  card::ExportPublicKey(loaded, true, after));
        EXPECT_EQ(before, after);
        EXPECT_EQ(card::SaveKeyPairs(loaded), saved);
        // Cut short or followed by more: refused, the target unchanged.
        for (size_t cut : {size_t{1}, saved.size() / 2}) {
            // Keeps the length passed below from reaching zero or wrapping around.
            if (cut >= saved.size()) continue;
            CardKeyPairs target;
            EXPECT_FALSE(card::LoadKeyPairs(saved.data(), saved.size() - cut, target));
            EXPECT_EQ(target.type, CARD_KEY_NONE);
        }
        Bytes longer = saved;
        longer.push_back(0);
        CardKeyPairs target;
        EXPECT_FALSE(card::LoadKeyPairs(longer.data(), longer.size(), target));
    }
}

TEST(RsaKeyPool, PairsAreHandedOutOnce) {
    PrepareRsaKeyPairs(1024, 2);
    const CardKey first = TakeRsaKeyPair(1024);
    const CardKey second = TakeRsaKeyPair(1024);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // Two distinct objects could still hold one key, so the values are compared too; EVP_PKEY_eq
    // returns 1 only for equal keys.
    EXPECT_NE(EVP_PKEY_eq(first.get(), second.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(first.get()), 1024);
}

}  // namespace
