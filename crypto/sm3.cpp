#include "crypto/sm3.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "crypto/word_bytes.h"

namespace {

using word_bytes::LoadBe32;
using word_bytes::Rol;
using word_bytes::StoreBe32;

constexpr uint32_t kSm3Iv[8] = {0x7380166fu, 0x4914b2b9u, 0x172442d7u, 0xda8a0600u,
                                0xa96f30bcu, 0x163138aau, 0xe38dee4du, 0xb0fb0e4eu};

constexpr uint32_t RolC(uint32_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Round constants already rotated left by the round number (mod 32).
struct RoundConstants {
  uint32_t k[64];
  constexpr RoundConstants() : k() {
    for (unsigned j = 0; j < 64; ++j) k[j] = RolC(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
  }
};
constexpr RoundConstants kK{};

inline uint32_t P0(uint32_t x) { return x ^ Rol(x, 9) ^ Rol(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rol(x, 15) ^ Rol(x, 23); }

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

// One round. The new A is left in D and the new E in H; the caller renames the registers
// (A B C D E F G H) -> (D A B C H E F G) for the next round.
// The message expansion runs inside the rounds: W[j + 4] is formed just before round j needs
// it. (Expanding all 68 words first lets the compiler pair the stores, and the overlapping loads
// that follow then miss store forwarding, which costs more than the whole round.)
#define SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, j)            \
  do {                                                           \
    if ((j) >= 12) {                                             \
      W[(j) + 4] = P1(W[(j) - 12] ^ W[(j) - 5] ^ Rol(W[(j) + 1], 15)) ^ \
                   Rol(W[(j) - 9], 7) ^ W[(j) - 2];              \
    }                                                            \
    const uint32_t a12 = Rol(A, 12);                             \
    const uint32_t ss1 = Rol(a12 + E + kK.k[j], 7);              \
    const uint32_t ss2 = ss1 ^ a12;                              \
    D = (D + (W[j] ^ W[(j) + 4]) + FF(A, B, C)) + ss2;           \
    H = (H + W[j] + GG(E, F, G)) + ss1;                          \
    B = Rol(B, 9);                                               \
    F = Rol(F, 19);                                              \
    H = P0(H);                                                   \
  } while (0)

#define SM3_ROUND4(FF, GG, j)                                    \
  SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, (j));                \
  SM3_ROUND(FF, GG, d, a, b, c, h, e, f, g, (j) + 1);            \
  SM3_ROUND(FF, GG, c, d, a, b, g, h, e, f, (j) + 2);            \
  SM3_ROUND(FF, GG, b, c, d, a, f, g, h, e, (j) + 3)

// W is the caller's work area of 68 words (wiped by the caller once all blocks are done).
__attribute__((always_inline)) inline void CompressOne(uint32_t V[8], const uint8_t* block,
                                                       uint32_t* W) {
  for (int i = 0; i < 16; ++i) W[i] = LoadBe32(block + 4 * i);
  uint32_t a = V[0], b = V[1], c = V[2], d = V[3], e = V[4], f = V[5], g = V[6], h = V[7];
  SM3_ROUND4(SM3_FF0, SM3_GG0, 0);
  SM3_ROUND4(SM3_FF0, SM3_GG0, 4);
  SM3_ROUND4(SM3_FF0, SM3_GG0, 8);
  SM3_ROUND4(SM3_FF0, SM3_GG0, 12);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 16);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 20);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 24);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 28);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 32);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 36);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 40);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 44);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 48);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 52);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 56);
  SM3_ROUND4(SM3_FF1, SM3_GG1, 60);
  V[0] ^= a;
  V[1] ^= b;
  V[2] ^= c;
  V[3] ^= d;
  V[4] ^= e;
  V[5] ^= f;
  V[6] ^= g;
  V[7] ^= h;
}

__attribute__((always_inline)) inline void CompressEach(uint32_t V[8], const uint8_t* blocks,
                                                        std::size_t count) {
  uint32_t W[68];
  for (std::size_t i = 0; i < count; ++i) CompressOne(V, blocks + i * kSm3BlockLength, W);
  SecureWipe(W, sizeof(W));
}

void CompressBlocksPlain(uint32_t V[8], const uint8_t* blocks, std::size_t count) {
  CompressEach(V, blocks, count);
}

// On x86-64 a second copy is built for processors with BMI2: its non-destructive rotate (rorx)
// saves the register copies around each of the many rotations. The copy is chosen on the first
// call, once, by an ordinary function (no load-time resolver: one runs before a sanitizer's
// runtime is up, and an instrumented one crashes the library while it loads).
using CompressFn = void (*)(uint32_t V[8], const uint8_t* blocks, std::size_t count);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("bmi2"))) void CompressBlocksBmi2(uint32_t V[8], const uint8_t* blocks,
                                                        std::size_t count) {
  CompressEach(V, blocks, count);
}

