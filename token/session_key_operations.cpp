// Session-key records of a container and the token-wide keys of SKF_SetSymmKey.
#include "apdu/key_commands.h"
#include "token/device.h"
#include "token/handle_layout.h"
#include "token/session_key_algorithm.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr uint32_t kDeviceKeyLength = 16;
const uint8_t kTokenWideField[2] = {0x00, 0x00};

}  // namespace

// Appends without looking for an equal handle, and ReleaseSessionKey erases only the first match,
// so callers pass a value fresh from AllocSessionKeyHandle. The MAC state and pending input keep
// their defaults.
void Container::AddSessionKey(uint32_t handle, const ByteArray& keyReference,
                              uint32_t algorithm) {
    sessionKeys.emplace_back();
    SessionKeyRecord& record = sessionKeys.back();
    record.handle = handle;
    record.KeyReference = keyReference;
    record.algorithm = algorithm;
}

// Drops the host's record only and sends the token no command. An unknown handle gives false.
bool Container::ReleaseSessionKey(uint32_t handle) {
    for (auto it = sessionKeys.begin(); it != sessionKeys.end(); ++it) {
        if (it->handle == handle) {
            sessionKeys.erase(it);   // its ByteArrays wipe themselves
            return true;
        }
    }
    return false;
}

InternalStatus Device::SetSymmKey(const uint8_t* key, uint32_t algorithm, uint32_t* keyHandle) {
    // The algorithm rule lets unlisted identifiers through unchanged, so they are stopped here.
    if (!IsListedSymmetricAlgorithm(algorithm)) return ST_FAILED;
    // The caller passes no length, so key must point to at least 16 readable bytes.
    const ByteArray keyBytes(key, kDeviceKeyLength);
    if (keyBytes.Length() != kDeviceKeyLength) return ST_FAILED;

    Application* hidden = nullptr;
    uint32_t containerHandle = 0;
    if (FindOrMakeHiddenApplication(&hidden, &containerHandle) != ST_OK) return ST_FAILED;
    Container* container = hidden->FindContainer(containerHandle);
    if (container == nullptr) return ST_FAILED;
    // The handle first: no key is ever made on the token that no handle could name.
    uint32_t handle = 0;
    if (!container->AllocSessionKeyHandle(handle)) return ST_FAILED;
    // The token and the record both get the converted identifier: ALG_SM4_MAC (0x410) becomes
    // ALG_SM4_CBC (0x402), while ALG_SM4_CFB (0x404) is refused.
    uint32_t sent = algorithm;
    if (ApplySessionKeyAlgorithmRule(sent) != ST_OK) return ST_ALG_NOT_SUPPORTED;

    const ByteArray tokenWide(kTokenWideField, sizeof(kTokenWideField));
    ByteArray reference;
    if (ApduSetSymmKey(openInfo, tokenWide, tokenWide, sent, keyBytes, reference) != SW_OK) {
        return ST_FAILED;
    }
    if (reference.IsEmpty()) return ST_FAILED;   // a key nothing could address
    // Reached only once the token has returned a reference, so an earlier failure leaves
    // *keyHandle unwritten.
    container->AddSessionKey(handle, reference, sent);
    *keyHandle = handle;
    return ST_OK;
}
