#include <gtest/gtest.h>

#include "platform/host_random.h"
#include "tests/transport/transport_fixture.h"
#include "transport/secure_channel.h"

namespace transport_test {
namespace {

using SecureChannelTest = TransportTest;
using Scope = EmulatedToken::Scope;

TEST_F(SecureChannelTest, ConnectSetsUpTheChannelAndNothingSecretTravelsInTheClear) {
  EmulatedToken& token = AddToken();
  std::vector<Bytes> seen;
  token.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x5E, 0xC2, 0xE7, 0x90, 0x00}, &seen));

  DeviceOpenInfo info;
  ASSERT_EQ(OpenAndConnect(token, info), 0);
  const Bytes channelKey = ToBytes(info.ChannelKey);
  ASSERT_EQ(channelKey.size(), 16u);
  EXPECT_EQ(channelKey, token.ChannelKeyForTest());
  EXPECT_EQ(ToBytes(info.tokenPublicModulus), Reversed(key_->Modulus()));

  const Bytes secret{0x80, 0x18, 0x00, 0x00, 0x08, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  Bytes answer;
  EXPECT_EQ(Exchange(info, secret, answer), 0x9000);
  EXPECT_EQ(answer, (Bytes{0x5E, 0xC2, 0xE7}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], secret);

  // The token saw: model command (P2 2 for the first pair), key read, key install, key read.
  const std::vector<Bytes> plain = token.PlainApduLog();
  ASSERT_GE(plain.size(), 5u);
  EXPECT_EQ(plain[0], (Bytes{0x80, 0xDD, 0x00, 0x02, 0x00}));
  EXPECT_EQ(plain[1], (Bytes{0x80, 0xF8, 0x00, 0x02, 0x80}));
  EXPECT_EQ(Bytes(plain[2].begin(), plain[2].begin() + 5), (Bytes{0x80, 0xFA, 0x00, 0x00, 0x80}));
  EXPECT_EQ(plain[3], (Bytes{0x80, 0xF8, 0x00, 0x02, 0x80}));

  const std::vector<LinkRecord> link = token.LinkLog();
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(link[0].subCommand, SCSI_SUB_READ_INFO);
  bool installed = false;
  for (const LinkRecord& record : link) {
    ASSERT_EQ(record.cdb.size(), 6u);
    EXPECT_EQ(record.cdb, (Bytes{0xFF, record.subCommand, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(record.timeoutSeconds, 50u);
    EXPECT_FALSE(record.failed);
    EXPECT_FALSE(Contains(record.bytes, channelKey));
    EXPECT_FALSE(Contains(record.bytes, Reversed(channelKey)));
    EXPECT_FALSE(Contains(record.bytes, Bytes{'p', 'a', 's', 's'}));
    if (record.subCommand != SCSI_SUB_WRITE_APDU) continue;
    if (installed && record.bytes[0] == 0x80) {
      EXPECT_EQ(record.bytes[1], 0xFD) << "class-0x80 command in the clear after the key install";
    }
    if (record.bytes.size() >= 2 && record.bytes[0] == 0x80 && record.bytes[1] == 0xFA) installed = true;
  }
  EXPECT_TRUE(installed);

  EXPECT_EQ(TransportClose(info), 0);
  EXPECT_EQ(info.deviceHandle, 0u);
  EXPECT_EQ(info.ChannelKey.Length(), 0u);
  EXPECT_EQ(info.tokenPublicModulus.Length(), 0u);
  EXPECT_EQ(set_.OpenHandleCount(), 0u);
}

TEST_F(SecureChannelTest, ModelCommandByPairAndTheThirdPairIsRefused) {
  struct Case {
    const char* usbId;
    int result;
    uint8_t p2;
  } cases[] = {{kFirstId, 0, 2}, {kSecondId, 0, 1}, {kThirdId, TR_UNSUPPORTED_DEVICE, 0}};
  for (const Case& c : cases) {
    EmulatedToken& token = AddToken(c.usbId);
    DeviceOpenInfo info;
    EXPECT_EQ(OpenAndConnect(token, info), c.result) << c.usbId;
    if (c.result == 0) {
      ASSERT_FALSE(token.PlainApduLog().empty());
      EXPECT_EQ(token.PlainApduLog()[0], (Bytes{0x80, 0xDD, 0x00, c.p2, 0x00})) << c.usbId;
    } else {
      EXPECT_TRUE(Writes(token).empty()) << "no APDU for an unsupported token";
      EXPECT_EQ(token.LinkLog().size(), 1u);  // the information block only
      EXPECT_EQ(info.ChannelKey.Length(), 0u);
    }
    TransportClose(info);
  }
}

TEST_F(SecureChannelTest, TokenWithoutChannelTalksInTheClear) {
  EmulatedToken& token = AddToken(kFirstId, /*channel=*/false);
  std::vector<Bytes> seen;
  token.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x01, 0x90, 0x00}, &seen));
  DeviceOpenInfo info;
  ASSERT_EQ(OpenAndConnect(token, info), 0);
  EXPECT_EQ(info.ChannelKey.Length(), 0u);
  EXPECT_EQ(ToBytes(info.tokenPublicModulus), Bytes(128, 0x00));

  const Bytes command{0x80, 0x30, 0x00, 0x00, 0x02, 0xAB, 0xCD};
  Bytes answer;
  EXPECT_EQ(Exchange(info, command, answer), 0x9000);
  EXPECT_EQ(answer, Bytes{0x01});
  EXPECT_EQ(Writes(token).back(), command);
  TransportClose(info);
}

