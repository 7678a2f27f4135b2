// SEAL 3.0 keystream generator, keyed per request from the host's strong random source.
#include "crypto/sm2/sm2_random.h"

#include <cstring>
#include <mutex>
#include <new>

#include "common/secure_wipe.h"
#include "crypto/sm2/seal_g.h"
#include "crypto/word_bytes.h"
#include "platform/fork_guard.h"
#include "platform/host_random.h"
#include "platform/tick_count.h"

namespace {

using word_bytes::LoadBe32;

// r must be from 1 to 31 in both rotations, as a shift by 32 is undefined. The callers pass
// constants in that range.
inline uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint32_t Rotr(uint32_t x, int r) { return (x >> r) | (x << (32 - r)); }

// The 20 key bytes become five big-endian words, which stand where SHA-1 has its fixed initial
// value.
void LoadChaining(const uint8_t* key, uint32_t H[5]) {
  for (int j = 0; j < 5; ++j) H[j] = LoadBe32(key + 4 * j);
}

// out[5j..5j+4] = G(first + j) for j < count, on the SHA extensions where the CPU has them.
void GRange(const uint32_t H[5], uint32_t first, uint32_t count, uint32_t* out) {
  if (seal_g::HasShaExtensions()) {
    seal_g::ShaExtensions(H, first, count, out);
    return;
  }
  for (uint32_t j = 0; j < count; ++j) seal_g::Portable(H, first + j, out + 5 * j);
}

// Fills table[0..count-1] with Gamma(base + j), a few consecutive G's at a time.
void FillTable(const uint32_t H[5], uint32_t base, uint32_t* table, uint32_t count) {
  constexpr uint32_t kBatch = 4;
  uint32_t h[5 * kBatch];
  for (uint32_t j = 0; j < count;) {
    const uint32_t skip = (base + j) % 5;  // words of the first G before the one wanted
    // Rounds up to whole G's. For base 0x1000 (4096) the first G is number 819 with skip 1, and a
    // full batch of 4 yields 19 words, so the next batch starts evenly at G 823.
    uint32_t groups = (skip + count - j + 4) / 5;
    if (groups > kBatch) groups = kBatch;
    GRange(H, (base + j) / 5, groups, h);
    uint32_t words = 5 * groups - skip;
    // Trims the last batch: for 512 words from base 0, the 12 left after 25 batches need 3 G's,
    // and 3 of their 15 words are dropped.
    if (words > count - j) words = count - j;
    std::memcpy(table + j, h + skip, words * sizeof(uint32_t));
    j += words;
  }
  SecureWipe(h, sizeof(h));
}

// Guards the source and its context as a pair, so that a draw never combines one source with
// another's context.
std::mutex g_nonce_mutex;
[[maybe_unused]] const bool g_nonce_mutex_at_fork = (AddForkLeafMutex(g_nonce_mutex), true);
Sm2NonceSource g_nonce_source = nullptr;
void* g_nonce_context = nullptr;

}  // namespace

namespace seal_g {

void Portable(const uint32_t H[5], uint32_t i, uint32_t out[5]) {
  uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
  // The SHA-1 rounds, five at a time so that the working words stay in place. Every schedule
  // word is i or 0 by a fixed pattern, folded in at compile time.
#define SEAL_W(t) (kSchedule.uses_index[t] ? i : 0u)
// Changes only e and b. The other words move by renaming at the next call instead of being copied.
#define SEAL_ROUND(a, b, c, d, e, f, k, w) \
  e += Rotl(a, 5) + (f) + (k) + (w);         \
  b = Rotl(b, 30)
// The names shift by one place per round and are back in their places after five, so these blocks
// can follow one another directly.
#define SEAL_FIVE(F, k, t)                                \
  SEAL_ROUND(a, b, c, d, e, F(b, c, d), k, SEAL_W(t));     \
  SEAL_ROUND(e, a, b, c, d, F(a, b, c), k, SEAL_W(t + 1)); \
  SEAL_ROUND(d, e, a, b, c, F(e, a, b), k, SEAL_W(t + 2)); \
  SEAL_ROUND(c, d, e, a, b, F(d, e, a), k, SEAL_W(t + 3)); \
  SEAL_ROUND(b, c, d, e, a, F(c, d, e), k, SEAL_W(t + 4))
#define SEAL_CH(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define SEAL_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SEAL_MAJ(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
  SEAL_FIVE(SEAL_CH, 0x5A827999u, 0);
  SEAL_FIVE(SEAL_CH, 0x5A827999u, 5);
  SEAL_FIVE(SEAL_CH, 0x5A827999u, 10);
  SEAL_FIVE(SEAL_CH, 0x5A827999u, 15);
  SEAL_FIVE(SEAL_PARITY, 0x6ED9EBA1u, 20);
  SEAL_FIVE(SEAL_PARITY, 0x6ED9EBA1u, 25);
  SEAL_FIVE(SEAL_PARITY, 0x6ED9EBA1u, 30);
  SEAL_FIVE(SEAL_PARITY, 0x6ED9EBA1u, 35);
  SEAL_FIVE(SEAL_MAJ, 0x8F1BBCDCu, 40);
  SEAL_FIVE(SEAL_MAJ, 0x8F1BBCDCu, 45);
  SEAL_FIVE(SEAL_MAJ, 0x8F1BBCDCu, 50);
  SEAL_FIVE(SEAL_MAJ, 0x8F1BBCDCu, 55);
  SEAL_FIVE(SEAL_PARITY, 0xCA62C1D6u, 60);
  SEAL_FIVE(SEAL_PARITY, 0xCA62C1D6u, 65);
  SEAL_FIVE(SEAL_PARITY, 0xCA62C1D6u, 70);
  SEAL_FIVE(SEAL_PARITY, 0xCA62C1D6u, 75);
#undef SEAL_MAJ
#undef SEAL_PARITY
#undef SEAL_CH
#undef SEAL_FIVE
#undef SEAL_ROUND
#undef SEAL_W
  // The starting words are added back as in SHA-1; without this the rounds could be run backwards
  // to H.
  out[0] = H[0] + a;
  out[1] = H[1] + b;
  out[2] = H[2] + c;
  out[3] = H[3] + d;
  out[4] = H[4] + e;
}

}  // namespace seal_g

