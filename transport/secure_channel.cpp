/*
 * Sets up a connection to a token over SCSI and then carries command APDUs to it, encrypted once a
 * key is agreed. DirectConnect runs ConnectSteps: the information block, the model command, the
 * key set-up through ExchangePlainApdu, then a public key read through ExchangeSecureApdu. The
 * shared state is DeviceOpenInfo: an empty ChannelKey means plain traffic and a set one means
 * wrapping, so the key has to be cleared when set-up fails. The unit must already be open, since
 * its handle is taken from that record.
 */
#include "transport/secure_channel.h"

#include <vector>

#include "common/byte_array_buffer.h"
#include "crypto/crypto_helpers.h"
#include "transport/scsi_pass_through.h"
#include "transport/token_enumeration.h"
#include "transport/transport.h"

namespace {

constexpr uint8_t kReadPublicKey[] = {0x80, 0xF8, 0x00, 0x02, 0x80};
constexpr uint8_t kInstallKeyHeader[] = {0x80, 0xFA, 0x00, 0x00, 0x80};
constexpr uint8_t kWrappedHeader[] = {0x80, 0xFD, 0x00, 0x00};
constexpr uint32_t kModulusLength = TOKEN_MODULUS_LENGTH;
constexpr uint32_t kMinimumPadding = 8;   // PKCS#1 v1.5: at least 8 random bytes
constexpr int kRandomDraws = 8;

// Needs at least two bytes, which callers check first; with fewer, the unsigned n - 2 would wrap.
// The final bytes 6D 00 give 0x6D00.
int StatusWordOf(const ByteArray& response) {
  const uint8_t* bytes = response.Data();
  const uint32_t n = response.Length();
  return (bytes[n - 2] << 8) | bytes[n - 1];
}

bool IsGetResponse(const ByteArray& command) {
  return command.Length() >= 2 && command.Data()[0] == 0x00 && command.Data()[1] == 0xC0;
}

ByteArray GetResponseCommand(uint8_t count) {
  const uint8_t bytes[] = {0x00, 0xC0, 0x00, 0x00, count};
  return ByteArray(bytes, sizeof(bytes));
}

// The model command's P2 for the token's USB identifier: 1 for the second configured pair, 2 for
// the first; 0 for any other.
uint8_t ModelCommandP2(const ByteArray& usbId) {
  // The configured pairs come back lower-cased, non-empty and in order, so the identifier is
  // lower-cased too and an empty one matches nothing.
  const std::vector<ByteArray> pairs = ConfiguredUsbIds();
  const ByteArray id = usbId.ToLower();
  if (pairs.size() > 1 && id == pairs[1]) return 1;
  if (!pairs.empty() && id == pairs[0]) return 2;
  return 0;
}

// `count` non-zero random bytes.
bool NonZeroRandom(uint32_t count, ByteArray& out) {
  out.Clear();
  // Zero bytes are dropped because a zero marks the end of the padding. One draw gives 128 bytes,
  // normally enough for the 109 a 16-byte key needs; the limit on draws ends the loop if the
  // source keeps returning zeros.
  for (int draw = 0; draw < kRandomDraws && out.Length() < count; ++draw) {
    ByteArrayBuffer random(kModulusLength + 1);
    if (GenerateRandomBytes(static_cast<int>(kModulusLength), random) != 0 || random.Length() != kModulusLength) {
      out.Clear();
      return false;
    }
    for (uint32_t i = 0; i < random.Length() && out.Length() < count; ++i) {
      if (random.Data()[i] != 0 && out.AppendByte(random.Data()[i]) != 1) {
        out.Clear();
        return false;
      }
    }
  }
  if (out.Length() == count) return true;
  out.Clear();
  return false;
}

}  // namespace

int Pkcs5Pad(ByteArray& data, uint32_t blockSize) {
  // The count is written as a byte value, so blocks over 255 are refused. With 8-byte blocks, 5
  // bytes gain three bytes of 03, and 8 bytes gain a whole block of 08, so there is padding to
  // remove whatever the length.
  if (blockSize == 0 || blockSize > 255) return 0;
  const uint32_t n = blockSize - data.Length() % blockSize;
  for (uint32_t i = 0; i < n; ++i) data.AppendByte(static_cast<uint8_t>(n));
  return static_cast<int>(n);
}

bool Pkcs5CheckPad(const ByteArray& data, uint32_t blockSize) {
  const uint32_t n = data.Length();
  if (n == 0) return false;
  const uint8_t p = data.Data()[n - 1];
  // The last byte claims the padding length; testing it against n as well keeps n - p from
  // wrapping below.
  if (p < 1 || p > blockSize || p > n) return false;
  for (uint32_t i = n - p; i < n; ++i) {
    if (data.Data()[i] != p) return false;
  }
  return true;
}

