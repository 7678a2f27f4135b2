/*
 * Builds and parses the messages exchanged with the device service, and converts result codes and
 * handles to and from item values. A request's Pack adds its items in a fixed order and then
 * encodes them; a reader decodes into a message and fetches the items by index. A session key set
 * beforehand makes Encode and Decode pass the body through the same XOR, so both ends must hold
 * the same key.
 */
#include "transport/pipe_message.h"

#include <cstdio>

#include "common/secure_wipe.h"

PipeMessage::PipeMessage(int32_t code) : code_(code) {}

PipeMessage::~PipeMessage() {
  items_.clear();  // each item wipes its value
  // The key belongs to the caller, so it is only forgotten here; wiping it is the owner's job.
  sessionKey_ = nullptr;
  sessionKeyLength_ = 0;
}

void PipeMessage::AddItem(const TLVStruct& item) { items_.push_back(item); }

void PipeMessage::AddItem(uint32_t tag, const ByteArray& value) { items_.push_back(MakePipeItem(tag, value)); }

bool PipeMessage::GetItem(int32_t index, TLVStruct& out) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
  out = items_[static_cast<size_t>(index)];
  return true;
}

// The XOR uses 16 key bytes whatever positive length is given, so the buffer must hold that many.
void PipeMessage::SetSessionKey(const uint8_t* key, int32_t length) {
  sessionKey_ = key;
  sessionKeyLength_ = key != nullptr && length > 0 ? length : 0;
}

// The key exchange travels plain even when a key is set, because its two randoms are what the next
// key is made from.
bool PipeMessage::Scrambles() const {
  return code_ != PIPE_MSG_KEY_EXCHANGE_REQUEST && code_ != PIPE_MSG_KEY_EXCHANGE_REPLY &&
         sessionKeyLength_ != 0 && sessionKey_ != nullptr;
}

void PipeMessage::Encode(ByteArray& out) const {
  ByteArray body;
  for (const TLVStruct& item : items_) body.Append(item.Encode());
  if (Scrambles()) {
    // Scrambling works in place and covers the tags and lengths of the inner items too; only the
    // outer code and body length stay readable.
    uint32_t room = body.Length();
    ScrambleMessageBody(body.Data(), body.Length(), body.Data(), &room, sessionKey_);
  }
  TLVStruct wire;
  wire.SetTag(static_cast<uint32_t>(code_));
  wire.SetValue(body);
  out = wire.Encode();
}

bool PipeMessage::Decode(const ByteArray& in) {
  TLVStruct wire;
  if (TLVStruct::Decode(in, wire) == 0) return false;
  // The code must be taken over before Scrambles() is asked, since the answer depends on it: a
  // message built with code 0 that receives 0x100B must leave the body as it is.
  code_ = static_cast<int32_t>(wire.GetTag());
  ByteArray body(wire.GetValue());
  if (Scrambles()) {
    uint32_t room = body.Length();
    ScrambleMessageBody(body.Data(), body.Length(), body.Data(), &room, sessionKey_);
  }
  TLVContainer container;
  const int32_t count = container.Parse(body);
  // A body that yields no items still counts as decoded, so readers must check what GetItem
  // returns.
  for (int32_t i = 0; i < count; ++i) {
    TLVStruct item;
    if (container.GetAt(i, item)) items_.push_back(item);
  }
  return true;
}

void PipeOpenRequest::Pack(ByteArray& out, const EnumeratedDevice& device) {
  AddItem(PIPE_TAG_DEV_DESC, device.Describe());
  Encode(out);
}

void PipeCloseRequest::Pack(ByteArray& out, uint32_t deviceHandle) {
  AddItem(MakePipeHandleItem(deviceHandle));
  Encode(out);
}

void PipeExchangeRequest::Pack(ByteArray& out, uint32_t deviceHandle, const EnumeratedDevice& device,
                               const ByteArray& channelKey, const ByteArray& command) {
  // The service looks for the handle at index 0 and the command at index 3, so the order of these
  // four items is part of the format.
  AddItem(MakePipeHandleItem(deviceHandle));
  AddItem(PIPE_TAG_DEV_DESC, device.Describe());
  AddItem(PIPE_TAG_CHANNEL_KEY, channelKey);
  AddItem(PIPE_TAG_DATA, command);
  Encode(out);
}

