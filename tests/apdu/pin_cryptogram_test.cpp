// The PIN block, the cryptogram under the token's key, the encoded-PIN decoding and the bytes
// of the four secret-carrying commands.
#include "apdu/pin_cryptogram.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "common/status.h"
#include "tests/apdu/card_support.h"

namespace apdu_test {
namespace {

// The result is the number of bytes written, or -1 for text that breaks the rules. Line ends
// between groups are skipped, but a space or a tab is an error.
TEST(Base64, DecodingRules) {
    struct Case {
        // The decoder gets only a C string, so the terminating zero is its only sign of the end.
        // Between groups it ends the text normally; inside a group, as after the single Q, it is
        // an error. In QUI=REVG the padding closes the text after 2 bytes, and what follows is
        // ignored without an error.
        std::string text;
        int result;
        Bytes bytes;
    } cases[] = {
        {"QUJD", 3, {0x41, 0x42, 0x43}},
        {"QUI=", 2, {0x41, 0x42}},
        {"QQ==", 1, {0x41}},
        {"QUJD\r\nREVG", 6, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46}},
        {"QUJD\r\n", 3, {0x41, 0x42, 0x43}},
        {"QU JD", -1, {}},
        {"QUJD-", -1, {}},
        {"QUJ\tD", -1, {}},
        {"QUI=REVG", 2, {0x41, 0x42}},  // a closed group ends the text
        {"", 0, {}},
        {"Q", -1, {}},             // a zero byte inside a group
        {"QUJD\xC3\xA9", -1, {}},  // bytes of 0x80 and above
        {"+/+/", 3, {0xFB, 0xFF, 0xBF}},
    };
    for (const Case& c : cases) {
        uint8_t out[512] = {};
        const int n = Base64Decode(out, c.text.c_str());
        EXPECT_EQ(n, c.result) << c.text;
        // With a result of -1 the end pointer would lie before the start, so the bytes are
        // compared only when some were written.
        if (n > 0) {
            EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.text;
        }
    }
}

TEST(Base64, FiveHundredTwelveBytesAtMost) {
    uint8_t out[513] = {};
    out[512] = 0x5A;  // a guard byte just past the room the decoder has
    // 170 full groups give 510 bytes, and the last group with one padding sign gives 2 more,
    // exactly 512. A bound that counted three bytes for each group would wrongly refuse this text.
    const std::string fits(std::string((512 / 3) * 4 + 3, 'A') + "=");  // 510 bytes, then 2 more
    EXPECT_EQ(Base64Decode(out, fits.c_str()), 512);
    // 171 full groups decode to 513 bytes, one more than fits, so the text must be refused and the
    // guard byte below must keep its value.
    const std::string over((513 / 3) * 4, 'A');  // 513 bytes
    EXPECT_EQ(Base64Decode(out, over.c_str()), -1);
    EXPECT_EQ(out[512], 0x5A);
}

// PadPinBlock works in place: the content starts at the front of the 128 bytes and ends up at the
// back, behind 00 02, a run of 0x80 and a zero byte. With three fixed bytes, at most 125 are left
// for content, and at 125 the run of 0x80 is empty.
TEST(PinBlock, Layout) {
    for (uint32_t n : {0u, 1u, 15u, 124u, 125u}) {
        uint8_t block[128];
        // Every byte of the block is different, so a move that overwrites its own source or lands
        // one place off cannot go unnoticed.
        for (uint32_t i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(0xC0 + i);
        // The content is copied out first because the call overwrites the place where it stood.
        Bytes content(block, block + n);
        ASSERT_EQ(PadPinBlock(block, n), 0) << n;
        Bytes expected = Cat({{0x00, 0x02}, Fill(125 - n, 0x80), {0x00}, content});
        EXPECT_EQ(Bytes(block, block + 128), expected) << n;
    }
    uint8_t block[128] = {1, 2, 3};
    EXPECT_EQ(PadPinBlock(block, 126), -1);
    // A length that is refused must leave the block unchanged.
    EXPECT_EQ(block[0], 1);
    // Content is the 8-byte challenge plus each PIN with one length byte in front: 8 + 1 + 116 =
    // 125 just fits, and 117 does not. Two PINs of 8 and 10 give 8 + 1 + 8 + 1 + 10 = 28, while
    // 100 and 16 give 126 and are refused. A mode that is not known also gives -1.
    EXPECT_EQ(PinContentLength(PIN_MODE_VERIFY, 116, 0), 125);
    EXPECT_EQ(PinContentLength(PIN_MODE_VERIFY, 117, 0), -1);
    EXPECT_EQ(PinContentLength(PIN_MODE_TWO_PINS, 8, 10), 28);
    EXPECT_EQ(PinContentLength(PIN_MODE_TWO_PINS, 100, 16), -1);
    EXPECT_EQ(PinContentLength(3, 6, 0), -1);
}

// The fixture holds both ends of the exchange: it puts the public modulus into a record for the
// code under test and uses the matching private key to look inside the result.
class Cryptogram : public CardTest {
  protected:
    // A record with the token's modulus as the transport stores it (least significant first).
    void FillModulus(DeviceOpenInfo& info) {
        Bytes modulus = key_->Modulus();
        // The key gives its modulus most significant byte first, so it is reversed to match the
        // order the record uses.
        std::reverse(modulus.begin(), modulus.end());
        info.tokenPublicModulus.Clear();
        info.tokenPublicModulus.Append(modulus.data(), static_cast<uint32_t>(modulus.size()));
    }
    // The PIN block inside a cryptogram (as sent, least significant first).
    Bytes Open(const Bytes& cryptogram) {
        // The cryptogram travels with its least significant byte first, and the raw private
        // operation takes the opposite order. Without this reversal the result would not be the
        // block that was built.
        Bytes input(cryptogram.rbegin(), cryptogram.rend());
        Bytes block;
        EXPECT_TRUE(key_->PrivateRaw(input, block));
        return block;
    }
};

// The comparison is made on the opened block, which covers padding, content and byte order
// together. No token is connected, because building a cryptogram needs only the modulus in the
// record.
TEST_F(Cryptogram, BlockOpensWithTheTokensKey) {
    DeviceOpenInfo info;
    FillModulus(info);
    const Bytes challenge = Seq(8, 0xA0);
    struct Case {
        int mode;
        std::string first, second;
        Bytes content;
    } cases[] = {
        {PIN_MODE_VERIFY, "123456", "", Cat({challenge, {6}, Bytes{'1', '2', '3', '4', '5', '6'}})},
        {PIN_MODE_TWO_PINS, "oldpin12", "newpin1234",
         Cat({challenge,
              {8},
              Bytes{'o', 'l', 'd', 'p', 'i', 'n', '1', '2'},
              {10},
              Bytes{'n', 'e', 'w', 'p', 'i', 'n', '1', '2', '3', '4'}})},
        {PIN_MODE_DEVICE_KEY, "ABCDEFGHIJKLMNOP", "", Cat({challenge, {16}, Bytes(16, 0)})},
    };
    cases[2].content = Cat(
        {challenge,
         {16},
         Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}});
    for (const Case& c : cases) {
        ByteArray out;
        ASSERT_EQ(BuildPinCryptogram(BA(challenge), info, BA(c.first), BA(c.second), out, c.mode),
                  0)
            << c.mode;
        ASSERT_EQ(out.Length(), 128u);
        // The run of 0x80 fills what the content leaves of 125 bytes. A 6-digit PIN gives 8 + 1 +
        // 6 = 15 bytes of content and 110 of filling; the two PINs give 28 and 97.
        const Bytes expected =
            Cat({{0x00, 0x02}, Fill(125 - c.content.size(), 0x80), {0x00}, c.content});
        EXPECT_EQ(Open(B(out)), expected) << c.mode;
    }
    // An unknown mode and a PIN of 117 characters, one too many, both fail before the output is
    // touched.
    ByteArray out(BA(Bytes{1}));
    EXPECT_EQ(
        BuildPinCryptogram(BA(challenge), info, BA(std::string("123456")), ByteArray(), out, 3),
        -1);
    EXPECT_EQ(
        BuildPinCryptogram(BA(challenge), info, BA(std::string(117, 'x')), ByteArray(), out, 1),
        -1);
    EXPECT_EQ(B(out), Bytes{1});
    DeviceOpenInfo noChannel;
    const Bytes zeros(128, 0);
    noChannel.tokenPublicModulus.Append(zeros.data(), 128);
    EXPECT_EQ(BuildPinCryptogram(BA(challenge), noChannel, BA(std::string("123456")), ByteArray(),
                                 out, 1),
              -1);
}

// An encoded PIN is Base64 text that is decoded with the help of the token's modulus. An empty PIN
// is valid and differs from a failure only by the result code.
TEST_F(Cryptogram, EncodedPinDecodes) {
    DeviceOpenInfo info;
    FillModulus(info);
    struct Case {
        std::string pin;
        size_t extra;
        int result;
    } cases[] = {{"123456", 0, 0}, {"", 0, 0}, {"p", 2, -1}, {std::string(32, 'z'), 0, 0}};
    for (const Case& c : cases) {
        PinRecord record;
        record.Assign(BA(EncodePin(info, c.pin, c.extra)));
        record.encoded = 1;
        // The output starts with one character to show that the decoded PIN is appended, so the
        // caller must pass an empty array if it wants the PIN alone.
        ByteArray out(BA(std::string(">")));
        EXPECT_EQ(DecodeEncodedPin(info, record, out), c.result) << c.pin;
        // After a failure the contents of the output are not checked, so callers should not count
        // on them.
        if (c.result == 0) {
            EXPECT_EQ(B(out), B(BA(">" + c.pin))) << c.pin;
        }
    }
    PinRecord bad;
    bad.Assign(BA(std::string("QUJD")));  // three bytes: no key block
    bad.encoded = 1;
    ByteArray out;
    EXPECT_EQ(DecodeEncodedPin(info, bad, out), -1);
    ByteArray key;
    ASSERT_EQ(
        DerivePinKey(
            BA(Bytes(info.tokenPublicModulus.Data(), info.tokenPublicModulus.Data() + 128)), key),
        0);
    EXPECT_EQ(key.Length(), 24u);
    // The key has 24 bytes, but its last 8 repeat its first 8, so only the first 16 are
    // independent.
    EXPECT_EQ(B(key.Mid(16, 8)), B(key.Left(8)));
}

using PinCommands = Cryptogram;

// The four commands on the wire: the challenge of the GET RANDOM just before is inside the block.
TEST_F(PinCommands, BytesOnTheWire) {
    // Each call must send exactly two commands, GET RANDOM and then the command itself, and the
    // challenge from the first answer must be found inside the encrypted block of the second.
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const Bytes challenge = Seq(8, 0xE0);
    // Fixing the random answer is what makes the block predictable; without a known challenge its
    // content could not be compared.
    Applet(token).AddScript({0x80, 0x50, 0x00, 0x00, 0x08}, Cat({challenge, {0x90, 0x00}}));
    const Bytes appId{0x00, 0x01};
    // Where the AppId is sent, the length is 2 + 128 = 130, or 0x82; the device key command has no
    // AppId and declares 0x80. Header byte 3 is 1 for the user PIN and 0 for the admin PIN.
    // UNBLOCK puts the admin PIN first and the new user PIN second.
    struct Case {
        const char* what;
        std::function<int()> send;
        Bytes header;
        Bytes content;
    } cases[] = {
        {"VERIFY user",
         [&] { return ApduVerifyPin(Pin("123456"), info, BA(appId), 1); },
         {0x80, 0x18, 0x00, 0x01, 0x82, 0x00, 0x01},
         Cat({challenge, {6}, B(BA(std::string("123456")))})},
        {"VERIFY admin",
         [&] { return ApduVerifyPin(Pin("admin1"), info, BA(appId), 0); },
         {0x80, 0x18, 0x00, 0x00, 0x82, 0x00, 0x01},
         Cat({challenge, {6}, B(BA(std::string("admin1")))})},
        {"CHANGE",
         [&] { return ApduChangePin(Pin("oldpin12"), Pin("newpin1234"), info, BA(appId), 1); },
         {0x80, 0x16, 0x00, 0x01, 0x82, 0x00, 0x01},
         Cat({challenge,
              {8},
              B(BA(std::string("oldpin12"))),
              {10},
              B(BA(std::string("newpin1234")))})},
        {"UNBLOCK",
         [&] { return ApduUnblockPin(Pin("admin1"), Pin("user99"), info, BA(appId)); },
         {0x80, 0x1A, 0x00, 0x00, 0x82, 0x00, 0x01},
         Cat({challenge, {6}, B(BA(std::string("admin1"))), {6}, B(BA(std::string("user99")))})},
        {"CHANGE DEV AUTH KEY",
         [&] { return ApduChangeDevAuthKey(info, BA(Seq(16, 0x41))); },
         {0x80, 0x12, 0x00, 0x00, 0x80},
         Cat({challenge, {16}, Seq(16, 0x41)})},
    };
    for (const Case& c : cases) {
        token.ClearLogs();
        // The result is ignored because only GET RANDOM has been given an answer here; the test is
        // about the bytes that were sent.
        c.send();
        const std::vector<Bytes> sent = Sent(token);
        // The checks below index both commands and cut 128 bytes off the end of the second, so the
        // count and the size are asserted before that.
        ASSERT_EQ(sent.size(), 2u) << c.what;
        EXPECT_EQ(sent[0], (Bytes{0x80, 0x50, 0x00, 0x00, 0x08})) << c.what;
        ASSERT_EQ(sent[1].size(), c.header.size() + 128) << c.what;
        EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + static_cast<long>(c.header.size())),
                  c.header)
            << c.what;
        const Bytes block = Open(Bytes(sent[1].end() - 128, sent[1].end()));
        EXPECT_EQ(block, Cat({{0x00, 0x02}, Fill(125 - c.content.size(), 0x80), {0x00}, c.content}))
            << c.what;
    }
}

