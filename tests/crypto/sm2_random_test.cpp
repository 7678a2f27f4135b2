// The SM2 random source: G and its two implementations, SEAL tables and keystream lengths,
// keying from the host random source at the tick-count position, and failures that must reach
// the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/sm2/seal_g.h"
#include "crypto/sm2/sm2_random.h"
#include "crypto_test_support.h"
#include "platform/host_random.h"
#include "platform/tick_count.h"

using namespace crypto_test;

namespace {

// Twenty bytes, the length SealInit takes a key in. Chaining reads them as five big-endian words,
// so the first word of H is 0x67452301.
const uint8_t kKey[kSealKeyLength] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                                      0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};

// EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
// result. A failed keying is recorded and the test goes on.
std::unique_ptr<SealContext> Keyed(const uint8_t* key) {
  auto ctx = std::make_unique<SealContext>();
  EXPECT_EQ(SealInit(key, ctx.get()), 0);
  return ctx;
}

// The context is the address of the test's own tick variable, so that variable must outlive the
// ScopedTickCount that holds it.
uint32_t FixedTick(void* context) { return *static_cast<uint32_t*>(context); }
// Repeats the 20-byte key for as long as the request runs: byte 20 is key[0] again. Returning 0
// reports success.
int KeyBytes(void* context, uint8_t* out, size_t length) {
  const auto* key = static_cast<const uint8_t*>(context);
  for (size_t i = 0; i < length; ++i) out[i] = key[i % kSealKeyLength];
  return 0;
}
int Failing(void*, uint8_t*, size_t) { return -1; }

void Chaining(const uint8_t* key, uint32_t H[5]) {
  for (int j = 0; j < 5; ++j) {
    // Each byte is widened to uint32_t before the shift; promoted to a signed int, a byte of 0x80
    // or more shifted by 24 would not fit.
    H[j] = uint32_t{key[4 * j]} << 24 | uint32_t{key[4 * j + 1]} << 16 | uint32_t{key[4 * j + 2]} << 8 |
           key[4 * j + 3];
  }
}

// Gamma(x): word x % 5 of G(x / 5), from the plain C G.
uint32_t Gamma(const uint8_t* key, uint32_t x) {
  uint32_t H[5], h[5];
  Chaining(key, H);
  // For x = 510 this computes G(102) and returns its word 0; for x = 0x1000 = 4096 = 5 * 819 + 1
  // it returns word 1 of G(819).
  seal_g::Portable(H, x / 5, h);
  return h[x % 5];
}

