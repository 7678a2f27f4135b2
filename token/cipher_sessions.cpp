// Encryption and decryption sessions of a container's session keys, run on the token. The host
// cuts data into 192-byte pieces, holds back what the token cannot take yet, answers the size
// queries, refuses an output buffer too short for what a call can return before sending
// anything, and, in decryption, removes PKCS#7 padding at the final step when the start asked
// for it.
#include "crypto/padding.h"
#include "skf.h"
#include "token/cipher_pieces.h"
#include "token/container.h"

using namespace cipher_pieces;

namespace {

constexpr int SW_OK = 0x9000;

// (n / 16 + 1) * 16: room for n bytes and a whole padding block.
uint64_t PaddedLength(uint64_t n) { return (n / kBlockSize + 1) * kBlockSize; }

// n bytes in whole blocks.
uint64_t BlockLength(uint64_t n) { return (n + kBlockSize - 1) / kBlockSize * kBlockSize; }

// What the token answers for n bytes to encrypt as a message's end: with PKCS#7 padding always a
// padding block more, otherwise the bytes in whole blocks.
uint64_t EncryptedLength(uint64_t n, uint32_t paddingType) {
    return AsksPkcs7(paddingType) ? PaddedLength(n) : BlockLength(n);
}

// Refuses an output buffer shorter than `needed` before any command goes out: the token's
// session ends with the command, so a refusal after it would lose the caller's data. The caller
// learns the length to retry with.
bool RefuseShortBuffer(uint64_t needed, uint32_t* outputLength, InternalStatus& status) {
    if (*outputLength >= needed) return false;
    status = FitsLength(needed, *outputLength) ? ST_BUFFER_TOO_SMALL : ST_INVALID_PARAM;
    return true;
}

// The token's answer to the caller, and a token fault when it is longer than the length checked
// before the commands (the caller's buffer never holds it, and a retry would find no session).
InternalStatus DeliverChecked(const ByteArray& result, uint8_t* output, uint32_t* outputLength) {
    if (result.Length() > *outputLength) return ST_FAILED;
    return DeliverToCaller(result, output, outputLength);
}

// The caller's IV: the first IVLen bytes of the 32-byte field; an IVLen beyond the field is
// refused rather than read past it.
bool CallerIv(const BLOCKCIPHERPARAM& param, ByteArray& iv) {
    if (param.IVLen > kIvFieldSize) return false;
    iv = ByteArray(param.IV, param.IVLen);
    return true;
}

// How many bytes of `all` a decryption update keeps back for the next step. With padding the
// last whole block always stays (even when it is all there is), so that the padding block
// reaches DECRYPT FINAL; without padding a lone block goes at once.
uint32_t DecryptKeepBack(uint32_t all, bool padded) {
    if (all < kBlockSize) return all;
    const uint32_t partial = all % kBlockSize;
    if (partial != 0) return partial;
    if (!padded && all == kBlockSize) return 0;
    return kBlockSize;
}

}  // namespace

InternalStatus Container::EncryptInit(uint32_t keyHandle, const BLOCKCIPHERPARAM& param) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    ByteArray iv;
    if (!CallerIv(param, iv)) return ST_INVALID_PARAM;
    const KeyWire wire(*this, *key);
    if (ApduEncryptInit(openInfo, wire.k1, wire.k2, wire.k3, key->algorithm, iv,
                        param.PaddingType) != SW_OK) {
        return ST_FAILED;
    }
    key->pendingInput.Clear();
    key->paddingType = param.PaddingType;
    return ST_OK;
}

InternalStatus Container::Encrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                                  uint8_t* output, uint32_t* outputLength) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    if (output == nullptr) {
        return FitsLength(PaddedLength(length), *outputLength) ? ST_OK : ST_INVALID_PARAM;
    }
    InternalStatus refused = ST_OK;
    if (RefuseShortBuffer(EncryptedLength(length, key->paddingType), outputLength, refused)) {
        return refused;
    }
    ByteArray input;
    if (!CopyInput(data, length, input)) return ST_FAILED;
    ByteArray result;
    if (!SendWhole(KeyWire(*this, *key), ApduEncrypt, ApduEncryptUpdate, ApduEncryptFinal, input,
                   result)) {
        return ST_FAILED;
    }
    return DeliverChecked(result, output, outputLength);
}

InternalStatus Container::EncryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                                        uint8_t* output, uint32_t* outputLength) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    if (output == nullptr) {
        return FitsLength(PaddedLength(length), *outputLength) ? ST_OK : ST_INVALID_PARAM;
    }
    ByteArray all(key->pendingInput);
    ByteArray input;
    if (!CopyInput(data, length, input) || !all.Append(input)) return ST_FAILED;
    const uint32_t keep = all.Length() % kBlockSize;
    const uint32_t send = all.Length() - keep;
    // Checked against the blocks that would go: nothing is sent and the pending bytes stay.
    InternalStatus refused = ST_OK;
    if (RefuseShortBuffer(send, outputLength, refused)) return refused;
    key->pendingInput = keep == 0 ? ByteArray() : all.Right(keep);
    ByteArray result;
    if (send != 0 && !SendUpdates(KeyWire(*this, *key), ApduEncryptUpdate, all.Left(send), result)) {
        return ST_FAILED;
    }
    return DeliverChecked(result, output, outputLength);   // never more than the blocks sent
}

