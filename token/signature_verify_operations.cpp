// Signatures checked on the host with a public key the caller holds: RSA PKCS#1 v1.5 and SM2.
// Nothing reaches the token; the device only carries the calls.
#include <cstring>

#include "common/byte_reader.h"
#include "crypto/padding.h"
#include "crypto/rsa_engine.h"
#include "crypto/sm2/sm2_engine.h"
#include "token/device.h"
#include "token/key_blobs.h"

namespace {

constexpr uint32_t kMinimumFiller = 8;

bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
    return std::memcmp(a, b, length) == 0;
}

// A well-formed type-1 block: 00 01, at least eight FF, 00, then either the data itself or a
// known DigestInfo prefix that declares the data's length, followed by the data. Anything else,
// such as a block that merely ends with the data, carries no signature of it.
bool BlockCarries(const ByteArray& block, const uint8_t* data, uint32_t length) {
    if (length == 0) return false;
    ByteReader reader(block);
    uint8_t first = 0xFF;
    uint8_t type = 0;
    if (!reader.ReadU8(first) || !reader.ReadU8(type) || first != 0x00 || type != 0x01) {
        return false;
    }
    uint32_t filler = 0;
    uint8_t byte = 0xFF;
    while (reader.ReadU8(byte) && byte == 0xFF) ++filler;
    if (byte != 0x00 || filler < kMinimumFiller) return false;

    const ByteArray payload(reader.data(), static_cast<uint32_t>(reader.remaining()));
    if (payload.Length() == length && SameBytes(payload.Data(), data, length)) return true;
    ByteArray digest;
    if (!StripDigestInfo(payload, digest)) return false;
    const uint32_t prefixLength = payload.Length() - digest.Length();
    const uint8_t declared = payload.Data()[prefixLength - 1];   // the prefix's last byte
    return declared == length && digest.Length() == length &&
           SameBytes(digest.Data(), data, length);
}

}  // namespace

InternalStatus Device::RSAVerify(const uint8_t* publicKeyBlob, const uint8_t* data, uint32_t length,
                                 const uint8_t* signature, uint32_t signatureLength) {
    RsaPublicKey key;
    if (!ReadRsaPublicKeyBlob(publicKeyBlob, key)) return ST_BAD_INPUT;
    const uint32_t keyLength = key.bits / 8;
    if (signatureLength != keyLength) return ST_INVALID_PARAM;
    static const uint8_t kExponent[4] = {0x00, 0x01, 0x00, 0x01};
    ByteArray block(keyLength, 0);
    if (block.Length() != keyLength) return ST_FAILED;
    if (RsaSoftPublicOperation(key.bits, kExponent, key.modulus.Data(), signature,
                               signatureLength, block.Data(), keyLength) != kRsaOk) {
        return ST_FAILED;
    }
    return BlockCarries(block, data, length) ? ST_OK : ST_FAILED;
}

InternalStatus Device::ECCVerify(const uint8_t* publicKeyBlob, const uint8_t* data, uint32_t length,
                                 const uint8_t* signatureBlob) {
    // Values may sit in the first halves of their fields (key_blobs.h has the rule).
    uint8_t point[SM2_POINT_SIZE];
    uint8_t rs[SM2_SIGNATURE_SIZE];
    if (!ReadEccPublicKeyBlob(publicKeyBlob, point, EccPublicKeyHalf(publicKeyBlob))) {
        return ST_FAILED;
    }
    ReadEccSignatureBlob(signatureBlob, rs, EccSignatureHalf(signatureBlob));
    if (Sm2InitCurve() != 0) return ST_FAILED;
    const int verified = Sm2Verify(data, length, rs, sizeof(rs), point, sizeof(point));
    Sm2ReleaseCurve();
    return verified == 0 ? ST_OK : ST_FAILED;
}
