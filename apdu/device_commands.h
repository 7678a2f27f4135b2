#pragma once
// Device, PIN-information, random and application commands. Builders clear the command and lay
// it out; send functions return the token's status word (0x9000 for success), -1, a transport
// code, or the code named below. No status word is interpreted here.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr uint8_t INS_SET_LABEL = 0x02;
constexpr uint8_t INS_GET_DEVICE_INFO = 0x04;
constexpr uint8_t INS_DEVICE_AUTH = 0x10;
constexpr uint8_t INS_GET_PIN_INFO = 0x14;
constexpr uint8_t INS_CLEAR_SECURE_STATE = 0x1C;
constexpr uint8_t INS_CREATE_APPLICATION = 0x20;
constexpr uint8_t INS_ENUM_APPLICATION = 0x22;
constexpr uint8_t INS_DELETE_APPLICATION = 0x24;
constexpr uint8_t INS_OPEN_APPLICATION = 0x26;
constexpr uint8_t INS_CLOSE_APPLICATION = 0x28;
constexpr uint8_t INS_GET_RANDOM = 0x50;

// The application-creation record.
constexpr uint32_t APP_RECORD_LENGTH = 80;
constexpr uint32_t APP_NAME_FIELD = 32;
constexpr uint32_t APP_PIN_FIELD = 16;
// The answer of OPEN APPLICATION; the AppId is its last two bytes.
constexpr uint32_t OPEN_APPLICATION_ANSWER_LENGTH = 10;

// 80 04 00 00 00
void BuildGetDevInfoApdu(ByteArray& command);
// 80 02 00 00 Lc1 label (the caller pads it to 32 bytes)
void BuildSetLabelApdu(ByteArray& command, const ByteArray& label);
// 80 10 00 00 Lc1 authentication data (16-byte SM4-ECB of the token's challenge block)
void BuildDevAuthApdu(ByteArray& command, const ByteArray& authData);
// 80 14 00 <pin type> Lc1 AppId
void BuildGetPinInfoApdu(ByteArray& command, uint32_t pinType, const ByteArray& appId);
// 80 1C 00 00 Lc1 AppId
void BuildClearSecureStateApdu(ByteArray& command, const ByteArray& appId);
// 80 20 00 00 Lc1 (0x50) creation record
void BuildCreateApplicationApdu(ByteArray& command, const ByteArray& record);
// 80 22 00 00 00
void BuildEnumApplicationApdu(ByteArray& command);
// 80 24 00 00 Lc1 name (padded to 32 bytes by the caller)
void BuildDeleteApplicationApdu(ByteArray& command, const ByteArray& name);
// 80 26 00 00 Lc1 name (padded to 32 bytes by the caller)
void BuildOpenApplicationApdu(ByteArray& command, const ByteArray& name);
// 80 28 00 00 Lc1 AppId
void BuildCloseApplicationApdu(ByteArray& command, const ByteArray& appId);
// 80 50 00 00 Le (count modulo 256)
void BuildGetRandomApdu(ByteArray& command, uint32_t count);

// The 80-byte creation record: name padded to 32, administrator PIN padded to 16, BE32
// administrator retries, user PIN padded to 16, BE32 user retries, BE32 file-creation rights,
// 03 08 00 08. A name over 32 bytes or a PIN over 16 bytes gives ST_INVALID_PARAM and an empty
// record (nothing is cut). Returns ST_OK. The record holds PINs: the caller wipes it (ByteArray
// does so when it is released).
int BuildApplicationRecord(const ByteArray& name, const ByteArray& adminPin, uint32_t adminRetries,
                           const ByteArray& userPin, uint32_t userRetries, uint32_t fileRights,
                           ByteArray& record);

// The DEVINFO image (up to 294 bytes) replaces `answer` on 0x9000.
int ApduGetDevInfo(const DeviceOpenInfo& info, ByteArray& answer);
int ApduSetLabel(const DeviceOpenInfo& info, const ByteArray& label);
int ApduDevAuth(const DeviceOpenInfo& info, const ByteArray& authData);
// On 0x9000 `answer` receives: max retries, remaining retries, default-PIN flag.
int ApduGetPinInfo(const DeviceOpenInfo& info, uint32_t pinType, const ByteArray& appId,
                   ByteArray& answer);
int ApduClearSecureState(const DeviceOpenInfo& info, const ByteArray& appId);
// A record that is not exactly 80 bytes gives ST_INVALID_PARAM and nothing is sent.
int ApduCreateApplication(const DeviceOpenInfo& info, const ByteArray& record);
// On 0x9000 `answer` receives the name list as the token sends it (possibly empty).
int ApduEnumApplication(const DeviceOpenInfo& info, ByteArray& answer);
int ApduDeleteApplication(const DeviceOpenInfo& info, const ByteArray& name);
// On 0x9000 with a 10-byte answer `appId` receives its bytes 8 and 9; a 0x9000 answer of any
// other length gives -1 and leaves `appId` as it was.
int ApduOpenApplication(const DeviceOpenInfo& info, const ByteArray& name, ByteArray& appId);
int ApduCloseApplication(const DeviceOpenInfo& info, const ByteArray& appId);
// Le = count modulo 256 (0 asks for 256); the answer is copied whole on 0x9000.
int ApduGetRandom(const DeviceOpenInfo& info, uint32_t count, ByteArray& answer);
