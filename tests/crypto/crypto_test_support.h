/*
 * Converts between the project's byte classes and plain vectors, and computes reference results
 * with OpenSSL for the crypto tests. A test typically draws random bytes, passes them through
 * ToArray to the code under test and compares ToBytes or ToHex of the output with EvpDigest or
 * EvpCipher. Both reference functions return an empty vector on failure.
 */
#pragma once
// Small helpers shared by the crypto tests: hex conversion, seeded random bytes and one-shot
// OpenSSL EVP digests and ciphers used as the independent reference.
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"
#include "tests/support/hex_bytes.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

using test_support::FromHex;
using test_support::RandomBytes;
using test_support::ToHex;
inline std::string ToHex(const ByteArray& b) { return ToHex(b.Data(), b.Length()); }
inline std::string ToHex(const ByteArrayBuffer& b) { return ToHex(b.Data(), b.Length()); }

inline ByteArray ToArray(const Bytes& b) {
  return ByteArray(b.data(), static_cast<uint32_t>(b.size()));
}
inline Bytes ToBytes(const ByteArray& a) { return Bytes(a.Data(), a.Data() + a.Length()); }
inline Bytes ToBytes(const ByteArrayBuffer& a) { return Bytes(a.Data(), a.Data() + a.Length()); }

inline Bytes EvpDigest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // The output starts at the largest digest size, and the length reported here cuts it down to the
  // real one.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) return {};
  out.resize(length);
  return out;
}

// Unpadded EVP cipher over whole blocks. Empty result on any failure.
inline Bytes EvpCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv,
                       const Bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The spare 32 bytes leave room beyond the input size; the vector is trimmed to n1 + n2 at the
  // end.
  Bytes out(data.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = ctx != nullptr &&
            EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                              encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  // Freeing comes before the failure check so that both paths release the context; OpenSSL accepts
  // null here.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace crypto_test
