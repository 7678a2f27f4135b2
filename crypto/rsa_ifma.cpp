/*
 * Computes two modular exponentiations side by side with AVX-512 IFMA instructions, for moduli of
 * kIfmaModulusWords words. Numbers are recoded from 64-bit words to 52-bit digits and carried
 * through a fixed-window exponentiation in Montgomery form, where intermediate values stay below
 * 2m and are fully reduced just once at the end. SetupModulus must run before any AmmPair call,
 * since it derives the constants for R = 2^1040. RsaIfmaModExpPair returns false before touching
 * its outputs when the processor, the switch or the operand size rules this path out, so the
 * caller can use its general routine instead.
 */
#include "crypto/rsa_ifma.h"

#include <atomic>
#include <cstdint>

#include "common/secure_wipe.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RSA_IFMA_BUILT 1
#else
#define RSA_IFMA_BUILT 0
#endif

namespace rsa_bignum {

namespace {

// Process-wide switch, on by default and atomic so that it can be changed while other threads
// compute.
std::atomic<bool> g_enabled{true};

}  // namespace

// Takes effect at the next availability check. An exponentiation already past that check runs to
// its end on the vector path.
void RsaIfmaSetEnabled(bool enabled) {
    g_enabled.store(enabled);
}

#if RSA_IFMA_BUILT

namespace {

// Enables the instructions for single functions rather than the whole build, so functions marked
// with it may run only after CpuHasIfma has returned true.
#define RSA_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

// The bound lets products go without a final subtraction: for inputs below 2m the result is below
// (2m * 2m + R * m) / R = m * (4m / R + 1), which is below 2m when 4m < R.
constexpr std::size_t kDigits = 20;  // 20 x 52 = 1040 bits: R = 2^1040 > 4m
// The last four lanes are padding and hold zero in normalised numbers.
constexpr std::size_t kLanes = 24;   // three vectors of eight
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;
constexpr unsigned kWindow = 5;
constexpr std::size_t kTableSize = std::size_t{1} << kWindow;

// The 64-byte alignment is required by the aligned vector loads and stores. The size, 192 bytes,
// is a multiple of it, so elements of a Digits array are aligned too.
struct alignas(64) Digits {
    uint64_t d[kLanes];
};

// Constants for one modulus, filled by SetupModulus. Just m and k0 come from the MontContext; rr
// and one are computed for this file's own R.
struct Modulus {
    Digits m;
    Digits rr;    // R^2 mod m
    Digits one;   // R mod m
    uint64_t k0;  // -m^-1 mod 2^52
};

bool CpuHasIfma() {
    // Detected on the first call and kept; initialisation of a function-local static is
    // thread-safe.
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return has;
}

// 64-bit words (kIfmaModulusWords of them) to 52-bit digits.
void ToDigits(Digits* out, const Word* words) {
    for (std::size_t k = 0; k < kLanes; ++k) out->d[k] = 0;
    for (std::size_t k = 0; k < kDigits; ++k) {
        const std::size_t bit = 52 * k;
        const std::size_t w = bit / 64;
        const unsigned offset = static_cast<unsigned>(bit % 64);
        if (w >= kIfmaModulusWords) break;
        uint64_t v = words[w] >> offset;
        // Past offset 12 a digit straddles two words. Digit 1 starts at bit 52 and takes 12 bits
        // from word 0 and 40 from word 1. The condition also rules out a shift by 64 when offset
        // is 0.
        if (offset > 12 && w + 1 < kIfmaModulusWords) v |= words[w + 1] << (64 - offset);
        out->d[k] = v & kMask52;
    }
}

// Normalised digits to 64-bit words (kIfmaModulusWords + 1 of them).
void FromDigits(Word* words, const Digits& in) {
    for (std::size_t w = 0; w <= kIfmaModulusWords; ++w) words[w] = 0;
    for (std::size_t k = 0; k < kDigits; ++k) {
        const std::size_t bit = 52 * k;
        const std::size_t w = bit / 64;
        const unsigned offset = static_cast<unsigned>(bit % 64);
        // ORing is correct only because the digits are below 2^52 and so do not overlap;
        // unnormalised lanes would corrupt their neighbours.
        words[w] |= in.d[k] << offset;
        if (offset > 12) words[w + 1] |= in.d[k] >> (64 - offset);
    }
}

void SetupModulus(Modulus* out, const MontContext& ctx) {
    ToDigits(&out->m, ctx.m);
    // An inverse modulo 2^64 is also one modulo 2^52 after truncation, so the low bits suffice.
    out->k0 = ctx.k0 & kMask52;
    Word power[kBigNumMaxLongWords];
    Word reduced[kBigNumMaxWords];
    // R = 2^1040 = word 16, bit 16; R^2 = 2^2080 = word 32, bit 32.
    BigNumZero(power, 33);
    power[16] = Word{1} << 16;
    BigNumMod(reduced, power, 17, ctx.m, kIfmaModulusWords);
    ToDigits(&out->one, reduced);
    // The same buffer now holds R^2, so the bit set for R must go first.
    power[16] = 0;
    power[32] = Word{1} << 32;
    BigNumMod(reduced, power, 33, ctx.m, kIfmaModulusWords);
    ToDigits(&out->rr, reduced);
    SecureWipe(reduced, sizeof(reduced));
}

// The masked forms of the intrinsics below avoid GCC 12's false uninitialised warnings on the
// unmasked ones.
RSA_IFMA_TARGET inline uint64_t LaneZero(__m512i v) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xF, v, 0)));
}

