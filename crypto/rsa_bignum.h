#pragma once
// Word-array arithmetic beneath the RSA engine.
//
// A number is an array of 64-bit words, least significant word first, with its word count passed
// beside it. Routines never allocate; callers give the result storage. Sizes are bounded by
// kBigNumMaxWords (the modulus) and kBigNumMaxWords * 2 + 2 (products and dividends).
#include <cstddef>
#include <cstdint>

namespace rsa_bignum {

using Word = uint64_t;
using DWord = unsigned __int128;

constexpr std::size_t kWordBytes = sizeof(Word);
constexpr std::size_t kWordBits = 64;
constexpr std::size_t kBigNumMaxWords = 64;                           // 4096 bits
constexpr std::size_t kBigNumMaxLongWords = kBigNumMaxWords * 2 + 2;  // products, dividends

// Big-endian bytes to words (words above the last byte are zero up to words). False, with a
// untouched, when the bytes do not fit (length > words * 8) or bytes is null with length > 0.
bool BigNumFromBytes(Word* a, std::size_t words, const uint8_t* bytes, std::size_t length);

// Words to big-endian bytes of the given length: least significant bytes written first from the
// end, bytes left over at the front are zero, words that do not fit are dropped.
void BigNumToBytes(uint8_t* out, std::size_t length, const Word* a, std::size_t words);

void BigNumZero(Word* a, std::size_t n);
void BigNumCopy(Word* r, const Word* a, std::size_t n);
void BigNumSetWord(Word* a, std::size_t n, Word value);  // a = value, upper words zero
bool BigNumIsZero(const Word* a, std::size_t n);
bool BigNumIsOne(const Word* a, std::size_t n);
std::size_t BigNumSignificantWords(const Word* a, std::size_t n);  // 0 for zero
std::size_t BigNumBitLength(const Word* a, std::size_t n);         // 0 for zero
inline bool BigNumBit(const Word* a, std::size_t bit) {
    return ((a[bit / kWordBits] >> (bit % kWordBits)) & 1u) != 0;
}

// 1 when a < b, -1 when a > b, 0 when equal (both n words).
int BigNumCompare(const Word* a, const Word* b, std::size_t n);

// r = a + b (n words), returning the carry out of the top word. r may alias a or b.
Word BigNumAdd(Word* r, const Word* a, const Word* b, std::size_t n);
// r = a - b (n words), returning the borrow. r may alias a or b.
Word BigNumSub(Word* r, const Word* a, const Word* b, std::size_t n);
// r = a + w (n words), returning the carry. r may alias a.
Word BigNumAddWord(Word* r, const Word* a, Word w, std::size_t n);
// r = a - w (n words), returning the borrow. r may alias a.
Word BigNumSubWord(Word* r, const Word* a, Word w, std::size_t n);

// r = a << bits (0..63), returning the bits shifted out of the top word. r may alias a.
Word BigNumShiftLeft(Word* r, const Word* a, unsigned bits, std::size_t n);
// r = a >> bits (0..63), returning the bits shifted out at the bottom (in the top of the word).
Word BigNumShiftRight(Word* r, const Word* a, unsigned bits, std::size_t n);

// a += b * c (n words), returning the carry word.
Word BigNumAddDigitMul(Word* a, const Word* b, Word c, std::size_t n);
// a -= b * c (n words), returning the borrow word.
Word BigNumSubDigitMul(Word* a, const Word* b, Word c, std::size_t n);

// r (2n words) = a * b (n words each); r must not alias a or b.
void BigNumMul(Word* r, const Word* a, const Word* b, std::size_t n);

// q (an words, may be null) and r (bn words, may be null) of a (an words) divided by b
// (bn words). A zero divisor returns false and leaves the outputs untouched.
// an <= kBigNumMaxLongWords - 1, bn <= kBigNumMaxLongWords - 1.
bool BigNumDivMod(Word* q, Word* r, const Word* a, std::size_t an, const Word* b, std::size_t bn);

// r (mn words) = a (an words) mod m (mn words). False for a zero modulus.
bool BigNumMod(Word* r, const Word* a, std::size_t an, const Word* m, std::size_t mn);

// Quotient word of the two-word number hi:lo divided by the one-word divisor d (normalised:
// top bit set, as long division uses it). When the quotient does not fit a word (hi >= d) the
// largest word value, the estimate long division starts from.
Word BigNumDigitDiv(Word hi, Word lo, Word d);

// a mod d for a one-word divisor d > 0.
Word BigNumModWord(const Word* a, std::size_t n, Word d);

// r = b^-1 mod c (n words each, b < c or not; c > 1). False when no inverse exists.
bool BigNumModInverse(Word* r, const Word* b, const Word* c, std::size_t n);

// r = gcd(a, b) (n words each) by Euclid's algorithm with repeated remainders; gcd(a, 0) = a.
// False, r untouched, when n is 0 or above kBigNumMaxWords * 2.
bool BigNumGcd(Word* r, const Word* a, const Word* b, std::size_t n);

}  // namespace rsa_bignum
