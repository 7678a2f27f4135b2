// SM2 signing and verification: this library's engine against OpenSSL's SM2 and against
// OpenSSL's P-256 ECDSA (EVP, on the same 32-byte digest), and SM2 encryption and decryption of
// 32 bytes against OpenSSL's SM2, in one run, and the nonce source on its own. Prints "ratio
// <name> <ours/theirs>" (time per operation).
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/ratio_reporter.h"
#include "crypto/sm2/sm2_engine.h"
#include "crypto/sm2/sm2_random.h"

namespace {

// Times the Sm2 functions and OpenSSL's EVP calls on one SM2 key and one digest, which Keys()
// creates on first use; P256Key supplies the second curve. The engine's sign, verify, encrypt and
// decrypt benchmarks call Sm2InitCurve before their work and Sm2ReleaseCurve after it, outside the
// timed loop except in BM_OursSignWithInstall. Inputs such as a signature to verify are also made
// before the loop. RatioReporter names the pairs as strings, so renaming a benchmark without
// changing its string there drops the ratio line with no error.
struct KeyMaterial {
  EVP_PKEY* pkey = nullptr;
  std::vector<uint8_t> d = std::vector<uint8_t>(32);
  // An uncompressed point: one format byte and two 32-byte coordinates, 1 + 32 + 32 = 65.
  std::vector<uint8_t> pub = std::vector<uint8_t>(65);
  std::vector<uint8_t> digest = std::vector<uint8_t>(32);
  KeyMaterial() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM* priv = nullptr;
    size_t len = 0;
    // The key is exported from OpenSSL so that both sides use the same pair. Padding to exactly 32
    // bytes matters when the private number has leading zero bytes, and the length test rejects
    // any other form of the public point.
    if (pkey == nullptr || !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) ||
        BN_bn2binpad(priv, d.data(), 32) != 32 ||
        !EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &len) ||
        len != 65) {
      // There is no benchmark state to report to inside a constructor, so a failure ends the
      // process.
      std::fprintf(stderr, "key set-up failed\n");
      std::abort();
    }
    BN_clear_free(priv);
    // A fixed pattern, cut to the low byte: the first bytes are 5A and 7F, and i = 7 gives 0x159,
    // stored as 59.
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
  }
  ~KeyMaterial() { EVP_PKEY_free(pkey); }
};

KeyMaterial& Keys() {
  static KeyMaterial keys;
  return keys;
}

void Record(benchmark::State& state) {
  state.counters["ops/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OursSign(benchmark::State& state) {
  KeyMaterial& k = Keys();
  // Done before the loop, so this benchmark measures signing with the curve already installed.
  Sm2InitCurve();
  uint8_t sig[64];
  for (auto _ : state) {
    // Reset on each pass, since the call receives it by pointer along with the buffer.
    int length = 64;
    // The engine reports success as 0, whereas the EVP calls report it as 1; the two kinds of test
    // must not be swapped.
    if (Sm2Sign(k.digest.data(), 32, k.d.data(), 32, sig, &length) != 0) state.SkipWithError("sign");
    benchmark::DoNotOptimize(sig);
  }
  Sm2ReleaseCurve();
  Record(state);
}

void BM_OpensslSign(benchmark::State& state) {
  KeyMaterial& k = Keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  // An error raised before the loop keeps its body from running, so a null context is not used for
  // signing.
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) state.SkipWithError("init");
  // OpenSSL returns a DER signature of varying length. Two 32-byte numbers need at most 2 + 2 * (2
  // + 33) = 72 bytes, so 80 is enough.
  uint8_t sig[80];
  for (auto _ : state) {
    size_t length = sizeof(sig);
    if (EVP_PKEY_sign(ctx, sig, &length, k.digest.data(), 32) != 1) state.SkipWithError("sign");
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_CTX_free(ctx);
  Record(state);
}

void BM_OursVerify(benchmark::State& state) {
  KeyMaterial& k = Keys();
  Sm2InitCurve();
  uint8_t sig[64];
  int length = 64;
  // Signed once outside the loop; each pass then verifies this same signature.
  Sm2Sign(k.digest.data(), 32, k.d.data(), 32, sig, &length);
  for (auto _ : state) {
    if (Sm2Verify(k.digest.data(), 32, sig, 64, k.pub.data(), 65) != 0) state.SkipWithError("verify");
  }
  Sm2ReleaseCurve();
  Record(state);
}

void BM_OpensslVerify(benchmark::State& state) {
  KeyMaterial& k = Keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  uint8_t sig[80];
  size_t length = sizeof(sig);
  // One context serves both steps: it signs first, which cuts length from 80 to the real DER size,
  // and is then switched to verification. The loop must pass that length, not the buffer size.
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
      EVP_PKEY_sign(ctx, sig, &length, k.digest.data(), 32) != 1 || EVP_PKEY_verify_init(ctx) != 1)
    state.SkipWithError("init");
  for (auto _ : state) {
    if (EVP_PKEY_verify(ctx, sig, length, k.digest.data(), 32) != 1) state.SkipWithError("verify");
  }
  EVP_PKEY_CTX_free(ctx);
  Record(state);
}

