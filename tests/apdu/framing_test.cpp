// Length forms, the send pattern and its answer rule.
#include "apdu/framing.h"

#include <functional>

#include "apdu/cipher_commands.h"
#include "apdu/device_commands.h"
#include "apdu/file_container_commands.h"
#include "apdu/key_commands.h"
#include "common/status.h"
#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {
namespace {

// Three encodings of a data length are compared: always one byte, always three bytes, and one byte
// up to 255 with three bytes above that.
TEST(Framing, LengthFormsAtTheirBoundaries) {
    struct Case {
        uint32_t length;
        // The one-byte and three-byte forms keep only the low bits: 256 becomes 00 in one byte,
        // and 0x12345678 loses its top byte in three. The appenders do not report this, so callers
        // must check the range first. The mixed form changes between 255, sent as FF, and 256,
        // sent as 00 01 00, where the leading zero marks the longer form.
        Bytes lc1, lc3, lc13;
    } cases[] = {
        {0, {0x00}, {0x00, 0x00, 0x00}, {0x00}},
        {1, {0x01}, {0x00, 0x00, 0x01}, {0x01}},
        {5, {0x05}, {0x00, 0x00, 0x05}, {0x05}},
        {255, {0xFF}, {0x00, 0x00, 0xFF}, {0xFF}},
        {256, {0x00}, {0x00, 0x01, 0x00}, {0x00, 0x01, 0x00}},
        {0x1234, {0x34}, {0x00, 0x12, 0x34}, {0x00, 0x12, 0x34}},
        {0x12345678, {0x78}, {0x34, 0x56, 0x78}, {0x34, 0x56, 0x78}},
    };
    for (const Case& c : cases) {
        ByteArray a, b, d;
        ApduAppendLc1(a, c.length);
        ApduAppendLc3(b, c.length);
        ApduAppendLc13(d, c.length);
        EXPECT_EQ(B(a), c.lc1) << c.length;
        EXPECT_EQ(B(b), c.lc3) << c.length;
        EXPECT_EQ(B(d), c.lc13) << c.length;
    }
}

TEST(Framing, BuildersClearTheCommandFirst) {
    // Forty old bytes are in the buffer, so a builder that only appended would give 45 bytes
    // instead of 5. This is what lets one buffer be reused for several commands.
    ByteArray command(BA(Fill(40, 0xEE)));
    BuildGetRandomApdu(command, 8);
    EXPECT_EQ(B(command), (Bytes{0x80, 0x50, 0x00, 0x00, 0x08}));
}

using SendPattern = CardTest;

// Every send function whose data field has a one-byte length refuses data that does not fit it,
// before anything reaches the token.
TEST_F(SendPattern, OneByteLengthOverflowIsRefusedUnsent) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const ByteArray appId(BA(Bytes{0x00, 0x01}));
    // 256 is the smallest length that no longer fits into one byte; its low byte is 00, so sending
    // it would announce an empty data field.
    const ByteArray big(BA(Fill(256, 0x41)));
    const ByteArray k(BA(Bytes{0x00, 0x01}));
    ByteArray out(BA(Bytes{0x77}));
    // Where fixed fields surround the variable part, its size is chosen so that the whole data
    // field reaches 256. CreateFile has 244 + 12, CreateContainer 2 + 254, EccSignData 2 + 2 + 252
    // and SetSymmKey 2 + 2 + 4 + 2 + 246. A new fixed field in one of these layouts moves its
    // boundary and the number here has to follow.
    const std::vector<std::pair<const char*, std::function<int()>>> sends = {
        {"SetLabel", [&] { return ApduSetLabel(info, big); }},
        {"DevAuth", [&] { return ApduDevAuth(info, big); }},
        {"GetPinInfo", [&] { return ApduGetPinInfo(info, 1, big, out); }},
        {"OpenApplication", [&] { return ApduOpenApplication(info, big, out); }},
        {"DeleteApplication", [&] { return ApduDeleteApplication(info, big); }},
        {"CreateFile", [&] { return ApduCreateFile(info, appId, BA(Fill(244, 0x41)), 1, 2, 3); }},
        {"CreateContainer",
         [&] { return ApduCreateContainer(info, appId, BA(Fill(254, 0x41)), out); }},
        {"GenRsaKeyPair", [&] { return ApduGenRsaKeyPair(info, appId, BA(Fill(252, 1)), 1024); }},
        {"EccSignData", [&] { return ApduEccSignData(info, appId, k, BA(Fill(252, 1)), out); }},
        {"SetSymmKey",
         [&] { return ApduSetSymmKey(info, appId, k, 0x401, BA(Fill(246, 1)), out); }},
        {"EncryptInit",
         [&] { return ApduEncryptInit(info, appId, k, k, 0x401, BA(Fill(236, 1)), 1); }},
        {"DecryptInit", [&] { return ApduDecryptInit(info, appId, k, k, BA(Fill(240, 1)), 1, 0); }},
    };
    for (const auto& send : sends) {
        EXPECT_EQ(send.second(), ST_FAILED) << send.first;
        // All rows share one output array, so its single byte must survive each refusal in turn.
        EXPECT_EQ(B(out), Bytes{0x77}) << send.first;
    }
    EXPECT_TRUE(Sent(token).empty());
    // One byte less fits and is sent.
    EXPECT_NE(ApduCreateFile(info, appId, BA(Fill(243, 0x41)), 1, 2, 3), ST_FAILED);
    // The check only rules out the host's own refusal, whatever the card answers; the two logged
    // commands below prove that both calls went out. 235 is one less than the refused 236.
    EXPECT_NE(ApduEncryptInit(info, appId, k, k, 0x401, BA(Fill(235, 1)), 1), ST_FAILED);
    EXPECT_EQ(Sent(token).size(), 2u);
}

TEST_F(SendPattern, FailuresPassThroughAndLeaveTheOutput) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    // The failing answer carries two body bytes as well, to show that a body is not handed over
    // unless the status is success.
    applet.SetInsAnswer(INS_ENUM_FILES, {0x01, 0x02, 0x6A, 0x82});
    ByteArray out(BA(Bytes{0x55, 0x66}));
    EXPECT_EQ(ApduEnumFiles(info, BA(Bytes{0x00, 0x01}), out), 0x6A82);
    EXPECT_EQ(B(out), (Bytes{0x55, 0x66}));

    // On success the body replaces the old contents instead of being added to them, and its
    // trailing zero bytes are kept.
    applet.SetInsAnswer(INS_ENUM_FILES, {'a', 0x00, 0x00, 0x90, 0x00});
    EXPECT_EQ(ApduEnumFiles(info, BA(Bytes{0x00, 0x01}), out), 0x9000);
    EXPECT_EQ(B(out), (Bytes{'a', 0x00, 0x00}));

    // When the exchange itself fails there is no status word, so the transport's code is returned
    // in its place and the output keeps the last good answer.
    token.SetExchangeFails(true);
    EXPECT_EQ(ApduEnumFiles(info, BA(Bytes{0x00, 0x01}), out), TR_EXCHANGE_FAILED);
    EXPECT_EQ(B(out), (Bytes{'a', 0x00, 0x00}));
}

}  // namespace
}  // namespace apdu_test
