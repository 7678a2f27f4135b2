// Session-key wrapping and private-key decryption of a container against scripted token answers:
// what the commands carry, the lengths checked before anything is sent, answers of the wrong size
// that never reach the caller's records (guarded on both sides), and handles taken before the
// key is made.
#include <algorithm>
#include <cstring>
#include <vector>

#include "token/handle_layout.h"
#include "scripted_answer_bytes.h"
#include "token_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRsaDecrypt = 0x59, kRsaExport = 0x5A, kEccExport = 0x78, kEccDecrypt = 0x7B,
                  kImport = 0xA0;
constexpr uint8_t kGuard = 0xEE;
// The low byte is zero and leaves room for the number of a session key: the first key gets this
// value with 1 in that byte.
constexpr uint32_t kContainerHandle = 0x80110100u;

using scripted::Cat;
using scripted::Ok;
using scripted::Seq;
// Commands and answers carry their words in this order, the caller's records in the order of Le32.
// Expected values that mix the two show where the container has to convert.
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
// Stands for a host-order word in the records, which holds on a little-endian host.
Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes B(const ByteArray& a) { return Bytes(a.Data(), a.Data() + a.Length()); }

struct Guarded {
    explicit Guarded(size_t size) : bytes(size + 32, kGuard), size(size) {}
    uint8_t* data() { return bytes.data() + 16; }
    bool GuardsIntact() const {
        return std::all_of(bytes.begin(), bytes.begin() + 16, [](uint8_t b) { return b == kGuard; }) &&
               std::all_of(bytes.end() - 16, bytes.end(), [](uint8_t b) { return b == kGuard; });
    }
    bool Untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kGuard; });
    }
    Bytes Content() const { return Bytes(bytes.begin() + 16, bytes.begin() + 16 + static_cast<long>(size)); }
    Bytes bytes;
    size_t size;
};

// RSAPUBLICKEYBLOB with the given modulus (right-aligned) and exponent field.
Bytes RsaBlob(const Bytes& modulus, const Bytes& exponent = {0, 1, 0, 1}) {
    Bytes blob = Cat({Le32(0x00010000u), Le32(static_cast<uint32_t>(modulus.size() * 8)),
                      Bytes(256 - modulus.size(), 0), modulus, exponent});
    return blob;
}
// Each 32-byte coordinate is right-aligned in a field of 64, so the record has 4 + 64 + 64 = 132
// bytes.
Bytes EccBlob() { return Cat({Le32(256), Bytes(32, 0), Seq(32, 0x10), Bytes(32, 0), Seq(32, 0x30)}); }
// The ECC EXPORT SESSION KEY answer: 4 bytes, X, Y, HASH, BE32 length, cipher, reference.
Bytes EccExportAnswer(uint32_t declared, size_t cipher, Bytes reference = {0x12, 0x34}) {
    // The declared length and the real cipher size are separate so that they can disagree. The
    // parts before the cipher take 168 bytes, and with the 2-byte reference the shortest answer is
    // 170.
    return Cat({Be32(256), Seq(64, 0x01), Seq(64, 0x41), Seq(32, 0x81), Be32(declared),
                Seq(cipher, 0xA1), reference});
}
// An ECCCIPHERBLOB image: X, Y, HASH, CipherLen (host order), cipher.
Bytes CipherImage(uint32_t declared, size_t cipher) {
    // The cipher starts at 164, so an image with 16 cipher bytes has 180. The sizes in the import
    // and decryption tests are set around these two numbers.
    return Cat({Seq(64, 0x01), Seq(64, 0x41), Seq(32, 0x81), Le32(declared), Seq(cipher, 0xA1)});
}

// Prepares a container with identifiers and a handle but no key pair. The exports use the caller's
// public key and work without one, while import and decryption need the type a test sets.
class WrapOps : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        Application& app = CreateApp("APP");
        container_.SetDeviceOpenInfo(app.openInfo);
        container_.AppId = app.AppId;
        container_.ContainerId = ByteArray(Bytes{0x00, 0x07}.data(), 2);
        // Needed before any key is added, since session key handles are formed from it.
        container_.containerHandle = kContainerHandle;
        token_->ClearLogs();
    }
    Bytes Last() {
        const auto log = token_->PlainApduLog();
        return log.empty() ? Bytes{} : log.back();
    }
    // Data of the last command behind its header, its length and the two 2-byte identifiers.
    Bytes LastData(size_t lengthBytes) {
        const Bytes last = Last();
        // With one length byte the data starts at offset 9. A command must be in the log, or the
        // iterators would run past an empty vector.
        return Bytes(last.begin() + 4 + static_cast<long>(lengthBytes) + 4, last.end());
    }
    void Fill() {
        // Takes every value of the low byte except 0, which leaves no handle for a further key.
        for (uint32_t i = 1; i <= 255; ++i) container_.AddSessionKey(kContainerHandle | i, ByteArray("k"), 0x401);
    }
    Container container_;
};