InternalStatus Container::EncryptFinal(uint32_t keyHandle, uint8_t* output,
                                       uint32_t* outputLength) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    const uint32_t pending = key->pendingInput.Length();
    const uint32_t room = static_cast<uint32_t>(PaddedLength(pending));   // pending < 2^31
    if (output == nullptr) {
        *outputLength = room;
        return ST_OK;
    }
    InternalStatus refused = ST_OK;
    if (RefuseShortBuffer(EncryptedLength(pending, key->paddingType), outputLength, refused)) {
        return refused;
    }
    // Without padding nothing pending means nothing to send; with padding the token still owes
    // the padding block.
    if (pending == 0 && !AsksPkcs7(key->paddingType)) {
        *outputLength = 0;
        return ST_OK;
    }
    const KeyWire wire(*this, *key);
    ByteArray result;
    if (ApduEncryptFinal(openInfo, wire.k1, wire.k2, wire.k3, key->pendingInput, result) !=
        SW_OK) {
        return ST_FAILED;
    }
    return DeliverChecked(result, output, outputLength);   // the pending bytes stay
}

InternalStatus Container::DecryptInit(uint32_t keyHandle, const BLOCKCIPHERPARAM& param) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    ByteArray iv;
    if (!CallerIv(param, iv)) return ST_INVALID_PARAM;
    const KeyWire wire(*this, *key);
    if (ApduDecryptInit(openInfo, wire.k1, wire.k2, wire.k3, iv, param.PaddingType,
                        param.FeedBitLen) != SW_OK) {
        return ST_FAILED;
    }
    key->pendingInput.Clear();
    key->paddingType = param.PaddingType;
    return ST_OK;
}

InternalStatus Container::Decrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                                  uint8_t* output, uint32_t* outputLength) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    if (output == nullptr) {
        const uint64_t blocks = (uint64_t{length} + kBlockSize - 1) / kBlockSize;
        return FitsLength(blocks * kBlockSize, *outputLength) ? ST_OK : ST_INVALID_PARAM;
    }
    // The plaintext's length is known only after the commands; the ciphertext's whole blocks
    // always hold it, padded or not.
    InternalStatus refused = ST_OK;
    if (RefuseShortBuffer(BlockLength(length), outputLength, refused)) return refused;
    ByteArray input;
    if (!CopyInput(data, length, input)) return ST_FAILED;
    ByteArray result;
    if (!SendWhole(KeyWire(*this, *key), ApduDecrypt, ApduDecryptUpdate, ApduDecryptFinal, input,
                   result)) {
        return ST_FAILED;
    }
    return DeliverChecked(result, output, outputLength);   // the token's answer as it came
}

InternalStatus Container::DecryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                                        uint8_t* output, uint32_t* outputLength) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    if (output == nullptr) {   // the new input and what is held back from earlier updates
        return FitsLength(uint64_t{key->pendingInput.Length()} + length, *outputLength)
                   ? ST_OK
                   : ST_INVALID_PARAM;
    }
    ByteArray all(key->pendingInput);
    ByteArray input;
    if (!CopyInput(data, length, input) || !all.Append(input)) return ST_FAILED;
    const uint32_t keep = DecryptKeepBack(all.Length(), AsksPkcs7(key->paddingType));
    const uint32_t send = all.Length() - keep;
    InternalStatus refused = ST_OK;
    if (RefuseShortBuffer(send, outputLength, refused)) return refused;
    key->pendingInput = keep == 0 ? ByteArray() : all.Right(keep);
    ByteArray result;
    if (send != 0 && !SendUpdates(KeyWire(*this, *key), ApduDecryptUpdate, all.Left(send), result)) {
        return ST_FAILED;
    }
    // No padding is removed here: a plaintext block that merely ends like padding stays whole.
    return DeliverChecked(result, output, outputLength);
}

InternalStatus Container::DecryptFinal(uint32_t keyHandle, uint8_t* output,
                                       uint32_t* outputLength) {
    SessionKeyRecord* key = FindSessionKey(keyHandle);
    if (key == nullptr) return ST_INVALID_HANDLE;
    if (output == nullptr) {
        *outputLength = kBlockSize;
        return ST_OK;
    }
    InternalStatus refused = ST_OK;
    if (RefuseShortBuffer(kBlockSize, outputLength, refused)) return refused;
    const KeyWire wire(*this, *key);
    ByteArray result;
    if (ApduDecryptFinal(openInfo, wire.k1, wire.k2, wire.k3, key->pendingInput, result) !=
        SW_OK) {
        return ST_FAILED;
    }
    // A token that leaves the padding in place: removed here, and only when it was asked for.
    if (AsksPkcs7(key->paddingType)) Pkcs7Unpad(result);
    return DeliverChecked(result, output, outputLength);
}
