#pragma once
// OpenSSL as the independent check of the key-pair tests: keys, PKCS#1 v1.5 and SM2 signatures,
// the interface's key records built from OpenSSL keys and read back into them, SM2's Z value.
// Header-only; every test folder that needs it includes it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ossl {

using Bytes = std::vector<uint8_t>;
using Key = std::shared_ptr<EVP_PKEY>;

inline Key Wrap(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }

inline Key RsaKey(uint32_t bits) {
    return Wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}
inline Key Sm2Key() { return Wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

inline Bytes Number(const Key& key, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    Bytes out(width, 0);
    if (EVP_PKEY_get_bn_param(key.get(), name, &bn) == 1) {
        BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    }
    BN_clear_free(bn);
    return out;
}

inline size_t RsaBytes(const Key& key) { return static_cast<size_t>(EVP_PKEY_get_size(key.get())); }

inline void PutWord(Bytes& blob, size_t offset, uint32_t value) {
    std::memcpy(blob.data() + offset, &value, 4);
}
inline uint32_t Word(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Right-aligned copy of `value` into the field of `size` bytes at `offset`.
inline void Put(Bytes& blob, size_t offset, size_t size, const Bytes& value) {
    std::copy(value.begin(), value.end(), blob.begin() + static_cast<std::ptrdiff_t>(offset + size - value.size()));
}

// RSAPUBLICKEYBLOB (268 bytes).
inline Bytes RsaPublicBlob(const Key& key) {
    const size_t k = RsaBytes(key);
    Bytes blob(268, 0);
    PutWord(blob, 0, 0x00010000u);
    PutWord(blob, 4, static_cast<uint32_t>(k * 8));
    Put(blob, 8, 256, Number(key, OSSL_PKEY_PARAM_RSA_N, k));
    Put(blob, 264, 4, Number(key, OSSL_PKEY_PARAM_RSA_E, 4));
    return blob;
}

// RSAPRIVATEKEYBLOB (1164 bytes).
inline Bytes RsaPrivateBlob(const Key& key) {
    const size_t k = RsaBytes(key);
    Bytes blob = RsaPublicBlob(key);
    blob.resize(1164, 0);
    Put(blob, 268, 256, Number(key, OSSL_PKEY_PARAM_RSA_D, k));
    const char* names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (size_t i = 0; i < 5; ++i) Put(blob, 524 + 128 * i, 128, Number(key, names[i], k / 2));
    return blob;
}

// The public key of type `name` from the values pushed onto `build`, which it frees.
inline Key PublicKeyFrom(OSSL_PARAM_BLD* build, const char* name) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Wrap(key);
}

// An RSA public key from the modulus of a public-key record (exponent 65537).
inline Key RsaPublicFromBlob(const uint8_t* blob) {
    const uint32_t bits = Word(blob + 4);
    const size_t k = bits / 8;
    BIGNUM* n = BN_bin2bn(blob + 8 + 256 - k, static_cast<int>(k), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    Key key = PublicKeyFrom(build, "RSA");
    BN_free(n);
    BN_free(e);
    return key;
}

inline Bytes Sm2Point(const Key& key) {
    Bytes point(65, 0);
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), 65, &length);
    return point;
}

// ECCPUBLICKEYBLOB (132 bytes): BitLen 256, X and Y in the last halves.
inline Bytes Sm2PublicBlob(const Key& key) {
    const Bytes point = Sm2Point(key);
    Bytes blob(132, 0);
    PutWord(blob, 0, 256);
    std::copy(point.begin() + 1, point.begin() + 33, blob.begin() + 36);
    std::copy(point.begin() + 33, point.end(), blob.begin() + 100);
    return blob;
}

// An SM2 public key from the last halves of a public-key record.
inline Key Sm2PublicFromBlob(const uint8_t* blob) {
    uint8_t point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, blob + 36, 32);
    std::memcpy(point + 33, blob + 100, 32);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, 65);
    return PublicKeyFrom(build, "SM2");
}

inline Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    out.resize(length);
    return out;
}

// PKCS#1 v1.5 signature of `input` (a digest with `md`, or raw data with md null).
inline Bytes RsaSign(const Key& key, const EVP_MD* md, const Bytes& input) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    Bytes signature(RsaBytes(key));
    size_t length = signature.size();
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    if (md != nullptr) EVP_PKEY_CTX_set_signature_md(ctx, md);
    const int ok = EVP_PKEY_sign(ctx, signature.data(), &length, input.data(), input.size());
    EVP_PKEY_CTX_free(ctx);
    if (ok != 1) return {};
    signature.resize(length);
    return signature;
}

// The raw private operation on a block of the key's size.
inline Bytes RsaRaw(const Key& key, const Bytes& block) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    Bytes out(RsaBytes(key));
    size_t length = out.size();
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    const int ok = EVP_PKEY_decrypt(ctx, out.data(), &length, block.data(), block.size());
    EVP_PKEY_CTX_free(ctx);
    return ok == 1 ? out : Bytes{};
}

// Verification of a PKCS#1 v1.5 signature over a digest (md) or raw data (md null).
inline bool RsaVerify(const Key& key, const EVP_MD* md, const Bytes& input, const Bytes& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    if (md != nullptr) EVP_PKEY_CTX_set_signature_md(ctx, md);
    const int ok =
        EVP_PKEY_verify(ctx, signature.data(), signature.size(), input.data(), input.size());
    EVP_PKEY_CTX_free(ctx);
    return ok == 1;
}