// The wrapped size follows from the caller's modulus, so room is checked without asking the token.
// Only then is the key made, and the answer must be the 2-byte reference plus exactly one modulus
// length.
TEST_F(WrapOps, RsaExportChecksTheRoomFirstAndTheAnswerWhole) {
    const Bytes modulus = Seq(128, 0x20);
    const Bytes blob = RsaBlob(modulus, {0, 0, 0, 3});
    uint32_t length = 0, handle = 0;
    ASSERT_EQ(container_.RSAExportSessionKey(0x410, blob.data(), nullptr, &length, &handle), ST_OK);
    EXPECT_EQ(length, 128u);
    length = 127;
    Guarded shortBuffer(127);
    EXPECT_EQ(container_.RSAExportSessionKey(0x402, blob.data(), shortBuffer.data(), &length, &handle),
              ST_BUFFER_TOO_SMALL);
    // The needed size is reported along with the refusal, so a caller can try again with enough
    // room.
    EXPECT_EQ(length, 128u);
    EXPECT_TRUE(shortBuffer.Untouched());
    EXPECT_TRUE(Ins().empty());   // neither the size query nor the short buffer made a key

    const Bytes wrapped = Seq(128, 0x60);
    // Wrapped key bytes arrive in reverse, and the caller must get them high byte first.
    Card().SetInsAnswer(kRsaExport, Ok(Cat({{0x00, 0x05}, Bytes(wrapped.rbegin(), wrapped.rend())})));
    Guarded out(128);
    // More than the key needs, so the call has to lower it to 128.
    length = 200;
    ASSERT_EQ(container_.RSAExportSessionKey(0x410, blob.data(), out.data(), &length, &handle), ST_OK);
    EXPECT_EQ(out.Content(), wrapped);
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(handle, kContainerHandle | 1);
    ASSERT_NE(container_.FindSessionKey(handle), nullptr);
    EXPECT_EQ(B(container_.FindSessionKey(handle)->KeyReference), (Bytes{0x00, 0x05}));
    // The stored algorithm is the one the command carried, 0x402, and not the 0x410 the caller
    // passed.
    EXPECT_EQ(container_.FindSessionKey(handle)->algorithm, 0x402u);
    // BE32 algorithm (CBC for the MAC identifier), BE32 1024, the modulus reversed, 00 01 00 01
    // whatever the blob's exponent.
    EXPECT_EQ(LastData(1), Cat({Be32(0x402), Be32(1024), Bytes(modulus.rbegin(), modulus.rend()),
                                {0, 1, 0, 1}}));

    // A whole answer has 2 + 128 = 130 bytes, so 129 and 131 miss it by one. The other two values
    // are an empty answer and one with a reference but no key.
    for (size_t answerLength : {0u, 2u, 129u, 131u}) {
        SCOPED_TRACE(answerLength);
        Card().SetInsAnswer(kRsaExport, Ok(Seq(answerLength)));
        Guarded failed(128);
        length = 128;
        handle = 0;
        EXPECT_EQ(container_.RSAExportSessionKey(0x401, blob.data(), failed.data(), &length, &handle),
                  ST_FAILED);
        EXPECT_TRUE(failed.Untouched());
        EXPECT_EQ(length, 128u);
        EXPECT_EQ(handle, 0u);
    }
    // Only the first export left a key; the failed ones added none and did not write the handle.
    EXPECT_EQ(container_.sessionKeys.size(), 1u);
    EXPECT_EQ(container_.RSAExportSessionKey(0x404, blob.data(), out.data(), &length, &handle),
              ST_ALG_NOT_SUPPORTED);
}

