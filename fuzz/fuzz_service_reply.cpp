// The library's side of the device-service pipe: the replies to open, connect, exchange and close,
// and to the key exchange before each, read by the service path. A peer thread plays the device
// service and answers with what the fuzzer wrote, scrambled with the agreed key when asked.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/named_lock.h"
#include "platform/pipe_socket.h"
#include "platform/service_control.h"
#include "transport/pipe_message.h"
#include "transport/service_path.h"
#include "transport/service_pipe.h"
#include "transport/transport.h"

namespace {

using fuzz::Bytes;

const uint8_t kServerRandom[PIPE_RANDOM_LENGTH] = {0x30, 0x35, 0x3A, 0x3F, 0x44, 0x49, 0x4E, 0x53,
                                                   0x58, 0x5D, 0x62, 0x67, 0x6C, 0x71, 0x76, 0x7B};

// What the peer answers to the requests of the current input.
struct Script {
  bool properKeyExchange = true;
  Bytes keyExchangeReply;  // used when not proper: the whole record
  bool raw = false;        // the reply record exactly as written
  bool scramble = true;    // otherwise: code = request + 1, the body scrambled with the key
  Bytes reply;
};

std::mutex g_mutex;
Script g_script;

Bytes Wire(int32_t code, const Bytes& body, const uint8_t* key) {
  Bytes value = body;
  if (key != nullptr) {
    for (size_t i = 0; i < value.size(); ++i) value[i] ^= key[i % PIPE_SESSION_KEY_LENGTH];
  }
  TLVStruct wire;
  wire.SetTag(static_cast<uint32_t>(code));
  wire.SetValue(fuzz::ToArray(value));
  return fuzz::ToBytes(wire.Encode());
}

Bytes Answer(const PipeMessage& request, const uint8_t* key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (request.Code() == PIPE_MSG_KEY_EXCHANGE_REQUEST) {
    if (!g_script.properKeyExchange) return g_script.keyExchangeReply;
    TLVStruct result = MakePipeResultItem(0);
    TLVStruct random = MakePipeItem(PIPE_TAG_DATA, ByteArray(kServerRandom, sizeof(kServerRandom)));
    Bytes body = fuzz::ToBytes(result.Encode());
    const Bytes tail = fuzz::ToBytes(random.Encode());
    body.insert(body.end(), tail.begin(), tail.end());
    return Wire(PIPE_MSG_KEY_EXCHANGE_REPLY, body, nullptr);
  }
  if (g_script.raw) return g_script.reply;
  return Wire(request.Code() + 1, g_script.reply, g_script.scramble ? key : nullptr);
}

// The device service: connects whenever the library listens, answers every record.
void Peer(std::string path) {
  for (;;) {
    const int fd = ConnectPipeSocket(path);
    if (fd < 0) {
      timespec pause{0, 200000};
      nanosleep(&pause, nullptr);
      continue;
    }
    uint8_t key[PIPE_SESSION_KEY_LENGTH] = {};
    for (;;) {
      std::vector<uint8_t> record;
      if (PipeReceiveRecord(fd, record, PIPE_MAX_MESSAGE_LENGTH, -1) != PipeIoResult::Ok) break;
      PipeMessage request(0);
      request.SetSessionKey(key, PIPE_SESSION_KEY_LENGTH);
      request.Decode(ByteArray(record.data(), static_cast<uint32_t>(record.size())));
      if (request.Code() == PIPE_MSG_KEY_EXCHANGE_REQUEST) {
        TLVStruct client;
        int32_t length = 0;
        if (request.GetItem(0, client) && client.GetValueLength() == PIPE_RANDOM_LENGTH) {
          DerivePipeSessionKey(client.GetValue().Data(), kServerRandom, key, &length);
        }
      }
      const Bytes out = Answer(request, key);
      if (PipeSendRecord(fd, out.data(), out.size(), 5000) != PipeIoResult::Ok) break;
    }
    ClosePipeSocket(fd);
  }
}

ScriptedServiceControl& Control() {
  static ScriptedServiceControl* control = new ScriptedServiceControl();
  return *control;
}

void SetUpOnce() {
  static bool done = [] {
    char pattern[] = "/tmp/skf-fuzz-service-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr) std::abort();
    SetPipeSocketDirectory(directory);
    SetNamedLockDirectory(directory);
    SetServicePipeConnectTimeoutMs(5000);
    SetServicePipeReplyTimeoutMs(5000);
    Control().SetQuery(ServiceQuery::Ok, ServiceState::Running, static_cast<int32_t>(getpid()));
    InstallServiceControl(&Control());
    std::thread(Peer, FormatPipeName()).detach();
    return true;
  }();
  (void)done;
}

void FillDevice(DeviceOpenInfo& info) {
  info.deviceHandle = 1;
  info.device.kind = DEVICE_KIND_SCSI;
  info.device.path = "/dev/sg1";
  info.device.usbId = "vid_1ea8&pid_c011";
}

}  // namespace

// Input: the operation (byte 0 modulo 4: open, connect, exchange, close), a flag byte (bit 0: the
// key-exchange reply is the first piece, as it is; bit 1: the reply is the next piece as it is;
// bit 2: the reply body travels unscrambled), then the reply body (or record) as a piece.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  SetUpOnce();
  fuzz::Input input(data, size);
  const uint8_t operation = input.Byte() % 4;
  const uint8_t flags = input.Byte();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script = Script();
    g_script.properKeyExchange = (flags & 1) == 0;
    if (!g_script.properKeyExchange) g_script.keyExchangeReply = input.Piece();
    g_script.raw = (flags & 2) != 0;
    g_script.scramble = (flags & 4) == 0;
    g_script.reply = input.Piece();
  }

  DeviceOpenInfo info;
  FillDevice(info);
  switch (operation) {
    case 0: {
      EnumeratedDevice device = info.device;
      ServicePathOpen(device, info);
      break;
    }
    case 1: {
      const int result = ServicePathConnect(info);
      FUZZ_CHECK(info.ChannelKey.Length() < CHANNEL_KEY_CAPACITY);
      FUZZ_CHECK(info.tokenPublicModulus.Length() < TOKEN_MODULUS_CAPACITY);
      (void)result;
      break;
    }
    case 2: {
      ByteArray answer("kept");
      const int result = ServicePathExchange(info, ByteArray("\x80\x04\x00\x00\x00", 5), answer);
      if (result == TR_BAD_REPLY) FUZZ_CHECK(answer == "kept");
      break;
    }
    default:
      ServicePathClose(info);
      break;
  }
  return 0;
}
