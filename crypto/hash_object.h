#pragma once
// Digest objects: one class per algorithm, chosen by the algorithm identifier.
//
// Life of an object: Init, any number of Update calls, one Final (or Digest). After Final the
// object is finished: further Update calls are ignored and Final/Digest deliver nothing (return
// 0, output cleared) until the next Init. Objects wipe their state when destroyed.
#include <cstdint>
#include <memory>

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "crypto/sm3.h"

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"


// Algorithm identifiers.
constexpr uint32_t kHashAlgSm3 = 0x01;
constexpr uint32_t kHashAlgSha1 = 0x02;
constexpr uint32_t kHashAlgSha256 = 0x04;
constexpr uint32_t kHashAlgSha384 = 0x11;
constexpr uint32_t kHashAlgSha512 = 0x12;
constexpr uint32_t kHashAlgMd5 = 0x13;

class CObjHashBase {
 public:
  virtual ~CObjHashBase() = default;

  // Starts a new message. Only CObjSm3 looks at the arguments: with a non-null public key blob
  // (ECCPUBLICKEYBLOB), a non-null ID and a non-zero ID length it absorbs the SM2 Z value first.
  // Returns 0, or -1 when the Z value cannot be formed (ID of 8192 bytes or more); the object
  // then delivers no digest until the next successful Init.
  virtual int Init(const void* publicKeyBlob, const uint8_t* id, uint32_t idLength) = 0;
  // Absorbs the data; the copy is wiped when it goes out of scope.
  virtual void Update(ByteArray data) = 0;
  // Clears the output (whole capacity) and appends the digest. Returns non-zero when the digest
  // was stored, 0 when it was not (output too small, object failed or already finished).
  virtual int Final(ByteArrayBuffer* out) = 0;
  // Update followed by Final; returns Final's result.
  virtual int Digest(ByteArray data, ByteArrayBuffer* out) = 0;
  // Digest size in bytes.
  virtual uint32_t GetDigestLength() const = 0;

 protected:
  CObjHashBase() = default;
  CObjHashBase(const CObjHashBase&) = delete;
  CObjHashBase& operator=(const CObjHashBase&) = delete;
};

// The object for an algorithm identifier, in its initial state (as after Init with no Z);
// null for an unknown identifier.
std::unique_ptr<CObjHashBase> CreateHashObject(uint32_t algorithmId);

class CObjSm3 final : public CObjHashBase {
 public:
  CObjSm3();
  ~CObjSm3() override;
  int Init(const void* publicKeyBlob, const uint8_t* id, uint32_t idLength) override;
  void Update(ByteArray data) override;
  int Final(ByteArrayBuffer* out) override;
  int Digest(ByteArray data, ByteArrayBuffer* out) override;
  uint32_t GetDigestLength() const override { return 32; }

 private:
  Sm3Context ctx_;
  bool usable_;  // initialised and not yet finished
};

// The mbed TLS digests share one shape; only the context type and the digest size differ.
#define SKF_DECLARE_MBEDTLS_HASH_OBJECT(Class, Context, Size)                      \
  class Class final : public CObjHashBase {                                        \
   public:                                                                         \
    Class();                                                                       \
    ~Class() override;                                                             \
    int Init(const void* publicKeyBlob, const uint8_t* id, uint32_t idLength) override; \
    void Update(ByteArray data) override;                                          \
    int Final(ByteArrayBuffer* out) override;                                      \
    int Digest(ByteArray data, ByteArrayBuffer* out) override;                     \
    uint32_t GetDigestLength() const override { return Size; }                     \
                                                                                   \
   private:                                                                        \
    Context ctx_;                                                                  \
    bool usable_;                                                                  \
  }

SKF_DECLARE_MBEDTLS_HASH_OBJECT(CObjSha1, mbedtls_sha1_context, 20);
SKF_DECLARE_MBEDTLS_HASH_OBJECT(CObjSha256, mbedtls_sha256_context, 32);
SKF_DECLARE_MBEDTLS_HASH_OBJECT(CObjSha384, mbedtls_sha512_context, 48);
SKF_DECLARE_MBEDTLS_HASH_OBJECT(CObjSha512, mbedtls_sha512_context, 64);
SKF_DECLARE_MBEDTLS_HASH_OBJECT(CObjMd5, mbedtls_md5_context, 16);

#undef SKF_DECLARE_MBEDTLS_HASH_OBJECT
