// Decryption with a container's RSA or SM2 private key on the token. Nothing is written past the
// caller's length, whatever the token answers.
#include <cstring>

#include "apdu/framing.h"
#include "apdu/key_commands.h"
#include "token/container.h"
#include "token/hand_out.h"
#include "token/key_blobs.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr uint32_t kCipherLengthAt = 160;   // CipherLen in the cipher record
constexpr uint32_t kAnswerLead = 4;         // ahead of the SM2 plaintext

}  // namespace

InternalStatus Container::RsaPriKeyDecrypt(int keyFlag, const uint8_t* block, uint32_t length,
                                           uint8_t* plaintext, uint32_t* plaintextLength) {
    if (type != CONTAINER_TYPE_RSA) return ST_FAILED;
    if (length != 128 && length != 256) return ST_INVALID_PARAM;
    if (plaintext == nullptr) {
        *plaintextLength = length;
        return ST_OK;
    }
    ByteArray reversed(block, length);
    reversed.Reverse();
    ByteArray answer;
    if (ApduRsaPriKeyDecrypt(openInfo, keyFlag, AppId, ContainerId, reversed, answer) != SW_OK) {
        return ST_FAILED;
    }
    return HandOut(answer, plaintext, plaintextLength);
}

InternalStatus Container::EccPriKeyDecrypt(const uint8_t* cipherBlob, int keyFlag,
                                           uint64_t blobSize, uint8_t* plaintext,
                                           uint32_t* plaintextLength) {
    if (type != CONTAINER_TYPE_SM2) return ST_FAILED;
    // The command carries the identifiers, the 164-byte head and the cipher.
    const uint64_t commandLength = uint64_t{AppId.Length()} + ContainerId.Length() + blobSize;
    if (blobSize < ECC_CIPHER_BLOB_FIXED_SIZE || commandLength > APDU_LC3_MAX) {
        return ST_INVALID_PARAM;
    }
    const uint32_t cipherLength = static_cast<uint32_t>(blobSize - ECC_CIPHER_BLOB_FIXED_SIZE);
    if (plaintext == nullptr) {
        *plaintextLength = cipherLength;
        return ST_OK;
    }
    if (*plaintextLength < cipherLength) {
        *plaintextLength = cipherLength;
        return ST_BUFFER_TOO_SMALL;
    }
    // X, Y, HASH; the cipher length big-endian; the cipher.
    ByteArray cipher(cipherBlob, kCipherLengthAt);
    const uint8_t lengthBE[4] = {
        static_cast<uint8_t>(cipherLength >> 24), static_cast<uint8_t>(cipherLength >> 16),
        static_cast<uint8_t>(cipherLength >> 8), static_cast<uint8_t>(cipherLength)};
    cipher.Append(lengthBE, sizeof(lengthBE));
    if (cipherLength != 0) cipher.Append(cipherBlob + ECC_CIPHER_BLOB_FIXED_SIZE, cipherLength);
    if (cipher.Length() != blobSize) return ST_FAILED;
    ByteArray answer;
    if (ApduEccPriKeyDecrypt(openInfo, keyFlag, AppId, ContainerId, cipher, answer) != SW_OK) {
        return ST_FAILED;
    }
    if (answer.Length() < kAnswerLead) return ST_FAILED;
    return HandOut(answer.Mid(kAnswerLead), plaintext, plaintextLength);
}
