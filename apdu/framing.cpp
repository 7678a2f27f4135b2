/*
 * Lays out the shared parts of a card command and runs its exchange. A command grows only by
 * appending: the header call empties the buffer, so it has to come first, followed by one length
 * field and then the data, whose integers go high byte first.
 */
#include "apdu/framing.h"

#include "transport/transport.h"

void ApduBeginCommand(ByteArray& command, uint8_t ins, uint8_t p1, uint8_t p2) {
    command.Clear();
    const uint8_t header[4] = {APDU_CLA, ins, p1, p2};
    command.Append(header, sizeof header);
}

void ApduAppendLc1(ByteArray& command, uint32_t length) {
    command.AppendByte(static_cast<uint8_t>(length & 0xFF));
}

void ApduAppendLc3(ByteArray& command, uint32_t length) {
    const uint8_t lc[3] = {static_cast<uint8_t>((length >> 16) & 0xFF),
                           static_cast<uint8_t>((length >> 8) & 0xFF),
                           static_cast<uint8_t>(length & 0xFF)};
    command.Append(lc, sizeof lc);
}

void ApduAppendLc13(ByteArray& command, uint32_t length) {
    // A length of 255 still fits one byte, FF; 256 switches to three, 00 01 00.
    if (length > APDU_LC1_MAX) {
        ApduAppendLc3(command, length);
    } else {
        ApduAppendLc1(command, length);
    }
}

void ApduAppendBE16(ByteArray& command, uint32_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>((value >> 8) & 0xFF),
                              static_cast<uint8_t>(value & 0xFF)};
    command.Append(bytes, sizeof bytes);
}

void ApduAppendBE32(ByteArray& command, uint32_t value) {
    const uint8_t bytes[4] = {
        static_cast<uint8_t>((value >> 24) & 0xFF), static_cast<uint8_t>((value >> 16) & 0xFF),
        static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
    command.Append(bytes, sizeof bytes);
}

int ApduExchange(const DeviceOpenInfo& info, const ByteArray& command, ByteArray* output) {
    ByteArray answer;
    const int result = TransportExchange(info, command, answer);
    // With any other result the caller's output keeps what it held, so a caller that needs it
    // empty on failure must clear it itself.
    if (result == SW_SUCCESS && output != nullptr) *output = answer;
    return result;
}