int EncryptChannelData(const ByteArray& input, ByteArray& output, const ByteArray& key) {
  ByteArray padded(input);
  if (padded.Length() != input.Length()) return 0;
  Pkcs5Pad(padded, CHANNEL_BLOCK_SIZE);
  if (padded.Length() % CHANNEL_BLOCK_SIZE != 0) return 0;
  ByteArray cipher;
  if (Des3Crypt(padded, key, cipher, kDes3EcbEncrypt, padded.Length(), ByteArray()) != 0 ||
      cipher.Length() != padded.Length()) {
    return 0;
  }
  // Assigned after the checks, so a failure leaves the caller's output as it was.
  output = cipher;
  return static_cast<int>(output.Length());
}

// A result of 0 covers two cases: a failure, which leaves data untouched, and plaintext that was
// nothing but padding, which empties it. With length 16 and a last plaintext byte of 03, 13 bytes
// remain.
int DecryptChannelData(ByteArray& data, uint32_t length, const ByteArray& key) {
  if (length < CHANNEL_BLOCK_SIZE || length % CHANNEL_BLOCK_SIZE != 0 || length > data.Length()) return 0;
  ByteArray plain;
  if (Des3Crypt(data, key, plain, kDes3EcbDecrypt, length, ByteArray()) != 0 || plain.Length() != length) return 0;
  if (!Pkcs5CheckPad(plain, CHANNEL_BLOCK_SIZE)) return 0;
  const uint32_t plainLength = length - plain.Data()[length - 1];
  if (plainLength == 0) {
    data.Clear();
    return 0;
  }
  data = plain.Left(plainLength);
  return static_cast<int>(data.Length());
}

bool EncryptChannelKey(const ByteArray& key, const ByteArray& modulus, ByteArray& output) {
  // The block spends 3 bytes on its fixed 00, 02 and 00 and at least 8 on padding, so the longest
  // key is 128 - 3 - 8 = 117 bytes.
  if (modulus.Length() != kModulusLength || key.IsEmpty() || key.Length() > kModulusLength - 3 - kMinimumPadding) {
    return false;
  }
  ByteArray bigEndianModulus(modulus);
  bigEndianModulus.Reverse();
  ByteArray reversedKey(key);
  reversedKey.Reverse();

  // 00 02, non-zero random bytes, 00, the reversed key.
  ByteArray block;
  ByteArray padding;
  if (!NonZeroRandom(kModulusLength - 3 - key.Length(), padding)) return false;
  block.AppendByte(0x00);
  block.AppendByte(0x02);
  block.Append(padding);
  block.AppendByte(0x00);
  block.Append(reversedKey);
  // The results of the appends above are not tested one by one; a failed one shows up here as a
  // wrong length.
  if (block.Length() != kModulusLength) return false;

  ByteArray encrypted;
  if (RsaPublicRaw(bigEndianModulus, block, encrypted) != 0 || encrypted.Length() != kModulusLength) return false;
  output = encrypted;  // least significant byte first, as the token takes it
  return output.Length() == kModulusLength;
}

int ExchangePlainApdu(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer) {
  if (info.device.kind != DEVICE_KIND_SCSI) return -1;
  ByteArray response;
  if (ScsiExchange(info.deviceHandle, command, response) != 0) return -1;
  if (response.Length() < 2) return -1;
  const int sw = StatusWordOf(response);
  if (sw == 0x9000) {
    answer = response.Left(response.Length() - 2);
    return sw;
  }
  // The low byte of 61 xx becomes the count to fetch: 61 80 is followed by 00 C0 00 00 80. The
  // second status word is returned as it is, even if it is another 61 xx.
  if ((sw >> 8) == 0x61) {
    answer.Clear();
    ByteArray more;
    if (ScsiExchange(info.deviceHandle, GetResponseCommand(static_cast<uint8_t>(sw & 0xFF)), more) != 0) {
      return TR_EXCHANGE_FAILED;
    }
    if (more.Length() < 2) return -1;
    answer = more.Left(more.Length() - 2);
    return StatusWordOf(more);
  }
  answer = response;
  return sw;
}

int ExchangeSecureApdu(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer) {
  const ByteArray key(info.ChannelKey);
  const bool channel = !key.IsEmpty();

  ByteArray toSend;
  if (channel && !IsGetResponse(command)) {
    ByteArray sealed;
    if (EncryptChannelData(command, sealed, key) == 0) return -1;
    toSend = ByteArray(kWrappedHeader, sizeof(kWrappedHeader));
    // Sealed lengths are multiples of 8, so the one-byte form ends at 248 (F8). A 248-byte command
    // pads to 256 and takes the three-byte form 00 01 00.
    if (sealed.Length() <= 0xFF) {
      toSend.AppendByte(static_cast<uint8_t>(sealed.Length()));
    } else {
      toSend.AppendByte(0x00);
      toSend.AppendByte(static_cast<uint8_t>(sealed.Length() >> 8));
      toSend.AppendByte(static_cast<uint8_t>(sealed.Length()));
    }
    toSend.Append(sealed);
  } else {
    toSend = command;
  }

  bool viaGetResponse = false;
  // Sends toSend, replacing it with a GET RESPONSE as long as the token answers 61 xx. The
  // response is new on each pass, so the answer comes from the last one alone.
  for (int getResponses = 0;;) {
    if (info.device.kind != DEVICE_KIND_SCSI) return -1;
    ByteArray response;
    if (ScsiExchange(info.deviceHandle, toSend, response) != 0) return TR_EXCHANGE_FAILED;
    if (response.Length() < 2) return -1;
    const int sw = StatusWordOf(response);

    if ((sw >> 8) == 0x61) {
      if (++getResponses > MAX_GET_RESPONSE_PER_EXCHANGE) return -1;
      toSend = GetResponseCommand(static_cast<uint8_t>(sw & 0xFF));
      viaGetResponse = true;
      continue;
    }

    if (channel) {
      if (sw != 0x9000) return sw;  // the answer is left as it was
      ByteArray plain = response.Left(response.Length() - 2);
      // The plaintext ends in the inner status word, so fewer than two bytes cannot be an answer.
      if (DecryptChannelData(plain, plain.Length(), key) == 0 || plain.Length() < 2) return -1;
      const int inner = StatusWordOf(plain);
      // After a GET RESPONSE the data is handed over with 90 00 only, otherwise the caller's
      // answer stays as it was. A direct reply replaces it whatever the inner status word.
      if (!viaGetResponse || inner == 0x9000) answer = plain.Left(plain.Length() - 2);
      return inner;
    }

    if (!viaGetResponse || sw == 0x9000) answer = response.Left(response.Length() - 2);
    return sw;
  }
}

