// The word arithmetic beneath the RSA engine against OpenSSL's BIGNUM on random and boundary
// operands (all-ones words, top-bit words, values next to the modulus).
#include "crypto/rsa_bignum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "crypto/rsa_ifma.h"
#include "crypto/rsa_montgomery.h"
#include "crypto/rsa_prime.h"

namespace {

using rsa_bignum::Word;
using Words = std::vector<Word>;

// Checks the word arithmetic by computing results a second time with OpenSSL, or by comparing them
// with literal values. Numbers are vectors of 64-bit words, least significant first, and ToBn and
// FromBn carry them to and from OpenSSL as big-endian bytes, so the comparisons lean on the two
// byte conversions that the first test pins down with literals. Operand supplies the seeded
// inputs. For exponentiation the order matters: make the modulus odd, reduce the base below it,
// run MontInit, then call the kernel with that context.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Holds one OpenSSL scratch context for a test. The destructor frees it, so the raw ctx pointer
// must not be used after the object goes.
struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

// Takes eight bytes per word. BN_bin2bn ignores leading zero bytes, so zero words at the top do
// not change the value.
Bn ToBn(const Words& w) {
    std::vector<uint8_t> bytes(w.size() * 8);
    rsa_bignum::BigNumToBytes(bytes.data(), bytes.size(), w.data(), w.size());
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Pads to the full word count so that the result can be compared with a fixed-size output vector,
// zero top words included. BN_bn2binpad returns -1 if the value needs more bytes, which fails the
// test rather than cutting the number short.
Words FromBn(const BIGNUM* b, std::size_t words) {
    std::vector<uint8_t> bytes(words * 8);
    EXPECT_GE(BN_bn2binpad(b, bytes.data(), static_cast<int>(bytes.size())), 0);
    Words w(words);
    EXPECT_TRUE(rsa_bignum::BigNumFromBytes(w.data(), words, bytes.data(), bytes.size()));
    return w;
}

// Operands whose words are random, all ones, only the top bit, or zero: the shapes that reach
// the rare corrections of long division and the carries of the Montgomery kernels.
Words Operand(std::mt19937_64& rng, std::size_t words) {
    Words w(words);
    // Drawn once per operand, so the shape holds for the whole number while the words inside it
    // may still vary.
    const int shape = static_cast<int>(rng() % 4);
    for (Word& x : w) {
        switch (shape) {
            case 0:
                x = rng();
                break;
            case 1:
                x = ~Word{0};
                break;
            case 2:
                x = (rng() & 1) ? ~Word{0} : Word{1} << 63;
                break;
            default:
                x = (rng() % 3 == 0) ? 0 : rng();
                break;
        }
    }
    // Keeps the number at exactly the requested word count and makes it non-zero, so it can serve
    // as a divisor or modulus. Needs at least one word.
    if (w.back() == 0) w.back() = 1;
    return w;
}

TEST(RsaBigNum, ByteAndCompareBasics) {
    Words five = {5};
    // The 0xEE filling shows that the leading bytes are really written as zeros and not left as
    // they were.
    std::vector<uint8_t> out(6, 0xEE);
    rsa_bignum::BigNumToBytes(out.data(), out.size(), five.data(), five.size());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 5}));
    // Words that do not fit are dropped.
    Words two = {0x1122334455667788ull, 0x99};
    std::vector<uint8_t> three(3);
    rsa_bignum::BigNumToBytes(three.data(), 3, two.data(), 2);
    EXPECT_EQ(three, (std::vector<uint8_t>{0x66, 0x77, 0x88}));
    // Bytes to words, and refusal of more bytes than words can hold.
    std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Words w(2, 0xAB);
    // The last eight bytes form word 0 and the leading 01 lands in word 1, whose old 0xAB must be
    // cleared entirely.
    ASSERT_TRUE(rsa_bignum::BigNumFromBytes(w.data(), 2, nine.data(), nine.size()));
    EXPECT_EQ(w, (Words{0x0203040506070809ull, 0x01}));
    EXPECT_FALSE(rsa_bignum::BigNumFromBytes(w.data(), 1, nine.data(), nine.size()));

    // The high words tie, so the low words decide. With word 0 least significant, a is the smaller
    // number, and the expected result is 1 when the first operand is the smaller one, -1 when it
    // is the larger.
    Words a = {1, 7}, b = {2, 7};
    EXPECT_EQ(rsa_bignum::BigNumCompare(a.data(), a.data(), 2), 0);
    EXPECT_EQ(rsa_bignum::BigNumCompare(a.data(), b.data(), 2), 1);
    EXPECT_EQ(rsa_bignum::BigNumCompare(b.data(), a.data(), 2), -1);
}

