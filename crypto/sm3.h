#pragma once
// SM3 hash (GB/T 32905) on a plain context, and the SM2 user-identity value Z built on it.
#include <cstddef>
#include <cstdint>

constexpr std::size_t kSm3DigestLength = 32;
constexpr std::size_t kSm3BlockLength = 64;

struct Sm3Context {
  uint8_t buffer[64];  // bytes not yet compressed
  int32_t buffered;    // valid bytes in buffer, 0 to 63 between calls
  uint64_t blocks;     // 64-byte blocks compressed so far
  uint32_t V[8];       // chaining value
};

// Resets the context to the SM3 initial value.
void Sm3Init(Sm3Context* ctx);
// Absorbs length bytes (a null data pointer is allowed only with length 0).
void Sm3Update(Sm3Context* ctx, const uint8_t* data, std::size_t length);
// Pads and writes the 32-byte digest; the context is finished (call Sm3Init to reuse it).
void Sm3Final(Sm3Context* ctx, uint8_t out[32]);
// Compresses one 64-byte block into ctx->V (does not count it).
void Sm3Compress(Sm3Context* ctx, const uint8_t block[64]);
// Compresses `count` consecutive 64-byte blocks into the chaining value V.
void Sm3CompressBlocks(uint32_t V[8], const uint8_t* blocks, std::size_t count);

// One-shot SM3 of length bytes.
void Sm3Hash(const uint8_t* data, std::size_t length, uint8_t out[32]);

// Longest ID accepted by Sm2ComputeZ: its bit length must fit the 16-bit ENTL field.
constexpr uint32_t kSm2MaxIdLength = 8191;

// The SM2 user-identity value Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) on the
// recommended 256-bit curve. publicKeyBlob points at an ECCPUBLICKEYBLOB (4-byte bit length,
// 64-byte X field, 64-byte Y field, values right-aligned). Returns 0, or -1 (nothing written)
// when the ID or the blob pointer is null or the ID is 8192 bytes or longer.
int Sm2ComputeZ(uint32_t idLength, const uint8_t* id, const void* publicKeyBlob, uint8_t out[32]);
