#include "platform/pipe_socket.h"

#include "platform/fork_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#ifndef SKF_PIPE_SOCKET_DIR
#define SKF_PIPE_SOCKET_DIR "/tmp"
#endif

namespace {

std::mutex g_directoryMutex;
[[maybe_unused]] const bool g_directoryMutexAtFork = (AddForkLeafMutex(g_directoryMutex), true);
std::string g_directory;  // empty: the built-in directory

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int NewSocket(int flags = 0) { return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0); }

// Connects without blocking: a listener whose queue is full (or that never accepts) cannot hold
// the caller. 0 connected; otherwise the errno of the attempt (EAGAIN: the queue is full).
int ConnectNonBlocking(int fd, const sockaddr_un& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Waits for `events` on fd; 1 ready, 0 timed out, -1 failure. timeoutMs < 0: no limit.
int WaitFor(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// True when somebody accepts connections on the socket at `address`. The probe reaches a live
// listener as a client; the callers hold the token lock, so no other library process of this
// machine is waiting on that listener at the same time.
bool SomebodyListens(const sockaddr_un& address) {
  const int probe = NewSocket(SOCK_NONBLOCK);
  if (probe < 0) return true;  // cannot tell: leave the file alone
  const int error = ConnectNonBlocking(probe, address);
  ::close(probe);
  // Only a refused connection proves the listener gone; a full queue (EAGAIN) is a live one.
  return error != ECONNREFUSED && error != ENOENT;
}

}  // namespace

std::string PipeSocketDirectory() {
  std::lock_guard<std::mutex> lock(g_directoryMutex);
  return g_directory.empty() ? std::string(SKF_PIPE_SOCKET_DIR) : g_directory;
}

void SetPipeSocketDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(g_directoryMutex);
  g_directory = directory;
}

std::string PipeSocketPath(const std::string& serviceName) {
  return PipeSocketDirectory() + "/" + serviceName + "_pipe";
}

int CreatePipeListener(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) return -1;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) {
    // Replace only a socket file whose listener is gone.
    if (!S_ISSOCK(info.st_mode) || SomebodyListens(address)) return -1;
    if (::unlink(path.c_str()) != 0) return -1;
  }
  const int fd = NewSocket();
  if (fd < 0) return -1;
  // On Linux the socket file takes the mode of the socket's own inode (less the umask), so the
  // file is owner-only from the moment it exists.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  const bool bound = ok && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ok = bound && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && (info.st_mode & 077) == 0 &&
       info.st_uid == ::geteuid() && ::listen(fd, 4) == 0;
  if (!ok) {
    if (bound) ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

void ClosePipeListener(int listenFd, const std::string& path) {
  if (listenFd < 0) return;
  // While we listen nobody else can take the path, so the file there is ours: remove it first,
  // then stop listening.
  if (!path.empty()) ::unlink(path.c_str());
  ::close(listenFd);
}

int AcceptPipeClient(int listenFd, int timeoutMs, int32_t& peerPid) {
  if (listenFd < 0) return -1;
  if (WaitFor(listenFd, POLLIN, timeoutMs < 0 ? 0 : timeoutMs) != 1) return -1;
  int fd;
  do {
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!GetPipePeerProcessId(fd, peerPid)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectPipeSocket(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) return -1;
  // Sends and receives never block (MSG_DONTWAIT and a poll), so the socket may stay non-blocking.
  const int fd = NewSocket(SOCK_NONBLOCK);
  if (fd < 0) return -1;
  if (ConnectNonBlocking(fd, address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool GetPipePeerCredentials(int fd, int32_t& peerPid, uint32_t& peerUid) {
  ucred credentials;
  socklen_t length = sizeof credentials;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return false;
  }
  if (credentials.pid <= 0) return false;
  peerPid = static_cast<int32_t>(credentials.pid);
  peerUid = static_cast<uint32_t>(credentials.uid);
  return true;
}

bool GetPipePeerProcessId(int fd, int32_t& peerPid) {
  uint32_t uid = 0;
  return GetPipePeerCredentials(fd, peerPid, uid);
}

PipeIoResult PipeSendRecord(int fd, const uint8_t* data, size_t length, int timeoutMs) {
  if (fd < 0 || (data == nullptr && length != 0)) return PipeIoResult::Failed;
  for (;;) {
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<size_t>(sent) == length ? PipeIoResult::Ok : PipeIoResult::Failed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return PipeIoResult::Failed;
    const int ready = WaitFor(fd, POLLOUT, timeoutMs);
    if (ready == 0) return PipeIoResult::TimedOut;
    if (ready < 0) return PipeIoResult::Failed;
  }
}

PipeIoResult PipeReceiveRecord(int fd, std::vector<uint8_t>& out, size_t maxLength, int timeoutMs) {
  if (fd < 0) return PipeIoResult::Failed;
  for (;;) {
    const int ready = WaitFor(fd, POLLIN, timeoutMs);
    if (ready == 0) return PipeIoResult::TimedOut;
    if (ready < 0) return PipeIoResult::Failed;
    std::vector<uint8_t> buffer(maxLength == 0 ? 1 : maxLength, 0);
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return PipeIoResult::Failed;
    }
    if (got == 0) return PipeIoResult::Failed;  // end of file (an empty record is never sent)
    if (static_cast<size_t>(got) > maxLength) {
      std::fill(buffer.begin(), buffer.end(), 0);
      return PipeIoResult::TooLong;
    }
    buffer.resize(static_cast<size_t>(got));
    out.swap(buffer);
    std::fill(buffer.begin(), buffer.end(), 0);
    return PipeIoResult::Ok;
  }
}

void ClosePipeSocket(int fd) {
  if (fd >= 0) ::close(fd);
}