TEST(RsaBigNum, DivModAndModWordMatchOpenSsl) {
    std::mt19937_64 rng(1);
    BnCtx bn;
    for (int round = 0; round < 400; ++round) {
        const std::size_t bn_words = 1 + rng() % 12;
        // The dividend has 0 to 11 words more than the divisor, so it is never the shorter one in
        // word count.
        const std::size_t an_words = bn_words + rng() % 12;
        Words a = Operand(rng, an_words), b = Operand(rng, bn_words);
        if (round % 5 == 0) {
            // Dividend whose top words equal the divisor's: the quotient estimate overflows a word.
            for (std::size_t i = 0; i < bn_words; ++i) a[an_words - bn_words + i] = b[i];
        }
        // The quotient gets as many words as the dividend, enough even for a divisor of 1, and the
        // remainder as many as the divisor.
        Words q(an_words), r(bn_words);
        ASSERT_TRUE(
            rsa_bignum::BigNumDivMod(q.data(), r.data(), a.data(), an_words, b.data(), bn_words));
        Bn eq(BN_new()), er(BN_new());
        ASSERT_EQ(BN_div(eq.get(), er.get(), ToBn(a).get(), ToBn(b).get(), bn.ctx), 1);
        EXPECT_EQ(q, FromBn(eq.get(), an_words)) << round;
        EXPECT_EQ(r, FromBn(er.get(), bn_words)) << round;

        // Setting the low bit keeps the single-word divisor from being zero. Every third round
        // takes a small one instead, from 2 to 16384.
        Word d = b[0] | 1;
        if (round % 3 == 0) d = (rng() % 16383) + 2;
        EXPECT_EQ(rsa_bignum::BigNumModWord(a.data(), an_words, d), BN_mod_word(ToBn(a).get(), d));
    }
    // Division by zero must return false with both outputs still holding their 9s.
    Words zero(2, 0), a = {5, 6}, q(2, 9), r(2, 9);
    EXPECT_FALSE(rsa_bignum::BigNumDivMod(q.data(), r.data(), a.data(), 2, zero.data(), 2));
    EXPECT_EQ(q, Words(2, 9));
    EXPECT_EQ(r, Words(2, 9));
}

TEST(RsaBigNum, ModInverseMatchesOpenSsl) {
    std::mt19937_64 rng(2);
    BnCtx bn;
    int checked = 0;
    for (int round = 0; round < 60; ++round) {
        const std::size_t words = 1 + rng() % 32;
        Words b = Operand(rng, words), c = Operand(rng, words);
        // An odd modulus is used throughout, but b may still share an odd factor with it or exceed
        // it.
        c[0] |= 1;
        Bn expected(BN_mod_inverse(nullptr, ToBn(b).get(), ToBn(c).get(), bn.ctx));
        Words r(words);
        bool ok = rsa_bignum::BigNumModInverse(r.data(), b.data(), c.data(), words);
        // BN_mod_inverse returns null when b and c have a common factor, and our function must
        // report false in the same rounds.
        EXPECT_EQ(ok, expected != nullptr) << round;
        if (ok && expected) {
            EXPECT_EQ(r, FromBn(expected.get(), words)) << round;
            ++checked;
        }
        // A missing inverse leaves an entry in OpenSSL's error queue for the thread. Clearing it
        // stops entries from piling up over the rounds.
        ERR_clear_error();
    }
    // Rounds in which both sides find no inverse compare no numbers, so more than 20 of the 60
    // must have produced one.
    EXPECT_GT(checked, 20);
}

