// The emulated card with real state, driven through the library's send functions: device
// information, label, device authentication and key change, applications, PINs and counters,
// and the strict checks of every cryptogram.
#include <cstring>
#include <functional>

#include "apdu/cipher_commands.h"
#include "apdu/pin_cryptogram.h"
#include "common/status.h"
#include "tests/apdu/card_support.h"

namespace apdu_test {
namespace {

using Card = CardTest;

TEST_F(Card, DeviceInformationAndLabel) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    ByteArray devInfo;
    ASSERT_EQ(ApduGetDevInfo(info, devInfo), 0x9000);
    ASSERT_EQ(devInfo.Length(), 294u);
    // The label field starts at byte 130. Building the string from a bare pointer stops at the
    // first zero byte, so this also checks that the label is zero-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(devInfo.Data()) + 130), "Emulated Token");
    const uint8_t* d = devInfo.Data();
    EXPECT_EQ(d[231], 0x00);  // text form of the serial number, 12 characters from byte 20
    // The 12 characters occupy bytes 182 to 193. The explicit length keeps any zero byte in the
    // string, so find can detect one; without it the string would end there unnoticed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d) + 162 + 20, 12).find('\0'),
              std::string::npos);
    // The low byte comes first, so the card must send 0x01 at byte 210 and 0x04 at byte 211.
    EXPECT_EQ(d[210] | (d[211] << 8), 0x401);  // SM4-ECB device authentication, little-endian word

    EXPECT_EQ(ApduSetLabel(info, BA(Padded("New label"))), 0x9000);
    EXPECT_EQ(Applet(token).Label(), "New label");
    ASSERT_EQ(ApduGetDevInfo(info, devInfo), 0x9000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(devInfo.Data()) + 130), "New label");
    // Padded turns the empty text into 32 zero bytes, so the length is right and the content is
    // refused. The 33 bytes on the next line fail on length instead, hence the different status
    // word.
    EXPECT_EQ(ApduSetLabel(info, BA(Padded(""))), 0x6A80);
    EXPECT_EQ(ApduSetLabel(info, BA(Bytes(33, 'x'))), 0x6700);
}

TEST_F(Card, DeviceAuthenticationUsesEachChallengeOnce) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    // The key is sixteen '0' characters, that is bytes of 0x30, and not the card's key. The card
    // answers 6300 and stays unauthenticated.
    EXPECT_EQ(DevAuth(info, Bytes(16, '0')), 0x6300);
    EXPECT_FALSE(applet.DeviceAuthenticated());

    ByteArray challenge;
    ASSERT_EQ(ApduGetRandom(info, 8, challenge), 0x9000);
    Bytes block = B(challenge);
    // The challenge is 8 bytes but SM4 works on 16-byte blocks, so the second half is filled with
    // zeros before encryption.
    block.resize(16, 0);
    const Bytes cryptogram = Sm4Ecb(kDefaultDevKey, block);
    EXPECT_EQ(ApduDevAuth(info, BA(cryptogram)), 0x9000);
    EXPECT_TRUE(applet.DeviceAuthenticated());
    // The same answer again: the challenge is gone.
    EXPECT_EQ(ApduDevAuth(info, BA(cryptogram)), 0x6985);
    // No challenge is outstanding at this point, yet the answer is 6700 and not 6985, so the card
    // checks the length before it looks for a challenge.
    EXPECT_EQ(ApduDevAuth(info, BA(Seq(15))), 0x6700);
    // Power lost: authentication lost.
    ASSERT_EQ(DevAuth(info), 0x9000);
    applet.PowerCycle();
    EXPECT_FALSE(applet.DeviceAuthenticated());
}

