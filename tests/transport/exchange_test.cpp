/*
 * Drives the transport against emulated tokens and pins down what a caller gets back: the status
 * word or error code, the answer bytes and what crossed the link. The usual path is to add a
 * token, script its applet or a fault, open and connect a record, exchange commands on it and
 * close it. The last two tests go beneath that path: one reads the information block from an open
 * handle, the other calls the padding and cipher functions with no token.
 */
#include <gtest/gtest.h>

#include "tests/transport/transport_fixture.h"
#include "transport/scsi_pass_through.h"
#include "transport/secure_channel.h"

namespace transport_test {
namespace {

using ExchangeTest = TransportTest;

// Body bytes equal their own index, so a shifted or lost byte shows up in a comparison: Command(9)
// is 80 30 00 00 04 05 06 07 08. The length must be at least 5, and for 300 the length byte keeps
// only the low eight bits of 295.
Bytes Command(size_t length) {
  Bytes command{0x80, 0x30, 0x00, 0x00, static_cast<uint8_t>(length - 5)};
  for (size_t i = command.size(); i < length; ++i) command.push_back(static_cast<uint8_t>(i));
  return command;
}

TEST_F(ExchangeTest, WrappedSizesAreByteExact) {
  EmulatedToken& token = AddToken();
  std::vector<Bytes> seen;
  token.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x0A, 0x0B, 0x90, 0x00}, &seen));
  DeviceOpenInfo info;
  ASSERT_EQ(OpenAndConnect(token, info), 0);
  // The sealed size is the plaintext padded to the next multiple of 8, with a full block added
  // when it already fits: 13 gives 16, 16 gives 24, 300 gives 304. A size of 304 no longer fits
  // one length byte, so it is written in the extended form 00 01 30.
  struct Case {
    size_t plain;
    Bytes header;
    size_t sealed;
  } cases[] = {
      {13, {0x80, 0xFD, 0x00, 0x00, 0x10}, 16},
      {16, {0x80, 0xFD, 0x00, 0x00, 0x18}, 24},
      {300, {0x80, 0xFD, 0x00, 0x00, 0x00, 0x01, 0x30}, 304},
  };
  for (const Case& c : cases) {
    const Bytes command = Command(c.plain);
    Bytes answer;
    EXPECT_EQ(Exchange(info, command, answer), 0x9000) << c.plain;
    EXPECT_EQ(answer, (Bytes{0x0A, 0x0B})) << c.plain;
    EXPECT_EQ(seen.back(), command) << c.plain;
    const Bytes sent = Writes(token).back();
    ASSERT_EQ(sent.size(), c.header.size() + c.sealed) << c.plain;
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<long>(c.header.size())), c.header) << c.plain;
  }
  TransportClose(info);
}

TEST_F(ExchangeTest, StatusWordsAndAnswers) {
  // The last two reply bytes are the status word and everything before them is the answer, with or
  // without the channel: 01 02 6A 82 gives 6A82 and the data 01 02.
  struct Case {
    bool channel;
    Bytes reply;
    int sw;
    Bytes answer;
  } cases[] = {
      {true, {0x6A, 0x82}, 0x6A82, {}},
      {true, {0x01, 0x02, 0x6A, 0x82}, 0x6A82, {0x01, 0x02}},  // inner status word, data kept
      {true, {0x90, 0x00}, 0x9000, {}},
      {false, {0x63, 0xC2}, 0x63C2, {}},
      {false, {0x01, 0x02, 0x03, 0x90, 0x00}, 0x9000, {0x01, 0x02, 0x03}},
  };
  for (const Case& c : cases) {
    EmulatedToken& token = AddToken(kFirstId, c.channel);
    token.SetApplet(std::make_unique<ScriptedApplet>(c.reply, nullptr));
    DeviceOpenInfo info;
    ASSERT_EQ(OpenAndConnect(token, info), 0);
    Bytes answer{0xEE};
    EXPECT_EQ(Exchange(info, Command(7), answer), c.sw);
    EXPECT_EQ(answer, c.answer);
    TransportClose(info);
  }
}

