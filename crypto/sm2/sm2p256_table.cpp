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
constexpr int kOdd = 64;      // G, 3G, ..., 127G (wNAF width 8)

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

BaseTables* Build() {
  BaseTables* t = new BaseTables;
  Affine g;
  FromBytes(&g.x, kGx, FieldP());
  FromBytes(&g.y, kGy, FieldP());
  Jp base{g.x, g.y, FieldP().one};
  for (int i = 0; i < kWindows; ++i) {
    Jp multiple = base;
    for (int j = 0; j < kEntries; ++j) {
      if (j > 0) Add(&multiple, multiple, base);
      ToAffine(&t->comb[i][j], multiple);
    }
    for (int s = 0; s < kBits; ++s) Double(&base, base);
  }
  Jp twice;
  Jp odd{g.x, g.y, FieldP().one};
  Double(&twice, odd);
  for (int i = 0; i < kOdd; ++i) {
    if (i > 0) Add(&odd, odd, twice);
    ToAffine(&t->odd[i], odd);
  }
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

// One mixed addition per window whatever its digit; the entry is selected by masking over the
// window's whole table, negated by a mask, and a zero digit's sum is masked away.
Outcome MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) {
  const BaseTables& t = Base();
  const Elem zero{{0, 0, 0, 0}};
  Jp r = Infinity();
  Jp sum;
  Affine sel;
  Elem negY;
  for (int i = 0; i < kWindows; ++i) {
    uint64_t d, negative;
    BoothDigit(k, i, &d, &negative);
    sel = t.comb[i][0];
    for (int j = 1; j < kEntries; ++j) {
      const uint64_t mask = DigitMask(d, static_cast<uint64_t>(j + 1));
      Select(&sel.x, t.comb[i][j].x, mask);
      Select(&sel.y, t.comb[i][j].y, mask);
    }
    Sub(&negY, zero, sel.y, FieldP());
    Select(&sel.y, negY, negative);
    AddAffine(&sum, r, sel);
    SelectPoint(&r, sum, ~DigitMask(d, 0));
  }
  Affine a;
  uint64_t inf = ToAffine(&a, r);
  ToBytes(x, a.x, FieldP());
  ToBytes(y, a.y, FieldP());
  // The result is public (a public key, the r of a signature, C1) and so is whether it exists.
  Declassify(&inf, sizeof(inf));
  Declassify(x, 32);
  Declassify(y, 32);
  SecureWipe(&r, sizeof(r));
  SecureWipe(&sum, sizeof(sum));
  SecureWipe(&sel, sizeof(sel));
  SecureWipe(&negY, sizeof(negY));
  SecureWipe(&a, sizeof(a));
  return inf != 0 ? kInfinity : kPoint;
}

}  // namespace sm2p256
