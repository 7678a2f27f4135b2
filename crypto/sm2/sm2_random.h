#pragma once
// The SM2 engine's random source: a SEAL 3.0 keystream generator keyed afresh for every request
// with 20 bytes from the host's strong random source (platform/host_random.h), at the keystream
// position given by the tick count (platform/tick_count.h).
//
// Every draw returns a status: 0 when all bytes were written, 1 otherwise. A caller never goes
// on with bytes that were not filled.
#include <cstdint>

constexpr int kSealKeyLength = 20;
// Longest request of Sm2RandomBytes: one keystream block (256 words).
constexpr uint32_t kSm2RandomMaxBits = 8192;
// Longest keystream of SealGenerate: 64 blocks of 256 words.
constexpr uint32_t kSealMaxBits = 64u * 8192u;

struct SealContext {
  uint32_t T[520];
  uint32_t S[265];
  uint32_t R[265];
};

// G_key(i): five words from the SHA-1 style compression of the key with the block (i, 0, ...).
// Returns 0.
int SealG(const uint8_t key[kSealKeyLength], uint32_t i, uint32_t out[5]);
// Fills T, S and R from the key. 1 for a null context or key, 0 otherwise.
int SealInit(const uint8_t key[kSealKeyLength], SealContext* context);
// Writes the keystream for position n until at least bitCount bits are written, in groups of
// four 32-bit words (native byte order): ((bitCount - 1) / 128 + 1) x 16 bytes. Returns 0, or 1
// when bitCount is 0 or above kSealMaxBits or a pointer is null (nothing written then).
int SealGenerate(const SealContext* context, uint32_t n, uint32_t bitCount, uint8_t* output);

// ((bitCount - 1) / 128 + 1) x 16 random bytes into output (32 bytes for 256 bits).
// Returns 0, or 1 when bitCount is 0 or above kSm2RandomMaxBits, output is null, the context
// cannot be allocated, or the host random source fails. On failure the output is wiped.
int Sm2RandomBytes(uint32_t bitCount, uint8_t* output);

// Where the engine takes the bytes of its ephemeral scalars k (encryption and signing).
// A source fills length bytes and returns 0, or returns non-zero on failure.
using Sm2NonceSource = int (*)(void* context, uint8_t* out, uint32_t length);

// Installs a substitute nonce source for known-answer tests; a null source restores
// Sm2RandomBytes. Process-wide.
void Sm2SetNonceSource(Sm2NonceSource source, void* context);

// Draws length bytes (a multiple of 16, at most kSm2RandomMaxBits / 8) from the installed
// nonce source. 0, or 1 on any failure (the output is wiped then).
int Sm2DrawNonce(uint8_t* out, uint32_t length);

// Scope object for tests: installs a nonce source and restores the previous one.
class ScopedSm2NonceSource {
 public:
  ScopedSm2NonceSource(Sm2NonceSource source, void* context);
  ~ScopedSm2NonceSource();
  ScopedSm2NonceSource(const ScopedSm2NonceSource&) = delete;
  ScopedSm2NonceSource& operator=(const ScopedSm2NonceSource&) = delete;

 private:
  Sm2NonceSource previous_source_;
  void* previous_context_;
};