// Carries every lane above 52 bits into the next one and stores the digits.
RSA_IFMA_TARGET inline void NormaliseStore(uint64_t* out, __m512i r0, __m512i r1, __m512i r2) {
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
    const __m512i zero = _mm512_setzero_si512();
    __m512i c0 = _mm512_maskz_srli_epi64(0xFF, r0, 52);
    __m512i c1 = _mm512_maskz_srli_epi64(0xFF, r1, 52);
    __m512i c2 = _mm512_maskz_srli_epi64(0xFF, r2, 52);
    // The alignment by 7 moves each carry up one lane: lane 0 receives zero, and lane 7 of one
    // vector feeds lane 0 of the next.
    r0 = _mm512_add_epi64(_mm512_and_si512(r0, mask), _mm512_maskz_alignr_epi64(0xFF, c0, zero, 7));
    r1 = _mm512_add_epi64(_mm512_and_si512(r1, mask), _mm512_maskz_alignr_epi64(0xFF, c1, c0, 7));
    r2 = _mm512_add_epi64(_mm512_and_si512(r2, mask), _mm512_maskz_alignr_epi64(0xFF, c2, c1, 7));
    _mm512_store_si512(reinterpret_cast<__m512i*>(out), r0);
    _mm512_store_si512(reinterpret_cast<__m512i*>(out + 8), r1);
    _mm512_store_si512(reinterpret_cast<__m512i*>(out + 16), r2);
    // One pass may not be enough: a lane holding 2^52 - 1 that receives a carry of 1 becomes 2^52
    // and needs another step.
    const __mmask8 over = _mm512_cmpgt_epu64_mask(r0, mask) | _mm512_cmpgt_epu64_mask(r1, mask) |
                          _mm512_cmpgt_epu64_mask(r2, mask);
    if (over != 0) {
        // A lane one step above 52 bits after the first pass: ripple the carries (rare).
        uint64_t carry = 0;
        for (std::size_t k = 0; k < kLanes; ++k) {
            uint64_t v = out[k] + carry;
            out[k] = v & kMask52;
            carry = v >> 52;
        }
    }
}

