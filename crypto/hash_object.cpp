/*
 * Creates digest objects by algorithm identifier and runs them through one life cycle. The flag
 * usable_ carries the state: a successful start sets it, and Final or a failure clears it, after
 * which updates are dropped and no digest is delivered until Init succeeds again. SM3 has its own
 * methods because it can absorb a Z value first; the other digests are generated by one macro
 * around their mbed TLS contexts. Both kinds hand the finished digest to Deliver.
 */
#include "crypto/hash_object.h"

#include <new>

#include "common/secure_wipe.h"

namespace {

// Appends the digest to the (already cleared) output and wipes the local copy; the append result.
int Deliver(ByteArrayBuffer* out, uint8_t* digest, uint32_t length) {
  // The result is kept until after the wipe, so the local digest is cleared even when the output
  // had no room for it.
  int stored = out->Append(digest, length);
  SecureWipe(digest, length);
  return stored;
}

}  // namespace

std::unique_ptr<CObjHashBase> CreateHashObject(uint32_t algorithmId) {
  switch (algorithmId) {
    case kHashAlgSm3:
      // Allocation does not throw here or in the cases below, so a null result can also mean that
      // memory ran out, not only that the identifier is unknown.
      return std::unique_ptr<CObjHashBase>(new (std::nothrow) CObjSm3());
    case kHashAlgSha1:
      return std::unique_ptr<CObjHashBase>(new (std::nothrow) CObjSha1());
    case kHashAlgSha256:
      return std::unique_ptr<CObjHashBase>(new (std::nothrow) CObjSha256());
    case kHashAlgSha384:
      return std::unique_ptr<CObjHashBase>(new (std::nothrow) CObjSha384());
    case kHashAlgSha512:
      return std::unique_ptr<CObjHashBase>(new (std::nothrow) CObjSha512());
    case kHashAlgMd5:
      return std::unique_ptr<CObjHashBase>(new (std::nothrow) CObjMd5());
    default:
      return nullptr;
  }
}

// ---- SM3 ----

CObjSm3::CObjSm3() : usable_(true) { Sm3Init(&ctx_); }

CObjSm3::~CObjSm3() { SecureWipe(&ctx_, sizeof(ctx_)); }

int CObjSm3::Init(const void* publicKeyBlob, const uint8_t* id, uint32_t idLength) {
  // The state is reset before the arguments are examined, so Init also abandons a message that is
  // still in progress.
  Sm3Init(&ctx_);
  usable_ = true;
  // If any one of the three is missing, this is a plain SM3 hash and still a success; the caller
  // is not told that no Z value was absorbed.
  if (publicKeyBlob == nullptr || id == nullptr || idLength == 0) return 0;
  uint8_t z[kSm3DigestLength];
  if (Sm2ComputeZ(idLength, id, publicKeyBlob, z) != 0) {
    usable_ = false;
    return -1;
  }
  // Z must go in ahead of all message data, since SM2 signs the hash of Z followed by the message.
  Sm3Update(&ctx_, z, sizeof(z));
  SecureWipe(z, sizeof(z));
  return 0;
}

void CObjSm3::Update(ByteArray data) {
  if (!usable_) return;
  Sm3Update(&ctx_, data.Data(), data.Length());
}

int CObjSm3::Final(ByteArrayBuffer* out) {
  // With a null output the object is not finished, so a later Final can still deliver the digest.
  if (out == nullptr) return 0;
  // Cleared before the state is tested, so that a finished or failed object leaves an empty output
  // and not an old digest.
  out->Clear();
  if (!usable_) return 0;
  // The object is spent before the digest is stored. If the output is too small the digest is
  // lost, and the message must be hashed again from Init.
  usable_ = false;
  uint8_t digest[kSm3DigestLength];
  Sm3Final(&ctx_, digest);
  return Deliver(out, digest, sizeof(digest));
}

int CObjSm3::Digest(ByteArray data, ByteArrayBuffer* out) {
  // Final makes its own test of usable_, so an unusable object still gets its output cleared and 0
  // returned.
  if (usable_) Sm3Update(&ctx_, data.Data(), data.Length());
  return Final(out);
}

