#pragma once
// SM4 block cipher (GB/T 32907), encryption direction.
#include <cstddef>
#include <cstdint>

constexpr std::size_t kSm4BlockLength = 16;
constexpr std::size_t kSm4KeyLength = 16;

struct Sm4Context {
  int32_t mode;      // 1: encryption
  uint32_t rk[32];   // round keys
};

// Derives the 32 round keys from a 16-byte key.
void Sm4SetKey(const uint8_t key[16], uint32_t rk[32]);
// Encrypts one 16-byte block (in and out may be the same buffer).
void Sm4CryptBlock(const uint8_t in[16], const uint32_t rk[32], uint8_t out[16]);
// ECB over whole blocks: length must be a multiple of 16. Returns 0, or -1 (nothing written)
// for a partial block or a context not in encryption mode. in and out may be the same buffer.
int Sm4CryptEcb(std::size_t length, const uint8_t* in, uint8_t* out, const Sm4Context* ctx);
// CBC encryption over whole blocks: iv (16 bytes) is updated to the last ciphertext block.
// Returns 0, or -1 (nothing written) for a partial block or a context not in encryption mode.
int Sm4CryptCbc(std::size_t length, uint8_t iv[16], const uint8_t* in, uint8_t* out,
                const Sm4Context* ctx);