// Goes through the same GRange as the tables, so word m of the table index space is out[m % 5] for
// i = m / 5.
int SealG(const uint8_t key[kSealKeyLength], uint32_t i, uint32_t out[5]) {
  uint32_t H[5];
  LoadChaining(key, H);
  GRange(H, i, 1, out);
  SecureWipe(H, sizeof(H));
  return 0;
}

int SealInit(const uint8_t key[kSealKeyLength], SealContext* context) {
  if (context == nullptr || key == nullptr) return 1;
  uint32_t H[5];
  LoadChaining(key, H);
  // These counts cover all that SealGenerate reads: its T index is at most 511, its S and R
  // indexes at most 255. The tails of the arrays stay unset.
  FillTable(H, 0, context->T, 512);
  FillTable(H, 0x1000, context->S, 256);
  FillTable(H, 0x2000, context->R, 256);
  SecureWipe(H, sizeof(H));
  return 0;
}

int SealGenerate(const SealContext* context, uint32_t n, uint32_t bitCount, uint8_t* output) {
  if (context == nullptr || output == nullptr || bitCount == 0 || bitCount > kSealMaxBits) return 1;
  const uint32_t* T = context->T;
  const uint32_t* S = context->S;
  const uint32_t* R = context->R;
  uint64_t written_bits = 0;
  for (uint32_t l = 0; l < 64; ++l) {
    // Each block l starts from its own four R words, mixed with n and three rotations of it.
    uint32_t A = n ^ R[4 * l];
    uint32_t B = Rotr(n, 8) ^ R[4 * l + 1];
    uint32_t C = Rotr(n, 16) ^ R[4 * l + 2];
    uint32_t D = Rotr(n, 24) ^ R[4 * l + 3];
    uint32_t P;
    uint32_t Q;
    for (int j = 0; j < 2; ++j) {
      // The mask keeps bits 2 to 10, a byte offset that P / 4 turns into an index from 0 to 511: A
      // = 0x1234 gives 0x234, entry 141. Each step uses the register the previous one changed, so
      // the order is fixed.
      P = A & 0x7FC; B += T[P / 4]; A = Rotr(A, 9);
      P = B & 0x7FC; C += T[P / 4]; B = Rotr(B, 9);
      P = C & 0x7FC; D += T[P / 4]; C = Rotr(C, 9);
      P = D & 0x7FC; A += T[P / 4]; D = Rotr(D, 9);
    }
    // Must be taken here, after two passes and before the third, or the keystream changes.
    const uint32_t n1 = D, n2 = B, n3 = A, n4 = C;
    P = A & 0x7FC; B += T[P / 4]; A = Rotr(A, 9);
    P = B & 0x7FC; C += T[P / 4]; B = Rotr(B, 9);
    P = C & 0x7FC; D += T[P / 4]; C = Rotr(C, 9);
    P = D & 0x7FC; A += T[P / 4]; D = Rotr(D, 9);
    for (uint32_t i = 0; i < 64; ++i) {
      // P and Q carry over from step to step within a group, so these eight lines cannot be
      // reordered either.
      P = A & 0x7FC; B += T[P / 4]; A = Rotr(A, 9); B ^= A;
      Q = B & 0x7FC; C ^= T[Q / 4]; B = Rotr(B, 9); C += B;
      P = (P + C) & 0x7FC; D += T[P / 4]; C = Rotr(C, 9); D ^= C;
      Q = (Q + D) & 0x7FC; A ^= T[Q / 4]; D = Rotr(D, 9); A += D;
      P = (P + A) & 0x7FC; B ^= T[P / 4]; A = Rotr(A, 9);
      Q = (Q + B) & 0x7FC; C += T[Q / 4]; B = Rotr(B, 9);
      P = (P + C) & 0x7FC; D ^= T[P / 4]; C = Rotr(C, 9);
      Q = (Q + D) & 0x7FC; A += T[Q / 4]; D = Rotr(D, 9);
      const uint32_t words[4] = {B + S[4 * i], C ^ S[4 * i + 1], D + S[4 * i + 2], A ^ S[4 * i + 3]};
      std::memcpy(output, words, sizeof(words));
      output += sizeof(words);
      written_bits += 128;
      // Tested only after a whole group, so 129 bits write 32 bytes and the output needs room for
      // the rounded-up size.
      if (written_bits >= bitCount) return 0;
      // Even groups feed back n1 and n2, odd ones n3 and n4, before the next group is made.
      if (i % 2 == 0) {
        A += n1;
        C += n2;
      } else {
        A += n3;
        C += n4;
      }
    }
  }
  return 0;  // not reached: bitCount is at most 64 blocks
}

