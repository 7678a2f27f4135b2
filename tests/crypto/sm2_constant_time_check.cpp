// Constant-time check of the fixed-width SM2 path, run under valgrind's memcheck: the private
// key and the nonces are marked undefined, so memcheck reports any branch or memory address
// computed from them (the path declassifies only its public results). Exit status 0 when every
// operation gave the expected answer; memcheck's own error exit code reports a leak of timing.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"

namespace {

// Nonces from a counter, each marked secret before the engine sees it.
int SecretNonce(void* context, uint8_t* out, uint32_t length) {
  auto* counter = static_cast<uint8_t*>(context);
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(0xA5 ^ (i * 37) ^ *counter);
  ++*counter;
  sm2p256::MarkSecret(out, length);
  return 0;
}

}  // namespace

int main() {
  uint8_t counter = 1;
  ScopedSm2NonceSource seam(&SecretNonce, &counter);
  uint8_t d[32];
  for (int i = 0; i < 32; ++i) d[i] = static_cast<uint8_t>(0x3C + 11 * i);
  const uint8_t e[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  int failures = 0;

  // Key generation: the public key [d]G of a secret d.
  uint8_t pub[65];
  pub[0] = 0x04;
  sm2p256::MarkSecret(d, sizeof(d));
  if (sm2p256::MulBase(d, pub + 1, pub + 33) != sm2p256::kPoint) ++failures;

  // Signing (scalar arithmetic modulo n and [k]G), then a public verification.
  Sm2InitCurve();
  uint8_t sig[64];
  int sigLength = sizeof(sig);
  sm2p256::MarkSecret(d, sizeof(d));
  if (Sm2Sign(e, 32, d, 32, sig, &sigLength) != 0) ++failures;
  sm2p256::Declassify(sig, sizeof(sig));
  if (Sm2Verify(e, 32, sig, 64, pub, 65) != 0) ++failures;

  // Encryption ([k]G, [k]PB with a secret k) and the decryption's [d]C1.
  const uint8_t message[32] = {'c', 'o', 'n', 's', 't', 'a', 'n', 't'};
  uint8_t cipher[32 + 97];
  int cipherLength = sizeof(cipher);
  if (Sm2Encrypt(message, 32, pub, 65, cipher, &cipherLength) != 0) ++failures;
  sm2p256::Declassify(cipher, sizeof(cipher));
  uint8_t shared[64];
  sm2p256::MarkSecret(d, sizeof(d));
  if (sm2p256::Mul(d, cipher + 1, cipher + 33, shared, shared + 32) != sm2p256::kPoint) ++failures;
  // The whole decryption on the key's bytes: only the plaintext and the outcome are public.
  uint8_t plain[32];
  int plainLength = sizeof(plain);
  sm2p256::MarkSecret(d, sizeof(d));
  const int decrypted = Sm2Decrypt(cipher, sizeof(cipher), d, 32, plain, &plainLength);
  sm2p256::Declassify(plain, sizeof(plain));
  if (decrypted != 0 || std::memcmp(plain, message, sizeof(message)) != 0) ++failures;
  Sm2ReleaseCurve();
  if (failures != 0) std::fprintf(stderr, "%d operations gave a wrong answer\n", failures);
  return failures == 0 ? 0 : 1;
}
