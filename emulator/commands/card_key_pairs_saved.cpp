// The saved form of a container's key pairs: type, bits, then each pair (signing, encryption) as
// a flag byte and its numbers, each a BE32 length and the bytes: RSA n e d p q dP dQ qInv, SM2 d.
// Loading rebuilds the keys and checks them as pairs.
#include <openssl/core_names.h>

#include "emulator/commands/card_key_material.h"
#include "emulator/commands/card_key_pairs.h"

namespace card {

using namespace key_material;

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
