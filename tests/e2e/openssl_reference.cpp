/*
 * Runs SM2 and RSA operations through OpenSSL's EVP interface and converts its keys, signatures
 * and ciphertexts to and from the fixed-size records of skf.h. Records hold big-endian numbers
 * right-aligned in fields that may be wider than the value, so conversions work from the end of a
 * field. SM2 signatures and ciphertexts cross as DER, while RSA keys cross as named big-number
 * parameters. Signing and verifying a message share one helper, as do SM2 encryption and
 * decryption. OpenSSL objects are freed where they are made, except the key in Sm2Key and the one
 * EvpRsaFromBlob hands to its caller.
 */
#include "openssl_reference.h"

#include <cstddef>

#include "tests/support/der.h"

namespace reference {

namespace {

// Hashed into Z by Sm3WithZ in the order a, b, Gx, Gy; 64 hex digits give 32 bytes, and leading
// zeros must stay because the hash covers fixed widths.
const char kCurveA[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char kCurveB[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char kCurveGx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char kCurveGy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

Bytes EvpSm3(const Bytes& data) {
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sm3(), nullptr);
    return out;
}

void Append(Bytes& out, const uint8_t* data, size_t n) { out.insert(out.end(), data, data + n); }
void Append(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }

using test_support::GetTlv;
using test_support::IntegerContent;
using test_support::PutTlv;

// An INTEGER's content right-aligned into a 64-byte field (last 32 bytes).
bool IntoField(const Bytes& v, uint8_t field[64]) {
    // A DER INTEGER has a leading 00 when its top bit is set, so a 32-byte value can arrive as 33
    // bytes. Zeros are skipped before the length is judged.
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    if (v.size() - i > 32) return false;
    // Clearing first leaves zeros ahead of a short value: 31 significant bytes start at field +
    // 33. A zero value copies nothing and leaves the field all zero.
    std::memset(field, 0, 64);
    std::memcpy(field + 64 - (v.size() - i), v.data() + i, v.size() - i);
    return true;
}

// Writes one key number as width bytes ending at the field's end: with fieldSize 256 and width 128
// it starts at field + 128. BN_bn2binpad adds leading zeros and fails if the number needs more
// than width bytes. Bytes before the value are left alone, so the caller clears the field.
bool BnParam(EVP_PKEY* pkey, const char* name, uint8_t* field, size_t fieldSize, size_t width) {
    BIGNUM* bn = nullptr;
    const bool ok = EVP_PKEY_get_bn_param(pkey, name, &bn) == 1 &&
                    BN_bn2binpad(bn, field + fieldSize - width, static_cast<int>(width)) ==
                        static_cast<int>(width);
    // Accepts the null left by a failed read, and wipes the number because it may be a private
    // value.
    BN_clear_free(bn);
    return ok;
}

// The builder keeps a pointer to the number until OSSL_PARAM_BLD_to_param runs. The number is
// therefore handed back through bn, and the caller must keep it until then and free it even when
// the push fails.
bool PushBn(OSSL_PARAM_BLD* bld, const char* name, const uint8_t* be, size_t n, BIGNUM*& bn) {
    bn = BN_bin2bn(be, static_cast<int>(n), nullptr);
    return bn != nullptr && OSSL_PARAM_BLD_push_BN(bld, name, bn) == 1;
}

EVP_PKEY_CTX* PkeyContext(const Sm2Key& key) { return EVP_PKEY_CTX_new(key.pkey, nullptr); }

// With sign set, der is the output; otherwise it is the signature to check.
bool DigestSignOrVerify(const Sm2Key& key, const std::string& id, const Bytes& message,
                        Bytes& der, bool sign) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = PkeyContext(key);
    bool ok = mctx != nullptr && pctx != nullptr &&
              EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) == 1;
    // The ID must be on the key context before the init calls, since it goes into Z. The digest
    // context does not take ownership of pctx, so both are freed below.
    if (ok) EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    if (ok && sign) {
        size_t length = 0;
        // The call without a buffer gives the largest size, and the second gives the real one. DER
        // drops leading zeros of r and s, so the result can be shorter and is cut to length.
        ok = EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key.pkey) == 1 &&
             EVP_DigestSign(mctx, nullptr, &length, message.data(), message.size()) == 1;
        der.assign(length, 0);
        ok = ok && EVP_DigestSign(mctx, der.data(), &length, message.data(), message.size()) == 1;
        der.resize(length);
    } else if (ok) {
        ok = EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, key.pkey) == 1 &&
             EVP_DigestVerify(mctx, der.data(), der.size(), message.data(), message.size()) == 1;
    }
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

}  // namespace