TEST_F(Card, DeviceKeyChangeNeedsAuthentication) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    const Bytes newKey = Seq(16, 0x61);
    // The new key itself is well formed, so 6982 can only come from the missing authentication.
    // The next line makes sure the refused command left the old key in place.
    EXPECT_EQ(ApduChangeDevAuthKey(info, BA(newKey)), 0x6982);
    EXPECT_EQ(applet.DevAuthKeyForTest(), kDefaultDevKey);

    ASSERT_EQ(DevAuth(info), 0x9000);
    EXPECT_EQ(ApduChangeDevAuthKey(info, BA(Seq(15))), 0x6988);  // the key must be 16 bytes
    // The change succeeds without a new authentication, so the refusal of the 15-byte key did not
    // end the authenticated state.
    EXPECT_EQ(ApduChangeDevAuthKey(info, BA(newKey)), 0x9000);
    EXPECT_EQ(applet.DevAuthKeyForTest(), newKey);
    // The default key that worked before the change is now refused, and the new one is accepted
    // below, so the card really authenticates with the stored key.
    EXPECT_EQ(DevAuth(info), 0x6300);
    EXPECT_EQ(DevAuth(info, newKey), 0x9000);
}

TEST_F(Card, ApplicationLifecycle) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    ByteArray list;
    ASSERT_EQ(ApduEnumApplication(info, list), 0x9000);
    EXPECT_EQ(B(list), (Bytes{0x00, 0x00}));

    ByteArray record;
    ASSERT_EQ(BuildApplicationRecord(BA(std::string("APP1")), BA(std::string("admin1")), 5,
                                     BA(std::string("user12")), 3, 0xFF, record),
              ST_OK);
    EXPECT_EQ(ApduCreateApplication(info, record), 0x6982);  // no device authentication
    ASSERT_EQ(DevAuth(info), 0x9000);
    EXPECT_EQ(ApduCreateApplication(info, record), 0x9000);
    EXPECT_EQ(ApduCreateApplication(info, record), 0x6A89);
    ByteArray second;
    BuildApplicationRecord(BA(std::string("APP2")), BA(std::string("admin2")), 5,
                           BA(std::string("user22")), 3, 0, second);
    EXPECT_EQ(ApduCreateApplication(info, second), 0x9000);
    ByteArray zeroRetries;
    BuildApplicationRecord(BA(std::string("APP3")), BA(std::string("admin2")), 0,
                           BA(std::string("user22")), 3, 0, zeroRetries);
    EXPECT_EQ(ApduCreateApplication(info, zeroRetries), 0x6A80);

    ASSERT_EQ(ApduEnumApplication(info, list), 0x9000);
    EXPECT_EQ(B(list), B(BA(std::string("APP1\0APP2\0\0", 11))));

    ByteArray id1, id2;
    ASSERT_EQ(ApduOpenApplication(info, BA(Padded("APP1")), id1), 0x9000);
    ASSERT_EQ(ApduOpenApplication(info, BA(Padded("APP2")), id2), 0x9000);
    EXPECT_EQ(id1.Length(), 2u);
    EXPECT_NE(B(id1), B(id2));
    EXPECT_EQ(ApduOpenApplication(info, BA(Padded("NONE")), id1), 0x6A8B);
    EXPECT_EQ(PinInfo(info, B(id2), 1), (Bytes{3, 3, 1}));
    EXPECT_EQ(ApduCloseApplication(info, id2), 0x9000);
    EXPECT_EQ(PinInfo(info, B(id2), 1), Bytes{});  // closed
    EXPECT_EQ(ApduCloseApplication(info, BA(Bytes{0x7F, 0x7F})), 0x6A88);

    // Power lost: authentication gone, applications closed. Deleting, as creating, needs it.
    Applet(token).PowerCycle();
    EXPECT_FALSE(Applet(token).DeviceAuthenticated());
    EXPECT_EQ(ApduDeleteApplication(info, BA(Padded("APP1"))), 0x6982);
    ASSERT_EQ(ApduEnumApplication(info, list), 0x9000);
    EXPECT_EQ(B(list), B(BA(std::string("APP1\0APP2\0\0", 11))));
    ASSERT_EQ(DevAuth(info), 0x9000);
    EXPECT_EQ(ApduDeleteApplication(info, BA(Padded("APP1"))), 0x9000);
    EXPECT_EQ(ApduDeleteApplication(info, BA(Padded("APP1"))), 0x6A8B);
    ASSERT_EQ(ApduEnumApplication(info, list), 0x9000);
    EXPECT_EQ(B(list), B(BA(std::string("APP2\0\0", 6))));
    // The application that moved up in the card's list keeps its PINs.
    ASSERT_EQ(ApduOpenApplication(info, BA(Padded("APP2")), id2), 0x9000);
    EXPECT_EQ(ApduVerifyPin(Pin("user22"), info, id2, 1), 0x9000);
    EXPECT_EQ(ApduVerifyPin(Pin("admin2"), info, id2, 0), 0x9000);
}

