// TLV items as a device-service message body carries them: one item from the front, and a whole
// body of items.
#include "common/tlv.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const ByteArray input(data, static_cast<uint32_t>(size));

  TLVStruct item;
  const uint32_t taken = TLVStruct::Decode(input, item);
  if (taken != 0) {
    FUZZ_CHECK(taken <= size);
    FUZZ_CHECK(taken == item.GetValueLength() + 8);
    FUZZ_CHECK(item.GetTotalLength() == taken);
    // The item encodes back to exactly the bytes it was read from.
    FUZZ_CHECK(item.Encode() == input.Left(taken));
  } else {
    FUZZ_CHECK(item.GetTotalLength() == 0);
  }

  TLVContainer body;
  const int32_t count = body.Parse(input);
  FUZZ_CHECK(count >= 0 && count <= TLVContainer::kMaxItems);
  uint32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    TLVStruct at;
    FUZZ_CHECK(body.GetAt(i, at) == 1);
    used += at.GetTotalLength();
    FUZZ_CHECK(used <= size);
  }
  TLVStruct past;
  FUZZ_CHECK(body.GetAt(count, past) == 0);
  FUZZ_CHECK(body.GetAt(-1, past) == 0);
  return 0;
}
