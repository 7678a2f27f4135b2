// The SM2 entries on byte buffers, the installed curve and the key-derivation function.
#include "crypto/sm2/sm2_engine.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/secure_wipe.h"
#include "crypto/sm2/ec_operations.h"
#include "crypto/sm2/sm2_core.h"
#include "crypto/sm2/sm2_fast.h"
#include "crypto/sm2/sm2p256.h"
#include "platform/fork_guard.h"

// Checks caller-supplied buffers against the fixed SM2 formats, then encrypts, decrypts, signs or
// verifies on a process-wide curve. That curve is one shared pointer under a mutex: Sm2SetCurve
// builds and publishes it, Sm2ReleaseCurve takes it out, and the four operations copy it through
// Current and fail when it is null. Encryption, decryption and signing work on raw key bytes when
// sm2fast::ForCurve returns non-null and on BIGNUMs or points otherwise, while verification always
// builds a point. Sm2Kdf needs no installed curve.
const char* const kSm2CurveP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
const char* const kSm2CurveA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char* const kSm2CurveB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char* const kSm2CurveN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
const char* const kSm2CurveGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char* const kSm2CurveGy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
const char* const kSm2CurveH = "1";

namespace {

constexpr int kWidth = 32;

// An installed curve. Entries hold a reference for the length of their call, so a release
// while they run cannot pull the curve from under them.
struct InstalledCurve {
  EcCurve* curve = nullptr;
  EcPoint* G = nullptr;
  int field_bits = 0;
  int order_bits = 0;
  // Runs when the last shared_ptr goes, which may be in an operation that outlived the release.
  // Either pointer can be null here if an allocation in Sm2SetCurve failed.
  ~InstalledCurve() {
    EcCurveFree(curve);
    EcPointFree(G);
  }
};

std::mutex g_curve_mutex;
// The comma expression registers the mutex during static initialization; the bool exists only to
// give that call a place to run.
[[maybe_unused]] const bool g_curve_mutex_at_fork = (AddForkLeafMutex(g_curve_mutex), true);
// Null means no curve is installed. Read and replace it only under g_curve_mutex; the curve it
// points to is const once published.
std::shared_ptr<const InstalledCurve> g_installed;

// Returns a counted copy, so the lock is held only for the copy and not for the curve arithmetic
// that follows.
std::shared_ptr<const InstalledCurve> Current() {
  std::lock_guard<std::mutex> lock(g_curve_mutex);
  return g_installed;
}

bool ParseHex(BIGNUM* target, const char* hex) {
  if (hex == nullptr) return false;
  BIGNUM* parsed = nullptr;
  const int used = BN_hex2bn(&parsed, hex);
  // BN_hex2bn stops at the first character that is not a hex digit and returns how many it used,
  // so the terminator must sit right there: "12G4" gives 2, finds 'G' and is refused.
  const bool ok = parsed != nullptr && used > 0 && hex[used] == '\0' && BN_copy(target, parsed) != nullptr;
  BN_free(parsed);
  return ok;
}

// The public key 04 || X || Y as an affine point, or null.
EcPoint* ReadPublicKey(const uint8_t* key) {
  EcPoint* P = EcPointNew();
  if (P == nullptr) return nullptr;
  // X is read from bytes 1 to 32 and Y from 33 to 64; Z = 1 marks the point as affine. The 04
  // prefix is left to the callers, who also own the returned point.
  if (!BN_bin2bn(key + 1, kWidth, P->X) || !BN_bin2bn(key + 1 + kWidth, kWidth, P->Y) || !BN_one(P->Z)) {
    EcPointFree(P);
    return nullptr;
  }
  return P;
}

}  // namespace

int Sm2SetCurve(int bits, const char* p, const char* a, const char* b, const char* n,
                const char* gx, const char* gy, const char* h) {
  // Held through the whole build, so of two concurrent installers the second waits, finds the
  // first one's curve and returns 0.
  std::lock_guard<std::mutex> lock(g_curve_mutex);
  if (g_installed != nullptr) return 0;
  auto installed = std::make_shared<InstalledCurve>();
  installed->curve = EcCurveNew();
  installed->G = EcPointNew();
  if (installed->curve == nullptr || installed->G == nullptr) return 1;
  EcCurve* c = installed->curve;
  EcPoint* G = installed->G;
  if (!ParseHex(c->p, p) || !ParseHex(c->a, a) || !ParseHex(c->b, b) || !ParseHex(c->n, n) ||
      !ParseHex(c->h, h) || !ParseHex(G->X, gx) || !ParseHex(G->Y, gy) || !BN_one(G->Z))
    return 1;
  // p and n serve as moduli, so zero must not get through; a and b may be zero.
  if (BN_is_zero(c->p) || BN_is_zero(c->n) || BN_is_zero(c->h)) return 1;
  installed->field_bits = bits;
  installed->order_bits = bits;
  // Publishing comes last: an earlier return destroys the half-built record and leaves g_installed
  // null.
  g_installed = std::move(installed);
  return 0;
}

