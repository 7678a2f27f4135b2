// Session keys that the token makes wrapped for a caller's public key, and keys a caller wraps
// for this container's encryption pair. Every answer is measured before any of it reaches the
// caller's records.
#include <cstring>

#include "apdu/framing.h"
#include "apdu/key_commands.h"
#include "common/byte_reader.h"
#include "token/container.h"
#include "token/key_blobs.h"
#include "token/session_key_algorithm.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr uint32_t kEccField = 64;
constexpr uint32_t kReferenceLength = 2;
constexpr uint32_t kAnswerLead = 4;          // the leading bytes of the SM2 export answer
constexpr uint32_t kCipherLengthAt = 160;    // CipherLen in the cipher record
constexpr uint32_t kExportCipherMax = 32;    // the caller's cipher record carries no room
constexpr uint8_t kExponent[4] = {0x00, 0x01, 0x00, 0x01};

uint32_t HostWordAt(const uint8_t* bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

}  // namespace

InternalStatus Container::RSAExportSessionKey(uint32_t algorithm, const uint8_t* publicKeyBlob,
                                              uint8_t* wrapped, uint32_t* wrappedLength,
                                              uint32_t* keyHandle) {
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    RsaPublicKey key;
    if (!ReadRsaPublicKeyBlob(publicKeyBlob, key)) return ST_INVALID_PARAM;
    const uint32_t keyLength = key.bits / 8;
    if (wrapped == nullptr) {
        *wrappedLength = keyLength;
        return ST_OK;
    }
    // Checked before the token makes a key that the caller could not take.
    if (*wrappedLength < keyLength) {
        *wrappedLength = keyLength;
        return ST_BUFFER_TOO_SMALL;
    }
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;

    ByteArray modulus = key.modulus;
    modulus.Reverse();
    const ByteArray exponent(kExponent, sizeof(kExponent));
    ByteArray answer;
    if (ApduRsaExportSessionKey(openInfo, AppId, ContainerId, sent, modulus, exponent, answer) !=
        SW_OK) {
        return ST_FAILED;
    }
    if (answer.Length() != kReferenceLength + keyLength) return ST_FAILED;
    const ByteArray reference = answer.Left(kReferenceLength);
    ByteArray wrappedKey = answer.Mid(kReferenceLength, keyLength);
    wrappedKey.Reverse();   // the token's order is least significant byte first
    AddSessionKey(handle, reference, sent);
    std::memcpy(wrapped, wrappedKey.Data(), keyLength);
    *wrappedLength = keyLength;
    *keyHandle = handle;
    return ST_OK;
}

InternalStatus Container::ECCExportSessionKey(uint32_t algorithm, const uint8_t* publicKeyBlob,
                                              uint8_t* cipherBlob, uint32_t* keyHandle) {
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;

    // X and Y travel as the caller's 64-byte fields.
    const ByteArray x(publicKeyBlob + 4, kEccField);
    const ByteArray y(publicKeyBlob + 4 + kEccField, kEccField);
    ByteArray answer;
    if (ApduEccExportSessionKey(openInfo, AppId, ContainerId, sent, x, y, answer) != SW_OK) {
        return ST_FAILED;
    }
    // 4 bytes, X, Y, HASH, BE32 cipher length, the cipher, the 2-byte reference: exactly.
    ByteReader reader(answer);
    uint32_t cipherLength = 0;
    if (!reader.Skip(kAnswerLead + kCipherLengthAt) || !reader.ReadU32BE(cipherLength) ||
        cipherLength > kExportCipherMax ||
        answer.Length() != kAnswerLead + ECC_CIPHER_BLOB_FIXED_SIZE + cipherLength +
                               kReferenceLength) {
        return ST_FAILED;
    }
    const uint32_t imageLength = ECC_CIPHER_BLOB_FIXED_SIZE + cipherLength;
    std::memset(cipherBlob, 0, ECC_CIPHER_BLOB_FIXED_SIZE + 1);
    std::memcpy(cipherBlob, answer.Data() + kAnswerLead, imageLength);
    std::memcpy(cipherBlob + kCipherLengthAt, &cipherLength, sizeof(cipherLength));
    AddSessionKey(handle, answer.Right(kReferenceLength), sent);
    *keyHandle = handle;
    return ST_OK;
}

InternalStatus Container::ImportSessionKey(uint32_t algorithm, const uint8_t* wrapped,
                                           uint32_t length, uint32_t* keyHandle) {
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    ByteArray key;
    if (type == CONTAINER_TYPE_RSA) {
        if (length != 128 && length != 256) return ST_INVALID_PARAM;
        key = ByteArray(wrapped, length);
        key.Reverse();
    } else if (type == CONTAINER_TYPE_SM2) {
        // CipherLen is read only from a whole head, and the cipher only within the caller's data.
        // A cipher longer than any command carries is refused before it is read.
        if (length < ECC_CIPHER_BLOB_FIXED_SIZE) return ST_INVALID_PARAM;
        const uint32_t cipherLength = HostWordAt(wrapped + kCipherLengthAt);
        if (cipherLength > APDU_LC3_MAX) return ST_INVALID_PARAM;
        const uint64_t imageLength = uint64_t{ECC_CIPHER_BLOB_FIXED_SIZE} + cipherLength;
        if (imageLength > length) return ST_INVALID_PARAM;
        key = ByteArray(wrapped, static_cast<uint32_t>(imageLength));
    } else {
        return ST_FAILED;
    }
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;
    ByteArray reference;
    const int sw =
        ApduImportSessionKey(openInfo, AppId, ContainerId, type, sent, key, reference);
    if (sw == ST_INVALID_PARAM) return ST_INVALID_PARAM;
    if (sw != SW_OK || reference.IsEmpty()) return ST_FAILED;
    AddSessionKey(handle, reference, sent);
    *keyHandle = handle;
    return ST_OK;
}
