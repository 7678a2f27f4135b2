// What the cipher and MAC functions put on the wire (from the emulated token's log): pieces of
// 192 bytes, the bytes held back between updates, the algorithm rule and the key fields of
// token-wide keys; size queries and short buffers; the argument checks of the exports.
#include <string>
#include <utility>

#include "cipher_fixture.h"

namespace {

// Drives the exported cipher and MAC calls against an emulated token and checks both sides: the
// bytes a caller gets back and the commands the token logged. A test makes a key, starts an
// operation, clears the log, makes a call and compares what DataCommands extracts with a table of
// instruction bytes and input lengths. Outputs are also compared with reference ciphertexts and
// tags. The log is shared by everything in a test, so ClearLogs has to come before the call under
// study. Later tests turn to refusals and closed handles, where an empty log shows that the
// library decided by itself.
constexpr uint8_t kEncryptInit = 0xA4, kEncrypt = 0xA6, kEncryptUpdate = 0xA8,
                  kEncryptFinal = 0xAA, kDecryptUpdate = 0xB0, kDecryptFinal = 0xB2,
                  kSetSymmKey = 0xA2;

using Sent = std::vector<std::pair<uint8_t, size_t>>;   // INS and input bytes of each command

class CipherWire : public CipherTest {
protected:
    // The cipher data commands since the last ClearLogs, with their input lengths.
    Sent DataCommands() {
        // The log is walked in order, so comparing the result with a Sent checks the sequence, the
        // number and the lengths of the commands at once.
        Sent sent;
        for (const auto& apdu : token_->PlainApduLog()) {
            // Instruction values from 0xA6 to 0xB2 pass, except 0xAC, which lies in that range but
            // is not counted here. The size test comes first, so apdu[1] is read only when it
            // exists and the subtraction below cannot wrap.
            if (apdu.size() < 13 || apdu[1] < kEncrypt || apdu[1] > kDecryptFinal ||
                apdu[1] == 0xAC) {
                continue;
            }
            // Thirteen bytes come before the input: a logged command of 205 bytes counts as 192,
            // and one of exactly 13 bytes counts as 0, the form a final without pending input
            // takes.
            sent.emplace_back(apdu[1], apdu.size() - 13);
        }
        return sent;
    }
    // GoogleTest builds a new fixture object for each test, so key and IV are random per test but
    // fixed within it, and a reference result can be computed at any point.
    const Bytes key_ = RandomBytes(16);
    const Bytes iv_ = RandomBytes(16);
};

// Round brackets pick the vector's count constructor: Repeat(kEncryptUpdate, 192, 21) gives 21
// equal entries, 4032 bytes in all.
Sent Repeat(uint8_t ins, size_t length, size_t count) { return Sent(count, {ins, length}); }
// The first list is taken by value and extended, so a caller's own list stays as it was.
Sent Then(Sent a, const Sent& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CipherWire, OneCallOperationsSendPiecesOf192) {
    struct Case {
        size_t length;
        Sent expected;
    };
    // 192 bytes still fit one kEncrypt; one byte more switches to updates and a final with the
    // rest. 400 is 2 * 192 + 16, and 4096 is 21 * 192 + 64. Padding is on, yet the lengths are
    // those of the plaintext alone: the padding bytes are not part of the input sent.
    const Case cases[] = {
        {192, {{kEncrypt, 192}}},
        {193, {{kEncryptUpdate, 192}, {kEncryptFinal, 1}}},
        {400, {{kEncryptUpdate, 192}, {kEncryptUpdate, 192}, {kEncryptFinal, 16}}},
        {4096, Then(Repeat(kEncryptUpdate, 192, 21), {{kEncryptFinal, 64}})},
    };
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    for (const Case& c : cases) {
        const Bytes plain = RandomBytes(c.length);
        // Each case needs its own start. Clearing the log after it, and again before the MAC
        // below, keeps the commands of one call from being counted with another's.
        ASSERT_EQ(Init(true, key, iv_, 1), SAR_OK);
        token_->ClearLogs();
        Bytes cipher;
        ASSERT_EQ(OneCall(true, key, plain, cipher), SAR_OK);
        EXPECT_EQ(DataCommands(), c.expected) << c.length;
        EXPECT_EQ(cipher, EvpSm4(true, true, true, key_, iv_, plain)) << c.length;

        BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
        HANDLE mac = nullptr;
        ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
        token_->ClearLogs();
        Bytes tag(16);
        ULONG tagLength = 16;
        ASSERT_EQ(SKF_Mac(mac, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(c.length),
                          tag.data(), &tagLength),
                  SAR_OK);
        // The MAC travels in the same encryption commands as the cipher and is cut at the same 192
        // bytes, so one expected list serves both.
        EXPECT_EQ(DataCommands(), c.expected) << "MAC " << c.length;
        EXPECT_EQ(tag, EvpCbcMac(key_, iv_, plain));
    }
}

// Each case is one session cut into steps, checked after every step for the commands sent and the
// output gained. Encryption sends the whole blocks it has and keeps the rest. Decryption with
// padding also keeps the last whole block, since it may turn out to be the one that carries the
// padding.
TEST_F(CipherWire, UpdatesHoldBackWhatTheTokenCannotTakeYet) {
    struct Step {
        bool final;
        size_t length;     // update input
        // An empty list means that the step must send nothing at all.
        Sent expected;     // commands of this step
        // Counted for this step alone: the test subtracts the output size from before the step.
        size_t produced;   // output bytes of this step
    };
    struct Case {
        const char* what;
        bool encrypt;
        ULONG padding;
        size_t message;    // plaintext length
        // The update lengths must add up to the length of the input, which for decryption is the
        // ciphertext: a padded message of 20 bytes gives 32. A larger sum would slice past the end
        // of the input.
        std::vector<Step> steps;
    };
    // In 10 + 10 the first update sends nothing, the second has 20 bytes, sends 16 and keeps 4,
    // and the final sends those 4 and gets a padded block. Decrypting the padded 20 sends 16 of 32
    // bytes, and the final returns the 4 plaintext bytes left. Without padding a lone block goes
    // out at once, while 48 bytes go as 32 with 16 kept. A decrypting final is sent even with no
    // input; an encrypting one with neither padding nor pending bytes is not.
    const Case cases[] = {
        {"encrypt 10 + 10, padded", true, 1, 20,
         {{false, 10, {}, 0}, {false, 10, {{kEncryptUpdate, 16}}, 16},
          {true, 0, {{kEncryptFinal, 4}}, 16}}},
        {"encrypt 32, no padding: final sends nothing", true, 0, 32,
         {{false, 32, {{kEncryptUpdate, 32}}, 32}, {true, 0, {}, 0}}},
        {"encrypt 32, padded: final still sends for the padding block", true, 1, 32,
         {{false, 32, {{kEncryptUpdate, 32}}, 32}, {true, 0, {{kEncryptFinal, 0}}, 16}}},
        {"decrypt 32 of a padded 20", false, 1, 20,
         {{false, 32, {{kDecryptUpdate, 16}}, 16}, {true, 0, {{kDecryptFinal, 16}}, 4}}},
        {"decrypt 16 of a padded empty message: kept for the final", false, 1, 0,
         {{false, 16, {}, 0}, {true, 0, {{kDecryptFinal, 16}}, 0}}},
        {"decrypt 16, no padding: sent at once", false, 0, 16,
         {{false, 16, {{kDecryptUpdate, 16}}, 16}, {true, 0, {{kDecryptFinal, 0}}, 0}}},
        {"decrypt 48, no padding: the last block waits", false, 0, 48,
         {{false, 48, {{kDecryptUpdate, 32}}, 32}, {true, 0, {{kDecryptFinal, 16}}, 16}}},
    };
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    for (const Case& c : cases) {
        const Bytes plain = RandomBytes(c.message);
        // The reference ciphertext is the expected output when encrypting and the input when
        // decrypting, so both directions are held against the same pair.
        const Bytes cipher = EvpSm4(true, true, c.padding != 0, key_, iv_, plain);
        const Bytes& input = c.encrypt ? plain : cipher;
        ASSERT_EQ(Init(c.encrypt, key, iv_, c.padding), SAR_OK);
        Bytes out;
        size_t at = 0;
        for (const Step& step : c.steps) {
            token_->ClearLogs();
            const size_t before = out.size();
            if (step.final) {
                ASSERT_EQ(Final(c.encrypt, key, out), SAR_OK) << c.what;
            } else {
                ASSERT_EQ(Update(c.encrypt, key,
                                 Bytes(input.begin() + at, input.begin() + at + step.length), out),
                          SAR_OK)
                    << c.what;
                at += step.length;
            }
            EXPECT_EQ(DataCommands(), step.expected) << c.what;
            EXPECT_EQ(out.size() - before, step.produced) << c.what;
        }
        // The sizes checked per step would not reveal wrong bytes, so the joined output is
        // compared with the whole message.
        EXPECT_EQ(out, c.encrypt ? cipher : plain) << c.what;
    }
}

// A MAC update sends only blocks that cannot be the last one: 16 bytes wait whole, 17 send 16 and
// keep 1, 32 send 16 and keep 16. The final thus has input to send in each case, and the tag comes
// from it.
TEST_F(CipherWire, MacUpdatesKeepAWholeLastBlock) {
    const struct {
        size_t length;
        Sent expected;
    } cases[] = {{16, {}}, {17, {{kEncryptUpdate, 16}}}, {32, {{kEncryptUpdate, 16}}}};
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    for (const auto& c : cases) {
        const Bytes data = RandomBytes(c.length);
        BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
        HANDLE mac = nullptr;
        ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
        token_->ClearLogs();
        ASSERT_EQ(SKF_MacUpdate(mac, const_cast<BYTE*>(data.data()), static_cast<ULONG>(c.length)),
                  SAR_OK);
        EXPECT_EQ(DataCommands(), c.expected) << c.length;
        token_->ClearLogs();
        Bytes tag(16);
        ULONG length = 16;
        ASSERT_EQ(SKF_MacFinal(mac, tag.data(), &length), SAR_OK);
        // The final must send the length less 16 for each update command: 16 - 0 = 16, 17 - 16 =
        // 1, 32 - 16 = 16. The formula holds only while the updates listed in the table are single
        // blocks.
        EXPECT_EQ(DataCommands(), Sent({{kEncryptFinal, c.length - c.expected.size() * 16}}));
        EXPECT_EQ(tag, EvpCbcMac(key_, iv_, data));
    }
}

TEST_F(CipherWire, TokenWideKeysFollowTheAlgorithmRule) {
    // MAC identifier: sent and kept as CBC; the key fields of the virtual container are 00 00.
    HANDLE handle = nullptr;
    token_->ClearLogs();
    ASSERT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key_.data()), SGD_SM4_MAC, &handle),
              SAR_OK);
    // 0x1A is 26, the number of bytes after the five-byte header: ten bytes of fields and the 16
    // key bytes appended next.
    Bytes expected{0x80, kSetSymmKey, 0, 0, 0x1A, 0, 0, 0, 0, 0, 0, 0x04, 0x02, 0x00, 0x10};
    expected.insert(expected.end(), key_.begin(), key_.end());
    // The count is asserted before the entry is read, so an empty log ends the test instead of
    // reading past the vector.
    ASSERT_EQ(token_->PlainApduLog().size(), 1u);
    EXPECT_EQ(token_->PlainApduLog()[0], expected);

    BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
    HANDLE mac = nullptr;
    token_->ClearLogs();
    ASSERT_EQ(SKF_MacInit(handle, &param, &mac), SAR_OK);
    // The key was made with the MAC identifier, so the fields of this start command show what the
    // library kept for it.
    const Bytes init = token_->PlainApduLog().at(0);
    // 0x24 is 36, the data after the five-byte header. The slices below cover offsets 0 to 8, 11
    // to 16, 17 to 32 and 33 to 40; bytes 9 and 10 are not compared.
    ASSERT_EQ(init.size(), 5u + 36u);
    EXPECT_EQ(Bytes(init.begin(), init.begin() + 9), (Bytes{0x80, kEncryptInit, 0, 0, 0x24, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(init.begin() + 11, init.begin() + 17), (Bytes{0, 0, 0x04, 0x02, 0x00, 0x10}));
    EXPECT_EQ(Bytes(init.begin() + 17, init.begin() + 33), iv_);
    EXPECT_EQ(Bytes(init.begin() + 33, init.end()), (Bytes{0, 0, 0, 2, 0, 0, 0, 0}));

    // CFB and OFB are refused after the hidden application exists; an unknown identifier before
    // anything is made. Neither sends a command.
    for (ULONG refused : {ULONG{SGD_SM4_CFB}, ULONG{SGD_SM4_OFB}, ULONG{SGD_SSF33_CFB}, ULONG{0x1001}}) {
        token_->ClearLogs();
        // Set to null anew for each identifier, so the check below shows that a refusal leaves the
        // caller's handle alone.
        HANDLE none = nullptr;
        EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key_.data()), refused, &none),
                  SAR_UNKNOWNERR)
            << std::hex << refused;
        EXPECT_EQ(none, nullptr);
        EXPECT_TRUE(token_->PlainApduLog().empty());
    }
}

