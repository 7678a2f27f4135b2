/*
 * Runs the ciphers, the digest, the random generator and the RSA public operation on byte strings.
 * Each function checks lengths first, computes into local memory and hands the result to the
 * output only after the engine has succeeded, so a partly computed result does not reach the
 * caller. Work areas on the heap are WipedBlock objects, which clean up on every return path. The
 * mbed TLS contexts have no such wrapper, so between their init and free calls errors are carried
 * in rc instead of returning early.
 */
#include "crypto/crypto_helpers.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/des.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>

#include <cstring>
#include <new>

#include "common/secure_wipe.h"
#include "crypto/rsa_engine.h"
#include "crypto/sm4.h"
#include "platform/host_random.h"
#include "platform/tick_count.h"

namespace {

// A heap work area that is wiped before it is released.
class WipedBlock {
 public:
  // Allocation does not throw: a failure leaves a null pointer, so ok() must be tested before
  // data() is used.
  explicit WipedBlock(std::size_t size)
      : size_(size), data_(size != 0 ? new (std::nothrow) uint8_t[size] : nullptr) {}
  ~WipedBlock() {
    if (data_ != nullptr) {
      SecureWipe(data_, size_);
      delete[] data_;
    }
  }
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  uint8_t* data() { return data_; }
  // A block of size 0 holds a null pointer and still counts as good, which lets empty input pass
  // through Des3Crypt.
  bool ok() const { return size_ == 0 || data_ != nullptr; }

 private:
  std::size_t size_;
  uint8_t* data_;
};

// The generator's name, the last part of its personalisation string (10 characters).
constexpr char kDrbgLabel[] = "HostRandom";
static_assert(sizeof(kDrbgLabel) - 1 == 10, "the generator label has 10 characters");

// Entropy source that feeds the host random source into the collector, so that a failing host
// source makes the seeding fail instead of going unnoticed.
int HostRandomEntropyPoll(void*, unsigned char* output, size_t length, size_t* produced) {
  *produced = 0;
  // The collector passes this error on to mbedtls_ctr_drbg_seed, which ends GenerateRandomBytes
  // with -1.
  if (HostRandomFill(output, length) != 0) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  *produced = length;
  return 0;
}

// The collector releases no seed before this source has contributed at least this many bytes.
constexpr std::size_t kHostEntropyThreshold = 32;

}  // namespace

int Des3Crypt(const ByteArray& input, const ByteArray& key, ByteArray& output, int mode,
              uint32_t length, const ByteArray& iv) {
  if (mode < kDes3EcbEncrypt || mode > kDes3CbcDecrypt) return -1;
  if (input.Length() < length || length % 8 != 0) return -1;
  if (key.Length() != 16 && key.Length() != 24) return -1;
  // The IV is looked at in the CBC modes only; ECB callers may pass one of any length.
  const bool cbc = mode == kDes3CbcEncrypt || mode == kDes3CbcDecrypt;
  if (cbc && iv.Length() != 8) return -1;
  const bool encrypt = mode == kDes3EcbEncrypt || mode == kDes3CbcEncrypt;

  WipedBlock work(length);
  if (!work.ok()) return -1;

  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  int rc;
  // The direction is fixed by the key schedule, so encryption and decryption need different setup
  // calls. The ECB call below takes no direction for that reason.
  if (key.Length() == 16) {
    rc = encrypt ? mbedtls_des3_set2key_enc(&ctx, key.Data()) : mbedtls_des3_set2key_dec(&ctx, key.Data());
  } else {
    rc = encrypt ? mbedtls_des3_set3key_enc(&ctx, key.Data()) : mbedtls_des3_set3key_dec(&ctx, key.Data());
  }
  if (rc == 0 && length != 0) {
    if (cbc) {
      // mbed TLS overwrites the IV with the last ciphertext block as it goes, so it works on this
      // copy and the caller's IV stays unchanged.
      unsigned char chain[8];
      std::memcpy(chain, iv.Data(), sizeof(chain));
      rc = mbedtls_des3_crypt_cbc(&ctx, encrypt ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT, length,
                                  chain, input.Data(), work.data());
      SecureWipe(chain, sizeof(chain));
    } else {
      // The ECB call handles one 8-byte block; a length of 24 takes three rounds, at offsets 0, 8
      // and 16.
      for (uint32_t done = 0; rc == 0 && done < length; done += 8) {
        rc = mbedtls_des3_crypt_ecb(&ctx, input.Data() + done, work.data() + done);
      }
    }
  }
  mbedtls_des3_free(&ctx);
  if (rc != 0) return -1;

  // The input has been fully read by now, so the output may be the same object as the input. With
  // length 0 the call succeeds and leaves the output empty.
  output.Clear();
  if (length != 0 && output.Append(work.data(), length) == 0) return -1;
  return 0;
}

