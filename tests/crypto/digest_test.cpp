// Digest objects: every algorithm against OpenSSL, the object life cycle, and SM3 with Z.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "crypto/hash_object.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

struct Algorithm {
  uint32_t id;
  const char* name;
  const EVP_MD* (*md)();
  uint32_t length;
};

const Algorithm kAlgorithms[] = {
    {kHashAlgSm3, "SM3", EVP_sm3, 32},         {kHashAlgSha1, "SHA-1", EVP_sha1, 20},
    {kHashAlgSha256, "SHA-256", EVP_sha256, 32}, {kHashAlgSha384, "SHA-384", EVP_sha384, 48},
    {kHashAlgSha512, "SHA-512", EVP_sha512, 64}, {kHashAlgMd5, "MD5", EVP_md5, 16},
};

struct PublicKeyBlob {
  uint8_t bits[4];
  uint8_t x[64];
  uint8_t y[64];
};

PublicKeyBlob SampleBlob() {
  PublicKeyBlob blob;
  std::memset(&blob, 0, sizeof(blob));
  blob.bits[2] = 0x01;
  Bytes x = FromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
  Bytes y = FromHex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
  std::memcpy(blob.x + 32, x.data(), 32);
  std::memcpy(blob.y + 32, y.data(), 32);
  return blob;
}

const char kSampleId[] = "1234567812345678";
const char kSampleZ[] = "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3";

}  // namespace

TEST(DigestObjects, EveryAlgorithmMatchesOpenSsl) {
  std::mt19937 rng(7);
  for (const Algorithm& alg : kAlgorithms) {
    SCOPED_TRACE(alg.name);
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 111u, 112u, 127u, 128u, 1000u, 5000u}) {
      Bytes message = RandomBytes(rng, length);
      const std::string expected = ToHex(EvpDigest(alg.md(), message));

      auto object = CreateHashObject(alg.id);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->GetDigestLength(), alg.length);
      ASSERT_EQ(object->Init(nullptr, nullptr, 0), 0);
      size_t offset = 0;
      while (offset < length) {
        size_t piece = std::min<size_t>(length - offset, rng() % 150);
        object->Update(ByteArray(message.data() + offset, static_cast<uint32_t>(piece)));
        offset += piece;
      }
      ByteArrayBuffer out;
      EXPECT_NE(object->Final(&out), 0);
      EXPECT_EQ(ToHex(out), expected) << "length " << length;

      // One-shot, on a fresh object straight from the factory.
      auto oneShot = CreateHashObject(alg.id);
      ByteArrayBuffer out2;
      EXPECT_NE(oneShot->Digest(ToArray(message), &out2), 0);
      EXPECT_EQ(ToHex(out2), expected);
    }
  }
}

TEST(DigestObjects, UnknownIdentifiersSelectNothing) {
  for (uint32_t id : {0u, 3u, 5u, 8u, 0x10u, 0x14u, 0xFFFFFFFFu}) {
    EXPECT_EQ(CreateHashObject(id), nullptr) << id;
  }
}

TEST(DigestObjects, FinalIntoTooSmallBufferStoresNothing) {
  for (const Algorithm& alg : kAlgorithms) {
    SCOPED_TRACE(alg.name);
    auto object = CreateHashObject(alg.id);
    ByteArrayBuffer small(alg.length);  // holds length - 1 bytes
    ASSERT_NE(small.Append("xy", 2), 0);
    object->Update(ByteArray("abc"));
    EXPECT_EQ(object->Final(&small), 0);
    EXPECT_EQ(small.Length(), 0u);
    ByteArrayBuffer exact(alg.length + 1);
    auto again = CreateHashObject(alg.id);
    EXPECT_NE(again->Digest(ByteArray("abc"), &exact), 0);
    EXPECT_EQ(exact.Length(), alg.length);
  }
}

