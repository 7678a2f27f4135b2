/*
 * Keeps one connection between this process and the device service and passes request and reply
 * records over it. An operation calls EnsureDeviceService, then ConnectServicePipe, which listens,
 * accepts one client and checks its process id, then ExchangePipeSessionKey and finally
 * TransactServicePipe. The two sockets and the path are shared by the whole process and change
 * under g_pipeMutex. A failed connection or record transfer drops them all through
 * ClosePipeLocked, so the next operation starts with a new listener.
 */
#include "transport/service_pipe.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "common/byte_array_buffer.h"
#include "common/lock_guard.h"
#include "common/secure_wipe.h"
#include "crypto/crypto_helpers.h"
#include "platform/pipe_socket.h"
#include "platform/service_control.h"
#include "transport/built_in_config.h"
#include "transport/pipe_message.h"
#include "transport/transport.h"

namespace {

// Process-wide pipe state. Callers hold the token lock; the mutex only keeps the state itself
// consistent when the functions are called from several threads without it.
std::recursive_mutex g_pipeMutex;
int g_listenFd = -1;     // listening socket while we wait for the service
int g_pipeFd = -1;       // connected socket; -1: no pipe
std::string g_pipePath;  // the socket path the listener was made at

// Atomic because the setters do not take g_pipeMutex; a changed value applies from the next wait
// that loads it.
std::atomic<int> g_connectTimeoutMs{kServicePipeConnectTimeoutMs};
std::atomic<int> g_replyTimeoutMs{kServicePipeReplyTimeoutMs};

// The caller holds g_pipeMutex. Resetting the descriptors matters, because the system may reuse a
// closed number for another file; the path is cleared last since closing the listener needs it.
void ClosePipeLocked() {
  ClosePipeSocket(g_pipeFd);
  g_pipeFd = -1;
  ClosePipeListener(g_listenFd, g_pipePath);
  g_listenFd = -1;
  g_pipePath.clear();
}

// A service that is stopping or pausing counts as needing a start. One already starting does not,
// since the connection wait gives it time to come up.
bool NeedsStart(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped:
    case ServiceState::StopPending:
    case ServiceState::ContinuePending:
    case ServiceState::PausePending:
    case ServiceState::Paused:
      return true;
    case ServiceState::Running:
    case ServiceState::StartPending:
      return false;
  }
  return false;
}

// The 16 randoms of a key exchange, wiped on every way out.
struct RandomBuffer {
  ByteArrayBuffer bytes{PIPE_RANDOM_LENGTH + 1};
  ~RandomBuffer() { bytes.Clear(); }
};

}  // namespace

void SetServicePipeConnectTimeoutMs(int timeoutMs) {
  g_connectTimeoutMs.store(timeoutMs > 0 ? timeoutMs : kServicePipeConnectTimeoutMs);
}

void SetServicePipeReplyTimeoutMs(int timeoutMs) {
  g_replyTimeoutMs.store(timeoutMs > 0 ? timeoutMs : kServicePipeReplyTimeoutMs);
}

int EnsureDeviceService(const char* serviceName) {
  if (serviceName == nullptr || serviceName[0] == '\0') return TR_SYSTEM_ERROR;
  ServiceControl& control = GetServiceControl();
  ServiceStatus status;
  switch (control.Query(serviceName, status)) {
    case ServiceQuery::Ok:
      break;
    case ServiceQuery::ManagerUnavailable:
    case ServiceQuery::NotInstalled:
      return TR_SYSTEM_ERROR;
    case ServiceQuery::Failed:
      return TR_SERVICE_FAILED;
  }
  if (!NeedsStart(status.state)) return 0;
  if (!control.Start(serviceName)) {
    // Drops any connection left from an earlier run of the service, so that it is not reused.
    CloseServicePipe();
    return TR_SERVICE_FAILED;
  }
  return 0;  // the start is not waited for; the connection wait covers it
}

std::string FormatPipeName() { return PipeSocketPath(BuiltInConfig.deviceServiceName); }

// ConnectServicePipe calls this with g_pipeMutex already held, which works because the mutex is
// recursive.
bool CreateServicePipe() {
  std::lock_guard<std::recursive_mutex> lock(g_pipeMutex);
  if (g_listenFd >= 0) return true;
  const std::string path = FormatPipeName();
  const int fd = CreatePipeListener(path);
  if (fd < 0) return false;
  g_listenFd = fd;
  g_pipePath = path;
  return true;
}