TEST_F(Card, VerifyCountsDownAndLocks) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const Bytes appId = CreateAndOpen(info, "APP", "admin123", "user1234", 5, 3);
    ASSERT_EQ(appId.size(), 2u);
    const ByteArray id(BA(appId));
    EXPECT_EQ(ApduVerifyPin(Pin("user1234"), info, id, 1), 0x9000);
    EXPECT_EQ(ApduVerifyPin(Pin("admin123"), info, id, 0), 0x9000);
    // The administrator PIN is a wrong PIN when offered as the user's. The last digit of 63Cx is
    // the number of tries left, so 3 drops to 2.
    EXPECT_EQ(ApduVerifyPin(Pin("admin123"), info, id, 1), 0x63C2);
    EXPECT_EQ(PinInfo(info, appId, 1), (Bytes{3, 2, 1}));
    EXPECT_EQ(ApduVerifyPin(Pin("user1234"), info, id, 1),
              0x9000);  // a right PIN restores the counter
    EXPECT_EQ(PinInfo(info, appId, 1), (Bytes{3, 3, 1}));
    EXPECT_EQ(ApduVerifyPin(Pin("wrong-1"), info, id, 1), 0x63C2);
    EXPECT_EQ(ApduVerifyPin(Pin("wrong-2"), info, id, 1), 0x63C1);
    EXPECT_EQ(ApduVerifyPin(Pin("wrong-3"), info, id, 1), 0x63C0);
    // The correct PIN no longer helps once the counter is at zero: the card answers 6983 and the
    // counter stays at 0, as the next line shows.
    EXPECT_EQ(ApduVerifyPin(Pin("user1234"), info, id, 1), 0x6983);
    EXPECT_EQ(PinInfo(info, appId, 1), (Bytes{3, 0, 1}));
    EXPECT_EQ(PinInfo(info, appId, 0), (Bytes{5, 5, 1}));  // the other PIN is untouched
}

