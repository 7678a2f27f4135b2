/*
 * Builds and removes padding around data for block ciphers and RSA signatures. Padding and
 * unpadding work on 16-byte blocks and mirror each other. The signature block is assembled in
 * normal order and reversed as the last step, while StripDigestInfo expects its input in normal
 * order, with the prefix in front.
 */
#include "crypto/padding.h"

#include <cstring>

namespace {

constexpr uint32_t kPadBlock = 16;

struct DigestInfoPrefix {
  const uint8_t* bytes;
  uint32_t length;
};

constexpr uint8_t kMd5Prefix[18] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                    0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kMd2Prefix[18] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                    0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Prefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                     0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha384Prefix[19] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kSha512Prefix[19] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// In the order in which they are tried.
constexpr DigestInfoPrefix kPrefixes[] = {
    {kMd5Prefix, sizeof(kMd5Prefix)},       {kMd2Prefix, sizeof(kMd2Prefix)},
    {kSha1Prefix, sizeof(kSha1Prefix)},     {kSha256Prefix, sizeof(kSha256Prefix)},
    {kSha384Prefix, sizeof(kSha384Prefix)}, {kSha512Prefix, sizeof(kSha512Prefix)},
};

constexpr uint32_t kMd5DigestLength = 16;

}  // namespace

ByteArray Pkcs7Pad(const ByteArray& data) {
  const uint32_t length = data.Length();
  // A length of 20 gives n = 12. A length of 32 gives n = 16, a whole extra block, so that
  // unpadding always finds a count in the last byte.
  const uint32_t n = kPadBlock - length % kPadBlock;
  ByteArray padded(data);
  // A byte string holds at most 0xFFFFFFFE bytes; a padded length beyond that cannot exist.
  if (length > 0xFFFFFFFEu - n) return ByteArray();
  for (uint32_t i = 0; i < n; ++i) {
    // An empty result means failure; it cannot be mistaken for padded data, which has at least 16
    // bytes.
    if (padded.AppendByte(static_cast<uint8_t>(n)) == 0) return ByteArray();
  }
  return padded;
}

bool Pkcs7Unpad(ByteArray& data) {
  const uint32_t length = data.Length();
  if (length == 0 || length % kPadBlock != 0) return false;
  const uint8_t* bytes = data.Data();
  const uint8_t n = bytes[length - 1];
  // This range check also keeps length - n below from wrapping, since length is at least 16 here.
  if (n == 0 || n > kPadBlock) return false;
  // All n bytes must hold the value n. For 32 bytes ending in 12, the bytes from index 20 on are
  // compared and 20 bytes remain.
  for (uint32_t i = length - n; i < length; ++i) {
    if (bytes[i] != n) return false;
  }
  return data.Remove(length - n, ByteArray::kToEnd) != 0;
}

bool Pkcs1Type1PadMd5(uint32_t keyLength, const ByteArray& md5Digest, ByteArray& output) {
  if (keyLength != 128 && keyLength != 256) return false;
  if (md5Digest.Length() != kMd5DigestLength) return false;
  // 00 01 FF..FF 00 prefix digest: three framing bytes, the 18-byte prefix, the 16-byte digest.
  const uint32_t fill = keyLength - sizeof(kMd5Prefix) - 3 - kMd5DigestLength;
  ByteArray block;
  bool ok = block.AppendByte(0x00) != 0 && block.AppendByte(0x01) != 0;
  // The fill is 91 bytes for a 128-byte key (128 - 18 - 3 - 16) and 219 for a 256-byte key.
  ok = ok && block.Append(ByteArray(fill, 0xFF)) != 0;
  ok = ok && block.AppendByte(0x00) != 0;
  ok = ok && block.Append(kMd5Prefix, sizeof(kMd5Prefix)) != 0;
  ok = ok && block.Append(md5Digest) != 0;
  if (!ok || block.Length() != keyLength) return false;
  block.Reverse();
  // Assigned only once the block is complete, so the output may be the same object as the digest.
  output = block;
  return output.Length() == keyLength;
}

bool StripDigestInfo(const ByteArray& input, ByteArray& output) {
  const uint32_t length = input.Length();
  for (const DigestInfoPrefix& prefix : kPrefixes) {
    // The length test comes first so that memcmp does not read past a short input.
    if (length >= prefix.length && std::memcmp(input.Data(), prefix.bytes, prefix.length) == 0) {
      // Taken aside before the assignment, because output and input may be one object. A 51-byte
      // input with the SHA-256 prefix leaves 32 bytes.
      ByteArray rest = input.Mid(prefix.length);
      output = rest;
      return true;
    }
  }
  if (&output != &input) output = input;
  return false;
}
