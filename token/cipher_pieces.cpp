/*
 * Carries data between a caller's buffers and the token's cipher commands. KeyWire gathers the key
 * fields, CopyInput takes the bytes in, SendWhole or SendUpdates sends them piece by piece through
 * SendOne, and DeliverToCaller copies the joined answers out. The first failure stops the sending
 * but leaves earlier answers in `output`, so the result counts only after true.
 */
#include "token/cipher_pieces.h"

#include <cstring>

namespace {
constexpr int SW_OK = 0x9000;
const uint8_t kZeroField[2] = {0x00, 0x00};
}  // namespace

// The zero field stands in only when both identifiers are empty; with just one empty, both are
// sent as they are.
ByteArray Container::CipherKeyField1() const {
    return AppId.IsEmpty() && ContainerId.IsEmpty() ? ByteArray(kZeroField, 2) : AppId;
}

ByteArray Container::CipherKeyField2() const {
    return AppId.IsEmpty() && ContainerId.IsEmpty() ? ByteArray(kZeroField, 2) : ContainerId;
}

namespace cipher_pieces {

// `info` and `k3` are references, so a KeyWire must not outlive its container or key record.
KeyWire::KeyWire(const Container& container, const SessionKeyRecord& key)
    : info(container.openInfo),
      k1(container.CipherKeyField1()),
      k2(container.CipherKeyField2()),
      k3(key.KeyReference) {}

// Zero bytes are valid even with a null pointer; a null pointer with a length is refused.
bool CopyInput(const uint8_t* data, uint32_t length, ByteArray& input) {
    input.Clear();
    if (length == 0) return true;
    if (data == nullptr) return false;
    return input.Append(data, length) && input.Length() == length;
}

bool FitsLength(uint64_t length, uint32_t& out) {
    if (length > 0xFFFFFFFFu) return false;
    out = static_cast<uint32_t>(length);
    return true;
}

namespace {

bool SendOne(const KeyWire& wire, DataCommand command, const ByteArray& piece,
             ByteArray& output) {
    ByteArray answer;
    if (command(wire.info, wire.k1, wire.k2, wire.k3, piece, answer) != SW_OK) return false;
    // A command may succeed with no output, which leaves `output` as it was.
    return answer.IsEmpty() || output.Append(answer);
}

}  // namespace

bool SendWhole(const KeyWire& wire, DataCommand single, DataCommand update, DataCommand last,
               const ByteArray& input, ByteArray& output) {
    const uint32_t length = input.Length();
    if (length >= 1 && length <= kPieceSize) return SendOne(wire, single, input, output);
    uint32_t offset = 0;
    // Strictly greater, so a full final piece is left for `last`: 384 bytes go as 192 with
    // `update` and 192 with `last`, 193 as 192 and 1.
    while (length - offset > kPieceSize) {
        if (!SendOne(wire, update, input.Mid(offset, kPieceSize), output)) return false;
        offset += kPieceSize;
    }
    return SendOne(wire, last, input.Mid(offset), output);   // empty when nothing is left
}

bool SendUpdates(const KeyWire& wire, DataCommand update, const ByteArray& input,
                 ByteArray& output) {
    const uint32_t length = input.Length();
    // 400 bytes go as 192, 192 and 16; empty input sends nothing and succeeds.
    for (uint32_t offset = 0; offset < length; offset += kPieceSize) {
        const uint32_t left = length - offset;
        const uint32_t piece = left < kPieceSize ? left : kPieceSize;
        if (!SendOne(wire, update, input.Mid(offset, piece), output)) return false;
    }
    return true;
}

InternalStatus DeliverToCaller(const ByteArray& result, uint8_t* output, uint32_t* outputLength) {
    const uint32_t length = result.Length();
    if (*outputLength < length) {
        *outputLength = length;
        return ST_BUFFER_TOO_SMALL;
    }
    if (length != 0) std::memcpy(output, result.Data(), length);
    *outputLength = length;
    return ST_OK;
}

bool AsksPkcs7(uint32_t paddingType) { return ApduPaddingCode(paddingType) == 3; }

}  // namespace cipher_pieces
