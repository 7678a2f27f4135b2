#pragma once
// The device-service pipe as a Unix-domain socket of type SOCK_SEQPACKET: one record per message,
// record boundaries kept, like a message-mode pipe. The library listens, the device service
// connects. Plain C++ and libc only.
//
// - The socket lives at PipeSocketDirectory() + "/" + "<service name>_pipe".
// - The socket file is created with mode 0600: only the library's own user (and the superuser
//   the device service runs as) can connect; the library also checks the peer's process.
// - Writes use MSG_NOSIGNAL: a dead peer is an error, never a SIGPIPE.
// - Every wait the library makes has a time-out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Directory of the socket files: "/tmp" unless the build defines SKF_PIPE_SOCKET_DIR.
std::string PipeSocketDirectory();
// Test seam: sockets made or reached from now on live in `directory` ("" restores the default).
void SetPipeSocketDirectory(const std::string& directory);

// PipeSocketDirectory() + "/" + serviceName + "_pipe".
std::string PipeSocketPath(const std::string& serviceName);

enum class PipeIoResult {
  Ok,
  Failed,    // the call failed or the peer went away (end of file)
  TimedOut,  // nothing arrived in time
  TooLong,   // the record was longer than the room given (the record is dropped)
};

// Creates a listening socket at `path` (mode 0600, close-on-exec). A socket file left at the path
// by a process that is gone is replaced; a file that is not a socket, or a socket somebody still
// listens on, is left alone and the call fails. -1 on failure.
int CreatePipeListener(const std::string& path);
// Removes the socket file and closes the listening socket (nothing for -1).
void ClosePipeListener(int listenFd, const std::string& path);

// Waits up to `timeoutMs` for one client and accepts it: the connected socket (close-on-exec),
// or -1 (time-out or failure). `peerPid` receives the client's process id (SO_PEERCRED).
int AcceptPipeClient(int listenFd, int timeoutMs, int32_t& peerPid);

// Client side (the device service): connects to the socket at `path` without blocking; -1 when
// nobody listens or the listener's queue is full.
int ConnectPipeSocket(const std::string& path);

// The process id of the peer of a connected socket (SO_PEERCRED); false when it cannot be had.
bool GetPipePeerProcessId(int fd, int32_t& peerPid);
// The process and user id of the peer (SO_PEERCRED). On the connecting side these are the
// credentials the listener had when it started listening.
bool GetPipePeerCredentials(int fd, int32_t& peerPid, uint32_t& peerUid);

// Sends one record whole (MSG_NOSIGNAL). Failed when it cannot be sent whole within the
// time-out.
PipeIoResult PipeSendRecord(int fd, const uint8_t* data, size_t length, int timeoutMs);
// Receives one record of at most `maxLength` bytes into `out` (replacing its content), waiting up
// to `timeoutMs` (-1: no limit; only the device service's idle wait uses that). End of file is
// Failed; a longer record is TooLong.
PipeIoResult PipeReceiveRecord(int fd, std::vector<uint8_t>& out, size_t maxLength, int timeoutMs);

// Closes a connected socket (nothing for -1).
void ClosePipeSocket(int fd);