// All four secret-carrying commands depend on a challenge of exactly 8 bytes. If it cannot be had,
// the secret is not sent: a failing status word is passed on, and a wrong length becomes ST_FAILED
// even with a success status.
TEST_F(PinCommands, ChallengeProblemsStopTheCommand) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    const ByteArray appId(BA(Bytes{0x00, 0x01}));
    struct Case {
        Bytes randomAnswer;
        int result;
    } cases[] = {
        {{0x6A, 0x82}, 0x6A82},                    // the GET RANDOM's own status word
        {Cat({Seq(7), {0x90, 0x00}}), ST_FAILED},  // not exactly 8 bytes
        {Cat({Seq(9), {0x90, 0x00}}), ST_FAILED},
        {{0x90, 0x00}, ST_FAILED},
    };
    for (const Case& c : cases) {
        applet.SetInsAnswer(INS_GET_RANDOM, c.randomAnswer);
        const std::vector<std::function<int()>> sends = {
            [&] { return ApduVerifyPin(Pin("123456"), info, appId, 1); },
            [&] { return ApduChangePin(Pin("123456"), Pin("654321"), info, appId, 1); },
            [&] { return ApduUnblockPin(Pin("123456"), Pin("654321"), info, appId); },
            [&] { return ApduChangeDevAuthKey(info, BA(Seq(16))); },
        };
        for (const auto& send : sends) {
            // The log is cleared before every send, so the count of one belongs to this command
            // alone.
            token.ClearLogs();
            EXPECT_EQ(send(), c.result);
            EXPECT_EQ(Sent(token).size(), 1u);  // GET RANDOM alone
        }
    }
}