TEST_F(Card, ChangeAndUnblock) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const Bytes appId = CreateAndOpen(info, "APP", "admin123", "user1234", 5, 3);
    ASSERT_EQ(appId.size(), 2u);
    const ByteArray id(BA(appId));

    // A wrong old PIN costs a try just as a failed verification does, so 3 tries become 2.
    EXPECT_EQ(ApduChangePin(Pin("nope1234"), Pin("user5678"), info, id, 1), 0x63C2);
    // The old PIN is right here, so 6A80 is about the new PIN, which at 17 characters is too long.
    EXPECT_EQ(ApduChangePin(Pin("user1234"), Pin(std::string(17, 'u')), info, id, 1), 0x6A80);
    EXPECT_EQ(ApduChangePin(Pin("user1234"), Pin("user5678"), info, id, 1), 0x9000);
    EXPECT_EQ(PinInfo(info, appId, 1), (Bytes{3, 3, 0}));  // no longer the default PIN
    // This wrong attempt takes the counter to 2, and the correct PIN on the next line restores it
    // to 3. The loop below therefore needs exactly three failures to lock the PIN.
    EXPECT_EQ(ApduVerifyPin(Pin("user1234"), info, id, 1), 0x63C2);
    EXPECT_EQ(ApduVerifyPin(Pin("user5678"), info, id, 1), 0x9000);

    // Lock the user PIN, then unblock it with the administrator PIN.
    for (int i = 0; i < 3; ++i) ApduVerifyPin(Pin("bad-pin"), info, id, 1);
    EXPECT_EQ(ApduVerifyPin(Pin("user5678"), info, id, 1), 0x6983);
    // A wrong administrator PIN is charged to the administrator's own counter, from 5 to 4, and
    // not to the locked user PIN.
    EXPECT_EQ(ApduUnblockPin(Pin("badadmin"), Pin("fresh123"), info, id), 0x63C4);
    EXPECT_EQ(PinInfo(info, appId, 0), (Bytes{5, 4, 1}));
    // Success does three things that the following lines check: the administrator's counter
    // returns to 5, the user's counter returns to 3, and the user PIN becomes the new one.
    EXPECT_EQ(ApduUnblockPin(Pin("admin123"), Pin("fresh123"), info, id), 0x9000);
    EXPECT_EQ(PinInfo(info, appId, 0), (Bytes{5, 5, 1}));
    EXPECT_EQ(PinInfo(info, appId, 1), (Bytes{3, 3, 0}));
    EXPECT_EQ(ApduVerifyPin(Pin("fresh123"), info, id, 1), 0x9000);

    // A locked administrator PIN answers 6983 to unblocking, whatever the PIN.
    for (int i = 0; i < 5; ++i) ApduUnblockPin(Pin("badadmin"), Pin("fresh123"), info, id);
    EXPECT_EQ(ApduUnblockPin(Pin("admin123"), Pin("fresh999"), info, id), 0x6983);
    // The refused command proposed fresh999, so the older PIN still being accepted shows that
    // nothing was replaced. It also logs the user in, which the next checks rely on.
    EXPECT_EQ(ApduVerifyPin(Pin("fresh123"), info, id, 1), 0x9000);
    // Index 1 is the user, the same number that ApduVerifyPin takes for the user PIN.
    auto userVerified = [](CardState& state) { return state.applications[0].verified[1]; };
    EXPECT_TRUE(Applet(token).WithState(userVerified));
    EXPECT_EQ(ApduClearSecureState(info, id), 0x9000);
    EXPECT_FALSE(Applet(token).WithState(userVerified));
}

TEST_F(Card, EncodedPinRecordVerifies) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const Bytes appId = CreateAndOpen(info, "APP", "admin123", "user1234");
    ASSERT_EQ(appId.size(), 2u);
    PinRecord record;
    // The record receives the output of EncodePin instead of the PIN text, and the flag set on the
    // next line marks it as such. The card must accept it like the plain PIN.
    record.Assign(BA(EncodePin(info, "user1234")));
    record.encoded = 1;
    EXPECT_EQ(ApduVerifyPin(record, info, BA(appId), 1), 0x9000);
}

