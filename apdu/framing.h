#pragma once
// What every card command shares: the APDU header, the three forms of the length field, the
// big-endian integer fields, and the one exchange pattern of the send functions.
//
// Builders lay out a command in a ByteArray and cannot fail; send functions build, exchange
// through TransportExchange and return the token's status word (0x9000 for success), -1, or a
// transport code exactly as the transport gave it. An answer reaches the caller's output only
// with 0x9000 unless a command says otherwise. The local command and answer buffers are wiped on
// every path.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr uint8_t APDU_CLA = 0x80;
constexpr int SW_SUCCESS = 0x9000;
// Longest data field that a one-byte length can describe. A send function whose one-byte-length
// data would be longer returns -1 and sends nothing.
constexpr uint32_t APDU_LC1_MAX = 255;
// Longest data field of the three-byte length form.
constexpr uint32_t APDU_LC3_MAX = 0xFFFFFF;

// Clears the command and appends CLA 0x80, INS, P1, P2.
void ApduBeginCommand(ByteArray& command, uint8_t ins, uint8_t p1, uint8_t p2);
// Lc1: one byte, the length modulo 256.
void ApduAppendLc1(ByteArray& command, uint32_t length);
// Lc3: three bytes, (L >> 16) & 0xFF, (L >> 8) & 0xFF, L & 0xFF.
void ApduAppendLc3(ByteArray& command, uint32_t length);
// Lc1/3: Lc3 when the length is above 255, else Lc1.
void ApduAppendLc13(ByteArray& command, uint32_t length);
// BE16: the low 16 bits, high byte first. BE32: four bytes, high byte first.
void ApduAppendBE16(ByteArray& command, uint32_t value);
void ApduAppendBE32(ByteArray& command, uint32_t value);

// The send pattern: exchanges `command` on `info`; with 0x9000 the answer data is assigned to
// `*output` (when output is not null). Returns the status word, -1 or a transport code.
// The command is not changed; the local answer buffer is wiped.
int ApduExchange(const DeviceOpenInfo& info, const ByteArray& command, ByteArray* output);