// Almost-Montgomery multiplication of two independent pairs: r = a * b * R^-1 mod m, with
// inputs below 2m giving a result below 2m. r may alias a or b.
RSA_IFMA_TARGET void AmmPair(Digits* r1, const Digits& a1, const Digits& b1, const Modulus& m1,
                             Digits* r2, const Digits& a2, const Digits& b2, const Modulus& m2) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i a10 = _mm512_load_si512(a1.d), a11 = _mm512_load_si512(a1.d + 8),
                  a12 = _mm512_load_si512(a1.d + 16);
    const __m512i a20 = _mm512_load_si512(a2.d), a21 = _mm512_load_si512(a2.d + 8),
                  a22 = _mm512_load_si512(a2.d + 16);
    const __m512i m10 = _mm512_load_si512(m1.m.d), m11 = _mm512_load_si512(m1.m.d + 8),
                  m12 = _mm512_load_si512(m1.m.d + 16);
    const __m512i m20 = _mm512_load_si512(m2.m.d), m21 = _mm512_load_si512(m2.m.d + 8),
                  m22 = _mm512_load_si512(m2.m.d + 16);
    const uint64_t k1 = m1.k0, k2 = m2.k0;
    const uint64_t low1 = m1.m.d[0], low2 = m2.m.d[0];
    __m512i r10 = zero, r11 = zero, r12 = zero;
    __m512i r20 = zero, r21 = zero, r22 = zero;
    // Each round adds a * b[i], then the multiple of m that clears the lowest digit, and drops
    // that digit. A lane gathers at most four terms below 2^52 per round, about 80 over 20 rounds,
    // which stays below 2^59, so carries can wait until the end. The multiply instructions read
    // just 52 bits of each factor, so a and b must be normalised.
    for (std::size_t i = 0; i < kDigits; ++i) {
        const __m512i bv1 = _mm512_set1_epi64(static_cast<long long>(b1.d[i]));
        const __m512i bv2 = _mm512_set1_epi64(static_cast<long long>(b2.d[i]));
        r10 = _mm512_madd52lo_epu64(r10, a10, bv1);
        r20 = _mm512_madd52lo_epu64(r20, a20, bv2);
        // Must be read after the low product with b[i] is added, because y is chosen from the
        // complete lowest digit.
        const uint64_t lane1 = LaneZero(r10);
        const uint64_t lane2 = LaneZero(r20);
        r11 = _mm512_madd52lo_epu64(r11, a11, bv1);
        r12 = _mm512_madd52lo_epu64(r12, a12, bv1);
        r21 = _mm512_madd52lo_epu64(r21, a21, bv2);
        r22 = _mm512_madd52lo_epu64(r22, a22, bv2);
        // High halves weigh one digit more than their lane. They are gathered apart and added
        // after the shift down by one lane, where the weights agree.
        __m512i h10 = _mm512_madd52hi_epu64(zero, a10, bv1);
        __m512i h11 = _mm512_madd52hi_epu64(zero, a11, bv1);
        __m512i h12 = _mm512_madd52hi_epu64(zero, a12, bv1);
        __m512i h20 = _mm512_madd52hi_epu64(zero, a20, bv2);
        __m512i h21 = _mm512_madd52hi_epu64(zero, a21, bv2);
        __m512i h22 = _mm512_madd52hi_epu64(zero, a22, bv2);
        // k0 * m0 is -1 modulo 2^52, so m0 * y cancels the low 52 bits of the lane. Wrapping of
        // the 64-bit product is harmless, as the mask keeps only bits below it.
        const uint64_t y1 = (lane1 * k1) & kMask52;
        const uint64_t y2 = (lane2 * k2) & kMask52;
        // Lane 0 plus the low half of m0 * y is a multiple of 2^52; its carry moves to the new lane
        // 0.
        const uint64_t carry1 = (lane1 + ((low1 * y1) & kMask52)) >> 52;
        const uint64_t carry2 = (lane2 + ((low2 * y2) & kMask52)) >> 52;
        const __m512i yv1 = _mm512_set1_epi64(static_cast<long long>(y1));
        const __m512i yv2 = _mm512_set1_epi64(static_cast<long long>(y2));
        r10 = _mm512_madd52lo_epu64(r10, m10, yv1);
        r11 = _mm512_madd52lo_epu64(r11, m11, yv1);
        r12 = _mm512_madd52lo_epu64(r12, m12, yv1);
        r20 = _mm512_madd52lo_epu64(r20, m20, yv2);
        r21 = _mm512_madd52lo_epu64(r21, m21, yv2);
        r22 = _mm512_madd52lo_epu64(r22, m22, yv2);
        h10 = _mm512_madd52hi_epu64(h10, m10, yv1);
        h11 = _mm512_madd52hi_epu64(h11, m11, yv1);
        h12 = _mm512_madd52hi_epu64(h12, m12, yv1);
        h20 = _mm512_madd52hi_epu64(h20, m20, yv2);
        h21 = _mm512_madd52hi_epu64(h21, m21, yv2);
        h22 = _mm512_madd52hi_epu64(h22, m22, yv2);
        // Mask 1 places the carry in lane 0 and zero in the others.
        h10 = _mm512_add_epi64(h10, _mm512_maskz_set1_epi64(1, static_cast<long long>(carry1)));
        h20 = _mm512_add_epi64(h20, _mm512_maskz_set1_epi64(1, static_cast<long long>(carry2)));
        // Divide by 2^52: every lane moves down by one.
        r10 = _mm512_add_epi64(_mm512_maskz_alignr_epi64(0xFF, r11, r10, 1), h10);
        r11 = _mm512_add_epi64(_mm512_maskz_alignr_epi64(0xFF, r12, r11, 1), h11);
        r12 = _mm512_add_epi64(_mm512_maskz_alignr_epi64(0xFF, zero, r12, 1), h12);
        r20 = _mm512_add_epi64(_mm512_maskz_alignr_epi64(0xFF, r21, r20, 1), h20);
        r21 = _mm512_add_epi64(_mm512_maskz_alignr_epi64(0xFF, r22, r21, 1), h21);
        r22 = _mm512_add_epi64(_mm512_maskz_alignr_epi64(0xFF, zero, r22, 1), h22);
    }
    // Results are stored only after the last digit of b has been read, which is what makes r = a
    // or r = b possible, as in the squarings.
    NormaliseStore(r1->d, r10, r11, r12);
    NormaliseStore(r2->d, r20, r21, r22);
}

