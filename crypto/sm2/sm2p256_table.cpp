// The base point's tables and the fixed-base multiplication [k]G of the fixed-width SM2 path.
#include <new>

#include "common/secure_wipe.h"
#include "crypto/sm2/sm2p256.h"
#include "crypto/sm2/sm2p256_ct.h"
#include "crypto/sm2/sm2p256_fp.h"
#include "crypto/sm2/sm2p256_point.h"

namespace sm2p256 {

namespace {

constexpr int kBits = 7;      // signed 7-bit windows of a 256-bit scalar
constexpr int kWindows = 37;  // 7 x 37 = 259 bits cover the scalar and the top digit's carry
constexpr int kEntries = 64;  // j x 2^(7i) x G for j = 1 to 64
// The top window's digit is at most 16 for k below 2^256, so its scan stops there.
constexpr int kTopEntries = 1 << (256 - kBits * (kWindows - 1));
static_assert(kTopEntries <= kEntries, "the top window's digits are in its table");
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

// Signed digit of window i of k (bits 7i - 1 to 7i + 6) in -64 to 64, as a magnitude and the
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

// The entry of digit d (0 to count) of a window: every entry read, all zeros for d = 0.
inline void SelectEntry(Affine* sel, const Affine* row, int count, uint64_t d, bool avx2) {
  if (avx2) {  // the CPU's, not the scalar's
    ScanSelectAvx2(sel, row, count, static_cast<uint32_t>(d - 1));
  } else {
    ScanSelect(sel, row, count, static_cast<uint32_t>(d - 1));
  }
}

// The first window's entry starts the sum; each later window adds its entry by one mixed
// addition whatever its digit. The entry is selected by masking over the window's whole table,
// negated by a mask, and a zero digit's sum is masked away, as is the sum so far at infinity.
// No other exception of the Jacobian addition occurs: before window i the sum so far is s G
// with s = (k mod 2^(7i)) - 2^(7i) bit(7i - 1), so -2^(7i - 1) <= s < 2^(7i - 1), against the
// entry's +-d 2^(7i) G, 1 <= d <= 64. Below the top window (i <= 35) s -+ d 2^(7i) is nonzero
// and at most 2^251 + 2^244 < n in size, so the two are never equal or opposite. In the top window
// (i = 36, 0 <= d <= 16 as k is below 2^256) s - d 2^252 lies in [-16.5 x 2^252, 0) and can only
// be -n, for d = 16 and s = 2^256 - n, that is k = s + d 2^252 = 2^257 - n, above 2^256; the
// two are opposite only for k = s + d 2^252 = n, where the addition gives Z = 0, infinity.
void MulBaseJacobian(Jp* out, const uint8_t k[32]) {
  const BaseTables& t = Base();
  const bool avx2 = HasAvx2();
  const Elem zero{{0, 0, 0, 0}};
  const Jp infinity{FieldP().one, FieldP().one, zero};
  Jp& r = *out;
  Jp sum, lifted;
  Affine sel;
  Elem negY;
  uint64_t d, negative;
  for (int i = 0; i < kWindows; ++i) {
    BoothDigit(k, i, &d, &negative);
    SelectEntry(&sel, t.comb[i], i == kWindows - 1 ? kTopEntries : kEntries, d, avx2);
    fp::SubP(&negY, zero, sel.y);
    Select(&sel.y, negY, negative);
    lifted = Jp{sel.x, sel.y, FieldP().one};
    if (i == 0) {  // the sum so far is infinity: the entry alone
      r = infinity;
      SelectPoint(&r, lifted, ~DigitMask(d, 0));
      continue;
    }
    AddAffineJacobian(&sum, r, sel);
    SelectPoint(&sum, lifted, IsZeroMask(r.Z));
    SelectPoint(&r, sum, ~DigitMask(d, 0));
  }
  SecureWipe(&sum, sizeof(sum));
  SecureWipe(&lifted, sizeof(lifted));
  SecureWipe(&sel, sizeof(sel));
  SecureWipe(&negY, sizeof(negY));
  SecureWipe(&d, sizeof(d));
  SecureWipe(&negative, sizeof(negative));
}

Outcome MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) {
  Jp r;
  MulBaseJacobian(&r, k);
  Affine a;
  uint64_t inf = JacobianToAffine(&a, r);
  ToBytes(x, a.x, FieldP());
  ToBytes(y, a.y, FieldP());
  // The result is public (a public key, the r of a signature, C1) and so is whether it exists.
  Declassify(&inf, sizeof(inf));
  Declassify(x, 32);
  Declassify(y, 32);
  SecureWipe(&r, sizeof(r));
  SecureWipe(&a, sizeof(a));
  return inf != 0 ? kInfinity : kPoint;
}

}  // namespace sm2p256
