#include "emulator/commands/card_key_pairs.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "emulator/commands/rsa_key_pool.h"

namespace card {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr size_t kSm2Value = 32;
constexpr size_t kEccField = 64;
constexpr size_t kSm4Key = 16;
constexpr size_t kRsaPrivateBlob = 1164;
constexpr uint8_t kSm2BlockLead[4] = {0x00, 0x02, 0x02, 0x00};

void Wipe(Bytes& bytes) {
    bytes.resize(bytes.capacity());
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// Wipes its bytes when it goes.
struct Secret {
    Bytes bytes;
    ~Secret() { Wipe(bytes); }
};

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Bounds-checked reading of a command's key block.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), left_(data ? length : 0) {}
    bool U32(uint32_t& value) {
        if (left_ < 4) return false;
        value = (uint32_t{data_[0]} << 24) | (uint32_t{data_[1]} << 16) |
                (uint32_t{data_[2]} << 8) | data_[3];
        Skip(4);
        return true;
    }
    bool Take(size_t n, Bytes& out) {
        if (left_ < n) return false;
        out.assign(data_, data_ + n);
        Skip(n);
        return true;
    }
    bool Expect(const uint8_t* bytes, size_t n) {
        if (left_ < n || std::memcmp(data_, bytes, n) != 0) return false;
        Skip(n);
        return true;
    }
    bool AtEnd() const { return left_ == 0; }

private:
    void Skip(size_t n) {
        data_ += n;
        left_ -= n;
    }
    const uint8_t* data_;
    size_t left_;
};

void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool IsType(const CardKey& key, const char* name) {
    return key && EVP_PKEY_is_a(key.get(), name) == 1;
}

uint32_t RsaBytes(const CardKey& key) { return static_cast<uint32_t>(EVP_PKEY_get_size(key.get())); }

// A number of the key, big-endian over `width` bytes.
bool KeyNumber(const CardKey& key, const char* name, size_t width, Bytes& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &raw) != 1) return false;
    Bn number(raw);
    out.assign(width, 0);
    return BN_bn2binpad(number.get(), out.data(), static_cast<int>(width)) == static_cast<int>(width);
}

bool Sm2PublicPoint(const CardKey& key, uint8_t point[65]) {
    size_t length = 0;
    return EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 65,
                                           &length) == 1 &&
           length == 65 && point[0] == 0x04;
}

// SM4-ECB over whole blocks; PKCS#7 padding removed when asked. False on any failure.
bool Sm4EcbDecrypt(const Bytes& key, const Bytes& input, bool padded, Bytes& output) {
    if (key.size() != kSm4Key || input.empty() || input.size() % 16 != 0) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    output.assign(input.size() + 16, 0);
    int length = 0;
    int last = 0;
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0) == 1 &&
                    EVP_DecryptUpdate(ctx, output.data(), &length, input.data(),
                                      static_cast<int>(input.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, output.data() + length, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        Wipe(output);
        return false;
    }
    std::fill(output.begin() + length + last, output.end(), 0);
    output.resize(static_cast<size_t>(length + last));
    return true;
}

