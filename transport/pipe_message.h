#pragma once
// Messages on the device-service pipe. One message is a TLV item whose tag is the message code
// and whose value is the body: the message's own TLV items one after the other. Bodies of every
// message but the key exchange are scrambled with the operation's 16-byte PipeSessionKey.
#include <cstdint>
#include <vector>

#include "common/byte_array.h"
#include "common/tlv.h"
#include "transport/device_records.h"

// Message codes.
constexpr int32_t PIPE_MSG_OPEN_REQUEST = 0x1003;
constexpr int32_t PIPE_MSG_OPEN_REPLY = 0x1004;
constexpr int32_t PIPE_MSG_CLOSE_REQUEST = 0x1005;
constexpr int32_t PIPE_MSG_CLOSE_REPLY = 0x1006;
constexpr int32_t PIPE_MSG_EXCHANGE_REQUEST = 0x1007;
constexpr int32_t PIPE_MSG_EXCHANGE_REPLY = 0x1008;
constexpr int32_t PIPE_MSG_CONNECT_REQUEST = 0x1009;
constexpr int32_t PIPE_MSG_CONNECT_REPLY = 0x100A;
constexpr int32_t PIPE_MSG_KEY_EXCHANGE_REQUEST = 0x100B;
constexpr int32_t PIPE_MSG_KEY_EXCHANGE_REPLY = 0x100C;

// Item tags.
constexpr uint32_t PIPE_TAG_DEV_DESC = 1;     // EnumeratedDevice::Describe(), no terminating zero
constexpr uint32_t PIPE_TAG_HANDLE = 4;       // the service's number for the token, 4 bytes LE
constexpr uint32_t PIPE_TAG_CHANNEL_KEY = 5;  // ChannelKey bytes (empty without a channel)
constexpr uint32_t PIPE_TAG_PUB_KEY = 6;      // the token's RSA modulus, 128 bytes, LSB first
constexpr uint32_t PIPE_TAG_DATA = 7;         // command APDU, answer data or a 16-byte random
constexpr uint32_t PIPE_TAG_RESULT = 8;       // result code as decimal text

constexpr uint32_t PIPE_SESSION_KEY_LENGTH = 16;
constexpr uint32_t PIPE_RANDOM_LENGTH = 16;
constexpr uint32_t PIPE_MAX_MESSAGE_LENGTH = 0x8400;  // longest message read from the pipe
constexpr int32_t PIPE_MAX_ITEMS = 30;                // items taken from one received body

class PipeMessage {
 public:
  explicit PipeMessage(int32_t code);
  virtual ~PipeMessage();
  PipeMessage(const PipeMessage&) = delete;
  PipeMessage& operator=(const PipeMessage&) = delete;

  int32_t Code() const { return code_; }
  void AddItem(const TLVStruct& item);
  // Copies the item at `index`; false (out untouched) for a negative index or one not below the
  // item count.
  bool GetItem(int32_t index, TLVStruct& out) const;
  int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  // Remembers the key (not copied; it must outlive the message's use). Length 0: no scrambling.
  void SetSessionKey(const uint8_t* key, int32_t length);

  // The wire form: code (4 bytes LE), body length (4 bytes LE), body.
  void Encode(ByteArray& out) const;
  // Parses a wire form: the code becomes the decoded one and the body's items (at most 30) are
  // appended; false (message unchanged) when the input is shorter than its header says.
  bool Decode(const ByteArray& in);

 protected:
  void AddItem(uint32_t tag, const ByteArray& value);

 private:
  bool Scrambles() const;

  int32_t code_;
  std::vector<TLVStruct> items_;
  const uint8_t* sessionKey_ = nullptr;
  int32_t sessionKeyLength_ = 0;
};