TEST_F(ExchangeTest, GetResponseChainsAreFollowedUnwrappedAndBounded) {
  for (bool channel : {true, false}) {
    EmulatedToken& token = AddToken(kFirstId, channel);
    token.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x0A, 0x0B, 0x0C, 0x90, 0x00}, nullptr));
    DeviceOpenInfo info;
    ASSERT_EQ(OpenAndConnect(token, info), 0);

    // Set only after the connect, because a chain of two or more GET RESPONSE commands would
    // already fail the channel set-up.
    token.SetGetResponseChain(3);
    token.ClearLogs();
    Bytes answer;
    EXPECT_EQ(Exchange(info, Command(9), answer), 0x9000) << channel;
    EXPECT_EQ(answer, (Bytes{0x0A, 0x0B, 0x0C})) << channel;
    std::vector<Bytes> writes = Writes(token);
    ASSERT_EQ(writes.size(), 4u);
    // The last byte asks for what is still waiting: three data bytes in the clear, but inside the
    // channel 0A 0B 0C 90 00 is padded to one block of 8.
    const uint8_t waiting = channel ? 0x08 : 0x03;  // the wrapped answer is one block
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i], (Bytes{0x00, 0xC0, 0x00, 0x00, waiting}));

    // With -1 the chain never ends, so the exchange has to stop by itself: after the command and
    // MAX_GET_RESPONSE_PER_EXCHANGE follow-ups it returns -1 and leaves the caller's answer as it
    // was.
    token.SetGetResponseChain(-1);
    token.ClearLogs();
    answer = Bytes{0xEE};
    EXPECT_EQ(Exchange(info, Command(9), answer), -1) << channel;
    EXPECT_EQ(answer, Bytes{0xEE});
    EXPECT_EQ(Writes(token).size(), 1u + MAX_GET_RESPONSE_PER_EXCHANGE);
    TransportClose(info);
  }
}

TEST_F(ExchangeTest, FaultsGiveTheirCodes) {
  using Scope = EmulatedToken::Scope;
  // Faults are applied after a good connect, so each result belongs to the exchange alone. The
  // untouched flag says whether the caller's EE must survive or be replaced by an empty answer. FD
  // is the wrapper's instruction byte and 30 that of the command inside, so the two status word
  // cases hit the outer and the inner layer.
  struct Case {
    const char* name;
    std::function<void(EmulatedDeviceSet&, EmulatedToken&)> fault;
    int result;
    bool untouched;
  } cases[] = {
      {"empty answer", [](EmulatedDeviceSet&, EmulatedToken& t) { t.SetAnswerFault(EmulatedToken::AnswerFault::Empty); },
       -1, true},
      {"one-byte answer",
       [](EmulatedDeviceSet&, EmulatedToken& t) { t.SetAnswerFault(EmulatedToken::AnswerFault::OneByte); }, -1, true},
      {"exchange fails", [](EmulatedDeviceSet&, EmulatedToken& t) { t.SetExchangeFails(true); }, TR_EXCHANGE_FAILED,
       true},
      {"token pulled", [](EmulatedDeviceSet& s, EmulatedToken& t) { s.Remove(t.DevicePath()); }, TR_EXCHANGE_FAILED,
       true},
      {"wrapper refused", [](EmulatedDeviceSet&, EmulatedToken& t) { t.SetStatusWordFor(0xFD, 0x6988); }, 0x6988, true},
      // An inner status word comes with the (empty) plaintext before it.
      {"chosen status word",
       [](EmulatedDeviceSet&, EmulatedToken& t) { t.SetStatusWordFor(0x30, 0x6982, Scope::InsideChannel); }, 0x6982,
       false},
  };
  for (const Case& c : cases) {
    EmulatedToken& token = AddToken();
    DeviceOpenInfo info;
    ASSERT_EQ(OpenAndConnect(token, info), 0) << c.name;
    c.fault(set_, token);
    Bytes answer{0xEE};
    EXPECT_EQ(Exchange(info, Command(9), answer), c.result) << c.name;
    EXPECT_EQ(answer, c.untouched ? Bytes{0xEE} : Bytes{}) << c.name;
    TransportClose(info);
  }
}

