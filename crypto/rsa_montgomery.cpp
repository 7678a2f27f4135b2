/*
 * Multiplies, squares and raises numbers to powers modulo an odd number without dividing, by
 * adding multiples of the modulus that clear the low words. MontInit must succeed first: it fills
 * the context with the constants and picks the kernels that MontMul and MontSqr call. Values enter
 * through MontToForm, stay in form during exponentiation and leave through MontFromForm, as
 * BigNumModExp shows. Each kernel ends in one conditional subtraction, so results are fully
 * reduced and can be fed back in or compared word by word.
 */
#include "crypto/rsa_montgomery.h"

#include "common/secure_wipe.h"

namespace rsa_bignum {

namespace {

// (t2:t1:t0) += a * b
inline void MulAcc(Word& t0, Word& t1, Word& t2, Word a, Word b) {
#if defined(__x86_64__)
    Word lo;
    Word hi;
    // mulq takes one factor in rax and leaves the 128-bit product in rdx:rax. The three additions
    // that follow share one asm block because the carry flag must survive from each to the next.
    __asm__("mulq %[b]" : "=a"(lo), "=d"(hi) : "a"(a), [b] "rm"(b) : "cc");
    __asm__(
        "addq %[lo], %[t0]\n\t"
        "adcq %[hi], %[t1]\n\t"
        "adcq $0, %[t2]"
        : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2)
        : [lo] "r"(lo), [hi] "r"(hi)
        : "cc");
#else
    DWord p = static_cast<DWord>(a) * b;
    DWord s = static_cast<DWord>(t0) + static_cast<Word>(p);
    t0 = static_cast<Word>(s);
    // The sum of three 64-bit values is below 3 * 2^64, so it fits the double word and its upper
    // half is the carry into t2.
    s = static_cast<DWord>(t1) + static_cast<Word>(p >> 64) + static_cast<Word>(s >> 64);
    t1 = static_cast<Word>(s);
    t2 += static_cast<Word>(s >> 64);
#endif
}

// r = value - m when value (with the carry word above it) is not below m, else value; without
// a branch on the comparison.
inline void FinalSubtract(Word* r, const Word* value, Word carry, const Word* m, std::size_t n) {
    // One subtraction is enough because callers pass a value, carry included, below 2m. A set
    // carry means the value exceeds any n-word m, so the difference is taken even though BigNumSub
    // reports a borrow; that borrow cancels the carry.
    Word difference[kBigNumMaxWords];
    Word borrow = BigNumSub(difference, value, m, n);
    Word take = carry | (borrow ^ 1u);  // 1: subtract
    Word mask = static_cast<Word>(0) - take;
    for (std::size_t i = 0; i < n; ++i) r[i] = (difference[i] & mask) | (value[i] & ~mask);
}

// Product scanning with the reduction interleaved column by column. kN = 0: size at run time.
// Reads of a and b in a column only touch indices above every word already written to r, so r
// may alias a or b.
template <std::size_t kN>
void MontMulKernel(Word* r, const Word* a, const Word* b, const MontContext& ctx) {
    const std::size_t n = kN != 0 ? kN : ctx.n;
    const Word* m = ctx.m;
    const Word k0 = ctx.k0;
    // u holds the multiples of m that are added. After column i the sum is divisible by 2^(64 * (i
    // + 1)), so the n low words vanish and only the high ones are kept.
    Word u[kBigNumMaxWords];
    Word t0 = 0;
    Word t1 = 0;
    Word t2 = 0;
#pragma GCC unroll 16
    for (std::size_t i = 0; i < n; ++i) {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < i; ++j) {
            MulAcc(t0, t1, t2, a[j], b[i - j]);
            MulAcc(t0, t1, t2, u[j], m[i - j]);
        }
        MulAcc(t0, t1, t2, a[i], b[0]);
        // Since k0 is -m^-1 mod 2^64, adding u[i] * m[0] makes t0 zero. The shift down by one word
        // below then loses nothing. All other products of the column must be in t0 before u[i] is
        // computed.
        u[i] = t0 * k0;
        MulAcc(t0, t1, t2, u[i], m[0]);
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    // The high columns gather in out, and r is written only by FinalSubtract, after the last read
    // of a and b.
    Word out[kBigNumMaxWords];
#pragma GCC unroll 16
    for (std::size_t i = n; i < 2 * n - 1; ++i) {
#pragma GCC unroll 16
        // The bounds keep both j and i - j below n. With n = 2 the only column here is i = 2, with
        // a[1] * b[1] and u[1] * m[1].
        for (std::size_t j = i - n + 1; j < n; ++j) {
            MulAcc(t0, t1, t2, a[j], b[i - j]);
            MulAcc(t0, t1, t2, u[j], m[i - j]);
        }
        out[i - n] = t0;
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    out[n - 1] = t0;
    FinalSubtract(r, out, t1, m, n);
}

// Gives the same result as MontMulKernel with both operands equal, but computes each cross product
// a[j] * a[i - j] once and doubles the sum. Column 3 takes a[0]a[3] and a[1]a[2] twice; column 4
// for n = 4 takes a[1]a[3] twice plus a[2] squared.
template <std::size_t kN>
void MontSqrKernel(Word* r, const Word* a, const MontContext& ctx) {
    const std::size_t n = kN != 0 ? kN : ctx.n;
    const Word* m = ctx.m;
    const Word k0 = ctx.k0;
    Word u[kBigNumMaxWords];
    Word out[kBigNumMaxWords];
    Word t0 = 0;
    Word t1 = 0;
    Word t2 = 0;
#if !defined(__clang__)  // clang cannot unroll it fully and warns
#pragma GCC unroll 32
#endif
    for (std::size_t i = 0; i < 2 * n - 1; ++i) {
        // The square's column: cross products once, doubled, plus the diagonal term.
        Word s0 = 0;
        // The square needs its own accumulator: t already holds the carry from the previous
        // column, which must not be doubled.
        Word s1 = 0;
        Word s2 = 0;
        const std::size_t low = i < n ? 0 : i - n + 1;
#pragma GCC unroll 16
        for (std::size_t j = low; 2 * j < i; ++j) MulAcc(s0, s1, s2, a[j], a[i - j]);
        // The shift runs from the top word down because each word needs the old top bit of the one
        // below.
        s2 = (s2 << 1) | (s1 >> 63);
        s1 = (s1 << 1) | (s0 >> 63);
        s0 <<= 1;
        if ((i & 1u) == 0) MulAcc(s0, s1, s2, a[i / 2], a[i / 2]);
        DWord sum = static_cast<DWord>(t0) + s0;
        t0 = static_cast<Word>(sum);
        sum = static_cast<DWord>(t1) + s1 + static_cast<Word>(sum >> 64);
        t1 = static_cast<Word>(sum);
        t2 += s2 + static_cast<Word>(sum >> 64);
        // The reduction's column.
        if (i < n) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < i; ++j) MulAcc(t0, t1, t2, u[j], m[i - j]);
            u[i] = t0 * k0;
            MulAcc(t0, t1, t2, u[i], m[0]);
        } else {
#pragma GCC unroll 16
            for (std::size_t j = i - n + 1; j < n; ++j) MulAcc(t0, t1, t2, u[j], m[i - j]);
            out[i - n] = t0;
        }
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    out[n - 1] = t0;
    FinalSubtract(r, out, t1, m, n);
}

// A longer window saves multiplications but needs 2^(window - 1) table entries. A 17-bit exponent
// such as 65537 gets window 1, plain square and multiply; 1024 bits get window 6 and 32 entries,
// the full table in MontExpInForm.
unsigned WindowBits(std::size_t exponent_bits) {
    if (exponent_bits > 671) return 6;
    if (exponent_bits > 239) return 5;
    if (exponent_bits > 79) return 4;
    if (exponent_bits > 23) return 3;
    return 1;
}

}  // namespace

