// The manager's forwarding of the digest session and of the operations on caller-held keys.
#include "crypto/sm2/sm2_engine.h"
#include "skf/skf_interface_manager.h"
#include "token/handle_layout.h"
#include "token/key_blobs.h"

namespace {

// The device of a hash handle: a handle in the digest slot of a connected device. A handle there
// that names no running session is the device's to refuse.
Device* DigestDevice(CSkfInterfaceManager& manager, uint32_t hashHandle) {
    if (!IsDigestHandle(hashHandle)) return nullptr;
    return manager.FindDevice(hashHandle & DEVICE_PART_MASK);
}

// The device for an operation on a caller-held RSA key record: ST_INVALID_PARAM without the
// device or the record, ST_BAD_INPUT for a record of another algorithm.
InternalStatus RsaKeyDevice(CSkfInterfaceManager& manager, uint32_t deviceHandle,
                            const uint8_t* keyBlob, Device*& device) {
    // The output is set before the key record is looked at, so it can be non-null although the
    // function fails. Callers must go by the status and not by the pointer.
    device = manager.FindDevice(deviceHandle);
    if (device == nullptr) return ST_INVALID_PARAM;
    // This test has to stay ahead of the next line, which hands the record to RsaBlobAlgId.
    if (keyBlob == nullptr) return ST_INVALID_PARAM;
    return RsaBlobAlgId(keyBlob) != RSA_ALG_ID ? ST_BAD_INPUT : ST_OK;
}

}  // namespace

InternalStatus CSkfInterfaceManager::Digest(uint32_t hashHandle, const uint8_t* data,
                                            uint32_t length, uint8_t* output,
                                            uint32_t* outputLength) {
    Device* device = DigestDevice(*this, hashHandle);
    return device ? device->Digest(hashHandle, data, length, output, outputLength)
                  : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::DigestUpdate(uint32_t hashHandle, const uint8_t* data,
                                                  uint32_t length) {
    Device* device = DigestDevice(*this, hashHandle);
    return device ? device->DigestUpdate(hashHandle, data, length) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::DigestFinal(uint32_t hashHandle, uint8_t* output,
                                                 uint32_t* outputLength) {
    Device* device = DigestDevice(*this, hashHandle);
    return device ? device->DigestFinal(hashHandle, output, outputLength) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::ExtRSAPubKeyOperation(uint32_t deviceHandle,
                                                           const uint8_t* publicKeyBlob,
                                                           const uint8_t* input,
                                                           uint32_t inputLength, uint8_t* output,
                                                           uint32_t* outputLength) {
    Device* device = nullptr;
    const InternalStatus found = RsaKeyDevice(*this, deviceHandle, publicKeyBlob, device);
    // ST_OK is returned only after the null test in RsaKeyDevice, so past this point the device
    // pointer can be used.
    if (found != ST_OK) return found;
    return device->ExtRSAPubKeyOperation(publicKeyBlob, input, inputLength, output, outputLength);
}

// The private-key call passes through the same gate as the public-key one, so a bad handle or a
// record of another algorithm gives the same status in both.
InternalStatus CSkfInterfaceManager::ExtRSAPriKeyOperation(uint32_t deviceHandle,
                                                           const uint8_t* privateKeyBlob,
                                                           const uint8_t* input,
                                                           uint32_t inputLength, uint8_t* output,
                                                           uint32_t* outputLength) {
    Device* device = nullptr;
    const InternalStatus found = RsaKeyDevice(*this, deviceHandle, privateKeyBlob, device);
    if (found != ST_OK) return found;
    return device->ExtRSAPriKeyOperation(privateKeyBlob, input, inputLength, output,
                                         outputLength);
}

InternalStatus CSkfInterfaceManager::ExtECCSign(uint32_t deviceHandle,
                                                const uint8_t* privateKeyBlob,
                                                const uint8_t* data, uint32_t length,
                                                uint8_t* signatureBlob) {
    Device* device = FindDevice(deviceHandle);
    if (device == nullptr) return ST_INVALID_PARAM;
    // The curve setup must succeed before the device is asked to sign. Since the device is looked
    // up first, an unknown handle gives ST_INVALID_PARAM and never the ST_FAILED of a failed
    // setup.
    if (Sm2InitCurve() != 0) return ST_FAILED;
    return device->ExtECCSign(privateKeyBlob, data, length, signatureBlob);
}