// PKCS#1 v1.5 type-2 encryption under a public key.
inline Bytes RsaEncrypt(const Key& key, const Bytes& message) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    Bytes out(RsaBytes(key));
    size_t length = out.size();
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(ctx, out.data(), &length, message.data(), message.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
}

// r || s (32 bytes each) from a DER signature.
inline Bytes RsFromDer(const uint8_t* der, size_t length) {
    const unsigned char* cursor = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length));
    Bytes rs(64, 0);
    if (sig != nullptr) {
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
        ECDSA_SIG_free(sig);
    }
    return rs;
}

inline Bytes DerFromRs(const Bytes& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// SM2 signature r || s of a 32-byte digest e, signed as given.
inline Bytes Sm2SignDigest(const Key& key, const Bytes& e) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    uint8_t der[80];
    size_t length = sizeof(der);
    EVP_PKEY_sign_init(ctx);
    const int ok = EVP_PKEY_sign(ctx, der, &length, e.data(), e.size());
    EVP_PKEY_CTX_free(ctx);
    return ok == 1 ? RsFromDer(der, length) : Bytes{};
}

// OpenSSL's verification of r || s on a 32-byte digest e as given.
inline bool Sm2VerifyDigest(const Key& key, const Bytes& e, const Bytes& rs) {
    const Bytes der = DerFromRs(rs);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_verify_init(ctx);
    const int ok = EVP_PKEY_verify(ctx, der.data(), der.size(), e.data(), e.size());
    EVP_PKEY_CTX_free(ctx);
    return ok == 1;
}

constexpr const char* kSm2Id = "1234567812345678";

// SM2 signature r || s of a message under the distinguishing ID, made by OpenSSL.
inline Bytes Sm2SignMessage(const Key& key, const Bytes& message, const std::string& id = kSm2Id) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_CTX_set1_id(ctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(md, ctx);
    uint8_t der[80];
    size_t length = sizeof(der);
    EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key.get());
    const int ok = EVP_DigestSign(md, der, &length, message.data(), message.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(ctx);
    return ok == 1 ? RsFromDer(der, length) : Bytes{};
}

// OpenSSL's verification of r || s on the message under the distinguishing ID.
inline bool Sm2VerifyMessage(const Key& key, const Bytes& message, const Bytes& rs,
                             const std::string& id = kSm2Id) {
    const Bytes der = DerFromRs(rs);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_CTX_set1_id(ctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(md, ctx);
    EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key.get());
    const int ok = EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(ctx);
    return ok == 1;
}

// e = SM3(Z || M), Z = SM3(ENTL || ID || a || b || Gx || Gy || X || Y), computed here from the
// curve's published values.
inline Bytes Sm2E(const Bytes& point, const Bytes& message, const std::string& id = kSm2Id) {
    static const char* kHex[] = {
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"};
    Bytes z;
    const uint32_t entl = static_cast<uint32_t>(id.size() * 8);
    z.push_back(static_cast<uint8_t>(entl >> 8));
    z.push_back(static_cast<uint8_t>(entl));
    z.insert(z.end(), id.begin(), id.end());
    for (const char* hex : kHex) {
        BIGNUM* bn = nullptr;
        BN_hex2bn(&bn, hex);
        uint8_t value[32];
        BN_bn2binpad(bn, value, 32);
        BN_free(bn);
        z.insert(z.end(), value, value + 32);
    }
    z.insert(z.end(), point.begin() + 1, point.end());
    Bytes input = Digest(EVP_sm3(), z);
    input.insert(input.end(), message.begin(), message.end());
    return Digest(EVP_sm3(), input);
}

// SM4-ECB encryption, PKCS#7-padded or not.
inline Bytes Sm4Ecb(const Bytes& key, const Bytes& data, bool pad) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int length = 0, last = 0;
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + length, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(length + last));
    return out;
}

// SM2 encryption under a public key, split into the cipher record's parts: x1, y1 (32 each),
// HASH (32) and the cipher.
struct Sm2Cipher {
    Bytes x, y, hash, cipher;
};
inline Sm2Cipher Sm2Encrypt(const Key& key, const Bytes& message) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    size_t length = 0;
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_encrypt(ctx, nullptr, &length, message.data(), message.size());
    Bytes der(length);
    EVP_PKEY_encrypt(ctx, der.data(), &length, message.data(), message.size());
    EVP_PKEY_CTX_free(ctx);
    der.resize(length);
    Sm2Cipher parts;
    const unsigned char* cursor = der.data();
    STACK_OF(ASN1_TYPE)* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(der.size()));
    if (items == nullptr || sk_ASN1_TYPE_num(items) != 4) return parts;
    for (int i = 0; i < 2; ++i) {
        BIGNUM* bn = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(items, i)->value.integer, nullptr);
        Bytes& out = i == 0 ? parts.x : parts.y;
        out.assign(32, 0);
        BN_bn2binpad(bn, out.data(), 32);
        BN_free(bn);
    }
    for (int i = 2; i < 4; ++i) {
        const ASN1_OCTET_STRING* s = sk_ASN1_TYPE_value(items, i)->value.octet_string;
        (i == 2 ? parts.hash : parts.cipher).assign(s->data, s->data + s->length);
    }
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return parts;
}

inline Bytes Sm2Private(const Key& key) { return Number(key, OSSL_PKEY_PARAM_PRIV_KEY, 32); }

}  // namespace ossl