TEST_F(SecureChannelTest, ConnectFailures) {
  struct Case {
    const char* name;
    std::function<void(EmulatedToken&)> fault;
    int result;
  } cases[] = {
      {"information read fails", [](EmulatedToken& t) { t.SetInfoReadFails(true); }, TR_INFO_FAILED},
      {"plain key read refused", [](EmulatedToken& t) { t.SetStatusWordFor(0xF8, 0x6A82, Scope::OutsideChannel); },
       TR_CHANNEL_FAILED},
      {"plain key read short", [](EmulatedToken& t) { t.SetPublicKeyAnswerLength(127, Scope::OutsideChannel); },
       TR_CHANNEL_FAILED},
      {"key install refused", [](EmulatedToken& t) { t.SetStatusWordFor(0xFA, 0x6982); }, TR_CHANNEL_FAILED},
      {"empty answers", [](EmulatedToken& t) { t.SetAnswerFault(EmulatedToken::AnswerFault::Empty); },
       TR_CHANNEL_FAILED},
      {"one-byte answers", [](EmulatedToken& t) { t.SetAnswerFault(EmulatedToken::AnswerFault::OneByte); },
       TR_CHANNEL_FAILED},
      {"token pulled", [](EmulatedToken& t) { t.SetExchangeFails(true); }, TR_CHANNEL_FAILED},
      {"two GET RESPONSE in the set-up", [](EmulatedToken& t) { t.SetGetResponseChain(2); }, TR_CHANNEL_FAILED},
      {"key read status word 0000", [](EmulatedToken& t) { t.SetStatusWordFor(0xF8, 0x0000, Scope::InsideChannel); },
       -1},
      {"key read without data", [](EmulatedToken& t) { t.SetStatusWordFor(0xF8, 0x9000, Scope::InsideChannel); }, -1},
      {"key read short", [](EmulatedToken& t) { t.SetPublicKeyAnswerLength(127, Scope::InsideChannel); }, -2},
      {"key read refused", [](EmulatedToken& t) { t.SetStatusWordFor(0xF8, 0x6A82, Scope::InsideChannel); }, 0x6A82},
  };
  for (const Case& c : cases) {
    EmulatedToken& token = AddToken();
    c.fault(token);
    DeviceOpenInfo info;
    EXPECT_EQ(OpenAndConnect(token, info), c.result) << c.name;
    EXPECT_EQ(info.ChannelKey.Length(), 0u) << c.name << ": the key is wiped on a failed connect";
    TransportClose(info);
  }
}

TEST_F(SecureChannelTest, ConnectSucceedsThroughOneGetResponseAndWithAKeylessAnswerInside) {
  EmulatedToken& chained = AddToken();
  chained.SetGetResponseChain(1);
  DeviceOpenInfo info;
  EXPECT_EQ(OpenAndConnect(chained, info), 0);
  EXPECT_EQ(ToBytes(info.tokenPublicModulus), Reversed(key_->Modulus()));
  TransportClose(info);

  // The channel is up, but the key read inside it answers 6D 00: the modulus is all zero.
  EmulatedToken& odd = AddToken();
  odd.SetStatusWordFor(0xF8, 0x6D00, Scope::InsideChannel);
  DeviceOpenInfo second;
  EXPECT_EQ(OpenAndConnect(odd, second), 0);
  EXPECT_EQ(second.ChannelKey.Length(), 16u);
  EXPECT_EQ(ToBytes(second.tokenPublicModulus), Bytes(128, 0x00));
  TransportClose(second);
}

int FailingRandom(void*, uint8_t*, size_t) { return -1; }

TEST_F(SecureChannelTest, FailedRandomDrawFailsTheConnect) {
  EmulatedToken& token = AddToken();
  DeviceOpenInfo info;
  ASSERT_EQ(TransportOpen(Enumerated(token), info), 0);
  {
    ScopedHostRandom failing(FailingRandom, nullptr);
    EXPECT_EQ(TransportConnect(info), TR_CHANNEL_FAILED);
  }
  EXPECT_EQ(info.ChannelKey.Length(), 0u);
  EXPECT_FALSE(token.ChannelActive());
  TransportClose(info);
}

TEST_F(SecureChannelTest, ChannelKeyTravelsInATypeTwoBlock) {
  const Bytes key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const ByteArray modulus = ToByteArray(Reversed(key_->Modulus()));
  ByteArray first, second;
  ASSERT_TRUE(EncryptChannelKey(ToByteArray(key), modulus, first));
  ASSERT_TRUE(EncryptChannelKey(ToByteArray(key), modulus, second));
  EXPECT_NE(ToBytes(first), ToBytes(second));  // fresh padding each time

  Bytes block;
  ASSERT_TRUE(key_->PrivateRaw(Reversed(ToBytes(first)), block));
  ASSERT_EQ(block.size(), 128u);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 111, 0x00), 0);
  EXPECT_EQ(block[111], 0x00);
  EXPECT_EQ(Bytes(block.begin() + 112, block.end()), Reversed(key));

  ByteArray untouched("x");
  EXPECT_FALSE(EncryptChannelKey(ToByteArray(key), modulus.Left(64), untouched));
  EXPECT_EQ(ToBytes(untouched), Bytes{'x'});
}

}  // namespace
}  // namespace transport_test
