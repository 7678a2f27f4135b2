// Digests through the exported functions: known answers, SM3 with the SM2 Z value, EVP
// cross-checks over random splits, the hash handles' life, sessions side by side (also from
// several threads) and the argument checks.
#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulated_fixture.h"
#include "openssl_reference.h"

namespace {

using reference::Bytes;
using reference::FromHex;
using reference::ToHex;

// Runs the exported digest calls on an emulated token and compares the results with known answers
// or with OpenSSL's EVP digests. Init starts a session and returns its handle. Data goes in by
// updates, and the session ends through DigestFinal, through a one-call digest, which also counts
// what was updated before, or by closing the handle. Size queries and refused calls must leave the
// session as it was. The tests go from single sessions to several on one device, on two devices
// and in eight threads.
const std::string kId = "1234567812345678";

// The published sample key of the recommended curve; "message digest" signed under it.
ECCPUBLICKEYBLOB SampleKey() {
    // Each coordinate is 32 bytes long and is written from offset 32 of its field. The blob starts
    // zeroed, so the bytes before the number stay 0.
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    const Bytes x = FromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    const Bytes y = FromHex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    std::memcpy(blob.XCoordinate + 32, x.data(), 32);
    std::memcpy(blob.YCoordinate + 32, y.data(), 32);
    return blob;
}
// Kept as lower-case hex, the form ToHex gives, because the two are compared as text.
const char kSampleE[] = "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640";

// The exports take non-const bytes, hence the reference to a modifiable string. A temporary cannot
// be passed, so the text outlives the call that uses the pointer.
BYTE* Data(std::string& text) { return reinterpret_cast<BYTE*>(&text[0]); }

// Any identifier other than SM3 and SHA-1 falls through to SHA-256, so callers must pass one of
// the three.
const EVP_MD* EvpMd(ULONG algorithm) {
    return algorithm == SGD_SM3 ? EVP_sm3() : algorithm == SGD_SHA1 ? EVP_sha1() : EVP_sha256();
}

// The digest by OpenSSL.
Bytes EvpDigest(ULONG algorithm, const Bytes& message) {
    // EVP_Digest gets room for the largest digest. Cutting the vector to the reported length, 20
    // bytes for SHA-1 and 32 for the other two, lets callers compare whole vectors.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EvpMd(algorithm), nullptr);
    digest.resize(length);
    return digest;
}

class DigestExports : public EmulatedTokenTest {
protected:
    void SetUp() override {
        // The base fixture goes first because Connect needs token_. The fatal assertion below
        // keeps a test body from running with a null device.
        EmulatedTokenTest::SetUp();
        device_ = Connect(*token_);
        ASSERT_NE(device_, nullptr);
    }

    // A failed start is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The arguments are passed on as given, so a test can leave out the key, the
    // ID or the ID length separately.
    HANDLE Init(ULONG algorithm, ECCPUBLICKEYBLOB* key = nullptr, const std::string* id = nullptr,
                ULONG idLength = 0) {
        HANDLE hash = nullptr;
        unsigned char* idBytes =
            id ? reinterpret_cast<unsigned char*>(const_cast<char*>(id->data())) : nullptr;
        EXPECT_EQ(SKF_DigestInit(device_, algorithm, key, idBytes, idLength, &hash), SAR_OK);
        return hash;
    }
    // Digest in one call, with room for any digest.
    std::string OneCall(HANDLE hash, std::string message) {
        // The message is a copy, because Data needs modifiable text. A successful call ends the
        // session, so a handle can go through here only once.
        BYTE out[64];
        ULONG length = sizeof(out);
        EXPECT_EQ(SKF_Digest(hash, Data(message), static_cast<ULONG>(message.size()), out, &length), SAR_OK);
        return ToHex(out, length);
    }
    // The session's digest by DigestFinal.
    std::string FinalHex(HANDLE hash) {
        BYTE out[64];
        // Goes in as the buffer's size and comes back as the digest's, so the hex text has 40
        // digits for SHA-1 and 64 for the others.
        ULONG length = sizeof(out);
        EXPECT_EQ(SKF_DigestFinal(hash, out, &length), SAR_OK);
        return ToHex(out, length);
    }