int Sm4EcbEncrypt(const ByteArray& key, ByteArrayBuffer& output, const ByteArray& input) {
  const uint32_t length = input.Length();
  if (length % kSm4BlockLength != 0 || key.Length() != kSm4KeyLength) return -1;
  // Tested before the Clear below, so that a buffer that is too small keeps its old content.
  if (length > output.MaxLength()) return -1;  // the ciphertext could not be appended

  Sm4Context ctx;
  ctx.mode = 1;
  Sm4SetKey(key.Data(), ctx.rk);
  output.Clear();
  int result = 0;
  if (length != 0) {
    WipedBlock work(length);
    if (!work.ok() || Sm4CryptEcb(length, input.Data(), work.data(), &ctx) != 0 ||
        output.Append(work.data(), length) == 0) {
      result = -1;
    }
  }
  // The context holds the round keys derived from the key, so it is wiped whether or not the
  // encryption succeeded.
  SecureWipe(&ctx, sizeof(ctx));
  return result;
}

int Md5Digest(const ByteArray& input, uint32_t length, ByteArray& output) {
  if (length > input.Length()) return -1;
  unsigned char digest[16];
  mbedtls_md5_context ctx;
  mbedtls_md5_init(&ctx);
  int rc = mbedtls_md5_starts_ret(&ctx);
  // A length of 0 skips the update and gives the digest of the empty message.
  if (rc == 0 && length != 0) rc = mbedtls_md5_update_ret(&ctx, input.Data(), length);
  if (rc == 0) rc = mbedtls_md5_finish_ret(&ctx, digest);
  mbedtls_md5_free(&ctx);
  int result = -1;
  if (rc == 0) {
    output.Clear();
    result = output.Append(digest, sizeof(digest)) != 0 ? 0 : -1;
  }
  SecureWipe(digest, sizeof(digest));
  return result;
}

int GenerateRandomBytes(int count, ByteArrayBuffer& output) {
  if (count < 1) return -1;
  const uint32_t wanted = static_cast<uint32_t>(count);
  if (wanted > output.MaxLength()) return -1;  // the bytes could not be appended

  // Personalisation: the tick count in lower-case hexadecimal, that text once more as
  // hexadecimal character codes, then the generator's label.
  ByteArray tickText;
  // A tick text of 1a2b becomes 31613262, and with the label 31613262HostRandom. This only sets
  // one generator instance apart from another; the unpredictability comes from the entropy
  // sources.
  tickText.SetNumber(GetTickCount32(), 16);
  ByteArray personalisation = tickText.ToHex();
  personalisation.Append(kDrbgLabel);

  WipedBlock work(wanted);
  if (!work.ok()) return -1;

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  int rc = mbedtls_entropy_add_source(&entropy, HostRandomEntropyPoll, nullptr,
                                      kHostEntropyThreshold, MBEDTLS_ENTROPY_SOURCE_STRONG);
  if (rc == 0) {
    rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, personalisation.Data(),
                               personalisation.Length());
  }
  // A request for 2500 bytes is drawn as 1024, 1024 and 452. The first failed draw ends the loop
  // through rc.
  for (uint32_t done = 0; rc == 0 && done < wanted;) {
    uint32_t piece = wanted - done;
    if (piece > MBEDTLS_CTR_DRBG_MAX_REQUEST) piece = MBEDTLS_CTR_DRBG_MAX_REQUEST;
    rc = mbedtls_ctr_drbg_random(&drbg, work.data() + done, piece);
    done += piece;
  }
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  SecureWipe(personalisation.Data(), personalisation.Length());
  SecureWipe(tickText.Data(), tickText.Length());
  if (rc != 0) return -1;

  // Cleared only after every draw has succeeded, so a failed generator leaves the buffer's old
  // content in place.
  output.Clear();
  return output.Append(work.data(), wanted) != 0 ? 0 : -1;
}

int RsaPublicRaw(const ByteArray& modulus, const ByteArray& input, ByteArray& output) {
  const uint32_t length = modulus.Length();
  if (length != 128 && length != 256) return -1;
  if (input.Length() != length) return -2;
  // The exponent 65537 as four big-endian bytes.
  static const uint8_t kExponent[4] = {0x00, 0x01, 0x00, 0x01};
  WipedBlock result(length);
  if (!result.ok()) return -3;
  // The engine takes the key size in bits, 1024 or 2048 here, but the data lengths in bytes.
  if (RsaSoftPublicOperation(length * 8, kExponent, modulus.Data(), input.Data(), length,
                             result.data(), length) != kRsaOk) {
    return -3;
  }
  // Build the reversed result aside, so that output may be the same object as an argument.
  ByteArray reversed(result.data(), length);
  if (reversed.Length() != length) return -3;
  reversed.Reverse();
  output = reversed;
  return output.Length() == length ? 0 : -3;
}