Bytes Sm3WithZ(const std::string& id, const Bytes& publicKey, const Bytes& message) {
    // The ID's length in bits goes in front as two big-endian bytes: a 16-byte ID gives 128, or 00
    // 80. Two bytes can count an ID of at most 8191 bytes.
    const uint32_t entl = static_cast<uint32_t>(id.size() * 8);
    Bytes z{static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
    Append(z, reinterpret_cast<const uint8_t*>(id.data()), id.size());
    for (const char* hex : {kCurveA, kCurveB, kCurveGx, kCurveGy}) Append(z, FromHex(hex));
    // Skips the 04 prefix and takes X || Y, so publicKey must hold 65 bytes.
    Append(z, publicKey.data() + 1, 64);
    Bytes input = EvpSm3(z);
    Append(input, message);
    return EvpSm3(input);
}

// A failed step does not throw but leaves ok false, and the records are filled either way; check
// ok before using the key.
Sm2Key::Sm2Key() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM* priv = nullptr;
    size_t length = 0;
    // A length of 65 confirms the uncompressed point 04 || X || Y, which the fixed offsets below
    // rely on.
    ok = pkey != nullptr && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1 &&
         BN_bn2binpad(priv, d.data(), 32) == 32 &&
         EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                         publicKey.size(), &length) == 1 &&
         length == 65;
    BN_clear_free(priv);
    publicBlob.BitLen = 256;
    // X is bytes 1 to 32 and Y bytes 33 to 64. They go into the last 32 bytes of their fields,
    // whose first halves are zero from the header's initialisers.
    std::memcpy(publicBlob.XCoordinate + 32, publicKey.data() + 1, 32);
    std::memcpy(publicBlob.YCoordinate + 32, publicKey.data() + 33, 32);
    privateBlob.BitLen = 256;
    std::memcpy(privateBlob.PrivateKey + 32, d.data(), 32);
}

Sm2Key::~Sm2Key() { EVP_PKEY_free(pkey); }

bool EvpSignMessage(const Sm2Key& key, const std::string& id, const Bytes& message, Bytes& der) {
    return DigestSignOrVerify(key, id, message, der, true);
}

bool EvpVerifyMessage(const Sm2Key& key, const std::string& id, const Bytes& message,
                      const Bytes& der) {
    // The shared helper takes der by non-const reference because signing writes to it, hence the
    // copy.
    Bytes copy = der;
    return DigestSignOrVerify(key, id, message, copy, false);
}

bool EvpSignDigest(const Sm2Key& key, const Bytes& digest, Bytes& der) {
    EVP_PKEY_CTX* ctx = PkeyContext(key);
    // 80 bytes are enough: two INTEGERs of at most 2 + 33 bytes make 70, and the SEQUENCE header
    // adds 2.
    der.assign(80, 0);
    size_t length = der.size();
    const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
                    EVP_PKEY_sign(ctx, der.data(), &length, digest.data(), digest.size()) == 1;
    der.resize(ok ? length : 0);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

bool EvpVerifyDigest(const Sm2Key& key, const Bytes& digest, const Bytes& der) {
    EVP_PKEY_CTX* ctx = PkeyContext(key);
    // EVP_PKEY_verify gives 0 for a wrong signature and a negative value for an error; both become
    // false.
    const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

namespace {
bool Crypt(const Sm2Key& key, const Bytes& in, Bytes& out, bool encrypt) {
    EVP_PKEY_CTX* ctx = PkeyContext(key);
    size_t length = 0;
    bool ok = ctx != nullptr &&
              (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1;
    // The size query may give an upper bound, so the second call updates length and out is cut to
    // it. After a failure out is empty.
    ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &length, in.data(), in.size())
                        : EVP_PKEY_decrypt(ctx, nullptr, &length, in.data(), in.size())) == 1;
    out.assign(length, 0);
    ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size())
                        : EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size())) == 1;
    out.resize(ok ? length : 0);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}
}  // namespace

bool EvpSm2Encrypt(const Sm2Key& key, const Bytes& plain, Bytes& der) {
    return Crypt(key, plain, der, true);
}

bool EvpSm2Decrypt(const Sm2Key& key, const Bytes& der, Bytes& plain) {
    return Crypt(key, der, plain, false);
}

Bytes SignatureDer(const ECCSIGNATUREBLOB& blob) {
    Bytes content;
    PutTlv(content, 0x02, IntegerContent(blob.r + 32, 32));
    PutTlv(content, 0x02, IntegerContent(blob.s + 32, 32));
    Bytes out;
    PutTlv(out, 0x30, content);
    return out;
}

bool SignatureFromDer(const Bytes& der, ECCSIGNATUREBLOB& blob) {
    size_t pos = 0, inner = 0;
    Bytes sequence, r, s;
    // inner carries the position from r to s, so the order of reads is the order in the SEQUENCE.
    // If s does not fit, blob.r has already been written.
    return GetTlv(der, pos, 0x30, sequence) && GetTlv(sequence, inner, 0x02, r) &&
           GetTlv(sequence, inner, 0x02, s) && IntoField(r, blob.r) && IntoField(s, blob.s);
}

