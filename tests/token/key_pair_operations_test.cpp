// Key-pair operations of a container against scripted token answers: the command data they send,
// the status words they tell apart, and that no answer of the wrong form or size reaches the
// caller's records (the buffers are guarded on both sides).
#include <algorithm>
#include <cstring>
#include <vector>

#include "scripted_answer_bytes.h"
#include "token_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These instruction codes do two jobs here: they select which command a scripted answer belongs
// to, and they are what the tests look for among the instructions the token received.
constexpr uint8_t kGenRsa = 0x54, kImportRsa = 0x56, kRsaSign = 0x58, kGenEcc = 0x70,
                  kImportEcc = 0x72, kEccSign = 0x74, kExport = 0x88, kContainerInfo = 0x4A;
// Fill value for whole buffers as well as their margins, so a byte that differs from it shows that
// something was written there.
constexpr uint8_t kGuard = 0xEE;

using scripted::Cat;
using scripted::Ok;
using scripted::Seq;
// Turns an identifier held as a ByteArray into the vector type Cat joins, for building expected
// command data.
Bytes B(const ByteArray& a) { return Bytes(a.Data(), a.Data() + a.Length()); }
// Reads a record's 32-bit field in host byte order; memcpy keeps this valid for a pointer of any
// alignment.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The RSA EXPORT PUBLIC KEY answer: bit length high byte first, modulus and exponent least
// significant byte first.
Bytes RsaExportAnswer(uint32_t bits, const Bytes& modulus) {
    // The tests state moduli high byte first, as the caller's blob holds them, so the answer needs
    // the reverse. A correct conversion then gives back the very sequence the test passed in.
    const Bytes reversed(modulus.rbegin(), modulus.rend());
    // The fixed parts take 8 bytes: a 1024-bit answer is 00 00 04 00, 128 modulus bytes, then 01
    // 00 01 00, which is 65537 low byte first. Only the low 16 bits of the bit length are encoded.
    return Cat({{0, 0, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)}, reversed,
                {0x01, 0x00, 0x01, 0x00}});
}
// The same with the bit length least significant byte first, as some tokens send it.
Bytes RsaExportAnswerLowFirst(uint32_t bits, const Bytes& modulus) {
    Bytes answer = RsaExportAnswer(bits, modulus);
    // Only the first four bytes turn round: 1024 changes from 00 00 04 00 to 00 04 00 00. Modulus
    // and exponent stay as they were.
    std::reverse(answer.begin(), answer.begin() + 4);
    return answer;
}
// The SM2 form is 132 bytes: the bit length 256 high byte first, then 128 bytes for X and Y, which
// are not reversed as an RSA modulus is.
Bytes Sm2ExportAnswer() { return Cat({{0, 0, 1, 0}, Seq(128, 0x40)}); }

// A buffer of `size` bytes with guard bytes on both sides.
struct Guarded {
    // Allocates 16 guard bytes on each side and fills the middle with the same value. The size
    // used for the allocation is the constructor's parameter, so it does not matter that the
    // member of that name is initialised after bytes.
    explicit Guarded(size_t size) : bytes(size + 32, kGuard), size(size) {}
    // The pointer handed to the code under test starts just past the front guard, so a write
    // before or after the content lands in a guard.
    uint8_t* data() { return bytes.data() + 16; }
    // Checks the margins only, which suits calls that are expected to fill the content.
    bool GuardsIntact() const {
        return std::all_of(bytes.begin(), bytes.begin() + 16, [](uint8_t b) { return b == kGuard; }) &&
               std::all_of(bytes.end() - 16, bytes.end(), [](uint8_t b) { return b == kGuard; });
    }
    // Stricter than GuardsIntact: the content must still hold the fill value too, which is how a
    // refused call is shown to have delivered no partial result.
    bool Untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kGuard; });
    }
    // Copies just the middle part, so the offsets the tests use on it are offsets in the caller's
    // record.
    Bytes Content() const { return Bytes(bytes.begin() + 16, bytes.begin() + 16 + static_cast<long>(size)); }
    Bytes bytes;
    size_t size;
};

