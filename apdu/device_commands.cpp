/*
 * Builds and sends the token's device, PIN-information, random and application commands. Commands
 * with a data field go through SendWithData, which checks the length, builds and exchanges; those
 * without one end in a single Le byte and are exchanged directly. The send functions with data
 * pass their instruction and parameters to SendWithData themselves and do not call the matching
 * public builder, so a change to a command's header must be made in both. BuildApplicationRecord
 * prepares the fixed-size record that ApduCreateApplication then sends.
 */
#include "apdu/device_commands.h"

#include "apdu/framing.h"
#include "apdu/framing_internal.h"
#include "common/status.h"

using apdu_internal::DataLength;

namespace {

// Header, Lc1 and the data field.
void BuildWithData(ByteArray& command, uint8_t ins, uint8_t p1, uint8_t p2, const ByteArray& data) {
    ApduBeginCommand(command, ins, p1, p2);
    // The length is not checked here; SendWithData does that first, and a direct user of the
    // public builders has to do it too.
    ApduAppendLc1(command, data.Length());
    command.Append(data);
}

void BuildWithLe(ByteArray& command, uint8_t ins, uint32_t le) {
    ApduBeginCommand(command, ins, 0x00, 0x00);
    // Only the low byte is kept, so 256 is sent as 0x00 and 300 as 0x2C (44).
    command.AppendByte(static_cast<uint8_t>(le & 0xFF));
}

bool FitsLc1(const ByteArray& data) {
    uint32_t total = 0;
    return DataLength({&data}, 0, APDU_LC1_MAX, total);
}

// Builds with data under Lc1 and exchanges; -1 without sending when the data is too long.
int SendWithData(const DeviceOpenInfo& info, uint8_t ins, uint8_t p1, uint8_t p2,
                 const ByteArray& data, ByteArray* output) {
    // Tested before the command is built, since BuildWithData has no result through which to
    // report data that is too long.
    if (!FitsLc1(data)) return ST_FAILED;
    ByteArray command;
    BuildWithData(command, ins, p1, p2, data);
    return ApduExchange(info, command, output);
}

// Appends the text and then zeros up to the field width: a 6-byte PIN in a 16-byte field gets 10
// zeros. Text longer than the field is not cut, it would push every later field along, so the
// caller must check the length first.
void AppendPadded(ByteArray& record, const ByteArray& text, uint32_t field) {
    record.Append(text);
    for (uint32_t i = text.Length(); i < field; ++i) record.AppendByte(0x00);
}

}  // namespace

void BuildGetDevInfoApdu(ByteArray& command) {
    BuildWithLe(command, INS_GET_DEVICE_INFO, 0x00);
}

void BuildSetLabelApdu(ByteArray& command, const ByteArray& label) {
    BuildWithData(command, INS_SET_LABEL, 0x00, 0x00, label);
}

void BuildDevAuthApdu(ByteArray& command, const ByteArray& authData) {
    BuildWithData(command, INS_DEVICE_AUTH, 0x00, 0x00, authData);
}

void BuildGetPinInfoApdu(ByteArray& command, uint32_t pinType, const ByteArray& appId) {
    // The PIN type travels in P2 as its low byte only, so 0x101 would be sent as 0x01.
    BuildWithData(command, INS_GET_PIN_INFO, 0x00, static_cast<uint8_t>(pinType & 0xFF), appId);
}

void BuildClearSecureStateApdu(ByteArray& command, const ByteArray& appId) {
    BuildWithData(command, INS_CLEAR_SECURE_STATE, 0x00, 0x00, appId);
}

void BuildCreateApplicationApdu(ByteArray& command, const ByteArray& record) {
    BuildWithData(command, INS_CREATE_APPLICATION, 0x00, 0x00, record);
}

void BuildEnumApplicationApdu(ByteArray& command) {
    BuildWithLe(command, INS_ENUM_APPLICATION, 0x00);
}

void BuildDeleteApplicationApdu(ByteArray& command, const ByteArray& name) {
    BuildWithData(command, INS_DELETE_APPLICATION, 0x00, 0x00, name);
}

void BuildOpenApplicationApdu(ByteArray& command, const ByteArray& name) {
    BuildWithData(command, INS_OPEN_APPLICATION, 0x00, 0x00, name);
}

void BuildCloseApplicationApdu(ByteArray& command, const ByteArray& appId) {
    BuildWithData(command, INS_CLOSE_APPLICATION, 0x00, 0x00, appId);
}

void BuildGetRandomApdu(ByteArray& command, uint32_t count) {
    BuildWithLe(command, INS_GET_RANDOM, count);
}