TEST_F(WrapOps, EccExportTakesOnlyAWholeAnswerOfAShortCipher) {
    const Bytes blob = EccBlob();
    Card().SetInsAnswer(kEccExport, Ok(EccExportAnswer(16, 16)));
    // Exactly 164 + 16 bytes, so anything written beyond the cipher would hit a guard.
    Guarded out(180);
    uint32_t handle = 0;
    ASSERT_EQ(container_.ECCExportSessionKey(0x401, blob.data(), out.data(), &handle), ST_OK);
    EXPECT_TRUE(out.GuardsIntact());
    // The answer's first word and the reference are left out, and the cipher length changes from
    // high byte first to host order.
    EXPECT_EQ(out.Content(), CipherImage(16, 16));
    EXPECT_EQ(B(container_.FindSessionKey(handle)->KeyReference), (Bytes{0x12, 0x34}));
    // BE32 256, the caller's X and Y fields unchanged, BE32 algorithm.
    EXPECT_EQ(LastData(1), Cat({Be32(256), Bytes(blob.begin() + 4, blob.end()), Be32(0x401)}));

    struct Case {
        const char* what;
        Bytes answer;
    } failures[] = {
        {"cipher over 32 bytes", Ok(EccExportAnswer(33, 33))},
        {"shorter than it says", Ok(EccExportAnswer(16, 10))},
        {"longer than it says", Ok(EccExportAnswer(16, 20))},
        {"no reference", Ok(EccExportAnswer(16, 16, {}))},
        {"under 170 bytes", Ok(Seq(169))},
        {"refused", {0x69, 0x82}},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        Card().SetInsAnswer(kEccExport, c.answer);
        // Large enough even for the 33-byte cipher, which needs 197. That row therefore fails on
        // the limit of 32 and not on room, which the call is never told.
        Guarded failed(200);
        EXPECT_EQ(container_.ECCExportSessionKey(0x401, blob.data(), failed.data(), &handle), ST_FAILED);
        EXPECT_TRUE(failed.Untouched());
    }
    EXPECT_EQ(container_.sessionKeys.size(), 1u);
}

