/*
 * Makes the token's RSA key with OpenSSL and does the bare modular exponentiation in both
 * directions. Generate builds the key and stores its modulus once; PrivateRaw and PublicRaw share
 * RawOperation, which leaves padding to the caller.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "emulator/emulated_token.h"

namespace {
constexpr size_t kModulusBytes = 128;
}

struct EmulatedTokenKey::Impl {
  EVP_PKEY* key = nullptr;
  std::vector<uint8_t> modulus;
  ~Impl() { EVP_PKEY_free(key); }
};

EmulatedTokenKey::EmulatedTokenKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
EmulatedTokenKey::~EmulatedTokenKey() = default;

std::shared_ptr<const EmulatedTokenKey> EmulatedTokenKey::Generate() {
  auto impl = std::make_unique<Impl>();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  // Each step runs only if the ones before it succeeded; the frees below accept null, so every
  // path cleans up the same way.
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(kModulusBytes * 8)) == 1 &&
            EVP_PKEY_keygen(ctx, &impl->key) == 1;
  EVP_PKEY_CTX_free(ctx);
  BIGNUM* n = nullptr;
  // With n null, OpenSSL allocates the number, and BN_free below releases it.
  ok = ok && EVP_PKEY_get_bn_param(impl->key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
       BN_num_bytes(n) == static_cast<int>(kModulusBytes);
  if (ok) {
    impl->modulus.resize(kModulusBytes);
    ok = BN_bn2binpad(n, impl->modulus.data(), static_cast<int>(kModulusBytes)) == static_cast<int>(kModulusBytes);
  }
  BN_free(n);
  if (!ok) return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<const EmulatedTokenKey>(new EmulatedTokenKey(std::move(impl)));
}

std::vector<uint8_t> EmulatedTokenKey::Modulus() const { return impl_->modulus; }

namespace {
// Input is a full 128-byte block whose value must be below the modulus, or OpenSSL refuses it.
// Leading zeros stay in the result, which InstallChannelKey needs to find its 00 02. On failure
// `output` is untouched.
bool RawOperation(EVP_PKEY* key, bool privateOperation, const std::vector<uint8_t>& input,
                  std::vector<uint8_t>& output) {
  if (input.size() != kModulusBytes) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (ctx == nullptr) return false;
  std::vector<uint8_t> out(kModulusBytes);
  size_t outLength = out.size();
  bool ok;
  if (privateOperation) {
    ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
         EVP_PKEY_decrypt(ctx, out.data(), &outLength, input.data(), input.size()) == 1;
  } else {
    ok = EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
         EVP_PKEY_encrypt(ctx, out.data(), &outLength, input.data(), input.size()) == 1;
  }
  EVP_PKEY_CTX_free(ctx);
  if (!ok || outLength != kModulusBytes) {
    // Leaves no stale entry in the thread's error queue for a later OpenSSL call to report.
    ERR_clear_error();
    return false;
  }
  output.swap(out);
  return true;
}
}  // namespace

bool EmulatedTokenKey::PrivateRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const {
  return RawOperation(impl_->key, true, input, output);
}

bool EmulatedTokenKey::PublicRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const {
  return RawOperation(impl_->key, false, input, output);
}