// On false the context is not ready for use. The modulus is copied without its leading zero words,
// so ctx->n may be smaller than words and operands must be sized by ctx->n.
bool MontInit(MontContext* ctx, const Word* m, std::size_t words) {
    const std::size_t n = BigNumSignificantWords(m, words);
    if (n == 0 || n > kBigNumMaxWords || (m[0] & 1u) == 0) return false;
    if (n == 1 && m[0] == 1) return false;
    BigNumZero(ctx->m, kBigNumMaxWords);
    BigNumCopy(ctx->m, m, n);
    ctx->n = n;
    // Newton's iteration for m^-1 mod 2^64: each step doubles the correct low bits (3 to start).
    Word inverse = m[0];
    // An odd m[0] is its own inverse modulo 8, which gives the first 3 bits. Five steps reach 6,
    // 12, 24, 48 and 96 bits; four would stop short of 64.
    for (int i = 0; i < 5; ++i) inverse *= 2 - m[0] * inverse;
    ctx->k0 = static_cast<Word>(0) - inverse;

    Word power[kBigNumMaxLongWords];
    BigNumZero(power, 2 * n + 1);
    power[n] = 1;  // R
    BigNumMod(ctx->one, power, n + 1, ctx->m, n);
    // Without clearing this word the next reduction would be of R^2 + R.
    power[n] = 0;
    power[2 * n] = 1;  // R^2
    BigNumMod(ctx->rr, power, 2 * n + 1, ctx->m, n);

    // For 8 and 16 words the size is a compile-time constant, so the loops can be unrolled. Other
    // sizes use the same algorithm with ctx.n.
    switch (n) {
        case 8:
            ctx->mul = MontMulKernel<8>;
            ctx->sqr = MontSqrKernel<8>;
            break;
        case 16:
            ctx->mul = MontMulKernel<16>;
            ctx->sqr = MontSqrKernel<16>;
            break;
        default:
            ctx->mul = MontMulKernel<0>;
            ctx->sqr = MontSqrKernel<0>;
            break;
    }
    return true;
}