// The SM2 ciphertext as OpenSSL takes it: SEQUENCE { x, y, hash, cipher }.
bool Sm2CipherDer(const Bytes& x, const Bytes& y, const Bytes& hash, const Bytes& cipher,
                  Bytes& der) {
    STACK_OF(ASN1_TYPE)* items = sk_ASN1_TYPE_new_null();
    if (items == nullptr) return false;
    bool ok = true;
    auto add = [&](ASN1_TYPE* item) {
        if (item == nullptr || sk_ASN1_TYPE_push(items, item) == 0) {
            ASN1_TYPE_free(item);
            ok = false;
        }
    };
    for (const Bytes* coordinate : {&x, &y}) {
        Bn value(BN_bin2bn(coordinate->data(), static_cast<int>(coordinate->size()), nullptr));
        ASN1_INTEGER* integer = value ? BN_to_ASN1_INTEGER(value.get(), nullptr) : nullptr;
        ASN1_TYPE* item = integer ? ASN1_TYPE_new() : nullptr;
        if (item != nullptr) {
            ASN1_TYPE_set(item, V_ASN1_INTEGER, integer);
        } else {
            ASN1_INTEGER_free(integer);
        }
        add(item);
    }
    for (const Bytes* octets : {&hash, &cipher}) {
        ASN1_OCTET_STRING* string = ASN1_OCTET_STRING_new();
        if (string != nullptr &&
            ASN1_OCTET_STRING_set(string, octets->data(), static_cast<int>(octets->size())) != 1) {
            ASN1_OCTET_STRING_free(string);
            string = nullptr;
        }
        ASN1_TYPE* item = string ? ASN1_TYPE_new() : nullptr;
        if (item != nullptr) {
            ASN1_TYPE_set(item, V_ASN1_OCTET_STRING, string);
        } else {
            ASN1_OCTET_STRING_free(string);
        }
        add(item);
    }
    unsigned char* encoded = nullptr;
    const int length = ok ? i2d_ASN1_SEQUENCE_ANY(items, &encoded) : -1;
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    if (length <= 0) return false;
    der.assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    return true;
}

// One EVP_PKEY_decrypt with the key; `padding` for RSA keys (0 for SM2).
bool Decrypt(const CardKey& key, int padding, const Bytes& input, Bytes& output) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
    if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, input.data(), input.size()) != 1) {
        return false;
    }
    output.assign(length, 0);
    if (EVP_PKEY_decrypt(ctx.get(), output.data(), &length, input.data(), input.size()) != 1) {
        Wipe(output);
        return false;
    }
    output.resize(length);
    return true;
}

// Wipes the values of a parameter list before it is freed (they hold private numbers).
void ClearFree(OSSL_PARAM* params) {
    for (OSSL_PARAM* p = params; p != nullptr && p->key != nullptr; ++p) {
        if (p->data != nullptr) OPENSSL_cleanse(p->data, p->data_size);
    }
    OSSL_PARAM_free(params);
}

// An RSA key from its numbers (big-endian), checked whole.
CardKey RsaKeyFrom(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p, const Bytes& q,
                   const Bytes& dp, const Bytes& dq, const Bytes& qinv) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr) return nullptr;
    std::vector<Bn> numbers;
    const std::pair<const char*, const Bytes*> fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, &n},           {OSSL_PKEY_PARAM_RSA_E, &e},
        {OSSL_PKEY_PARAM_RSA_D, &d},           {OSSL_PKEY_PARAM_RSA_FACTOR1, &p},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &q},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, &dp},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &dq},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &qinv},
    };
    bool ok = true;
    for (const auto& field : fields) {
        numbers.emplace_back(BN_bin2bn(field.second->data(), static_cast<int>(field.second->size()),
                                       nullptr));
        ok = ok && numbers.back() &&
             OSSL_PARAM_BLD_push_BN(build, field.first, numbers.back().get()) == 1;
    }
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    OSSL_PARAM_BLD_free(build);
    if (params == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1;
    ClearFree(params);
    if (!made) return nullptr;
    CardKey result(key, EVP_PKEY_free);
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return nullptr;
    return result;
}

// An SM2 key from its private value; the public point is d·G. Null for d outside 1..n-2.
CardKey Sm2KeyFrom(const Bytes& d, uint8_t point[65]) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    Bn value(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    EC_POINT* public_point = group ? EC_POINT_new(group) : nullptr;
    Bn limit(BN_new());
    bool ok = group && value && public_point && limit &&
              BN_copy(limit.get(), EC_GROUP_get0_order(group)) != nullptr &&
              BN_sub_word(limit.get(), 1) == 1 && !BN_is_zero(value.get()) &&
              BN_cmp(value.get(), limit.get()) < 0 &&
              EC_POINT_mul(group, public_point, value.get(), nullptr, nullptr, nullptr) == 1 &&
              EC_POINT_point2oct(group, public_point, POINT_CONVERSION_UNCOMPRESSED, point, 65,
                                 nullptr) == 65;
    EC_POINT_free(public_point);
    EC_GROUP_free(group);
    if (!ok) return nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr) return nullptr;
    ok = OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
         OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, value.get()) == 1 &&
         OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, 65) == 1;
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    OSSL_PARAM_BLD_free(build);
    if (params == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1;
    ClearFree(params);
    if (!made) return nullptr;
    return CardKey(key, EVP_PKEY_free);
}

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