// The fields have fixed positions: name at 0, administrator PIN at 32, its retries at 48, user PIN
// at 52, its retries at 68, file rights at 72 and the four constant bytes at 76, which makes 80.
// The order of the appends is the layout, so they cannot be rearranged.
int BuildApplicationRecord(const ByteArray& name, const ByteArray& adminPin, uint32_t adminRetries,
                           const ByteArray& userPin, uint32_t userRetries, uint32_t fileRights,
                           ByteArray& record) {
    // Cleared before the checks, so a refused call does not leave an earlier record, with its
    // PINs, in the caller's buffer.
    record.Clear();
    if (name.Length() > APP_NAME_FIELD || adminPin.Length() > APP_PIN_FIELD ||
        userPin.Length() > APP_PIN_FIELD) {
        return ST_INVALID_PARAM;
    }
    // Room for the whole record is requested before the first PIN is copied in.
    record.EnsureCapacity(APP_RECORD_LENGTH);
    AppendPadded(record, name, APP_NAME_FIELD);
    AppendPadded(record, adminPin, APP_PIN_FIELD);
    ApduAppendBE32(record, adminRetries);
    AppendPadded(record, userPin, APP_PIN_FIELD);
    ApduAppendBE32(record, userRetries);
    ApduAppendBE32(record, fileRights);
    const uint8_t tail[4] = {0x03, 0x08, 0x00, 0x08};
    record.Append(tail, sizeof tail);
    // The results of the appends are not looked at one by one; one that added too little shows up
    // here as a wrong total, and the partial record is emptied.
    if (record.Length() != APP_RECORD_LENGTH) {
        record.Clear();
        return ST_FAILED;
    }
    return ST_OK;
}

int ApduGetDevInfo(const DeviceOpenInfo& info, ByteArray& answer) {
    ByteArray command;
    BuildGetDevInfoApdu(command);
    return ApduExchange(info, command, &answer);
}

int ApduSetLabel(const DeviceOpenInfo& info, const ByteArray& label) {
    return SendWithData(info, INS_SET_LABEL, 0x00, 0x00, label, nullptr);
}

int ApduDevAuth(const DeviceOpenInfo& info, const ByteArray& authData) {
    return SendWithData(info, INS_DEVICE_AUTH, 0x00, 0x00, authData, nullptr);
}

int ApduGetPinInfo(const DeviceOpenInfo& info, uint32_t pinType, const ByteArray& appId,
                   ByteArray& answer) {
    // P2 is reduced to the low byte in the same way as in BuildGetPinInfoApdu; the two must stay
    // alike.
    return SendWithData(info, INS_GET_PIN_INFO, 0x00, static_cast<uint8_t>(pinType & 0xFF), appId,
                        &answer);
}

int ApduClearSecureState(const DeviceOpenInfo& info, const ByteArray& appId) {
    return SendWithData(info, INS_CLEAR_SECURE_STATE, 0x00, 0x00, appId, nullptr);
}

int ApduCreateApplication(const DeviceOpenInfo& info, const ByteArray& record) {
    // SendWithData would accept any length that fits Lc1, so the exact record size has to be
    // enforced here.
    if (record.Length() != APP_RECORD_LENGTH) return ST_INVALID_PARAM;
    return SendWithData(info, INS_CREATE_APPLICATION, 0x00, 0x00, record, nullptr);
}

int ApduEnumApplication(const DeviceOpenInfo& info, ByteArray& answer) {
    ByteArray command;
    BuildEnumApplicationApdu(command);
    return ApduExchange(info, command, &answer);
}

int ApduDeleteApplication(const DeviceOpenInfo& info, const ByteArray& name) {
    return SendWithData(info, INS_DELETE_APPLICATION, 0x00, 0x00, name, nullptr);
}

int ApduOpenApplication(const DeviceOpenInfo& info, const ByteArray& name, ByteArray& appId) {
    ByteArray answer;
    // The answer goes into a local buffer, so appId keeps its old value on every failure path.
    const int result = SendWithData(info, INS_OPEN_APPLICATION, 0x00, 0x00, name, &answer);
    if (result != SW_SUCCESS) return result;
    // The exact length is required before the fixed positions are read; a successful status alone
    // does not prove that bytes 8 and 9 exist.
    if (answer.Length() != OPEN_APPLICATION_ANSWER_LENGTH) return ST_FAILED;
    appId = answer.Mid(8, 2);
    return result;
}

int ApduCloseApplication(const DeviceOpenInfo& info, const ByteArray& appId) {
    return SendWithData(info, INS_CLOSE_APPLICATION, 0x00, 0x00, appId, nullptr);
}

int ApduGetRandom(const DeviceOpenInfo& info, uint32_t count, ByteArray& answer) {
    ByteArray command;
    // The count is not range-checked: asking for 300 sends an Le of 44, so a caller that needs
    // more than 256 bytes must call repeatedly.
    BuildGetRandomApdu(command, count);
    return ApduExchange(info, command, &answer);
}
