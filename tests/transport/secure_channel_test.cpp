/*
 * Follows the set-up of the encrypted channel from both ends: the record the caller holds, and the
 * logs of the emulated token and its link. The set-up reads the information block, sends a model
 * command, reads the token's public key in the clear, installs a channel key encrypted under it
 * and reads the public key again inside the channel. Failure tests break one step through a fault
 * on the token, a failing random source or a MeddlingLink placed above the device set. Further
 * tests cover tokens without a channel, reconnects, answers that cannot be unwrapped and the
 * layout of the encrypted key.
 */
#include <gtest/gtest.h>

#include <functional>

#include "emulator/channel_cipher.h"
#include "platform/host_random.h"
#include "platform/scsi_link.h"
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
  // The record holds the modulus in the reverse byte order of the test key.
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
  // Only the header is compared: the 128 bytes after it are the encrypted channel key, whose
  // random padding differs on each run.
  EXPECT_EQ(Bytes(plain[2].begin(), plain[2].begin() + 5), (Bytes{0x80, 0xFA, 0x00, 0x00, 0x80}));
  EXPECT_EQ(plain[3], (Bytes{0x80, 0xF8, 0x00, 0x02, 0x80}));

  const std::vector<LinkRecord> link = token.LinkLog();
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(link[0].subCommand, SCSI_SUB_READ_INFO);
  bool installed = false;
  for (const LinkRecord& record : link) {
    ASSERT_EQ(record.cdb.size(), 6u);
    // The last four bytes are the fixture's thread id, 0x11223344, high byte first.
    EXPECT_EQ(record.cdb, (Bytes{0xFF, record.subCommand, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(record.timeoutSeconds, 50u);
    EXPECT_FALSE(record.failed);
    EXPECT_FALSE(Contains(record.bytes, channelKey));
    // The key is reversed before it is encrypted, so both byte orders are searched for.
    EXPECT_FALSE(Contains(record.bytes, Reversed(channelKey)));
    EXPECT_FALSE(Contains(record.bytes, Bytes{'p', 'a', 's', 's'}));
    if (record.subCommand != SCSI_SUB_WRITE_APDU) continue;
    // The flag is set after this check, so the key install itself may go out unwrapped. GET
    // RESPONSE commands have class 00 and are not held to the wrapper either.
    if (installed && record.bytes[0] == 0x80) {
      EXPECT_EQ(record.bytes[1], 0xFD) << "class-0x80 command in the clear after the key install";
    }
    if (record.bytes.size() >= 2 && record.bytes[0] == 0x80 && record.bytes[1] == 0xFA) installed = true;
  }
  // Without this, the check in the loop could pass simply because it was never armed.
  EXPECT_TRUE(installed);

  EXPECT_EQ(TransportClose(info), 0);
  EXPECT_EQ(info.deviceHandle, 0u);
  EXPECT_EQ(info.ChannelKey.Length(), 0u);
  EXPECT_EQ(info.tokenPublicModulus.Length(), 0u);
  EXPECT_EQ(set_.OpenHandleCount(), 0u);
}

TEST_F(SecureChannelTest, ModelCommandByPairAndTheThirdPairIsRefused) {
  // The p2 value is compared only when the connect succeeds, so the 0 in the third row is a
  // filler. An unsupported pair is turned down after the information block and before the first
  // APDU.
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
  // A connect without a channel still succeeds; the record then has an empty key and 128 zero
  // bytes as its modulus.
  EXPECT_EQ(ToBytes(info.tokenPublicModulus), Bytes(128, 0x00));

  const Bytes command{0x80, 0x30, 0x00, 0x00, 0x02, 0xAB, 0xCD};
  Bytes answer;
  EXPECT_EQ(Exchange(info, command, answer), 0x9000);
  EXPECT_EQ(answer, Bytes{0x01});
  EXPECT_EQ(Writes(token).back(), command);
  TransportClose(info);
}

TEST_F(SecureChannelTest, ConnectFailures) {
  // Both public key reads use instruction F8, so the scope picks which one a fault hits. A set-up
  // command that fails before the channel is up gives TR_CHANNEL_FAILED, whatever status word the
  // token sent. The read inside the channel keeps its causes apart: -1 for status word 0000 or
  // missing data, -2 for a modulus of 127 bytes instead of 128, and a refusal such as 6A82 as
  // itself.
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
    // Applied before the open, so the fault is in place for the whole set-up.
    c.fault(token);
    DeviceOpenInfo info;
    EXPECT_EQ(OpenAndConnect(token, info), c.result) << c.name;
    EXPECT_EQ(info.ChannelKey.Length(), 0u) << c.name << ": the key is wiped on a failed connect";
    TransportClose(info);
  }
}

TEST_F(SecureChannelTest, ConnectSucceedsThroughOneGetResponseAndWithAKeylessAnswerInside) {
  EmulatedToken& chained = AddToken();
  // One GET RESPONSE per set-up command is followed; a chain of two fails the connect, as the
  // failure table shows.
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

// Sits on the SCSI link above the emulated tokens: it can fail the write of a command that
// starts with given bytes, and rewrite what a response read returns.
class MeddlingLink : public ScsiLink {
 public:
  // Takes the place of the installed link for its own lifetime and puts the inner one back at the
  // end, so the inner link must outlive it.
  explicit MeddlingLink(ScsiLink& inner) : inner_(inner) { InstallScsiLink(this); }
  ~MeddlingLink() override { InstallScsiLink(&inner_); }
  bool Open(const std::string& path, uint32_t& handle) override { return inner_.Open(path, handle); }
  void Close(uint32_t handle) override { inner_.Close(handle); }
  bool Execute(uint32_t handle, const uint8_t* cdb, size_t cdbLength, ScsiDirection direction, uint8_t* data,
               size_t length, uint32_t timeoutSeconds, size_t& moved) override {
    const bool write = direction == ScsiDirection::ToDevice && cdbLength >= 2 && cdb[1] == SCSI_SUB_WRITE_APDU;
    // An empty prefix turns this off. A match returns before the inner link is called, so the
    // token never sees the command.
    if (write && !failWritesOf.empty() && length >= failWritesOf.size() &&
        std::equal(failWritesOf.begin(), failWritesOf.end(), data)) {
      return false;
    }
    // The inner link runs first, so the token has handled the read as usual before its response is
    // rewritten.
    if (!inner_.Execute(handle, cdb, cdbLength, direction, data, length, timeoutSeconds, moved)) return false;
    const bool read = direction == ScsiDirection::FromDevice && cdbLength >= 2 && cdb[1] == SCSI_SUB_READ_RESPONSE;
    if (read && rewriteResponse) {
      Bytes response(data, data + moved);
      response = rewriteResponse(response);
      // Here length is the room in the caller's buffer and moved the bytes in use; copying a
      // longer rewrite would run past the end.
      if (response.size() > length) return false;
      std::copy(response.begin(), response.end(), data);
      moved = response.size();
    }
    return true;
  }

  Bytes failWritesOf;
  std::function<Bytes(const Bytes&)> rewriteResponse;

 private:
  ScsiLink& inner_;
};

// A wrapped answer that cannot be unwrapped is no answer: -1, whatever the status word says.
TEST_F(SecureChannelTest, WrappedAnswerThatDoesNotDecryptOrHasBadPaddingFailsTheExchange) {
  EmulatedToken& token = AddToken();
  token.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x01, 0x02, 0x90, 0x00}, nullptr));
  DeviceOpenInfo info;
  ASSERT_EQ(OpenAndConnect(token, info), 0);
  const Bytes key = ToBytes(info.ChannelKey);
  ASSERT_EQ(key.size(), 16u);
  // Sixteen plaintext bytes ending in 00 (no valid padding), encrypted as two whole blocks: the
  // padding block the cipher adds is dropped again.
  Bytes badPadding = emulator::ChannelEncrypt(key, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                                        0x0A, 0x0B, 0x0C, 0x0D, 0x90, 0x00, 0x00});
  badPadding.resize(16);
  // The outer status word says success, so only the unwrapping can make the exchange fail.
  badPadding.insert(badPadding.end(), {0x90, 0x00});
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes&)> rewrite;
  } cases[] = {
      {"not whole blocks",
       [](const Bytes& r) {
         // The four reply bytes are sealed into one block, so the response is 8 + 2 = 10 bytes.
         // Dropping 5 leaves 5 bytes of ciphertext, which is not a multiple of 8.
         Bytes cut(r.begin(), r.end() - 5);
         cut.insert(cut.end(), {0x90, 0x00});
         return cut;
       }},
      {"bad padding", [&](const Bytes&) { return badPadding; }},
      {"status word only", [](const Bytes&) { return Bytes{0x90, 0x00}; }},
  };
  for (const Case& c : cases) {
    // Lives for one case only, so the exchange after the loop runs on the device set directly
    // again.
    MeddlingLink link(set_);
    link.rewriteResponse = c.rewrite;
    Bytes answer = {7, 7};
    EXPECT_EQ(Exchange(info, {0x80, 0x30, 0x00, 0x00, 0x00}, answer), -1) << c.what;
  }
  Bytes answer;
  EXPECT_EQ(Exchange(info, {0x80, 0x30, 0x00, 0x00, 0x00}, answer), 0x9000);  // the channel still works
  EXPECT_EQ(answer, (Bytes{0x01, 0x02}));
  TransportClose(info);
}