// Keys and indices from a small xorshift, the same on every run.
struct Xorshift {
  // The state must not start at zero: shifts and XORs map zero to itself, and every Next() would
  // then return 0.
  uint32_t x = 0x9E3779B9u;
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

TEST(SealGTest, KnownAnswers) {
  struct Case {
    uint32_t i;
    uint32_t h[5];
  };
  const Case cases[] = {
      {0x0u, {0x92B404E5u, 0x56588CEDu, 0x6C1ACD4Eu, 0xBF053F68u, 0x09F73A93u}},
      {0x1u, {0xE786E543u, 0xB184176Bu, 0x081DF5CCu, 0xDA3A23E0u, 0xA2A758EAu}},
      {0x66u, {0x814A313Du, 0xE48F7E71u, 0x103B0F18u, 0x6574CA8Cu, 0x4562E078u}},
      {0x666u, {0x07DB71A6u, 0xE3B8402Bu, 0xE55C4955u, 0x59A40FB1u, 0x495A4508u}},
      {0x12345678u, {0x5AAF5C1Cu, 0x0F31D446u, 0x124FFCE2u, 0x307B92C5u, 0xE86DFBE6u}},
      {0xFFFFFFFFu, {0x6BCA6679u, 0x907D54BDu, 0x1254EE87u, 0xDED30591u, 0x305D436Cu}},
  };
  uint32_t H[5];
  Chaining(kKey, H);
  for (const Case& c : cases) {
    const std::vector<uint32_t> expected(c.h, c.h + 5);
    std::vector<uint32_t> h(5);
    // SealG takes the key as bytes, while Portable takes the words Chaining made of them, so the
    // two calls together also check SealG's byte order.
    EXPECT_EQ(SealG(kKey, c.i, h.data()), 0);
    EXPECT_EQ(h, expected) << c.i;
    seal_g::Portable(H, c.i, h.data());
    EXPECT_EQ(h, expected) << c.i;
  }
}

// The SHA-extension path, for runs of consecutive indices of every length it splits into lanes
// (including runs that wrap past 2^32), against the plain C path; SealG picks one of them.
TEST(SealGTest, ShaExtensionsMatchThePortablePath) {
  Xorshift rng;
  for (int k = 0; k < 64; ++k) {
    uint8_t key[kSealKeyLength];
    for (uint8_t& b : key) b = static_cast<uint8_t>(rng.Next());
    uint32_t H[5];
    Chaining(key, H);
    // 0, 819 and 1638 are the indices of G at which the tables T, S and R begin. The fourth start
    // lies just below 2^32: with k = 8 it is 0xFFFFFFFE and the count is 9, so the run goes on
    // through 0xFFFFFFFF to 0..6.
    const uint32_t starts[] = {0, 819, 1638, 0xFFFFFFFEu - static_cast<uint32_t>(k % 8), rng.Next()};
    for (uint32_t first : starts) {
      const uint32_t count = 1 + static_cast<uint32_t>(k % 11);
      std::vector<uint32_t> expected(5 * count), got(5 * count, 0);
      // The unsigned sum first + j wraps to 0 past 0xFFFFFFFF, which is the wrap the batch path
      // has to reproduce.
      for (uint32_t j = 0; j < count; ++j) seal_g::Portable(H, first + j, &expected[5 * j]);
      if (seal_g::HasShaExtensions()) {
        seal_g::ShaExtensions(H, first, count, got.data());
        EXPECT_EQ(got, expected) << "key " << k << " first " << first << " count " << count;
      }
      // SealG computes a single index and overwrites only the first five words of got, so only
      // those are compared.
      SealG(key, first, got.data());
      EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 5),
                std::vector<uint32_t>(expected.begin(), expected.begin() + 5));
    }
  }
  // The skip comes last so that SealG has already been checked against the plain path on a CPU
  // without the extensions.
  if (!seal_g::HasShaExtensions()) GTEST_SKIP() << "no SHA extensions: the plain C path only";
}