// All queries in the table run on one key that holds back 16 bytes of a padded decryption. Since
// they share that state, a query that changed the held bytes would spoil the sizes expected by the
// entries after it.
TEST_F(CipherWire, SizeQueriesSendNothing) {
    HANDLE key = SetKey(key_, SGD_SM4_ECB);
    ASSERT_EQ(Init(false, key, {}, 1), SAR_OK);
    Bytes held;
    const Bytes cipher = EvpSm4(true, false, true, key_, {}, RandomBytes(20));   // 32 bytes
    ASSERT_EQ(Update(false, key, cipher, held), SAR_OK);                           // holds 16
    const Bytes input = RandomBytes(40);
    struct Case {
        const char* what;
        std::function<ULONG(ULONG*)> query;
        ULONG expected;
    };
    // The exports take a pointer to non-const bytes. The 40 bytes behind it cover the largest
    // length queried, 32.
    BYTE* in = const_cast<BYTE*>(input.data());
    // One-call encryption ignores the held bytes and leaves room for padding: 1 gives 16, 16 gives
    // 32. Updates and finals count the 16 held bytes: 16 + 16 = 32 for EncryptUpdate, 16 + 5 = 21
    // for DecryptUpdate, which is not rounded, 16 for DecryptFinal, and 32 for EncryptFinal, where
    // a full held block is followed by a block of padding. A MAC takes 16 whatever the input.
    const Case cases[] = {
        {"Encrypt 1", [&](ULONG* l) { return SKF_Encrypt(key, in, 1, nullptr, l); }, 16},
        {"Encrypt 16", [&](ULONG* l) { return SKF_Encrypt(key, in, 16, nullptr, l); }, 32},
        {"Encrypt 17", [&](ULONG* l) { return SKF_Encrypt(key, in, 17, nullptr, l); }, 32},
        {"EncryptUpdate 16", [&](ULONG* l) { return SKF_EncryptUpdate(key, in, 16, nullptr, l); }, 32},
        {"Decrypt 17", [&](ULONG* l) { return SKF_Decrypt(key, in, 17, nullptr, l); }, 32},
        {"Decrypt 32", [&](ULONG* l) { return SKF_Decrypt(key, in, 32, nullptr, l); }, 32},
        {"DecryptUpdate 5 after a held-back block",
         [&](ULONG* l) { return SKF_DecryptUpdate(key, in, 5, nullptr, l); }, 21},
        {"DecryptFinal", [&](ULONG* l) { return SKF_DecryptFinal(key, nullptr, l); }, 16},
        {"EncryptFinal", [&](ULONG* l) { return SKF_EncryptFinal(key, nullptr, l); }, 32},
        {"Mac", [&](ULONG* l) { return SKF_Mac(key, in, 5, nullptr, l); }, 16},
        {"MacFinal", [&](ULONG* l) { return SKF_MacFinal(key, nullptr, l); }, 16},
    };
    for (const Case& c : cases) {
        token_->ClearLogs();
        ULONG length = 0;
        EXPECT_EQ(c.query(&length), SAR_OK) << c.what;
        EXPECT_EQ(length, c.expected) << c.what;
        EXPECT_TRUE(token_->PlainApduLog().empty()) << c.what;
    }
    // On a fresh key nothing is held back: the new input alone.
    HANDLE fresh = SetKey(key_, SGD_SM4_ECB);
    ULONG length = 0;
    // The same query gives 21 in the table above; the difference of 16 is the held block.
    EXPECT_EQ(SKF_DecryptUpdate(fresh, in, 5, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 5u);
}

// Every output goes into a buffer one byte short, followed by guard bytes: nothing is written,
// the needed length comes back, nothing is sent, and an update keeps its pending bytes.
TEST_F(CipherWire, ShortBuffersAreNeverWrittenPast) {
    constexpr uint8_t kGuard = 0xEE;
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    const Bytes plain = RandomBytes(40);
    const Bytes expected = EvpSm4(true, true, true, key_, iv_, plain);   // 48 bytes
    // Offers needed - 1 bytes of a buffer that is really 8 bytes longer than needed, so an overrun
    // lands in guard bytes and is noticed instead of damaging other memory.
    auto shortCall = [&](ULONG needed, const std::function<ULONG(BYTE*, ULONG*)>& call,
                         const char* what) {
        Bytes buffer(needed + 8, kGuard);
        ULONG length = needed - 1;
        token_->ClearLogs();
        EXPECT_EQ(call(buffer.data(), &length), SAR_BUFFER_TOO_SMALL) << what;
        EXPECT_EQ(length, needed) << what;
        EXPECT_EQ(buffer, Bytes(needed + 8, kGuard)) << what;
        EXPECT_TRUE(token_->PlainApduLog().empty()) << what;
    };
    BYTE* in = const_cast<BYTE*>(plain.data());

    ASSERT_EQ(Init(true, key, iv_, 1), SAR_OK);
    shortCall(48, [&](BYTE* b, ULONG* l) { return SKF_Encrypt(key, in, 40, b, l); },
              "Encrypt");

    ASSERT_EQ(Init(true, key, iv_, 1), SAR_OK);
    // An update gives whole blocks only: of 40 bytes, 32 come out and 8 stay pending. Had the
    // refused call kept its input, the repeated update would work on 80 bytes.
    shortCall(32, [&](BYTE* b, ULONG* l) { return SKF_EncryptUpdate(key, in, 40, b, l); },
              "EncryptUpdate");
    Bytes out;
    ASSERT_EQ(Update(true, key, plain, out), SAR_OK);   // the same update goes through whole
    // Eight bytes are pending, but the final answers with a padded block, so the size asked for
    // must be 16 and not 8.
    shortCall(16, [&](BYTE* b, ULONG* l) { return SKF_EncryptFinal(key, b, l); },
              "EncryptFinal, answer longer than the pending bytes");
    ASSERT_EQ(Init(true, key, iv_, 1), SAR_OK);
    out.clear();
    ASSERT_EQ(Update(true, key, plain, out), SAR_OK);
    ASSERT_EQ(Final(true, key, out), SAR_OK);
    EXPECT_EQ(out, expected);

    ASSERT_EQ(Init(false, key, iv_, 1), SAR_OK);
    // Of 48 ciphertext bytes 32 can be decrypted now; the last 16 wait because they may hold
    // padding.
    shortCall(32, [&](BYTE* b, ULONG* l) {
        return SKF_DecryptUpdate(key, const_cast<BYTE*>(expected.data()), 48, b, l);
    }, "DecryptUpdate");
    out.clear();
    ASSERT_EQ(Update(false, key, expected, out), SAR_OK);
    // Room is asked for the whole held block, although only 40 - 32 = 8 plaintext bytes come out
    // of it. The real final below still completes the message, so the refusal must keep the held
    // block.
    shortCall(16, [&](BYTE* b, ULONG* l) { return SKF_DecryptFinal(key, b, l); },
              "DecryptFinal");
    ASSERT_EQ(Final(false, key, out), SAR_OK);
    EXPECT_EQ(out, plain);

    ASSERT_EQ(Init(false, key, iv_, 1), SAR_OK);
    shortCall(48, [&](BYTE* b, ULONG* l) {   // the plaintext's length is known only afterwards
        return SKF_Decrypt(key, const_cast<BYTE*>(expected.data()), 48, b, l);
    }, "Decrypt");

    BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
    // Both calls use one MAC handle, so the refused SKF_Mac must leave it usable for SKF_MacFinal.
    shortCall(16, [&](BYTE* b, ULONG* l) { return SKF_Mac(mac, in, 40, b, l); }, "Mac");
    shortCall(16, [&](BYTE* b, ULONG* l) { return SKF_MacFinal(mac, b, l); }, "MacFinal");
}

TEST_F(CipherWire, DecryptionRemovesPaddingOnlyAtTheEndAndOnlyWhenAsked) {
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    // Plaintext blocks that end like padding, decrypted without padding, come back whole.
    Bytes plain = RandomBytes(48);
    // A closing 0x01 is a valid one-byte padding. Byte 31 ends the part that the update returns
    // and byte 47 the part left to the final, so removing padding at either place would shorten
    // the output.
    plain[31] = 0x01;
    plain[47] = 0x01;
    const Bytes cipher = EvpSm4(true, true, false, key_, iv_, plain);
    ASSERT_EQ(Init(false, key, iv_, 0), SAR_OK);
    Bytes out;
    ASSERT_EQ(Update(false, key, cipher, out), SAR_OK);
    ASSERT_EQ(Final(false, key, out), SAR_OK);
    EXPECT_EQ(out, plain);

    // A token that leaves the padding in place: the host removes it at the final step.
    FindTokenApplet(*token_)->WithState(
        [](CardState& state) { state.sessionKeys.keepDecryptPadding = true; });
    for (size_t length : {0u, 16u, 31u}) {
        // Lengths 0, 16 and 31 are padded to 16, 32 and 32 bytes. The last block is all padding in
        // the first two and has a single padding byte in the third.
        const Bytes message = RandomBytes(length);
        const Bytes padded = EvpSm4(true, true, true, key_, iv_, message);
        ASSERT_EQ(Init(false, key, iv_, 1), SAR_OK);
        out.clear();
        // Feeding one block at a time gives each update a chance to strip padding too early; only
        // the final may drop it.
        for (size_t at = 0; at < padded.size(); at += 16) {
            ASSERT_EQ(Update(false, key, Bytes(padded.begin() + at, padded.begin() + at + 16), out),
                      SAR_OK);
        }
        ASSERT_EQ(Final(false, key, out), SAR_OK);
        EXPECT_EQ(out, message) << length;
    }
}

TEST_F(CipherWire, RefusedStartsAndShortMacAnswers) {
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    BLOCKCIPHERPARAM overlong = CipherParam(iv_, 0);
    overlong.IVLen = 33;   // beyond the 32-byte IV field
    token_->ClearLogs();
    EXPECT_EQ(SKF_EncryptInit(key, overlong), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DecryptInit(key, overlong), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // Data commands without a start are refused by the token.
    Bytes out;
    // The refused starts above must not have opened an operation either, or this call would
    // succeed.
    EXPECT_EQ(OneCall(true, key, RandomBytes(16), out), SAR_UNKNOWNERR);

    // A MAC answer shorter than a block carries no MAC.
    BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
    TokenApplet* applet = FindTokenApplet(*token_);
    // The one-call MAC and the final use different instructions, so both get the false answer:
    // three data bytes and the status 90 00, which reports success. The library has to check the
    // length and not the status alone.
    applet->SetInsAnswer(kEncrypt, {0x01, 0x02, 0x03, 0x90, 0x00});
    applet->SetInsAnswer(kEncryptFinal, {0x01, 0x02, 0x03, 0x90, 0x00});
    Bytes tag(16, 0xEE);
    ULONG length = 16;
    const Bytes data = RandomBytes(20);
    EXPECT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), 20, tag.data(), &length),
              SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_MacFinal(mac, tag.data(), &length), SAR_UNKNOWNERR);
    // Not even the three bytes that did arrive may reach the caller's buffer.
    EXPECT_EQ(tag, Bytes(16, 0xEE));
}