// A connect with the channel key already set (a reconnect) sends no model command.
TEST_F(SecureChannelTest, ReconnectWithAChannelKeySkipsTheModelCommand) {
  EmulatedToken& token = AddToken();
  DeviceOpenInfo info;
  ASSERT_EQ(OpenAndConnect(token, info), 0);
  ASSERT_EQ(info.ChannelKey.Length(), 16u);
  // Leaves only the second connect in the log, so a model command found there can't come from the
  // first.
  token.ClearLogs();
  EXPECT_EQ(TransportConnect(info), 0);
  const std::vector<Bytes> plain = token.PlainApduLog();
  ASSERT_FALSE(plain.empty());
  for (const Bytes& apdu : plain) {
    EXPECT_FALSE(apdu.size() >= 2 && apdu[0] == 0x80 && apdu[1] == 0xDD) << "model command sent again";
  }
  EXPECT_EQ(plain[0], (Bytes{0x80, 0xF8, 0x00, 0x02, 0x80}));  // straight to the key read
  EXPECT_EQ(ToBytes(info.ChannelKey), token.ChannelKeyForTest());
  TransportClose(info);
}

// The set-up exchange follows a 61xx with one GET RESPONSE; when that cannot be sent the result
// is the link failure, not a status word.
TEST_F(SecureChannelTest, FailedGetResponseDuringSetUpIsAnExchangeFailure) {
  EmulatedToken& token = AddToken();
  token.SetGetResponseChain(1);
  DeviceOpenInfo info;
  ASSERT_EQ(TransportOpen(Enumerated(token), info), 0);
  MeddlingLink link(set_);
  // Matches GET RESPONSE only: the key read gets through, and the token's 61xx answer then leads
  // to the write that fails.
  link.failWritesOf = {0x00, 0xC0};
  ByteArray answer;
  EXPECT_EQ(ExchangePlainApdu(info, ToByteArray({0x80, 0xF8, 0x00, 0x02, 0x80}), answer), TR_EXCHANGE_FAILED);
  EXPECT_EQ(answer.Length(), 0u);
  TransportClose(info);
}

