#include "emulator/commands/card_key_wrapping.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "emulator/commands/card_key_material.h"

namespace card {

using namespace key_material;

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_CONDITIONS = 0x6985;

// A public key of `type` ("RSA", "SM2") from its parameters; null when OpenSSL refuses them (an
// SM2 point off the curve among them).
CardKey PublicKeyFrom(const char* type, OSSL_PARAM_BLD* build) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    OSSL_PARAM_BLD_free(build);
    if (params == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    if (!made) return nullptr;
    CardKey result(key, EVP_PKEY_free);
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return result;
}

bool Encrypt(const CardKey& key, int padding, const Bytes& input, Bytes& output) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return false;
    if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, input.data(), input.size()) != 1) {
        return false;
    }
    output.assign(length, 0);
    if (EVP_PKEY_encrypt(ctx.get(), output.data(), &length, input.data(), input.size()) != 1) {
        return false;
    }
    output.resize(length);
    return true;
}

// SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, cipher OCTET STRING } into its parts.
bool PartsFromDer(const Bytes& der, Sm2CipherParts& parts) {
    const unsigned char* cursor = der.data();
    STACK_OF(ASN1_TYPE)* items =
        d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(der.size()));
    if (items == nullptr) return false;
    bool ok = sk_ASN1_TYPE_num(items) == 4;
    for (int i = 0; ok && i < 2; ++i) {
        const ASN1_TYPE* item = sk_ASN1_TYPE_value(items, i);
        ok = item->type == V_ASN1_INTEGER;
        Bn value(ok ? ASN1_INTEGER_to_BN(item->value.integer, nullptr) : nullptr);
        Bytes& out = i == 0 ? parts.x : parts.y;
        out.assign(kSm2Value, 0);
        ok = ok && value && BN_bn2binpad(value.get(), out.data(), kSm2Value) == kSm2Value;
    }
    for (int i = 2; ok && i < 4; ++i) {
        const ASN1_TYPE* item = sk_ASN1_TYPE_value(items, i);
        ok = item->type == V_ASN1_OCTET_STRING;
        if (ok) {
            const ASN1_OCTET_STRING* octets = item->value.octet_string;
            (i == 2 ? parts.hash : parts.cipher).assign(octets->data, octets->data + octets->length);
        }
    }
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return ok;
}

// The pair asked for, of `type` ("RSA", "SM2"); 0 with it, else the status word.
uint16_t PairFor(const CardKeyPairs& pairs, bool signing, const char* type, const CardKey*& key) {
    key = signing ? &pairs.signing : &pairs.encryption;
    if (!*key) return CARD_SW_KEY_NOT_FOUND;
    return IsType(*key, type) ? 0 : SW_CONDITIONS;
}

}  // namespace

uint16_t RsaWrapKey(const Bytes& modulus, const Bytes& exponent, const Bytes& key, Bytes& wrapped) {
    Bn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (!n || !e || build == nullptr ||
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        OSSL_PARAM_BLD_free(build);
        return SW_WRONG_DATA;
    }
    const CardKey publicKey = PublicKeyFrom("RSA", build);
    if (!publicKey || RsaBytes(publicKey) != modulus.size()) return SW_WRONG_DATA;
    if (!Encrypt(publicKey, RSA_PKCS1_PADDING, key, wrapped) || wrapped.size() != modulus.size()) {
        return SW_WRONG_DATA;
    }
    return SW_OK;
}

uint16_t Sm2WrapKey(const Bytes& x, const Bytes& y, const Bytes& key, Sm2CipherParts& parts) {
    uint8_t point[1 + 2 * kSm2Value];
    if (x.size() != kSm2Value || y.size() != kSm2Value) return SW_WRONG_DATA;
    point[0] = 0x04;
    std::memcpy(point + 1, x.data(), kSm2Value);
    std::memcpy(point + 1 + kSm2Value, y.data(), kSm2Value);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr ||
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)) !=
            1) {
        OSSL_PARAM_BLD_free(build);
        return SW_WRONG_DATA;
    }
    const CardKey publicKey = PublicKeyFrom("SM2", build);
    Bytes der;
    if (!publicKey || !Encrypt(publicKey, 0, key, der) || !PartsFromDer(der, parts)) {
        return SW_WRONG_DATA;
    }
    return SW_OK;
}

uint16_t RsaPrivateDecrypt(const CardKeyPairs& pairs, bool signing, const Bytes& block,
                           Bytes& plaintext) {
    const CardKey* key = nullptr;
    const uint16_t found = PairFor(pairs, signing, "RSA", key);
    if (found != 0) return found;
    if (block.size() != RsaBytes(*key)) return SW_WRONG_DATA;
    return Decrypt(*key, RSA_PKCS1_PADDING, block, plaintext) ? SW_OK : SW_WRONG_DATA;
}

uint16_t Sm2PrivateDecrypt(const CardKeyPairs& pairs, bool signing, const Sm2CipherParts& parts,
                           Bytes& plaintext) {
    const CardKey* key = nullptr;
    const uint16_t found = PairFor(pairs, signing, "SM2", key);
    if (found != 0) return found;
    Bytes der;
    if (parts.cipher.empty() || !Sm2CipherDer(parts.x, parts.y, parts.hash, parts.cipher, der)) {
        return SW_WRONG_DATA;
    }
    return Decrypt(*key, 0, der, plaintext) ? SW_OK : SW_WRONG_DATA;
}

}  // namespace card
