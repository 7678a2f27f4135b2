#include "transport/service_path.h"

#include "transport/built_in_config.h"
#include "transport/pipe_message.h"
#include "transport/service_pipe.h"
#include "transport/transport.h"

namespace {

// Steps 1 to 6 of every service operation: the service is running, the pipe connected, a key
// agreed, the request sent and the reply decoded into `reply`. 0 or the failing step's code.
template <typename Request, typename Packer>
int RunServiceOperation(Request& request, PipeMessage& reply, Packer pack) {
  const int ensured = EnsureDeviceService(BuiltInConfig.deviceServiceName);
  if (ensured != 0) return ensured;
  if (!ConnectServicePipe()) return TR_PIPE_CONNECT_FAILED;
  PipeSessionKey key;
  const int exchanged = ExchangePipeSessionKey(key.bytes, &key.length);
  if (exchanged != 0) return exchanged;
  request.SetSessionKey(key.bytes, key.length);
  reply.SetSessionKey(key.bytes, key.length);

  ByteArray requestBytes;
  pack(request, requestBytes);
  ByteArray replyBytes;
  const int transacted = TransactServicePipe(requestBytes, replyBytes);
  if (transacted != 0) return transacted;
  reply.Decode(replyBytes);
  reply.SetSessionKey(nullptr, 0);
  request.SetSessionKey(nullptr, 0);
  key.Wipe();
  // A reply to another request is not an answer.
  if (reply.Code() != request.Code() + 1) return TR_BAD_REPLY;
  return 0;
}

// Item `index` of the reply when it carries `tag`.
bool ItemWithTag(const PipeMessage& reply, int32_t index, uint32_t tag, TLVStruct& item) {
  return reply.GetItem(index, item) && item.GetTag() == tag;
}

// Item 0: the service's result.
bool ReadResult(const PipeMessage& reply, int32_t& result) {
  TLVStruct item;
  return ItemWithTag(reply, 0, PIPE_TAG_RESULT, item) && ParsePipeResult(item.GetValue(), result);
}

bool ReadHandle(const PipeMessage& reply, int32_t index, uint32_t& handle) {
  TLVStruct item;
  return ItemWithTag(reply, index, PIPE_TAG_HANDLE, item) && ReadPipeHandle(item.GetValue(), handle);
}

}  // namespace

int ServicePathOpen(const EnumeratedDevice& device, DeviceOpenInfo& info) {
  PipeOpenRequest request;
  PipeOpenReply reply;
  const int ran = RunServiceOperation(request, reply, [&](PipeOpenRequest& r, ByteArray& out) { r.Pack(out, device); });
  if (ran != 0) return ran;
  int32_t result = 0;
  uint32_t handle = 0;
  if (!ReadResult(reply, result) || !ReadHandle(reply, 1, handle)) return TR_BAD_REPLY;
  info.deviceHandle = handle;
  info.device = device;
  return result;
}

int ServicePathConnect(DeviceOpenInfo& info) {
  PipeConnectRequest request;
  PipeConnectReply reply;
  const int ran = RunServiceOperation(
      request, reply, [&](PipeConnectRequest& r, ByteArray& out) { r.Pack(out, info.deviceHandle, info.device); });
  if (ran != 0) return ran;
  int32_t result = 0;
  uint32_t handle = 0;
  if (!ReadResult(reply, result) || !ReadHandle(reply, 1, handle)) return TR_BAD_REPLY;
  info.deviceHandle = handle;
  TLVStruct item;
  if (!ItemWithTag(reply, 2, PIPE_TAG_CHANNEL_KEY, item)) return TR_BAD_REPLY;
  info.ChannelKey.Clear();
  info.ChannelKey.Assign(item.GetValue());  // longer than 32 bytes: stays empty
  if (!ItemWithTag(reply, 3, PIPE_TAG_PUB_KEY, item)) return TR_BAD_REPLY;
  info.tokenPublicModulus.Clear();
  info.tokenPublicModulus.Assign(item.GetValue());  // longer than 128 bytes: stays empty
  return result;
}

int ServicePathExchange(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer) {
  PipeExchangeRequest request;
  PipeExchangeReply reply;
  const ByteArray channelKey(info.ChannelKey);
  const int ran = RunServiceOperation(request, reply, [&](PipeExchangeRequest& r, ByteArray& out) {
    r.Pack(out, info.deviceHandle, info.device, channelKey, command);
  });
  if (ran != 0) return ran;
  int32_t result = 0;
  if (!ReadResult(reply, result)) return TR_BAD_REPLY;
  // A failed command's answer is item 1 whatever its tag (empty when there is none); success
  // needs a data item.
  TLVStruct item;
  const bool hasItem = reply.GetItem(1, item);
  const bool hasData = hasItem && item.GetTag() == PIPE_TAG_DATA;
  if ((result == 0 || result == 0x9000) && !hasData) return TR_BAD_REPLY;
  answer = hasItem ? item.GetValue() : ByteArray();
  return result;
}

int ServicePathClose(DeviceOpenInfo& info) {
  PipeCloseRequest request;
  PipeCloseReply reply;
  const int ran =
      RunServiceOperation(request, reply, [&](PipeCloseRequest& r, ByteArray& out) { r.Pack(out, info.deviceHandle); });
  if (ran != 0) return ran;
  int32_t result = 0;
  uint32_t handle = 0;
  if (!ReadResult(reply, result) || !ReadHandle(reply, 1, handle)) return TR_BAD_REPLY;
  info.deviceHandle = handle;
  return result;
}
