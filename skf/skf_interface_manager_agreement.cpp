// Manager forwarding of the SM2 key agreement: the container of a container handle, or of the
// agreement handle for the sponsor's final step (only its container part is used).
#include "skf/skf_interface_manager.h"

// The sponsor's opening step: it yields the temporary public key to send to the other side and the
// agreement handle that GenerateKeyWithECC takes later.
InternalStatus CSkfInterfaceManager::GenerateAgreementDataWithECC(
    uint32_t containerHandle, uint32_t algorithm, uint8_t* temporaryBlob, const uint8_t* id,
    uint32_t idLength, uint32_t* agreementHandle) {
    Container* container = FindContainer(containerHandle);
    // The container expects the identity before the temporary key blob, the reverse of this
    // method's order.
    return container ? container->GenerateAgreementDataWithECC(algorithm, id, idLength,
                                                               temporaryBlob, agreementHandle)
                     : ST_INVALID_PARAM;
}

// The responder's side, done in one call: the sponsor's keys and identity are already known, so it
// returns a key handle directly and no agreement handle. Among the blobs, temporaryBlob is the
// output.
InternalStatus CSkfInterfaceManager::GenerateAgreementDataAndKeyWithECC(
    uint32_t containerHandle, uint32_t algorithm, const uint8_t* sponsorKeyBlob,
    const uint8_t* sponsorTemporaryBlob, uint8_t* temporaryBlob, const uint8_t* id,
    uint32_t idLength, const uint8_t* sponsorId, uint32_t sponsorIdLength, uint32_t* keyHandle) {
    Container* container = FindContainer(containerHandle);
    return container ? container->GenerateAgreementDataAndKeyWithECC(
                           algorithm, sponsorKeyBlob, sponsorTemporaryBlob, temporaryBlob, id,
                           idLength, sponsorId, sponsorIdLength, keyHandle)
                     : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::GenerateKeyWithECC(uint32_t agreementHandle,
                                                        const uint8_t* responderKeyBlob,
                                                        const uint8_t* responderTemporaryBlob,
                                                        const uint8_t* responderId,
                                                        uint32_t responderIdLength,
                                                        uint32_t* keyHandle) {
    // The agreement handle serves to reach the container and nothing of the sponsor's own data is
    // passed along, so the container must still hold what GenerateAgreementDataWithECC left there;
    // that call has to come first, on the same container.
    Container* container = FindContainer(agreementHandle);
    return container ? container->GenerateKeyWithECC(responderKeyBlob, responderTemporaryBlob,
                                                     responderId, responderIdLength, keyHandle)
                     : ST_INVALID_PARAM;
}
