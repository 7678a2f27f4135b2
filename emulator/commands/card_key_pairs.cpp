#include "emulator/commands/card_key_pairs.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "emulator/commands/card_key_material.h"
#include "emulator/commands/rsa_key_pool.h"

namespace card {

using namespace key_material;

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr size_t kRsaPrivateBlob = 1164;
constexpr uint8_t kSm2BlockLead[4] = {0x00, 0x02, 0x02, 0x00};

// The last `width` bytes of a field of `field` bytes at `offset`.
Bytes RightAligned(const Bytes& blob, size_t offset, size_t field, size_t width) {
    return Bytes(blob.begin() + static_cast<std::ptrdiff_t>(offset + field - width),
                 blob.begin() + static_cast<std::ptrdiff_t>(offset + field));
}

uint32_t HostWord(const Bytes& blob, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, blob.data() + offset, sizeof(word));
    return word;
}

// An RSA key from an RSAPRIVATEKEYBLOB image.
CardKey RsaKeyFromBlob(const Bytes& blob) {
    if (blob.size() != kRsaPrivateBlob || HostWord(blob, 0) != 0x00010000u) return nullptr;
    const uint32_t bits = HostWord(blob, 4);
    if (bits != 1024 && bits != 2048) return nullptr;
    const size_t k = bits / 8;
    const size_t half = k / 2;
    Secret d, p, q, dp, dq, qinv;
    const Bytes n = RightAligned(blob, 8, 256, k);
    const Bytes e = RightAligned(blob, 264, 4, 4);
    d.bytes = RightAligned(blob, 268, 256, k);
    p.bytes = RightAligned(blob, 524, 128, half);
    q.bytes = RightAligned(blob, 652, 128, half);
    dp.bytes = RightAligned(blob, 780, 128, half);
    dq.bytes = RightAligned(blob, 908, 128, half);
    qinv.bytes = RightAligned(blob, 1036, 128, half);
    return RsaKeyFrom(n, e, d.bytes, p.bytes, q.bytes, dp.bytes, dq.bytes, qinv.bytes);
}

bool IsBlockCipher(uint32_t algId) {
    const uint32_t family = algId & 0xFFFFFF00u;
    return family == 0x100 || family == 0x200 || family == 0x400;   // SM1, SSF33, SM4
}

}  // namespace

uint16_t GenerateRsaSigningPair(CardKeyPairs& pairs, uint32_t bits) {
    if (pairs.type == CARD_KEY_SM2) return SW_CONDITIONS;
    if (bits != 1024 && bits != 2048) return SW_WRONG_DATA;
    CardKey key = TakeRsaKeyPair(bits);
    if (!key) return SW_CONDITIONS;
    pairs.type = CARD_KEY_RSA;
    pairs.bits = bits;
    pairs.signing = std::move(key);
    pairs.encryption.reset();
    return SW_OK;
}

uint16_t GenerateSm2SigningPair(CardKeyPairs& pairs) {
    if (pairs.type == CARD_KEY_RSA) return SW_CONDITIONS;
    CardKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    if (!key) return SW_CONDITIONS;
    pairs.type = CARD_KEY_SM2;
    pairs.bits = 256;
    pairs.signing = std::move(key);
    pairs.encryption.reset();
    return SW_OK;
}

uint16_t ImportRsaEncryptionPair(CardKeyPairs& pairs, const uint8_t* block, size_t length) {
    if (pairs.type != CARD_KEY_RSA || !pairs.signing) return SW_CONDITIONS;
    Reader reader(block, length);
    uint32_t algId = 0, wrappedLength = 0, bits = 0, encryptedLength = 0;
    Bytes wrapped, encrypted;
    if (!reader.U32(algId) || !reader.U32(wrappedLength) || !reader.Take(wrappedLength, wrapped) ||
        !reader.U32(bits) || !reader.U32(encryptedLength) ||
        !reader.Take(encryptedLength, encrypted) || !reader.AtEnd()) {
        return SW_WRONG_DATA;
    }
    if (!IsBlockCipher(algId) || wrapped.size() != RsaBytes(pairs.signing)) return SW_WRONG_DATA;
    std::reverse(wrapped.begin(), wrapped.end());
    Secret symmetric, image;
    if (!Decrypt(pairs.signing, RSA_PKCS1_PADDING, wrapped, symmetric.bytes) ||
        symmetric.bytes.size() != kSm4Key ||
        !Sm4EcbDecrypt(symmetric.bytes, encrypted, true, image.bytes)) {
        return SW_WRONG_DATA;
    }
    CardKey key = RsaKeyFromBlob(image.bytes);
    if (!key) return SW_WRONG_DATA;
    pairs.encryption = std::move(key);
    return SW_OK;
}