int Sm2InitCurve() {
  return Sm2SetCurve(256, kSm2CurveP, kSm2CurveA, kSm2CurveB, kSm2CurveN, kSm2CurveGx, kSm2CurveGy,
                     kSm2CurveH);
}

int Sm2ReleaseCurve() {
  // Declared outside the locked block so that the curve, if this was its last owner, is freed
  // after the mutex is released.
  std::shared_ptr<const InstalledCurve> released;
  {
    std::lock_guard<std::mutex> lock(g_curve_mutex);
    released.swap(g_installed);
  }
  return 0;
}

bool Sm2CurveInstalled() { return Current() != nullptr; }

int Sm2Encrypt(const uint8_t* message, uint32_t messageLength, const uint8_t* publicKey,
               uint32_t publicKeyLength, uint8_t* output, int* outputLength) {
  if (message == nullptr || messageLength == 0 || messageLength > kSm2MaxMessageLength) return 1;
  if (output == nullptr || outputLength == nullptr) return 1;
  // 64-bit arithmetic keeps the sum exact, and a negative *outputLength compares as too small. A
  // 16-byte message needs 16 + 97 = 113 bytes.
  const int64_t needed = static_cast<int64_t>(messageLength) + kSm2CiphertextOverhead;
  if (*outputLength < needed) return 1;
  if (publicKeyLength != static_cast<uint32_t>(kSm2PublicKeyLength) || publicKey == nullptr ||
      publicKey[0] != 0x04)
    return 1;
  const auto installed = Current();
  if (installed == nullptr) return 1;
  int rc = 1;
  if (sm2fast::ForCurve(installed->curve, installed->G) != nullptr) {
    // The recommended curve encrypts on the key's bytes, on the fixed-width path end to end.
    rc = Sm2EncryptCoreRecommended(message, messageLength, publicKey + 1, output);
  } else {
    EcPoint* PB = ReadPublicKey(publicKey);
    if (PB == nullptr) return 1;
    rc = Sm2EncryptCore(installed->curve, installed->G, message, messageLength, PB, output);
    EcPointFree(PB);
  }
  // Unlike Sm2Decrypt and Sm2Sign, a failure here leaves *outputLength as the caller set it.
  if (rc != 0) return 1;
  *outputLength = static_cast<int>(needed);
  return 0;
}

int Sm2Decrypt(const uint8_t* ciphertext, uint32_t ciphertextLength, const uint8_t* privateKey,
               uint32_t privateKeyLength, uint8_t* output, int* outputLength) {
  if (output == nullptr || outputLength == nullptr || ciphertext == nullptr) return 1;
  // The length is checked before any byte is read and before it is used in arithmetic.
  if (ciphertextLength < static_cast<uint32_t>(kSm2CiphertextOverhead) || ciphertextLength > 0x7FFFFFFFu)
    return 1;
  // Cannot be negative after the check above, and fits an int: 113 bytes of ciphertext give 16 of
  // plaintext.
  const int64_t plainLength = static_cast<int64_t>(ciphertextLength) - kSm2CiphertextOverhead;
  if (*outputLength < plainLength) return 1;
  if (ciphertext[0] != 0x04) return 1;
  if (privateKey == nullptr || privateKeyLength != static_cast<uint32_t>(kSm2PrivateKeyLength)) return 1;
  const auto installed = Current();
  if (installed == nullptr) return 1;
  // The recommended curve decrypts on the key's bytes, so d never passes through a BIGNUM.
  const bool fast = sm2fast::ForCurve(installed->curve, installed->G) != nullptr;
  // Stays null on the fast path. On the other path null means the allocation failed, and rc then
  // keeps its initial 1.
  BIGNUM* d = fast ? nullptr : BN_secure_new();
  int rc = 1;
  if (fast) {
    rc = Sm2DecryptCoreRecommended(ciphertext, ciphertextLength, privateKey, output);
  } else if (d != nullptr) {
    BN_set_flags(d, BN_FLG_CONSTTIME);
    if (BN_bin2bn(privateKey, kSm2PrivateKeyLength, d) != nullptr)
      rc = Sm2DecryptCore(installed->curve, installed->G, ciphertext, ciphertextLength, d, output);
  }
  // Zeroes the key before freeing it, and does nothing for null, so both paths can share this
  // line.
  BN_clear_free(d);
  if (rc != 0) {
    *outputLength = 0;
    return 1;
  }
  *outputLength = static_cast<int>(plainLength);
  return 0;
}

