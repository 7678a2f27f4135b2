#pragma once
// Our device service: it connects to the library's socket and carries out open, connect,
// exchange and close on the token through the direct path, answering each request after a key
// exchange. It serves every library process that listens on the socket, one session per process,
// and closes the tokens a session opened when that session ends.
//
// The service serves only library processes of the users it allows: on connecting it reads the
// listener's user id (SO_PEERCRED) and leaves at once a socket held by any other user.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct DeviceServiceOptions {
  std::string socketPath;            // the library's socket (FormatPipeName())
  int connectRetryMs = 100;          // pause between attempts while nobody listens
  bool stopAfterFirstSession = false;  // end when the first session ends (tests)
  const std::atomic<bool>* stop = nullptr;  // checked between waits; true ends the service
  // User ids whose library processes are served; empty: only the service's own user.
  std::vector<uint32_t> allowedUids;
};

// True when the listener at the other end of the connected socket `fd` runs as one of
// `allowedUids` (empty: the calling process's own user).
bool IsAllowedPipeListener(int fd, const std::vector<uint32_t>& allowedUids);

// Runs until `stop` turns true (or the first session ends, when asked). 0.
int RunDeviceService(const DeviceServiceOptions& options);

// Serves one connected session until the peer goes away or `stop` turns true; closes the tokens
// the session opened. Returns when the session ends.
void ServeDeviceServiceSession(int fd, const std::atomic<bool>* stop);