uint16_t ImportSm2EncryptionPair(CardKeyPairs& pairs, const uint8_t* block, size_t length) {
    if (pairs.type != CARD_KEY_SM2 || !pairs.signing) return SW_CONDITIONS;
    Reader reader(block, length);
    static const uint8_t kPrivateLength[4] = {0x00, 0x00, 0x00, 0x40};
    uint32_t algId = 0, bits = 0, cipherLength = 0, publicBits = 0;
    Bytes x, y, hash, cipher, publicX, publicY, encrypted;
    if (!reader.Expect(kSm2BlockLead, sizeof(kSm2BlockLead)) || !reader.U32(algId) ||
        !reader.U32(bits) || !reader.Take(kEccField, x) || !reader.Take(kEccField, y) ||
        !reader.Take(32, hash) || !reader.U32(cipherLength) || !reader.Take(cipherLength, cipher) ||
        !reader.U32(publicBits) || !reader.Take(kEccField, publicX) ||
        !reader.Take(kEccField, publicY) || !reader.Expect(kPrivateLength, 4) ||
        !reader.Take(kEccField, encrypted) || !reader.AtEnd()) {
        return SW_WRONG_DATA;
    }
    if (!IsBlockCipher(algId) || cipher.empty()) return SW_WRONG_DATA;
    Bytes der;
    Secret symmetric, opened;
    if (!Sm2CipherDer(RightAligned(x, 0, kEccField, kSm2Value), RightAligned(y, 0, kEccField, kSm2Value),
                      hash, cipher, der) ||
        !Decrypt(pairs.signing, 0, der, symmetric.bytes) || symmetric.bytes.size() != kSm4Key ||
        !Sm4EcbDecrypt(symmetric.bytes, encrypted, false, opened.bytes) ||
        opened.bytes.size() != kEccField) {
        return SW_WRONG_DATA;
    }
    Secret d;
    d.bytes = RightAligned(opened.bytes, 0, kEccField, kSm2Value);
    uint8_t point[65];
    CardKey key = Sm2KeyFrom(d.bytes, point);
    // The private value must belong to the public key that came with it.
    if (!key || std::memcmp(point + 1, publicX.data() + 32, kSm2Value) != 0 ||
        std::memcmp(point + 33, publicY.data() + 32, kSm2Value) != 0) {
        return SW_WRONG_DATA;
    }
    pairs.encryption = std::move(key);
    return SW_OK;
}

uint16_t ExportPublicKey(const CardKeyPairs& pairs, bool signing, Bytes& answer) {
    const CardKey& key = signing ? pairs.signing : pairs.encryption;
    if (!key) return CARD_SW_KEY_NOT_FOUND;
    answer.clear();
    if (IsType(key, "SM2")) {
        uint8_t point[65];
        if (!Sm2PublicPoint(key, point)) return SW_CONDITIONS;
        PutU32(answer, 256);
        answer.insert(answer.end(), 32, 0);
        answer.insert(answer.end(), point + 1, point + 33);
        answer.insert(answer.end(), 32, 0);
        answer.insert(answer.end(), point + 33, point + 65);
        return SW_OK;
    }
    const uint32_t k = RsaBytes(key);
    Bytes modulus, exponent;
    if (!KeyNumber(key, OSSL_PKEY_PARAM_RSA_N, k, modulus) ||
        !KeyNumber(key, OSSL_PKEY_PARAM_RSA_E, 4, exponent)) {
        return SW_CONDITIONS;
    }
    PutU32(answer, k * 8);
    answer.insert(answer.end(), modulus.rbegin(), modulus.rend());
    answer.insert(answer.end(), exponent.rbegin(), exponent.rend());
    return SW_OK;
}

uint16_t RsaSign(const CardKeyPairs& pairs, uint8_t kind, const uint8_t* input, size_t length,
                 Bytes& answer) {
    if (!IsType(pairs.signing, "RSA")) {
        return pairs.type == CARD_KEY_SM2 ? SW_CONDITIONS : CARD_SW_KEY_NOT_FOUND;
    }
    const uint32_t k = RsaBytes(pairs.signing);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pairs.signing.get(), nullptr));
    if (!ctx) return SW_CONDITIONS;
    Bytes signature(k, 0);
    size_t written = k;
    bool ok = false;
    if (kind == RSA_SIGN_HOST_BLOCK) {
        if (length != k) return SW_WRONG_DATA;
        Secret block;
        block.bytes.assign(input, input + length);
        std::reverse(block.bytes.begin(), block.bytes.end());
        ok = EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
             EVP_PKEY_decrypt(ctx.get(), signature.data(), &written, block.bytes.data(),
                              block.bytes.size()) == 1;
    } else if (kind == RSA_SIGN_SHA1 || kind == RSA_SIGN_SHA256) {
        const bool sha1 = kind == RSA_SIGN_SHA1;
        if (length != (sha1 ? 20u : 32u)) return SW_WRONG_DATA;
        ok = EVP_PKEY_sign_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), sha1 ? EVP_sha1() : EVP_sha256()) == 1 &&
             EVP_PKEY_sign(ctx.get(), signature.data(), &written, input, length) == 1;
    } else {
        return SW_WRONG_DATA;
    }
    if (!ok || written != k) return SW_WRONG_DATA;
    answer.assign(signature.rbegin(), signature.rend());
    return SW_OK;
}

uint16_t Sm2SignDigest(const CardKeyPairs& pairs, const uint8_t* digest, size_t length,
                       Bytes& answer) {
    if (!IsType(pairs.signing, "SM2")) {
        return pairs.type == CARD_KEY_RSA ? SW_CONDITIONS : CARD_SW_KEY_NOT_FOUND;
    }
    if (length != kSm2Value) return SW_WRONG_DATA;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pairs.signing.get(), nullptr));
    uint8_t der[80];
    size_t written = sizeof(der);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &written, digest, length) != 1) {
        return SW_CONDITIONS;
    }
    const unsigned char* cursor = der;
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(written));
    if (signature == nullptr) return SW_CONDITIONS;
    uint8_t r[kSm2Value], s[kSm2Value];
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(signature), r, kSm2Value) == kSm2Value &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(signature), s, kSm2Value) == kSm2Value;
    ECDSA_SIG_free(signature);
    if (!ok) return SW_CONDITIONS;
    answer.clear();
    PutU32(answer, 256);
    answer.insert(answer.end(), 32, 0);
    answer.insert(answer.end(), r, r + kSm2Value);
    answer.insert(answer.end(), 32, 0);
    answer.insert(answer.end(), s, s + kSm2Value);
    return SW_OK;
}

}  // namespace card