// ---- The mbed TLS digests: one pattern, four context types. ----

namespace {

// These wrappers give each start function the same one-argument form, which the macro below relies
// on.
int Sha1Start(mbedtls_sha1_context* ctx) { return mbedtls_sha1_starts_ret(ctx); }
int Sha256Start(mbedtls_sha256_context* ctx) { return mbedtls_sha256_starts_ret(ctx, 0); }
// The last argument selects SHA-384 when 1 and SHA-512 when 0; both run on the same context type.
int Sha384Start(mbedtls_sha512_context* ctx) { return mbedtls_sha512_starts_ret(ctx, 1); }
int Sha512Start(mbedtls_sha512_context* ctx) { return mbedtls_sha512_starts_ret(ctx, 0); }
int Md5Start(mbedtls_md5_context* ctx) { return mbedtls_md5_starts_ret(ctx); }

}  // namespace

// Prefix is pasted onto _init, _free, _update_ret and _finish_ret, so it must be the common stem
// of an mbed TLS digest. The constructor already starts a message, which makes a new object ready
// without Init. Init ignores its arguments and only restarts the context. Empty data is skipped,
// and a failed update clears usable_, so that Final cannot return a digest of incomplete data. The
// destructor leaves the wiping to the mbed TLS free function.
#define SKF_MBEDTLS_HASH_OBJECT(Class, Prefix, StartFn, Size)                          \
  Class::Class() : usable_(false) {                                                    \
    Prefix##_init(&ctx_);                                                              \
    usable_ = StartFn(&ctx_) == 0;                                                     \
  }                                                                                    \
  Class::~Class() { Prefix##_free(&ctx_); }                                            \
  int Class::Init(const void*, const uint8_t*, uint32_t) {                             \
    usable_ = StartFn(&ctx_) == 0;                                                     \
    return usable_ ? 0 : -1;                                                           \
  }                                                                                    \
  void Class::Update(ByteArray data) {                                                 \
    if (!usable_ || data.Length() == 0) return;                                        \
    if (Prefix##_update_ret(&ctx_, data.Data(), data.Length()) != 0) usable_ = false;  \
  }                                                                                    \
  int Class::Final(ByteArrayBuffer* out) {                                             \
    if (out == nullptr) return 0;                                                      \
    out->Clear();                                                                      \
    if (!usable_) return 0;                                                            \
    usable_ = false;                                                                   \
    uint8_t digest[Size];                                                              \
    if (Prefix##_finish_ret(&ctx_, digest) != 0) {                                     \
      SecureWipe(digest, sizeof(digest));                                              \
      return 0;                                                                        \
    }                                                                                  \
    return Deliver(out, digest, sizeof(digest));                                       \
  }                                                                                    \
  int Class::Digest(ByteArray data, ByteArrayBuffer* out) {                            \
    if (usable_ && data.Length() != 0 &&                                               \
        Prefix##_update_ret(&ctx_, data.Data(), data.Length()) != 0) {                 \
      usable_ = false;                                                                 \
    }                                                                                  \
    return Final(out);                                                                 \
  }

// Size must agree with the start function and with GetDigestLength in the class declaration.
// SHA-384 uses the SHA-512 functions but yields 48 bytes.
SKF_MBEDTLS_HASH_OBJECT(CObjSha1, mbedtls_sha1, Sha1Start, 20)
SKF_MBEDTLS_HASH_OBJECT(CObjSha256, mbedtls_sha256, Sha256Start, 32)
SKF_MBEDTLS_HASH_OBJECT(CObjSha384, mbedtls_sha512, Sha384Start, 48)
SKF_MBEDTLS_HASH_OBJECT(CObjSha512, mbedtls_sha512, Sha512Start, 64)
SKF_MBEDTLS_HASH_OBJECT(CObjMd5, mbedtls_md5, Md5Start, 16)

#undef SKF_MBEDTLS_HASH_OBJECT