void PipeConnectRequest::Pack(ByteArray& out, uint32_t deviceHandle, const EnumeratedDevice& device) {
  AddItem(MakePipeHandleItem(deviceHandle));
  AddItem(PIPE_TAG_DEV_DESC, device.Describe());
  Encode(out);
}

void PipeKeyExchangeRequest::Pack(ByteArray& out, const ByteArray& clientRandom) {
  AddItem(PIPE_TAG_DATA, clientRandom);
  Encode(out);
}

void PipeSessionKey::Wipe() {
  SecureWipe(bytes, sizeof bytes);
  length = 0;
}

bool ScrambleMessageBody(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t* outputLength,
                         const uint8_t* key) {
  if (outputLength == nullptr) return false;
  if (*outputLength < length) {
    *outputLength = length;
    return false;
  }
  if (length != 0 && (data == nullptr || output == nullptr || key == nullptr)) return false;
  // Applying the same key twice restores the data: 0x41 with key byte 0x0F gives 0x4E, and 0x4E
  // gives 0x41 again. Byte 16 starts over with key[0].
  for (uint32_t i = 0; i < length; ++i) output[i] = static_cast<uint8_t>(data[i] ^ key[i % PIPE_SESSION_KEY_LENGTH]);
  *outputLength = length;
  return true;
}

bool DerivePipeSessionKey(const uint8_t* clientRandom, const uint8_t* serverRandom, uint8_t* key,
                          int32_t* keyLength) {
  for (uint32_t i = 0; i < PIPE_SESSION_KEY_LENGTH; ++i) {
    const uint8_t byte = static_cast<uint8_t>(clientRandom[i] ^ serverRandom[i]);
    // A zero key byte would leave its data bytes unchanged. Equal randoms such as 0x5A and 0x5A
    // therefore give 0x01, and both ends must make this substitution to get the same key.
    key[i] = byte == 0 ? 0x01 : byte;
  }
  *keyLength = static_cast<int32_t>(PIPE_SESSION_KEY_LENGTH);
  return true;
}

TLVStruct MakePipeItem(uint32_t tag, const ByteArray& value) {
  TLVStruct item;
  item.SetValue(value);
  item.SetTag(tag);
  return item;
}

TLVStruct MakePipeResultItem(int32_t result) {
  char text[16];
  // The longest text, -2147483648, takes 11 characters and a terminating zero, so 16 bytes are
  // enough.
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(result));
  return MakePipeItem(PIPE_TAG_RESULT, ByteArray(text));
}

TLVStruct MakePipeHandleItem(uint32_t deviceHandle) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(deviceHandle >> (8 * i));
  return MakePipeItem(PIPE_TAG_HANDLE, ByteArray(bytes, 4));
}

bool ParsePipeResult(const ByteArray& text, int32_t& result) {
  const uint8_t* p = text.Data();
  uint32_t n = text.Length();
  uint32_t i = 0;
  bool negative = false;
  if (n > 0 && p[0] == '-') {
    negative = true;
    i = 1;
  }
  const uint32_t digits = n - i;
  // Ten digits at most keep the sum far inside an int64, so the range check below sees the true
  // value: 2147483648 is refused, -2147483648 accepted.
  if (digits == 0 || digits > 10) return false;
  int64_t value = 0;
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  result = static_cast<int32_t>(value);
  return true;
}

bool ReadPipeHandle(const ByteArray& value, uint32_t& deviceHandle) {
  if (value.Length() < 4) return false;
  const uint8_t* p = value.Data();
  // Each byte is widened before its shift, because a top byte of 0x80 or more would not fit a
  // signed int. Bytes 02 01 00 00 give 0x102; bytes after the fourth are ignored.
  deviceHandle = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  return true;
}
