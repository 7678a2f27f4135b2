// The emulated token's command reader: a fresh token with the card applet is fed command APDUs
// through its SCSI entry point, in the clear or wrapped in its secure channel. Steps that need a
// secret the fuzzer cannot compute (device authentication, PIN cryptograms, the channel key) are
// made by the harness from the fuzzer's content, so that the commands behind them are reached.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apdu/device_commands.h"
#include "emulator/channel_cipher.h"
#include "emulator/commands/token_applet.h"
#include "emulator/emulated_token.h"
#include "fuzz/fuzz_support.h"
#include "transport/secure_channel.h"

namespace {

using fuzz::Bytes;

const std::shared_ptr<const EmulatedTokenKey>& TokenKey() {
  static const std::shared_ptr<const EmulatedTokenKey> key = EmulatedTokenKey::Generate();
  return key;
}

const Bytes kDevKey{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
const Bytes kChannelKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

class Session {
 public:
  Session() : token_("/emulated/sg0", "vid_1ea8&pid_c011", TokenKey(), true) {
    token_.SetApplet(MakeCardApplet());
  }

  // One command, wrapped when the channel is up; the answer as the reader gets it (data, SW).
  Bytes Send(const Bytes& apdu) {
    Bytes command = apdu;
    if (channel_) {
      const Bytes sealed = emulator::ChannelEncrypt(kChannelKey, apdu);
      if (sealed.empty() || sealed.size() > 0xFFFF) return {};
      command = {0x80, 0xFD, 0x00, 0x00};
      if (sealed.size() <= 0xFF) {
        command.push_back(static_cast<uint8_t>(sealed.size()));
      } else {
        command.push_back(0x00);
        command.push_back(static_cast<uint8_t>(sealed.size() >> 8));
        command.push_back(static_cast<uint8_t>(sealed.size()));
      }
      command.insert(command.end(), sealed.begin(), sealed.end());
    }
    Bytes answer = Exchange(command);
    if (channel_ && answer.size() > 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00) {
      Bytes plain;
      FUZZ_CHECK(emulator::ChannelDecrypt(kChannelKey, answer.data(), answer.size() - 2, plain));
      answer = plain;
    }
    FUZZ_CHECK(answer.size() >= 2);
    const size_t n = answer.size();
    if (n >= 10 && apdu.size() >= 2 && apdu[1] == INS_GET_RANDOM && answer[n - 2] == 0x90 && answer[n - 1] == 0x00) {
      challenge_.assign(answer.begin(), answer.begin() + 8);
    }
    return answer;
  }

  // The channel set up with a key the harness knows.
  void OpenChannel() {
    ByteArray encrypted;
    Bytes modulus = TokenKey()->Modulus();
    std::reverse(modulus.begin(), modulus.end());
    if (!EncryptChannelKey(fuzz::ToArray(kChannelKey), fuzz::ToArray(modulus), encrypted)) return;
    Bytes install{0x80, 0xFA, 0x00, 0x00, 0x80};
    const Bytes body = fuzz::ToBytes(encrypted);
    install.insert(install.end(), body.begin(), body.end());
    const Bytes answer = Exchange(install);
    channel_ = answer.size() == 2 && answer[0] == 0x90 && answer[1] == 0x00;
  }

  // DEVICE AUTH with the right answer to the last challenge (a fresh one when there is none).
  void Authenticate() {
    if (challenge_.empty()) Send({0x80, INS_GET_RANDOM, 0x00, 0x00, 0x08});
    Bytes block = challenge_;
    block.resize(16, 0);
    Bytes command{0x80, INS_DEVICE_AUTH, 0x00, 0x00, 0x10};
    const Bytes response = Sm4Ecb(kDevKey, block);
    command.insert(command.end(), response.begin(), response.end());
    challenge_.clear();
    Send(command);
  }

  // CLA INS P1 P2, a prefix (its length, then its bytes: the AppId of the PIN commands) and the
  // cryptogram of "challenge || content" under the token's key.
  void SendCryptogram(fuzz::Input& record) {
    Bytes command = record.Take(4);
    command.resize(4, 0);
    const Bytes prefix = record.Take(record.Byte() % 8);
    Bytes content = challenge_;
    const Bytes rest = record.Rest();
    content.insert(content.end(), rest.begin(), rest.end());
    if (content.size() > 125) content.resize(125);
    Bytes block{0x00, 0x02};
    block.insert(block.end(), 125 - content.size(), 0x80);
    block.push_back(0x00);
    block.insert(block.end(), content.begin(), content.end());
    Bytes cryptogram;
    if (!TokenKey()->PublicRaw(block, cryptogram)) return;
    std::reverse(cryptogram.begin(), cryptogram.end());
    command.push_back(static_cast<uint8_t>(prefix.size() + cryptogram.size()));
    command.insert(command.end(), prefix.begin(), prefix.end());
    command.insert(command.end(), cryptogram.begin(), cryptogram.end());
    challenge_.clear();
    Send(command);
  }

  // A created and opened application "APP" (AppId 00 01), PINs "admin" and "user".
  void MakeApplication() {
    Authenticate();
    ByteArray record;
    BuildApplicationRecord(ByteArray("APP"), ByteArray("admin"), 5, ByteArray("user"), 3, 0xFF, record);
    ByteArray create;
    BuildCreateApplicationApdu(create, record);
    Send(fuzz::ToBytes(create));
    ByteArray name(32, 0);
    std::copy_n("APP", 3, name.Data());
    ByteArray open;
    BuildOpenApplicationApdu(open, name);
    Send(fuzz::ToBytes(open));
  }

  // The bytes as the SCSI entry point receives them; the answer must still carry a status word.
  void Raw(const Bytes& command) { FUZZ_CHECK(Exchange(command).size() >= 2); }

  void PowerCycle() {
    token_.PowerCycle();
    channel_ = false;
    challenge_.clear();
  }

 private:
  Bytes Exchange(const Bytes& command) {
    const uint8_t write[6] = {SCSI_VENDOR_OPCODE, SCSI_SUB_WRITE_APDU, 0, 0, 0, 1};
    const uint8_t read[6] = {SCSI_VENDOR_OPCODE, SCSI_SUB_READ_RESPONSE, 0, 0, 0, 1};
    Bytes sent = command;
    size_t moved = 0;
    if (!token_.HandleScsi(write, sizeof(write), true, sent.data(), sent.size(), 50, moved)) return {0x6F, 0x00};
    Bytes area(2048);
    moved = 0;
    if (!token_.HandleScsi(read, sizeof(read), false, area.data(), area.size(), 50, moved)) return {0x6F, 0x00};
    FUZZ_CHECK(moved <= area.size());
    area.resize(moved);
    return area;
  }

  static Bytes Sm4Ecb(const Bytes& key, const Bytes& in) {
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
  }

  EmulatedToken token_;
  bool channel_ = false;
  Bytes challenge_;
};

}  // namespace

// Input: a set-up byte (bit 0: secure channel, bit 1: application "APP" created and open), then
// records: a kind byte and a piece (BE16 length, bytes). Kinds (modulo 5): 0 a raw command APDU,
// 1 device authentication, 2 a cryptogram command built from the piece, 3 power cycle, 4 the
// piece sent to the SCSI entry point as it is, never wrapped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x8000) return 0;
  fuzz::Input input(data, size);
  const uint8_t setup = input.Byte();
  Session session;
  if (setup & 1) session.OpenChannel();
  if (setup & 2) session.MakeApplication();
  for (int records = 0; !input.Empty() && records < 64; ++records) {
    const uint8_t kind = input.Byte() % 5;
    const Bytes piece = input.Piece();
    switch (kind) {
      case 0: session.Send(piece); break;
      case 1: session.Authenticate(); break;
      case 2: {
        fuzz::Input record(piece.data(), piece.size());
        session.SendCryptogram(record);
        break;
      }
      case 3: session.PowerCycle(); break;
      default: session.Raw(piece); break;
    }
  }
  return 0;
}