int Sm2RandomBytes(uint32_t bitCount, uint8_t* output) {
  if (output == nullptr || bitCount == 0 || bitCount > kSm2RandomMaxBits) return 1;
  // The size SealGenerate will write, rounded up to whole groups: 200 bits give 32 bytes. The
  // failure paths wipe exactly this much.
  const uint32_t length = ((bitCount - 1) / 128 + 1) * 16;
  SealContext* context = new (std::nothrow) SealContext;
  if (context == nullptr) {
    SecureWipe(output, length);
    return 1;
  }
  // Only selects a place in the keystream. Two requests in the same tick still differ, because
  // each draws its own key.
  const uint32_t position = GetTickCount32();
  uint8_t key[kSealKeyLength];
  // Becomes 0 only after both the key and the keystream succeeded, so any other path ends in the
  // wipe of output.
  int result = 1;
  if (HostRandomFill(key, sizeof(key)) == 0) {
    // The keystream reads all of T but only the S words of the groups it writes and the four
    // R words of its block: the other words are not computed (same bytes as a full SealInit).
    const uint32_t groups = (bitCount - 1) / 128 + 1;  // at most 64: one block
    std::memset(context, 0, sizeof(*context));
    uint32_t H[5];
    LoadChaining(key, H);
    FillTable(H, 0, context->T, 512);
    // Group i reads S[4i] to S[4i + 3]: 256 bits make 2 groups and need 8 words.
    FillTable(H, 0x1000, context->S, 4 * groups);
    // Four words are enough only while kSm2RandomMaxBits stays within one block; a larger limit
    // would need four more for each further block.
    FillTable(H, 0x2000, context->R, 4);
    SecureWipe(H, sizeof(H));
    if (SealGenerate(context, position, bitCount, output) == 0) result = 0;
  }
  SecureWipe(key, sizeof(key));
  SecureWipe(context, sizeof(*context));
  delete context;
  if (result != 0) SecureWipe(output, length);
  return result;
}

void Sm2SetNonceSource(Sm2NonceSource source, void* context) {
  std::lock_guard<std::mutex> lock(g_nonce_mutex);
  g_nonce_source = source;
  g_nonce_context = source != nullptr ? context : nullptr;
}

int Sm2DrawNonce(uint8_t* out, uint32_t length) {
  // The multiple of 16 keeps Sm2RandomBytes inside the buffer: 20 bytes would be 160 bits, for
  // which it writes 32 bytes.
  if (out == nullptr || length == 0 || length % 16 != 0 || length > kSm2RandomMaxBits / 8) return 1;
  Sm2NonceSource source;
  void* context;
  {
    // The pair is copied under the lock and called outside it, so a source may itself change the
    // source without deadlock. A replaced source can therefore still be running, and its context
    // must outlive that call.
    std::lock_guard<std::mutex> lock(g_nonce_mutex);
    source = g_nonce_source;
    context = g_nonce_context;
  }
  const int rc = source != nullptr ? source(context, out, length) : Sm2RandomBytes(length * 8, out);
  if (rc != 0) {
    // An installed source may have filled part of the buffer before failing.
    SecureWipe(out, length);
    return 1;
  }
  return 0;
}

ScopedSm2NonceSource::ScopedSm2NonceSource(Sm2NonceSource source, void* context) {
  // Saving and installing under one lock keeps another thread's change from being lost in between.
  std::lock_guard<std::mutex> lock(g_nonce_mutex);
  previous_source_ = g_nonce_source;
  previous_context_ = g_nonce_context;
  g_nonce_source = source;
  g_nonce_context = source != nullptr ? context : nullptr;
}

ScopedSm2NonceSource::~ScopedSm2NonceSource() {
  // Nested scopes must end in reverse order, or an older source is put back over a newer one. A
  // saved null brings back Sm2RandomBytes.
  Sm2SetNonceSource(previous_source_, previous_context_);
}