// Reports failure through its return value and leaves the buffer unfilled.
int FailingRandom(void*, uint8_t*, size_t) { return -1; }

TEST_F(SecureChannelTest, FailedRandomDrawFailsTheConnect) {
  EmulatedToken& token = AddToken();
  DeviceOpenInfo info;
  ASSERT_EQ(TransportOpen(Enumerated(token), info), 0);
  {
    // The braces end the failing source before the later checks and the close.
    ScopedHostRandom failing(FailingRandom, nullptr);
    EXPECT_EQ(TransportConnect(info), TR_CHANNEL_FAILED);
  }
  EXPECT_EQ(info.ChannelKey.Length(), 0u);
  // The token must not have switched to the channel either, or the two ends would disagree about
  // it.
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
  // EncryptChannelKey gives its result low byte first, so it is turned round for the private key
  // operation, which works high byte first.
  ASSERT_TRUE(key_->PrivateRaw(Reversed(ToBytes(first)), block));
  ASSERT_EQ(block.size(), 128u);
  // The 128 bytes follow PKCS #1 block type 2: 00 02, then 109 non-zero padding bytes at 2 to 110,
  // a 00 at 111 and the 16 key bytes, reversed, at 112 to 127. A zero inside the padding would be
  // taken as its end.
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 111, 0x00), 0);
  EXPECT_EQ(block[111], 0x00);
  EXPECT_EQ(Bytes(block.begin() + 112, block.end()), Reversed(key));

  ByteArray untouched("x");
  // A 64-byte modulus is refused, and the output must keep its old value.
  EXPECT_FALSE(EncryptChannelKey(ToByteArray(key), modulus.Left(64), untouched));
  EXPECT_EQ(ToBytes(untouched), Bytes{'x'});
}

}  // namespace
}  // namespace transport_test
