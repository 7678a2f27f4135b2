// skf-device-service [<service name> [--allow-uid=<user id>]...]
// The service manager starts it with the service name as its first argument; any other name is
// refused, so the socket it reaches is always the one the library serves. Library processes are
// served only when they run as the service's own user or as a user named by --allow-uid (for a
// service that runs as another user than the applications, e.g. the superuser).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/pipe_socket.h"
#include "transport/built_in_config.h"
#include "transport/device_service.h"
#include "transport/service_pipe.h"

namespace {
std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop.store(true); }

// "--allow-uid=" followed by 1 to 10 decimal digits whose value fits 32 bits.
bool ParseAllowUid(const char* argument, std::vector<uint32_t>& uids) {
  static const char kPrefix[] = "--allow-uid=";
  if (std::strncmp(argument, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* digits = argument + sizeof kPrefix - 1;
  const size_t count = std::strlen(digits);
  if (count == 0 || count > 10) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  uids.push_back(static_cast<uint32_t>(value));
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  DeviceServiceOptions options;
  bool usable = argc < 2 || std::strcmp(argv[1], BuiltInConfig.deviceServiceName) == 0;
  for (int i = 2; usable && i < argc; ++i) usable = ParseAllowUid(argv[i], options.allowedUids);
  if (!usable) {
    std::fprintf(stderr, "usage: %s [%s [--allow-uid=<user id>]...]\n", argv[0], BuiltInConfig.deviceServiceName);
    return 2;
  }
  // Our own user is always served.
  if (!options.allowedUids.empty()) options.allowedUids.push_back(static_cast<uint32_t>(::geteuid()));

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  options.socketPath = FormatPipeName();
  options.stop = &g_stop;
  return RunDeviceService(options);
}
