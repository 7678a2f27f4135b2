#pragma once
// Internal to the SM2 engine: scalar multiplication on the recommended curve in Montgomery form
// (a = -3 doubling, mixed additions, a fixed-base table for G built once per process, a joint
// multiplication for [s]G + [t]P). Same results as the generic routines of ec_operations.h.
#include <openssl/bn.h>

#include "crypto/sm2/ec_operations.h"

namespace sm2fast {

// Outcome of a multiplication.
enum Result { kFailed = 0, kPoint = 1, kInfinity = 2 };

struct Tables;

// The tables when curve and G (affine) are the recommended curve and its base point; null for
// any other curve, or when the tables cannot be built.
const Tables* ForCurve(const EcCurve* curve, const EcPoint* G);
// The tables of the recommended curve (built on first use, thread-safely); null when memory
// cannot be had.
const Tables* Recommended();

// Affine results (x, y) in 0 to p - 1. Scalars are non-negative and below 2^256; affine inputs
// are reduced modulo p. ctx is the operation's context.
Result MulBase(const Tables* t, const BIGNUM* k, BIGNUM* x, BIGNUM* y, BN_CTX* ctx);
Result Mul(const Tables* t, const BIGNUM* k, const BIGNUM* px, const BIGNUM* py, BIGNUM* x,
           BIGNUM* y, BN_CTX* ctx);
// [s]G + [u]P.
Result MulAdd(const Tables* t, const BIGNUM* s, const BIGNUM* u, const BIGNUM* px,
              const BIGNUM* py, BIGNUM* x, BIGNUM* y, BN_CTX* ctx);

}  // namespace sm2fast