// After Final the object is finished: it must not hand out a digest of a state that no longer
// describes the message. A new Init starts it again.
TEST(DigestObjects, FinishedObjectDeliversNothingUntilInit) {
  for (const Algorithm& alg : kAlgorithms) {
    SCOPED_TRACE(alg.name);
    auto object = CreateHashObject(alg.id);
    ByteArrayBuffer out;
    object->Update(ByteArray("abc"));
    ASSERT_NE(object->Final(&out), 0);
    object->Update(ByteArray("more"));
    EXPECT_EQ(object->Final(&out), 0);
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_EQ(object->Digest(ByteArray("abc"), &out), 0);
    EXPECT_EQ(out.Length(), 0u);

    ASSERT_EQ(object->Init(nullptr, nullptr, 0), 0);
    object->Update(ByteArray("abc"));
    ASSERT_NE(object->Final(&out), 0);
    EXPECT_EQ(ToHex(out), ToHex(EvpDigest(alg.md(), Bytes{'a', 'b', 'c'})));
  }
}

TEST(DigestObjects, Sm3WithIdentityHashesZThenMessage) {
  PublicKeyBlob blob = SampleBlob();
  const auto* id = reinterpret_cast<const uint8_t*>(kSampleId);
  const Bytes message = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'};

  CObjSm3 sm3;
  ASSERT_EQ(sm3.Init(&blob, id, 16), 0);
  sm3.Update(ToArray(message));
  ByteArrayBuffer out;
  ASSERT_NE(sm3.Final(&out), 0);
  // The published e = SM3(Z || "message digest") of the signature sample.
  EXPECT_EQ(ToHex(out), "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640");

  // Empty data after Init with Z: SM3(Z).
  ASSERT_EQ(sm3.Init(&blob, id, 16), 0);
  ASSERT_NE(sm3.Digest(ByteArray(), &out), 0);
  EXPECT_EQ(ToHex(out), ToHex(EvpDigest(EVP_sm3(), FromHex(kSampleZ))));

  // Any missing piece gives plain SM3 of the message.
  const std::string plain = ToHex(EvpDigest(EVP_sm3(), message));
  struct Case {
    const void* blob;
    const uint8_t* id;
    uint32_t length;
  } cases[] = {{nullptr, id, 16}, {&blob, nullptr, 16}, {&blob, id, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(sm3.Init(c.blob, c.id, c.length), 0);
    ASSERT_NE(sm3.Digest(ToArray(message), &out), 0);
    EXPECT_EQ(ToHex(out), plain);
  }
}

// An ID too long for the 16-bit ENTL field cannot give the right Z; the object must not fall
// back to plain SM3 (a digest that looks valid but is taken over the wrong input).
TEST(DigestObjects, Sm3RefusesIdTooLongForZ) {
  PublicKeyBlob blob = SampleBlob();
  Bytes id(8192, 0x31);
  auto object = CreateHashObject(kHashAlgSm3);
  EXPECT_EQ(object->Init(&blob, id.data(), 8192), -1);
  object->Update(ByteArray("abc"));
  ByteArrayBuffer out;
  EXPECT_EQ(object->Final(&out), 0);
  EXPECT_EQ(out.Length(), 0u);
  EXPECT_EQ(object->Init(&blob, id.data(), 8191), 0);
  EXPECT_NE(object->Final(&out), 0);
}

// Objects are destroyed through the base pointer (the device only knows CObjHashBase), and the
// destruction must wipe the state that held message bytes.
static_assert(std::has_virtual_destructor<CObjHashBase>::value,
              "digest objects are deleted through CObjHashBase");

template <typename Object>
void ExpectWipedOnDestruction() {
  alignas(Object) unsigned char storage[sizeof(Object)];
  std::memset(storage, 0, sizeof(storage));
  CObjHashBase* object = new (storage) Object();
  object->Init(nullptr, nullptr, 0);
  const char secret[] = "PIN=918273";  // shorter than a block: it stays in the object's buffer
  object->Update(ByteArray(secret));
  const unsigned char* begin = storage;
  const unsigned char* end = storage + sizeof(storage);
  ASSERT_NE(std::search(begin, end, secret, secret + 10), end);  // the bytes are in the state
  object->~CObjHashBase();
  EXPECT_EQ(std::search(begin, end, secret, secret + 10), end);
}

TEST(DigestObjects, DestructionThroughBaseWipesState) {
  ExpectWipedOnDestruction<CObjSm3>();
  ExpectWipedOnDestruction<CObjSha1>();
  ExpectWipedOnDestruction<CObjSha256>();
  ExpectWipedOnDestruction<CObjSha512>();
  ExpectWipedOnDestruction<CObjMd5>();
}
