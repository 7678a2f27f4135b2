/*
 * Checks the bytes that pipe messages put on the wire and how they are read back. The helpers
 * build the expected bytes independently of the message classes: Item makes one tag, length and
 * value record, Concat joins records into a body, Xor scrambles it and Wire puts the plain header
 * in front. Requests are packed by the library and compared with such bytes, while replies are
 * built by the helpers and given to Decode. The later tests cover cut or oversized input, the
 * scrambling and key derivation functions, and the parsing of result texts and handles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/pipe_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const ByteArray& array) { return Bytes(array.Data(), array.Data() + array.Length()); }
ByteArray ToArray(const Bytes& bytes) { return ByteArray(bytes.data(), static_cast<uint32_t>(bytes.size())); }
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes the low byte first whatever the byte order of the host, so 0x1005 becomes 05 10 00 00.
void PutLe(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// The length field counts the value alone, without the eight bytes of tag and length. Item(4,
// kHandle) is therefore 12 bytes long and carries the length 4.
Bytes Item(uint32_t tag, const Bytes& value) {
  Bytes out;
  PutLe(out, tag);
  PutLe(out, static_cast<uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// The key index starts at the first body byte and wraps after 16, so this must be applied to the
// whole body and not item by item. The body is taken by value, which leaves the caller's copy
// plain.
Bytes Xor(Bytes body, const uint8_t* key) {
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= key[i % 16];
  return body;
}
// The header has the same layout as an item, with the message code in place of the tag. It travels
// plain, so Xor has to be applied to the body before this call.
Bytes Wire(uint32_t code, const Bytes& body) { return Concat({Item(code, body)}); }

constexpr uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// The three fields appear in kDescription as path, kind and usbId joined by '|', so both must
// change together.
EnumeratedDevice Token() {
  EnumeratedDevice device;
  device.path = "/emulated/sg0";
  device.kind = 1;
  device.usbId = "vid_1ea8&pid_c011";
  return device;
}
const Bytes kDescription = Text("/emulated/sg0|1|vid_1ea8&pid_c011");
const Bytes kHandle = {0x04, 0x03, 0x02, 0x01};  // 0x01020304

TEST(PipeMessageTest, CloseRequestIsByteExact) {
  // The expected bytes are literals, so a mistake in Item, Xor or Wire cannot hide here. The first
  // body byte is 04 XOR 11 = 15, and the handle's low byte, at body offset 8, is 04 XOR 99 = 9D.
  PipeCloseRequest request;
  request.SetSessionKey(kKey, 16);
  ByteArray out;
  request.Pack(out, 0x01020304);
  // 05 10 00 00 | 0C 00 00 00 | (04 00 00 00 04 00 00 00 04 03 02 01) XOR key
  const Bytes expected = {0x05, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x15, 0x22, 0x33, 0x44,
                          0x51, 0x66, 0x77, 0x88, 0x9D, 0xA9, 0xB9, 0xCD};
  EXPECT_EQ(ToBytes(out), expected);
}

TEST(PipeMessageTest, EveryRequestPacksItsItemsInOrderAndScrambled) {
  const Bytes command = {0x80, 0x50, 0x00, 0x00, 0x00};
  const Bytes channelKey(16, 0x5A);
  const Bytes random = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ByteArray open, connect, exchange, close, keyExchange;
  {
    PipeOpenRequest m;
    m.SetSessionKey(kKey, 16);
    m.Pack(open, Token());
  }
  {
    PipeConnectRequest m;
    m.SetSessionKey(kKey, 16);
    m.Pack(connect, 0x01020304, Token());
  }
  {
    PipeExchangeRequest m;
    m.SetSessionKey(kKey, 16);
    m.Pack(exchange, 0x01020304, Token(), ToArray(channelKey), ToArray(command));
  }
  {
    PipeCloseRequest m;
    m.SetSessionKey(kKey, 16);
    m.Pack(close, 0x01020304);
  }
  {
    PipeKeyExchangeRequest m;
    m.SetSessionKey(kKey, 16);  // the key exchange is never scrambled
    m.Pack(keyExchange, ToArray(random));
  }
  EXPECT_EQ(ToBytes(open), Wire(0x1003, Xor(Item(1, kDescription), kKey)));
  EXPECT_EQ(ToBytes(connect), Wire(0x1009, Xor(Concat({Item(4, kHandle), Item(1, kDescription)}), kKey)));
  // Items follow a fixed order that is not the order of their tags: 4, 1, 5, 7. Whole messages are
  // compared, so a swapped pair fails even if each item is right.
  EXPECT_EQ(ToBytes(exchange),
            Wire(0x1007, Xor(Concat({Item(4, kHandle), Item(1, kDescription), Item(5, channelKey), Item(7, command)}),
                             kKey)));
  EXPECT_EQ(ToBytes(close), Wire(0x1005, Xor(Item(4, kHandle), kKey)));
  EXPECT_EQ(ToBytes(keyExchange), Wire(0x100B, Item(7, random)));
}

TEST(PipeMessageTest, WithoutKeyBodiesTravelPlainAndEmptyMessageIsHeaderOnly) {
  ByteArray out;
  PipeCloseRequest close;
  close.Pack(out, 0x01020304);
  EXPECT_EQ(ToBytes(out), Wire(0x1005, Item(4, kHandle)));
  // With no items the length is 0 and the key has nothing to act on. Encode must also replace what
  // the close request left in the same buffer, or more than eight bytes would remain.
  PipeMessage empty(0x1004);
  empty.SetSessionKey(kKey, 16);
  empty.Encode(out);
  EXPECT_EQ(ToBytes(out), (Bytes{0x04, 0x10, 0, 0, 0, 0, 0, 0}));
}

TEST(PipeMessageTest, EveryReplyKindDecodesFromScrambledWireForm) {
  struct Case {
    int32_t code;
    Bytes body;
    std::vector<uint32_t> tags;
  } cases[] = {
      {0x1004, Concat({Item(8, Text("0")), Item(4, kHandle)}), {8, 4}},
      {0x1006, Concat({Item(8, Text("0")), Item(4, kHandle)}), {8, 4}},
      {0x1008, Concat({Item(8, Text("36864")), Item(7, {0x01, 0x02})}), {8, 7}},
      {0x100A, Concat({Item(8, Text("0")), Item(4, kHandle), Item(5, Bytes(16, 7)), Item(6, Bytes(128, 9))}),
       {8, 4, 5, 6}},
      {0x100C, Concat({Item(8, Text("0")), Item(7, Bytes(16, 3))}), {8, 7}},
  };
  for (const Case& c : cases) {
    // The key is set on the reply in every case, so Decode has to leave the 0x100C body plain by
    // looking at the code in the header.
    const bool scrambled = c.code != 0x100C;
    const Bytes wire = Wire(static_cast<uint32_t>(c.code), scrambled ? Xor(c.body, kKey) : c.body);
    // The 0 is a placeholder: the code is expected to come from the decoded header.
    PipeMessage reply(0);
    reply.SetSessionKey(kKey, 16);
    ASSERT_TRUE(reply.Decode(ToArray(wire))) << c.code;
    EXPECT_EQ(reply.Code(), c.code);
    ASSERT_EQ(reply.ItemCount(), static_cast<int32_t>(c.tags.size())) << c.code;
    // Putting the items together again from tag and value checks lengths, contents and order in a
    // single comparison with the plain body.
    Bytes rebuilt;
    for (int32_t i = 0; i < reply.ItemCount(); ++i) {
      TLVStruct item;
      ASSERT_TRUE(reply.GetItem(i, item));
      EXPECT_EQ(item.GetTag(), c.tags[static_cast<size_t>(i)]);
      rebuilt = Concat({rebuilt, Item(item.GetTag(), ToBytes(item.GetValue()))});
    }
    EXPECT_EQ(rebuilt, c.body) << c.code;
    // And the message encodes back to the same wire form.
    ByteArray again;
    reply.Encode(again);
    EXPECT_EQ(ToBytes(again), wire) << c.code;
  }
}

TEST(PipeMessageTest, TruncatedAndOddInputs) {
  const Bytes body = Concat({Item(8, Text("0")), Item(4, kHandle)});
  const Bytes wire = Wire(0x1004, body);
  {
    PipeMessage reply(0x1004);
    // The body is 9 + 12 = 21 bytes and the header says so, but only 20 follow. The message is
    // refused as a whole, and not even the complete first item is kept.
    EXPECT_FALSE(reply.Decode(ToArray(Bytes(wire.begin(), wire.end() - 1))));  // header says more
    EXPECT_EQ(reply.ItemCount(), 0);
    // Seven bytes are one short of a header.
    EXPECT_FALSE(reply.Decode(ToArray(Bytes(wire.begin(), wire.begin() + 7))));
  }
  {
    // A body whose last item is cut keeps the whole items before it.
    Bytes cut = Concat({Item(8, Text("0")), Bytes{4, 0, 0, 0, 4, 0, 0, 0, 1}});
    // Here the header's length matches the body, and only the last item claims four value bytes
    // where one is left. Decode still returns true, so success does not mean that each item
    // arrived; callers have to check the count or the tags.
    PipeMessage reply(0);
    ASSERT_TRUE(reply.Decode(ToArray(Wire(0x1004, cut))));
    EXPECT_EQ(reply.ItemCount(), 1);
  }
  {
    // 31 items: the first 30 are kept.
    Bytes many;
    for (int i = 0; i < 31; ++i) many = Concat({many, Item(7, {static_cast<uint8_t>(i)})});
    PipeMessage reply(0);
    ASSERT_TRUE(reply.Decode(ToArray(Wire(0x1008, many))));
    EXPECT_EQ(reply.ItemCount(), 30);
    TLVStruct item;
    EXPECT_TRUE(reply.GetItem(29, item));
    // Each value equals its index, so 29 in the last place shows that the surplus item at the end
    // was dropped and no earlier one.
    EXPECT_EQ(item.GetValue().At(0), 29);
    EXPECT_FALSE(reply.GetItem(30, item));
    EXPECT_FALSE(reply.GetItem(-1, item));
  }
}

TEST(PipeMessageTest, ScrambleAndKeyDerivation) {
  Bytes body(40);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  Bytes out(body.size());
  // The room argument works both ways: it passes in the size of the output buffer and, when that
  // is too small, returns the size needed.
  uint32_t room = static_cast<uint32_t>(out.size());
  ASSERT_TRUE(ScrambleMessageBody(body.data(), 40, out.data(), &room, kKey));
  // Offset 16 is back at key byte 0, and 33 = 2 * 16 + 1 uses key byte 1.
  EXPECT_EQ(out[16], body[16] ^ kKey[0]);
  EXPECT_EQ(out[33], body[33] ^ kKey[1]);
  Bytes back(body.size());
  room = 40;
  ASSERT_TRUE(ScrambleMessageBody(out.data(), 40, back.data(), &room, kKey));
  EXPECT_EQ(back, body);
  // Too little room: nothing written, the needed length reported.
  Bytes small(8, 0xEE);
  room = 8;
  EXPECT_FALSE(ScrambleMessageBody(body.data(), 40, small.data(), &room, kKey));
  EXPECT_EQ(room, 40u);
  EXPECT_EQ(small, Bytes(8, 0xEE));

  uint8_t client[16], server[16], key[16];
  int32_t length = 0;
  for (int i = 0; i < 16; ++i) {
    client[i] = static_cast<uint8_t>(0xA0 + i);
    // Each key byte is client XOR server: A0 XOR 0F = AF at index 0. Index 3 is chosen to cancel
    // out, A3 XOR A3 = 0, because a zero key byte would leave the body bytes under it unscrambled.
    server[i] = static_cast<uint8_t>(i == 3 ? 0xA3 : 0x0F);
  }
  EXPECT_TRUE(DerivePipeSessionKey(client, server, key, &length));
  EXPECT_EQ(length, 16);
  EXPECT_EQ(key[0], 0xAF);
  EXPECT_EQ(key[3], 0x01);  // a zero byte becomes 0x01
  // Equal randoms cancel in all 16 places, so the whole key consists of replaced bytes.
  EXPECT_TRUE(DerivePipeSessionKey(client, client, key, &length));
  EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0x01));
}

TEST(PipeMessageTest, ResultTextIsStrictlyDecimal) {
  // The accepted range ends at the largest int32_t, 2147483647; one more is refused and does not
  // wrap to a negative number. Blanks, a plus sign, a hex prefix and trailing letters are refused
  // too, while a leading minus is allowed if digits follow.
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"36864", true, 0x9000},
      {"27010", true, 0x6982},
      {"268435574", true, 0x10000076},
      {"-1", true, -1},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"99999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"0x10", false, 0},
      {"+5", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so a parser that reports success without storing a value is caught.
    int32_t value = 12345;
    EXPECT_EQ(ParsePipeResult(ByteArray(c.text), value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  uint32_t handle = 0;
  // A handle is four bytes, low byte first, so three bytes are refused.
  EXPECT_FALSE(ReadPipeHandle(ToArray({1, 2, 3}), handle));
  EXPECT_TRUE(ReadPipeHandle(ToArray(kHandle), handle));
  EXPECT_EQ(handle, 0x01020304u);
}

}  // namespace
