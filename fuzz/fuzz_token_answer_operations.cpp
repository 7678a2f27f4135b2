// The token-answer target's second half: device and application operations, which copy what
// the token answered into buffers of the caller's size.
#include <algorithm>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_token_answer.h"
#include "token/application.h"
#include "token/device.h"

namespace fuzz {

std::vector<std::function<void(Call&)>> TokenOperationCalls() {
  return {
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        std::unique_ptr<uint8_t[]> record(new uint8_t[DEVINFO_SIZE]);
        device.GetDevInfo(record.get());
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        const uint32_t count = c.Count() % 300 + 1;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[count]);
        std::fill(buffer.get(), buffer.get() + count, 0xEE);
        if (device.GenRandom(buffer.get(), count) != ST_OK) {
          // Untouched on failure, a short answer included.
          FUZZ_CHECK(std::count(buffer.get(), buffer.get() + count, 0xEE) == static_cast<long>(count));
        }
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        const uint8_t command[] = {0x00, 0x00, 0x00, 0x00, 0x08};
        uint32_t length = 0;
        if (device.Transmit(command, sizeof(command), nullptr, &length) == ST_OK) {
          FUZZ_CHECK(length >= 2);
          // The answer again, into exactly the size the query gave, or one byte less.
          const uint32_t room = c.Bit(0) ? length - 1 : length;
          std::unique_ptr<uint8_t[]> output(new uint8_t[room]);
          uint32_t given = room;
          const InternalStatus status = device.Transmit(command, sizeof(command), output.get(), &given);
          if (status == ST_OK) FUZZ_CHECK(given <= room && output[given - 2] == 0x90 && output[given - 1] == 0x00);
        }
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        uint32_t length = c.Count() % 64;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[length + 1]);
        const InternalStatus status = device.EnumApplication(buffer.get(), &length);
        if (status == ST_OK) FUZZ_CHECK(length <= c.Count() % 64);
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        uint32_t handle = 0;
        device.OpenApplication(ByteArray("APP"), &handle);
      },
      [](Call& c) {
        Application application;
        application.SetDeviceOpenInfo(c.info);
        application.SetAppId(c.appId);
        uint32_t maxRetries = 0, remaining = 0, isDefault = 0;
        application.GetPINInfo(c.variant & 1, &maxRetries, &remaining, &isDefault);
      },
      [](Call& c) {
        Application application;
        application.SetDeviceOpenInfo(c.info);
        application.SetAppId(c.appId);
        uint32_t retries = 0;
        application.VerifyPIN(Pin(c), c.variant & 1, &retries);
      },
  };
}

}  // namespace fuzz