int Sm2Sign(const uint8_t* digest, uint32_t digestLength, const uint8_t* privateKey,
            uint32_t privateKeyLength, uint8_t* output, int* outputLength) {
  if (output == nullptr || outputLength == nullptr) return 1;
  // Tested before the digest and key, so a caller can ask for the size with those still null.
  if (*outputLength < kSm2SignatureLength) {
    *outputLength = kSm2SignatureLength;
    return 1;
  }
  if (digest == nullptr || digestLength != static_cast<uint32_t>(kSm2DigestLength) ||
      privateKey == nullptr || privateKeyLength != static_cast<uint32_t>(kSm2PrivateKeyLength))
    return 1;
  const auto installed = Current();
  if (installed == nullptr) return 1;
  // Signing goes to a local buffer, so output is written only on success and may overlap the
  // digest or key.
  uint8_t signature[kSm2SignatureLength];
  int rc = 1;
  // The recommended curve signs on the key's bytes, so d never passes through a BIGNUM.
  const bool fast = sm2fast::ForCurve(installed->curve, installed->G) != nullptr;
  BIGNUM* d = fast ? nullptr : BN_secure_new();
  if (fast) {
    // The key comes before the digest here, the reverse of Sm2SignCore; both are 32-byte buffers,
    // so the compiler would not catch a swap.
    rc = sm2p256::Sign(privateKey, digest, signature);
  } else if (d != nullptr) {
    BN_set_flags(d, BN_FLG_CONSTTIME);
    if (BN_bin2bn(privateKey, kSm2PrivateKeyLength, d) != nullptr)
      rc = Sm2SignCore(installed->curve, installed->G, digest, d, signature);
  }
  BN_clear_free(d);
  if (rc != 0) {
    SecureWipe(signature, sizeof(signature));
    *outputLength = 0;
    return 1;
  }
  std::memcpy(output, signature, sizeof(signature));
  *outputLength = kSm2SignatureLength;
  return 0;
}

int Sm2Verify(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
              uint32_t signatureLength, const uint8_t* publicKey, uint32_t publicKeyLength) {
  if (digest == nullptr || digestLength != static_cast<uint32_t>(kSm2DigestLength) ||
      signature == nullptr || signatureLength != static_cast<uint32_t>(kSm2SignatureLength) ||
      publicKeyLength != static_cast<uint32_t>(kSm2PublicKeyLength) || publicKey == nullptr ||
      publicKey[0] != 0x04)
    return 1;
  const auto installed = Current();
  if (installed == nullptr) return 1;
  EcPoint* PA = ReadPublicKey(publicKey);
  if (PA == nullptr) return 1;
  const int rc = Sm2VerifyCore(installed->curve, installed->G, digest, signature, PA);
  EcPointFree(PA);
  // Folds any non-zero result into the documented 1.
  return rc == 0 ? 0 : 1;
}

// Hashes z followed by a counter, one 32-byte block per round. For 40 bytes of output, round 1
// writes 32 bytes straight to output and round 2 goes through block, of which 8 bytes are copied.
// z is copied before the first write, so output may overlap it.
int Sm2Kdf(uint8_t* output, uint32_t outputLength, const uint8_t* z, uint32_t zLength) {
  if (outputLength == 0) return 0;
  if (output == nullptr || (z == nullptr && zLength != 0)) return 1;
  // Keeps zLength + 4 from wrapping to a tiny buffer size.
  if (zLength > 0xFFFFFFFFu - 4) return 1;
  const uint32_t work_length = zLength + 4;
  uint8_t* work = new (std::nothrow) uint8_t[work_length];
  if (work == nullptr) return 1;
  if (zLength != 0) std::memcpy(work, z, zLength);
  uint8_t block[32];
  // Counting starts at 1. It cannot wrap, as a 32-bit outputLength needs at most 2^27 blocks.
  uint32_t ct = 1;
  uint32_t done = 0;
  while (done < outputLength) {
    // Only these last four bytes change between rounds, written high byte first whatever the
    // machine's byte order.
    work[zLength] = static_cast<uint8_t>(ct >> 24);
    work[zLength + 1] = static_cast<uint8_t>(ct >> 16);
    work[zLength + 2] = static_cast<uint8_t>(ct >> 8);
    work[zLength + 3] = static_cast<uint8_t>(ct);
    const uint32_t remaining = outputLength - done;
    if (remaining >= sizeof(block)) {
      Sm2Sm3Digest(work_length, work, output + done);
      done += sizeof(block);
    } else {
      Sm2Sm3Digest(work_length, work, block);
      std::memcpy(output + done, block, remaining);
      done = outputLength;
    }
    ++ct;
  }
  // block can still hold derived bytes beyond those copied out, and work holds z, so both are
  // cleared before the memory is given back.
  SecureWipe(block, sizeof(block));
  SecureWipe(work, work_length);
  delete[] work;
  return 0;
}