int EstablishSecureChannel(DeviceOpenInfo& info) {
  ByteArray answer;
  const int sw = ExchangePlainApdu(info, ByteArray(kReadPublicKey, sizeof(kReadPublicKey)), answer);
  if (sw == 0x6D00) return 0;  // the token offers no channel
  if (sw != 0x9000 || answer.Length() < kModulusLength) return TR_CHANNEL_FAILED;
  const ByteArray modulus = answer.Left(kModulusLength);

  info.ChannelKey.Clear();
  if (GenerateRandomBytes(CHANNEL_KEY_LENGTH, info.ChannelKey) != 0 ||
      info.ChannelKey.Length() != static_cast<uint32_t>(CHANNEL_KEY_LENGTH)) {
    info.ChannelKey.Clear();
    return TR_CHANNEL_FAILED;
  }

  ByteArray encryptedKey;
  {
    const ByteArray key(info.ChannelKey);
    if (!EncryptChannelKey(key, modulus, encryptedKey)) {
      info.ChannelKey.Clear();
      return TR_CHANNEL_FAILED;
    }
  }

  // The header's last byte, 80, is the data length: the 128 bytes of the encrypted key follow, 133
  // in all. This must go unwrapped, because the token cannot decrypt before it has the key.
  ByteArray install(kInstallKeyHeader, sizeof(kInstallKeyHeader));
  install.Append(encryptedKey);
  ByteArray reply;
  if (ExchangePlainApdu(info, install, reply) != 0x9000) {
    info.ChannelKey.Clear();
    return TR_CHANNEL_FAILED;
  }
  return 0;
}

namespace {

int ConnectSteps(DeviceOpenInfo& info) {
  if (info.device.kind != DEVICE_KIND_SCSI) return TR_UNSUPPORTED_DEVICE;
  ByteArray infoBlock;
  if (ScsiGetInfoBlock(info.deviceHandle, infoBlock) != 0) return TR_INFO_FAILED;

  // Without a key this command goes out unwrapped. An unlisted USB identifier ends the connect,
  // but the command's own result is not examined, so a token that refuses it still reaches the
  // channel set-up.
  if (info.ChannelKey.Length() == 0) {
    const uint8_t p2 = ModelCommandP2(info.device.usbId);
    if (p2 == 0) return TR_UNSUPPORTED_DEVICE;
    const uint8_t model[] = {0x80, 0xDD, 0x00, p2, 0x00};
    ByteArray ignored;
    ExchangeSecureApdu(info, ByteArray(model, sizeof(model)), ignored);
  }

  const int channel = EstablishSecureChannel(info);
  if (channel != 0) return channel;

  ByteArray answer;
  // The same read as in the set-up, now wrapped if a key is set; it supplies the modulus that is
  // stored.
  const int sw = ExchangeSecureApdu(info, ByteArray(kReadPublicKey, sizeof(kReadPublicKey)), answer);
  if (sw == 0x9000) {
    if (answer.IsEmpty()) return -1;
    if (answer.Length() < kModulusLength) return -2;
    info.tokenPublicModulus.Clear();
    info.tokenPublicModulus.Append(answer.Data(), kModulusLength);
    return 0;
  }
  // A token that does not support this read still connects, with 128 zero bytes stored so that the
  // field has its full length.
  if (sw == 0x6D00) {
    const ByteArray zeros(kModulusLength, 0x00);
    info.tokenPublicModulus.Clear();
    info.tokenPublicModulus.Append(zeros);
    return 0;
  }
  if (sw == 0) return -1;  // an empty answer is not a success
  return sw;
}

}  // namespace

int DirectConnect(DeviceOpenInfo& info) {
  const int result = ConnectSteps(info);
  // Covers a failure after EstablishSecureChannel has succeeded, when a complete key is already
  // stored.
  if (result != 0) info.ChannelKey.Clear();
  return result;
}