// table[index] without an index-dependent memory access pattern.
RSA_IFMA_TARGET void Select(Digits* out, const Digits* table, unsigned index) {
    __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0;
    for (unsigned k = 0; k < kTableSize; ++k) {
        // Turns the comparison into all ones for the wanted entry and zero for the rest. Every
        // entry is loaded whatever the index.
        const __mmask8 take = static_cast<__mmask8>(0u - static_cast<unsigned>(k == index));
        s0 = _mm512_mask_mov_epi64(s0, take, _mm512_load_si512(table[k].d));
        s1 = _mm512_mask_mov_epi64(s1, take, _mm512_load_si512(table[k].d + 8));
        s2 = _mm512_mask_mov_epi64(s2, take, _mm512_load_si512(table[k].d + 16));
    }
    _mm512_store_si512(out->d, s0);
    _mm512_store_si512(out->d + 8, s1);
    _mm512_store_si512(out->d + 16, s2);
}

unsigned ExponentWindow(const Word* e, std::size_t low_bit) {
    unsigned value = 0;
    for (unsigned k = kWindow; k-- > 0;) {
        const std::size_t bit = low_bit + k;
        unsigned b = 0;
        // Windows start at multiples of 5, so the top one can reach past the last exponent word;
        // those bits count as zero and are not read.
        if (bit < kIfmaModulusWords * kWordBits) b = BigNumBit(e, bit) ? 1u : 0u;
        value = (value << 1) | b;
    }
    return value;
}

// Reduces a value below 2m (kIfmaModulusWords + 1 words) to below m, into kIfmaModulusWords words.
void FinalReduce(Word* r, Word* value, const Word* m) {
    Word extended[kIfmaModulusWords + 1];
    BigNumCopy(extended, m, kIfmaModulusWords);
    extended[kIfmaModulusWords] = 0;
    Word difference[kIfmaModulusWords + 1];
    Word borrow = BigNumSub(difference, value, extended, kIfmaModulusWords + 1);
    // A borrow of 1 gives mask 0 and keeps value; no borrow gives all ones and picks the
    // difference. One subtraction is enough because value is below 2m, and no branch depends on
    // the outcome.
    Word mask = borrow - 1;  // all ones: value >= m
    for (std::size_t i = 0; i < kIfmaModulusWords; ++i)
        r[i] = (difference[i] & mask) | (value[i] & ~mask);
    SecureWipe(difference, sizeof(difference));
}

// Working storage for both exponentiations, index 0 and 1, kept in one object so that a single
// wipe clears it. The two tables take 2 * 32 * 192 = 12288 bytes.
struct PairState {
    Modulus mod[2];
    Digits table[2][kTableSize];
    Digits acc[2];
    Digits pick[2];
    Digits base[2];
};

}  // namespace

