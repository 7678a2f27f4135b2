#pragma once
// The two implementations behind SealG (sm2_random.h): plain C, and one on the x86 SHA
// extensions chosen at run time. Both compress the chaining words H (the key, big-endian) with
// the block (i, 0, ..., 0) expanded without a rotation, so every schedule word is i or 0.
#include <cstdint>

namespace seal_g {

// Whether schedule word t (0..79) equals the index; otherwise it is 0.
struct Schedule {
  bool uses_index[80];
  constexpr Schedule() : uses_index{} {
    uses_index[0] = true;
    for (int t = 16; t < 80; ++t) {
      uses_index[t] = uses_index[t - 3] ^ uses_index[t - 8] ^ uses_index[t - 14] ^ uses_index[t - 16];
    }
  }
};
inline constexpr Schedule kSchedule{};

// out = G(i), plain C.
void Portable(const uint32_t H[5], uint32_t i, uint32_t out[5]);

// True when the CPU (as CPUID reports it) has the SHA extensions and SSE4.1.
bool HasShaExtensions();

// out[5j..5j+4] = G(first + j) for j < count, on the SHA extensions. Only when
// HasShaExtensions(); on other architectures it is the plain C loop.
void ShaExtensions(const uint32_t H[5], uint32_t first, uint32_t count, uint32_t* out);

}  // namespace seal_g
