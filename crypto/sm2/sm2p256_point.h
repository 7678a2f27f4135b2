#pragma once
// Internal to the fixed-width SM2 path: points in homogeneous projective coordinates (X : Y : Z)
// for x = X / Z, y = Y / Z, infinity (0 : 1 : 0), on the complete a = -3 formulas of Renes,
// Costello and Batina, so no input (infinity, doubling, opposite points) needs a branch.
#include "crypto/sm2/sm2p256_field.h"

namespace sm2p256 {

struct Jp {
  Elem X, Y, Z;
};
struct Affine {
  Elem x, y;
};

const Elem& CurveB();  // b in Montgomery form
Jp Infinity();
void Double(Jp* r, const Jp& p);
void Add(Jp* r, const Jp& p, const Jp& q);
// q affine, not infinity.
void AddAffine(Jp* r, const Jp& p, const Affine& q);
void SelectPoint(Jp* r, const Jp& a, uint64_t mask);
// Affine coordinates (Montgomery form) and the all-ones mask when p is infinity.
uint64_t ToAffine(Affine* r, const Jp& p);

// The base point's tables (built on first use, thread-safely, then read-only).
struct BaseTables;
const BaseTables& Base();
// Odd multiples G, 3G, ..., 127G for the verification's width-8 wNAF.
const Affine* BaseOdd();

}  // namespace sm2p256