TEST_F(ExchangeTest, CommandLengthLimit) {
  EmulatedToken& token = AddToken(kFirstId, /*channel=*/false);
  token.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x90, 0x00}, nullptr));
  DeviceOpenInfo info;
  ASSERT_EQ(OpenAndConnect(token, info), 0);
  Bytes answer;
  EXPECT_EQ(Exchange(info, Bytes(2048, 0x80), answer), 0x9000);
  token.ClearLogs();
  // One byte over the limit is refused before anything reaches the link, which the empty log
  // proves.
  EXPECT_EQ(Exchange(info, Bytes(2049, 0x80), answer), TR_EXCHANGE_FAILED);
  EXPECT_TRUE(token.LinkLog().empty());
  TransportClose(info);

  // Inside the channel the limit applies to the wrapped command.
  EmulatedToken& sealed = AddToken();
  ASSERT_EQ(OpenAndConnect(sealed, info), 0);
  sealed.ClearLogs();
  // 2041 bytes are below the limit themselves, but they pad to 2048 and gain a seven-byte extended
  // header, which makes 2055.
  EXPECT_EQ(Exchange(info, Bytes(2041, 0x80), answer), TR_EXCHANGE_FAILED);
  EXPECT_TRUE(sealed.LinkLog().empty());
  TransportClose(info);
}

TEST_F(ExchangeTest, OpenAndCloseRules) {
  EnumeratedDevice empty;
  empty.kind = DEVICE_KIND_SCSI;
  DeviceOpenInfo info;
  EXPECT_EQ(TransportOpen(empty, info), TR_EMPTY_PATH);

  EnumeratedDevice missing;
  missing.path = "/emulated/none";
  missing.kind = DEVICE_KIND_SCSI;
  // A marker value: a failed open must leave the record's handle as it was.
  info.deviceHandle = 1234;
  EXPECT_EQ(TransportOpen(missing, info), TR_OPEN_FAILED);
  EXPECT_EQ(info.deviceHandle, 1234u);
  missing.kind = 2;
  EXPECT_EQ(TransportOpen(missing, info), -1);

  // A closed record reaches nothing.
  EmulatedToken& token = AddToken();
  DeviceOpenInfo open;
  ASSERT_EQ(OpenAndConnect(token, open), 0);
  // Taken before the close, so it still carries the handle and the channel key that closing clears
  // from the original.
  DeviceOpenInfo copy(open);
  EXPECT_EQ(TransportClose(open), 0);
  Bytes answer;
  EXPECT_EQ(Exchange(open, Command(9), answer), TR_EXCHANGE_FAILED);
  EXPECT_EQ(Exchange(copy, Command(9), answer), TR_EXCHANGE_FAILED);  // its handle is gone too

  // Closing a record of another kind touches no handle but clears the record.
  DeviceOpenInfo other;
  other.device.kind = 2;
  other.deviceHandle = 99;
  other.ChannelKey.Append("0123456789abcdef", 16);
  other.tokenPublicModulus.Append("modulus", 7);
  EXPECT_EQ(TransportClose(other), 0);
  EXPECT_EQ(other.deviceHandle, 0u);
  EXPECT_EQ(other.ChannelKey.Length(), 0u);
  EXPECT_EQ(other.tokenPublicModulus.Length(), 0u);
}

TEST_F(ExchangeTest, SeveralTokensRemovalAndReinsertion) {
  EmulatedToken& first = AddToken();
  EmulatedToken& second = AddToken(kSecondId);
  first.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x01, 0x90, 0x00}, nullptr));
  second.SetApplet(std::make_unique<ScriptedApplet>(Bytes{0x02, 0x90, 0x00}, nullptr));
  DeviceOpenInfo a, b;
  ASSERT_EQ(OpenAndConnect(first, a), 0);
  ASSERT_EQ(OpenAndConnect(second, b), 0);
  EXPECT_NE(ToBytes(a.ChannelKey), ToBytes(b.ChannelKey));

  Bytes answer;
  EXPECT_EQ(Exchange(a, Command(9), answer), 0x9000);
  EXPECT_EQ(answer, Bytes{0x01});
  EXPECT_EQ(Exchange(b, Command(9), answer), 0x9000);
  EXPECT_EQ(answer, Bytes{0x02});

  ASSERT_TRUE(set_.Remove(first.DevicePath()));
  EXPECT_EQ(Exchange(a, Command(9), answer), TR_EXCHANGE_FAILED);
  EXPECT_EQ(Exchange(b, Command(9), answer), 0x9000);
  ASSERT_TRUE(set_.Insert(first.DevicePath()));
  EXPECT_EQ(Exchange(a, Command(9), answer), TR_EXCHANGE_FAILED);  // the old handle stays dead

  // Reaching a reinserted token takes a close and a new open; the applet set before the removal
  // still answers.
  TransportClose(a);
  ASSERT_EQ(OpenAndConnect(first, a), 0);
  EXPECT_EQ(Exchange(a, Command(9), answer), 0x9000);
  EXPECT_EQ(answer, Bytes{0x01});
  TransportClose(a);
  TransportClose(b);
  EXPECT_EQ(set_.OpenHandleCount(), 0u);
}