// The length the caller passes bounds each read. An RSA key must match a modulus size, and an SM2
// image needs its 164-byte head and then as many cipher bytes as it declares.
TEST_F(WrapOps, ImportReadsOnlyWithinTheCallersData) {
    uint32_t handle = 0;
    Card().SetInsAnswer(kImport, Ok({0x00, 0x09}));
    struct Case {
        const char* what;
        uint32_t type;
        Bytes wrapped;
        // May be smaller than the vector: 179 for the 180-byte image puts the last cipher byte
        // outside the stated data.
        uint32_t given;      // the length passed
        InternalStatus expected;
    };
    // The row with the largest length field covers wrapping: 164 + 0xFFFFFFFF is 163 in 32 bits,
    // which would pass as less than 180.
    const Bytes image = CipherImage(16, 16);
    const Case cases[] = {
        {"RSA 127", CONTAINER_TYPE_RSA, Seq(127), 127, ST_INVALID_PARAM},
        {"RSA 129", CONTAINER_TYPE_RSA, Seq(129), 129, ST_INVALID_PARAM},
        {"SM2 head cut", CONTAINER_TYPE_SM2, Bytes(image.begin(), image.begin() + 163), 163,
         ST_INVALID_PARAM},
        {"SM2 cipher past the data", CONTAINER_TYPE_SM2, image, 179, ST_INVALID_PARAM},
        {"SM2 CipherLen near 2^32", CONTAINER_TYPE_SM2, CipherImage(0xFFFFFFFFu, 16), 180,
         ST_INVALID_PARAM},
        {"no key pair", CONTAINER_TYPE_NONE, image, 180, ST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        container_.type = c.type;
        EXPECT_EQ(container_.ImportSessionKey(0x401, c.wrapped.data(), c.given, &handle), c.expected);
        EXPECT_TRUE(Ins().empty());
    }
    container_.type = CONTAINER_TYPE_NONE;   // the rule comes before the type
    EXPECT_EQ(container_.ImportSessionKey(0x208, image.data(), 180, &handle), ST_ALG_NOT_SUPPORTED);
    EXPECT_TRUE(container_.sessionKeys.empty());

    // Bytes behind 164 + CipherLen are not sent; the image goes re-encoded.
    container_.type = CONTAINER_TYPE_SM2;
    Bytes padded = image;
    // Adds 20 bytes behind the image. The call accepts them but must leave them out of the
    // command.
    padded.resize(200, 0x55);
    ASSERT_EQ(container_.ImportSessionKey(0x410, padded.data(), 200, &handle), ST_OK);
    // The length 184 counts the re-encoded image: a new leading word of 4 bytes, 160 of point and
    // hash, 4 of cipher length and 16 of cipher.
    EXPECT_EQ(LastData(1), Cat({Be32(0x402), Be32(184), Be32(256), Bytes(image.begin(), image.begin() + 160),
                                Be32(16), Seq(16, 0xA1)}));
    EXPECT_EQ(B(container_.FindSessionKey(handle)->KeyReference), (Bytes{0x00, 0x09}));
    // The RSA form goes reversed.
    container_.type = CONTAINER_TYPE_RSA;
    const Bytes rsa = Seq(128);
    ASSERT_EQ(container_.ImportSessionKey(0x401, rsa.data(), 128, &handle), ST_OK);
    EXPECT_EQ(LastData(1), Cat({Be32(0x401), Be32(128), Bytes(rsa.rbegin(), rsa.rend())}));
    Card().SetInsAnswer(kImport, Ok());
    EXPECT_EQ(container_.ImportSessionKey(0x401, rsa.data(), 128, &handle), ST_FAILED);   // no reference
    // Two imports succeeded, one per form. The answer without a reference added no key, as there
    // would be nothing to name it by on the token.
    EXPECT_EQ(container_.sessionKeys.size(), 2u);
}

// The free handle is looked for before the command. Otherwise the token would make a key that the
// host has no handle for.
TEST_F(WrapOps, NoKeyIsMadeWithoutAFreeHandle) {
    Fill();
    token_->ClearLogs();
    const Bytes rsaBlob = RsaBlob(Seq(128)), eccBlob = EccBlob(), image = CipherImage(16, 16);
    Guarded out(200);
    uint32_t length = 200, handle = 0;
    EXPECT_EQ(container_.RSAExportSessionKey(0x401, rsaBlob.data(), out.data(), &length, &handle),
              ST_FAILED);
    EXPECT_EQ(container_.ECCExportSessionKey(0x401, eccBlob.data(), out.data(), &handle), ST_FAILED);
    container_.type = CONTAINER_TYPE_SM2;
    EXPECT_EQ(container_.ImportSessionKey(0x401, image.data(), 180, &handle), ST_FAILED);
    EXPECT_TRUE(Ins().empty());
    EXPECT_TRUE(out.Untouched());
}

// The plaintext length is known only from the answer, so the size query returns the block length,
// 128, as an upper bound. Room is checked against the real length after the command.
TEST_F(WrapOps, RsaDecryptionWritesOnlyWhatTheCallersRoomHolds) {
    const Bytes block = Seq(128);
    uint32_t length = 0;
    container_.type = CONTAINER_TYPE_SM2;
    EXPECT_EQ(container_.RsaPriKeyDecrypt(0, block.data(), 128, nullptr, &length), ST_FAILED);
    container_.type = CONTAINER_TYPE_RSA;
    EXPECT_EQ(container_.RsaPriKeyDecrypt(0, block.data(), 100, nullptr, &length), ST_INVALID_PARAM);
    ASSERT_EQ(container_.RsaPriKeyDecrypt(0, block.data(), 128, nullptr, &length), ST_OK);
    EXPECT_EQ(length, 128u);
    EXPECT_TRUE(Ins().empty());

    Card().SetInsAnswer(kRsaDecrypt, Ok(Seq(20, 0x70)));
    Guarded out(20);
    length = 20;
    ASSERT_EQ(container_.RsaPriKeyDecrypt(1, block.data(), 128, out.data(), &length), ST_OK);
    // The plaintext is passed on in the order received, while the encrypted block is reversed on
    // its way out.
    EXPECT_EQ(out.Content(), Seq(20, 0x70));
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_EQ(length, 20u);
    const Bytes sent = Last();
    // The length byte 84 is 132: 4 identifier bytes and the 128-byte block. P2 is 02 for the first
    // argument 1 and becomes 01 for 0.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), (Bytes{0x80, 0x59, 0x02, 0x02, 0x84}));
    EXPECT_EQ(LastData(1), Bytes(block.rbegin(), block.rend()));
    ASSERT_EQ(container_.RsaPriKeyDecrypt(0, block.data(), 128, out.data(), &length), ST_OK);
    EXPECT_EQ(Last()[3], 0x01);   // the encryption pair

    Guarded shortBuffer(19);
    length = 19;
    EXPECT_EQ(container_.RsaPriKeyDecrypt(0, block.data(), 128, shortBuffer.data(), &length),
              ST_BUFFER_TOO_SMALL);
    // The token had already decrypted when the room proved short, so the exact length of 20 is
    // reported and not the bound of 128.
    EXPECT_EQ(length, 20u);
    EXPECT_TRUE(shortBuffer.Untouched());
    Card().SetInsAnswer(kRsaDecrypt, {0x69, 0x82});   // not logged in: a failure like the rest
    length = 20;
    EXPECT_EQ(container_.RsaPriKeyDecrypt(0, block.data(), 128, out.data(), &length), ST_FAILED);
}

// The cipher length in the blob gives the plaintext size, so size queries and short buffers are
// settled without a command.
TEST_F(WrapOps, Sm2DecryptionSizesInSixtyFourBits) {
    container_.type = CONTAINER_TYPE_SM2;
    const Bytes image = CipherImage(16, 16);
    uint32_t length = 0;
    ASSERT_EQ(container_.EccPriKeyDecrypt(image.data(), 0, 180, nullptr, &length), ST_OK);
    EXPECT_EQ(length, 16u);
    // Sizes the command cannot carry, and sizes that wrap in 32 bits, are refused before the blob
    // is read (the blob here is far shorter than they claim), size queries included.
    for (uint64_t size : {uint64_t{0xFFFFFFFFu} + 164, uint64_t{0xFFFFFF9Cu} + 164,
                          uint64_t{0x1000000}, uint64_t{163}}) {
        SCOPED_TRACE(size);
        length = 7;
        // In 32 bits the first two sizes would wrap to 163 and 64. The third is too long for a
        // command, and 163 is one byte less than the fixed head.
        EXPECT_EQ(container_.EccPriKeyDecrypt(image.data(), 0, size, nullptr, &length), ST_INVALID_PARAM);
        EXPECT_EQ(length, 7u);
    }
    Guarded shortBuffer(15);
    length = 15;
    // Decided from the blob's cipher length of 16, before anything is sent. The RSA form can tell
    // only after the answer.
    EXPECT_EQ(container_.EccPriKeyDecrypt(image.data(), 0, 180, shortBuffer.data(), &length),
              ST_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_TRUE(shortBuffer.Untouched());
    EXPECT_TRUE(Ins().empty());

    Card().SetInsAnswer(kEccDecrypt, Ok(Cat({Be32(16), Seq(16, 0x90)})));
    Guarded out(16);
    length = 16;
    ASSERT_EQ(container_.EccPriKeyDecrypt(image.data(), 1, 180, out.data(), &length), ST_OK);
    EXPECT_EQ(out.Content(), Seq(16, 0x90));
    EXPECT_TRUE(out.GuardsIntact());
    const Bytes sent = Last();
    // B8 is 184: 4 identifier bytes, 160 of point and hash, 4 of length and 16 of cipher. No
    // leading word goes in front of the point here, unlike in the import.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), (Bytes{0x80, 0x7B, 0x00, 0x02, 0xB8}));
    EXPECT_EQ(LastData(1), Cat({Bytes(image.begin(), image.begin() + 160), Be32(16), Seq(16, 0xA1)}));

    // The row with 17 plaintext bytes passes the first room check, as the blob declares 16. The
    // length in the answer therefore has to be checked against the room again before copying.
    struct Case {
        const char* what;
        Bytes answer;
        InternalStatus expected;
    } failures[] = {
        {"under 4 bytes", Ok({1, 2, 3}), ST_FAILED},
        {"more plaintext than the room", Ok(Cat({Be32(17), Seq(17)})), ST_BUFFER_TOO_SMALL},
        {"refused", {0x6A, 0x80}, ST_FAILED},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        Card().SetInsAnswer(kEccDecrypt, c.answer);
        Guarded failed(16);
        length = 16;
        EXPECT_EQ(container_.EccPriKeyDecrypt(image.data(), 0, 180, failed.data(), &length), c.expected);
        EXPECT_TRUE(failed.Untouched());
    }
    container_.type = CONTAINER_TYPE_RSA;
    EXPECT_EQ(container_.EccPriKeyDecrypt(image.data(), 0, 180, nullptr, &length), ST_FAILED);
}

}  // namespace
