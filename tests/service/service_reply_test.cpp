// The library's reading of replies, against a scripted peer that answers each request as told.
#include "tests/service/service_fixture.h"

namespace service_test {
namespace {

// Puts canned replies in front of the transport calls and checks the return code, the output
// fields written or left alone, and in some tests whether the pipe is still connected. Reply wraps
// a code and items into a maker that scrambles them once the session key is known. WithPeer runs
// one operation against a separate peer process, then closes the pipe and stops the peer, so each
// case negotiates its own key. Outputs are often filled beforehand, so that a field left alone can
// be told from one that was cleared.
const Bytes kHandle = {0x21, 0x43, 0x65, 0x07};  // 0x07654321
const Bytes kCommand = {0x80, 0x50, 0x00, 0x00, 0x08};

// Replies with `code` and the items, scrambled with the session key.
ReplyMaker Reply(int32_t code, std::vector<TLVStruct> items) {
  // The request code is ignored, so a case can answer with the code of a different request. Code
  // and items are captured by value because the maker runs after this function has returned.
  return [code, items](int32_t, const uint8_t* key) { return MakeReply(code, items, key); };
}

class ServiceReplyTest : public ServicePathTest {
 protected:
  // Runs `operation` against a fresh scripted peer and ends the peer afterwards.
  template <typename Operation>
  void WithPeer(ReplyMaker reply, KeyExchangeMaker keyExchange, Operation operation) {
    // With a null keyExchange the peer completes the key exchange normally, which the cases about
    // later replies depend on.
    const pid_t peer = StartScriptedPeer(std::move(reply), std::move(keyExchange));
    operation();
    // The pipe is closed on this side first, so the next call starts unconnected and with a new
    // key exchange.
    CloseServicePipe();
    StopAndForget(peer);
  }
};

// Results travel as decimal text: 27010 is 0x6982 and 36864 is 0x9000. Only an error status may
// come without a data item; 9000 and 0 need one, even if it is empty. The {9, 9} put into the
// answer survives a malformed reply, while a well-formed one replaces it, if need be with nothing.
TEST_F(ServiceReplyTest, ExchangeReplies) {
  struct Case {
    const char* name;
    ReplyMaker reply;
    int expected;
    Bytes answer;
  } cases[] = {
      {"status word without data", Reply(0x1008, {ResultItem("27010")}), 0x6982, {}},
      {"status word with another item: its value is the answer",
       Reply(0x1008, {ResultItem("27010"), BytesItem(4, kHandle)}), 0x6982, kHandle},
      {"9000 without data", Reply(0x1008, {ResultItem("36864")}), TR_BAD_REPLY, {9, 9}},
      {"0 without data", Reply(0x1008, {ResultItem("0")}), TR_BAD_REPLY, {9, 9}},
      {"9000 with data", Reply(0x1008, {ResultItem("36864"), BytesItem(7, {1, 2})}), 0x9000, {1, 2}},
      {"9000 with empty data", Reply(0x1008, {ResultItem("36864"), BytesItem(7, {})}), 0x9000, {}},
      {"negative result", Reply(0x1008, {ResultItem("-1"), BytesItem(7, {})}), -1, {}},
      {"result not a number", Reply(0x1008, {ResultItem("90x0"), BytesItem(7, {1})}), TR_BAD_REPLY, {9, 9}},
      {"result overflows", Reply(0x1008, {ResultItem("99999999999"), BytesItem(7, {1})}), TR_BAD_REPLY, {9, 9}},
      {"result empty", Reply(0x1008, {ResultItem(""), BytesItem(7, {1})}), TR_BAD_REPLY, {9, 9}},
      {"result not first", Reply(0x1008, {BytesItem(7, {1}), ResultItem("36864")}), TR_BAD_REPLY, {9, 9}},
      {"reply to another request", Reply(0x1004, {ResultItem("36864"), BytesItem(7, {1})}), TR_BAD_REPLY, {9, 9}},
      {"body not scrambled",
       [](int32_t, const uint8_t*) {
         // Without a key the body stays plain, so undoing the scrambling with the session key
         // gives bytes that do not parse as items.
         return MakeReply(0x1008, {ResultItem("36864"), BytesItem(7, {1})}, nullptr);
       },
       TR_BAD_REPLY,
       {9, 9}},
  };
  for (const Case& c : cases) {
    WithPeer(c.reply, nullptr, [&] {
      DeviceOpenInfo info = Record();
      Bytes answer = {9, 9};
      EXPECT_EQ(Exchange(info, kCommand, answer), c.expected) << c.name;
      EXPECT_EQ(answer, c.answer) << c.name;
    });
  }
}

// The items are stored as they are read, in the order result, handle, key, modulus, so a reply
// that breaks off keeps the fields before the break and leaves later ones untouched. A key or
// modulus that is too long is no error: the field is emptied and the call still returns the
// service's result. 268435504 is 0x10000030, passed on as TR_INFO_FAILED.
TEST_F(ServiceReplyTest, ConnectReplies) {
  const Bytes modulus(128, 0x3C);
  struct Case {
    const char* name;
    std::vector<TLVStruct> items;
    int expected;
    uint32_t handle;
    Bytes channelKey;
    Bytes modulus;
  } cases[] = {
      {"20-byte key",
       {ResultItem("0"), BytesItem(4, kHandle), BytesItem(5, Bytes(20, 0x11)), BytesItem(6, modulus)},
       0, 0x07654321, Bytes(20, 0x11), modulus},
      {"40-byte key leaves the key empty",
       {ResultItem("0"), BytesItem(4, kHandle), BytesItem(5, Bytes(40, 0x11)), BytesItem(6, modulus)},
       0, 0x07654321, {}, modulus},
      {"129-byte modulus leaves it empty",
       {ResultItem("0"), BytesItem(4, kHandle), BytesItem(5, {}), BytesItem(6, Bytes(129, 1))},
       0, 0x07654321, {}, {}},
      {"service result passed on",
       {ResultItem("268435504"), BytesItem(4, kHandle), BytesItem(5, {}), BytesItem(6, {})},
       TR_INFO_FAILED, 0x07654321, {}, {}},
      {"modulus missing: what came before stays",
       {ResultItem("0"), BytesItem(4, kHandle), BytesItem(5, Bytes(16, 0x22))},
       TR_BAD_REPLY, 0x07654321, Bytes(16, 0x22), Bytes(4, 0xEE)},
      {"handle shorter than 4 bytes",
       {ResultItem("0"), BytesItem(4, {1, 2, 3}), BytesItem(5, {}), BytesItem(6, modulus)},
       TR_BAD_REPLY, 7, Bytes(16, 0xEE), Bytes(4, 0xEE)},
  };
  for (const Case& c : cases) {
    WithPeer(Reply(0x100A, c.items), nullptr, [&] {
      DeviceOpenInfo info = Record();
      // The 0xEE filling separates three outcomes: replaced, emptied and never written. It also
      // shows that a received key replaces the old one rather than being appended to it.
      info.ChannelKey.Append(ToArray(Bytes(16, 0xEE)));
      info.tokenPublicModulus.Append(ToArray(Bytes(4, 0xEE)));
      EXPECT_EQ(TransportConnect(info), c.expected) << c.name;
      EXPECT_EQ(info.deviceHandle, c.handle) << c.name;
      EXPECT_EQ(ToBytes(info.ChannelKey), c.channelKey) << c.name;
      EXPECT_EQ(ToBytes(info.tokenPublicModulus), c.modulus) << c.name;
    });
  }
}

TEST_F(ServiceReplyTest, OpenAndCloseReplies) {
  WithPeer(Reply(0x1004, {ResultItem("5"), BytesItem(4, kHandle)}), nullptr, [&] {
    DeviceOpenInfo info;
    const EnumeratedDevice device = Enumerated();
    EXPECT_EQ(TransportOpen(device, info), 5);  // the service's result, handle stored all the same
    EXPECT_EQ(info.deviceHandle, 0x07654321u);
    EXPECT_TRUE(info.device.path == device.path);
  });
  // A handle of three bytes is rejected before anything is stored, so neither the handle nor the
  // device reaches the record.
  WithPeer(Reply(0x1004, {ResultItem("0"), BytesItem(4, {1, 2, 3})}), nullptr, [&] {
    DeviceOpenInfo info;
    EXPECT_EQ(TransportOpen(Enumerated(), info), TR_BAD_REPLY);
    EXPECT_EQ(info.deviceHandle, 0u);
    EXPECT_TRUE(info.device.path.IsEmpty());
  });
  // Close stores the handle named in the reply, here zero, over the one the record held.
  WithPeer(Reply(0x1006, {ResultItem("0"), BytesItem(4, {0, 0, 0, 0})}), nullptr, [&] {
    DeviceOpenInfo info = Record();
    info.ChannelKey.Append(ToArray(Bytes(16, 0x44)));
    EXPECT_EQ(TransportClose(info), 0);
    EXPECT_EQ(info.deviceHandle, 0u);
    EXPECT_EQ(info.ChannelKey.Length(), 16u);  // left as it was
  });
}

TEST_F(ServiceReplyTest, KeyExchangeReplies) {
  auto keyReply = [](int32_t code, const char* result, size_t randomLength) -> KeyExchangeMaker {
    // The server's random is copied up to randomLength, so that must not exceed the 16 bytes
    // provided. The reply is built without a key because no session key exists yet.
    return [=](const uint8_t* server) {
      return MakeReply(code, {ResultItem(result), BytesItem(7, Bytes(server, server + randomLength))}, nullptr);
    };
  };
  struct Case {
    const char* name;
    KeyExchangeMaker keyExchange;
    int expected;
  } cases[] = {
      {"15-byte random", keyReply(0x100C, "0", 15), TR_BAD_KEY_EXCHANGE},
      {"service refuses", keyReply(0x100C, "7", 16), 7},
      {"result not a number", keyReply(0x100C, "seven", 16), TR_BAD_REPLY},
      {"reply to another request", keyReply(0x1008, "0", 16), TR_BAD_REPLY},
      {"random missing",
       [](const uint8_t*) { return MakeReply(0x100C, {ResultItem("0")}, nullptr); },
       TR_BAD_REPLY},
  };
  for (const Case& c : cases) {
    // The exchange reply is valid, so the expected code of each case can only come from the key
    // exchange. A 15-byte random parses as an item but has the wrong length, hence a code
    // different from TR_BAD_REPLY.
    WithPeer(Reply(0x1008, {ResultItem("36864"), BytesItem(7, {1})}), c.keyExchange, [&] {
      DeviceOpenInfo info = Record();
      Bytes answer;
      EXPECT_EQ(Exchange(info, kCommand, answer), c.expected) << c.name;
    });
  }
}

TEST_F(ServiceReplyTest, ReplySizeLimitAndBrokenPipes) {
  // Header 8 + result item 13 + data item header 8: the data fills the rest of 0x8400 bytes.
  const size_t fill = PIPE_MAX_MESSAGE_LENGTH - 29;
  // The result item is 8 header bytes plus the 5 digits of 36864. With fill at 33792 - 29 = 33763,
  // the message is exactly 33792 bytes, the longest accepted; one more byte fails in the table
  // below.
  WithPeer(Reply(0x1008, {ResultItem("36864"), BytesItem(7, Bytes(fill, 0x5A))}), nullptr, [&] {
    DeviceOpenInfo info = Record();
    Bytes answer;
    EXPECT_EQ(Exchange(info, kCommand, answer), 0x9000);
    EXPECT_EQ(answer.size(), fill);
    EXPECT_TRUE(IsServicePipeConnected());
  });
  struct Case {
    const char* name;
    ReplyMaker reply;
    int replyTimeoutMs;  // 0: the fixture's
  } broken[] = {
      {"one byte too long", Reply(0x1008, {ResultItem("36864"), BytesItem(7, Bytes(fill + 1, 0x5A))}), 0},
      {"peer goes away", [](int32_t, const uint8_t*) { return Bytes(); }, 0},
      {"peer never answers",
       [](int32_t, const uint8_t*) {
         for (;;) Pause(1000);  // until the peer is killed
         // Never reached, but it gives the lambda the Bytes return type that ReplyMaker needs.
         return Bytes();
       },
       1000},
  };
  for (const Case& c : broken) {
    // Set before each case, so the silent peer is given up after 1000 ms and the others keep the
    // usual bound.
    SetServicePipeReplyTimeoutMs(c.replyTimeoutMs > 0 ? c.replyTimeoutMs : kWaitMs);
    WithPeer(c.reply, nullptr, [&] {
      DeviceOpenInfo info = Record();
      Bytes answer;
      EXPECT_EQ(Exchange(info, kCommand, answer), TR_PIPE_READ_FAILED) << c.name;
      EXPECT_FALSE(IsServicePipeConnected()) << c.name;  // reset for the next operation
    });
  }
}

}  // namespace
}  // namespace service_test
