/*
 * Does unsigned multi-word arithmetic on arrays of 64-bit words supplied by the caller, from byte
 * conversion up to long division, modular inverse and gcd. The simple routines walk the words once
 * and pass a carry or borrow along through a 128-bit intermediate. Multiplication adds up rows
 * made by BigNumAddDigitMul; long division subtracts rows with BigNumSubDigitMul and uses
 * BigNumAdd to correct an estimate that was too large. The inverse and the gcd repeat that
 * division until the remainder is zero. Calls share no state, and these last three work in stack
 * arrays that they wipe when the computation ends.
 */
#include "crypto/rsa_bignum.h"

#include "common/secure_wipe.h"

namespace rsa_bignum {

namespace {

// Zero needs its own case because __builtin_clzll(0) is undefined.
inline unsigned LeadingZeros(Word w) {
    return w == 0 ? 64u : static_cast<unsigned>(__builtin_clzll(w));
}

// (hi:lo) / d and (hi:lo) % d for hi < d.
inline Word DivRem(Word hi, Word lo, Word d, Word* rem) {
#if defined(__x86_64__)
    Word q;
    Word r;
    // divq divides rdx:rax and raises a divide error when the quotient does not fit 64 bits, so a
    // caller that breaks hi < d stops the process here.
    __asm__("divq %[d]" : "=a"(q), "=d"(r) : [d] "rm"(d), "a"(lo), "d"(hi) : "cc");
    *rem = r;
    return q;
#else
    DWord num = (static_cast<DWord>(hi) << 64) | lo;
    Word q = static_cast<Word>(num / d);
    *rem = static_cast<Word>(num - static_cast<DWord>(q) * d);
    return q;
#endif
}

}  // namespace

bool BigNumFromBytes(Word* a, std::size_t words, const uint8_t* bytes, std::size_t length) {
    if (length > words * kWordBytes) return false;
    if (length > 0 && bytes == nullptr) return false;
    // The loop ORs bytes into place, so the words must start at zero.
    BigNumZero(a, words);
    for (std::size_t i = 0; i < length; ++i) {
        std::size_t position = length - 1 - i;  // byte i from the end
        // With 9 bytes, bytes[8] (i = 0) becomes the low byte of a[0] and bytes[0] (i = 8) the low
        // byte of a[1].
        a[i / kWordBytes] |= static_cast<Word>(bytes[position]) << (8 * (i % kWordBytes));
    }
    return true;
}

void BigNumToBytes(uint8_t* out, std::size_t length, const Word* a, std::size_t words) {
    for (std::size_t i = 0; i < length; ++i) {
        std::size_t word = i / kWordBytes;
        uint8_t byte = 0;
        if (word < words) byte = static_cast<uint8_t>(a[word] >> (8 * (i % kWordBytes)));
        out[length - 1 - i] = byte;
    }
}

void BigNumZero(Word* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) a[i] = 0;
}

void BigNumCopy(Word* r, const Word* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = a[i];
}

void BigNumSetWord(Word* a, std::size_t n, Word value) {
    BigNumZero(a, n);
    if (n > 0) a[0] = value;
}

bool BigNumIsZero(const Word* a, std::size_t n) {
    Word acc = 0;
    // All words are combined before the test, with no early exit, so the loop length depends on n
    // alone.
    for (std::size_t i = 0; i < n; ++i) acc |= a[i];
    return acc == 0;
}

bool BigNumIsOne(const Word* a, std::size_t n) {
    if (n == 0 || a[0] != 1) return false;
    return BigNumIsZero(a + 1, n - 1);
}

std::size_t BigNumSignificantWords(const Word* a, std::size_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

std::size_t BigNumBitLength(const Word* a, std::size_t n) {
    std::size_t s = BigNumSignificantWords(a, n);
    if (s == 0) return 0;
    // For a = {0, 1}: s = 2 and the top word has 63 leading zeros, giving 2 * 64 - 63 = 65 bits.
    return s * kWordBits - LeadingZeros(a[s - 1]);
}

int BigNumCompare(const Word* a, const Word* b, std::size_t n) {
    // The highest differing word decides. The sign is the reverse of memcmp: comparing 3 with 5
    // gives 1, so callers that need a < b test for exactly 1.
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] < b[i]) return 1;
        if (a[i] > b[i]) return -1;
    }
    return 0;
}

