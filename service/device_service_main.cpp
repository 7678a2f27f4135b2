// skf-device-service [<service name>]
// The service manager starts it with the service name as its one argument; any other name is
// refused, so the socket it reaches is always the one the library serves.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/pipe_socket.h"
#include "transport/built_in_config.h"
#include "transport/device_service.h"
#include "transport/service_pipe.h"

namespace {
std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop.store(true); }
}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], BuiltInConfig.deviceServiceName) != 0)) {
    std::fprintf(stderr, "usage: %s [%s]\n", argv[0], BuiltInConfig.deviceServiceName);
    return 2;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  DeviceServiceOptions options;
  options.socketPath = FormatPipeName();
  options.stop = &g_stop;
  return RunDeviceService(options);
}
