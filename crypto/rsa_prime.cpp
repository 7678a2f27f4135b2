/*
 * Finds random primes for key generation by sieving an arithmetic walk and testing the numbers
 * that survive. RsaGeneratePrimePair calls RsaGeneratePrime for each prime, which draws a start
 * and hands it to RsaSearchPrime; that marks unsuitable steps a window at a time and runs
 * RsaIsProbablePrime on the rest. The table of small primes is built on first use and only read
 * afterwards. BigNumSmallPrimeSieve and BigNumFermatTest are separate checks that the walk does
 * not call.
 */
#include "crypto/rsa_prime.h"

#include <cstdint>

#include "common/secure_wipe.h"
#include "crypto/rsa_engine.h"
#include "crypto/rsa_montgomery.h"
#include "platform/host_random.h"

namespace rsa_bignum {

namespace {

constexpr uint32_t kSieveLimit = 1u << 14;  // odd primes below this divide no accepted candidate
// There are 1899 odd primes below 2^14, so the table holds them all.
constexpr std::size_t kMaxSmallPrimes = 2048;
constexpr std::size_t kWindowSteps = 2048;  // steps of 4 sieved at a time
// Base 2 is absent because RsaIsProbablePrime runs it first, through the cheaper doubling path.
constexpr Word kExtraRoundBases[] = {3, 5, 7, 11};

struct SmallPrimes {
    uint32_t prime[kMaxSmallPrimes];
    uint32_t inverse_of_four[kMaxSmallPrimes];  // 4^-1 mod prime
    std::size_t count = 0;
    // Consecutive primes grouped so that each group's product fits a word: one multi-word
    // division per group instead of one per prime.
    Word group_product[kMaxSmallPrimes];
    std::size_t group_end[kMaxSmallPrimes];  // index one past the group's last prime
    std::size_t groups = 0;
};

// Works for any odd modulus, so RsaSearchPrime also uses it for e. For 7, half is 4 and 16 mod 7 =
// 2; indeed 4 * 2 = 8 = 1 mod 7.
uint32_t InverseOfFour(uint32_t prime) {
    uint64_t half = (prime + 1u) / 2u;  // 2^-1 mod prime
    return static_cast<uint32_t>(half * half % prime);
}

SmallPrimes BuildSmallPrimes() {
    SmallPrimes table;
    static bool composite[kSieveLimit];
    for (uint32_t i = 3; i < kSieveLimit; i += 2) {
        if (composite[i]) continue;
        // Smaller multiples of i have a smaller factor and are already marked; the step 2i passes
        // over even ones. i * i stays below 2^28, so it does not overflow.
        for (uint32_t j = i * i; j < kSieveLimit; j += 2 * i) composite[j] = true;
        if (table.count < kMaxSmallPrimes) {
            table.prime[table.count] = i;
            table.inverse_of_four[table.count] = InverseOfFour(i);
            ++table.count;
        }
    }
    std::size_t i = 0;
    while (i < table.count) {
        Word product = 1;
        // Dividing the limit first tests whether the next product would overflow without computing
        // it. The first group takes 3 to 53, whose product still fits 64 bits. A group starts from
        // 1, so it takes at least one prime and the outer loop ends.
        while (i < table.count && product <= ~static_cast<Word>(0) / table.prime[i]) {
            product *= table.prime[i];
            ++i;
        }
        table.group_product[table.groups] = product;
        table.group_end[table.groups] = i;
        ++table.groups;
    }
    return table;
}

const SmallPrimes& Primes() {
    // Initialization of a local static runs once even when several threads arrive together.
    static const SmallPrimes table = BuildSmallPrimes();
    return table;
}

// One Miller-Rabin round on c = 2^s * t + 1; base_form is the base in Montgomery form, or null
// for base 2.
bool MillerRabinRound(const MontContext& ctx, const Word* base_form, const Word* t, std::size_t s,
                      const Word* minus_one) {
    const std::size_t n = ctx.n;
    Word x[kBigNumMaxWords];
    if (base_form == nullptr) {
        MontPowerOfTwoInForm(x, t, n, ctx);
    } else {
        MontExpInForm(x, base_form, t, n, ctx);
    }
    bool passed = false;
    // Both sides are fully reduced Montgomery forms, and that mapping is one-to-one, so comparing
    // forms equals comparing the numbers.
    if (BigNumCompare(x, ctx.one, n) == 0 || BigNumCompare(x, minus_one, n) == 0) {
        passed = true;
    } else {
        // At most s - 1 squarings, reaching base^(2^(s-1) * t). For c = 13, s = 2 and t = 3: 2^3 =
        // 8 is neither 1 nor 12, but 8^2 = 64 = 12 mod 13, so the round passes.
        for (std::size_t i = 1; i < s; ++i) {
            MontSqr(x, x, ctx);
            if (BigNumCompare(x, minus_one, n) == 0) {
                passed = true;
                break;
            }
            // Reaching 1 without passing c - 1 exposes a square root of 1 other than 1 and c - 1,
            // which a prime does not have. Further squarings would stay at 1.
            if (BigNumCompare(x, ctx.one, n) == 0) break;
        }
    }
    SecureWipe(x, sizeof(x));
    return passed;
}

// Residues of c modulo every small prime, and modulo e.
void ComputeResidues(const Word* c, std::size_t n, uint32_t e, uint32_t* residues,
                     uint32_t* residue_e) {
    const SmallPrimes& table = Primes();
    std::size_t first = 0;
    for (std::size_t g = 0; g < table.groups; ++g) {
        // Each prime of the group divides the product, so reducing this remainder gives the same
        // residue as reducing c. If c mod 15 is 11, then c mod 3 is 2 and c mod 5 is 1.
        Word group_residue = BigNumModWord(c, n, table.group_product[g]);
        for (std::size_t i = first; i < table.group_end[g]; ++i) {
            residues[i] = static_cast<uint32_t>(group_residue % table.prime[i]);
        }
        first = table.group_end[g];
    }
    *residue_e = static_cast<uint32_t>(BigNumModWord(c, n, e));
}

}  // namespace

// A prime from 3 to 251 is itself rejected, since it divides itself; evenness is not examined.
bool BigNumSmallPrimeSieve(const Word* c, std::size_t n) {
    const SmallPrimes& table = Primes();
    for (std::size_t i = 0; i < table.count && table.prime[i] <= 251; ++i) {
        if (BigNumModWord(c, n, table.prime[i]) == 0) return false;
    }
    return true;
}

// Comparing 2^c with 2 needs no c - 1. A result of 0 does not prove primality: the composite 341 =
// 11 * 31 also gives 0.
int BigNumFermatTest(const Word* c, std::size_t n) {
    MontContext ctx;
    if (!MontInit(&ctx, c, n)) return -1;
    Word x[kBigNumMaxWords];
    Word two[kBigNumMaxWords];
    MontPowerOfTwoInForm(x, c, ctx.n, ctx);
    MontFromForm(x, x, ctx);
    BigNumSetWord(two, ctx.n, 2);  // below c, which is odd and above 1
    const int result = BigNumCompare(x, two, ctx.n) == 0 ? 0 : 1;
    SecureWipe(x, sizeof(x));
    MontWipe(&ctx);
    return result;
}

bool RsaIsProbablePrime(const Word* c, std::size_t n) {
    MontContext ctx;
    if (!MontInit(&ctx, c, n)) return false;
    // Leading zero words are dropped here, so the arrays below have the size the Montgomery
    // routines expect.
    n = ctx.n;
    // c - 1 = 2^s * t with t odd
    Word t[kBigNumMaxWords];
    BigNumSubWord(t, c, 1, n);
    std::size_t s = 0;
    while (!BigNumBit(t, s)) ++s;  // c - 1 is even and non-zero
    // s can exceed a word's width, so the shift is split: s = 100 is done as 63 and then 37.
    for (std::size_t shifted = s; shifted > 0;) {
        unsigned step = shifted > 63 ? 63u : static_cast<unsigned>(shifted);
        BigNumShiftRight(t, t, step, n);
        shifted -= step;
    }
    Word minus_one[kBigNumMaxWords];  // Montgomery form of c - 1: c - (R mod c)
    // R mod c is not zero because c is odd and above 1, so the difference lies between 1 and c -
    // 1.
    BigNumSub(minus_one, ctx.m, ctx.one, n);

    bool prime = MillerRabinRound(ctx, nullptr, t, s, minus_one);
    // The first failed round ends the test. Each base must be below c for MontToForm, which is why
    // c has to be above the small primes.
    for (Word base : kExtraRoundBases) {
        if (!prime) break;
        Word base_form[kBigNumMaxWords];
        BigNumSetWord(base_form, n, base);
        MontToForm(base_form, base_form, ctx);
        prime = MillerRabinRound(ctx, base_form, t, s, minus_one);
        SecureWipe(base_form, sizeof(base_form));
    }
    SecureWipe(t, sizeof(t));
    SecureWipe(minus_one, sizeof(minus_one));
    MontWipe(&ctx);
    return prime;
}

// Steps of 4 keep an odd start odd and its remainder mod 4 unchanged. The start must lie above the
// sieve's primes, since the sieve would skip such a prime as its own multiple. prime is written
// only on success.
bool RsaSearchPrime(Word* prime, const Word* start, std::size_t words, uint32_t e) {
    const SmallPrimes& table = Primes();
    uint32_t residues[kMaxSmallPrimes];
    uint32_t residue_e;
    uint8_t skip[kWindowSteps];
    Word base[kBigNumMaxWords];
    Word candidate[kBigNumMaxWords];
    BigNumCopy(base, start, words);
    ComputeResidues(base, words, e, residues, &residue_e);
    const uint32_t e_inverse_of_four = InverseOfFour(e);
    bool found = false;
    bool room = true;
    while (!found && room) {
        // Mark the steps k whose number base + 4k has a small factor or is 1 mod e.
        for (std::size_t k = 0; k < kWindowSteps; ++k) skip[k] = 0;
        for (std::size_t i = 0; i < table.count; ++i) {
            const uint32_t p = table.prime[i];
            // Solves base + 4k = 0 (mod p) for the smallest k. With p = 7 and residue 3: (7 - 3) *
            // 2 mod 7 = 1, and 3 + 4 = 7. Later hits follow every p steps.
            uint64_t k =
                static_cast<uint64_t>((p - residues[i]) % p) * table.inverse_of_four[i] % p;
            for (; k < kWindowSteps; k += p) skip[k] = 1;
        }
        {
            // base + 4k = 1 (mod e) for k = k0 (mod e); a small e hits several steps per window.
            uint64_t k = static_cast<uint64_t>((e + 1u - residue_e) % e) * e_inverse_of_four % e;
            // With e = 3 and residue 2, k starts at 2, since 2 + 8 = 10 = 1 mod 3. With e = 65537,
            // longer than the window, at most one step is marked.
            for (; k < kWindowSteps; k += e) skip[k] = 1;
        }
        for (std::size_t k = 0; k < kWindowSteps; ++k) {
            if (skip[k]) continue;
            // A carry out of the top word means the walk has left the allowed size; larger k would
            // overflow too, so the search ends.
            if (BigNumAddWord(candidate, base, static_cast<Word>(4 * k), words) != 0) {
                room = false;
                break;
            }
            if (RsaIsProbablePrime(candidate, words)) {
                found = true;
                break;
            }
        }
        if (found || !room) break;
        if (BigNumAddWord(base, base, static_cast<Word>(4 * kWindowSteps), words) != 0) {
            room = false;
            break;
        }
        // The residues move along with base by the same 8192, which avoids dividing the multi-word
        // number again for each window.
        for (std::size_t i = 0; i < table.count; ++i) {
            residues[i] = static_cast<uint32_t>((residues[i] + 4 * kWindowSteps) % table.prime[i]);
        }
        residue_e = static_cast<uint32_t>((residue_e + 4 * kWindowSteps) % e);
    }
    if (found) BigNumCopy(prime, candidate, words);
    // The residues are as sensitive as the number itself: modulo enough primes they determine it
    // by the Chinese remainder theorem.
    SecureWipe(residues, sizeof(residues));
    SecureWipe(&residue_e, sizeof(residue_e));
    SecureWipe(skip, sizeof(skip));
    SecureWipe(base, sizeof(base));
    SecureWipe(candidate, sizeof(candidate));
    return found;
}

int RsaGeneratePrime(Word* prime, std::size_t words, uint32_t e) {
    const std::size_t bytes = words * kWordBytes;
    uint8_t drawn[kBigNumMaxWords * kWordBytes];
    Word start[kBigNumMaxWords];
    // This status stands unless a prime is found, so the only failing exit is the random source. A
    // walk that runs out of room draws a fresh start instead.
    int status = kRsaRandomFailed;
    for (;;) {
        if (HostRandomFill(drawn, bytes) != 0) break;
        // With its two top bits set a prime is at least 3/4 of 2^bits, so the product of two such
        // primes is at least 9/16 of 2^(2 * bits) and has the full double length. The walk only
        // goes up and stops on overflow, so it keeps these bits.
        drawn[0] |= 0xC0;
        drawn[bytes - 1] |= 0x01;
        BigNumFromBytes(start, words, drawn, bytes);
        if (RsaSearchPrime(prime, start, words, e)) {
            status = kRsaOk;
            break;
        }
    }
    SecureWipe(drawn, sizeof(drawn));
    SecureWipe(start, sizeof(start));
    return status;
}

int RsaGeneratePrimePair(Word* p, Word* q, std::size_t words, uint32_t e) {
    int status = RsaGeneratePrime(q, words, e);
    // If p equals q, only p is drawn again. On failure q may already hold a prime, so callers must
    // go by the status and not by the outputs.
    while (status == kRsaOk) {
        status = RsaGeneratePrime(p, words, e);
        if (status == kRsaOk && BigNumCompare(p, q, words) != 0) break;
    }
    if (status != kRsaOk) return status;
    if (BigNumCompare(p, q, words) == 1) {  // p < q: exchange
        for (std::size_t i = 0; i < words; ++i) {
            Word t = p[i];
            p[i] = q[i];
            q[i] = t;
        }
    }
    return kRsaOk;
}

}  // namespace rsa_bignum
