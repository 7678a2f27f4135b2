// Device-level operations: label, device information, device authentication and its key,
// random bytes and raw commands.
#include <cstring>

#include "apdu/device_commands.h"
#include "apdu/pin_cryptogram.h"
#include "apdu/cipher_commands.h"
#include "common/byte_reader.h"
#include "common/secure_wipe.h"
#include "token/device.h"
#include "token/handle_layout.h"

namespace {

// Each device operation sends its command through openInfo and turns any status other than 0x9000
// into ST_FAILED. Answers are collected in local arrays first, and the caller's data buffer is
// written only once the exchange has succeeded. The application lookups work on the host's list
// alone and send nothing.
constexpr int SW_OK = 0x9000;
constexpr uint32_t kRandomSmallPiece = 8;
constexpr uint32_t kRandomLargePiece = 64;
constexpr uint32_t kRandomSmallLimit = 4096;
constexpr uint32_t kSerialTextMax = 13;

// The serial number as a short text: a prefix and a body, cut to 13 characters.
void RewriteSerialNumber(uint8_t* devInfo) {
    uint8_t* serial = devInfo + DEVINFO_SERIAL_OFFSET;
    const uint8_t* reserved = devInfo + DEVINFO_RESERVED_OFFSET;
    char text[64] = {};
    size_t length = 0;
    // Two bytes of the reserved area, at record offsets 231 and 233, choose which part of the
    // serial field the text is built from.
    if (reserved[1] >= 0x40 && reserved[3] == 0x91) {
        size_t first = 0;
        while (first < 8 && serial[first] == 0) ++first;
        // Only leading zeros are skipped. Three characters left here plus the ten hex digits below
        // make exactly 13; with all eight, only the first five digits survive the cut.
        for (size_t i = first; i < 8; ++i) text[length++] = static_cast<char>(serial[i]);
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 11; i <= 15; ++i) {
            text[length++] = kHex[serial[i] >> 4];
            text[length++] = kHex[serial[i] & 0x0F];
        }
    } else {
        text[length++] = 'J';
        size_t body = 0;
        while (body < 12 && serial[20 + body] != 0) {
            text[length++] = static_cast<char>(serial[20 + body]);
            ++body;
        }
        // An empty body becomes twelve zeros, giving J000000000000, so both outcomes stay within
        // 13 characters.
        if (body == 0) {
            for (size_t i = 0; i < 12; ++i) text[length++] = '0';
        }
    }
    // The field is source and destination at once, so it is cleared only after the text is
    // complete in its own buffer.
    std::memset(serial, 0, DEVINFO_SERIAL_SIZE);
    std::memcpy(serial, text, length < kSerialTextMax ? length : kSerialTextMax);
    serial[kSerialTextMax] = 0;
}

}  // namespace

ByteArray PadName(const ByteArray& name, uint32_t fieldSize) {
    ByteArray padded(name);
    while (padded.Length() < fieldSize) padded.AppendByte(0);
    return padded;
}

bool Device::AllocApplicationHandle(uint32_t& handle) const {
    return AllocateHandle(
        applications,
        [](const ApplicationEntry& entry) { return entry.application.applicationHandle; },
        kApplicationLevel, deviceHandle, handle);
}

// The pointer leads into the list element itself and holds only until that application's entry is
// removed.
Application* Device::FindApplication(uint32_t handle) {
    for (auto& entry : applications) {
        if (entry.application.applicationHandle == handle) return &entry.application;
    }
    return nullptr;
}

InternalStatus Device::SetLabel(const ByteArray& label) {
    // A label of 5 bytes goes out followed by 27 zeros.
    return ApduSetLabel(openInfo, PadName(label)) == SW_OK ? ST_OK : ST_FAILED;
}

InternalStatus Device::GetDevInfo(uint8_t* devInfo) {
    ByteArray answer;
    if (ApduGetDevInfo(openInfo, answer) != SW_OK) return ST_FAILED;
    // Cleared only after the token has answered, which leaves the record untouched on failure and
    // zeros behind a short answer.
    std::memset(devInfo, 0, DEVINFO_SIZE);
    const uint32_t length = answer.Length() < DEVINFO_SIZE ? answer.Length() : DEVINFO_SIZE;
    if (length != 0) std::memcpy(devInfo, answer.Data(), length);
    // Must follow the copy, because it reads the raw serial and reserved bytes from the record.
    RewriteSerialNumber(devInfo);
    return ST_OK;
}

InternalStatus Device::ChangeDevAuthKey(const ByteArray& newKey) {
    return ApduChangeDevAuthKey(openInfo, newKey) == SW_OK ? ST_OK : ST_FAILED;
}

InternalStatus Device::DevAuth(const ByteArray& authData) {
    return ApduDevAuth(openInfo, authData) == SW_OK ? ST_OK : ST_FAILED;
}

InternalStatus Device::GenRandom(uint8_t* buffer, uint32_t count) {
    if (count == 0) return ST_OK;
    // Up to 4096 bytes are drawn 8 at a time, larger counts 64 at a time.
    const uint32_t piece = count > kRandomSmallLimit ? kRandomLargePiece : kRandomSmallPiece;
    // Room for every piece up front: a count the host cannot hold fails before any request.
    const uint64_t total = (uint64_t{count} + piece - 1) / piece * piece;
    ByteArray drawn;
    // The sum is done in 64 bits so that a count near the 32-bit limit cannot wrap to a small
    // reservation.
    if (total >= 0xFFFFFFFFu || !drawn.Reserve(static_cast<uint32_t>(total))) return ST_FAILED;
    uint32_t counted = 0;
    while (counted < count) {
        ByteArray answer;
        if (ApduGetRandom(openInfo, piece, answer) != SW_OK) return ST_FAILED;
        // Each answer must hold the whole piece; a short one is a failure, never a gap.
        if (answer.Length() < piece) return ST_FAILED;
        if (!drawn.Append(answer.Data(), piece)) return ST_FAILED;
        const uint32_t left = count - counted;
        // The last step counts only what was missing: for 10 bytes it adds 8, then 2, while 16
        // bytes were drawn and the first 10 are delivered.
        counted += left < piece ? left : piece;
    }
    std::memcpy(buffer, drawn.Data(), count);
    return ST_OK;
}

InternalStatus Device::Transmit(const uint8_t* command, uint32_t commandLength, uint8_t* output,
                                uint32_t* outputLength) {
    if (command == nullptr || outputLength == nullptr || commandLength < 2) {
        return ST_INVALID_PARAM;
    }
    ByteArray apdu;
    apdu.AppendByte(0x80);
    apdu.AppendByte(0x50);
    // The caller's first two bytes are dropped; a command of exactly two sends the fixed header
    // alone.
    if (commandLength > 2 && !apdu.Append(command + 2, commandLength - 2)) return ST_FAILED;
    ByteArray answer;
    if (ApduTransmit(openInfo, apdu, answer) != SW_OK) return ST_FAILED;
    answer.AppendByte(0x90);
    answer.AppendByte(0x00);
    const uint32_t resultLength = answer.Length();
    // The token has already run the command here, even for a size query, so a query followed by a
    // real call runs it twice.
    if (output == nullptr) {
        *outputLength = resultLength;
        return ST_OK;
    }
    // The caller's capacity is saved before the needed size overwrites it, so a buffer that is too
    // small still learns the size.
    const uint32_t room = *outputLength;
    *outputLength = resultLength;
    if (room < resultLength) return ST_BUFFER_TOO_SMALL;
    std::memcpy(output, answer.Data(), resultLength);
    return ST_OK;
}
