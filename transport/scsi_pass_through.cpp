/*
 * Carries commands to the token as vendor SCSI requests and manages the link handle they need. An
 * exchange is two requests on one handle, a write of the command and then a read of the answer, so
 * exchanges on the same handle must not interleave. DirectOpen puts the handle into the caller's
 * record, and DirectClose resets it to 0, which the request functions refuse. Command and answer
 * bytes pass through temporary areas that are wiped on every return.
 */
#include "transport/scsi_pass_through.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/secure_wipe.h"
#include "platform/host_facts.h"
#include "platform/scsi_link.h"
#include "transport/transport.h"

namespace {

constexpr uint8_t kVendorOpcode = 0xFF;
constexpr uint8_t kSubWriteCommand = 0x01;
constexpr uint8_t kSubReadResponse = 0x02;
constexpr uint8_t kSubReadInfo = 0x03;

// One vendor request; the CDB carries the calling thread's identifier, most significant first.
bool VendorRequest(uint32_t handle, uint8_t subCommand, ScsiDirection direction, uint8_t* data, uint32_t length,
                   uint32_t& moved) {
  if (handle == 0) return false;
  const uint32_t thread = GetHostFacts().CurrentThreadId();
  // Thread 0x1A2B writing a command gives FF 01 00 00 1A 2B.
  const uint8_t cdb[6] = {kVendorOpcode,
                          subCommand,
                          static_cast<uint8_t>(thread >> 24),
                          static_cast<uint8_t>(thread >> 16),
                          static_cast<uint8_t>(thread >> 8),
                          static_cast<uint8_t>(thread)};
  size_t transferred = 0;
  if (!GetScsiLink().Execute(handle, cdb, sizeof(cdb), direction, data, length, SCSI_TIMEOUT_SECONDS, transferred)) {
    return false;
  }
  // Callers use the moved count to index their buffer, so a count beyond its size must fail here.
  if (transferred > length) return false;
  moved = static_cast<uint32_t>(transferred);
  return true;
}

// A zeroed work area that is wiped when it goes.
struct WorkArea {
  // The vector must keep its initial size: growing it could release the old storage without wiping
  // it.
  explicit WorkArea(size_t n) : bytes(n, 0) {}
  ~WorkArea() { SecureWipe(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

}  // namespace

int GetPlatformKind() { return PLATFORM_CURRENT; }

int OpenDeviceHandle(const ByteArray& path, uint32_t& handle) {
  if (GetPlatformKind() == PLATFORM_LEGACY) return TR_SYSTEM_ERROR;
  const std::string text(reinterpret_cast<const char*>(path.Data()), path.Length());
  // An embedded zero would cut the path short wherever it is used as a C string, so it is refused
  // like an empty path.
  if (text.empty() || text.find('\0') != std::string::npos) return TR_OPEN_FAILED;
  uint32_t opened = 0;
  // Handle 0 means not open throughout, so a link that reports it counts as failed, and the
  // caller's handle stays untouched.
  if (!GetScsiLink().Open(text, opened) || opened == 0) return TR_OPEN_FAILED;
  handle = opened;
  return 0;
}

int CloseDeviceHandle(uint32_t handle) {
  if (GetPlatformKind() == PLATFORM_LEGACY) return TR_CLOSE_UNSUPPORTED;
  // Closing handle 0 does nothing and still succeeds, which lets a record be closed twice.
  if (handle != 0) GetScsiLink().Close(handle);
  return 0;
}

bool ScsiWriteCommand(uint32_t handle, const uint8_t* command, uint32_t n) {
  if (n > SCSI_DATA_AREA_LENGTH) return false;
  WorkArea area(n);
  if (n != 0) std::memcpy(area.bytes.data(), command, n);
  uint32_t moved = 0;
  // A partly transferred command counts as a failure; an empty one succeeds when the link reports
  // 0 bytes moved.
  return VendorRequest(handle, kSubWriteCommand, ScsiDirection::ToDevice, area.bytes.data(), n, moved) && moved == n;
}

// The area must have room for SCSI_DATA_AREA_LENGTH bytes; length is only an output and does not
// limit the read.
bool ScsiReadResponse(uint32_t handle, uint8_t* area, uint32_t& length) {
  uint32_t moved = 0;
  if (!VendorRequest(handle, kSubReadResponse, ScsiDirection::FromDevice, area, SCSI_DATA_AREA_LENGTH, moved)) {
    return false;
  }
  length = moved;
  return true;
}

bool ScsiReadInfo(uint32_t handle, uint8_t* area, uint32_t& length) {
  uint32_t moved = 0;
  if (!VendorRequest(handle, kSubReadInfo, ScsiDirection::FromDevice, area, SCSI_INFO_READ_LENGTH, moved)) {
    return false;
  }
  length = moved;
  return true;
}

int ScsiGetInfoBlock(uint32_t handle, ByteArray& out) {
  if (handle == 0 || GetPlatformKind() == PLATFORM_LEGACY) return TR_INFO_FAILED;
  WorkArea area(SCSI_INFO_READ_LENGTH);
  uint32_t length = 0;
  if (!ScsiReadInfo(handle, area.bytes.data(), length)) return TR_INFO_FAILED;
  const uint32_t keep = length < SCSI_INFO_KEEP_LENGTH ? length : SCSI_INFO_KEEP_LENGTH;
  // The old content goes only after the read has succeeded, so a failure leaves the caller's block
  // as it was.
  out.Clear();
  if (keep != 0) out.Append(area.bytes.data(), keep);
  return 0;
}

int ScsiExchange(uint32_t handle, const ByteArray& command, ByteArray& response) {
  if (handle == 0 || command.Length() > SCSI_DATA_AREA_LENGTH) return TR_EXCHANGE_FAILED;
  if (!ScsiWriteCommand(handle, command.Data(), command.Length())) return TR_EXCHANGE_FAILED;

  WorkArea area(SCSI_DATA_AREA_LENGTH);
  uint32_t n = 0;
  if (!ScsiReadResponse(handle, area.bytes.data(), n)) return TR_EXCHANGE_FAILED;
  const uint8_t* bytes = area.bytes.data();
  uint32_t keep = n;
  if (n >= 2 && !(bytes[n - 2] == 0x90 && bytes[n - 1] == 0x00)) keep = 2;
  // The answer is added after whatever response already holds, so callers wanting only this answer
  // pass an empty array.
  if (keep != 0 && response.Append(bytes, keep) != 1) return TR_EXCHANGE_FAILED;
  return 0;
}

int DirectOpen(const EnumeratedDevice& device, DeviceOpenInfo& info) {
  if (device.kind != DEVICE_KIND_SCSI) return -1;
  // The handle in the record is overwritten without being closed, so info must not hold an open
  // one. On failure the record keeps its handle and device.
  int result = OpenDeviceHandle(device.path, info.deviceHandle);
  if (result != 0) return result;
  info.device = device;
  return 0;
}

int DirectClose(DeviceOpenInfo& info) {
  if (info.device.kind == DEVICE_KIND_SCSI) CloseDeviceHandle(info.deviceHandle);
  // The device description stays in the record; only the handle, the channel key and the modulus
  // belong to the ended connection.
  info.deviceHandle = 0;
  info.ChannelKey.Clear();
  info.tokenPublicModulus.Clear();
  return 0;
}