Bytes CipherDer(const ECCCIPHERBLOB& blob) {
    Bytes content;
    PutTlv(content, 0x02, IntegerContent(blob.XCoordinate + 32, 32));
    PutTlv(content, 0x02, IntegerContent(blob.YCoordinate + 32, 32));
    PutTlv(content, 0x04, Bytes(blob.HASH, blob.HASH + 32));
    // The ciphertext follows the record's fixed part, so blob must lie in storage that really
    // holds CipherLen bytes at Cipher.
    PutTlv(content, 0x04, Bytes(blob.Cipher, blob.Cipher + blob.CipherLen));
    Bytes out;
    PutTlv(out, 0x30, content);
    return out;
}

bool CipherFromDer(const Bytes& der, std::vector<uint8_t>& storage) {
    size_t pos = 0, inner = 0;
    Bytes sequence, x, y, c3, c2;
    if (!GetTlv(der, pos, 0x30, sequence) || !GetTlv(sequence, inner, 0x02, x) ||
        !GetTlv(sequence, inner, 0x02, y) || !GetTlv(sequence, inner, 0x04, c3) ||
        !GetTlv(sequence, inner, 0x04, c2) || c3.size() != 32) {
        return false;
    }
    // Sized from the offset of Cipher, not sizeof, to match the 164 + CipherLen layout: a 5-byte
    // C2 gives 169 bytes.
    storage.assign(offsetof(ECCCIPHERBLOB, Cipher) + c2.size(), 0);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
    if (!IntoField(x, blob->XCoordinate) || !IntoField(y, blob->YCoordinate)) return false;
    std::memcpy(blob->HASH, c3.data(), 32);
    blob->CipherLen = static_cast<ULONG>(c2.size());
    std::memcpy(storage.data() + offsetof(ECCCIPHERBLOB, Cipher), c2.data(), c2.size());
    return true;
}

EVP_PKEY* EvpRsaFromBlob(const RSAPRIVATEKEYBLOB& blob) {
    // For BitLen 1024, full is 128 and half is 64, so the modulus is read from offset 128 of its
    // 256 bytes and a prime from offset 64 of its 128.
    const size_t full = blob.BitLen / 8, half = blob.BitLen / 16;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* values[8] = {};
    // This is 65537 in big-endian form. The record's own PublicExponent is not read, so the key
    // must use this exponent.
    const uint8_t e[4] = {0, 1, 0, 1};
    // The chain stops at the first failure and leaves the later entries null, which the freeing
    // loop accepts.
    bool ok = bld != nullptr &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_N, blob.Modulus + 256 - full, full, values[0]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_E, e, 4, values[1]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_D, blob.PrivateExponent + 256 - full, full, values[2]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, blob.Prime1 + 128 - half, half, values[3]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, blob.Prime2 + 128 - half, half, values[4]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, blob.Prime1Exponent + 128 - half, half, values[5]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, blob.Prime2Exponent + 128 - half, half, values[6]) &&
              PushBn(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, blob.Coefficient + 128 - half, half, values[7]);
    // The numbers are copied into params here, so values must stay alive up to this point.
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* bn : values) BN_clear_free(bn);
    return pkey;
}

bool BlobFromEvpRsa(EVP_PKEY* pkey, uint32_t bits, RSAPRIVATEKEYBLOB& blob) {
    // BnParam fills just the end of a field, so the zeros in front of shorter numbers come from
    // here.
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = SGD_RSA;
    blob.BitLen = bits;
    const size_t full = bits / 8, half = bits / 16;
    // Writes 00 01 00 01, or 65537, without asking the key, so pkey must have been made with that
    // exponent.
    blob.PublicExponent[1] = 1;
    blob.PublicExponent[3] = 1;
    // bits must be the key's real size; if it is too small, the padded conversion fails and the
    // result is false.
    return BnParam(pkey, OSSL_PKEY_PARAM_RSA_N, blob.Modulus, 256, full) &&
           BnParam(pkey, OSSL_PKEY_PARAM_RSA_D, blob.PrivateExponent, 256, full) &&
           BnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, blob.Prime1, 128, half) &&
           BnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, blob.Prime2, 128, half) &&
           BnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, blob.Prime1Exponent, 128, half) &&
           BnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, blob.Prime2Exponent, 128, half) &&
           BnParam(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, blob.Coefficient, 128, half);
}

// Without padding, the input must be as long as the modulus, 128 bytes for RSA-1024, and
// numerically below it. The output has the same length, so one buffer size serves both directions.
bool EvpRsaRaw(EVP_PKEY* pkey, bool publicOperation, const Bytes& in, Bytes& out) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    out.assign(in.size(), 0);
    size_t length = out.size();
    bool ok = ctx != nullptr &&
              (publicOperation ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
    ok = ok && (publicOperation
                    ? EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size())
                    : EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size())) == 1;
    out.resize(ok ? length : 0);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace reference