// Gives each test a container tied to an application on the scripted token. The container starts
// without a key pair, so a test sets its type or generates a pair before using operations that
// need one.
class KeyPairOps : public TokenTest {
protected:
    // The base set-up comes first because the application and the token used below belong to it.
    // The container's fields are filled in directly rather than by a create command, and its ID 00
    // 07 reappears in the expected import data.
    void SetUp() override {
        TokenTest::SetUp();
        Application& app = CreateApp("APP");
        container_.SetDeviceOpenInfo(app.openInfo);
        container_.AppId = app.AppId;
        container_.ContainerId = ByteArray(Bytes{0x00, 0x07}.data(), 2);
        container_.name = PadName(ByteArray("KEYS"));
        // Forgets the commands sent while setting up, so checks that nothing was sent see only
        // what the test itself caused.
        token_->ClearLogs();
    }
    // The last plain APDU the token received.
    Bytes Last() {
        // An empty log yields an empty vector, so a test that indexes the result relies on a
        // command having been sent since the last clear.
        const auto log = token_->PlainApduLog();
        return log.empty() ? Bytes{} : log.back();
    }
    // Scripts the container information: one byte, the key's bit length high byte first, then 12
    // zero bytes. For 1024 bits it begins 01 00 00 04 00. Signing takes the signature size from
    // this answer, not from keyBits.
    void Info(uint32_t bits) {
        Card().SetInsAnswer(kContainerInfo, Ok(Cat({{1}, {0, 0, static_cast<uint8_t>(bits >> 8),
                                                         static_cast<uint8_t>(bits)},
                                                    Bytes(12, 0)})));
    }
    // Shared by the steps of a test and changed by successful operations, which is why failure
    // cases work on a copy with its type reset.
    Container container_;
};

// Generation is two commands, generate and then export, and the container takes on its new type
// and key size only when both succeed and the exported key has the RSA form.
TEST_F(KeyPairOps, GenRsaTakesOnlyTheRsaForm) {
    Card().SetInsAnswer(kGenRsa, Ok());
    Card().SetInsAnswer(kExport, Ok(RsaExportAnswer(1024, Seq(128))));
    Guarded blob(268);
    ASSERT_EQ(container_.GenRSAKeyPair(1024, blob.data()), ST_OK);
    EXPECT_TRUE(blob.GuardsIntact());
    const Bytes content = blob.Content();
    EXPECT_EQ(Word(&content[0]), 0x00010000u);
    EXPECT_EQ(Word(&content[4]), 1024u);
    // A shorter modulus is right-aligned in the 256-byte field: 128 zero bytes at offsets 8 to
    // 135, then the modulus at 136 to 263.
    EXPECT_EQ(Bytes(content.begin() + 8, content.begin() + 136), Bytes(128, 0));
    EXPECT_EQ(Bytes(content.begin() + 136, content.begin() + 264), Seq(128));
    // The exponent arrives as 01 00 01 00 and must be stored high byte first, as 00 01 00 01.
    EXPECT_EQ(Bytes(content.begin() + 264, content.end()), (Bytes{0, 1, 0, 1}));
    EXPECT_EQ(container_.type, CONTAINER_TYPE_RSA);
    EXPECT_EQ(container_.keyBits, 1024u);
    // GEN RSA KEY PAIR for 2048 bits ends its data with 08 00.
    Card().SetInsAnswer(kExport, Ok(RsaExportAnswer(2048, Seq(256))));
    ASSERT_EQ(container_.GenRSAKeyPair(2048, blob.data()), ST_OK);
    const auto log = token_->PlainApduLog();
    // The export is the last command of a generation, so the generate command is the one before
    // it.
    const Bytes gen = log[log.size() - 2];
    EXPECT_EQ(Bytes(gen.end() - 2, gen.end()), (Bytes{0x08, 0x00}));

    // Each case spoils one step only. Where generation is refused, the scripted export is still a
    // good RSA answer, so success would show that the refusal had been ignored.
    struct Case {
        const char* what;
        Bytes generate, exported;
        InternalStatus expected;
    } failures[] = {
        {"not logged in", {0x69, 0x82}, Ok(RsaExportAnswer(1024, Seq(128))), ST_USER_NOT_LOGGED_IN},
        {"refused", {0x69, 0x85}, Ok(RsaExportAnswer(1024, Seq(128))), ST_FAILED},
        {"SM2 answer", Ok(), Ok(Sm2ExportAnswer()), ST_FAILED},
        {"export refused", Ok(), {0x6A, 0x95}, ST_FAILED},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        // container_ already counts as an RSA container after the successes above, so the copy is
        // reset to make an unwanted change of type or key size visible.
        Container fresh(container_);
        fresh.type = CONTAINER_TYPE_NONE;
        fresh.keyBits = 0;
        Card().SetInsAnswer(kGenRsa, c.generate);
        Card().SetInsAnswer(kExport, c.exported);
        Guarded failed(268);
        EXPECT_EQ(fresh.GenRSAKeyPair(1024, failed.data()), c.expected);
        EXPECT_EQ(failed.Content(), Bytes(268, 0));   // zeros after a failed RSA generation
        EXPECT_TRUE(failed.GuardsIntact());
        EXPECT_EQ(fresh.type, CONTAINER_TYPE_NONE);
        EXPECT_EQ(fresh.keyBits, 0u);
    }
}

