/*
 * Routes each token operation either directly to the token or through the device service. The
 * choice isn't stored in the open info but worked out again on every call from the device kind and
 * the host, so open, connect, exchange and close of one token must all see the same host flag.
 * Enumeration takes no part in this choice.
 */
#include "transport/transport.h"

#include <atomic>
#include <string>

#include "platform/host_facts.h"
#include "transport/scsi_pass_through.h"
#include "transport/secure_channel.h"
#include "transport/service_path.h"
#include "transport/token_enumeration.h"

namespace {

// -1 until first needed, then 1 when the host is Internet Explorer, else 0.
std::atomic<int> g_hostFlag{-1};

// The kind is tested first, so other kinds go direct without reading the host facts.
bool TakeServicePath(int32_t kind) { return kind == DEVICE_KIND_SCSI && UseDeviceService(); }

}  // namespace

bool IsHostInternetExplorer() {
  int flag = g_hostFlag.load();
  if (flag < 0) {
    const std::string path = GetHostFacts().ExecutableName();
    const size_t separator = path.find_last_of("\\/");
    // Dropping the directory keeps a folder name from matching: "C:\Web\iexplore.exe" leaves
    // "iexplore.exe", upper-cased before the search.
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    const ByteArray upper = ByteArray(name.data(), static_cast<uint32_t>(name.size())).ToUpper();
    flag = upper.Find(ByteArray("IEXPLORE.EXE")) >= 0 ? 1 : 0;
    g_hostFlag.store(flag);
  }
  return flag == 1;
}

bool UseDeviceService() {
  if (!IsHostInternetExplorer()) return false;
  return GetHostFacts().OsMajorVersion() >= 6;
}

// Calling this while a token is open can send its later calls down the other path.
void ResetHostFlag() { g_hostFlag.store(-1); }

int TransportEnumDevices(std::vector<EnumeratedDevice>& devices) {
  // EnumTokens appends, so old entries must go first.
  devices.clear();
  EnumTokens(devices);  // a failed walk leaves the list empty
  return 0;
}

int TransportOpen(const EnumeratedDevice& device, DeviceOpenInfo& info) {
  if (device.path.IsEmpty()) return TR_EMPTY_PATH;
  if (TakeServicePath(device.kind)) return ServicePathOpen(device, info);
  return DirectOpen(device, info);
}

int TransportConnect(DeviceOpenInfo& info) {
  if (TakeServicePath(info.device.kind)) return ServicePathConnect(info);
  return DirectConnect(info);
}

int TransportExchange(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer) {
  if (TakeServicePath(info.device.kind)) return ServicePathExchange(info, command, answer);
  return ExchangeSecureApdu(info, command, answer);
}

int TransportClose(DeviceOpenInfo& info) {
  if (TakeServicePath(info.device.kind)) return ServicePathClose(info);
  return DirectClose(info);
}
