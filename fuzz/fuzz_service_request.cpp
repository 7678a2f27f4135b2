// The device service's side of the pipe: one session fed the records a library process sends
// (key exchanges, open, connect, exchange and close requests, and anything else), over a socket
// pair, against one emulated token with the card applet.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "fuzz/fuzz_support.h"
#include "platform/pipe_socket.h"
#include "transport/device_service.h"
#include "transport/pipe_message.h"

namespace {

using fuzz::Bytes;

const uint8_t kClientRandom[PIPE_RANDOM_LENGTH] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kWaitMs = 5000;

void SetUpOnce() {
  static bool done = [] {
    auto* set = new EmulatedDeviceSet();  // lives as long as the process
    AddCardToken(*set, "vid_1ea8&pid_c011", "/emulated/sg0");
    InstallEmulatedDeviceSet(set);
    return true;
  }();
  (void)done;
}

// The library's end of one session, as the harness plays it.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}

  // Sends one record and reads the reply; false when the session has ended instead.
  bool Transact(const Bytes& record, Bytes& reply) {
    if (record.empty() || PipeSendRecord(fd_, record.data(), record.size(), kWaitMs) != PipeIoResult::Ok) return false;
    if (PipeReceiveRecord(fd_, reply, PIPE_MAX_MESSAGE_LENGTH, kWaitMs) != PipeIoResult::Ok) return false;
    // Every reply is a well-formed message.
    PipeMessage message(0);
    FUZZ_CHECK(message.Decode(fuzz::ToArray(reply)));
    return true;
  }

  bool KeyExchange() {
    ByteArray request;
    PipeKeyExchangeRequest message;
    message.Pack(request, ByteArray(kClientRandom, sizeof(kClientRandom)));
    Bytes reply;
    if (!Transact(fuzz::ToBytes(request), reply)) return false;
    PipeKeyExchangeReply decoded;
    decoded.Decode(fuzz::ToArray(reply));
    TLVStruct server;
    if (decoded.GetItem(1, server) && server.GetValueLength() == PIPE_RANDOM_LENGTH) {
      DerivePipeSessionKey(kClientRandom, server.GetValue().Data(), key_, &keyLength_);
    }
    return true;
  }

  // A request of `code` whose body (its items, as the fuzzer wrote them) is scrambled with the key.
  bool Request(int32_t code, const Bytes& body) {
    Bytes value = body;
    for (size_t i = 0; i < value.size(); ++i) value[i] ^= key_[i % PIPE_SESSION_KEY_LENGTH];
    TLVStruct wire;
    wire.SetTag(static_cast<uint32_t>(code));
    wire.SetValue(fuzz::ToArray(value));
    Bytes reply;
    return Transact(fuzz::ToBytes(wire.Encode()), reply);
  }

 private:
  int fd_;
  uint8_t key_[PIPE_SESSION_KEY_LENGTH] = {};
  int32_t keyLength_ = 0;
};

}  // namespace

// Input: records, each a kind byte and a piece (BE16 length, bytes). Kind (modulo 3): 0 the piece
// is sent as it is; 1 a proper key exchange; 2 a key exchange, then a request whose code is
// 0x1003 + (the piece's first byte modulo 8) and whose body is the rest of the piece, scrambled
// with the agreed key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  SetUpOnce();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return 0;
  const std::atomic<bool> stop{false};
  std::thread service([&] {
    ServeDeviceServiceSession(fds[1], &stop);
    shutdown(fds[1], SHUT_RDWR);  // the library's end sees the session end at once
  });

  Client client(fds[0]);
  fuzz::Input input(data, size);
  bool going = true;
  for (int records = 0; going && !input.Empty() && records < 32; ++records) {
    const uint8_t kind = input.Byte() % 3;
    const Bytes piece = input.Piece();
    if (kind == 0) {
      Bytes reply;
      going = client.Transact(piece, reply);
    } else {
      going = client.KeyExchange();
      if (going && kind == 2) {
        const int32_t code = PIPE_MSG_OPEN_REQUEST + (piece.empty() ? 0 : piece[0] % 8);
        going = client.Request(code, Bytes(piece.empty() ? piece.begin() : piece.begin() + 1, piece.end()));
      }
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  service.join();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
