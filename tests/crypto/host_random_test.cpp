// The host random source and the tick count, with their test substitutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/host_random.h"
#include "platform/tick_count.h"

namespace {

struct PatternSource {
  uint8_t value;
  static int Fill(void* context, uint8_t* out, size_t length) {
    std::memset(out, static_cast<PatternSource*>(context)->value, length);
    return 0;
  }
};

int Failing(void*, uint8_t*, size_t) { return 5; }

uint32_t FixedClock(void* context) { return *static_cast<uint32_t*>(context); }

}  // namespace

TEST(HostRandom, SystemSourceFillsEveryByte) {
  uint8_t a[64], b[64];
  std::memset(a, 0, sizeof(a));
  std::memset(b, 0, sizeof(b));
  ASSERT_EQ(HostRandomFill(a, sizeof(a)), 0);
  ASSERT_EQ(HostRandomSystemFill(b, sizeof(b)), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(HostRandomFill(nullptr, 4), -1);
  EXPECT_EQ(HostRandomFill(nullptr, 0), 0);
}

TEST(HostRandom, SubstitutesNestAndRestore) {
  PatternSource outer{0x11}, inner{0x22};
  uint8_t byte = 0;
  {
    ScopedHostRandom first(&PatternSource::Fill, &outer);
    ASSERT_EQ(HostRandomFill(&byte, 1), 0);
    EXPECT_EQ(byte, 0x11);
    {
      ScopedHostRandom second(&PatternSource::Fill, &inner);
      ASSERT_EQ(HostRandomFill(&byte, 1), 0);
      EXPECT_EQ(byte, 0x22);
      ScopedHostRandom failing(Failing, nullptr);
      EXPECT_EQ(HostRandomFill(&byte, 1), -1);  // any non-zero result is a failure
    }
    ASSERT_EQ(HostRandomFill(&byte, 1), 0);
    EXPECT_EQ(byte, 0x11);
    // The system source stays reachable while a substitute is installed.
    uint8_t big[256] = {0};
    ASSERT_EQ(HostRandomSystemFill(big, sizeof(big)), 0);
    EXPECT_FALSE(std::all_of(big, big + sizeof(big), [](uint8_t v) { return v == 0x11; }));
  }
  uint8_t system[32] = {0};
  ASSERT_EQ(HostRandomFill(system, sizeof(system)), 0);
  EXPECT_FALSE(std::all_of(system, system + sizeof(system), [](uint8_t v) { return v == 0x11; }));
}

TEST(TickCount, SubstituteIsUsedAndRestored) {
  uint32_t now = 0xFFFFFFF0u;
  {
    ScopedTickCount clock(FixedClock, &now);
    EXPECT_EQ(GetTickCount32(), 0xFFFFFFF0u);
    now = 5;  // the substitute is read on every call
    EXPECT_EQ(GetTickCount32(), 5u);
  }
  const uint32_t a = GetTickCount32();
  const uint32_t b = SystemTickCount32();
  EXPECT_LT(static_cast<uint32_t>(b - a), 60000u);  // the system clock again, not the substitute
}
