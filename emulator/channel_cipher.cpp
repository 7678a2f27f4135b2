/*
 * Encrypts and decrypts channel data with two-key triple DES, each 8-byte block on its own, adding
 * padding on the way out and checking it on the way in. Both directions work in a local buffer and
 * wipe plaintext they do not hand over.
 */
#include "emulator/channel_cipher.h"

#include <mbedtls/des.h>
#include <openssl/crypto.h>

namespace emulator {

namespace {
constexpr size_t kBlock = 8;
}

void Wipe(std::vector<uint8_t>& bytes) {
  // Cleansing must precede clear(), which only sets the size to 0 and leaves the bytes in memory.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

std::vector<uint8_t> ChannelEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> padded(plain);
  // Always 1 to 8: 5 bytes gain three 03 bytes, and 8 bytes gain a full block of 08.
  const size_t pad = kBlock - plain.size() % kBlock;
  padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
  std::vector<uint8_t> out(padded.size());
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  bool ok = key.size() == 16 && mbedtls_des3_set2key_enc(&ctx, key.data()) == 0;
  for (size_t i = 0; ok && i < padded.size(); i += kBlock) {
    ok = mbedtls_des3_crypt_ecb(&ctx, padded.data() + i, out.data() + i) == 0;
  }
  mbedtls_des3_free(&ctx);
  Wipe(padded);
  // Success yields at least one block, so an empty result can only mean failure.
  if (!ok) out.clear();
  return out;
}

bool ChannelDecrypt(const std::vector<uint8_t>& key, const uint8_t* data, size_t length, std::vector<uint8_t>& plain) {
  if (key.size() != 16 || length == 0 || length % kBlock != 0) return false;
  std::vector<uint8_t> out(length);
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  bool ok = mbedtls_des3_set2key_dec(&ctx, key.data()) == 0;
  for (size_t i = 0; ok && i < length; i += kBlock) {
    ok = mbedtls_des3_crypt_ecb(&ctx, data + i, out.data() + i) == 0;
  }
  mbedtls_des3_free(&ctx);
  if (ok) {
    const uint8_t pad = out.back();
    ok = pad >= 1 && pad <= kBlock;
    // pad is at most 8 and length at least 8, so the index stays in range.
    for (size_t i = 0; ok && i < pad; ++i) ok = out[length - 1 - i] == pad;
    if (ok) out.resize(length - pad);
  }
  if (!ok) {
    Wipe(out);
    return false;
  }
  // The caller's old contents move into out and are wiped next; on failure plain is left
  // unchanged.
  plain.swap(out);
  Wipe(out);
  return true;
}

}  // namespace emulator
