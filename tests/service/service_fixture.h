#pragma once
// Two-process set-up for the service path: the library's side runs in the test process with
// iexplore.exe host facts, a scripted service manager and the socket and lock files in a fresh
// directory; the device service (or a scripted peer) runs in a forked child that reaches the
// emulated token installed before the fork. Every child is killed and reaped in TearDown.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_array_buffer.h"
#include "emulator/emulated_device_set.h"
#include "platform/host_facts.h"
#include "platform/named_lock.h"
#include "platform/pipe_socket.h"
#include "platform/service_control.h"
#include "transport/built_in_config.h"
#include "transport/device_service.h"
#include "transport/pipe_message.h"
#include "transport/service_pipe.h"
#include "transport/transport.h"

namespace service_test {

using Bytes = std::vector<uint8_t>;

inline ByteArray ToArray(const Bytes& bytes) { return ByteArray(bytes.data(), static_cast<uint32_t>(bytes.size())); }
inline Bytes ToBytes(const ByteArray& array) { return Bytes(array.Data(), array.Data() + array.Length()); }
inline Bytes ToBytes(const ByteArrayBuffer& buffer) { return Bytes(buffer.Data(), buffer.Data() + buffer.Length()); }

// The reply a scripted peer sends to a request (not the key exchange), given the session key.
// An empty result sends nothing and ends the peer.
using ReplyMaker = std::function<Bytes(int32_t requestCode, const uint8_t* key)>;
// The key-exchange reply of a scripted peer; empty: the proper one.
using KeyExchangeMaker = std::function<Bytes(const uint8_t* serverRandom)>;

// A reply of `code` with the given items, scrambled with `key` (null: plain).
inline Bytes MakeReply(int32_t code, const std::vector<TLVStruct>& items, const uint8_t* key) {
  PipeMessage reply(code);
  if (key != nullptr) reply.SetSessionKey(key, 16);
  for (const TLVStruct& item : items) reply.AddItem(item);
  ByteArray out;
  reply.Encode(out);
  return ToBytes(out);
}
inline TLVStruct ResultItem(const char* text) { return MakePipeItem(PIPE_TAG_RESULT, ByteArray(text)); }
inline TLVStruct BytesItem(uint32_t tag, const Bytes& value) { return MakePipeItem(tag, ToArray(value)); }

// The token's command set for these tests: INS 0x50 answers eight 0xA5 bytes and 90 00, every
// other command 69 82.
class FixedApplet : public CardApplet {
 public:
  Bytes Process(const Bytes& apdu) override {
    if (apdu.size() >= 2 && apdu[1] == 0x50) {
      Bytes answer(8, 0xA5);
      answer.push_back(0x90);
      answer.push_back(0x00);
      return answer;
    }
    return {0x69, 0x82};
  }
};

class ServicePathTest : public ::testing::Test {
 protected:
  // The bound on every wait for the other process.
  static constexpr int kWaitMs = 30000;

  static void SetUpTestSuite() { key_ = EmulatedTokenKey::Generate(); }
  static void TearDownTestSuite() { key_.reset(); }

  void SetUp() override {
    char pattern[] = "/tmp/skf-service-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    SetPipeSocketDirectory(directory_);
    SetNamedLockDirectory(directory_);
    // Generous bounds for a loaded machine; every wait ends as soon as its peer is there.
    SetServicePipeConnectTimeoutMs(kWaitMs);
    SetServicePipeReplyTimeoutMs(kWaitMs);
    token_ = &set_.AddToken("vid_1ea8&pid_c011", std::string(), key_, true);
    token_->SetApplet(std::make_unique<FixedApplet>());
    InstallEmulatedDeviceSet(&set_);
    InstallHostFacts(&facts_);
    ResetHostFlag();
    InstallServiceControl(&control_);
  }

  void TearDown() override {
    CloseServicePipe();
    for (pid_t child : children_) StopChild(child);
    children_.clear();
    InstallServiceControl(nullptr);
    InstallEmulatedDeviceSet(nullptr);
    InstallHostFacts(nullptr);
    ResetHostFlag();
    SetServicePipeConnectTimeoutMs(0);
    SetServicePipeReplyTimeoutMs(0);
    SetPipeSocketDirectory("");
    SetNamedLockDirectory("");
    RemoveDirectory();
  }

