/*
 * Drives an emulated token the way a host would, through vendor SCSI requests on a handle opened
 * from an EmulatedDeviceSet. A command is written with one request and its answer fetched with
 * another; Send joins the two. InstallKey sets up the secure channel by sending an RSA-encrypted
 * key, after which Wrap and Unwrap carry APDUs through it, and a RecordingApplet shows what got
 * past the token. Other tests cover logs, response chaining, fault switches and removal. Numbers
 * cross the link least significant byte first, while the key's raw operations take them the other
 * way round, hence the many calls to Reversed.
 */
#include "emulator/emulated_token.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/channel_cipher.h"
#include "emulator/emulated_device_set.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Reversed(Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Records what it is given and answers a fixed reply.
class RecordingApplet : public CardApplet {
 public:
  // The token takes ownership of the applet, so the test watches it through these pointers; what
  // they point to must outlive the applet. powerCycles may be null when nobody counts.
  explicit RecordingApplet(Bytes reply, std::vector<Bytes>* seen, int* powerCycles = nullptr)
      : reply_(std::move(reply)), seen_(seen), powerCycles_(powerCycles) {}
  Bytes Process(const Bytes& apdu) override {
    seen_->push_back(apdu);
    return reply_;
  }
  void PowerCycle() override {
    if (powerCycles_ != nullptr) ++*powerCycles_;
  }

 private:
  Bytes reply_;
  std::vector<Bytes>* seen_;
  int* powerCycles_;
};

class EmulatedTokenTest : public ::testing::Test {
 protected:
  // One key pair serves the whole suite, which saves generating an RSA key for every test.
  static void SetUpTestSuite() { key_ = EmulatedTokenKey::Generate(); }
  static void TearDownTestSuite() { key_.reset(); }

  void SetUp() override {
    ASSERT_NE(key_, nullptr);
    // Tests go on using token_ after adding more tokens, so AddToken must not move the ones
    // already in the set.
    token_ = &set_.AddToken("vid_1ea8&pid_c011", "", key_);
    token_->SetLogging(true);
    ASSERT_TRUE(set_.Open(token_->DevicePath(), handle_));
  }

  bool Write(const Bytes& command) {
    // Execute takes a mutable buffer for both directions, so the constant command is copied first.
    Bytes data(command);
    size_t moved = 0;
    const uint8_t cdb[6] = {0xFF, 0x01, 0, 0, 0, 1};
    return set_.Execute(handle_, cdb, 6, ScsiDirection::ToDevice, data.data(), data.size(), 50, moved);
  }
  bool Read(uint8_t sub, Bytes& response, size_t room = 2048) {
    // The buffer starts at full size and is cut to the bytes moved only on success; after a failed
    // request it still holds all its zeros.
    response.assign(room, 0);
    size_t moved = 0;
    const uint8_t cdb[6] = {0xFF, sub, 0, 0, 0, 1};
    if (!set_.Execute(handle_, cdb, 6, ScsiDirection::FromDevice, response.data(), response.size(), 50, moved)) {
      return false;
    }
    response.resize(moved);
    return true;
  }
  Bytes Send(const Bytes& command) {
    Bytes response;
    // These are EXPECT checks because ASSERT can't be used in a function that returns a value.
    // Tests that need a failing half call Write or Read themselves.
    EXPECT_TRUE(Write(command));
    EXPECT_TRUE(Read(0x02, response));
    return response;
  }

