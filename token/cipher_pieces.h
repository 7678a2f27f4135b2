#pragma once
// Shared by the cipher and MAC sessions of a container: the key fields of one session key, the
// cutting of data into the token's 192-byte pieces, and the copy into a caller's buffer that
// never writes past the caller's length.
#include <cstdint>

#include "apdu/cipher_commands.h"
#include "common/byte_array.h"
#include "common/status.h"
#include "token/container.h"

namespace cipher_pieces {

constexpr uint32_t kPieceSize = 192;
constexpr uint32_t kBlockSize = 16;
constexpr uint32_t kMacLength = 16;
constexpr uint32_t kIvFieldSize = 32;

// One cipher data command (ENCRYPT, ENCRYPT UPDATE, ... DECRYPT FINAL).
using DataCommand = int (*)(const DeviceOpenInfo&, const ByteArray&, const ByteArray&,
                            const ByteArray&, const ByteArray&, ByteArray&);

// The three key fields and the open-device record the commands of one key carry.
struct KeyWire {
    const DeviceOpenInfo& info;
    ByteArray k1;
    ByteArray k2;
    const ByteArray& k3;
    KeyWire(const Container& container, const SessionKeyRecord& key);
};

// The caller's bytes, or false when the host cannot hold them.
bool CopyInput(const uint8_t* data, uint32_t length, ByteArray& input);

// A 64-bit length as a caller's 32-bit length; false when it does not fit.
bool FitsLength(uint64_t length, uint32_t& out);

// One-call operations: 1 to 192 bytes with `single`; otherwise 192-byte pieces with `update`
// and the rest (0 to 192 bytes) with `last`. True when every command answered 9000; the answers
// are appended to `output` in order.
bool SendWhole(const KeyWire& wire, DataCommand single, DataCommand update, DataCommand last,
               const ByteArray& input, ByteArray& output);

// Update operations: every 192-byte piece of `input` with `update`.
bool SendUpdates(const KeyWire& wire, DataCommand update, const ByteArray& input,
                 ByteArray& output);

// Copies `result` to the caller: ST_BUFFER_TOO_SMALL with the needed length when the caller's
// length is below it, nothing written then.
InternalStatus DeliverToCaller(const ByteArray& result, uint8_t* output, uint32_t* outputLength);

// PKCS#7 padding asked for by a start's PaddingType (1, sent as code 3, or 3 itself).
bool AsksPkcs7(uint32_t paddingType);

}  // namespace cipher_pieces