// The SM2 counterpart of RSA generation, with one difference on failure: the caller's blob is left
// as it was instead of being zeroed.
TEST_F(KeyPairOps, GenEccTakesOnlyTheSm2Form) {
    Card().SetInsAnswer(kGenEcc, Ok());
    // The bit length in this answer is zero on purpose: generation must still accept it and write
    // 256 itself.
    Card().SetInsAnswer(kExport, Ok(Cat({{0, 0, 0, 0}, Seq(128, 0x40)})));
    Guarded blob(132);
    ASSERT_EQ(container_.GenECCKeyPair(blob.data()), ST_OK);
    EXPECT_TRUE(blob.GuardsIntact());
    EXPECT_EQ(Word(blob.data()), 256u);   // whatever the token's answer held there
    EXPECT_EQ(Bytes(blob.data() + 4, blob.data() + 132), Seq(128, 0x40));
    EXPECT_EQ(container_.type, CONTAINER_TYPE_SM2);

    struct Case {
        const char* what;
        Bytes generate, exported;
        InternalStatus expected;
    } failures[] = {
        {"not logged in", {0x69, 0x82}, Ok(Sm2ExportAnswer()), ST_USER_NOT_LOGGED_IN},
        {"RSA answer", Ok(), Ok(RsaExportAnswer(1024, Seq(128))), ST_FAILED},
        {"export refused", Ok(), {0x6A, 0x88}, ST_FAILED},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        Container fresh(container_);
        fresh.type = CONTAINER_TYPE_NONE;
        Card().SetInsAnswer(kGenEcc, c.generate);
        Card().SetInsAnswer(kExport, c.exported);
        Guarded failed(132);
        EXPECT_EQ(fresh.GenECCKeyPair(failed.data()), c.expected);
        // Even the fill value in the content must survive, unlike after a failed RSA generation.
        EXPECT_TRUE(failed.Untouched());
        EXPECT_EQ(fresh.type, CONTAINER_TYPE_NONE);
    }
}