bool ConnectServicePipe() {
  std::lock_guard<std::recursive_mutex> lock(g_pipeMutex);
  // An open connection is reused, so the wait and the process check take place once per
  // connection.
  if (g_pipeFd >= 0) return true;
  if (!CreateServicePipe()) return false;

  int32_t peerPid = 0;
  // The mutex stays held during this wait, so other threads calling the pipe functions block until
  // it ends, by default up to 30 seconds.
  const int fd = AcceptPipeClient(g_listenFd, g_connectTimeoutMs.load(), peerPid);
  if (fd < 0) {
    ClosePipeLocked();
    return false;
  }
  // The client must be the device service's own process.
  ServiceStatus status;
  // Both ids start from or may hold 0, so mainPid must be positive; otherwise a service without a
  // main process could match a peer whose id was not filled in.
  const bool isService = GetServiceControl().Query(BuiltInConfig.deviceServiceName, status) == ServiceQuery::Ok &&
                         status.mainPid > 0 && status.mainPid == peerPid;
  if (!isService) {
    ClosePipeSocket(fd);
    ClosePipeLocked();
    return false;
  }
  g_pipeFd = fd;
  // Connected: nobody else needs to reach the socket any more.
  ClosePipeListener(g_listenFd, g_pipePath);
  g_listenFd = -1;
  g_pipePath.clear();
  // The handle is kept in the cache for later connections; TransactServicePipe locks this mutex
  // around each transaction.
  if (PipeAccessMutexCache().Handle() == nullptr) OpenOrCreateNamedMutex(PipeAccessMutexCache());
  return true;
}

void CloseServicePipe() {
  std::lock_guard<std::recursive_mutex> lock(g_pipeMutex);
  ClosePipeLocked();
}

bool IsServicePipeConnected() {
  std::lock_guard<std::recursive_mutex> lock(g_pipeMutex);
  return g_pipeFd >= 0;
}

int TransactServicePipe(const ByteArray& request, ByteArray& reply) {
  std::lock_guard<std::recursive_mutex> lock(g_pipeMutex);
  if (g_pipeFd < 0) return TR_PIPE_NOT_OPEN;
  // Taken after g_pipeMutex; code that needs both must keep this order or risk a deadlock.
  LockGuard pipeAccess(PipeAccessMutexCache());

  const int timeoutMs = g_replyTimeoutMs.load();
  if (PipeSendRecord(g_pipeFd, request.Data(), request.Length(), timeoutMs) != PipeIoResult::Ok) {
    ClosePipeLocked();
    return TR_PIPE_WRITE_FAILED;
  }
  std::vector<uint8_t> received;
  if (PipeReceiveRecord(g_pipeFd, received, PIPE_MAX_MESSAGE_LENGTH, timeoutMs) != PipeIoResult::Ok) {
    // A late reply would be taken for the answer to the next request: start afresh.
    ClosePipeLocked();
    return TR_PIPE_READ_FAILED;
  }
  // An empty record counts as success and adds nothing, so the caller finds the fault when it
  // decodes the reply.
  const int appended = received.empty() ? 1 : reply.Append(received.data(), static_cast<uint32_t>(received.size()));
  // Replies can carry key material, such as the service's random bytes or the channel key, so the
  // temporary copy is wiped even when the append failed.
  SecureWipe(received.data(), received.size());
  return appended ? 0 : TR_PIPE_READ_FAILED;
}

// Sends the client's random bytes, receives the service's, and derives the key from both. The
// messages are packed and decoded with no session key set, since none exists yet. On failure key
// and keyLength are not written.
int ExchangePipeSessionKey(uint8_t* key, int32_t* keyLength) {
  if (key == nullptr || keyLength == nullptr) return TR_BAD_KEY_EXCHANGE;
  if (!ConnectServicePipe()) return TR_PIPE_CONNECT_FAILED;

  RandomBuffer client;
  if (GenerateRandomBytes(static_cast<int>(PIPE_RANDOM_LENGTH), client.bytes) != 0 ||
      client.bytes.Length() != PIPE_RANDOM_LENGTH) {
    return TR_BAD_KEY_EXCHANGE;
  }
  ByteArray request;
  {
    PipeKeyExchangeRequest message;
    message.Pack(request, ByteArray(client.bytes));
  }
  ByteArray replyBytes;
  const int transacted = TransactServicePipe(request, replyBytes);
  if (transacted != 0) return transacted;

  PipeKeyExchangeReply reply;
  reply.Decode(replyBytes);
  TLVStruct result;
  TLVStruct server;
  if (reply.Code() != PIPE_MSG_KEY_EXCHANGE_REPLY) return TR_BAD_REPLY;
  if (!reply.GetItem(0, result) || result.GetTag() != PIPE_TAG_RESULT) return TR_BAD_REPLY;
  int32_t code = 0;
  if (!ParsePipeResult(result.GetValue(), code)) return TR_BAD_REPLY;
  // The data item is required even when the service reports an error; its length is checked after
  // the result, so a failed exchange returns the service's own code.
  if (!reply.GetItem(1, server) || server.GetTag() != PIPE_TAG_DATA) return TR_BAD_REPLY;
  if (code != 0) return code;
  // The derivation is given a bare pointer without a length, so the size has to be settled here.
  if (server.GetValueLength() != PIPE_RANDOM_LENGTH) return TR_BAD_KEY_EXCHANGE;
  DerivePipeSessionKey(client.bytes.Data(), server.GetValue().Data(), key, keyLength);
  return 0;
}
