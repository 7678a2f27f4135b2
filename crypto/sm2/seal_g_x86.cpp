// G on the x86 SHA extensions. sha1msg1/sha1msg2 would add SHA-1's rotation to the schedule, so
// the message words are fed from the fixed pattern instead, four rounds at a time.
#include "crypto/sm2/seal_g.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)

#include <cpuid.h>
#include <immintrin.h>

namespace seal_g {

namespace {

#define SEAL_SHA_TARGET __attribute__((target("sha,sse4.1")))

constexpr int kMaxLanes = 4;

// For each of the twenty four-round groups, which message words are the index (first round of
// the group in lane 3), and what lane n adds to them. Interleaved G's take consecutive indices,
// and (first + n) & mask is (first & mask) + (n & mask) for a mask of 0 or ~0: one index vector
// for all lanes leaves the registers to the working words.
struct alignas(16) GroupMasks {
  uint32_t mask[20][4];
  uint32_t offset[kMaxLanes][20][4];
  constexpr GroupMasks() : mask{}, offset{} {
    for (int g = 0; g < 20; ++g) {
      for (int r = 0; r < 4; ++r) {
        const bool used = kSchedule.uses_index[4 * g + r];
        mask[g][3 - r] = used ? 0xFFFFFFFFu : 0;
        for (int n = 0; n < kMaxLanes; ++n) offset[n][g][3 - r] = used ? n : 0;
      }
    }
  }
};
constexpr GroupMasks kMasks{};

SEAL_SHA_TARGET inline __m128i Load(const uint32_t* words) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

// Message words of group g for lane n, whose index is first + n.
SEAL_SHA_TARGET inline __m128i Message(__m128i first, int n, int g) {
  const __m128i words = _mm_and_si128(first, Load(kMasks.mask[g]));
  return n == 0 ? words : _mm_add_epi32(words, Load(kMasks.offset[n][g]));
}

// Groups from..to-1 with round function F in every lane. abcd[n] holds a, b, c, d (a in lane
// 3); e[n] the group's e plus its message words. sha1nexte makes the next e from the a of four
// rounds before; after the last group it adds the chaining word instead.
template <int N, int F>
SEAL_SHA_TARGET inline void Groups(__m128i* abcd, __m128i* e, __m128i first, __m128i h_e, int from,
                                   int to) {
#pragma GCC unroll 5
  for (int g = from; g < to; ++g) {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const __m128i before = abcd[n];
      abcd[n] = _mm_sha1rnds4_epu32(abcd[n], e[n], F);
      e[n] = _mm_sha1nexte_epu32(before, g + 1 < 20 ? Message(first, n, g + 1) : h_e);
    }
  }
}

// N independent G's interleaved, so that one lane's rounds run while another's wait.
template <int N>
SEAL_SHA_TARGET void Lanes(const uint32_t H[5], uint32_t first, uint32_t* out) {
  static_assert(N <= kMaxLanes, "one offset table per lane");
  const __m128i h_abcd = _mm_set_epi32(static_cast<int>(H[0]), static_cast<int>(H[1]),
                                       static_cast<int>(H[2]), static_cast<int>(H[3]));
  const __m128i h_e = _mm_set_epi32(static_cast<int>(H[4]), 0, 0, 0);
  const __m128i index = _mm_set1_epi32(static_cast<int>(first));
  __m128i abcd[N], e[N];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    abcd[n] = h_abcd;
    e[n] = _mm_add_epi32(h_e, Message(index, n, 0));
  }
  Groups<N, 0>(abcd, e, index, h_e, 0, 5);
  Groups<N, 1>(abcd, e, index, h_e, 5, 10);
  Groups<N, 2>(abcd, e, index, h_e, 10, 15);
  Groups<N, 3>(abcd, e, index, h_e, 15, 20);
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    const __m128i sum = _mm_shuffle_epi32(_mm_add_epi32(abcd[n], h_abcd), 0x1B);  // a first
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 5 * n), sum);
    out[5 * n + 4] = static_cast<uint32_t>(_mm_extract_epi32(e[n], 3));
  }
}

}  // namespace

bool HasShaExtensions() {
  static const bool has = [] {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_SHA) != 0;
  }();
  return has;
}

void ShaExtensions(const uint32_t H[5], uint32_t first, uint32_t count, uint32_t* out) {
  for (; count >= 4; count -= 4, first += 4, out += 20) Lanes<4>(H, first, out);
  switch (count) {
    case 3: Lanes<3>(H, first, out); break;
    case 2: Lanes<2>(H, first, out); break;
    case 1: Lanes<1>(H, first, out); break;
    default: break;
  }
}

}  // namespace seal_g

#else

namespace seal_g {

bool HasShaExtensions() { return false; }

void ShaExtensions(const uint32_t H[5], uint32_t first, uint32_t count, uint32_t* out) {
  for (uint32_t j = 0; j < count; ++j) Portable(H, first + j, out + 5 * j);
}

}  // namespace seal_g

#endif
