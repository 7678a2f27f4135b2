// The SM2 random source: SEAL tables and keystream lengths, keying from the host random source
// at the tick-count position, and failures that must reach the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/sm2/sm2_random.h"
#include "crypto_test_support.h"
#include "platform/host_random.h"
#include "platform/tick_count.h"

using namespace crypto_test;

namespace {

const uint8_t kKey[kSealKeyLength] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                                      0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};

std::unique_ptr<SealContext> Keyed(const uint8_t* key) {
  auto ctx = std::make_unique<SealContext>();
  EXPECT_EQ(SealInit(key, ctx.get()), 0);
  return ctx;
}

uint32_t FixedTick(void* context) { return *static_cast<uint32_t*>(context); }
int KeyBytes(void* context, uint8_t* out, size_t length) {
  const auto* key = static_cast<const uint8_t*>(context);
  for (size_t i = 0; i < length; ++i) out[i] = key[i % kSealKeyLength];
  return 0;
}
int Failing(void*, uint8_t*, size_t) { return -1; }

TEST(SealTest, TablesComeFromGAndDependOnlyOnTheKey) {
  auto a = Keyed(kKey);
  auto b = Keyed(kKey);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(SealContext)), 0);
  uint32_t g[5];
  SealG(kKey, 0, g);
  EXPECT_EQ(std::memcmp(a->T, g, sizeof(g)), 0);
  SealG(kKey, 102, g);
  EXPECT_EQ(a->T[510], g[0]);
  EXPECT_EQ(a->T[511], g[1]);
  SealG(kKey, 819, g);
  EXPECT_EQ(std::memcmp(a->S, g + 1, 4 * sizeof(uint32_t)), 0);
  SealG(kKey, 1638, g);
  EXPECT_EQ(std::memcmp(a->R, g + 2, 3 * sizeof(uint32_t)), 0);
  uint8_t other[kSealKeyLength];
  std::memcpy(other, kKey, sizeof(other));
  other[19] ^= 1;
  auto c = Keyed(other);
  EXPECT_NE(std::memcmp(a->T, c->T, sizeof(a->T)), 0);
  EXPECT_EQ(SealInit(kKey, nullptr), 1);
}

TEST(SealTest, KeystreamLengthsAndBounds) {
  auto ctx = Keyed(kKey);
  struct Case {
    uint32_t bits;
    size_t bytes;
  };
  std::vector<uint8_t> full(32, 0);
  ASSERT_EQ(SealGenerate(ctx.get(), 7, 256, full.data()), 0);
  for (const Case& c : {Case{256, 32}, Case{129, 32}, Case{128, 16}, Case{1, 16}, Case{8193, 1040}}) {
    std::vector<uint8_t> out(c.bytes + 16, 0xEE);
    ASSERT_EQ(SealGenerate(ctx.get(), 7, c.bits, out.data()), 0) << c.bits;
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 16, out.end()), std::vector<uint8_t>(16, 0xEE)) << c.bits;
    const size_t common = c.bytes < 32 ? c.bytes : 32;
    EXPECT_EQ(std::memcmp(out.data(), full.data(), common), 0) << c.bits;  // same stream
  }
  // The position selects the stream.
  std::vector<uint8_t> other(32);
  ASSERT_EQ(SealGenerate(ctx.get(), 8, 256, other.data()), 0);
  EXPECT_NE(other, full);
  // The whole stream of 64 blocks; beyond it, and zero bits, are refused.
  std::vector<uint8_t> big(kSealMaxBits / 8 + 1, 0xEE);
  EXPECT_EQ(SealGenerate(ctx.get(), 7, kSealMaxBits, big.data()), 0);
  EXPECT_EQ(big.back(), 0xEE);
  EXPECT_EQ(SealGenerate(ctx.get(), 7, kSealMaxBits + 1, big.data()), 1);
  EXPECT_EQ(SealGenerate(ctx.get(), 7, 0, big.data()), 1);
}

TEST(Sm2RandomBytesTest, KeyedFromTheHostAtTheTickPosition) {
  uint32_t tick = 123456;
  ScopedTickCount clock(&FixedTick, &tick);
  {
    ScopedHostRandom host(&KeyBytes, const_cast<uint8_t*>(kKey));
    std::vector<uint8_t> out(48, 0xEE);
    ASSERT_EQ(Sm2RandomBytes(256, out.data()), 0);
    std::vector<uint8_t> expected(32);
    auto ctx = Keyed(kKey);
    ASSERT_EQ(SealGenerate(ctx.get(), tick, 256, expected.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), expected);
    EXPECT_EQ(out[32], 0xEE);
  }
  // Lengths: 255 and 256 bits give 32 bytes, 257 bits 48.
  for (uint32_t bits : {255u, 256u, 257u}) {
    const size_t bytes = bits > 256 ? 48 : 32;
    std::vector<uint8_t> out(bytes + 1, 0xEE);
    ASSERT_EQ(Sm2RandomBytes(bits, out.data()), 0);
    EXPECT_EQ(out.back(), 0xEE) << bits;
  }
  // Same tick, fresh host key: different bytes.
  std::vector<uint8_t> a(32), b(32);
  ASSERT_EQ(Sm2RandomBytes(256, a.data()), 0);
  ASSERT_EQ(Sm2RandomBytes(256, b.data()), 0);
  EXPECT_NE(a, b);
}

TEST(Sm2RandomBytesTest, FailuresAreReportedAndLeaveNoBytes) {
  std::vector<uint8_t> out(32, 0xEE);
  EXPECT_EQ(Sm2RandomBytes(0, out.data()), 1);
  EXPECT_EQ(Sm2RandomBytes(kSm2RandomMaxBits + 1, out.data()), 1);
  EXPECT_EQ(Sm2RandomBytes(256, nullptr), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
  ScopedHostRandom host(&Failing, nullptr);
  EXPECT_EQ(Sm2RandomBytes(256, out.data()), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0));  // wiped, never a keystream of an unset key
  EXPECT_EQ(Sm2DrawNonce(out.data(), 32), 1);
}

TEST(Sm2NonceSourceTest, SeamReplacesAndRestoresTheSource) {
  auto fixed = [](void* context, uint8_t* out, uint32_t length) -> int {
    std::memset(out, *static_cast<int*>(context), length);
    return 0;
  };
  int fill = 0x42;
  std::vector<uint8_t> out(32);
  {
    ScopedSm2NonceSource seam(fixed, &fill);
    ASSERT_EQ(Sm2DrawNonce(out.data(), 32), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0x42));
    EXPECT_EQ(Sm2DrawNonce(out.data(), 31), 1);  // whole 16-byte groups only
  }
  ASSERT_EQ(Sm2DrawNonce(out.data(), 32), 0);
  EXPECT_NE(out, std::vector<uint8_t>(32, 0x42));
  auto failing = [](void*, uint8_t* out, uint32_t) -> int {
    out[0] = 0x99;  // a partial fill must not survive a failure
    return 1;
  };
  ScopedSm2NonceSource seam(failing, nullptr);
  EXPECT_EQ(Sm2DrawNonce(out.data(), 32), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
}

}  // namespace