// Modular exponentiation through the Montgomery kernels: the sizes with their own kernel (8 and
// 16 words) and the general kernel (others).
TEST(RsaBigNum, ModExpMatchesOpenSslForEveryKernel) {
    std::mt19937_64 rng(3);
    BnCtx bn;
    for (std::size_t words : {1u, 3u, 8u, 16u, 17u, 32u}) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << words << " words, round " << round);
            Words m = Operand(rng, words);
            m[0] |= 1;
            // A single-word operand can come out as 1, which MontInit refuses, as the end of this
            // test checks.
            if (m == Words{1}) m[0] = 3;
            Bn em = ToBn(m);
            Words base = Operand(rng, words);
            if (round == 0) {
                base = m;  // m - 1
                // No borrow can arise, because the low word of m is odd and so at least 1.
                base[0] -= 1;
            }
            Bn eb(BN_new());
            // Brings the base below the modulus before the kernel sees it. OpenSSL gets the same
            // reduced value, so both sides start from one number.
            BN_mod(eb.get(), ToBn(base).get(), em.get(), bn.ctx);
            base = FromBn(eb.get(), words);
            // The exponent has its own length, from one word up to the modulus length, and is
            // passed with that length.
            Words exponent = Operand(rng, 1 + rng() % words);
            // With a zero exponent the expected result is 1, since the modulus is at least 3.
            if (round == 1) exponent = {0};
            if (round == 2) exponent = {65537};

            rsa_bignum::MontContext ctx;
            ASSERT_TRUE(rsa_bignum::MontInit(&ctx, m.data(), words));
            Words r(words, 0);
            rsa_bignum::BigNumModExp(r.data(), base.data(), exponent.data(), exponent.size(), ctx);
            Bn expected(BN_new());
            ASSERT_EQ(BN_mod_exp(expected.get(), eb.get(), ToBn(exponent).get(), em.get(), bn.ctx),
                      1);
            EXPECT_EQ(r, FromBn(expected.get(), words));

            // 2^e in Montgomery form, as the prime test computes it.
            Words two(words, 0);
            two[0] = 2;
            Bn etwo(BN_new());
            BN_mod(etwo.get(), ToBn(two).get(), em.get(), bn.ctx);
            Words form(words, 0);
            rsa_bignum::MontPowerOfTwoInForm(form.data(), exponent.data(), exponent.size(), ctx);
            // The power comes back in Montgomery form, so it has to be converted, here in place,
            // before it can equal OpenSSL's plain residue.
            rsa_bignum::MontFromForm(form.data(), form.data(), ctx);
            ASSERT_EQ(
                BN_mod_exp(expected.get(), etwo.get(), ToBn(exponent).get(), em.get(), bn.ctx), 1);
            EXPECT_EQ(form, FromBn(expected.get(), words));
        }
    }
    // Two refusals: an even modulus, and the value 1 written with a zero word above it, so the
    // check must look at the value and not the word count.
    Words even = {4, 1}, one = {1, 0};
    rsa_bignum::MontContext ctx;
    EXPECT_FALSE(rsa_bignum::MontInit(&ctx, even.data(), 2));
    EXPECT_FALSE(rsa_bignum::MontInit(&ctx, one.data(), 2));
}

