// The device's digest sessions on their own (no token is needed): known answers of every
// algorithm, the size rules of the finishing calls, sessions side by side, their handles and
// their life.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "token/device.h"
#include "token/handle_layout.h"
#include "tests/support/hex_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

using test_support::ToHex;

// Views the literal's bytes without copying them. The length is passed separately, so the
// terminator is not hashed.
const uint8_t* Text(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// The digest is lowercase hex to match what ToHex produces, and half its text length is the
// expected digest size: 40 digits stand for 20 bytes.
struct KnownAnswer {
    uint32_t algorithm;
    const char* message;
    const char* digest;
};

// SM3 (GB/T 32905), FIPS 180 "abc", RFC 1321 "message digest".
const KnownAnswer kKnownAnswers[] = {
    {kHashAlgSm3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {kHashAlgSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {kHashAlgSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {kHashAlgSha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
     "34c825a7"},
    {kHashAlgSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
     "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {kHashAlgMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
};

class DigestSession : public ::testing::Test {
protected:
    // The device is never opened; a handle set by hand is enough, because session handles are
    // built from it by adding HASH_HANDLE_BITS.
    void SetUp() override { device_.deviceHandle = 0x80300000u; }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A refused init
    // is therefore recorded as a failure and the test runs on.
    uint32_t Init(uint32_t algorithm) {
        uint32_t handle = 0;
        EXPECT_EQ(device_.DigestInit(algorithm, nullptr, nullptr, 0, &handle), ST_OK);
        return handle;
    }

    Device device_;
};

TEST_F(DigestSession, KnownAnswersInOneCallAndInSteps) {
    for (const KnownAnswer& k : kKnownAnswers) {
        SCOPED_TRACE(k.algorithm);
        const uint32_t length = static_cast<uint32_t>(std::strlen(k.message));
        const uint32_t digestLength = static_cast<uint32_t>(std::strlen(k.digest) / 2);

        const uint32_t hash = Init(k.algorithm);
        uint8_t out[64];
        uint32_t outLength = sizeof(out);
        ASSERT_EQ(device_.Digest(hash, Text(k.message), length, out, &outLength), ST_OK);
        EXPECT_EQ(outLength, digestLength);
        EXPECT_EQ(ToHex(out, outLength), k.digest);
        EXPECT_EQ(device_.digests.Count(), 0u);   // the session ended

        const uint32_t stepped = Init(k.algorithm);
        for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(device_.DigestUpdate(stepped, Text(k.message) + i, 1), ST_OK);
        outLength = sizeof(out);
        ASSERT_EQ(device_.DigestFinal(stepped, out, &outLength), ST_OK);
        EXPECT_EQ(ToHex(out, outLength), k.digest);
        EXPECT_EQ(device_.digests.Count(), 0u);
    }
}

// A short buffer is refused before anything is absorbed or finished, so the same session gives
// the right digest on the retry; one byte short writes nothing.
TEST_F(DigestSession, ShortBufferLeavesTheSessionAsItWas) {
    for (const KnownAnswer& k : kKnownAnswers) {
        SCOPED_TRACE(k.algorithm);
        const uint32_t length = static_cast<uint32_t>(std::strlen(k.message));
        const uint32_t digestLength = static_cast<uint32_t>(std::strlen(k.digest) / 2);
        for (bool oneCall : {true, false}) {
            SCOPED_TRACE(oneCall ? "Digest" : "DigestFinal");
            const uint32_t hash = Init(k.algorithm);
            if (!oneCall) {
                ASSERT_EQ(device_.DigestUpdate(hash, Text(k.message), length), ST_OK);
            }
            auto finish = [&](uint8_t* out, uint32_t* outLength) {
                return oneCall ? device_.Digest(hash, Text(k.message), length, out, outLength)
                               : device_.DigestFinal(hash, out, outLength);
            };
            uint32_t size = 0;
            ASSERT_EQ(finish(nullptr, &size), ST_OK);   // the size query absorbs nothing
            EXPECT_EQ(size, digestLength);

            Bytes guarded(digestLength + 1, 0xEE);
            uint32_t shortLength = digestLength - 1;
            EXPECT_EQ(finish(guarded.data(), &shortLength), ST_BUFFER_TOO_SMALL);
            EXPECT_EQ(shortLength, digestLength - 1);
            EXPECT_EQ(guarded, Bytes(digestLength + 1, 0xEE));
            EXPECT_NE(device_.digests.Find(hash), nullptr);

            uint32_t exact = digestLength;
            ASSERT_EQ(finish(guarded.data(), &exact), ST_OK);
            EXPECT_EQ(ToHex(guarded.data(), exact), k.digest);
            EXPECT_EQ(guarded[digestLength], 0xEE);
        }
    }
}

TEST_F(DigestSession, RefusedInitsKeepTheRunningSession) {
    const uint32_t handle = Init(kHashAlgSha1);
    ASSERT_EQ(device_.DigestUpdate(handle, Text("a"), 1), ST_OK);
    uint32_t other = 0;
    for (uint32_t unknown : {0u, 3u, 8u, 0x10u, 0x14u, 0xFFFFFFFFu}) {
        EXPECT_EQ(device_.DigestInit(unknown, nullptr, nullptr, 0, &other), ST_INVALID_PARAM) << unknown;
    }
    // An ID whose bit length does not fit ENTL: refused, not digested without its Z.
    uint8_t key[132] = {};
    std::vector<uint8_t> id(8192, 'i');
    EXPECT_EQ(device_.DigestInit(kHashAlgSm3, key, id.data(), 8192, &other), ST_INVALID_PARAM);
    EXPECT_EQ(device_.DigestInit(kHashAlgSm3, key, id.data(), 0xFFFFFFFFu, &other), ST_INVALID_PARAM);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(device_.digests.Count(), 1u);

    ASSERT_EQ(device_.DigestUpdate(handle, Text("bc"), 2), ST_OK);
    uint8_t out[20];
    uint32_t outLength = sizeof(out);
    ASSERT_EQ(device_.DigestFinal(handle, out, &outLength), ST_OK);
    EXPECT_EQ(ToHex(out, outLength), "a9993e364706816aba3e25717850c26c9cd0d89d");

    EXPECT_EQ(device_.DigestInit(kHashAlgSm3, key, id.data(), 8191, &other), ST_OK);
}

// Each init starts a session of its own: interleaved calls on two handles give each its own
// digest, and a handle whose session ended (or never began) is refused as an invalid handle.
TEST_F(DigestSession, SessionsRunSideBySide) {
    uint8_t out[64];
    uint32_t outLength = sizeof(out);
    const uint32_t unopened = device_.deviceHandle | HASH_HANDLE_BITS;
    EXPECT_EQ(device_.DigestUpdate(unopened, Text("x"), 1), ST_INVALID_HANDLE);
    EXPECT_EQ(device_.DigestFinal(unopened, out, &outLength), ST_INVALID_HANDLE);
    EXPECT_EQ(device_.Digest(unopened, Text("x"), 1, out, &outLength), ST_INVALID_HANDLE);

    const uint32_t first = Init(kHashAlgSha256);
    ASSERT_EQ(device_.DigestUpdate(first, Text("ab"), 2), ST_OK);
    const uint32_t second = Init(kHashAlgSm3);
    EXPECT_NE(second, first);
    ASSERT_EQ(device_.DigestUpdate(second, Text("abc"), 3), ST_OK);
    ASSERT_EQ(device_.DigestUpdate(first, Text("c"), 1), ST_OK);

    ASSERT_EQ(device_.DigestFinal(first, out, &outLength), ST_OK);
    EXPECT_EQ(ToHex(out, outLength), kKnownAnswers[2].digest);
    outLength = sizeof(out);
    EXPECT_EQ(device_.DigestFinal(first, out, &outLength), ST_INVALID_HANDLE);
    EXPECT_EQ(device_.DigestUpdate(first, Text("c"), 1), ST_INVALID_HANDLE);

    ASSERT_EQ(device_.DigestFinal(second, out, &outLength), ST_OK);
    EXPECT_EQ(ToHex(out, outLength), kKnownAnswers[0].digest);
    EXPECT_EQ(device_.DigestFinal(second, out, &outLength), ST_INVALID_HANDLE);

    // Released by its own value only.
    const uint32_t third = Init(kHashAlgSha1);
    EXPECT_FALSE(device_.ReleaseHashHandle(first));
    EXPECT_FALSE(device_.ReleaseHashHandle(third ^ 0x00200000u));   // another device's slot
    EXPECT_TRUE(device_.ReleaseHashHandle(third));
    EXPECT_EQ(device_.DigestUpdate(third, Text("c"), 1), ST_INVALID_HANDLE);
    EXPECT_FALSE(device_.ReleaseHashHandle(third));
}

// The handles of a device's digest sessions: its digest slot with the session's index in the
// low byte, the first one 0x12; an ended session's value comes back only after every other
// index; with 255 sessions running a new one is refused until one ends.
TEST_F(DigestSession, HandlesNumberTheSessionsInTheDigestSlot) {
    const uint32_t slot = device_.deviceHandle | DIGEST_SLOT_BITS;
    EXPECT_EQ(Init(kHashAlgSm3), device_.deviceHandle | HASH_HANDLE_BITS);
    EXPECT_EQ(Init(kHashAlgSm3), slot | 0x13u);
    ASSERT_TRUE(device_.ReleaseHashHandle(slot | 0x13u));
    EXPECT_EQ(Init(kHashAlgSm3), slot | 0x14u);   // not the ended 0x13 again

    std::vector<uint32_t> handles = {slot | 0x12u, slot | 0x14u};
    uint32_t handle = 0;
    while (handles.size() < 255) {
        ASSERT_EQ(device_.DigestInit(kHashAlgSha1, nullptr, nullptr, 0, &handle), ST_OK);
        ASSERT_TRUE(IsDigestHandle(handle));
        ASSERT_EQ(handle & ~0xFFu, slot);
        handles.push_back(handle);
    }
    handle = 0;
    EXPECT_EQ(device_.DigestInit(kHashAlgSha1, nullptr, nullptr, 0, &handle), ST_FAILED);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(device_.digests.Count(), 255u);
    EXPECT_EQ(handles[2], slot | 0x15u);
    EXPECT_EQ(handles[2 + 0xFF - 0x15 + 1], slot | 0x01u);   // wrapped from 255 to 1
    EXPECT_EQ(handles.back(), slot | 0x13u);                 // the ended index came back last
    ASSERT_TRUE(device_.ReleaseHashHandle(slot | 0x80u));
    EXPECT_EQ(device_.DigestInit(kHashAlgSha1, nullptr, nullptr, 0, &handle), ST_OK);
    EXPECT_EQ(handle, slot | 0x80u);
}

// An object that stores no digest: the finishing calls fail instead of delivering nothing.
class SilentHash final : public CObjHashBase {
public:
    int Init(const void*, const uint8_t*, uint32_t) override { return 0; }
    void Update(ByteArray) override {}
    // Reports success with an empty buffer, so a caller that looks only at the return value would
    // miss the lack of a digest.
    int Final(ByteArrayBuffer* out) override {
        out->Clear();
        return 0;
    }
    int Digest(ByteArray, ByteArrayBuffer* out) override { return Final(out); }
    // Matches the 32-byte buffer of the test, so the size check passes and the call gets as far as
    // Final.
    uint32_t GetDigestLength() const override { return 32; }
};

TEST_F(DigestSession, FinishWithoutStoredDigestFails) {
    for (bool oneCall : {true, false}) {
        uint32_t hash = 0;
        ASSERT_TRUE(device_.digests.Open(device_.deviceHandle, std::make_unique<SilentHash>(), hash));
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof(out));
        uint32_t outLength = sizeof(out);
        const InternalStatus status = oneCall ? device_.Digest(hash, Text("abc"), 3, out, &outLength)
                                              : device_.DigestFinal(hash, out, &outLength);
        EXPECT_EQ(status, ST_FAILED);
        EXPECT_EQ(outLength, 32u);
        EXPECT_EQ(out[0], 0xEE);
    }
}

}  // namespace
