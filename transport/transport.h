#pragma once
// The five operations through which the rest of the library reaches a token, and the path rule
// that sends open, connect, exchange and close either straight to the token (SCSI pass-through
// and the secure channel) or to the device service.
#include <cstdint>
#include <vector>

#include "common/byte_array.h"
#include "transport/device_records.h"

// Transport failure codes. An operation returns 0 for success, one of these, -1 or -2, or (the
// exchange) the token's status word.
enum TransportCode : int32_t {
  TR_EMPTY_PATH = 0x10000001,
  TR_UNSUPPORTED_DEVICE = 0x10000002,
  TR_SYSTEM_ERROR = 0x10000004,
  TR_ENUM_FAILED = 0x10000010,
  TR_OPEN_FAILED = 0x10000020,
  TR_INFO_FAILED = 0x10000030,
  TR_CHANNEL_FAILED = 0x10000031,
  TR_EXCHANGE_FAILED = 0x10000040,
  TR_BAD_KEY_EXCHANGE = 0x10000052,
  TR_CLOSE_UNSUPPORTED = 0x10000060,
  TR_PIPE_NOT_OPEN = 0x10000070,
  TR_PIPE_CONNECT_FAILED = 0x10000071,
  TR_PIPE_WRITE_FAILED = 0x10000072,
  TR_PIPE_READ_FAILED = 0x10000073,
  TR_BAD_REPLY = 0x10000076,
  TR_SERVICE_FAILED = 0x10000078,
};

// Empties the list and fills it with the tokens present. Always 0.
int TransportEnumDevices(std::vector<EnumeratedDevice>& devices);

// Opens the token; on success the device handle and the device record are set in `info`.
// TR_EMPTY_PATH for a device without a path.
int TransportOpen(const EnumeratedDevice& device, DeviceOpenInfo& info);

// Makes an open token ready for commands: sets the ChannelKey (empty without a channel) and the
// token public modulus.
int TransportConnect(DeviceOpenInfo& info);

// Sends one command APDU. Returns the token's status word (0x9000 for success) with the answer
// data (status word removed) replacing the content of `answer`, or -1, or a transport code.
int TransportExchange(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer);

// Closes the token. On the direct path the handle becomes 0 and the ChannelKey and modulus are
// wiped.
int TransportClose(DeviceOpenInfo& info);

// True when the host executable is Internet Explorer (computed once per process).
bool IsHostInternetExplorer();

// True when the host is Internet Explorer and the system's major version is 6 or more: the
// token's commands then go through the device service.
bool UseDeviceService();

// Forgets the host flag so that the next call looks at the host facts again (tests that install
// other host facts call it).
void ResetHostFlag();