void MontWipe(MontContext* ctx) {
    SecureWipe(ctx, sizeof(*ctx));
}

void MontToForm(Word* r, const Word* a, const MontContext& ctx) {
    MontMul(r, a, ctx.rr, ctx);
}

void MontFromForm(Word* r, const Word* a, const MontContext& ctx) {
    Word unit[kBigNumMaxWords];
    // Multiplying by plain 1 leaves only the factor R^-1, which removes the R of the form.
    BigNumSetWord(unit, ctx.n, 1);
    MontMul(r, a, unit, ctx);
}

void MontDouble(Word* r, const Word* a, const MontContext& ctx) {
    Word doubled[kBigNumMaxWords];
    // a is below m, so 2a is below 2m as FinalSubtract requires; the bit shifted out is passed on
    // as the carry.
    Word carry = BigNumShiftLeft(doubled, a, 1, ctx.n);
    FinalSubtract(r, doubled, carry, ctx.m, ctx.n);
}

// Sliding window from the top bit down: runs of zeros cost only squarings, and every window ends
// in a set bit, so only odd powers are stored. r may alias base, which is read only while the
// table is built.
void MontExpInForm(Word* r, const Word* base, const Word* e, std::size_t en,
                   const MontContext& ctx) {
    const std::size_t n = ctx.n;
    const std::size_t bits = BigNumBitLength(e, en);
    if (bits == 0) {
        BigNumCopy(r, ctx.one, n);
        return;
    }
    const unsigned window = WindowBits(bits);
    // table[i] = base^(2i + 1)
    Word table[32][kBigNumMaxWords];
    Word acc[kBigNumMaxWords];
    const std::size_t entries = std::size_t{1} << (window - 1);
    BigNumCopy(table[0], base, n);
    if (entries > 1) {
        // acc holds base^2 here, the step between consecutive odd powers, and becomes the running
        // result afterwards.
        MontSqr(acc, base, ctx);
        for (std::size_t i = 1; i < entries; ++i) MontMul(table[i], table[i - 1], acc, ctx);
    }

    bool started = false;
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(bits) - 1;
    while (i >= 0) {
        if (!BigNumBit(e, static_cast<std::size_t>(i))) {
            MontSqr(acc, acc, ctx);  // started: the top bit is set
            --i;
            continue;
        }
        // The window spans at most window bits and is then shortened to end in a set bit. With
        // window 3 and bits 110, value is 3, table[1] = base^3 is used, and the trailing zero is
        // left for the squaring branch.
        std::ptrdiff_t j = i - static_cast<std::ptrdiff_t>(window) + 1;
        if (j < 0) j = 0;
        while (!BigNumBit(e, static_cast<std::size_t>(j))) ++j;
        std::size_t value = 0;
        for (std::ptrdiff_t k = i; k >= j; --k) {
            value = (value << 1) | (BigNumBit(e, static_cast<std::size_t>(k)) ? 1u : 0u);
        }
        if (started) {
            for (std::ptrdiff_t k = j; k <= i; ++k) MontSqr(acc, acc, ctx);
            MontMul(acc, acc, table[value >> 1], ctx);
        } else {
            // The first window replaces whatever acc held from building the table, so no squarings
            // of 1 are needed.
            BigNumCopy(acc, table[value >> 1], n);
            started = true;
        }
        i = j - 1;
    }
    BigNumCopy(r, acc, n);
    SecureWipe(table, sizeof(Word) * kBigNumMaxWords * entries);
    SecureWipe(acc, sizeof(acc));
}

// Doubling takes the place of multiplying by the base. For e = 5 (101) the value goes 1, 2, 4, 16,
// 32; for e = 0 it stays at the form of 1.
void MontPowerOfTwoInForm(Word* r, const Word* e, std::size_t en, const MontContext& ctx) {
    const std::size_t n = ctx.n;
    Word acc[kBigNumMaxWords];
    BigNumCopy(acc, ctx.one, n);
    const std::size_t bits = BigNumBitLength(e, en);
    for (std::size_t i = bits; i-- > 0;) {
        MontSqr(acc, acc, ctx);
        if (BigNumBit(e, i)) MontDouble(acc, acc, ctx);
    }
    BigNumCopy(r, acc, n);
    SecureWipe(acc, sizeof(acc));
}

void BigNumModExp(Word* r, const Word* b, const Word* c, std::size_t cn, const MontContext& ctx) {
    Word form[kBigNumMaxWords];
    MontToForm(form, b, ctx);
    MontExpInForm(form, form, c, cn, ctx);
    MontFromForm(r, form, ctx);
    SecureWipe(form, sizeof(form));
}

}  // namespace rsa_bignum