TEST_F(ExchangeTest, InformationBlockKeepsAtMost32Bytes) {
  EmulatedToken& token = AddToken();
  DeviceOpenInfo info;
  ASSERT_EQ(TransportOpen(Enumerated(token), info), 0);
  Bytes block(64);
  // The values 1 to 64 are all different and non-zero, so a shifted copy or a zero fill would
  // show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    Bytes given;
    Bytes kept;
  } cases[] = {
      {block, Bytes(block.begin(), block.begin() + 32)},
      {Bytes(block.begin(), block.begin() + 10), Bytes(block.begin(), block.begin() + 10)},
  };
  for (const Case& c : cases) {
    token.SetInfoBlock(c.given);
    // Old content must be replaced, not appended to: the ten-byte block comes back as exactly ten
    // bytes.
    ByteArray out("stale");
    EXPECT_EQ(ScsiGetInfoBlock(info.deviceHandle, out), 0) << c.given.size();
    EXPECT_EQ(ToBytes(out), c.kept) << c.given.size();
  }
  ByteArray out;
  EXPECT_EQ(ScsiGetInfoBlock(0, out), TR_INFO_FAILED);
  token.SetInfoReadFails(true);
  EXPECT_EQ(ScsiGetInfoBlock(info.deviceHandle, out), TR_INFO_FAILED);
  TransportClose(info);
}

TEST(ChannelPadding, ChecksAndUnwrapping) {
  // A valid pad ends in a count n from 1 to 8, the last n bytes all equal n, and the data is whole
  // blocks. So 0 and 9 are out of range, 2 3 3 breaks the run its final 3 announces, and a lone 2
  // is not a full block.
  struct Case {
    Bytes data;
    bool valid;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 1}, true},
      {{8, 8, 8, 8, 8, 8, 8, 8}, true},
      {{1, 2, 3, 4, 5, 3, 3, 3}, true},
      {{1, 2, 3, 4, 5, 6, 7, 0}, false},
      {{9, 9, 9, 9, 9, 9, 9, 9}, false},
      {{1, 2, 3, 4, 5, 2, 3, 3}, false},
      {{2}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Pkcs5CheckPad(ToByteArray(c.data), 8), c.valid) << c.data.size();

  const ByteArray key("0123456789abcdef");
  ByteArray sealed;
  ASSERT_EQ(EncryptChannelData(ToByteArray({1, 2, 3}), sealed, key), 8);
  // DecryptChannelData writes the plaintext over its first argument, so each call gets its own
  // copy of the sealed bytes.
  ByteArray plain(sealed);
  EXPECT_EQ(DecryptChannelData(plain, plain.Length(), key), 3);
  EXPECT_EQ(ToBytes(plain), (Bytes{1, 2, 3}));

  ByteArray shortData(sealed.Left(7));
  EXPECT_EQ(DecryptChannelData(shortData, 7, key), 0);
  ByteArray past(sealed);
  EXPECT_EQ(DecryptChannelData(past, 16, key), 0);
  ByteArray wrongKey(sealed);
  // Another key gives unrelated bytes that here fail the padding check. Some keys would yield a
  // valid pad by chance, so changing either constant can change this result.
  EXPECT_EQ(DecryptChannelData(wrongKey, 8, ByteArray("fedcba9876543210")), 0);
  ByteArray onlyPadding;
  ASSERT_EQ(EncryptChannelData(ByteArray(), onlyPadding, key), 8);
  // A result of 0 means failure in the calls above but an empty plaintext here; the number alone
  // does not tell them apart.
  EXPECT_EQ(DecryptChannelData(onlyPadding, 8, key), 0);
}

}  // namespace
}  // namespace transport_test