  // Install-key command carrying `block` (big-endian, 128 bytes) encrypted under the token's key.
  Bytes InstallCommand(const Bytes& block, uint8_t lc = 0x80) {
    Bytes cipher;
    EXPECT_TRUE(key_->PublicRaw(block, cipher));
    return Concat({0x80, 0xFA, 0x00, 0x00, lc}, Reversed(cipher));
  }
  static Bytes TypeTwoBlock(const Bytes& message, uint8_t first = 0x00, uint8_t type = 0x02) {
    Bytes block{first, type};
    // The padding must be free of zeros, since the first zero after the type byte ends it. A
    // 16-byte key gets 128 - 3 - 16 = 109 padding bytes, and the block comes to 2 + 109 + 1 + 16 =
    // 128. The message may be at most 125 bytes, or the count wraps around.
    block.insert(block.end(), 128 - 3 - message.size(), 0x5A);
    block.push_back(0x00);
    return Concat(block, message);
  }
  // Installs the key (given as the channel key; it travels reversed).
  void InstallKey(const Bytes& channelKey) {
    // Two reversals are at work: the key is reversed inside the block, and InstallCommand reverses
    // the whole cipher text.
    ASSERT_EQ(Send(InstallCommand(TypeTwoBlock(Reversed(channelKey)))), (Bytes{0x90, 0x00}));
    ASSERT_EQ(token_->ChannelKeyForTest(), channelKey);
  }
  Bytes Wrap(const Bytes& key, const Bytes& apdu) {
    Bytes sealed = emulator::ChannelEncrypt(key, apdu);
    Bytes command{0x80, 0xFD, 0x00, 0x00};
    // Up to 255 bytes the length takes one byte; beyond that a zero announces two more, most
    // significant first. 304 bytes give 00 01 30.
    if (sealed.size() <= 255) {
      command.push_back(static_cast<uint8_t>(sealed.size()));
    } else {
      command.push_back(0);
      command.push_back(static_cast<uint8_t>(sealed.size() >> 8));
      command.push_back(static_cast<uint8_t>(sealed.size()));
    }
    return Concat(command, sealed);
  }
  Bytes Unwrap(const Bytes& key, const Bytes& response) {
    EXPECT_GE(response.size(), 2u);
    // The last two bytes are the token's own status, sent in clear. The applet's status is inside
    // the encrypted part and comes back as the end of the plain text.
    EXPECT_EQ(Bytes(response.end() - 2, response.end()), (Bytes{0x90, 0x00}));
    Bytes plain;
    EXPECT_TRUE(emulator::ChannelDecrypt(key, response.data(), response.size() - 2, plain));
    return plain;
  }

  static std::shared_ptr<const EmulatedTokenKey> key_;
  EmulatedDeviceSet set_;
  EmulatedToken* token_ = nullptr;
  uint32_t handle_ = 0;
  // Reads differently backwards, so a missing or doubled reversal can't go unnoticed.
  const Bytes channelKey_{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
};

std::shared_ptr<const EmulatedTokenKey> EmulatedTokenTest::key_;

TEST_F(EmulatedTokenTest, FreshTokenAnswersItsOwnCommands) {
  Bytes answer = Send({0x80, 0xF8, 0x00, 0x02, 0x80});
  ASSERT_EQ(answer.size(), 130u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 128), Reversed(key_->Modulus()));
  EXPECT_EQ(Bytes(answer.end() - 2, answer.end()), (Bytes{0x90, 0x00}));

  EXPECT_EQ(Send({0x80, 0xDD, 0x00, 0x02, 0x00}), (Bytes{0x90, 0x00}));
  // An instruction the token does not handle itself goes to the applet, and the default one
  // answers 0x6D00.
  EXPECT_EQ(Send({0x80, 0x10, 0x00, 0x00, 0x00}), (Bytes{0x6D, 0x00}));  // default applet
  EXPECT_EQ(Send({0x00, 0xC0, 0x00, 0x00, 0x10}), (Bytes{0x69, 0x85}));  // nothing waiting

  Bytes info;
  ASSERT_TRUE(Read(0x03, info, 64));
  EXPECT_EQ(info.size(), 13u);
  token_->SetInfoBlock(Bytes(64, 0x3B));
  ASSERT_TRUE(Read(0x03, info, 64));
  EXPECT_EQ(info, Bytes(64, 0x3B));