Word BigNumAdd(Word* r, const Word* a, const Word* b, std::size_t n) {
    Word carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DWord s = static_cast<DWord>(a[i]) + b[i] + carry;
        r[i] = static_cast<Word>(s);
        carry = static_cast<Word>(s >> 64);
    }
    return carry;
}

Word BigNumSub(Word* r, const Word* a, const Word* b, std::size_t n) {
    Word borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DWord d = static_cast<DWord>(a[i]) - b[i] - borrow;
        r[i] = static_cast<Word>(d);
        // A negative difference wraps in 128 bits and leaves the high half all ones, so one bit of
        // it is the borrow: 0 - 1 stores 2^64 - 1 and borrows 1.
        borrow = static_cast<Word>(d >> 64) & 1u;
    }
    return borrow;
}

Word BigNumAddWord(Word* r, const Word* a, Word w, std::size_t n) {
    // The word operand enters as the first carry; after the first step the carry is 0 or 1. With n
    // = 0 the operand itself is returned.
    Word carry = w;
    for (std::size_t i = 0; i < n; ++i) {
        DWord s = static_cast<DWord>(a[i]) + carry;
        r[i] = static_cast<Word>(s);
        carry = static_cast<Word>(s >> 64);
    }
    return carry;
}

Word BigNumSubWord(Word* r, const Word* a, Word w, std::size_t n) {
    Word borrow = w;
    for (std::size_t i = 0; i < n; ++i) {
        DWord d = static_cast<DWord>(a[i]) - borrow;
        r[i] = static_cast<Word>(d);
        borrow = static_cast<Word>(d >> 64) & 1u;
    }
    return borrow;
}

Word BigNumShiftLeft(Word* r, const Word* a, unsigned bits, std::size_t n) {
    if (n == 0) return 0;
    // Zero is split off because the complementary shift below would be by 64 bits, which is
    // undefined for a 64-bit word.
    if (bits == 0) {
        if (r != a) BigNumCopy(r, a, n);
        return 0;
    }
    Word out = a[n - 1] >> (64 - bits);
    // Runs from the top down so that a[i - 1] is still unmodified when r and a are the same array.
    for (std::size_t i = n - 1; i > 0; --i) r[i] = (a[i] << bits) | (a[i - 1] >> (64 - bits));
    r[0] = a[0] << bits;
    return out;
}

Word BigNumShiftRight(Word* r, const Word* a, unsigned bits, std::size_t n) {
    if (n == 0) return 0;
    if (bits == 0) {
        if (r != a) BigNumCopy(r, a, n);
        return 0;
    }
    Word out = a[0] << (64 - bits);
    // Runs from the bottom up, the mirror of the left shift, so that a[i + 1] is still unmodified
    // when working in place.
    for (std::size_t i = 0; i + 1 < n; ++i) r[i] = (a[i] >> bits) | (a[i + 1] << (64 - bits));
    r[n - 1] = a[n - 1] >> bits;
    return out;
}

Word BigNumAddDigitMul(Word* a, const Word* b, Word c, std::size_t n) {
    Word carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
        DWord t = static_cast<DWord>(b[i]) * c + a[i] + carry;
        a[i] = static_cast<Word>(t);
        carry = static_cast<Word>(t >> 64);
    }
    return carry;
}

Word BigNumSubDigitMul(Word* a, const Word* b, Word c, std::size_t n) {
    Word borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DWord product = static_cast<DWord>(b[i]) * c + borrow;
        Word low = static_cast<Word>(product);
        borrow = static_cast<Word>(product >> 64);
        Word before = a[i];
        a[i] = before - low;
        // The increment cannot wrap. The product plus borrow is at most (2^64 - 1) * 2^64, so a
        // high half of 2^64 - 1 comes with low = 0, and then before < low is false.
        borrow += (before < low) ? 1u : 0u;
    }
    return borrow;
}

void BigNumMul(Word* r, const Word* a, const Word* b, std::size_t n) {
    BigNumZero(r, 2 * n);
    std::size_t as = BigNumSignificantWords(a, n);
    std::size_t bs = BigNumSignificantWords(b, n);
    // Row i ends at word i + as, which no earlier row has reached, so the carry is assigned rather
    // than added. Leading zero words of both factors are skipped.
    for (std::size_t i = 0; i < bs; ++i) r[i + as] = BigNumAddDigitMul(r + i, a, b[i], as);
}