bool RsaIfmaAvailable() {
    return g_enabled.load() && CpuHasIfma();
}

bool RsaIfmaModExpPair(Word* r1, const Word* b1, const Word* e1, const MontContext& ctx1, Word* r2,
                       const Word* b2, const Word* e2, const MontContext& ctx2) {
    if (!RsaIfmaAvailable()) return false;
    if (ctx1.n != kIfmaModulusWords || ctx2.n != kIfmaModulusWords) return false;
    PairState state;
    PairState* s = &state;
    SetupModulus(&s->mod[0], ctx1);
    SetupModulus(&s->mod[1], ctx2);
    const Modulus& m1 = s->mod[0];
    const Modulus& m2 = s->mod[1];

    // Montgomery forms: base x R = AMM(base, R^2); table[k] = base^k.
    ToDigits(&s->base[0], b1);
    ToDigits(&s->base[1], b2);
    AmmPair(&s->table[0][1], s->base[0], m1.rr, m1, &s->table[1][1], s->base[1], m2.rr, m2);
    // R mod m is the Montgomery form of 1, so a window of value 0 multiplies by one and needs no
    // special case.
    s->table[0][0] = m1.one;
    s->table[1][0] = m2.one;
    for (std::size_t k = 2; k < kTableSize; ++k) {
        AmmPair(&s->table[0][k], s->table[0][k - 1], s->table[0][1], m1, &s->table[1][k],
                s->table[1][k - 1], s->table[1][1], m2);
    }

    std::size_t bits = BigNumBitLength(e1, kIfmaModulusWords);
    std::size_t bits2 = BigNumBitLength(e2, kIfmaModulusWords);
    // Both run for the longer exponent's length; the shorter one sees zero windows at the top.
    if (bits2 > bits) bits = bits2;
    // Rounds up: 512 bits need 103 windows, the top one holding 2 bits. With both exponents zero
    // there are none, and acc stays at one.
    const std::size_t windows = (bits + kWindow - 1) / kWindow;
    s->acc[0] = m1.one;
    s->acc[1] = m2.one;
    for (std::size_t w = windows; w-- > 0;) {
        const std::size_t low_bit = w * kWindow;
        // Squaring is skipped for the first window because acc is still one. Later, five squarings
        // raise acc to the 32nd power before the next window: exponent 90 has windows 2 and 26,
        // giving 2 * 32 + 26.
        if (w + 1 != windows) {
            for (unsigned k = 0; k < kWindow; ++k) {
                AmmPair(&s->acc[0], s->acc[0], s->acc[0], m1, &s->acc[1], s->acc[1], s->acc[1], m2);
            }
        }
        Select(&s->pick[0], s->table[0], ExponentWindow(e1, low_bit));
        Select(&s->pick[1], s->table[1], ExponentWindow(e2, low_bit));
        AmmPair(&s->acc[0], s->acc[0], s->pick[0], m1, &s->acc[1], s->acc[1], s->pick[1], m2);
    }

    // Out of the Montgomery form: AMM(acc, 1), then below m.
    Digits unit = {};
    unit.d[0] = 1;
    // Multiplying by a plain 1 divides by R and leaves the Montgomery form. The result is
    // normalised, as FromDigits needs.
    AmmPair(&s->acc[0], s->acc[0], unit, m1, &s->acc[1], s->acc[1], unit, m2);
    Word value[kIfmaModulusWords + 1];
    FromDigits(value, s->acc[0]);
    FinalReduce(r1, value, ctx1.m);
    FromDigits(value, s->acc[1]);
    FinalReduce(r2, value, ctx2.m);
    // The wipes come last because m1 and m2 refer into the state and value is reused for the
    // second result.
    SecureWipe(value, sizeof(value));
    SecureWipe(s, sizeof(*s));
    return true;
}

#else  // no vector path in this build

bool RsaIfmaAvailable() {
    return false;
}

// Returning false with the outputs untouched sends the caller to its general exponentiation, just
// as on a processor without the instructions.
bool RsaIfmaModExpPair(Word*, const Word*, const Word*, const MontContext&, Word*, const Word*,
                       const Word*, const MontContext&) {
    return false;
}

#endif

}  // namespace rsa_bignum