// The vector path for the CRT pair (1024-bit moduli) against OpenSSL, with exponents of unequal
// lengths, zero exponents and the bases 0, 1 and m - 1.
TEST(RsaBigNum, VectorPairExponentiationMatchesOpenSsl) {
    if (!rsa_bignum::RsaIfmaAvailable()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    std::mt19937_64 rng(5);
    BnCtx bn;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Words m[2], base[2], exponent[2];
        Bn em[2], eb[2];
        rsa_bignum::MontContext ctx[2];
        for (int side = 0; side < 2; ++side) {
            m[side] = Operand(rng, 16);
            m[side][0] |= 1;
            // Operand may leave 1 in the top word. In that case the word is redrawn with bit 1
            // set, which makes it at least 2.
            if (m[side][15] < 2) m[side][15] = rng() | 2;  // 16 significant words
            em[side] = ToBn(m[side]);
            base[side] = Operand(rng, 16);
            if (round == 0) base[side] = Words(16, 0);
            if (round == 1) base[side] = Words{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            if (round == 2) {
                base[side] = m[side];
                base[side][0] -= 1;
            }
            eb[side] = Bn(BN_new());
            BN_mod(eb[side].get(), ToBn(base[side]).get(), em[side].get(), bn.ctx);
            base[side] = FromBn(eb[side].get(), 16);
            exponent[side] = Words(16, 0);
            // Round 3 gives side 0 a zero exponent while side 1 has a real one. Otherwise 1 to 16
            // words are filled and the rest stay zero, so the two lengths differ inside equal
            // 16-word buffers.
            const std::size_t used = (round == 3 && side == 0) ? 0 : 1 + rng() % 16;
            for (std::size_t i = 0; i < used; ++i) exponent[side][i] = Operand(rng, 1)[0];
            ASSERT_TRUE(rsa_bignum::MontInit(&ctx[side], m[side].data(), 16));
        }
        Words r1(16), r2(16);
        // One call computes both powers, each with its own modulus, base and exponent, so a mix-up
        // between the sides would show in the comparisons below.
        ASSERT_TRUE(rsa_bignum::RsaIfmaModExpPair(r1.data(), base[0].data(), exponent[0].data(),
                                                  ctx[0], r2.data(), base[1].data(),
                                                  exponent[1].data(), ctx[1]));
        const Words* results[2] = {&r1, &r2};
        for (int side = 0; side < 2; ++side) {
            Bn expected(BN_new());
            ASSERT_EQ(BN_mod_exp(expected.get(), eb[side].get(), ToBn(exponent[side]).get(),
                                 em[side].get(), bn.ctx),
                      1);
            EXPECT_EQ(*results[side], FromBn(expected.get(), 16)) << "side " << side;
        }
    }
}

TEST(RsaBigNum, ProbablePrimeAgreesWithOpenSsl) {
    // Primes, their neighbours, a product of two primes and base-2 pseudoprimes.
    BnCtx bn;
    std::mt19937_64 rng(4);
    std::vector<Words> values = {
        {561}, {341}, {2047}, {1105}, {0xFFFFFFFFFFFFFFC5ull}, {0xFFFFFFFFFFFFFFC5ull + 2}};
    for (int i = 0; i < 3; ++i) {
        Bn prime(BN_new());
        ASSERT_EQ(BN_generate_prime_ex(prime.get(), 512, 0, nullptr, nullptr, nullptr), 1);
        Words p = FromBn(prime.get(), 8);
        values.push_back(p);
        Words next = p;
        next[0] += 2;  // odd neighbour: composite for all but a twin prime, checked below
        values.push_back(next);
        Bn other(BN_new());
        ASSERT_EQ(BN_generate_prime_ex(other.get(), 256, 0, nullptr, nullptr, nullptr), 1);
        Bn product(BN_new());
        Bn small(BN_new());
        ASSERT_EQ(BN_generate_prime_ex(small.get(), 256, 0, nullptr, nullptr, nullptr), 1);
        BN_mul(product.get(), other.get(), small.get(), bn.ctx);
        // Two 256-bit primes multiply to at most 512 bits, so the product fits eight words. It has
        // no small factor for trial division to find.
        values.push_back(FromBn(product.get(), 8));
    }
    for (const Words& v : values) {
        // BN_check_prime returns 1 for a prime, 0 for a composite and -1 on error, hence the
        // comparison with 1.
        bool expected = BN_check_prime(ToBn(v).get(), bn.ctx, nullptr) == 1;
        EXPECT_EQ(rsa_bignum::RsaIsProbablePrime(v.data(), v.size()), expected) << v[0];
    }
}

TEST(RsaBigNum, DigitDivAndGcdMatchOpenSsl) {
    // Quotient words of normalised divisions, and the capped estimate when hi >= d.
    const Word top = Word{1} << 63;
    // The dividend is hi * 2^64 + lo. For {1, 0, top} that is 2^64 / 2^63 = 2. For {top - 1, all
    // ones, top} it is (2^127 - 1) / 2^63, which rounds down to 2^64 - 1. Once hi reaches d the
    // true quotient needs more than a word, and all ones is expected.
    struct DigitCase {
        Word hi, lo, d, quotient;
    } cases[] = {
        {0, 5, top, 0},
        {1, 0, top, 2},
        {1, 0, 0xF000000000000001ull, 1},
        {top - 1, ~Word{0}, top, ~Word{0}},   // the largest quotient that fits
        {top, 0, top, ~Word{0}},              // does not fit: capped, no fault
        {~Word{0}, ~Word{0}, top, ~Word{0}},
    };
    for (const DigitCase& c : cases) {
        EXPECT_EQ(rsa_bignum::BigNumDigitDiv(c.hi, c.lo, c.d), c.quotient) << c.hi << " " << c.lo;
    }

    // Random pairs, half of them built with a shared factor of half their width.
    BnCtx bn;
    std::mt19937_64 rng(9);
    for (std::size_t words : {2u, 4u, 16u}) {
        const std::size_t half = words / 2;
        for (int i = 0; i < 20; ++i) {
            Words a = Operand(rng, words);
            Words b = Operand(rng, words);
            if (i % 2 == 0) {
                Words common = Operand(rng, half), x = Operand(rng, half), y = Operand(rng, half);
                Words fa(words), fb(words);
                // Multiplying two half-width numbers fills exactly the full width, as the word
                // counts are even. Both products contain common, so their greatest common divisor
                // is at least that large.
                rsa_bignum::BigNumMul(fa.data(), common.data(), x.data(), half);
                rsa_bignum::BigNumMul(fb.data(), common.data(), y.data(), half);
                a = fa;
                b = fb;
            }
            Bn g(BN_new());
            ASSERT_EQ(BN_gcd(g.get(), ToBn(a).get(), ToBn(b).get(), bn.ctx), 1);
            // The 0xEE words must be overwritten up to the top, even where the divisor is much
            // shorter than its buffer.
            Words r(words, 0xEE);
            ASSERT_TRUE(rsa_bignum::BigNumGcd(r.data(), a.data(), b.data(), words));
            EXPECT_EQ(r, FromBn(g.get(), words));
        }
    }
    // The greatest common divisor of a number and zero is the number itself, whichever side the
    // zero is on. A length of zero words is refused.
    Words a = {12, 0}, zero = {0, 0}, r(2);
    ASSERT_TRUE(rsa_bignum::BigNumGcd(r.data(), a.data(), zero.data(), 2));
    EXPECT_EQ(r, a);
    ASSERT_TRUE(rsa_bignum::BigNumGcd(r.data(), zero.data(), a.data(), 2));
    EXPECT_EQ(r, a);
    EXPECT_FALSE(rsa_bignum::BigNumGcd(r.data(), a.data(), a.data(), 0));
}

TEST(RsaBigNum, SmallPrimeSieveAndFermatTest) {
    // The two filters are judged apart because they fail on different numbers. 3 is prime but
    // divides itself, so the sieve rejects it. 257 * 263 = 67591 slips past the sieve and fails
    // Fermat, while 341 does the reverse. For 1 and 2 the power is 0 modulo c, not 2.
    struct Case {
        Words c;
        bool sieve;   // no odd prime 3..251 divides c
        bool fermat;  // 2^c mod c == 2
    } cases[] = {
        {{3}, false, true},
        {{251}, false, true},
        {{257}, true, true},             // first prime above the sieve
        {{257 * 263}, true, false},      // composite without small factors
        {{251 * 241}, false, false},
        {{341}, false, true},            // 11 * 31: base-2 pseudoprime
        {{2047}, false, true},           // 23 * 89: base-2 pseudoprime
        {{0xFFFFFFFFFFFFFFC5ull}, true, true},  // largest 64-bit prime
        {{0xFFFFFFFFFFFFFFC5ull, 0}, true, true},  // zero words above
        {{1}, true, false},
        {{2}, true, false},                // even: not a candidate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rsa_bignum::BigNumSmallPrimeSieve(c.c.data(), c.c.size()), c.sieve) << c.c[0];
        // The Fermat function returns 0 for a pass, the opposite sense to the sieve's bool.
        EXPECT_EQ(rsa_bignum::BigNumFermatTest(c.c.data(), c.c.size()) == 0, c.fermat) << c.c[0];
    }
    // Multi-word: a 512-bit prime passes both, its product with 3 fails both, and the product
    // with a prime above 251 passes the sieve only.
    BnCtx bn;
    Bn prime(BN_new());
    ASSERT_EQ(BN_generate_prime_ex(prime.get(), 512, 0, nullptr, nullptr, nullptr), 1);
    // The ninth word is zero and leaves room for the product with a small factor below.
    Words p = FromBn(prime.get(), 9);
    EXPECT_TRUE(rsa_bignum::BigNumSmallPrimeSieve(p.data(), p.size()));
    EXPECT_EQ(rsa_bignum::BigNumFermatTest(p.data(), p.size()), 0);
    for (Word factor : {Word{3}, Word{65537}}) {
        Words f(9, 0), product(18);
        f[0] = factor;
        rsa_bignum::BigNumMul(product.data(), p.data(), f.data(), 9);
        // Nothing is lost by dropping the upper nine words: 512 bits times a factor of at most 17
        // bits stays under the 576 bits of nine words.
        product.resize(9);
        EXPECT_EQ(rsa_bignum::BigNumSmallPrimeSieve(product.data(), 9), factor > 251);
        EXPECT_NE(rsa_bignum::BigNumFermatTest(product.data(), 9), 0);
    }
}

}  // namespace
