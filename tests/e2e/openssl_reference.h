#pragma once
// OpenSSL EVP as the independent reference of the host-side key tests: SM2 and RSA keys moved
// between EVP and the interface's records, the DER forms EVP takes for SM2 signatures and
// ciphertexts, and hex helpers. Test code only.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "skf.h"
#include "tests/support/hex_bytes.h"

namespace reference {

using Bytes = std::vector<uint8_t>;

using test_support::FromHex;
using test_support::RandomBytes;
using test_support::ToHex;

// e = SM3(Z || M) by EVP, Z computed here from the ID and the 65-byte public key.
Bytes Sm3WithZ(const std::string& id, const Bytes& publicKey, const Bytes& message);

// An SM2 key pair made by EVP, with its values in the engine's byte forms and in records.
struct Sm2Key {
    Sm2Key();
    ~Sm2Key();
    Sm2Key(const Sm2Key&) = delete;
    Sm2Key& operator=(const Sm2Key&) = delete;
    EVP_PKEY* pkey = nullptr;
    Bytes d = Bytes(32);
    Bytes publicKey = Bytes(65);   // 04 || X || Y
    ECCPUBLICKEYBLOB publicBlob{};
    ECCPRIVATEKEYBLOB privateBlob{};
    bool ok = false;
};

// Signing and verification as EVP does it: over a message with the ID (Z and digest inside),
// or over a 32-byte digest given as is. Signatures in DER.
bool EvpSignMessage(const Sm2Key& key, const std::string& id, const Bytes& message, Bytes& der);
bool EvpVerifyMessage(const Sm2Key& key, const std::string& id, const Bytes& message, const Bytes& der);
bool EvpSignDigest(const Sm2Key& key, const Bytes& digest, Bytes& der);
bool EvpVerifyDigest(const Sm2Key& key, const Bytes& digest, const Bytes& der);
bool EvpSm2Encrypt(const Sm2Key& key, const Bytes& plain, Bytes& der);
bool EvpSm2Decrypt(const Sm2Key& key, const Bytes& der, Bytes& plain);

// DER SEQUENCE {r, s} and SEQUENCE {x1, y1, C3, C2} from and to the records.
Bytes SignatureDer(const ECCSIGNATUREBLOB& blob);
bool SignatureFromDer(const Bytes& der, ECCSIGNATUREBLOB& blob);
Bytes CipherDer(const ECCCIPHERBLOB& blob);
// The record in storage of 164 + CipherLen bytes.
bool CipherFromDer(const Bytes& der, std::vector<uint8_t>& storage);

// RSA: an EVP key from a private record (all CRT values), a private record from an EVP key, and
// the raw operations (no padding) of EVP.
EVP_PKEY* EvpRsaFromBlob(const RSAPRIVATEKEYBLOB& blob);
bool BlobFromEvpRsa(EVP_PKEY* pkey, uint32_t bits, RSAPRIVATEKEYBLOB& blob);
bool EvpRsaRaw(EVP_PKEY* pkey, bool publicOperation, const Bytes& in, Bytes& out);

}  // namespace reference