// The card opens every cryptogram itself and refuses anything but a fresh, well-formed block.
TEST_F(Card, MalformedCryptogramsAnswer6988) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const Bytes appId = CreateAndOpen(info, "APP", "admin123", "user1234", 5, 3);
    ASSERT_EQ(appId.size(), 2u);
    // Builds a 128-byte block: two leading bytes, 125 - n filler bytes, a separator and n content
    // bytes. With 8 challenge bytes, one length byte and an 8-character PIN, n is 17, so there are
    // 108 filler bytes and the separator is at index 110. The content must not exceed 125 bytes,
    // or the unsigned subtraction wraps.
    auto layout = [](const Bytes& content, uint8_t filler = 0x80, uint8_t second = 0x02,
                     uint8_t separator = 0x00) {
        return Cat({{0x00, second}, Fill(125 - content.size(), filler), {separator}, content});
    };
    const Bytes pin = B(BA(std::string("user1234")));
    // Well-formed as a reference.
    {
        ByteArray challenge;
        ASSERT_EQ(ApduGetRandom(info, 8, challenge), 0x9000);
        Bytes encrypted;
        ASSERT_TRUE(key_->PublicRaw(layout(Cat({B(challenge), {8}, pin})), encrypted));
        // The card expects the encrypted number in the opposite byte order to the one PublicRaw
        // returns. The same reversal is needed in the loop below, or its cases would fail for the
        // wrong reason.
        std::reverse(encrypted.begin(), encrypted.end());
        ByteArray answer;
        // The length byte 0x82 is 130: 2 bytes of application id and 128 bytes of cryptogram.
        const Bytes command = Cat({{0x80, 0x18, 0x00, 0x01, 0x82}, appId, encrypted});
        EXPECT_EQ(ApduTransmit(info, BA(command), answer), 0x9000);
        // Replayed with a new challenge drawn, and without one.
        ASSERT_EQ(ApduGetRandom(info, 8, challenge), 0x9000);
        // The card now holds a new challenge, but the replayed block still contains the old one.
        EXPECT_EQ(ApduTransmit(info, BA(command), answer), 0x6988);
        EXPECT_EQ(ApduTransmit(info, BA(command), answer), 0x6988);
    }
    // A case can spoil the content, which is challenge, PIN length and PIN, or the block around
    // it. Each one changes a single thing against the accepted reference above.
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes& challenge)> content;
        std::function<Bytes(const Bytes& content)> block;
    };
    auto standard = [&](const Bytes& content) { return layout(content); };
    const Case cases[] = {
        {"wrong challenge",
         [&](const Bytes& c) {
             Bytes x = c;
             x[0] ^= 1;
             return Cat({x, {8}, pin});
         },
         standard},
        {"length longer than the PIN",
         [&](const Bytes& c) {
             // The length byte claims 9 characters but only 8 follow to the end of the block.
             return Cat({c, {9}, pin});
         },
         standard},
        {"length shorter than the PIN",
         [&](const Bytes& c) {
             // Here one PIN byte is left over after the 7 that are announced, so the card must
             // check for an exact fit and not merely for enough data.
             return Cat({c, {7}, pin});
         },
         standard},
        {"no PIN length", [&](const Bytes& c) { return c; }, standard},
        {"random filler",
         [&](const Bytes& c) {
             return Cat({c, {8}, pin});
         },
         [&](const Bytes& content) { return layout(content, 0x55); }},
        {"block type 01",
         [&](const Bytes& c) {
             return Cat({c, {8}, pin});
         },
         [&](const Bytes& content) { return layout(content, 0x80, 0x01); }},
        {"no separator",
         [&](const Bytes& c) {
             return Cat({c, {8}, pin});
         },
         [&](const Bytes& content) { return layout(content, 0x80, 0x02, 0x80); }},
    };
    // Every case draws its own challenge, so a refusal comes from the defect under test and not
    // from a challenge that was used up by the case before.
    for (const Case& c : cases) {
        ByteArray challenge;
        ASSERT_EQ(ApduGetRandom(info, 8, challenge), 0x9000);
        Bytes encrypted;
        ASSERT_TRUE(key_->PublicRaw(c.block(c.content(B(challenge))), encrypted));
        std::reverse(encrypted.begin(), encrypted.end());
        ByteArray answer;
        EXPECT_EQ(
            ApduTransmit(info, BA(Cat({{0x80, 0x18, 0x00, 0x01, 0x82}, appId, encrypted})), answer),
            0x6988)
            << c.what;
    }
    // A cryptogram that is not below the modulus, and a short one.
    ByteArray answer;
    // The random bytes are not used. The call only gives the card a fresh challenge, so that a
    // missing one cannot explain the refusal.
    ApduGetRandom(info, 8, answer);
    EXPECT_EQ(ApduTransmit(info, BA(Cat({{0x80, 0x18, 0x00, 0x01, 0x82}, appId, Fill(128, 0xFF)})),
                           answer),
              0x6988);
    ApduGetRandom(info, 8, answer);
    // The length byte 0x81 is 129, which matches 2 + 127, so the command is consistent in itself
    // and 6700 is about the cryptogram being one byte short.
    EXPECT_EQ(ApduTransmit(info, BA(Cat({{0x80, 0x18, 0x00, 0x01, 0x81}, appId, Fill(127, 0x01)})),
                           answer),
              0x6700);
    // None of it counted as a wrong PIN.
    EXPECT_EQ(PinInfo(info, appId, 1), (Bytes{3, 3, 1}));
}

}  // namespace
}  // namespace apdu_test