  EmulatedToken& plain = set_.AddToken("vid_1ea8&pid_c011", "", key_, /*secureChannel=*/false);
  // handle_ now belongs to the second token, so the Sends below no longer reach token_. Without a
  // secure channel the key read and the key install are unknown instructions.
  EXPECT_TRUE(set_.Open(plain.DevicePath(), handle_));
  EXPECT_EQ(Send({0x80, 0xF8, 0x00, 0x02, 0x80}), (Bytes{0x6D, 0x00}));
  EXPECT_EQ(Send(InstallCommand(TypeTwoBlock(channelKey_))), (Bytes{0x6D, 0x00}));
  EXPECT_FALSE(plain.ChannelActive());
}

TEST_F(EmulatedTokenTest, KeyInstallChecksTheTypeTwoBlockStrictly) {
  const Bytes key15(15, 0x11), key17(17, 0x11);
  // After 00 02 come 126 bytes of 5A, so a search for the separator runs to the end of the block
  // without finding one.
  Bytes noSeparator(128, 0x5A);
  noSeparator[0] = 0x00;
  noSeparator[1] = 0x02;
  struct Case {
    const char* name;
    Bytes command;
    Bytes answer;
  } cases[] = {
      {"leading byte not zero", InstallCommand(TypeTwoBlock(channelKey_, 0x01)), {0x6A, 0x80}},
      {"block type 1", InstallCommand(TypeTwoBlock(channelKey_, 0x00, 0x01)), {0x6A, 0x80}},
      {"no separator", InstallCommand(noSeparator), {0x6A, 0x80}},
      {"15-byte key", InstallCommand(TypeTwoBlock(key15)), {0x6A, 0x80}},
      {"17-byte key", InstallCommand(TypeTwoBlock(key17)), {0x6A, 0x80}},
      {"wrong Lc", InstallCommand(TypeTwoBlock(channelKey_), 0x7F), {0x67, 0x00}},
      {"short data", {0x80, 0xFA, 0x00, 0x00, 0x80, 0x01}, {0x67, 0x00}},
  };
  for (const Case& c : cases) {
    // A malformed block answers 0x6A80, while a length that disagrees with the data answers
    // 0x6700.
    EXPECT_EQ(Send(c.command), c.answer) << c.name;
    EXPECT_FALSE(token_->ChannelActive()) << c.name;
  }
  // A good key must still be accepted after the refusals, which shows that they left nothing
  // behind and that the helper's blocks are sound.
  InstallKey(channelKey_);
}

TEST_F(EmulatedTokenTest, WrappedCommandsAndTheClearWhileAChannelIsUp) {
  std::vector<Bytes> seen;
  // The reply ends in an error status on purpose: it must arrive inside the channel while the
  // outer status stays 0x9000.
  token_->SetApplet(std::make_unique<RecordingApplet>(Bytes{0xAA, 0xBB, 0x6A, 0x82}, &seen));
  InstallKey(channelKey_);

  const Bytes apdu{0x80, 0x30, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03};
  EXPECT_EQ(Unwrap(channelKey_, Send(Wrap(channelKey_, apdu))), (Bytes{0xAA, 0xBB, 0x6A, 0x82}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], apdu);

  Bytes big{0x80, 0x32, 0x00, 0x00, 0x00, 0x01, 0x27};
  big.resize(300, 0x42);
  Bytes wrapped = Wrap(channelKey_, big);
  // The 300 bytes are padded to 304 = 0x0130, which needs the three-byte length.
  EXPECT_EQ(Bytes(wrapped.begin() + 4, wrapped.begin() + 7), (Bytes{0x00, 0x01, 0x30}));
  EXPECT_EQ(Unwrap(channelKey_, Send(wrapped)).size(), 4u);
  EXPECT_EQ(seen.back(), big);

  // Inside the channel the token's own commands still work; a read of the key comes wrapped.
  EXPECT_EQ(Unwrap(channelKey_, Send(Wrap(channelKey_, {0x80, 0xF8, 0x00, 0x02, 0x80}))).size(), 130u);

  // Taken before the refused commands; the count must be the same afterwards, as none of them may
  // reach the applet.
  const size_t before = seen.size();
  EXPECT_EQ(Send(apdu), (Bytes{0x69, 0x82}));  // the command set only inside the channel
  Bytes badPadding = Wrap(channelKey_, apdu);
  // Changing the last cipher byte spoils the final block, so the padding no longer checks out
  // after decryption. A wrong key, further down, ends in the same 0x6988.
  badPadding.back() ^= 0x01;
  EXPECT_EQ(Send(badPadding), (Bytes{0x69, 0x88}));
  Bytes badLength = Wrap(channelKey_, apdu);
  // The length byte now promises one byte more than follows, which is answered as a length error
  // and not as a failed decryption.
  badLength.pop_back();
  EXPECT_EQ(Send(badLength), (Bytes{0x67, 0x00}));
  EXPECT_EQ(Send(Wrap(Bytes(16, 0x77), apdu)), (Bytes{0x69, 0x88}));  // another key
  EXPECT_EQ(seen.size(), before);

  // The plain log holds the unwrapped APDUs.
  auto log = token_->PlainApduLog();
  EXPECT_NE(std::find(log.begin(), log.end(), apdu), log.end());
  token_->ClearLogs();
  EXPECT_TRUE(token_->PlainApduLog().empty());
  EXPECT_TRUE(token_->LinkLog().empty());
}

