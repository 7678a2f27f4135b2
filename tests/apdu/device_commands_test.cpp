// Device, PIN-information, random and application commands: the bytes on the wire and the
// answers each send function hands back.
#include "apdu/device_commands.h"

#include <functional>

#include "common/status.h"
#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {
namespace {

using DeviceCommands = CardTest;

// Commands here have a four-byte header and one more byte. That byte is the data length when data
// follows, up to 255 (0xFF) in the longest label, and otherwise the length of the answer wanted. A
// request for 256 random bytes does not fit in it and is sent as 00.
TEST_F(DeviceCommands, BytesOnTheWire) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const ByteArray appId(BA(Bytes{0x00, 0x01}));
    const Bytes name = Padded("APP");
    const Bytes record = Seq(80);
    ByteArray out;
    // The PIN type travels in the fourth header byte, 1 for the user and 0 for the administrator,
    // and not in the data, which is just the two-byte AppId.
    const std::vector<WireCase> cases = {
        {"GET DEVICE INFO",
         [&] { return ApduGetDevInfo(info, out); },
         {0x80, 0x04, 0x00, 0x00, 0x00}},
        {"SET LABEL", [&] { return ApduSetLabel(info, BA(Padded("Label"))); },
         Cat({{0x80, 0x02, 0x00, 0x00, 0x20}, Padded("Label")})},
        {"SET LABEL empty",
         [&] { return ApduSetLabel(info, ByteArray()); },
         {0x80, 0x02, 0x00, 0x00, 0x00}},
        {"SET LABEL one byte",
         [&] { return ApduSetLabel(info, BA(Bytes{0x41})); },
         {0x80, 0x02, 0x00, 0x00, 0x01, 0x41}},
        {"SET LABEL 255 bytes", [&] { return ApduSetLabel(info, BA(Fill(255, 0x41))); },
         Cat({{0x80, 0x02, 0x00, 0x00, 0xFF}, Fill(255, 0x41)})},
        {"DEVICE AUTH", [&] { return ApduDevAuth(info, BA(Seq(16))); },
         Cat({{0x80, 0x10, 0x00, 0x00, 0x10}, Seq(16)})},
        {"GET PIN INFO user",
         [&] { return ApduGetPinInfo(info, 1, appId, out); },
         {0x80, 0x14, 0x00, 0x01, 0x02, 0x00, 0x01}},
        {"GET PIN INFO admin",
         [&] { return ApduGetPinInfo(info, 0, appId, out); },
         {0x80, 0x14, 0x00, 0x00, 0x02, 0x00, 0x01}},
        {"CLEAR SECURE STATE",
         [&] { return ApduClearSecureState(info, appId); },
         {0x80, 0x1C, 0x00, 0x00, 0x02, 0x00, 0x01}},
        {"CREATE APPLICATION", [&] { return ApduCreateApplication(info, BA(record)); },
         Cat({{0x80, 0x20, 0x00, 0x00, 0x50}, record})},
        {"ENUM APPLICATION",
         [&] { return ApduEnumApplication(info, out); },
         {0x80, 0x22, 0x00, 0x00, 0x00}},
        {"DELETE APPLICATION", [&] { return ApduDeleteApplication(info, BA(name)); },
         Cat({{0x80, 0x24, 0x00, 0x00, 0x20}, name})},
        {"OPEN APPLICATION", [&] { return ApduOpenApplication(info, BA(name), out); },
         Cat({{0x80, 0x26, 0x00, 0x00, 0x20}, name})},
        {"CLOSE APPLICATION",
         [&] { return ApduCloseApplication(info, appId); },
         {0x80, 0x28, 0x00, 0x00, 0x02, 0x00, 0x01}},
        {"GET RANDOM 8",
         [&] { return ApduGetRandom(info, 8, out); },
         {0x80, 0x50, 0x00, 0x00, 0x08}},
        {"GET RANDOM 256",
         [&] { return ApduGetRandom(info, 256, out); },
         {0x80, 0x50, 0x00, 0x00, 0x00}},
    };
    // The cases share out and refer to the locals above, so they must run while this test is still
    // active.
    ExpectOnTheWire(token, cases);
}

