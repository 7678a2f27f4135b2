// What a token answers on the link below the command set: the secure channel's wrapped answers
// (decryption, padding, inner status word), GET RESPONSE chains, the plain exchange of the
// channel set-up, and the whole connect (information block, public key, key installation).
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/scsi_link.h"
#include "transport/device_records.h"
#include "transport/scsi_pass_through.h"
#include "transport/secure_channel.h"
#include "transport/token_enumeration.h"
#include "transport/transport.h"

namespace {

const uint8_t kChannelKey[CHANNEL_KEY_LENGTH] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

fuzz::ScriptedLink& Link() { return fuzz::InstalledLink(); }

void OpenInfo(DeviceOpenInfo& info, bool channel) {
  info.deviceHandle = 1;
  info.device.kind = DEVICE_KIND_SCSI;
  info.device.path = "/dev/sg1";
  const std::vector<ByteArray> ids = ConfiguredUsbIds();
  if (!ids.empty()) info.device.usbId = ids[0];
  if (channel) info.ChannelKey.Append(kChannelKey, sizeof(kChannelKey));
}

// An answer as the channel sends it: the piece encrypted under the channel key, then 90 00.
fuzz::Bytes Sealed(const fuzz::Bytes& piece) {
  ByteArray sealed;
  if (EncryptChannelData(fuzz::ToArray(piece), sealed, ByteArray(kChannelKey, sizeof(kChannelKey))) == 0) {
    return piece;
  }
  fuzz::Bytes out = fuzz::ToBytes(sealed);
  out.push_back(0x90);
  out.push_back(0x00);
  return out;
}

}  // namespace

// Input: a mode byte (low three bits: what runs; bit 3: the answers are sealed under the channel
// key by the token), a command piece, then the token's answers as pieces (BE16 length, bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  fuzz::Input input(data, size);
  const uint8_t mode = input.Byte();
  const bool seal = (mode & 0x08) != 0;
  const ByteArray command = fuzz::ToArray(input.Piece());
  std::vector<fuzz::Bytes> answers;
  while (!input.Empty() && answers.size() < 40) {
    const fuzz::Bytes piece = input.Piece();
    answers.push_back(seal ? Sealed(piece) : piece);
  }
  Link().Reset(answers);

  switch (mode & 0x07) {
    case 0:
    case 1: {  // one command, inside the channel or in the clear
      DeviceOpenInfo info;
      OpenInfo(info, (mode & 0x07) == 0);
      ByteArray answer("kept");
      const int sw = ExchangeSecureApdu(info, command, answer);
      FUZZ_CHECK(sw == -1 || sw == TR_EXCHANGE_FAILED || (sw >= 0 && sw <= 0xFFFF));
      FUZZ_CHECK(Link().written.size() <= 2 * (MAX_GET_RESPONSE_PER_EXCHANGE + 1));
      break;
    }
    case 2: {  // the unwrapped exchange of the channel set-up
      DeviceOpenInfo info;
      OpenInfo(info, false);
      ByteArray answer;
      ExchangePlainApdu(info, command, answer);
      break;
    }
    case 3: {  // the whole connect
      DeviceOpenInfo info;
      OpenInfo(info, false);
      const int result = DirectConnect(info);
      if (result == 0) {
        FUZZ_CHECK(info.tokenPublicModulus.Length() == TOKEN_MODULUS_LENGTH);
      } else {
        FUZZ_CHECK(info.ChannelKey.Length() == 0);
      }
      break;
    }
    case 4: {  // a channel answer on its own, with the length the caller gives
      ByteArray block(command);
      const uint32_t length = answers.empty() ? block.Length() : static_cast<uint32_t>(answers[0].size());
      const int n = DecryptChannelData(block, length, ByteArray(kChannelKey, sizeof(kChannelKey)));
      FUZZ_CHECK(n >= 0 && static_cast<uint32_t>(n) < length + 1);
      break;
    }
    default: {  // the information block alone
      ByteArray block;
      if (ScsiGetInfoBlock(1, block) == 0) FUZZ_CHECK(block.Length() <= SCSI_INFO_KEEP_LENGTH);
      break;
    }
  }
  return 0;
}