bool BigNumDivMod(Word* q, Word* r, const Word* a, std::size_t an, const Word* b, std::size_t bn) {
    const std::size_t bs = BigNumSignificantWords(b, bn);
    if (bs == 0) return false;
    const std::size_t as = BigNumSignificantWords(a, an);
    // With fewer significant words than the divisor, a is already the remainder and the quotient
    // is zero. r is filled before q is cleared, so q may share storage with a.
    if (as < bs) {
        if (r != nullptr) {
            // a may alias r; copy before clearing the rest.
            for (std::size_t i = 0; i < bn; ++i) r[i] = i < as ? a[i] : 0;
        }
        if (q != nullptr) BigNumZero(q, an);
        return true;
    }

    Word u[kBigNumMaxLongWords + 1];
    Word v[kBigNumMaxLongWords];
    Word quotient[kBigNumMaxLongWords];
    // Shifting both operands until the divisor's top bit is set leaves the quotient unchanged and
    // makes the estimates from the leading words close. The remainder comes out scaled by the same
    // shift. The bits pushed out of a need the extra word u[as].
    const unsigned shift = LeadingZeros(b[bs - 1]);
    BigNumShiftLeft(v, b, shift, bs);
    u[as] = BigNumShiftLeft(u, a, shift, as);
    const std::size_t m = as - bs;
    BigNumZero(quotient, m + 1);

    if (bs == 1) {
        // The bits shifted out of a are fewer than 2^shift and v[0] has its top bit set, so rem <
        // v[0] holds at the start; each remainder then keeps it true for the next DivRem.
        Word rem = u[as];
        for (std::size_t j = as; j-- > 0;) quotient[j] = DivRem(rem, u[j], v[0], &rem);
        BigNumZero(u, as + 1);
        u[0] = rem;
    } else {
        const Word vtop = v[bs - 1];
        const Word vnext = v[bs - 2];
        for (std::size_t j = m + 1; j-- > 0;) {
            Word qhat;
            Word rhat;
            bool rhat_overflow = false;
            if (u[j + bs] >= vtop) {
                // The estimate would not fit a word; start from the largest word value.
                qhat = ~static_cast<Word>(0);
                DWord r2 = (static_cast<DWord>(u[j + bs]) << 64 | u[j + bs - 1]) -
                           static_cast<DWord>(qhat) * vtop;
                // When rhat is already 2^64 or more, the test against vnext can no longer succeed,
                // so the loop below is skipped.
                rhat_overflow = (r2 >> 64) != 0;
                rhat = static_cast<Word>(r2);
            } else {
                qhat = DivRem(u[j + bs], u[j + bs - 1], vtop, &rhat);
            }
            // Checks the estimate against the divisor's second word and lowers it while it is too
            // large. Afterwards qhat is at most one above the true digit.
            while (!rhat_overflow && static_cast<DWord>(qhat) * vnext >
                                         ((static_cast<DWord>(rhat) << 64) | u[j + bs - 2])) {
                --qhat;
                DWord sum = static_cast<DWord>(rhat) + vtop;
                rhat = static_cast<Word>(sum);
                rhat_overflow = (sum >> 64) != 0;
            }
            Word borrow = BigNumSubDigitMul(u + j, v, qhat, bs);
            Word top = u[j + bs];
            u[j + bs] = top - borrow;
            // A borrow beyond the top word means qhat was still one too large. Adding the divisor
            // back once repairs the remainder, and the carry of that addition cancels the wrapped
            // top word.
            if (top < borrow) {
                --qhat;
                u[j + bs] += BigNumAdd(u + j, u + j, v, bs);
            }
            quotient[j] = qhat;
        }
    }

    if (r != nullptr) {
        // Undoes the normalising shift. The outputs are written from the local arrays only now, so
        // they may overlap the inputs, as when a number is reduced in place.
        BigNumShiftRight(u, u, shift, bs);
        for (std::size_t i = 0; i < bn; ++i) r[i] = i < bs ? u[i] : 0;
    }
    if (q != nullptr) {
        for (std::size_t i = 0; i < an; ++i) q[i] = i <= m ? quotient[i] : 0;
    }
    SecureWipe(u, sizeof(u));
    SecureWipe(v, sizeof(v));
    SecureWipe(quotient, sizeof(quotient));
    return true;
}

bool BigNumMod(Word* r, const Word* a, std::size_t an, const Word* m, std::size_t mn) {
    return BigNumDivMod(nullptr, r, a, an, m, mn);
}

