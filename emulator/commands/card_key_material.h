#pragma once
// Internal to the emulated card's key pairs: OpenSSL keys built from their numbers and checked,
// the numbers read back, the decryptions an import needs, and small byte helpers. OpenSSL EVP
// only.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "emulator/commands/card_key_pairs.h"

namespace card {
namespace key_material {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSm2Value = 32;
constexpr size_t kEccField = 64;
constexpr size_t kSm4Key = 16;

// Wipes the whole storage of `bytes` and empties it.
void Wipe(Bytes& bytes);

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

// Bounds-checked reading of big-endian fields.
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

void PutU32(Bytes& out, uint32_t value);

bool IsType(const CardKey& key, const char* name);   // "RSA", "SM2"
uint32_t RsaBytes(const CardKey& key);
// A number of the key (an OSSL_PKEY_PARAM_ name), big-endian over `width` bytes.
bool KeyNumber(const CardKey& key, const char* name, size_t width, Bytes& out);
// 04 || X || Y.
bool Sm2PublicPoint(const CardKey& key, uint8_t point[65]);

// SM4-ECB over whole blocks; PKCS#7 padding removed when asked. False on any failure.
bool Sm4EcbDecrypt(const Bytes& key, const Bytes& input, bool padded, Bytes& output);
// The SM2 ciphertext as OpenSSL takes it: SEQUENCE { x, y, hash, cipher }.
bool Sm2CipherDer(const Bytes& x, const Bytes& y, const Bytes& hash, const Bytes& cipher,
                  Bytes& der);
// One EVP_PKEY_decrypt with the key; `padding` for RSA keys (0 for SM2).
bool Decrypt(const CardKey& key, int padding, const Bytes& input, Bytes& output);

// An RSA key from its numbers (big-endian), checked as a pair; null otherwise.
CardKey RsaKeyFrom(const Bytes& n, const Bytes& e, const Bytes& d, const Bytes& p, const Bytes& q,
                   const Bytes& dp, const Bytes& dq, const Bytes& qinv);
// An SM2 key from its private value; `point` receives d·G. Null for d outside 1..n-2.
CardKey Sm2KeyFrom(const Bytes& d, uint8_t point[65]);

}  // namespace key_material
}  // namespace card