// Covers the size query, the choice between the two key pairs, and the rule that the answer's form
// must match the container's type.
TEST_F(KeyPairOps, ExportPublicKey) {
    uint32_t length = 0;
    EXPECT_EQ(container_.ExportPublicKey(nullptr, 1, &length), ST_KEY_NOT_FOUND);   // empty
    container_.type = CONTAINER_TYPE_RSA;
    // A null buffer asks for the size alone, which follows from the container's type: 268 bytes
    // for RSA and 132 for SM2.
    ASSERT_EQ(container_.ExportPublicKey(nullptr, 1, &length), ST_OK);
    EXPECT_EQ(length, 268u);
    container_.type = CONTAINER_TYPE_SM2;
    ASSERT_EQ(container_.ExportPublicKey(nullptr, 0, &length), ST_OK);
    EXPECT_EQ(length, 132u);
    EXPECT_TRUE(Ins().empty());   // the size queries send nothing

    // room is the buffer size passed in and signFlag picks the signing or the encryption pair. Two
    // cases are one byte short, 131 and 267, and two pair an otherwise good answer with the wrong
    // container type.
    struct Case {
        const char* what;
        uint32_t type;
        int signFlag;
        Bytes answer;
        uint32_t room;
        InternalStatus expected;
    } cases[] = {
        {"SM2 encryption key", CONTAINER_TYPE_SM2, 0, Ok(Sm2ExportAnswer()), 132, ST_OK},
        {"RSA signing key", CONTAINER_TYPE_RSA, 1, Ok(RsaExportAnswer(2048, Seq(256))), 300, ST_OK},
        {"pair absent", CONTAINER_TYPE_SM2, 0, {0x6A, 0x95}, 132, ST_KEY_NOT_FOUND},
        {"other failure", CONTAINER_TYPE_SM2, 0, {0x6A, 0x88}, 132, ST_FAILED},
        {"short SM2 blob", CONTAINER_TYPE_SM2, 1, Ok(Sm2ExportAnswer()), 131, ST_FAILED},
        {"short RSA blob", CONTAINER_TYPE_RSA, 1, Ok(RsaExportAnswer(1024, Seq(128))), 267, ST_FAILED},
        {"SM2 form in an RSA container", CONTAINER_TYPE_RSA, 1, Ok(Sm2ExportAnswer()), 268, ST_FAILED},
        {"RSA form in an SM2 container", CONTAINER_TYPE_SM2, 1, Ok(RsaExportAnswer(1024, Seq(128))),
         300, ST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        container_.type = c.type;
        Card().SetInsAnswer(kExport, c.answer);
        // Cleared for each case so that the command examined below is this case's export. It is
        // expected even when the buffer is too small, so the size refusal comes after the
        // exchange.
        token_->ClearLogs();
        Guarded blob(c.room);
        uint32_t room = c.room;
        EXPECT_EQ(container_.ExportPublicKey(blob.data(), c.signFlag, &room), c.expected);
        EXPECT_EQ(Last()[2], c.signFlag ? 0x00 : 0x01);   // P1 picks the pair
        EXPECT_TRUE(blob.GuardsIntact());
        if (c.expected != ST_OK) {
            EXPECT_TRUE(blob.Untouched());
            // A failed export leaves the length as passed in, so it does not tell the caller the
            // size needed.
            EXPECT_EQ(room, c.room);
            continue;
        }
        const uint32_t expectedLength = c.type == CONTAINER_TYPE_RSA ? 268 : 132;
        // On success the length becomes the record's own size, not the room offered: 300 goes in
        // and 268 comes out.
        EXPECT_EQ(room, expectedLength);
        if (c.type == CONTAINER_TYPE_SM2) {
            EXPECT_EQ(Word(blob.data()), 256u);   // 00 00 01 00 became a host word
        } else {
            // In the RSA record the bit length is the second word, after the algorithm word; 2048
            // fits because the one successful RSA case uses that size.
            EXPECT_EQ(Word(blob.data() + 4), 2048u);
        }
    }
}

// The bit-length word of an RSA answer in either byte order: the order that makes it the size of
// the modulus the answer carries is taken; an answer that no order makes agree is refused.
TEST_F(KeyPairOps, RsaBitLengthInEitherByteOrder) {
    // The low-first words cannot be mistaken for the other order: 00 04 00 00 is 1024 read low
    // byte first but 262144 read high byte first, and only 1024 matches a 128-byte modulus.
    struct Case {
        const char* what;
        Bytes answer;
        uint32_t bits;   // what the blob's BitLen becomes; 0: refused
    } cases[] = {
        {"1024, high byte first", RsaExportAnswer(1024, Seq(128)), 1024},
        {"1024, low byte first", RsaExportAnswerLowFirst(1024, Seq(128)), 1024},
        {"2048, high byte first", RsaExportAnswer(2048, Seq(256)), 2048},
        {"2048, low byte first", RsaExportAnswerLowFirst(2048, Seq(256)), 2048},
        {"2048 bits on a 1024-bit modulus", RsaExportAnswer(2048, Seq(128)), 0},
        {"1024 bits, low byte first, on a 2048-bit modulus",
         RsaExportAnswerLowFirst(1024, Seq(256)), 0},
        {"512 bits", RsaExportAnswer(512, Seq(128)), 0},
        {"no bit length", RsaExportAnswer(0, Seq(128)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What the answer really carries, without the 4-byte bit length and 4-byte exponent: 136
        // bytes give 128, 264 give 256.
        const size_t modulusLength = c.answer.size() - 8;
        Card().SetInsAnswer(kExport, Ok(c.answer));
        container_.type = CONTAINER_TYPE_RSA;
        Guarded exported(268);
        uint32_t room = 268;
        EXPECT_EQ(container_.ExportPublicKey(exported.data(), 0, &room),
                  c.bits != 0 ? ST_OK : ST_FAILED);
        EXPECT_TRUE(exported.GuardsIntact());

        // The same answer is then sent through key generation, which reads the exported key too,
        // so both routes must agree on the byte order.
        Container fresh(container_);
        fresh.type = CONTAINER_TYPE_NONE;
        fresh.keyBits = 0;
        Card().SetInsAnswer(kGenRsa, Ok());
        Guarded generated(268);
        // The size requested is that of the modulus actually sent, so in the refused cases the
        // only disagreement is the bit-length word inside the answer.
        EXPECT_EQ(fresh.GenRSAKeyPair(static_cast<uint32_t>(modulusLength * 8), generated.data()),
                  c.bits != 0 ? ST_OK : ST_FAILED);
        EXPECT_TRUE(generated.GuardsIntact());
        if (c.bits == 0) {
            EXPECT_TRUE(exported.Untouched());
            EXPECT_EQ(room, 268u);
            // The two routes fail differently: export leaves its buffer alone, while generation
            // leaves zeros.
            EXPECT_EQ(generated.Content(), Bytes(268, 0));
            EXPECT_EQ(fresh.type, CONTAINER_TYPE_NONE);
            continue;
        }
        // Both records must have the same layout whichever order the token used, with the modulus
        // ending at offset 264 whatever its length.
        for (const Bytes& blob : {exported.Content(), generated.Content()}) {
            EXPECT_EQ(Word(&blob[0]), 0x00010000u);
            EXPECT_EQ(Word(&blob[4]), c.bits);
            EXPECT_EQ(Bytes(blob.begin() + 8, blob.begin() + 264 - static_cast<long>(modulusLength)),
                      Bytes(256 - modulusLength, 0));
            EXPECT_EQ(Bytes(blob.begin() + 264 - static_cast<long>(modulusLength), blob.begin() + 264),
                      Seq(modulusLength));
            EXPECT_EQ(Bytes(blob.begin() + 264, blob.end()), (Bytes{0, 1, 0, 1}));
        }
    }
}

// The input's length decides the command's P2: 20 bytes give 02 and 32 give 03, both sent as they
// are, while 16 bytes give 01 and are padded to a full block before sending.
TEST_F(KeyPairOps, RsaSignPicksTheInputKind) {
    container_.type = CONTAINER_TYPE_RSA;
    Info(1024);
    Card().SetInsAnswer(kRsaSign, Ok(Seq(128)));
    uint32_t length = 0;
    // The 128 comes from the container information, 1024 / 8. The temporary input lives until the
    // call returns.
    ASSERT_EQ(container_.RSASignData(Seq(20).data(), 20, nullptr, &length), ST_OK);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(Ins(), Bytes{kContainerInfo});   // the size query asks only for the key length

    const Bytes md5 = Seq(16, 0xA0);
    struct Case {
        size_t length;
        uint8_t kind;
    } cases[] = {{20, 0x02}, {32, 0x03}, {16, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes data = c.length == 16 ? md5 : Seq(c.length, 0x30);
        Guarded signature(128);
        uint32_t room = 128;
        token_->ClearLogs();
        ASSERT_EQ(container_.RSASignData(data.data(), static_cast<uint32_t>(data.size()),
                                         signature.data(), &room),
                  ST_OK);
        EXPECT_EQ(room, 128u);
        EXPECT_EQ(signature.Content(), Seq(128));   // as the token sent it
        EXPECT_TRUE(signature.GuardsIntact());
        const Bytes sent = Last();
        EXPECT_EQ(sent[2], 0x02);
        EXPECT_EQ(sent[3], c.kind);
        // The input is the tail of the command: the whole 128-byte block for kind 01, otherwise
        // just the digest. Taking it from the end also requires that nothing follows the data.
        const Bytes input(sent.end() - static_cast<long>(c.kind == 0x01 ? 128 : c.length), sent.end());
        if (c.kind == 0x01) {
            // The PKCS#1 type-1 block reads 00 01, FF padding, 00, then the input. Reversed, the
            // input's last byte 0xAF comes first and the leading 00 and 01 end up at indexes 127
            // and 126.
            EXPECT_EQ(input[0], md5.back());   // the block least significant byte first
            EXPECT_EQ(input[127], 0x00);
            EXPECT_EQ(input[126], 0x01);
        } else {
            EXPECT_EQ(input, data);
        }
    }
}

TEST_F(KeyPairOps, RsaSignRefusals) {
    container_.type = CONTAINER_TYPE_RSA;
    // signSent separates refusals made before the sign command goes out (small buffer, unsupported
    // input length or key size) from those that depend on the token's reply.
    struct Case {
        const char* what;
        uint32_t infoBits;
        size_t dataLength;
        uint32_t room;
        Bytes signAnswer;
        InternalStatus expected;
        bool signSent;
    } cases[] = {
        {"buffer one byte short", 2048, 32, 255, Ok(Seq(256)), ST_FAILED, false},
        {"48-byte input", 1024, 48, 128, Ok(Seq(128)), ST_FAILED, false},
        {"64-byte input", 2048, 64, 256, Ok(Seq(256)), ST_FAILED, false},
        {"512-bit key", 512, 20, 128, Ok(Seq(64)), ST_FAILED, false},
        {"over-long answer", 1024, 20, 128, Ok(Seq(129)), ST_FAILED, true},
        {"short answer", 1024, 20, 128, Ok(Seq(127)), ST_FAILED, true},
        {"not logged in", 1024, 20, 128, {0x69, 0x82}, ST_USER_NOT_LOGGED_IN, true},
        {"refused", 1024, 20, 128, {0x6A, 0x80}, ST_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Info(c.infoBits);
        Card().SetInsAnswer(kRsaSign, c.signAnswer);
        token_->ClearLogs();
        Guarded signature(c.room);
        uint32_t room = c.room;
        const Bytes data = Seq(c.dataLength);
        EXPECT_EQ(container_.RSASignData(data.data(), static_cast<uint32_t>(data.size()),
                                         signature.data(), &room),
                  c.expected);
        EXPECT_TRUE(signature.Untouched());
        // The length is not updated on failure, even when the buffer was one byte short of the 256
        // needed.
        EXPECT_EQ(room, c.room);
        const Bytes ins = Ins();
        // Counts sign commands alone, since the container information may be requested before a
        // refusal.
        EXPECT_EQ(std::count(ins.begin(), ins.end(), kRsaSign), c.signSent ? 1 : 0);
    }
    // Container information too short to hold the key length.
    Card().SetInsAnswer(kContainerInfo, Ok({1, 0, 4}));
    uint32_t room = 128;
    // Without a readable key length even the size query fails, rather than reporting a guessed
    // size.
    EXPECT_EQ(container_.RSASignData(Seq(20).data(), 20, nullptr, &room), ST_FAILED);
}

// The answer is 132 bytes, a four-byte bit length followed by two 64-byte halves. The caller
// receives the 128 bytes after the length word, so nothing may be copied until the whole size has
// been checked.
TEST_F(KeyPairOps, EccSignCopiesOnlyAWholeAnswer) {
    const Bytes digest = Seq(32);
    Card().SetInsAnswer(kEccSign, Ok(Cat({{0, 0, 1, 0}, Seq(64, 0x10), Seq(64, 0x80)})));
    Guarded signature(128);
    ASSERT_EQ(container_.ECCSignData(digest.data(), 32, signature.data()), ST_OK);
    EXPECT_EQ(signature.Content(), Cat({Seq(64, 0x10), Seq(64, 0x80)}));
    EXPECT_TRUE(signature.GuardsIntact());
    const Bytes sent = Last();
    EXPECT_EQ(Bytes(sent.end() - 32, sent.end()), digest);   // the digest as given

    // 131 bytes is one short of a whole answer and would still nearly fill the signature, so it
    // catches copying without a length check.
    struct Case {
        const char* what;
        Bytes answer;
        InternalStatus expected;
    } failures[] = {
        {"short answer", Ok(Seq(131)), ST_FAILED},
        {"empty answer", Ok(), ST_FAILED},
        {"not logged in", {0x69, 0x82}, ST_USER_NOT_LOGGED_IN},
        {"refused", {0x6A, 0x95}, ST_FAILED},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        Card().SetInsAnswer(kEccSign, c.answer);
        Guarded failed(128);
        EXPECT_EQ(container_.ECCSignData(digest.data(), 32, failed.data()), c.expected);
        EXPECT_TRUE(failed.Untouched());
    }
}

// An ENVELOPEDKEYBLOB image with a cipher of `cipherLength` bytes, declaring `declared`.
Bytes Envelope(size_t cipherLength, uint32_t declared) {
    Bytes blob(372 + cipherLength, 0);
    // Writes the record's numbers in host byte order, as a caller's structure holds them; the
    // import must turn them high byte first for the token.
    auto word = [&](size_t at, uint32_t v) { std::memcpy(&blob[at], &v, 4); };
    word(0, 1);
    word(4, 0x401);
    word(8, 256);
    std::copy_n(Seq(64, 0x01).begin(), 64, blob.begin() + 12);    // encrypted private key
    word(76, 256);
    std::copy_n(Seq(128, 0x41).begin(), 128, blob.begin() + 80);  // public X, Y
    std::copy_n(Seq(160, 0x61).begin(), 160, blob.begin() + 208); // cipher X, Y, HASH
    word(368, declared);
    std::fill(blob.begin() + 372, blob.end(), 0xC5);
    return blob;
}

// Import rearranges the envelope: the wrapped symmetric key goes first, then the public key, then
// the encrypted private key, each with a length word high byte first.
TEST_F(KeyPairOps, ImportEccBuildsTheKeyBlock) {
    Card().SetInsAnswer(kImportEcc, Ok());
    const Bytes envelope = Envelope(16, 16);
    ASSERT_EQ(container_.ImportECCKeyPair(envelope.data()), ST_OK);
    EXPECT_EQ(container_.type, CONTAINER_TYPE_SM2);
    // The length field 01 8C is 396: 2 bytes each for the application and container IDs, then 392
    // bytes of key block, including the 16 cipher bytes and the 64-byte private key announced by
    // 00 00 00 40.
    const Bytes expected = Cat({{0x80, 0x72, 0x00, 0x00, 0x00, 0x01, 0x8C},
                                B(container_.AppId), {0x00, 0x07},
                                {0x00, 0x02, 0x02, 0x00}, {0, 0, 4, 1}, {0, 0, 1, 0},
                                Seq(160, 0x61), {0, 0, 0, 16}, Bytes(16, 0xC5),
                                {0, 0, 1, 0}, Seq(128, 0x41), {0, 0, 0, 0x40}, Seq(64, 0x01)});
    EXPECT_EQ(Last(), expected);

    // The caller's CipherLen is checked before the cipher is read: the envelopes below hold no
    // cipher bytes at all.
    for (uint32_t declared : {0u, 257u, 0xFFFFFFFFu}) {
        // The values cover no cipher at all, one byte more than 256, and the largest number a
        // 32-bit field can hold, which would run far past the record if it were used as a length.
        SCOPED_TRACE(declared);
        token_->ClearLogs();
        Container fresh(container_);
        fresh.type = CONTAINER_TYPE_NONE;
        const Bytes head = Envelope(0, declared);
        EXPECT_EQ(fresh.ImportECCKeyPair(head.data()), ST_INVALID_PARAM);
        // The refusal is local, so the token sees no command and the container keeps its type.
        EXPECT_TRUE(Ins().empty());
        EXPECT_EQ(fresh.type, CONTAINER_TYPE_NONE);
    }
    Card().SetInsAnswer(kImportEcc, {0x6A, 0x80});
    // Reset from the SM2 type set by the successful import, so this shows that a refusal by the
    // token does not mark the container as holding a key.
    Container fresh(container_);
    fresh.type = CONTAINER_TYPE_NONE;
    EXPECT_EQ(fresh.ImportECCKeyPair(envelope.data()), ST_FAILED);
    EXPECT_EQ(fresh.type, CONTAINER_TYPE_NONE);
}

// The wrapped key's length stands for the size of the key pair: 128 bytes mean 1024 bits and 256
// mean 2048, both in the block sent and in the container's keyBits.
TEST_F(KeyPairOps, ImportRsaBuildsTheKeyBlock) {
    Card().SetInsAnswer(kImportRsa, Ok());
    for (size_t wrappedLength : {128u, 256u}) {
        SCOPED_TRACE(wrappedLength);
        const Bytes wrapped = Seq(wrappedLength);
        const Bytes encrypted = Seq(1168, 0x20);
        token_->ClearLogs();
        ASSERT_EQ(container_.ImportRSAKeyPair(0x401, wrapped.data(),
                                              static_cast<uint32_t>(wrapped.size()),
                                              encrypted.data(), 1168),
                  ST_OK);
        const uint32_t bits = wrappedLength == 256 ? 2048 : 1024;
        EXPECT_EQ(container_.type, CONTAINER_TYPE_RSA);
        EXPECT_EQ(container_.keyBits, bits);
        const Bytes sent = Last();
        // Skips the 7-byte header with its extended length, and the two-byte application and
        // container IDs.
        const Bytes block(sent.begin() + 7 + 4, sent.end());
        // The wrapped key is sent least significant byte first, while the encrypted private key
        // keeps its order. Lengths are high byte first: 128 is 00 00 00 80, 256 is 00 00 01 00 and
        // 1168 is 00 00 04 90.
        const Bytes expected = Cat({{0, 0, 4, 1},
                                    {0, 0, static_cast<uint8_t>(wrappedLength >> 8),
                                     static_cast<uint8_t>(wrappedLength)},
                                    Bytes(wrapped.rbegin(), wrapped.rend()),
                                    {0, 0, static_cast<uint8_t>(bits >> 8), 0},
                                    {0, 0, 0x04, 0x90},
                                    encrypted});
        EXPECT_EQ(block, expected);
    }
    Card().SetInsAnswer(kImportRsa, {0x69, 0x82});   // not mapped: any failure is ST_FAILED
    Container fresh(container_);
    fresh.type = CONTAINER_TYPE_NONE;
    EXPECT_EQ(fresh.ImportRSAKeyPair(0x401, Seq(128).data(), 128, Seq(16).data(), 16), ST_FAILED);
    // As with the SM2 import, the type changes only after the token has accepted the key.
    EXPECT_EQ(fresh.type, CONTAINER_TYPE_NONE);
}

}  // namespace
