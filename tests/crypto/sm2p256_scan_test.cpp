// The masked table scans of the fixed-width SM2 path: for every index of tables of a few sizes
// (and indices past the end), each scan returns exactly that entry, or zeros past the end. The
// AVX2 scan runs where the CPU has it; the portable scan runs everywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/sm2/sm2p256_point.h"

namespace {

using sm2p256::Affine;
using sm2p256::Jp;

template <class T>
std::vector<T> RandomTable(std::mt19937_64& rng, int count) {
  std::vector<T> t(count);
  for (T& e : t) {
    uint64_t w[sizeof(T) / 8];
    for (uint64_t& x : w) x = rng() | 1;  // no all-zero word, so a zero result is a miss
    std::memcpy(&e, w, sizeof(T));
  }
  return t;
}

template <class T, class Scan>
void ExpectEveryIndex(const std::vector<T>& table, Scan scan) {
  const int count = static_cast<int>(table.size());
  const T zero{};
  std::vector<uint32_t> indices;
  for (int i = 0; i < count + 2; ++i) indices.push_back(static_cast<uint32_t>(i));
  indices.push_back(0xFFFFFFFFu);  // a zero digit's index
  for (uint32_t index : indices) {
    T out;
    std::memset(&out, 0x5A, sizeof(out));
    scan(&out, table.data(), count, index);
    const T& want = index < static_cast<uint32_t>(count) ? table[index] : zero;
    EXPECT_EQ(std::memcmp(&out, &want, sizeof(T)), 0) << "count " << count << " index " << index;
  }
}

TEST(Sm2ScanSelectTest, EveryIndexYieldsItsEntryAndNoOther) {
  std::mt19937_64 rng(7);
  for (int count : {1, 2, 16, 17, 64}) {
    const std::vector<Affine> affine = RandomTable<Affine>(rng, count);
    ExpectEveryIndex(affine, [](Affine* o, const Affine* t, int n, uint32_t i) {
      sm2p256::ScanSelect(o, t, n, i);
    });
    if (sm2p256::HasAvx2()) ExpectEveryIndex(affine, sm2p256::ScanSelectAvx2);
    ExpectEveryIndex(RandomTable<Jp>(rng, count), [](Jp* o, const Jp* t, int n, uint32_t i) {
      sm2p256::ScanSelect(o, t, n, i);
    });
  }
}

}  // namespace