TEST_F(CipherWire, ClosedHandlesAreReleasedAndReused) {
    std::vector<HANDLE> keys;
    // 255 keys use up the handles. The check after the loop shows that they were numbered in
    // sequence, the last one 254 above the first.
    for (int i = 0; i < 255; ++i) keys.push_back(SetKey(key_, SGD_SM4_ECB));
    ASSERT_EQ(keys.back(), reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(keys.front()) + 254));
    // No handle left: refused before a key is made on the token.
    HANDLE extra = nullptr;
    token_->ClearLogs();
    EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key_.data()), SGD_SM4_ECB, &extra),
              SAR_UNKNOWNERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // A closed key (also closed as a MAC handle) is gone, and its index serves the next key.
    BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_MacInit(keys[6], &param, &mac), SAR_UNKNOWNERR);   // an ECB key
    EXPECT_EQ(SKF_CloseHandle(keys[6]), SAR_OK);
    token_->ClearLogs();
    // A closed handle answers SAR_INVALIDHANDLEERR, unlike the made-up handle in the argument
    // checks below, which answers SAR_INVALIDPARAMERR.
    EXPECT_EQ(Init(true, keys[6], iv_, 0), SAR_INVALIDHANDLEERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    // The other 254 keys are still open, so the freed index is the only one left and the new key
    // must take it.
    EXPECT_EQ(SetKey(key_, SGD_SM4_CBC), keys[6]);
    ASSERT_EQ(SKF_MacInit(keys[6], &param, &mac), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);   // the MAC session only
    // A second MacInit on the same key succeeds, which shows that closing the MAC handle left the
    // key in place.
    ASSERT_EQ(SKF_MacInit(keys[6], &param, &mac), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(keys[6]), SAR_OK);   // no MAC handle out: the key itself
    EXPECT_EQ(SKF_MacInit(keys[6], &param, &mac), SAR_INVALIDHANDLEERR);

    // Other values close nothing and still answer SAR_OK.
    for (HANDLE other : {HANDLE(nullptr), HANDLE(device_), reinterpret_cast<HANDLE>(0x12345678u),
                         reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(keys[0]) & ~0xFFu)}) {
        EXPECT_EQ(SKF_CloseHandle(other), SAR_OK);
    }
    // The last value tried above was this handle with its low byte cleared. The key still starts
    // an operation, so none of those calls closed it.
    EXPECT_EQ(Init(true, keys[0], iv_, 0), SAR_OK);
}

