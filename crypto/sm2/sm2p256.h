#pragma once
// The recommended SM2 curve on fixed-width elements (sm2p256_field.h): scalar multiplications
// and the signing step. Numbers are 32 bytes big-endian. A secret scalar (of MulBase, Mul,
// Sign) is handled in constant time: no branch and no memory index depends on it. MulAdd is for
// public scalars (verification) and runs in variable time.
#include <cstdint>

namespace sm2p256 {

// Outcome of a multiplication (the values match sm2fast::Result).
enum Outcome { kFailed = 0, kPoint = 1, kInfinity = 2 };

// (x, y) = [k]G for any k below 2^256.
Outcome MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]);
// (x, y) = [k](px, py) for any k below 2^256; (px, py) must be on the curve (coordinates below
// 2^256 are reduced modulo p), kFailed otherwise.
Outcome Mul(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32],
            uint8_t y[32]);
// (x, y) = [s]G + [t](px, py), public scalars; kFailed for a point off the curve.
Outcome MulAdd(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
               uint8_t x[32], uint8_t y[32]);
// True when [s]G + [t](px, py) is a point whose x is one of the count candidates (each below p),
// without the inversion of the affine result; false too for a point off the curve. Public scalars.
bool MulAddHasX(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32],
                const uint8_t py[32], const uint8_t candidates[][32], int count);
// k = k mod n in place, in constant time; false (public) when the result is zero.
bool ReduceScalar(uint8_t k[32]);
// True when (x, y) (reduced modulo p) is on the curve.
bool OnCurve(const uint8_t x[32], const uint8_t y[32]);

// Signs e under d with nonces from Sm2DrawNonce: 0 signed, 1 failed (bad key, nonce source).
int Sign(const uint8_t d[32], const uint8_t e[32], uint8_t signature[64]);

}  // namespace sm2p256