TEST_F(EmulatedTokenTest, LogsAreOffUnlessTurnedOnAndThenBounded) {
  std::vector<Bytes> seen;
  // The fixture turns logging on for token_, so the default state needs a token of its own.
  EmulatedToken& quiet = set_.AddToken("vid_1ea8&pid_c011", "", key_, /*secureChannel=*/false);
  quiet.SetApplet(std::make_unique<RecordingApplet>(Bytes{0x90, 0x00}, &seen));
  ASSERT_TRUE(set_.Open(quiet.DevicePath(), handle_));
  const Bytes pin{0x80, 0x18, 0x00, 0x00, 0x06, '1', '2', '3', '4', '5', '6'};
  EXPECT_EQ(Send(pin), (Bytes{0x90, 0x00}));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(quiet.PlainApduLog().empty());
  EXPECT_TRUE(quiet.LinkLog().empty());

  quiet.SetLogging(true, 3);
  // Five commands go out with a last byte of 0 to 4; with a limit of three, 2, 3 and 4 remain.
  for (uint8_t i = 0; i < 5; ++i) Send({0x80, 0x30, 0x00, i});
  const std::vector<Bytes> plain = quiet.PlainApduLog();
  ASSERT_EQ(plain.size(), 3u);  // the newest three, oldest dropped
  EXPECT_EQ(plain.front(), (Bytes{0x80, 0x30, 0x00, 0x02}));
  EXPECT_EQ(plain.back(), (Bytes{0x80, 0x30, 0x00, 0x04}));
  // Five Sends make ten link entries, a write and a read apiece, and the same limit applies to
  // them.
  EXPECT_EQ(quiet.LinkLog().size(), 3u);  // writes and reads together

  // Turning logging off also drops what was already recorded.
  quiet.SetLogging(false);
  EXPECT_TRUE(quiet.PlainApduLog().empty());
  Send(pin);
  EXPECT_TRUE(quiet.PlainApduLog().empty());
}

TEST_F(EmulatedTokenTest, WrappedCommandWithoutAKeyIsRefused) {
  EXPECT_EQ(Send(Wrap(channelKey_, {0x80, 0x30, 0x00, 0x00})), (Bytes{0x69, 0x85}));
}

