// A message read from the device-service pipe: the wire form, the scrambled body, its items and
// the item readers the two ends use (result text, token number).
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "transport/pipe_message.h"

namespace {

void ReadItems(const PipeMessage& message) {
  for (int32_t i = 0; i < message.ItemCount(); ++i) {
    TLVStruct item;
    FUZZ_CHECK(message.GetItem(i, item));
    int32_t result = 0;
    if (ParsePipeResult(item.GetValue(), result)) {
      const std::string text(reinterpret_cast<const char*>(item.GetValue().Data()), item.GetValueLength());
      FUZZ_CHECK(std::strtoll(text.c_str(), nullptr, 10) == result);
    }
    uint32_t handle = 0;
    FUZZ_CHECK(ReadPipeHandle(item.GetValue(), handle) == (item.GetValueLength() >= 4));
  }
  TLVStruct none;
  FUZZ_CHECK(!message.GetItem(message.ItemCount(), none));
  FUZZ_CHECK(!message.GetItem(-1, none));
}

}  // namespace

// Input: a flag byte (bit 0: the body is scrambled), with it a 16-byte session key, then the
// message as received.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > PIPE_MAX_MESSAGE_LENGTH + 17) return 0;
  fuzz::Input input(data, size);
  const bool scrambled = (input.Byte() & 1) != 0;
  fuzz::Bytes key;
  if (scrambled) {
    key = input.Take(PIPE_SESSION_KEY_LENGTH);
    key.resize(PIPE_SESSION_KEY_LENGTH, 0);
  }
  const ByteArray wire = fuzz::ToArray(input.Rest());

  PipeMessage message(0);
  if (scrambled) message.SetSessionKey(key.data(), static_cast<int32_t>(key.size()));
  if (!message.Decode(wire)) {
    FUZZ_CHECK(message.Code() == 0 && message.ItemCount() == 0);
    return 0;
  }
  FUZZ_CHECK(message.ItemCount() <= PIPE_MAX_ITEMS);
  ReadItems(message);

  // What was read encodes and reads back to the same items (a body of 8 bytes or fewer, one
  // empty item, reads as no items at all).
  ByteArray again;
  message.Encode(again);
  if (again.Length() <= 16) return 0;
  PipeMessage reread(0);
  if (scrambled) reread.SetSessionKey(key.data(), static_cast<int32_t>(key.size()));
  FUZZ_CHECK(reread.Decode(again));
  FUZZ_CHECK(reread.Code() == message.Code() && reread.ItemCount() == message.ItemCount());
  for (int32_t i = 0; i < message.ItemCount(); ++i) {
    TLVStruct a, b;
    message.GetItem(i, a);
    reread.GetItem(i, b);
    FUZZ_CHECK(a.GetTag() == b.GetTag() && a.GetValue() == b.GetValue());
  }

  // Scrambling is its own inverse and refuses a short output.
  ByteArray body(wire.Length() > 8 ? wire.Mid(8, ByteArray::kToEnd) : ByteArray());
  if (!key.empty() && body.Length() != 0) {
    fuzz::Bytes out(body.Length());
    uint32_t room = body.Length() - 1;
    FUZZ_CHECK(!ScrambleMessageBody(body.Data(), body.Length(), out.data(), &room, key.data()));
    FUZZ_CHECK(room == body.Length());
    room = body.Length();
    FUZZ_CHECK(ScrambleMessageBody(body.Data(), body.Length(), out.data(), &room, key.data()));
    FUZZ_CHECK(ScrambleMessageBody(out.data(), room, out.data(), &room, key.data()));
    FUZZ_CHECK(std::memcmp(out.data(), body.Data(), body.Length()) == 0);
  }
  return 0;
}
