#pragma once
// The direct link to a token's CD-ROM unit: the three vendor SCSI sub-commands, the exchange
// that pairs a command write with a response read, and the direct-path open and close.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr uint32_t SCSI_DATA_AREA_LENGTH = 2048;  // most bytes one request moves
constexpr uint32_t SCSI_INFO_READ_LENGTH = 64;
constexpr uint32_t SCSI_INFO_KEEP_LENGTH = 32;
constexpr uint32_t SCSI_TIMEOUT_SECONDS = 50;

// The kind of system the link runs on: PLATFORM_LEGACY has no SCSI pass-through (open, close and
// the information read are refused there); Linux is always PLATFORM_CURRENT.
constexpr int PLATFORM_LEGACY = 1;
constexpr int PLATFORM_CURRENT = 2;
int GetPlatformKind();

// Opens the unit by its path; 0 with the handle set, TR_OPEN_FAILED (handle untouched), or
// TR_SYSTEM_ERROR on a legacy platform.
int OpenDeviceHandle(const ByteArray& path, uint32_t& handle);
// 0, or TR_CLOSE_UNSUPPORTED on a legacy platform (nothing closed).
int CloseDeviceHandle(uint32_t handle);

// Sub-command 0x01: writes the n command bytes.
bool ScsiWriteCommand(uint32_t handle, const uint8_t* command, uint32_t n);
// Sub-command 0x02: reads the response into `area` (SCSI_DATA_AREA_LENGTH bytes); `length`
// receives the number of bytes returned (left as it was on failure).
bool ScsiReadResponse(uint32_t handle, uint8_t* area, uint32_t& length);
// Sub-command 0x03: reads the information block into `area` (SCSI_INFO_READ_LENGTH bytes).
bool ScsiReadInfo(uint32_t handle, uint8_t* area, uint32_t& length);

// Reads the token's information block (at most 32 bytes kept) into `out`; 0 or TR_INFO_FAILED.
int ScsiGetInfoBlock(uint32_t handle, ByteArray& out);

// One command and its response, appended to `response`: the whole response when it ends in
// 90 00, otherwise its first two bytes; a response of fewer than two bytes is appended as it came
// (callers refuse it). 0, or TR_EXCHANGE_FAILED (handle 0, command longer than 2048 bytes, a
// failed write or read).
int ScsiExchange(uint32_t handle, const ByteArray& command, ByteArray& response);

// Direct-path open: -1 for a device not of DEVICE_KIND_SCSI, else OpenDeviceHandle's result; on
// success the device record is stored in `info`.
int DirectOpen(const EnumeratedDevice& device, DeviceOpenInfo& info);
// Direct-path close: closes the unit, clears the handle, wipes the ChannelKey and the modulus.
// Always 0.
int DirectClose(DeviceOpenInfo& info);
