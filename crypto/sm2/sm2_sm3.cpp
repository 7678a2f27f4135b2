// The SM2 engine's SM3 entry points, on the library's SM3.
#include "crypto/sm2/sm2_sm3.h"

#include "common/secure_wipe.h"

// Forwards the engine's hash calls to the library's SM3; a streamed digest runs Init, then Update
// per piece, then Final.
void Sm2Sm3Init(Sm2Sm3Context* ctx) { Sm3Init(ctx); }

void Sm2Sm3Update(Sm2Sm3Context* ctx, const uint8_t* data, uint32_t length) {
  Sm3Update(ctx, data, length);
}

void Sm2Sm3Final(Sm2Sm3Context* ctx, uint8_t out[32]) {
  Sm3Final(ctx, out);
  // The state derives from the hashed data, which may be secret; after this the context needs Init
  // before reuse.
  SecureWipe(ctx, sizeof(*ctx));
}

void Sm2Sm3Compress(Sm2Sm3Context* ctx, const uint8_t block[64]) { Sm3Compress(ctx, block); }

int Sm2Sm3Hash(uint32_t length, const uint8_t* data, uint8_t out[32]) {
  // Null data with length 0 is accepted as the empty message; a refusal returns before any context
  // holds data.
  if (out == nullptr || (data == nullptr && length != 0)) return 1;
  Sm2Sm3Context ctx;
  Sm2Sm3Init(&ctx);
  Sm2Sm3Update(&ctx, data, length);
  Sm2Sm3Final(&ctx, out);
  return 0;
}

int Sm2Sm3Digest(uint32_t length, const uint8_t* data, uint8_t out[32]) {
  return Sm2Sm3Hash(length, data, out);
}