CompressFn ChooseCompress() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") ? CompressBlocksBmi2 : CompressBlocksPlain;
}
#else
CompressFn ChooseCompress() { return CompressBlocksPlain; }
#endif

void CompressBlocks(uint32_t V[8], const uint8_t* blocks, std::size_t count) {
  static const CompressFn chosen = ChooseCompress();
  chosen(V, blocks, count);
}

}  // namespace

void Sm3CompressBlocks(uint32_t V[8], const uint8_t* blocks, std::size_t count) {
  CompressBlocks(V, blocks, count);
}

void Sm3Compress(Sm3Context* ctx, const uint8_t block[64]) { CompressBlocks(ctx->V, block, 1); }

void Sm3Init(Sm3Context* ctx) {
  std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
  ctx->buffered = 0;
  ctx->blocks = 0;
  std::memcpy(ctx->V, kSm3Iv, sizeof(kSm3Iv));
}

void Sm3Update(Sm3Context* ctx, const uint8_t* data, std::size_t length) {
  if (length == 0 || data == nullptr) return;
  std::size_t buffered = static_cast<std::size_t>(ctx->buffered);
  if (buffered != 0) {
    const std::size_t room = kSm3BlockLength - buffered;
    if (length < room) {
      std::memcpy(ctx->buffer + buffered, data, length);
      ctx->buffered = static_cast<int32_t>(buffered + length);
      return;
    }
    std::memcpy(ctx->buffer + buffered, data, room);
    CompressBlocks(ctx->V, ctx->buffer, 1);
    ++ctx->blocks;
    data += room;
    length -= room;
    buffered = 0;
  }
  // Whole blocks straight from the caller's data.
  const std::size_t whole = length / kSm3BlockLength;
  if (whole != 0) {
    Sm3CompressBlocks(ctx->V, data, whole);
    ctx->blocks += whole;
    data += whole * kSm3BlockLength;
    length -= whole * kSm3BlockLength;
  }
  if (length != 0) std::memcpy(ctx->buffer, data, length);
  ctx->buffered = static_cast<int32_t>(length);
}

void Sm3Final(Sm3Context* ctx, uint8_t out[32]) {
  uint8_t work[2 * kSm3BlockLength];
  std::memset(work, 0, sizeof(work));
  const std::size_t buffered = static_cast<std::size_t>(ctx->buffered);
  std::memcpy(work, ctx->buffer, buffered);
  work[buffered] = 0x80;
  const uint64_t bits = ctx->blocks * 512u + static_cast<uint64_t>(buffered) * 8u;
  const std::size_t used = buffered <= 55 ? 1 : 2;
  uint8_t* len = work + used * kSm3BlockLength - 8;
  StoreBe32(len, static_cast<uint32_t>(bits >> 32));
  StoreBe32(len + 4, static_cast<uint32_t>(bits));
  Sm3CompressBlocks(ctx->V, work, used);
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, ctx->V[i]);
  SecureWipe(work, sizeof(work));
  SecureWipe(ctx->buffer, sizeof(ctx->buffer));
  ctx->buffered = 0;
}

void Sm3Hash(const uint8_t* data, std::size_t length, uint8_t out[32]) {
  Sm3Context ctx;
  Sm3Init(&ctx);
  Sm3Update(&ctx, data, length);
  Sm3Final(&ctx, out);
  SecureWipe(&ctx, sizeof(ctx));
}

namespace {

// Recommended 256-bit curve: a, b, xG, yG.
constexpr uint8_t kSm2CurveParams[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

// ECCPUBLICKEYBLOB layout: 4-byte bit length, 64-byte X field, 64-byte Y field.
constexpr std::size_t kBlobXOffset = 4;
constexpr std::size_t kBlobYOffset = 4 + 64;
constexpr std::size_t kBlobCoordinateField = 64;

}  // namespace

int Sm2ComputeZ(uint32_t idLength, const uint8_t* id, const void* publicKeyBlob, uint8_t out[32]) {
  if (id == nullptr || publicKeyBlob == nullptr || out == nullptr) return -1;
  if (idLength > kSm2MaxIdLength) return -1;
  const uint8_t* blob = static_cast<const uint8_t*>(publicKeyBlob);
  const uint32_t entl = idLength * 8u;  // below 65536: idLength is at most 8191
  const uint8_t entlBytes[2] = {static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
  Sm3Context ctx;
  Sm3Init(&ctx);
  Sm3Update(&ctx, entlBytes, sizeof(entlBytes));
  Sm3Update(&ctx, id, idLength);
  Sm3Update(&ctx, kSm2CurveParams, sizeof(kSm2CurveParams));
  Sm3Update(&ctx, blob + kBlobXOffset + kBlobCoordinateField - 32, 32);
  Sm3Update(&ctx, blob + kBlobYOffset + kBlobCoordinateField - 32, 32);
  Sm3Final(&ctx, out);
  SecureWipe(&ctx, sizeof(ctx));
  return 0;
}