// The calling pattern of the library's users: install, one entry, release.
void BM_OursSignWithInstall(benchmark::State& state) {
  KeyMaterial& k = Keys();
  uint8_t sig[64];
  for (auto _ : state) {
    int length = 64;
    // Install and release belong inside the loop here, because their cost is what this case adds
    // to BM_OursSign.
    Sm2InitCurve();
    if (Sm2Sign(k.digest.data(), 32, k.d.data(), 32, sig, &length) != 0) state.SkipWithError("sign");
    Sm2ReleaseCurve();
    benchmark::DoNotOptimize(sig);
  }
}

// P-256 ECDSA on a prime256v1 key, the same digest.
EVP_PKEY* P256Key() {
  static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
  return key;
}

void BM_P256Sign(benchmark::State& state) {
  // Only the digest is taken from this object; the signing key comes from P256Key.
  KeyMaterial& k = Keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(P256Key(), nullptr);
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) state.SkipWithError("init");
  uint8_t sig[80];
  for (auto _ : state) {
    size_t length = sizeof(sig);
    if (EVP_PKEY_sign(ctx, sig, &length, k.digest.data(), 32) != 1) state.SkipWithError("sign");
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_CTX_free(ctx);
  Record(state);
}

void BM_P256Verify(benchmark::State& state) {
  KeyMaterial& k = Keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(P256Key(), nullptr);
  uint8_t sig[80];
  size_t length = sizeof(sig);
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
      EVP_PKEY_sign(ctx, sig, &length, k.digest.data(), 32) != 1 || EVP_PKEY_verify_init(ctx) != 1)
    state.SkipWithError("init");
  for (auto _ : state) {
    if (EVP_PKEY_verify(ctx, sig, length, k.digest.data(), 32) != 1) state.SkipWithError("verify");
  }
  EVP_PKEY_CTX_free(ctx);
  Record(state);
}

// Encryption and decryption of 32 bytes.
void BM_OursEncrypt(benchmark::State& state) {
  KeyMaterial& k = Keys();
  Sm2InitCurve();
  // The ciphertext is 97 bytes longer than the message: a 65-byte point and a 32-byte SM3 hash, so
  // 32 bytes become 129.
  uint8_t c[32 + 97];
  for (auto _ : state) {
    int length = sizeof(c);
    if (Sm2Encrypt(k.digest.data(), 32, k.pub.data(), 65, c, &length) != 0) state.SkipWithError("encrypt");
    benchmark::DoNotOptimize(c);
  }
  Sm2ReleaseCurve();
  Record(state);
}

void BM_OursDecrypt(benchmark::State& state) {
  KeyMaterial& k = Keys();
  Sm2InitCurve();
  uint8_t c[32 + 97];
  uint8_t m[32];
  int clen = sizeof(c);
  // Prepares the one ciphertext that every pass decrypts. It fills the array completely, which is
  // why the loop can pass sizeof(c) as its length.
  if (Sm2Encrypt(k.digest.data(), 32, k.pub.data(), 65, c, &clen) != 0) state.SkipWithError("encrypt");
  for (auto _ : state) {
    int length = sizeof(m);
    if (Sm2Decrypt(c, sizeof(c), k.d.data(), 32, m, &length) != 0) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(m);
  }
  Sm2ReleaseCurve();
  Record(state);
}

