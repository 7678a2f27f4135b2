#pragma once
// SM3 as the SM2 engine calls it. The engine shares the library's SM3 (crypto/sm3.h).
#include <cstdint>

#include "crypto/sm3.h"

using Sm2Sm3Context = Sm3Context;

void Sm2Sm3Init(Sm2Sm3Context* ctx);
void Sm2Sm3Update(Sm2Sm3Context* ctx, const uint8_t* data, uint32_t length);
// Writes the 32-byte digest; the context is wiped afterwards.
void Sm2Sm3Final(Sm2Sm3Context* ctx, uint8_t out[32]);
void Sm2Sm3Compress(Sm2Sm3Context* ctx, const uint8_t block[64]);

// SM3 of one buffer into a 32-byte output. Returns 0, or 1 for a null output (or null data with
// a non-zero length).
int Sm2Sm3Hash(uint32_t length, const uint8_t* data, uint8_t out[32]);
// Forwards to Sm2Sm3Hash.
int Sm2Sm3Digest(uint32_t length, const uint8_t* data, uint8_t out[32]);