// The size of the content is checked before GET RANDOM, so the empty log at the end also excludes
// that command. The lengths are the smallest that fail: 8 + 1 + 117 = 126 for one secret, and 8 +
// 1 + 100 + 1 + 16 = 126 for two.
TEST_F(PinCommands, OversizedContentIsRefusedBeforeTheChallenge) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const ByteArray appId(BA(Bytes{0x00, 0x01}));
    EXPECT_EQ(ApduVerifyPin(Pin(std::string(117, 'p')), info, appId, 1), ST_FAILED);
    EXPECT_EQ(ApduChangePin(Pin(std::string(100, 'p')), Pin(std::string(16, 'q')), info, appId, 1),
              ST_FAILED);
    EXPECT_EQ(ApduUnblockPin(Pin(std::string(16, 'p')), Pin(std::string(100, 'q')), info, appId),
              ST_FAILED);
    EXPECT_EQ(ApduChangeDevAuthKey(info, BA(Seq(117))), ST_FAILED);
    PinRecord undecodable;
    // Text that is not Base64 fails while the PIN is being decoded, which also happens before the
    // challenge is requested.
    undecodable.Assign(BA(std::string("not base64!")));
    undecodable.encoded = 1;
    EXPECT_EQ(ApduVerifyPin(undecodable, info, appId, 1), ST_FAILED);
    EXPECT_TRUE(Sent(token).empty());
}