TEST_F(EmulatedTokenTest, GetResponseChains) {
  std::vector<Bytes> seen;
  token_->SetApplet(std::make_unique<RecordingApplet>(Bytes{0x01, 0x02, 0x03, 0x90, 0x00}, &seen));
  // The number counts the 61xx answers given before the data: one to the command itself and one to
  // the first GET RESPONSE. The 03 is the length of the data without its status word.
  token_->SetGetResponseChain(2);
  EXPECT_EQ(Send({0x80, 0x30, 0x00, 0x00, 0x00}), (Bytes{0x61, 0x03}));
  EXPECT_EQ(Send({0x00, 0xC0, 0x00, 0x00, 0x03}), (Bytes{0x61, 0x03}));
  EXPECT_EQ(Send({0x00, 0xC0, 0x00, 0x00, 0x03}), (Bytes{0x01, 0x02, 0x03, 0x90, 0x00}));
  // The answer was handed over in full, so nothing is left to fetch.
  EXPECT_EQ(Send({0x00, 0xC0, 0x00, 0x00, 0x03}), (Bytes{0x69, 0x85}));
  // A bare status word needs no GET RESPONSE.
  EXPECT_EQ(Send({0x80, 0xDD, 0x00, 0x01, 0x00}), (Bytes{0x90, 0x00}));

  // With -1 the chain never delivers, which lets a host's own limit on repeats be tried.
  token_->SetGetResponseChain(-1);
  EXPECT_EQ(Send({0x80, 0x30, 0x00, 0x00, 0x00}), (Bytes{0x61, 0x03}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Send({0x00, 0xC0, 0x00, 0x00, 0x03}), (Bytes{0x61, 0x03}));
}

TEST_F(EmulatedTokenTest, FaultSwitches) {
  token_->SetAnswerFault(EmulatedToken::AnswerFault::Empty);
  EXPECT_TRUE(Send({0x80, 0xDD, 0x00, 0x01, 0x00}).empty());
  token_->SetAnswerFault(EmulatedToken::AnswerFault::OneByte);
  EXPECT_EQ(Send({0x80, 0xDD, 0x00, 0x01, 0x00}).size(), 1u);
  token_->SetAnswerFault(EmulatedToken::AnswerFault::None);

  token_->SetStatusWordFor(0xF8, 0x6A82, EmulatedToken::Scope::OutsideChannel);
  EXPECT_EQ(Send({0x80, 0xF8, 0x00, 0x02, 0x80}), (Bytes{0x6A, 0x82}));
  // No channel is up, so only the outside scope applies to this Send. The full answer also shows
  // that the second call replaced the earlier override for 0xF8.
  token_->SetStatusWordFor(0xF8, 0x6A82, EmulatedToken::Scope::InsideChannel);
  EXPECT_EQ(Send({0x80, 0xF8, 0x00, 0x02, 0x80}).size(), 130u);
  token_->ClearStatusWordOverrides();
  token_->SetPublicKeyAnswerLength(100);
  // 100 key bytes and the two status bytes.
  EXPECT_EQ(Send({0x80, 0xF8, 0x00, 0x02, 0x80}).size(), 102u);

  Bytes response;
  token_->SetExchangeFails(true);
  EXPECT_FALSE(Write({0x80, 0xDD, 0x00, 0x01, 0x00}));
  EXPECT_FALSE(Read(0x02, response));
  token_->SetExchangeFails(false);
  // This switch is separate from the one above, so reading the info block can fail on its own.
  token_->SetInfoReadFails(true);
  EXPECT_FALSE(Read(0x03, response, 64));
  token_->SetInfoReadFails(false);
  EXPECT_TRUE(Read(0x03, response, 64));

  // Requests that are not the vendor's.
  size_t moved = 0;
  uint8_t data[8] = {};
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 8, 0};
  const uint8_t unknownSub[6] = {0xFF, 0x09, 0, 0, 0, 0};
  EXPECT_FALSE(set_.Execute(handle_, inquiry, 6, ScsiDirection::FromDevice, data, 8, 50, moved));
  EXPECT_FALSE(set_.Execute(handle_, unknownSub, 6, ScsiDirection::FromDevice, data, 8, 50, moved));
  auto link = token_->LinkLog();
  ASSERT_FALSE(link.empty());
  // Refused requests are logged too, together with the timeout passed to Execute.
  EXPECT_TRUE(link.back().failed);
  EXPECT_EQ(link.back().timeoutSeconds, 50u);
}