void BM_OpensslEncrypt(benchmark::State& state) {
  KeyMaterial& k = Keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) != 1) state.SkipWithError("init");
  // OpenSSL wraps the ciphertext in DER, so it is longer than the raw 129 bytes; the spare room
  // covers this.
  uint8_t c[256];
  for (auto _ : state) {
    size_t length = sizeof(c);
    if (EVP_PKEY_encrypt(ctx, c, &length, k.digest.data(), 32) != 1) state.SkipWithError("encrypt");
    benchmark::DoNotOptimize(c);
  }
  EVP_PKEY_CTX_free(ctx);
  Record(state);
}

void BM_OpensslDecrypt(benchmark::State& state) {
  KeyMaterial& k = Keys();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  uint8_t c[256];
  uint8_t m[64];
  size_t clen = sizeof(c);
  // Encrypts once, which sets clen to the real ciphertext size, and then switches the same context
  // to decryption.
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) != 1 ||
      EVP_PKEY_encrypt(ctx, c, &clen, k.digest.data(), 32) != 1 || EVP_PKEY_decrypt_init(ctx) != 1)
    state.SkipWithError("init");
  for (auto _ : state) {
    size_t length = sizeof(m);
    if (EVP_PKEY_decrypt(ctx, m, &length, c, clen) != 1) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(m);
  }
  EVP_PKEY_CTX_free(ctx);
  Record(state);
}

// One signature's nonce: 256 bits from a freshly keyed generator. No counterpart, no ratio.
void BM_Sm2RandomBytes(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) {
    // The first argument counts bits, so 256 fills the 32 bytes of out.
    if (Sm2RandomBytes(256, out) != 0) state.SkipWithError("random");
    benchmark::DoNotOptimize(out);
  }
  Record(state);
}

// Registered without repetitions or suffixes, so the run names equal the function names that Ratio
// looks up. If repetitions are asked for on the command line, Time prefers the "_mean" entry.
BENCHMARK(BM_OursSign);
BENCHMARK(BM_OpensslSign);
BENCHMARK(BM_OursVerify);
BENCHMARK(BM_OpensslVerify);
BENCHMARK(BM_OursSignWithInstall);
BENCHMARK(BM_P256Sign);
BENCHMARK(BM_P256Verify);
BENCHMARK(BM_OursEncrypt);
BENCHMARK(BM_OpensslEncrypt);
BENCHMARK(BM_OursDecrypt);
BENCHMARK(BM_OpensslDecrypt);
BENCHMARK(BM_Sm2RandomBytes);

// The real time per iteration of each run and the ratios.
class RatioReporter : public RunTimesReporter {
 public:
  // Passing false selects real time rather than CPU time.
  RatioReporter() : RunTimesReporter(false) {}
  void PrintRatios() const {
    // Engine time over OpenSSL time: 30 against 40 gives 0.750, below 1 when the engine is faster.
    // Ratio prints nothing if either side has no stored time.
    Ratio("sm2_sign", "BM_OursSign", "BM_OpensslSign");
    Ratio("sm2_verify", "BM_OursVerify", "BM_OpensslVerify");
    // Uses the same denominator as sm2_sign, so the difference of the two is the install cost
    // measured in OpenSSL signatures: 0.900 against 0.750 means 0.150 of one.
    Ratio("sm2_sign_with_install", "BM_OursSignWithInstall", "BM_OpensslSign");
    Ratio("sm2_sign_vs_p256", "BM_OursSign", "BM_P256Sign");
    Ratio("sm2_verify_vs_p256", "BM_OursVerify", "BM_P256Verify");
    Ratio("sm2_encrypt", "BM_OursEncrypt", "BM_OpensslEncrypt");
    Ratio("sm2_decrypt", "BM_OursDecrypt", "BM_OpensslDecrypt");
  }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksWithRatios(argc, argv, reporter);
}
