// The SM2 key agreement of a container: the sponsor's first step (a temporary key pair on the
// token and an agreement handle), the responder's step (its temporary key pair and the agreed
// session key) and the sponsor's final step (the agreed session key). The token runs the
// exchange with the container's encryption pair; the host keeps the handles.
//
// Every answer is length-checked before anything reaches the caller: a failed step leaves the
// caller's blob, the session-key list and the container's agreement algorithm as they were.
// The session-key handle is allocated before the command, so a full container sends nothing and
// the token makes no key that no handle would name.
#include <cstring>

#include "apdu/key_commands.h"
#include "token/container.h"
#include "token/key_blobs.h"
#include "token/session_key_algorithm.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr uint32_t kEccField = 64;
// BE32 bit length, X and Y fields, 2-byte KeyReference.
constexpr uint32_t kAgreementAnswerLength = 4 + 2 * kEccField + 2;

ByteArray Fields(const uint8_t* publicKeyBlob) {   // X then Y of an ECCPUBLICKEYBLOB
    return ByteArray(publicKeyBlob + 4, 2 * kEccField);
}

// The temporary public key of an agreement answer into the caller's ECCPUBLICKEYBLOB, and the
// KeyReference at its end. False (nothing written) for an answer too short to hold them.
bool ReadAgreementAnswer(const ByteArray& answer, uint8_t* temporaryBlob, ByteArray& reference) {
    if (answer.Length() < kAgreementAnswerLength) return false;
    std::memset(temporaryBlob, 0, ECC_PUBLIC_KEY_BLOB_SIZE);
    const uint32_t bits = SM2_BITS;
    std::memcpy(temporaryBlob, &bits, sizeof(bits));
    std::memcpy(temporaryBlob + 4, answer.Data() + 4, 2 * kEccField);
    reference = answer.Right(2);
    return true;
}

}  // namespace

InternalStatus Container::GenerateAgreementDataWithECC(uint32_t algorithm, const uint8_t* id,
                                                       uint32_t idLength,
                                                       uint8_t* temporaryBlob,
                                                       uint32_t* agreementHandle) {
    if (type == CONTAINER_TYPE_RSA) return ST_FAILED;
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;
    ByteArray answer;
    if (ApduGenAgreementData(openInfo, AppId, ContainerId, sent, ByteArray(id, idLength),
                             answer) != SW_OK) {
        return ST_FAILED;
    }
    ByteArray reference;
    if (!ReadAgreementAnswer(answer, temporaryBlob, reference)) return ST_FAILED;
    AddSessionKey(handle, reference, sent);
    agreementAlgorithm = sent;
    *agreementHandle = handle;
    return ST_OK;
}

InternalStatus Container::GenerateAgreementDataAndKeyWithECC(
    uint32_t algorithm, const uint8_t* sponsorKeyBlob, const uint8_t* sponsorTemporaryBlob,
    uint8_t* temporaryBlob, const uint8_t* id, uint32_t idLength, const uint8_t* sponsorId,
    uint32_t sponsorIdLength, uint32_t* keyHandle) {
    if (type == CONTAINER_TYPE_RSA) return ST_FAILED;
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;
    ByteArray answer;
    if (ApduGenAgreementDataAndKey(openInfo, AppId, ContainerId, sent, Fields(sponsorKeyBlob),
                                   Fields(sponsorTemporaryBlob),
                                   ByteArray(sponsorId, sponsorIdLength), ByteArray(id, idLength),
                                   answer) != SW_OK) {
        return ST_FAILED;
    }
    ByteArray reference;
    if (!ReadAgreementAnswer(answer, temporaryBlob, reference)) return ST_FAILED;
    AddSessionKey(handle, reference, sent);   // the agreement algorithm stays the sponsor's
    *keyHandle = handle;
    return ST_OK;
}

InternalStatus Container::GenerateKeyWithECC(const uint8_t* responderKeyBlob,
                                             const uint8_t* responderTemporaryBlob,
                                             const uint8_t* responderId,
                                             uint32_t responderIdLength, uint32_t* keyHandle) {
    if (type == CONTAINER_TYPE_RSA) return ST_FAILED;
    uint32_t handle = 0;
    if (!AllocSessionKeyHandle(handle)) return ST_FAILED;
    ByteArray reference;
    if (ApduGenKeyWithEcc(openInfo, AppId, ContainerId, agreementAlgorithm,
                          Fields(responderKeyBlob), Fields(responderTemporaryBlob),
                          ByteArray(responderId, responderIdLength), reference) != SW_OK ||
        reference.IsEmpty()) {
        return ST_FAILED;
    }
    AddSessionKey(handle, reference, agreementAlgorithm);
    *keyHandle = handle;
    return ST_OK;
}