TEST(SealTest, TablesComeFromGAndDependOnlyOnTheKey) {
  auto a = Keyed(kKey);
  // Every word, whatever batch of G's it came from.
  for (uint32_t j = 0; j < 512; ++j) ASSERT_EQ(a->T[j], Gamma(kKey, j)) << j;
  // The index runs on from 0x1000, which is not a multiple of 5, so S starts in the middle of a G
  // output.
  for (uint32_t j = 0; j < 256; ++j) ASSERT_EQ(a->S[j], Gamma(kKey, 0x1000 + j)) << j;
  for (uint32_t j = 0; j < 256; ++j) ASSERT_EQ(a->R[j], Gamma(kKey, 0x2000 + j)) << j;
  auto b = Keyed(kKey);
  // Compares the whole structure, so anything in it that did not follow from the key alone would
  // show here.
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(SealContext)), 0);
  uint32_t g[5];
  SealG(kKey, 0, g);
  EXPECT_EQ(std::memcmp(a->T, g, sizeof(g)), 0);
  // 102 = 510 / 5. T has 512 words, so this last G gives it only words 0 and 1, and the other
  // three are dropped.
  SealG(kKey, 102, g);
  EXPECT_EQ(a->T[510], g[0]);
  EXPECT_EQ(a->T[511], g[1]);
  // 4096 = 5 * 819 + 1, so S[0] is word 1 and four words of this G are left for S.
  SealG(kKey, 819, g);
  EXPECT_EQ(std::memcmp(a->S, g + 1, 4 * sizeof(uint32_t)), 0);
  // 8192 = 5 * 1638 + 2, so R[0] is word 2 and three words are left for R.
  SealG(kKey, 1638, g);
  EXPECT_EQ(std::memcmp(a->R, g + 2, 3 * sizeof(uint32_t)), 0);
  uint8_t other[kSealKeyLength];
  std::memcpy(other, kKey, sizeof(other));
  // One flipped bit in the last key byte changes only H[4], and the tables must still differ.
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
  // Lengths round up to whole groups of 128 bits: 129 bits take two groups, 32 bytes, and 8193
  // bits take 65 groups, 1040 bytes.
  for (const Case& c : {Case{256, 32}, Case{129, 32}, Case{128, 16}, Case{1, 16}, Case{8193, 1040}}) {
    // The 16 bytes of 0xEE after the expected length catch a write of one group too many.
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
    // Installed for the inner block only, so the draws after it no longer get the fixed key. The
    // const_cast only fits the void* context; KeyBytes reads through a const pointer.
    ScopedHostRandom host(&KeyBytes, const_cast<uint8_t*>(kKey));
    std::vector<uint8_t> out(48, 0xEE);
    ASSERT_EQ(Sm2RandomBytes(256, out.data()), 0);
    std::vector<uint8_t> expected(32);
    // Rebuilds the expected bytes by hand: the host's bytes are the SEAL key and the tick is the
    // stream position.
    auto ctx = Keyed(kKey);
    ASSERT_EQ(SealGenerate(ctx.get(), tick, 256, expected.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), expected);
    EXPECT_EQ(out[32], 0xEE);
    // The keystream words themselves, fixed for this key and position.
    const std::vector<uint32_t> known = {0xEC7A1A85u, 0x150FE12Fu, 0xF2BCF10Cu, 0xAB0AE86Cu,
                                         0x035A83B1u, 0x4A6D45B7u, 0x612620C3u, 0x09DE7B48u};
    std::vector<uint32_t> words(8);
    // The bytes are read back as words in the machine's own order, so the constants hold for the
    // keystream as stored in memory.
    std::memcpy(words.data(), out.data(), 32);
    EXPECT_EQ(words, known);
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
  // The tick still stands at 123456, so only a new key from the host can make the two outputs
  // differ.
  ASSERT_EQ(Sm2RandomBytes(256, a.data()), 0);
  ASSERT_EQ(Sm2RandomBytes(256, b.data()), 0);
  EXPECT_NE(a, b);
}

TEST(Sm2RandomBytesTest, FailuresAreReportedAndLeaveNoBytes) {
  std::vector<uint8_t> out(32, 0xEE);
  // Bad arguments are refused before the buffer is touched, so the 0xEE fill survives; a failing
  // host source below zeroes it instead.
  EXPECT_EQ(Sm2RandomBytes(0, out.data()), 1);
  EXPECT_EQ(Sm2RandomBytes(kSm2RandomMaxBits + 1, out.data()), 1);
  EXPECT_EQ(Sm2RandomBytes(256, nullptr), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
  ScopedHostRandom host(&Failing, nullptr);
  EXPECT_EQ(Sm2RandomBytes(256, out.data()), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0));  // wiped, never a keystream of an unset key
  // The default nonce source draws on the same host random, so its failure must come back through
  // Sm2DrawNonce as well.
  EXPECT_EQ(Sm2DrawNonce(out.data(), 32), 1);
}

TEST(Sm2NonceSourceTest, SeamReplacesAndRestoresTheSource) {
  // Without captures the lambda converts to a plain function pointer, so the fill value has to
  // travel through the context.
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
    // The installed source would fill any length, so the refusal of 31 comes from Sm2DrawNonce
    // itself.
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
  // The source wrote only out[0], and the other bytes still held the previous nonce; all 32 must
  // be zeroed.
  EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
}

}  // namespace
