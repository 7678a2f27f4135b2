/*
 * Builds OpenSSL keys from raw numbers, reads numbers back out of them and decrypts with them.
 * RsaKeyFrom and Sm2KeyFrom push their values into a parameter builder and hand it to KeyPairFrom,
 * which makes the key and clears the private copies. Sm2CipherDer puts the separate parts of an
 * SM2 ciphertext into the DER form that OpenSSL's SM2 decryption reads, and Decrypt takes such
 * input as well as RSA blocks. Nothing is shared between calls, and failure shows as false or a
 * null key.
 */
#include "emulator/commands/card_key_material.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace card {
namespace key_material {

void Wipe(Bytes& bytes) {
    // Growing to the capacity does not reallocate, so the cleanse also reaches bytes left behind
    // by earlier, longer contents.
    bytes.resize(bytes.capacity());
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void PutU32(Bytes& out, uint32_t value) {
    // High byte first: 1024 is appended as 00 00 04 00. `shift` is signed so that the loop can end
    // at -8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool IsType(const CardKey& key, const char* name) {
    // A null key is of no type; the test on `key` keeps it from reaching OpenSSL.
    return key && EVP_PKEY_is_a(key.get(), name) == 1;
}

// For an RSA key this is the length of the modulus in bytes, 256 for 2048 bits.
uint32_t RsaBytes(const CardKey& key) { return static_cast<uint32_t>(EVP_PKEY_get_size(key.get())); }

bool KeyNumber(const CardKey& key, const char* name, size_t width, Bytes& out) {
    // Must start null so that OpenSSL allocates the number; `number` then owns it and frees it on
    // return.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &raw) != 1) return false;
    Bn number(raw);
    out.assign(width, 0);
    // Left-padded to `width`: 65537 in four bytes is 00 01 00 01. A number too large for the width
    // fails and is not cut.
    return BN_bn2binpad(number.get(), out.data(), static_cast<int>(width)) == static_cast<int>(width);
}

// Only the uncompressed form passes. A key may also hand out a compressed point of 33 bytes, which
// the length and the leading 04 rule out.
bool Sm2PublicPoint(const CardKey& key, uint8_t point[65]) {
    size_t length = 0;
    return EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 65,
                                           &length) == 1 &&
           length == 65 && point[0] == 0x04;
}

bool Sm4EcbDecrypt(const Bytes& key, const Bytes& input, bool padded, Bytes& output) {
    if (key.size() != kSm4Key || input.empty() || input.size() % 16 != 0) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    // One block more than the input, the room EVP_DecryptUpdate may ask for when padding is on.
    output.assign(input.size() + 16, 0);
    int length = 0;
    int last = 0;
    // Padding is set after the init, once the context has its cipher. With it on, Update holds
    // back the last block until Final has checked it: 32 input bytes with 5 of padding give 16,
    // then 11.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0) == 1 &&
                    EVP_DecryptUpdate(ctx, output.data(), &length, input.data(),
                                      static_cast<int>(input.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, output.data() + length, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        // Update may already have written plaintext when Final fails on the padding.
        Wipe(output);
        return false;
    }
    // Shrinking leaves the old bytes in the storage, so the tail is zeroed first.
    std::fill(output.begin() + length + last, output.end(), 0);
    output.resize(static_cast<size_t>(length + last));
    return true;
}

// The result is a SEQUENCE of INTEGER x, INTEGER y, OCTET STRING hash and OCTET STRING cipher, in
// that order.
bool Sm2CipherDer(const Bytes& x, const Bytes& y, const Bytes& hash, const Bytes& cipher,
                  Bytes& der) {
    STACK_OF(ASN1_TYPE)* items = sk_ASN1_TYPE_new_null();
    if (items == nullptr) return false;
    bool ok = true;
    // Takes over the item: it ends up on the stack or is freed here. A failure only clears `ok`,
    // so the one pop_free below releases whatever was collected.
    auto add = [&](ASN1_TYPE* item) {
        if (item == nullptr || sk_ASN1_TYPE_push(items, item) == 0) {
            ASN1_TYPE_free(item);
            ok = false;
        }
    };
    for (const Bytes* coordinate : {&x, &y}) {
        // Going through a number gives the INTEGER its DER form: leading zeros go, and a 00 is put
        // in front when the top bit is set, so a 32-byte coordinate starting with 80 takes 33
        // bytes.
        Bn value(BN_bin2bn(coordinate->data(), static_cast<int>(coordinate->size()), nullptr));
        ASN1_INTEGER* integer = value ? BN_to_ASN1_INTEGER(value.get(), nullptr) : nullptr;
        ASN1_TYPE* item = integer ? ASN1_TYPE_new() : nullptr;
        if (item != nullptr) {
            // ASN1_TYPE_set passes ownership of the integer to the item, so it is freed separately
            // only when there is no item to hold it. The octet strings below follow the same rule.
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
            // Set to null after the free, so that the steps below treat a failed copy like a
            // failed allocation and do not free it twice.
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
    // Null makes the encoder allocate the buffer, which then has to be released with OPENSSL_free.
    unsigned char* encoded = nullptr;
    const int length = ok ? i2d_ASN1_SEQUENCE_ANY(items, &encoded) : -1;
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    if (length <= 0) return false;
    der.assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    return true;
}

bool Decrypt(const CardKey& key, int padding, const Bytes& input, Bytes& output) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
    // A padding of 0 leaves the context as it is. SM2 keys need that, since setting an RSA padding
    // on them fails.
    if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
    // The first call only asks for an upper bound, the second writes the real length: a 2048-bit
    // RSA key may announce 256 bytes for a 16-byte message.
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

namespace {

// Wipes the values of a parameter list before it is freed (they hold private numbers).
void ClearFree(OSSL_PARAM* params) {
    // The list ends at the entry whose key is null. Freeing alone would leave the private numbers
    // in released memory.
    for (OSSL_PARAM* p = params; p != nullptr && p->key != nullptr; ++p) {
        if (p->data != nullptr) OPENSSL_cleanse(p->data, p->data_size);
    }
    OSSL_PARAM_free(params);
}

// The key pair of type `name` from the values pushed onto `build` (`ok`: all pushes succeeded);
// frees the builder and wipes the parameter list. Null on any failure.
CardKey KeyPairFrom(OSSL_PARAM_BLD* build, bool ok, const char* name) {
    // The conversion copies the pushed values into the list, so the builder can go at once. It is
    // freed even when `ok` is false, and callers must not touch it again.
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    OSSL_PARAM_BLD_free(build);
    if (params == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr));
    const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1;
    ClearFree(params);
    if (!made) return nullptr;
    return CardKey(key, EVP_PKEY_free);
}

}  // namespace

CardKey RsaKeyFrom(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p, const Bytes& q,
                   const Bytes& dp, const Bytes& dq, const Bytes& qinv) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr) return nullptr;
    // The builder keeps pointers to the pushed numbers until KeyPairFrom converts them, so they
    // have to live past the loop. Growth of the vector moves only the owners, not the numbers.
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
    CardKey result = KeyPairFrom(build, ok, "RSA");
    if (!result) return nullptr;
    // Building a key does not prove that its numbers belong together; the pairwise check refuses,
    // for example, a d that does not match e and n.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return nullptr;
    return result;
}

CardKey Sm2KeyFrom(const Bytes& d, uint8_t point[65]) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    Bn value(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    EC_POINT* public_point = group ? EC_POINT_new(group) : nullptr;
    // Holds n-1, and d must be below it, so d runs from 1 to n-2. SM2 signing needs the inverse of
    // 1 + d, which does not exist for d = n-1.
    Bn limit(BN_new());
    // The chain stops at its first failure, so no later call sees a null object. The public point
    // is computed from d and written to `point`, which is an output and not a value to compare.
    bool ok = group && value && public_point && limit &&
              BN_copy(limit.get(), EC_GROUP_get0_order(group)) != nullptr &&
              BN_sub_word(limit.get(), 1) == 1 && !BN_is_zero(value.get()) &&
              BN_cmp(value.get(), limit.get()) < 0 &&
              EC_POINT_mul(group, public_point, value.get(), nullptr, nullptr, nullptr) == 1 &&
              EC_POINT_point2oct(group, public_point, POINT_CONVERSION_UNCOMPRESSED, point, 65,
                                 nullptr) == 65;
    // These two have no owning pointer, so they are freed before the result is looked at, on
    // success and failure alike.
    EC_POINT_free(public_point);
    EC_GROUP_free(group);
    if (!ok) return nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr) return nullptr;
    // `value` and `point` are also held by pointer until the conversion and must not change before
    // KeyPairFrom returns. A failed push is passed on through `ok`, so that the builder is still
    // freed there.
    ok = OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
         OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, value.get()) == 1 &&
         OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, 65) == 1;
    return KeyPairFrom(build, ok, "SM2");
}

}  // namespace key_material
}  // namespace card