class PipeOpenRequest : public PipeMessage {
 public:
  PipeOpenRequest() : PipeMessage(PIPE_MSG_OPEN_REQUEST) {}
  void Pack(ByteArray& out, const EnumeratedDevice& device);
};
class PipeOpenReply : public PipeMessage {
 public:
  PipeOpenReply() : PipeMessage(PIPE_MSG_OPEN_REPLY) {}
};
class PipeCloseRequest : public PipeMessage {
 public:
  PipeCloseRequest() : PipeMessage(PIPE_MSG_CLOSE_REQUEST) {}
  void Pack(ByteArray& out, uint32_t deviceHandle);
};
class PipeCloseReply : public PipeMessage {
 public:
  PipeCloseReply() : PipeMessage(PIPE_MSG_CLOSE_REPLY) {}
};
class PipeExchangeRequest : public PipeMessage {
 public:
  PipeExchangeRequest() : PipeMessage(PIPE_MSG_EXCHANGE_REQUEST) {}
  void Pack(ByteArray& out, uint32_t deviceHandle, const EnumeratedDevice& device, const ByteArray& channelKey,
            const ByteArray& command);
};
class PipeExchangeReply : public PipeMessage {
 public:
  PipeExchangeReply() : PipeMessage(PIPE_MSG_EXCHANGE_REPLY) {}
};
class PipeConnectRequest : public PipeMessage {
 public:
  PipeConnectRequest() : PipeMessage(PIPE_MSG_CONNECT_REQUEST) {}
  void Pack(ByteArray& out, uint32_t deviceHandle, const EnumeratedDevice& device);
};
class PipeConnectReply : public PipeMessage {
 public:
  PipeConnectReply() : PipeMessage(PIPE_MSG_CONNECT_REPLY) {}
};
class PipeKeyExchangeRequest : public PipeMessage {
 public:
  PipeKeyExchangeRequest() : PipeMessage(PIPE_MSG_KEY_EXCHANGE_REQUEST) {}
  void Pack(ByteArray& out, const ByteArray& clientRandom);
};
class PipeKeyExchangeReply : public PipeMessage {
 public:
  PipeKeyExchangeReply() : PipeMessage(PIPE_MSG_KEY_EXCHANGE_REPLY) {}
};

// The PipeSessionKey of one operation: a 16-byte local buffer and its length, wiped on every way
// out (and by Wipe() as soon as the reply is decoded).
struct PipeSessionKey {
  uint8_t bytes[PIPE_SESSION_KEY_LENGTH] = {};
  int32_t length = 0;
  PipeSessionKey() = default;
  PipeSessionKey(const PipeSessionKey&) = delete;
  PipeSessionKey& operator=(const PipeSessionKey&) = delete;
  ~PipeSessionKey() { Wipe(); }
  void Wipe();
};

// output[i] = data[i] XOR key[i mod 16]. False, with outputLength set to `length` and nothing
// written, when the room (*outputLength on entry) is smaller than the data. data and output may
// be the same buffer.
bool ScrambleMessageBody(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t* outputLength,
                         const uint8_t* key);

// key[i] = client[i] XOR server[i] (16 bytes), a zero byte becoming 0x01; keyLength = 16. True.
bool DerivePipeSessionKey(const uint8_t* clientRandom, const uint8_t* serverRandom, uint8_t* key,
                          int32_t* keyLength);

// ---- Helpers for the readers of replies and requests ----

// The items added by the packers, also used by the device service for its replies.
TLVStruct MakePipeItem(uint32_t tag, const ByteArray& value);
TLVStruct MakePipeResultItem(int32_t result);           // decimal text
TLVStruct MakePipeHandleItem(uint32_t deviceHandle);    // 4 bytes LE

// A result text: an optional '-' and 1 to 10 decimal digits whose value fits an int32. False for
// anything else (empty, other characters, overflow).
bool ParsePipeResult(const ByteArray& text, int32_t& result);
// The first 4 bytes of a handle item, little-endian; false when the value is shorter.
bool ReadPipeHandle(const ByteArray& value, uint32_t& deviceHandle);