// A session can be ended without asking for its digest. Its handle is refused from then on, while
// closing it again is still answered with SAR_OK.
TEST_F(CipherWire, ClosingAHashHandleEndsTheDigest) {
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    BYTE data[4] = {1, 2, 3, 4};
    ASSERT_EQ(SKF_DigestUpdate(hash, data, 4), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    EXPECT_EQ(SKF_DigestUpdate(hash, data, 4), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);   // nothing left to release
}

TEST_F(CipherWire, ExportChecksComeInArgumentOrder) {
    HANDLE key = SetKey(key_, SGD_SM4_CBC);
    // Adding 0x100 keeps the low byte and gives a value that SetKey did not return: not null, but
    // naming no key.
    const HANDLE stale = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(key) + 0x100);
    BYTE data[16] = {};
    BYTE out[32] = {};
    ULONG length = 32;
    BLOCKCIPHERPARAM param = CipherParam(iv_, 0);
    HANDLE handle = nullptr;
    struct Case {
        const char* what;
        std::function<ULONG()> call;
        ULONG expected;
    };
    // A null handle is judged first: the Encrypt and MacInit rows pass other bad arguments as well
    // and still expect SAR_INVALIDHANDLEERR. Null pointers, zero lengths and unknown handles give
    // SAR_INVALIDPARAMERR. The MacUpdate and MacFinal rows use a plain key on which no MAC was
    // started, so the argument checks must come before that is noticed.
    const Case cases[] = {
        {"EncryptInit zero", [&] { return SKF_EncryptInit(nullptr, param); }, SAR_INVALIDHANDLEERR},
        {"EncryptInit stale", [&] { return SKF_EncryptInit(stale, param); }, SAR_INVALIDPARAMERR},
        {"DecryptInit zero", [&] { return SKF_DecryptInit(nullptr, param); }, SAR_INVALIDHANDLEERR},
        {"DecryptInit stale", [&] { return SKF_DecryptInit(stale, param); }, SAR_INVALIDPARAMERR},
        {"Encrypt zero", [&] { return SKF_Encrypt(nullptr, nullptr, 0, out, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"Encrypt null input", [&] { return SKF_Encrypt(key, nullptr, 16, out, &length); },
         SAR_INVALIDPARAMERR},
        {"Encrypt zero length", [&] { return SKF_Encrypt(key, data, 0, out, &length); },
         SAR_INVALIDPARAMERR},
        {"EncryptUpdate null length", [&] { return SKF_EncryptUpdate(key, data, 16, out, nullptr); },
         SAR_INVALIDPARAMERR},
        {"Decrypt zero length", [&] { return SKF_Decrypt(key, data, 0, out, &length); },
         SAR_INVALIDPARAMERR},
        {"DecryptUpdate stale", [&] { return SKF_DecryptUpdate(stale, data, 16, out, &length); },
         SAR_INVALIDPARAMERR},
        {"EncryptFinal zero", [&] { return SKF_EncryptFinal(nullptr, out, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"EncryptFinal null length", [&] { return SKF_EncryptFinal(key, out, nullptr); },
         SAR_INVALIDPARAMERR},
        {"DecryptFinal null length", [&] { return SKF_DecryptFinal(key, out, nullptr); },
         SAR_INVALIDPARAMERR},
        {"MacInit zero", [&] { return SKF_MacInit(nullptr, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"MacInit null record", [&] { return SKF_MacInit(key, nullptr, &handle); },
         SAR_INVALIDPARAMERR},
        {"MacInit null handle", [&] { return SKF_MacInit(key, &param, nullptr); },
         SAR_INVALIDPARAMERR},
        {"MacInit stale", [&] { return SKF_MacInit(stale, &param, &handle); }, SAR_INVALIDPARAMERR},
        {"Mac null length", [&] { return SKF_Mac(key, data, 16, out, nullptr); },
         SAR_INVALIDPARAMERR},
        {"MacUpdate zero", [&] { return SKF_MacUpdate(nullptr, data, 16); }, SAR_INVALIDHANDLEERR},
        {"MacUpdate zero length", [&] { return SKF_MacUpdate(key, data, 0); }, SAR_INVALIDPARAMERR},
        {"MacUpdate null input", [&] { return SKF_MacUpdate(key, nullptr, 16); },
         SAR_INVALIDPARAMERR},
        {"MacFinal null length", [&] { return SKF_MacFinal(key, out, nullptr); },
         SAR_INVALIDPARAMERR},
        {"SetSymmKey zero", [&] { return SKF_SetSymmKey(nullptr, nullptr, SGD_SM4_ECB, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"SetSymmKey null key", [&] { return SKF_SetSymmKey(device_, nullptr, SGD_SM4_ECB, &handle); },
         SAR_INVALIDPARAMERR},
        {"SetSymmKey null handle",
         [&] { return SKF_SetSymmKey(device_, data, SGD_SM4_ECB, nullptr); }, SAR_INVALIDPARAMERR},
        {"SetSymmKey stale device",
         [&] { return SKF_SetSymmKey(reinterpret_cast<DEVHANDLE>(0x80F00000u), data, SGD_SM4_ECB,
                                     &handle); },
         SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) {
        token_->ClearLogs();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_TRUE(token_->PlainApduLog().empty()) << c.what;
    }
    // The rows share these two variables, so their initial values show that no refused call wrote
    // to them.
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
