// PINs that the PIN-entry module hands over encoded: the Base64 text and the encoded record
// (key block under the PIN key, then one block per character).
#include <memory>
#include <string>

#include "apdu/pin_cryptogram.h"
#include "common/pin_record.h"
#include "fuzz/fuzz_support.h"
#include "transport/device_records.h"

namespace {

const DeviceOpenInfo& TokenInfo() {
  static const std::unique_ptr<DeviceOpenInfo> info = [] {
    auto made = std::make_unique<DeviceOpenInfo>();
    ByteArray modulus(TOKEN_MODULUS_LENGTH, 0);
    for (uint32_t i = 0; i < TOKEN_MODULUS_LENGTH; ++i) modulus.Data()[i] = static_cast<uint8_t>(0xC5 ^ (i * 7));
    made->tokenPublicModulus.Assign(modulus);
    return made;
  }();
  return *info;
}

}  // namespace

// Input: a selector byte (even: the Base64 text alone; odd: an encoded PIN record), then the
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Input input(data, size);
  const bool record = (input.Byte() & 1) != 0;
  const fuzz::Bytes rest = input.Rest();
  const std::string text(rest.begin(), rest.end());  // the decoders stop at its first zero

  if (!record) {
    // Exactly the room the decoder is promised, on the heap so that a byte past it is seen.
    std::unique_ptr<uint8_t[]> output(new uint8_t[ENCODED_PIN_MAX_DECODED]);
    const int n = Base64Decode(output.get(), text.c_str());
    FUZZ_CHECK(n >= -1 && n <= static_cast<int>(ENCODED_PIN_MAX_DECODED));
    uint32_t value = 0;
    uint32_t consumed = 0;
    const int group = Base64DecodeGroup(text.c_str(), value, consumed);
    FUZZ_CHECK(group >= -1 && group <= 3);
    if (group >= 0) FUZZ_CHECK(consumed <= text.size());
    return 0;
  }

  PinRecord pin;
  pin.Assign(ByteArray(text.c_str()));
  pin.encoded = 1;
  ByteArray output("x");
  if (DecodeEncodedPin(TokenInfo(), pin, output) == 0) {
    FUZZ_CHECK(output.Length() >= 1 && output.Data()[0] == 'x');
    FUZZ_CHECK(output.Length() - 1 <= (ENCODED_PIN_MAX_DECODED - PIN_BLOCK_LENGTH) / 8);
  } else {
    FUZZ_CHECK(output == "x");
  }
  return 0;
}