// Without a secure channel the token's modulus is all zeros: no cryptogram can be built, and no
// PIN or key command is sent.
TEST_F(PinCommands, TokenWithoutChannelRefusesEverySecret) {
    EmulatedToken& token = AddCard(false);
    DeviceOpenInfo& info = Connect(token);
    // The modulus is present with its full length even here, so code that wants to know whether a
    // channel exists cannot go by that length; the channel key below is the one that is empty.
    ASSERT_EQ(info.tokenPublicModulus.Length(), 128u);
    EXPECT_EQ(info.ChannelKey.Length(), 0u);
    const ByteArray appId(BA(Bytes{0x00, 0x01}));
    EXPECT_EQ(ApduVerifyPin(Pin("123456"), info, appId, 1), ST_FAILED);
    EXPECT_EQ(ApduChangePin(Pin("123456"), Pin("654321"), info, appId, 1), ST_FAILED);
    EXPECT_EQ(ApduUnblockPin(Pin("123456"), Pin("654321"), info, appId), ST_FAILED);
    EXPECT_EQ(ApduChangeDevAuthKey(info, BA(Seq(16))), ST_FAILED);
    // Not even GET RANDOM is sent, so the commands give up before they ask for a challenge.
    EXPECT_TRUE(Sent(token).empty());
}

}  // namespace
}  // namespace apdu_test