// ---- saved state: type, bits, then each pair (signing, encryption) as a flag byte and its
// numbers, each a BE32 length and the bytes: RSA n e d p q dP dQ qInv, SM2 d. ----

namespace {

const char* const kRsaNames[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

void SaveKey(const CardKeyPairs& pairs, const CardKey& key, Bytes& out) {
    if (!key) {
        out.push_back(0);
        return;
    }
    out.push_back(1);
    if (pairs.type == CARD_KEY_SM2) {
        Secret d;
        KeyNumber(key, OSSL_PKEY_PARAM_PRIV_KEY, kSm2Value, d.bytes);
        PutU32(out, static_cast<uint32_t>(d.bytes.size()));
        out.insert(out.end(), d.bytes.begin(), d.bytes.end());
        return;
    }
    for (const char* name : kRsaNames) {
        BIGNUM* raw = nullptr;
        EVP_PKEY_get_bn_param(key.get(), name, &raw);
        Bn number(raw);
        Secret bytes;
        bytes.bytes.assign(number ? static_cast<size_t>(BN_num_bytes(number.get())) : 0, 0);
        if (number) BN_bn2bin(number.get(), bytes.bytes.data());
        PutU32(out, static_cast<uint32_t>(bytes.bytes.size()));
        out.insert(out.end(), bytes.bytes.begin(), bytes.bytes.end());
    }
}

bool LoadKey(Reader& reader, uint8_t type, CardKey& key) {
    Bytes flag;
    if (!reader.Take(1, flag) || flag[0] > 1) return false;
    key.reset();
    if (flag[0] == 0) return true;
    const size_t count = type == CARD_KEY_SM2 ? 1 : 8;
    Secret numbers[8];
    for (size_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!reader.U32(length) || length > 512 || !reader.Take(length, numbers[i].bytes)) {
            return false;
        }
    }
    if (type == CARD_KEY_SM2) {
        uint8_t point[65];
        key = Sm2KeyFrom(numbers[0].bytes, point);
    } else {
        key = RsaKeyFrom(numbers[0].bytes, numbers[1].bytes, numbers[2].bytes, numbers[3].bytes,
                         numbers[4].bytes, numbers[5].bytes, numbers[6].bytes, numbers[7].bytes);
    }
    return key != nullptr;
}

}  // namespace

Bytes SaveKeyPairs(const CardKeyPairs& pairs) {
    Bytes out;
    out.push_back(pairs.type);
    PutU32(out, pairs.bits);
    if (pairs.type == CARD_KEY_NONE) return out;
    SaveKey(pairs, pairs.signing, out);
    SaveKey(pairs, pairs.encryption, out);
    return out;
}

bool LoadKeyPairs(const uint8_t* data, size_t length, CardKeyPairs& pairs) {
    Reader reader(data, length);
    Bytes type;
    CardKeyPairs loaded;
    if (!reader.Take(1, type) || type[0] > CARD_KEY_SM2 || !reader.U32(loaded.bits)) return false;
    loaded.type = type[0];
    if (loaded.type != CARD_KEY_NONE &&
        (!LoadKey(reader, loaded.type, loaded.signing) ||
         !LoadKey(reader, loaded.type, loaded.encryption))) {
        return false;
    }
    if (!reader.AtEnd()) return false;
    pairs = std::move(loaded);
    return true;
}

}  // namespace card
