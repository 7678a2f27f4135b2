#include "transport/device_service.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/byte_array_buffer.h"
#include "common/secure_wipe.h"
#include "crypto/crypto_helpers.h"
#include "platform/pipe_socket.h"
#include "transport/pipe_message.h"
#include "transport/scsi_pass_through.h"
#include "transport/secure_channel.h"
#include "transport/transport.h"

namespace {

constexpr int kIdlePollMs = 200;        // how often an idle session looks at the stop flag
constexpr int kReplySendTimeoutMs = 10000;
// Our result for a request naming a token that is not open in this session, or that no token
// answers to.
constexpr int32_t kUnknownToken = TR_OPEN_FAILED;
// Our result for a request without the items it needs.
constexpr int32_t kBadRequest = -1;

// Requests of all sessions are carried out one at a time.
std::mutex g_workMutex;

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

void PauseMs(int ms) {
  timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

class Session {
 public:
  ~Session() {
    for (auto& entry : tokens_) DirectClose(*entry.second);
  }

  // Handles one received record; false ends the session.
  bool Handle(const ByteArray& record, ByteArray& replyBytes) {
    PipeMessage request(0);
    if (key_.length != 0) request.SetSessionKey(key_.bytes, key_.length);
    if (!request.Decode(record)) return false;
    if (request.Code() == PIPE_MSG_KEY_EXCHANGE_REQUEST) return KeyExchange(request, replyBytes);
    // Every other request needs the key of the exchange just before it; it serves one request.
    if (key_.length == 0) return false;
    PipeMessage reply(request.Code() + 1);
    reply.SetSessionKey(key_.bytes, key_.length);
    bool known = true;
    {
      std::lock_guard<std::mutex> lock(g_workMutex);
      switch (request.Code()) {
        case PIPE_MSG_OPEN_REQUEST: Open(request, reply); break;
        case PIPE_MSG_CONNECT_REQUEST: Connect(request, reply); break;
        case PIPE_MSG_EXCHANGE_REQUEST: Exchange(request, reply); break;
        case PIPE_MSG_CLOSE_REQUEST: Close(request, reply); break;
        default: known = false; break;
      }
    }
    if (known) reply.Encode(replyBytes);
    reply.SetSessionKey(nullptr, 0);
    key_.Wipe();
    return known;
  }

 private:
  static bool Item(const PipeMessage& message, int32_t index, uint32_t tag, TLVStruct& item) {
    return message.GetItem(index, item) && item.GetTag() == tag;
  }

  // The token number of item 0, or 0 (never given out) when there is none.
  static uint32_t RequestNumber(const PipeMessage& request) {
    TLVStruct item;
    uint32_t number = 0;
    if (!Item(request, 0, PIPE_TAG_HANDLE, item) || !ReadPipeHandle(item.GetValue(), number)) return 0;
    return number;
  }

  DeviceOpenInfo* Find(const PipeMessage& request) {
    auto found = tokens_.find(RequestNumber(request));
    return found == tokens_.end() ? nullptr : found->second.get();
  }

  bool KeyExchange(const PipeMessage& request, ByteArray& replyBytes) {
    key_.Wipe();
    PipeKeyExchangeReply reply;
    TLVStruct client;
    ByteArrayBuffer server(PIPE_RANDOM_LENGTH + 1);
    if (!Item(request, 0, PIPE_TAG_DATA, client) || client.GetValueLength() != PIPE_RANDOM_LENGTH) {
      reply.AddItem(MakePipeResultItem(TR_BAD_KEY_EXCHANGE));
      reply.AddItem(MakePipeItem(PIPE_TAG_DATA, ByteArray()));
    } else if (GenerateRandomBytes(static_cast<int>(PIPE_RANDOM_LENGTH), server) != 0 ||
               server.Length() != PIPE_RANDOM_LENGTH) {
      reply.AddItem(MakePipeResultItem(TR_BAD_KEY_EXCHANGE));
      reply.AddItem(MakePipeItem(PIPE_TAG_DATA, ByteArray()));
    } else {
      DerivePipeSessionKey(client.GetValue().Data(), server.Data(), key_.bytes, &key_.length);
      reply.AddItem(MakePipeResultItem(0));
      reply.AddItem(MakePipeItem(PIPE_TAG_DATA, ByteArray(server)));
    }
    server.Clear();
    reply.Encode(replyBytes);
    return true;
  }

  // The description must be that of a token our own enumeration finds: the service opens nothing
  // else, whatever the request says.
  void Open(const PipeMessage& request, PipeMessage& reply) {
    TLVStruct description;
    int32_t result = kBadRequest;
    uint32_t number = 0;
    if (Item(request, 0, PIPE_TAG_DEV_DESC, description)) {
      result = kUnknownToken;
      std::vector<EnumeratedDevice> devices;
      TransportEnumDevices(devices);
      for (const EnumeratedDevice& device : devices) {
        if (device.Describe() != description.GetValue()) continue;
        auto info = std::make_unique<DeviceOpenInfo>();
        result = DirectOpen(device, *info);
        if (result == 0) {
          while (number == 0 || tokens_.count(number) != 0) number = nextNumber_++;
          tokens_[number] = std::move(info);
        }
        break;
      }
    }
    reply.AddItem(MakePipeResultItem(result));
    reply.AddItem(MakePipeHandleItem(number));
  }

  void Connect(const PipeMessage& request, PipeMessage& reply) {
    DeviceOpenInfo* info = Find(request);
    const int32_t result = info != nullptr ? DirectConnect(*info) : kUnknownToken;
    reply.AddItem(MakePipeResultItem(result));
    reply.AddItem(MakePipeHandleItem(info != nullptr ? RequestNumber(request) : 0));
    if (info != nullptr) {
      reply.AddItem(MakePipeItem(PIPE_TAG_CHANNEL_KEY, ByteArray(info->ChannelKey)));
      reply.AddItem(MakePipeItem(PIPE_TAG_PUB_KEY, ByteArray(info->tokenPublicModulus)));
    } else {
      reply.AddItem(MakePipeItem(PIPE_TAG_CHANNEL_KEY, ByteArray()));
      reply.AddItem(MakePipeItem(PIPE_TAG_PUB_KEY, ByteArray()));
    }
  }

  // The command travels plain; the channel of the connection made here wraps it.
  void Exchange(const PipeMessage& request, PipeMessage& reply) {
    DeviceOpenInfo* info = Find(request);
    TLVStruct command;
    ByteArray answer;
    int32_t result = kUnknownToken;
    if (info != nullptr) {
      result = Item(request, 3, PIPE_TAG_DATA, command) ? ExchangeSecureApdu(*info, command.GetValue(), answer)
                                                         : kBadRequest;
    }
    reply.AddItem(MakePipeResultItem(result));
    reply.AddItem(MakePipeItem(PIPE_TAG_DATA, answer));
  }

  void Close(const PipeMessage& request, PipeMessage& reply) {
    DeviceOpenInfo* info = Find(request);
    int32_t result = kUnknownToken;
    if (info != nullptr) {
      result = DirectClose(*info);
      tokens_.erase(RequestNumber(request));
    }
    // The reply names the token it closed (0 when the request named none we had open).
    reply.AddItem(MakePipeResultItem(result));
    reply.AddItem(MakePipeHandleItem(info != nullptr ? RequestNumber(request) : 0));
  }

  PipeSessionKey key_;
  std::map<uint32_t, std::unique_ptr<DeviceOpenInfo>> tokens_;
  uint32_t nextNumber_ = 1;
};

}  // namespace

void ServeDeviceServiceSession(int fd, const std::atomic<bool>* stop) {
  auto session = std::make_unique<Session>();
  while (!Stopped(stop)) {
    std::vector<uint8_t> record;
    const PipeIoResult received = PipeReceiveRecord(fd, record, PIPE_MAX_MESSAGE_LENGTH, kIdlePollMs);
    if (received == PipeIoResult::TimedOut) continue;
    if (received != PipeIoResult::Ok) break;
    ByteArray in(record.data(), static_cast<uint32_t>(record.size()));
    SecureWipe(record.data(), record.size());
    ByteArray out;
    if (!session->Handle(in, out)) break;
    if (PipeSendRecord(fd, out.Data(), out.Length(), kReplySendTimeoutMs) != PipeIoResult::Ok) break;
  }
  // The tokens the session opened are closed with it, under the work lock.
  std::lock_guard<std::mutex> lock(g_workMutex);
  session.reset();
}

bool IsAllowedPipeListener(int fd, const std::vector<uint32_t>& allowedUids) {
  int32_t pid = 0;
  uint32_t uid = 0;
  if (!GetPipePeerCredentials(fd, pid, uid)) return false;
  if (allowedUids.empty()) return uid == static_cast<uint32_t>(::geteuid());
  return std::find(allowedUids.begin(), allowedUids.end(), uid) != allowedUids.end();
}

int RunDeviceService(const DeviceServiceOptions& options) {
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Running> sessions;
  // Joins the sessions that have ended, so a long-running service does not pile them up.
  auto reap = [&sessions](bool all) {
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (all || it->done->load()) {
        it->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  };
  const int pauseMs = options.connectRetryMs > 0 ? options.connectRetryMs : 100;
  while (!Stopped(options.stop)) {
    const int fd = ConnectPipeSocket(options.socketPath);
    if (fd < 0) {
      PauseMs(pauseMs);
      continue;
    }
    if (!IsAllowedPipeListener(fd, options.allowedUids)) {
      // Somebody else holds the socket: say nothing to it and look again later.
      ClosePipeSocket(fd);
      PauseMs(pauseMs);
      continue;
    }
    if (options.stopAfterFirstSession) {
      ServeDeviceServiceSession(fd, options.stop);
      ClosePipeSocket(fd);
      break;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    sessions.push_back({std::thread([fd, stop = options.stop, done] {
                          ServeDeviceServiceSession(fd, stop);
                          ClosePipeSocket(fd);
                          done->store(true);
                        }),
                        done});
    reap(false);
    // Give the library time to take the connection and remove its socket before looking again.
    PauseMs(pauseMs);
  }
  reap(true);
  return 0;
}
