// Forwarding of the key-pair and signature family: resolve the handle, apply the container-type
// gate, call the container or device operation.
#include "skf/skf_interface_manager.h"
#include "token/handle_layout.h"
#include "token/key_blobs.h"

namespace {

// Runs `operation` on the container unless it holds the key type `refused`.
template <typename Operation>
InternalStatus UnlessType(Container* container, uint32_t refused, Operation&& operation) {
    // Testing for null here lets callers pass the result of FindContainer straight in, and it must
    // come before the type is read.
    if (container == nullptr) return ST_INVALID_PARAM;
    // The gate refuses one type instead of requiring one, so a container whose type is neither RSA
    // nor SM2 passes and its own operation decides.
    if (container->type == refused) return ST_FAILED;
    // The operation runs before this function returns and is not stored, which is why the callers'
    // lambdas may capture their parameters by reference.
    return operation(*container);
}

}  // namespace

InternalStatus CSkfInterfaceManager::GenRSAKeyPair(uint32_t containerHandle, uint32_t bits,
                                                   uint8_t* blob) {
    return UnlessType(FindContainer(containerHandle), CONTAINER_TYPE_SM2,
                      [&](Container& c) { return c.GenRSAKeyPair(bits, blob); });
}

InternalStatus CSkfInterfaceManager::ImportRSAKeyPair(uint32_t containerHandle, uint32_t algId,
                                                      const uint8_t* wrappedKey,
                                                      uint32_t wrappedLength,
                                                      const uint8_t* encryptedKey,
                                                      uint32_t encryptedLength) {
    return UnlessType(FindContainer(containerHandle), CONTAINER_TYPE_SM2, [&](Container& c) {
        return c.ImportRSAKeyPair(algId, wrappedKey, wrappedLength, encryptedKey,
                                  encryptedLength);
    });
}

// This method does not use UnlessType, because it also needs the device for the key id record and
// because it accepts the RSA type alone.
InternalStatus CSkfInterfaceManager::RSASignData(uint32_t containerHandle, const uint8_t* data,
                                                 uint32_t length, uint8_t* signature,
                                                 uint32_t* signatureLength) {
    Device* device = FindDevice(containerHandle & DEVICE_PART_MASK);
    if (device == nullptr) return ST_INVALID_PARAM;
    Container* container = FindContainer(containerHandle);
    if (container == nullptr) return ST_INVALID_PARAM;
    // The record has to be in place before the container signs. It is set ahead of the type test,
    // so a container refused on the next line has received it too.
    container->SetKeyIdRecord(device->GetKeyIdRecord());
    // This is stricter than the gate of GenRSAKeyPair: a container that is neither RSA nor SM2 is
    // refused here but passes there.
    if (container->type != CONTAINER_TYPE_RSA) return ST_FAILED;
    return container->RSASignData(data, length, signature, signatureLength);
}

// The public key comes with the call, so a device handle is enough and no container or type gate
// is involved. A record of another algorithm gives ST_BAD_INPUT, distinct from the
// ST_INVALID_PARAM of an unknown device.
InternalStatus CSkfInterfaceManager::RSAVerify(uint32_t deviceHandle, const uint8_t* blob,
                                               const uint8_t* data, uint32_t length,
                                               const uint8_t* signature,
                                               uint32_t signatureLength) {
    Device* device = FindDevice(deviceHandle);
    if (device == nullptr) return ST_INVALID_PARAM;
    if (RsaBlobAlgId(blob) != RSA_ALG_ID) return ST_BAD_INPUT;
    return device->RSAVerify(blob, data, length, signature, signatureLength);
}

// The ECC methods mirror the RSA ones by refusing the RSA type.
InternalStatus CSkfInterfaceManager::GenECCKeyPair(uint32_t containerHandle, uint8_t* blob) {
    return UnlessType(FindContainer(containerHandle), CONTAINER_TYPE_RSA,
                      [&](Container& c) { return c.GenECCKeyPair(blob); });
}

InternalStatus CSkfInterfaceManager::ImportECCKeyPair(uint32_t containerHandle,
                                                      const uint8_t* envelope) {
    return UnlessType(FindContainer(containerHandle), CONTAINER_TYPE_RSA,
                      [&](Container& c) { return c.ImportECCKeyPair(envelope); });
}

// Unlike RSASignData, signing here only rules out the other key type, so a container of neither
// type still reaches ECCSignData.
InternalStatus CSkfInterfaceManager::ECCSignData(uint32_t containerHandle, const uint8_t* digest,
                                                 uint32_t length, uint8_t* signature) {
    return UnlessType(FindContainer(containerHandle), CONTAINER_TYPE_RSA,
                      [&](Container& c) { return c.ECCSignData(digest, length, signature); });
}

// Either key type may be exported, so there is no gate. The container takes the blob before the
// flag, the reverse of the order here.
InternalStatus CSkfInterfaceManager::ExportPublicKey(uint32_t containerHandle, int signFlag,
                                                     uint8_t* blob, uint32_t* blobLength) {
    Container* container = FindContainer(containerHandle);
    return container ? container->ExportPublicKey(blob, signFlag, blobLength) : ST_INVALID_PARAM;
}