TEST_F(DeviceCommands, OpenApplicationTakesTheAppIdFromATenByteAnswer) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    // A good answer is exactly 10 bytes before the status word, with the AppId in the last two.
    // Any other length fails with ST_FAILED even though the card reported success, whereas a
    // refusal by the card is passed on as its own status word.
    struct Case {
        Bytes reply;
        int result;
        Bytes appId;
    } cases[] = {
        {Cat({Seq(8), {0x12, 0x34, 0x90, 0x00}}), 0x9000, {0x12, 0x34}},
        {Cat({Seq(10), {0x12, 0x34, 0x90, 0x00}}), ST_FAILED, {0xAA, 0xBB}},  // 12 bytes
        {{0x90, 0x00}, ST_FAILED, {0xAA, 0xBB}},                              // empty
        {{0x6A, 0x8B}, 0x6A8B, {0xAA, 0xBB}},
    };
    for (const Case& c : cases) {
        applet.SetInsAnswer(INS_OPEN_APPLICATION, c.reply);
        // Set afresh in each round, so that a failed case must leave AA BB standing and cannot
        // pass on a value from the case before.
        ByteArray appId(BA(Bytes{0xAA, 0xBB}));
        EXPECT_EQ(ApduOpenApplication(info, BA(Padded("X")), appId), c.result);
        EXPECT_EQ(B(appId), c.appId);
    }
}

TEST_F(DeviceCommands, EmptyEnumAnswerAndRandomCopiedWhole) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    applet.SetInsAnswer(INS_ENUM_APPLICATION, {0x90, 0x00});
    // Filled beforehand: success with no data has to empty the list, since a card without
    // applications is a valid answer and old entries must not look current.
    ByteArray list(BA(Bytes{1, 2, 3}));
    EXPECT_EQ(ApduEnumApplication(info, list), 0x9000);
    EXPECT_TRUE(list.IsEmpty());

    // The card gives 5 bytes where 8 were asked for. The call still succeeds with those 5, so a
    // caller that needs an exact count must check the length itself.
    applet.SetInsAnswer(INS_GET_RANDOM, Cat({Seq(5), {0x90, 0x00}}));
    ByteArray random;
    EXPECT_EQ(ApduGetRandom(info, 8, random), 0x9000);
    EXPECT_EQ(B(random), Seq(5));
}

// Building the record needs no card, so this test runs without the fixture.
TEST(ApplicationRecord, LayoutAndRefusals) {
    ByteArray record;
    ASSERT_EQ(BuildApplicationRecord(BA(std::string("APP")), BA(std::string("admin1")), 10,
                                     BA(std::string("user12")), 5, 0xFF, record),
              ST_OK);
    // The fields add up to the fixed 80 bytes: 32 for the name, 16 + 4 for the administrator PIN
    // and its retries, 16 + 4 for the user PIN and its retries, 4 for the rights value and 4
    // constant bytes at the end. Numbers are stored most significant byte first, so 10 becomes 00
    // 00 00 0A.
    const Bytes expected = Cat({Padded("APP"),
                                Padded("admin1", 16),
                                {0, 0, 0, 10},
                                Padded("user12", 16),
                                {0, 0, 0, 5},
                                {0, 0, 0, 0xFF},
                                {0x03, 0x08, 0x00, 0x08}});
    EXPECT_EQ(B(record), expected);

    // Full-width fields are taken; longer ones are refused, never cut.
    EXPECT_EQ(BuildApplicationRecord(BA(std::string(32, 'N')), BA(std::string(16, 'a')), 1,
                                     BA(std::string(16, 'u')), 1, 0, record),
              ST_OK);
    EXPECT_EQ(record.Length(), 80u);
    // One byte over the name's 32. The two cases further down do the same to each PIN with 17
    // bytes against 16, and each leaves the other fields valid.
    EXPECT_EQ(BuildApplicationRecord(BA(std::string(33, 'N')), BA(std::string("admin1")), 1,
                                     BA(std::string("user12")), 1, 0, record),
              ST_INVALID_PARAM);
    // The record still held 80 bytes from the build before. A refusal empties it, so a stale
    // record cannot be sent by mistake.
    EXPECT_TRUE(record.IsEmpty());
    EXPECT_EQ(BuildApplicationRecord(BA(std::string("APP")), BA(std::string(17, 'a')), 1,
                                     BA(std::string("user12")), 1, 0, record),
              ST_INVALID_PARAM);
    EXPECT_EQ(BuildApplicationRecord(BA(std::string("APP")), BA(std::string("admin1")), 1,
                                     BA(std::string(17, 'u')), 1, 0, record),
              ST_INVALID_PARAM);
}

TEST_F(DeviceCommands, CreateApplicationSendsOnlyEightyByteRecords) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    // One byte either side of 80, so the check is for the exact length and not just an upper
    // limit.
    EXPECT_EQ(ApduCreateApplication(info, BA(Seq(81))), ST_INVALID_PARAM);
    EXPECT_EQ(ApduCreateApplication(info, BA(Seq(79))), ST_INVALID_PARAM);
    // Both were refused in the library with its own error code, before any command reached the
    // card.
    EXPECT_TRUE(Sent(token).empty());
}

}  // namespace
}  // namespace apdu_test