TEST_F(EmulatedTokenTest, RemovalKillsHandlesAndReinsertionPowerCycles) {
  std::vector<Bytes> seen;
  int powerCycles = 0;
  token_->SetApplet(std::make_unique<RecordingApplet>(Bytes{0x90, 0x00}, &seen, &powerCycles));
  InstallKey(channelKey_);
  EmulatedToken& second = set_.AddToken("VID_1EA8&PID_C012", "/Emulated/Other", key_);

  std::vector<UsbDeviceEntry> devices;
  ASSERT_TRUE(set_.ListUsbDevices(devices));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].vidPid, "VID_1EA8&PID_C012");
  std::string function;
  std::vector<std::string> nodes;
  // The way from a listed device to something that can be opened: device name, storage function,
  // then the CD-ROM node whose path Open takes.
  ASSERT_TRUE(set_.FindStorageFunction(devices[1].name, function));
  ASSERT_TRUE(set_.ListCdromNodes(function, nodes));
  EXPECT_EQ(nodes, (std::vector<std::string>{"/Emulated/Other"}));
  uint32_t other = 0;
  EXPECT_TRUE(set_.Open("/emulated/other", other));  // paths compare without case
  EXPECT_EQ(set_.Find("/EMULATED/OTHER"), &second);

  const std::string path = token_->DevicePath();
  ASSERT_TRUE(set_.Remove(path));
  EXPECT_FALSE(set_.IsPresent(path));
  EXPECT_FALSE(Write({0x80, 0xDD, 0x00, 0x01, 0x00}));
  uint32_t refused = 0;
  EXPECT_FALSE(set_.Open(path, refused));
  devices.clear();
  ASSERT_TRUE(set_.ListUsbDevices(devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].vidPid, "VID_1EA8&PID_C012");

  ASSERT_TRUE(set_.Insert(path));
  // Removal and insertion together count as one power cycle, and the channel key is lost with it.
  EXPECT_EQ(powerCycles, 1);
  EXPECT_FALSE(token_->ChannelActive());
  EXPECT_FALSE(Write({0x80, 0xDD, 0x00, 0x01, 0x00}));  // the old handle stays dead
  // Open overwrites handle_, so the old number is kept to be closed at the end.
  const uint32_t dead = handle_;
  ASSERT_TRUE(set_.Open(path, handle_));
  // With a channel still up, this command in clear would be answered 0x6982.
  EXPECT_EQ(Send({0x80, 0x30, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));  // no channel any more

  // A handle that died with the removal can still be closed, and the count must come down to zero
  // with it.
  set_.Close(dead);
  set_.Close(handle_);
  set_.Close(other);
  EXPECT_EQ(set_.OpenHandleCount(), 0u);
}

TEST_F(EmulatedTokenTest, AppletSeesTheTokensKeyAndIdentity) {
  const Bytes modulus = token_->PublicModulus();
  ASSERT_EQ(modulus.size(), 128u);
  // The top byte stays zero so that the number is below the 1024-bit modulus, as raw RSA requires;
  // otherwise it would not come back unchanged.
  Bytes message(128, 0x00);
  message[127] = 0x42;
  message[64] = 0x17;
  Bytes cipher, back;
  ASSERT_TRUE(key_->PublicRaw(message, cipher));
  ASSERT_TRUE(token_->RsaPrivateRaw(cipher, back));
  EXPECT_EQ(back, message);
  EXPECT_FALSE(token_->RsaPrivateRaw(modulus, back));  // not below the modulus
  // A shorter input is refused, not filled up to 128 bytes.
  EXPECT_FALSE(token_->RsaPrivateRaw(Bytes(127, 1), back));
  EmulatedToken& other = set_.AddToken("vid_1ea8&pid_c012");
  EXPECT_NE(other.SerialNumber(), token_->SerialNumber());
  EXPECT_EQ(other.UsbId(), "vid_1ea8&pid_c012");
}

}  // namespace
