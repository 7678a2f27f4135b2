#pragma once
// Arithmetic on a short Weierstrass curve y^2 = x^3 + ax + b over GF(p), on OpenSSL BIGNUMs.
//
// Points are kept in Jacobian coordinates: (X, Y, Z) stands for the affine point
// (X / Z^2, Y / Z^3); Z = 0 is the point at infinity, written as (1, 1, 0) by the routines that
// produce it. Affine points (converted or read from bytes) carry Z = 1.
//
// Results: the routines return 1 on success and 0 when a big-number operation fails (memory,
// a value that has no inverse); a failed routine leaves its result point unspecified, so the
// caller must not use it. EcPointCheck answers 1 (valid) or 0 (invalid or failure);
// BnToFixedBytes answers the number of significant bytes or -1.
//
// The result point of EcPointDouble, EcPointAdd, EcPointSub and EcPointMul may be the same
// record as an operand. No routine keeps state: each one creates the BN_CTX it needs.
#include <cstdint>

#include <openssl/bn.h>

struct EcPoint {
  BIGNUM* X;
  BIGNUM* Y;
  BIGNUM* Z;
};

// The record begins with the three field values, so a curve's p, a, b can be set and read like
// a point's X, Y, Z.
struct EcCurve {
  BIGNUM* p;
  BIGNUM* a;
  BIGNUM* b;
  BIGNUM* n;  // order of the base point
  BIGNUM* h;  // cofactor
};

// A new point with three zero values, or null when memory cannot be had.
EcPoint* EcPointNew();
// Releases the point; its values are cleared first. A null point is ignored.
void EcPointFree(EcPoint* point);
// True when Z is 0.
bool EcPointIsInfinity(const EcCurve* curve, const EcPoint* point);
// Copies the three values into X, Y, Z (or p, a, b). 1, or 0 when a copy fails.
int EcPointSet(EcPoint* point, const BIGNUM* x, const BIGNUM* y, const BIGNUM* z);
int EcPointSet(EcCurve* curve, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b);
// Copies X, Y, Z (or p, a, b) out. 1, or 0 when a copy fails.
int EcPointGet(const EcPoint* point, BIGNUM* x, BIGNUM* y, BIGNUM* z);
int EcPointGet(const EcCurve* curve, BIGNUM* p, BIGNUM* a, BIGNUM* b);
// Copies all three coordinates. 1, or 0 when a copy fails.
int EcPointCopy(EcPoint* destination, const EcPoint* source);
// Y = p - Y, unless the point is at infinity or Y is 0.
int EcPointNegate(const EcCurve* curve, EcPoint* point);
// result = 2P.
int EcPointDouble(const EcCurve* curve, EcPoint* result, const EcPoint* P);
// result = P + Q.
int EcPointAdd(const EcCurve* curve, EcPoint* result, const EcPoint* P, const EcPoint* Q);
// result = P - Q.
int EcPointSub(const EcCurve* curve, EcPoint* result, const EcPoint* P, const EcPoint* Q);
// result = [k]P (k may be negative; it is not reduced modulo n).
int EcPointMul(const EcCurve* curve, EcPoint* result, const BIGNUM* k, const EcPoint* P);
// result = (X / Z^2, Y / Z^3, 1). The point at infinity has no affine form: 0.
int EcPointToAffine(const EcCurve* curve, const EcPoint* P, EcPoint* result);
// Validates an affine point (Z not consulted): not at infinity, on the curve, [n]P at infinity.
// 1 valid, 0 invalid (or a failure).
int EcPointCheck(const EcCurve* curve, const EcPoint* point);

// A new curve record with zero values, or null when memory cannot be had.
EcCurve* EcCurveNew();
// Releases the record and its values. A null record is ignored.
void EcCurveFree(EcCurve* curve);
int EcCurveSetOrder(EcCurve* curve, const BIGNUM* n);
int EcCurveGetOrder(const EcCurve* curve, BIGNUM* n);
int EcCurveSetCofactor(EcCurve* curve, const BIGNUM* h);
int EcCurveGetCofactor(const EcCurve* curve, BIGNUM* h);

// result = a x b^-1 mod m, in 0 to m - 1. 1, or 0 when b has no inverse modulo m or a
// big-number operation fails.
int BnModDiv(BIGNUM* result, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m);
// Writes a non-negative value big-endian into exactly width bytes, leading zeros kept.
// Returns the number of significant bytes, or -1 (nothing written) when the value needs more
// than width bytes, is negative, or width is negative.
int BnToFixedBytes(const BIGNUM* value, int width, uint8_t* output);