    DEVHANDLE device_ = nullptr;
};

TEST_F(DigestExports, KnownAnswersInOneCallAndInSteps) {
    const struct {
        ULONG algorithm;
        const char* digest;
    } cases[] = {
        {SGD_SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {SGD_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {SGD_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        // The one-call digest ends its session, so the stepwise run below starts another. It cuts
        // "abc" into 1 + 2 bytes and must reach the same answer.
        EXPECT_EQ(OneCall(Init(c.algorithm), "abc"), c.digest);
        HANDLE hash = Init(c.algorithm);
        std::string a = "a", bc = "bc";
        ASSERT_EQ(SKF_DigestUpdate(hash, Data(a), 1), SAR_OK);
        ASSERT_EQ(SKF_DigestUpdate(hash, Data(bc), 2), SAR_OK);
        BYTE out[32];
        ULONG length = sizeof(out);
        ASSERT_EQ(SKF_DigestFinal(hash, out, &length), SAR_OK);
        EXPECT_EQ(ToHex(out, length), c.digest);
    }
}

// e = SM3(Z || M) with the sample key and ID; any of key, ID or ID length missing gives plain SM3.
TEST_F(DigestExports, Sm3WithTheZValueOfKeyAndId) {
    ECCPUBLICKEYBLOB key = SampleKey();
    EXPECT_EQ(OneCall(Init(SGD_SM3, &key, &kId, 16), "message digest"), kSampleE);

    const Bytes message = {'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'};
    Bytes plainSm3(32);
    unsigned int n = 0;
    EVP_Digest(message.data(), message.size(), plainSm3.data(), &n, EVP_sm3(), nullptr);
    // The three calls leave out one item each: the key, the ID pointer, the ID length. None of
    // these is an error; the session simply hashes the message alone.
    EXPECT_EQ(OneCall(Init(SGD_SM3, nullptr, &kId, 16), "message digest"), ToHex(plainSm3));
    EXPECT_EQ(OneCall(Init(SGD_SM3, &key, nullptr, 16), "message digest"), ToHex(plainSm3));
    EXPECT_EQ(OneCall(Init(SGD_SM3, &key, &kId, 0), "message digest"), ToHex(plainSm3));
    // SHA-256 takes no Z even when key and ID are given.
    std::string abc = "abc";
    EXPECT_EQ(OneCall(Init(SGD_SHA256, &key, &kId, 16), abc),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DigestExports, RandomMessagesAndSplitsMatchEvp) {
    // A fixed seed repeats the same messages and cuts in every run, so a failure can be reproduced
    // from the algorithm and round in its trace.
    std::mt19937 rng(20261227);
    const struct {
        ULONG algorithm;
        const EVP_MD* md;
    } cases[] = {{SGD_SM3, EVP_sm3()}, {SGD_SHA1, EVP_sha1()}, {SGD_SHA256, EVP_sha256()}};
    for (const auto& c : cases) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(round));
            // Lengths run from 1 to 3000. Zero is left out because the exports refuse empty input.
            Bytes message = reference::RandomBytes(rng, 1 + rng() % 3000);
            Bytes expected(EVP_MAX_MD_SIZE);
            unsigned int expectedLength = 0;
            EVP_Digest(message.data(), message.size(), expected.data(), &expectedLength, c.md, nullptr);
            expected.resize(expectedLength);

            BYTE out[32];
            ULONG length = sizeof(out);
            ASSERT_EQ(SKF_Digest(Init(c.algorithm), message.data(), static_cast<ULONG>(message.size()), out, &length), SAR_OK);
            EXPECT_EQ(ToHex(out, length), ToHex(expected));

            HANDLE hash = Init(c.algorithm);
            size_t done = 0;
            while (done < message.size()) {
                // A piece has 1 to 200 bytes, capped by what is left, so the loop advances each
                // time and stops exactly at the end of the message.
                const size_t piece = std::min<size_t>(message.size() - done, 1 + rng() % 200);
                ASSERT_EQ(SKF_DigestUpdate(hash, message.data() + done, static_cast<ULONG>(piece)), SAR_OK);
                done += piece;
            }
            // The one-call digest left its own length here, 20 for SHA-1, so the buffer's size
            // must be set again.
            length = sizeof(out);
            ASSERT_EQ(SKF_DigestFinal(hash, out, &length), SAR_OK);
            EXPECT_EQ(ToHex(out, length), ToHex(expected));
        }
    }
}

TEST_F(DigestExports, SizeQueryAndShortBufferKeepTheSession) {
    for (ULONG algorithm : {SGD_SM3, SGD_SHA1, SGD_SHA256}) {
        SCOPED_TRACE(algorithm);
        HANDLE hash = Init(algorithm);
        std::string abc = "abc";
        ULONG size = 0;
        // A null output asks only for the size. The three bytes passed along must not enter the
        // session, as the retry further down shows.
        ASSERT_EQ(SKF_Digest(hash, Data(abc), 3, nullptr, &size), SAR_OK);
        const ULONG digestLength = algorithm == SGD_SHA1 ? 20 : 32;
        EXPECT_EQ(size, digestLength);
        // One byte longer than the digest, so an overrun by a single byte is already visible.
        Bytes guarded(digestLength + 1, 0xEE);
        ULONG shortLength = digestLength - 1;
        EXPECT_EQ(SKF_Digest(hash, Data(abc), 3, guarded.data(), &shortLength), SAR_BUFFER_TOO_SMALL);
        // A refusal for a short buffer leaves the length as the caller gave it, 19 for SHA-1; only
        // the query with a null output reports the size needed.
        EXPECT_EQ(shortLength, digestLength - 1);
        EXPECT_EQ(guarded, Bytes(digestLength + 1, 0xEE));
        // The retry on the same handle gives the digest of "abc", not of "abcabc".
        Bytes expected(32);
        unsigned int n = 0;
        EVP_Digest(abc.data(), 3, expected.data(), &n,
                   algorithm == SGD_SM3 ? EVP_sm3() : algorithm == SGD_SHA1 ? EVP_sha1() : EVP_sha256(), nullptr);
        EXPECT_EQ(OneCall(hash, abc), ToHex(expected.data(), n));

        // The one-call digest ended the first session, so the DigestFinal half needs a new one.
        hash = Init(algorithm);
        ASSERT_EQ(SKF_DigestUpdate(hash, Data(abc), 3), SAR_OK);
        size = 0;
        ASSERT_EQ(SKF_DigestFinal(hash, nullptr, &size), SAR_OK);
        EXPECT_EQ(size, digestLength);
        shortLength = digestLength - 1;
        EXPECT_EQ(SKF_DigestFinal(hash, guarded.data(), &shortLength), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(guarded, Bytes(digestLength + 1, 0xEE));
        // A buffer of exactly the digest's size is enough. The query and the refusal kept the
        // session open, so this third DigestFinal still gives the digest of one "abc".
        ULONG exact = digestLength;
        ASSERT_EQ(SKF_DigestFinal(hash, guarded.data(), &exact), SAR_OK);
        EXPECT_EQ(ToHex(guarded.data(), exact), ToHex(expected.data(), n));
        EXPECT_EQ(guarded[digestLength], 0xEE);
    }
}

TEST_F(DigestExports, HashHandleLife) {
    const uintptr_t deviceValue = reinterpret_cast<uintptr_t>(device_);
    // Built from the device handle's value, this is the handle that the first init is expected to
    // return; the comparison after that init confirms it.
    HANDLE unopened = reinterpret_cast<HANDLE>(deviceValue | 0xF112);
    std::string abc = "abc";
    BYTE out[32];
    ULONG length = sizeof(out);
    // Before any init, the handle the device would give out first names no session.
    EXPECT_EQ(SKF_Digest(unopened, Data(abc), 3, out, &length), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DigestUpdate(unopened, Data(abc), 3), SAR_INVALIDHANDLEERR);

    HANDLE first = Init(SGD_SHA1);
    EXPECT_EQ(first, unopened);
    std::string junk = "junk";
    // Puts data into the first session before the second starts. If the second init shared or
    // reset that session, one of the two digests checked later would be wrong.
    ASSERT_EQ(SKF_DigestUpdate(first, Data(junk), 4), SAR_OK);
    HANDLE second = Init(SGD_SM3);   // a session of its own, in the same digest slot
    EXPECT_NE(second, first);
    // With the low byte masked out the rest is fixed by the device, so two hash handles of one
    // device differ only in that byte.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) & ~uintptr_t{0xFF}, deviceValue | 0xF100);
    // An identifier the export does not admit starts nothing.
    HANDLE none = nullptr;
    for (ULONG refused : {3u, 0x11u, 0x12u, 0x13u}) {
        EXPECT_EQ(SKF_DigestInit(device_, refused, nullptr, nullptr, 0, &none), SAR_INVALIDPARAMERR);
    }
    EXPECT_EQ(none, nullptr);
    // The device handle is not a hash handle.
    EXPECT_EQ(SKF_DigestFinal(device_, out, &length), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DigestUpdate(device_, Data(abc), 3), SAR_INVALIDPARAMERR);
    EXPECT_EQ(OneCall(second, abc), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // After the session ended; the other one runs on.
    length = sizeof(out);
    EXPECT_EQ(SKF_DigestFinal(second, out, &length), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_Digest(second, Data(abc), 3, out, &length), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DigestUpdate(second, Data(abc), 3), SAR_INVALIDHANDLEERR);
    // Only "junk" went into this session, so neither the work on the second handle nor the refused
    // calls may show in its digest.
    EXPECT_EQ(FinalHex(first), ToHex(EvpDigest(SGD_SHA1, Bytes(junk.begin(), junk.end()))));
}

// Each init starts its own session: a second init on the device neither replaces nor feeds the
// first, whichever ends first, and closing one handle ends that session alone.
TEST_F(DigestExports, InterleavedSessionsEachGiveTheirOwnDigest) {
    // The inputs have the same length but differ in every byte, so data that lands in the wrong
    // session changes the digest.
    std::string a(16, 'A'), b(16, 'B');
    const Bytes aBytes(a.begin(), a.end()), bBytes(b.begin(), b.end());
    for (bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst ? "first ends first" : "second ends first");
        HANDLE first = Init(SGD_SM3);
        ASSERT_EQ(SKF_DigestUpdate(first, Data(a), 16), SAR_OK);
        HANDLE second = Init(SGD_SM3);
        ASSERT_NE(second, first);
        ASSERT_EQ(SKF_DigestUpdate(second, Data(b), 16), SAR_OK);
        BYTE out[32];
        ULONG length = sizeof(out);
        HANDLE order[2] = {first, second};
        if (!firstEndsFirst) std::swap(order[0], order[1]);
        for (HANDLE hash : order) {
            length = sizeof(out);
            ASSERT_EQ(SKF_DigestFinal(hash, out, &length), SAR_OK);
            // The message is chosen by the handle and not by the position in the array, so the
            // check also holds after the swap.
            EXPECT_EQ(ToHex(out, length), ToHex(EvpDigest(SGD_SM3, hash == first ? aBytes : bBytes)));
        }
    }

    HANDLE closed = Init(SGD_SHA256);
    HANDLE kept = Init(SGD_SHA1);
    ASSERT_EQ(SKF_DigestUpdate(closed, Data(b), 16), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(kept, Data(a), 16), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(closed), SAR_OK);
    EXPECT_EQ(SKF_DigestUpdate(closed, Data(b), 16), SAR_INVALIDHANDLEERR);
    ASSERT_EQ(SKF_DigestUpdate(kept, Data(b), 16), SAR_OK);
    // The one-call digest adds its input to what the updates put in: 16 bytes of A, 16 of B and 16
    // of A again, 48 in all. The B bytes given to the closed session must not appear.
    Bytes keptMessage = aBytes;
    keptMessage.insert(keptMessage.end(), bBytes.begin(), bBytes.end());
    keptMessage.insert(keptMessage.end(), aBytes.begin(), aBytes.end());
    EXPECT_EQ(OneCall(kept, a), ToHex(EvpDigest(SGD_SHA1, keptMessage)));
}

TEST_F(DigestExports, TwoDevicesHaveIndependentSessions) {
    EmulatedToken& other = AddToken();
    DEVHANDLE otherDevice = Connect(other);
    ASSERT_NE(otherDevice, device_);
    HANDLE mine = Init(SGD_SM3);
    HANDLE theirs = nullptr;
    // Called directly because Init works on device_ only. Different algorithms and alternating
    // updates would expose any state shared between the two devices.
    ASSERT_EQ(SKF_DigestInit(otherDevice, SGD_SHA1, nullptr, nullptr, 0, &theirs), SAR_OK);
    EXPECT_NE(mine, theirs);
    std::string a = "a", bc = "bc";
    ASSERT_EQ(SKF_DigestUpdate(mine, Data(a), 1), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(theirs, Data(a), 1), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(mine, Data(bc), 2), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(theirs, Data(bc), 2), SAR_OK);
    BYTE out[32];
    ULONG length = sizeof(out);
    ASSERT_EQ(SKF_DigestFinal(theirs, out, &length), SAR_OK);
    EXPECT_EQ(ToHex(out, length), "a9993e364706816aba3e25717850c26c9cd0d89d");
    length = sizeof(out);
    ASSERT_EQ(SKF_DigestFinal(mine, out, &length), SAR_OK);
    EXPECT_EQ(ToHex(out, length), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    EXPECT_EQ(SKF_DisConnectDev(otherDevice), SAR_OK);
}

TEST_F(DigestExports, ArgumentChecksAndDisconnectedDevice) {
    HANDLE hash = Init(SGD_SM3);
    std::string abc = "abc";
    BYTE out[32];
    ULONG length = sizeof(out);
    HANDLE handle = nullptr;
    // The null handle is checked before everything else: a null device together with a bad
    // algorithm and a null hash pointer still gives SAR_INVALIDHANDLEERR. Null pointers, empty
    // data and an unknown device give SAR_INVALIDPARAMERR. All digest, update and final rows with
    // a valid handle use the same open session.
    const struct {
        const char* what;
        std::function<ULONG()> call;
        ULONG expected;
    } cases[] = {
        {"init, null device", [&] { return SKF_DigestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, &handle); }, SAR_INVALIDHANDLEERR},
        {"init, null device and bad algorithm", [&] { return SKF_DigestInit(nullptr, 3, nullptr, nullptr, 0, nullptr); }, SAR_INVALIDHANDLEERR},
        {"init, null hash pointer", [&] { return SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, nullptr); }, SAR_INVALIDPARAMERR},
        {"init, unknown device", [&] { return SKF_DigestInit(reinterpret_cast<DEVHANDLE>(0x80F00000u), SGD_SM3, nullptr, nullptr, 0, &handle); }, SAR_INVALIDPARAMERR},
        {"digest, null handle", [&] { return SKF_Digest(nullptr, Data(abc), 3, out, &length); }, SAR_INVALIDHANDLEERR},
        {"digest, null data", [&] { return SKF_Digest(hash, nullptr, 3, out, &length); }, SAR_INVALIDPARAMERR},
        {"digest, no data", [&] { return SKF_Digest(hash, Data(abc), 0, out, &length); }, SAR_INVALIDPARAMERR},
        {"digest, null length", [&] { return SKF_Digest(hash, Data(abc), 3, out, nullptr); }, SAR_INVALIDPARAMERR},
        {"update, null handle", [&] { return SKF_DigestUpdate(nullptr, Data(abc), 3); }, SAR_INVALIDHANDLEERR},
        {"update, null data", [&] { return SKF_DigestUpdate(hash, nullptr, 3); }, SAR_INVALIDPARAMERR},
        {"update, no data", [&] { return SKF_DigestUpdate(hash, Data(abc), 0); }, SAR_INVALIDPARAMERR},
        {"final, null handle", [&] { return SKF_DigestFinal(nullptr, out, &length); }, SAR_INVALIDHANDLEERR},
        {"final, null length", [&] { return SKF_DigestFinal(hash, out, nullptr); }, SAR_INVALIDPARAMERR},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // None of the refusals touched the session.
    EXPECT_EQ(OneCall(hash, abc), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");

    // This session is still open when the device is disconnected. Its handle then gets
    // SAR_INVALIDPARAMERR, the same answer as the device handle, and not the SAR_INVALIDHANDLEERR
    // of a session that ended normally.
    hash = Init(SGD_SM3);
    ASSERT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    EXPECT_EQ(SKF_DigestUpdate(hash, Data(abc), 3), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, &handle), SAR_INVALIDPARAMERR);
}

// Eight threads hash at once on one shared device handle, each in sessions of its own (one call,
// in pieces, or closed half-way): every digest equals OpenSSL's, whatever the other threads'
// sessions do in between.
class DigestSessionsThreaded : public DigestExports {};

TEST_F(DigestSessionsThreaded, EightThreadsShareOneDevice) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    const ULONG algorithms[] = {SGD_SM3, SGD_SHA1, SGD_SHA256};
    // The threads only count, and the main thread judges the counts after joining them: this one
    // for digests that differ, the next for calls that answer with an error.
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference and must live until the threads are joined.
        threads.emplace_back([&, t] {
            // Each thread has its own generator, since one mt19937 cannot be used from several
            // threads without a lock. The seeds differ by the thread number.
            std::mt19937 rng(20261231 + t);
            for (int round = 0; round < kRounds; ++round) {
                // The algorithm depends on thread and round, the way of hashing on the round
                // alone. Thread 0 does SM3 in one call, SHA-1 in pieces and closes SHA-256
                // sessions; thread 1 does SHA-1 in one call, SHA-256 in pieces and closes SM3
                // sessions. Together the threads cover all nine pairs.
                const ULONG algorithm = algorithms[(t + round) % 3];
                Bytes message = reference::RandomBytes(rng, 1 + rng() % 1500);
                const ULONG size = static_cast<ULONG>(message.size());
                HANDLE hash = nullptr;
                if (SKF_DigestInit(device_, algorithm, nullptr, nullptr, 0, &hash) != SAR_OK) {
                    ++failed;
                    continue;
                }
                BYTE out[32];
                ULONG length = sizeof(out);
                ULONG rc = SAR_OK;
                switch (round % 3) {
                    case 0:
                        rc = SKF_Digest(hash, message.data(), size, out, &length);
                        break;
                    case 1:
                        // The loop stops at the first error, and rc then keeps DigestFinal from
                        // running, so a failed session is counted once.
                        for (ULONG done = 0; rc == SAR_OK && done < size;) {
                            const ULONG piece = std::min<ULONG>(size - done, 1 + rng() % 300);
                            rc = SKF_DigestUpdate(hash, message.data() + done, piece);
                            done += piece;
                            // Gives the other threads a chance to work on their sessions between
                            // two pieces of this one.
                            std::this_thread::yield();
                        }
                        if (rc == SAR_OK) rc = SKF_DigestFinal(hash, out, &length);
                        break;
                    default:
                        if (SKF_DigestUpdate(hash, message.data(), size) != SAR_OK ||
                            SKF_CloseHandle(hash) != SAR_OK) {
                            ++failed;
                        }
                        // Continues the loop over the rounds and so skips the comparison below: a
                        // closed session has written no digest to out.
                        continue;
                }
                if (rc != SAR_OK) {
                    ++failed;
                } else if (Bytes(out, out + length) != EvpDigest(algorithm, message)) {
                    ++wrong;
                }
            }
        });
    }
    // Joining comes before the counters are read and before the captured locals go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
