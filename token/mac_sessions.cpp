// MACs of a container's session keys, computed by the token: a CBC encryption with padding code
// 2 whose last 16-byte block is the MAC. The host keeps back a whole last block between updates
// so that the final command always carries input.
#include <cstring>

#include "skf.h"
#include "token/cipher_pieces.h"
#include "token/container.h"
#include "token/session_key_algorithm.h"

using namespace cipher_pieces;

namespace {

constexpr int SW_OK = 0x9000;
constexpr uint32_t kMacIvLength = 16;
constexpr uint32_t kMacPaddingType = 2;

// The MAC is the last block of the token's answer; an answer shorter than a block carries none.
InternalStatus DeliverMac(const ByteArray& answer, uint8_t* mac, uint32_t* macLength) {
    if (answer.Length() < kMacLength) return ST_FAILED;
    std::memcpy(mac, answer.Data() + (answer.Length() - kMacLength), kMacLength);
    *macLength = kMacLength;
    return ST_OK;
}

// Size query and short buffer of the two operations that hand out a MAC.
bool MacRoomChecked(uint8_t* mac, uint32_t* macLength, InternalStatus& status) {
    if (mac != nullptr && *macLength >= kMacLength) return true;
    status = mac == nullptr ? ST_OK : ST_BUFFER_TOO_SMALL;
    *macLength = kMacLength;
    return false;
}

// The key of a MAC handle, or null when the container holds no such key or the MAC handle was
// closed.
SessionKeyRecord* FindMacKey(Container& container, uint32_t macHandle) {
    SessionKeyRecord* key = container.FindSessionKey(macHandle);
    return key != nullptr && key->macHandle != MacHandleState::Closed ? key : nullptr;
}

}  // namespace

InternalStatus Container::MacInit(uint32_t keyHandle, BLOCKCIPHERPARAM* param,
                                  uint32_t* macHandle) {
    if (param->IVLen != kMacIvLength) return ST_INVALID_PARAM;
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    uint32_t algorithm = 0;
    if (!MacAlgorithmFor(key->algorithm, algorithm)) return ST_ALG_NOT_SUPPORTED;
    param->PaddingType = kMacPaddingType;
    const KeyWire wire(*this, *key);
    const ByteArray iv(param->IV, kMacIvLength);
    if (ApduEncryptInit(openInfo, wire.k1, wire.k2, wire.k3, algorithm, iv, kMacPaddingType) !=
        SW_OK) {
        return ST_FAILED;
    }
    key->pendingInput.Clear();
    key->paddingType = kMacPaddingType;
    key->macHandle = MacHandleState::Out;
    *macHandle = keyHandle;
    return ST_OK;
}

bool Container::CloseKeyHandle(uint32_t handle) {
    SessionKeyRecord* key = FindSessionKey(handle);
    if (key == nullptr) return false;
    if (key->macHandle != MacHandleState::Out) return ReleaseSessionKey(handle);
    key->macHandle = MacHandleState::Closed;
    // The bytes the MAC held back, unless a cipher start on the key has taken over since.
    if (key->paddingType == kMacPaddingType) key->pendingInput.Clear();
    return true;
}

InternalStatus Container::Mac(uint32_t macHandle, const uint8_t* data, uint32_t length,
                              uint8_t* mac, uint32_t* macLength) {
    SessionKeyRecord* key = FindMacKey(*this, macHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    InternalStatus status = ST_OK;
    if (!MacRoomChecked(mac, macLength, status)) return status;
    ByteArray input;
    if (!CopyInput(data, length, input)) return ST_FAILED;
    ByteArray answer;
    if (!SendWhole(KeyWire(*this, *key), ApduEncrypt, ApduEncryptUpdate, ApduEncryptFinal, input,
                   answer)) {
        return ST_FAILED;
    }
    return DeliverMac(answer, mac, macLength);
}

InternalStatus Container::MacUpdate(uint32_t macHandle, const uint8_t* data, uint32_t length) {
    SessionKeyRecord* key = FindMacKey(*this, macHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    ByteArray all(key->pendingInput);
    ByteArray input;
    if (!CopyInput(data, length, input) || !all.Append(input)) return ST_FAILED;
    if (all.Length() <= kBlockSize) {
        key->pendingInput = all;
        return ST_OK;
    }
    const uint32_t partial = all.Length() % kBlockSize;
    const uint32_t keep = partial != 0 ? partial : kBlockSize;
    key->pendingInput = all.Right(keep);
    ByteArray discarded;   // the intermediate blocks are of no use to the caller
    return SendUpdates(KeyWire(*this, *key), ApduEncryptUpdate, all.Left(all.Length() - keep),
                       discarded)
               ? ST_OK
               : ST_FAILED;
}

InternalStatus Container::MacFinal(uint32_t macHandle, uint8_t* mac, uint32_t* macLength) {
    SessionKeyRecord* key = FindMacKey(*this, macHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    InternalStatus status = ST_OK;
    if (!MacRoomChecked(mac, macLength, status)) return status;
    const KeyWire wire(*this, *key);
    ByteArray answer;
    if (ApduEncryptFinal(openInfo, wire.k1, wire.k2, wire.k3, key->pendingInput, answer) !=
        SW_OK) {
        return ST_FAILED;
    }
    return DeliverMac(answer, mac, macLength);
}
