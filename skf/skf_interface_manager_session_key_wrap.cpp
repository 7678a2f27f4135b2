// Forwarding of session-key wrapping and private-key decryption: resolve the container, apply
// the container-type gate of the two exports, call the container operation.
#include "skf/skf_interface_manager.h"

// Session keys are wrapped for export, unwrapped on import, and data is decrypted with a
// container's private key, in each case by the container that the handle names. The two exports
// first refuse a container of the opposite key type with ST_FAILED, while the import and the two
// decryptions go to the container without looking at its type. An unknown container gives
// ST_INVALID_PARAM throughout, and no output is written in either case of refusal.
InternalStatus CSkfInterfaceManager::RSAExportSessionKey(uint32_t containerHandle,
                                                         uint32_t algorithm,
                                                         const uint8_t* publicKeyBlob,
                                                         uint8_t* wrapped,
                                                         uint32_t* wrappedLength,
                                                         uint32_t* keyHandle) {
    Container* container = FindContainer(containerHandle);
    if (container == nullptr) return ST_INVALID_PARAM;
    // Only the SM2 type is refused. A container whose type is neither RSA nor SM2 goes on to the
    // export, as in the key-pair gate.
    if (container->type == CONTAINER_TYPE_SM2) return ST_FAILED;
    return container->RSAExportSessionKey(algorithm, publicKeyBlob, wrapped, wrappedLength,
                                          keyHandle);
}

InternalStatus CSkfInterfaceManager::ECCExportSessionKey(uint32_t containerHandle,
                                                         uint32_t algorithm,
                                                         const uint8_t* publicKeyBlob,
                                                         uint8_t* cipherBlob,
                                                         uint32_t* keyHandle) {
    Container* container = FindContainer(containerHandle);
    if (container == nullptr) return ST_INVALID_PARAM;
    // The mirror of the RSA export's test. The null test above must stay first, since the type is
    // read through the pointer.
    if (container->type == CONTAINER_TYPE_RSA) return ST_FAILED;
    return container->ECCExportSessionKey(algorithm, publicKeyBlob, cipherBlob, keyHandle);
}

// There is no type gate because the manager does not look at which kind of key wrapped the data;
// that is left to the container. The key handle is written by the container alone, so it is valid
// only if the status says so.
InternalStatus CSkfInterfaceManager::ImportSessionKey(uint32_t containerHandle,
                                                      uint32_t algorithm, const uint8_t* wrapped,
                                                      uint32_t length, uint32_t* keyHandle) {
    Container* container = FindContainer(containerHandle);
    return container ? container->ImportSessionKey(algorithm, wrapped, length, keyHandle)
                     : ST_INVALID_PARAM;
}

// The key flag is passed on unread and keeps its place in front of the block, unlike in the ECC
// counterpart.
InternalStatus CSkfInterfaceManager::RsaPriKeyDecrypt(uint32_t containerHandle, int keyFlag,
                                                      const uint8_t* block, uint32_t length,
                                                      uint8_t* plaintext,
                                                      uint32_t* plaintextLength) {
    Container* container = FindContainer(containerHandle);
    return container ? container->RsaPriKeyDecrypt(keyFlag, block, length, plaintext,
                                                   plaintextLength)
                     : ST_INVALID_PARAM;
}

// The container takes the blob first and the flag second, so the two change places in the call.
// The blob size is 64 bits wide here, while the other lengths are 32 bits, and it is passed on
// without narrowing.
InternalStatus CSkfInterfaceManager::EccPriKeyDecrypt(uint32_t containerHandle, int keyFlag,
                                                      const uint8_t* cipherBlob,
                                                      uint64_t blobSize, uint8_t* plaintext,
                                                      uint32_t* plaintextLength) {
    Container* container = FindContainer(containerHandle);
    return container ? container->EccPriKeyDecrypt(cipherBlob, keyFlag, blobSize, plaintext,
                                                   plaintextLength)
                     : ST_INVALID_PARAM;
}