Word BigNumDigitDiv(Word hi, Word lo, Word d) {
    if (hi >= d) return ~static_cast<Word>(0);  // also keeps the division instruction from faulting
    Word rem;
    return DivRem(hi, lo, d, &rem);
}

Word BigNumModWord(const Word* a, std::size_t n, Word d) {
    // Normalise the divisor so that every step is a plain two-word by one-word division.
    const unsigned shift = LeadingZeros(d);
    const Word dn = d << shift;
    Word rem = 0;
    for (std::size_t i = n; i-- > 0;) {
        // An unshifted divisor has no bits to bring in, and a shift by 64 would be undefined.
        Word hi = shift == 0 ? 0 : a[i] >> (64 - shift);
        Word lo = a[i] << shift;
        // (rem * 2^64 + a[i]) * 2^shift = (rem * 2^shift + hi) * 2^64 + lo; rem < d keeps it below
        // dn.
        DivRem((rem << shift) | hi, lo, dn, &rem);
        // Dividend and divisor were both multiplied by 2^shift, so the remainder is a multiple of
        // it and this shift is exact.
        rem >>= shift;
    }
    return rem;
}

bool BigNumModInverse(Word* r, const Word* b, const Word* c, std::size_t n) {
    if (n == 0 || n > kBigNumMaxWords * 2) return false;
    Word s[kBigNumMaxWords * 2];
    Word s1[kBigNumMaxWords * 2];
    Word r0[kBigNumMaxWords * 2];
    Word r1[kBigNumMaxWords * 2];
    Word k[kBigNumMaxWords * 2];
    Word rr[kBigNumMaxWords * 2];
    Word product[kBigNumMaxWords * 4];
    BigNumSetWord(s, n, 1);
    BigNumZero(s1, n);
    BigNumCopy(r0, b, n);
    BigNumCopy(r1, c, n);
    // Tracks the sign of s, which is stored as a magnitude: b * s equals r0 or -r0 modulo c. For b
    // = 3, c = 7 the quotients are 0, 2, 3 and s ends at 2 with negative set, so r = 7 - 2 = 5,
    // and 3 * 5 = 15 = 1 mod 7.
    bool negative = false;
    bool ok = true;
    while (!BigNumIsZero(r1, n)) {
        // The loop condition keeps the divisor nonzero, so the result needs no check.
        BigNumDivMod(k, rr, r0, n, r1, n);
        BigNumMul(product, k, s1, n);  // k * s' stays below c: the high half is zero
        Word carry = BigNumAdd(product, product, s, n);
        if (carry != 0 || !BigNumIsZero(product + n, n)) {
            ok = false;
            break;
        }
        BigNumCopy(s, s1, n);
        BigNumCopy(s1, product, n);
        BigNumCopy(r0, r1, n);
        BigNumCopy(r1, rr, n);
        negative = !negative;
    }
    if (ok && !BigNumIsOne(r0, n)) ok = false;  // not coprime
    if (ok) {
        if (negative) {
            BigNumSub(r, c, s, n);
        } else {
            BigNumCopy(r, s, n);
        }
    }
    SecureWipe(s, sizeof(s));
    SecureWipe(s1, sizeof(s1));
    SecureWipe(r0, sizeof(r0));
    SecureWipe(r1, sizeof(r1));
    SecureWipe(k, sizeof(k));
    SecureWipe(rr, sizeof(rr));
    SecureWipe(product, sizeof(product));
    return ok;
}

bool BigNumGcd(Word* r, const Word* a, const Word* b, std::size_t n) {
    if (n == 0 || n > kBigNumMaxWords * 2) return false;
    Word x[kBigNumMaxWords * 2];
    Word y[kBigNumMaxWords * 2];
    Word rem[kBigNumMaxWords * 2];
    BigNumCopy(x, a, n);
    BigNumCopy(y, b, n);
    // If a < b the first remainder is a itself and the pair merely swaps. For 12 and 18 the pairs
    // are (18, 12), (12, 6), (6, 0), giving 6.
    while (!BigNumIsZero(y, n)) {
        BigNumMod(rem, x, n, y, n);
        BigNumCopy(x, y, n);
        BigNumCopy(y, rem, n);
    }
    BigNumCopy(r, x, n);
    SecureWipe(x, sizeof(x));
    SecureWipe(y, sizeof(y));
    SecureWipe(rem, sizeof(rem));
    return true;
}

}  // namespace rsa_bignum