  // Forks a child that never returns into the test: it runs `body` and ends.
  pid_t Fork(const std::function<int()>& body) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(3);
      _exit(body());
    }
    if (child > 0) children_.push_back(child);
    return child;
  }

  // Our device service in a child; the service manager reports it running under its pid.
  pid_t StartService(std::vector<uint32_t> allowedUids = {}) {
    const std::string path = FormatPipeName();
    const pid_t child = Fork([path, allowedUids] {
      DeviceServiceOptions options;
      options.socketPath = path;
      options.connectRetryMs = 10;
      options.allowedUids = allowedUids;
      return RunDeviceService(options);
    });
    control_.SetQuery(ServiceQuery::Ok, ServiceState::Running, child);
    return child;
  }

  // A scripted peer in a child: answers the key exchange (properly, or as `keyExchange` says)
  // and every other request with `reply`.
  pid_t StartScriptedPeer(ReplyMaker reply, KeyExchangeMaker keyExchange = nullptr) {
    const std::string path = FormatPipeName();
    const pid_t child = Fork([path, reply, keyExchange] {
      int fd = -1;
      const time_t deadline = time(nullptr) + kWaitMs / 1000;
      while (fd < 0 && time(nullptr) <= deadline) {
        fd = ConnectPipeSocket(path);
        if (fd < 0) Pause(5);
      }
      if (fd < 0) return 4;
      uint8_t key[16] = {};
      for (;;) {
        std::vector<uint8_t> record;
        if (PipeReceiveRecord(fd, record, PIPE_MAX_MESSAGE_LENGTH, kWaitMs) != PipeIoResult::Ok) return 0;
        PipeMessage request(0);
        request.SetSessionKey(key, 16);
        request.Decode(ByteArray(record.data(), static_cast<uint32_t>(record.size())));
        Bytes out;
        if (request.Code() == PIPE_MSG_KEY_EXCHANGE_REQUEST) {
          TLVStruct client;
          request.GetItem(0, client);
          uint8_t server[16];
          for (int i = 0; i < 16; ++i) server[i] = static_cast<uint8_t>(0x30 + 5 * i);
          int32_t length = 0;
          if (client.GetValueLength() == 16) DerivePipeSessionKey(client.GetValue().Data(), server, key, &length);
          out = keyExchange ? keyExchange(server)
                            : MakeReply(PIPE_MSG_KEY_EXCHANGE_REPLY,
                                        {ResultItem("0"), BytesItem(PIPE_TAG_DATA, Bytes(server, server + 16))},
                                        nullptr);
        } else {
          out = reply(request.Code(), key);
        }
        if (out.empty()) return 0;
        if (PipeSendRecord(fd, out.data(), out.size(), kWaitMs) != PipeIoResult::Ok) return 0;
      }
    });
    control_.SetQuery(ServiceQuery::Ok, ServiceState::Running, child);
    return child;
  }

  static void StopChild(pid_t child) {
    if (child <= 0) return;
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  void StopAndForget(pid_t child) {
    StopChild(child);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      if (*it == child) {
        children_.erase(it);
        break;
      }
    }
  }

  static void Pause(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }

  EnumeratedDevice Enumerated() {
    std::vector<EnumeratedDevice> devices;
    TransportEnumDevices(devices);
    EXPECT_EQ(devices.size(), 1u);
    return devices.empty() ? EnumeratedDevice() : devices[0];
  }

  // A device record of the emulated token for the service path.
  DeviceOpenInfo Record() {
    DeviceOpenInfo info;
    info.device = Enumerated();
    info.deviceHandle = 7;
    return info;
  }

  int Exchange(const DeviceOpenInfo& info, const Bytes& command, Bytes& answer) {
    ByteArray out = ToArray(answer);
    const int sw = TransportExchange(info, ToArray(command), out);
    answer = ToBytes(out);
    return sw;
  }

  bool SocketFileExists() { return access(FormatPipeName().c_str(), F_OK) == 0; }

  static std::shared_ptr<const EmulatedTokenKey> key_;
  std::string directory_;
  EmulatedDeviceSet set_;
  EmulatedToken* token_ = nullptr;
  FixedHostFacts facts_{"iexplore.exe", 6, 0x1234};
  ScriptedServiceControl control_;
  std::vector<pid_t> children_;

 private:
  void RemoveDirectory() {
    if (directory_.empty()) return;
    if (DIR* dir = opendir(directory_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((directory_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(directory_.c_str());
  }
};

inline std::shared_ptr<const EmulatedTokenKey> ServicePathTest::key_;

}  // namespace service_test
