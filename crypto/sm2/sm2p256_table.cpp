// The base point's tables and the fixed-base multiplication [k]G of the fixed-width SM2 path.
#include <new>

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"
#include "crypto/sm2/sm2p256_point.h"

namespace sm2p256 {

namespace {

constexpr int kBits = 6;      // signed 6-bit windows of a 256-bit scalar
constexpr int kWindows = 43;  // 6 x 43 = 258 bits cover the scalar and the top digit's carry
constexpr int kEntries = 32;  // j x 2^(6i) x G for j = 1 to 32
constexpr int kOddWidth = 10;  // wNAF width of the verification's [s]G
constexpr int kOdd = 1 << (kOddWidth - 2);  // G, 3G, ..., (2^(w - 1) - 1)G

const uint8_t kGx[32] = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
                         0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
                         0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
const uint8_t kGy[32] = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE,
                         0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
                         0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

inline uint64_t DigitMask(uint64_t d, uint64_t i) {
  const uint64_t x = d ^ i;
  return ((x | (0 - x)) >> 63) - 1;
}

// Bit j of the big-endian k, 0 outside 0 to 255 (j is public).
inline uint64_t Bit(const uint8_t k[32], int j) {
  if (j < 0 || j > 255) return 0;
  return (k[31 - j / 8] >> (j % 8)) & 1;
}

// Signed digit of window i of k (bits 6i - 1 to 6i + 5) in -32 to 32, as a magnitude and the
// all-ones mask when negative, without a branch on the bits.
void BoothDigit(const uint8_t k[32], int i, uint64_t* magnitude, uint64_t* negative) {
  uint64_t w = 0;
  for (int b = 0; b <= kBits; ++b) w |= Bit(k, kBits * i - 1 + b) << b;
  const uint64_t s = 0 - (w >> kBits);  // all ones when the top bit is set
  uint64_t d = ((((uint64_t{1} << (kBits + 1)) - 1 - w) & s) | (w & ~s));
  d = (d >> 1) + (d & 1);
  *magnitude = d;
  *negative = s;
}

}  // namespace

struct BaseTables {
  Affine comb[kWindows][kEntries];
  Affine odd[kOdd];
};

namespace {

// Affine forms of n projective points (none at infinity) with one inversion: with
// c_i = Z_0 ... Z_i, 1 / Z_i = c_(i-1) / c_i.
void BatchToAffine(Affine* out, const Jp* p, int n) {
  const Modulus& P = FieldP();
  Elem* c = new Elem[n];
  c[0] = p[0].Z;
  for (int i = 1; i < n; ++i) Mul(&c[i], c[i - 1], p[i].Z, P);
  Elem inv, zi;
  InvP(&inv, c[n - 1]);  // 1 / c_i while going down
  for (int i = n - 1; i >= 0; --i) {
    if (i > 0) {
      Mul(&zi, inv, c[i - 1], P);
      Mul(&inv, inv, p[i].Z, P);
    } else {
      zi = inv;
    }
    Mul(&out[i].x, p[i].X, zi, P);
    Mul(&out[i].y, p[i].Y, zi, P);
  }
  delete[] c;
}

BaseTables* Build() {
  BaseTables* t = new BaseTables;
  Affine g;
  FromBytes(&g.x, kGx, FieldP());
  FromBytes(&g.y, kGy, FieldP());
  constexpr int kComb = kWindows * kEntries;
  Jp* points = new Jp[kComb + kOdd];
  Jp base{g.x, g.y, FieldP().one};
  for (int i = 0; i < kWindows; ++i) {
    Jp* row = points + i * kEntries;
    row[0] = base;
    for (int j = 1; j < kEntries; ++j) Add(&row[j], row[j - 1], base);
    for (int s = 0; s < kBits; ++s) Double(&base, base);
  }
  Jp twice;
  Jp* odd = points + kComb;
  odd[0] = Jp{g.x, g.y, FieldP().one};
  Double(&twice, odd[0]);
  for (int i = 1; i < kOdd; ++i) Add(&odd[i], odd[i - 1], twice);
  BatchToAffine(&t->comb[0][0], points, kComb);
  BatchToAffine(t->odd, odd, kOdd);
  delete[] points;
  return t;
}

}  // namespace

// Built once on first use; the static's initialisation is thread-safe and the tables are only
// read afterwards. They stay for the process's life.
const BaseTables& Base() {
  static const BaseTables* tables = Build();
  return *tables;
}

const Affine* BaseOdd() { return Base().odd; }
int BaseOddWidth() { return kOddWidth; }

// One mixed addition per window whatever its digit; the entry is selected by masking over the
// window's whole table, negated by a mask, and a zero digit's sum is masked away. The sum so
// far is s G with |s| <= 32 (2^(6i) - 1) / 63 against the entry's d 2^(6i) G, 1 <= |d| <= 32,
// so before the top window the two are never equal or opposite; in the top window (d <= 16 as
// k is below 2^256) they could be equal only for k = 2^257 - n. So the Jacobian addition
// serves, with the sum's starting infinity masked; an opposite pair in the top window gives
// Z = 0, infinity.
Outcome MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) {
  const BaseTables& t = Base();
  const Elem zero{{0, 0, 0, 0}};
  Jp r{FieldP().one, FieldP().one, zero};
  Jp sum, lifted;
  Affine sel;
  Elem negY;
  uint64_t d, negative;
  for (int i = 0; i < kWindows; ++i) {
    BoothDigit(k, i, &d, &negative);
    ScanSelect(&sel, t.comb[i], kEntries, static_cast<uint32_t>(d - 1));
    Sub(&negY, zero, sel.y, FieldP());
    Select(&sel.y, negY, negative);
    AddAffineJacobian(&sum, r, sel);
    lifted = Jp{sel.x, sel.y, FieldP().one};
    SelectPoint(&sum, lifted, IsZeroMask(r.Z));
    SelectPoint(&r, sum, ~DigitMask(d, 0));
  }
  Affine a;
  uint64_t inf = JacobianToAffine(&a, r);
  ToBytes(x, a.x, FieldP());
  ToBytes(y, a.y, FieldP());
  // The result is public (a public key, the r of a signature, C1) and so is whether it exists.
  Declassify(&inf, sizeof(inf));
  Declassify(x, 32);
  Declassify(y, 32);
  SecureWipe(&r, sizeof(r));
  SecureWipe(&sum, sizeof(sum));
  SecureWipe(&lifted, sizeof(lifted));
  SecureWipe(&sel, sizeof(sel));
  SecureWipe(&negY, sizeof(negY));
  SecureWipe(&d, sizeof(d));
  SecureWipe(&negative, sizeof(negative));
  SecureWipe(&a, sizeof(a));
  return inf != 0 ? kInfinity : kPoint;
}

}  // namespace sm2p256
