#include "crypto/rsa_engine.h"

#include "common/secure_wipe.h"
#include "crypto/rsa_bignum.h"
#include "crypto/rsa_ifma.h"
#include "crypto/rsa_montgomery.h"
#include "crypto/rsa_prime.h"

using rsa_bignum::kBigNumMaxWords;
using rsa_bignum::MontContext;
using rsa_bignum::Word;

namespace {

bool SupportedModulusBits(uint32_t bits) {
    return bits >= kRsaMinModulusBits && bits <= kRsaMaxModulusBits && bits % 128 == 0;
}

// The arithmetic beneath the entry points keeps intermediates (and register spills) in stack
// frames below the entry point's own; on leaving, that much stack below the entry point is
// overwritten. The sizes cover the deepest call chains with room to spare: exponentiation
// (table and kernels, about 20 KiB) for the operations, the prime search on top of it (about
// 36 KiB) for key generation.
constexpr std::size_t kOperationStackBytes = 28 * 1024;
constexpr std::size_t kKeyGenerationStackBytes = 48 * 1024;

template <std::size_t kBytes>
__attribute__((noinline)) void BurnStack() {
    unsigned char area[kBytes];
    SecureWipe(area, sizeof(area));
}

template <std::size_t kBytes>
struct BurnStackOnExit {
    ~BurnStackOnExit() { BurnStack<kBytes>(); }
};

// Wipes a set of word arrays on scope exit.
template <std::size_t kCount>
struct WipeOnExit {
    Word* arrays[kCount];
    std::size_t bytes;
    ~WipeOnExit() {
        for (Word* a : arrays) SecureWipe(a, bytes);
    }
};

}  // namespace

int RsaSoftGenerateKeyPair(uint32_t modulus_bits, uint8_t* e, uint8_t* n, uint8_t* d, uint8_t* p,
                           uint8_t* q, uint8_t* dp, uint8_t* dq, uint8_t* qinv) {
    return RsaSoftGenerateKeyPair(modulus_bits, 1, e, n, d, p, q, dp, dq, qinv);
}

int RsaSoftGenerateKeyPair(uint32_t modulus_bits, int exponent_choice, uint8_t* e, uint8_t* n,
                           uint8_t* d, uint8_t* p, uint8_t* q, uint8_t* dp, uint8_t* dq,
                           uint8_t* qinv) {
    BurnStackOnExit<kKeyGenerationStackBytes> burn;  // first: runs after the other locals are gone
    if (!SupportedModulusBits(modulus_bits)) return kRsaFailed;
    if (e == nullptr || n == nullptr || d == nullptr || p == nullptr || q == nullptr ||
        dp == nullptr || dq == nullptr || qinv == nullptr) {
        return kRsaFailed;
    }
    const std::size_t w = modulus_bits / 64;  // words of n
    const std::size_t h = w / 2;              // words of each prime
    const std::size_t n_bytes = modulus_bits / 8;
    const std::size_t half_bytes = modulus_bits / 16;

    Word P[kBigNumMaxWords], Q[kBigNumMaxWords], N[kBigNumMaxWords], phi[kBigNumMaxWords];
    Word p1[kBigNumMaxWords], q1[kBigNumMaxWords], E[kBigNumMaxWords], D[kBigNumMaxWords];
    Word DP[kBigNumMaxWords], DQ[kBigNumMaxWords], QI[kBigNumMaxWords];
    WipeOnExit<11> wipe{{P, Q, N, phi, p1, q1, E, D, DP, DQ, QI}, sizeof(P)};

    const uint32_t exponent = exponent_choice != 0 ? kRsaPublicExponent : 3u;
    int status = rsa_bignum::RsaGeneratePrimePair(P, Q, h, exponent);
    if (status != kRsaOk) return status;
    rsa_bignum::BigNumMul(N, P, Q, h);
    rsa_bignum::BigNumSubWord(p1, P, 1, h);
    rsa_bignum::BigNumSubWord(q1, Q, 1, h);
    rsa_bignum::BigNumMul(phi, p1, q1, h);
    rsa_bignum::BigNumSetWord(E, w, exponent);
    // Both inverses exist for the primes found (e prime, e does not divide p - 1 or q - 1; p != q).
    if (!rsa_bignum::BigNumModInverse(D, E, phi, w)) return kRsaFailed;
    if (!rsa_bignum::BigNumModInverse(QI, Q, P, h)) return kRsaFailed;
    rsa_bignum::BigNumMod(DP, D, w, p1, h);
    rsa_bignum::BigNumMod(DQ, D, w, q1, h);

    rsa_bignum::BigNumToBytes(e, 4, E, 1);
    rsa_bignum::BigNumToBytes(n, n_bytes, N, w);
    rsa_bignum::BigNumToBytes(d, n_bytes, D, w);
    rsa_bignum::BigNumToBytes(p, half_bytes, P, h);
    rsa_bignum::BigNumToBytes(q, half_bytes, Q, h);
    rsa_bignum::BigNumToBytes(dp, half_bytes, DP, h);
    rsa_bignum::BigNumToBytes(dq, half_bytes, DQ, h);
    rsa_bignum::BigNumToBytes(qinv, half_bytes, QI, h);
    return kRsaOk;
}

int RsaSoftPublicOperation(uint32_t modulus_bits, const uint8_t* e, const uint8_t* n,
                           const uint8_t* input, std::size_t input_length, uint8_t* output,
                           std::size_t output_length) {
    BurnStackOnExit<kOperationStackBytes> burn;  // first: runs after the other locals are gone
    if (!SupportedModulusBits(modulus_bits)) return kRsaFailed;
    if (e == nullptr || n == nullptr || output == nullptr) return kRsaFailed;
    if (input == nullptr && input_length > 0) return kRsaFailed;
    const std::size_t w = modulus_bits / 64;
    const std::size_t n_bytes = modulus_bits / 8;
    if (input_length > n_bytes || output_length < n_bytes) return kRsaFailed;

    Word N[kBigNumMaxWords], X[kBigNumMaxWords], E[1], R[kBigNumMaxWords];
    WipeOnExit<3> wipe{{N, X, R}, sizeof(N)};
    rsa_bignum::BigNumFromBytes(N, w, n, n_bytes);
    rsa_bignum::BigNumFromBytes(X, w, input, input_length);
    rsa_bignum::BigNumFromBytes(E, 1, e, 4);
    if (rsa_bignum::BigNumCompare(X, N, w) != 1) return kRsaFailed;  // input not below n
    MontContext ctx;
    if (!rsa_bignum::MontInit(&ctx, N, w)) return kRsaFailed;  // even modulus or 1
    rsa_bignum::BigNumZero(R, w);
    rsa_bignum::BigNumModExp(R, X, E, 1, ctx);
    rsa_bignum::BigNumToBytes(output, output_length, R, w);
    return kRsaOk;
}

int RsaSoftPrivateOperationCrt(uint32_t modulus_bits, const uint8_t* p, const uint8_t* q,
                               const uint8_t* dp, const uint8_t* dq, const uint8_t* qinv,
                               const uint8_t* input, std::size_t input_length, uint8_t* output,
                               std::size_t output_length) {
    BurnStackOnExit<kOperationStackBytes> burn;  // first: runs after the other locals are gone
    if (!SupportedModulusBits(modulus_bits)) return kRsaFailed;
    if (p == nullptr || q == nullptr || dp == nullptr || dq == nullptr || qinv == nullptr ||
        output == nullptr) {
        return kRsaFailed;
    }
    if (input == nullptr && input_length > 0) return kRsaFailed;
    const std::size_t w = modulus_bits / 64;
    const std::size_t h = w / 2;
    const std::size_t n_bytes = modulus_bits / 8;
    const std::size_t half_bytes = modulus_bits / 16;
    if (input_length > n_bytes || output_length < n_bytes) return kRsaFailed;

    Word P[kBigNumMaxWords], Q[kBigNumMaxWords], DP[kBigNumMaxWords], DQ[kBigNumMaxWords];
    Word QI[kBigNumMaxWords], N[kBigNumMaxWords], X[kBigNumMaxWords], XP[kBigNumMaxWords];
    Word XQ[kBigNumMaxWords], M1[kBigNumMaxWords], M2[kBigNumMaxWords], T[kBigNumMaxWords];
    Word M[kBigNumMaxWords];
    WipeOnExit<13> wipe{{P, Q, DP, DQ, QI, N, X, XP, XQ, M1, M2, T, M}, sizeof(P)};
    MontContext ctx_p;
    MontContext ctx_q;
    struct ContextWipe {
        MontContext* a;
        MontContext* b;
        ~ContextWipe() {
            rsa_bignum::MontWipe(a);
            rsa_bignum::MontWipe(b);
        }
    } context_wipe{&ctx_p, &ctx_q};

    rsa_bignum::BigNumFromBytes(P, h, p, half_bytes);
    rsa_bignum::BigNumFromBytes(Q, h, q, half_bytes);
    rsa_bignum::BigNumFromBytes(DP, h, dp, half_bytes);
    rsa_bignum::BigNumFromBytes(DQ, h, dq, half_bytes);
    rsa_bignum::BigNumFromBytes(QI, h, qinv, half_bytes);
    rsa_bignum::BigNumFromBytes(X, w, input, input_length);
    if (!rsa_bignum::MontInit(&ctx_p, P, h) || !rsa_bignum::MontInit(&ctx_q, Q, h)) {
        return kRsaFailed;  // a prime that is even, 0 or 1
    }
    rsa_bignum::BigNumMul(N, P, Q, h);
    if (rsa_bignum::BigNumCompare(X, N, w) != 1) return kRsaFailed;  // input not below p x q

    // m1 = (x mod p)^dP mod p, m2 = (x mod q)^dQ mod q
    rsa_bignum::BigNumMod(XP, X, w, P, h);
    rsa_bignum::BigNumMod(XQ, X, w, Q, h);
    rsa_bignum::BigNumZero(M1, h);
    rsa_bignum::BigNumZero(M2, h);
    const bool paired = h == rsa_bignum::kIfmaModulusWords &&
                        rsa_bignum::RsaIfmaModExpPair(M1, XP, DP, ctx_p, M2, XQ, DQ, ctx_q);
    if (!paired) {
        rsa_bignum::BigNumModExp(M1, XP, DP, h, ctx_p);
        rsa_bignum::BigNumModExp(M2, XQ, DQ, h, ctx_q);
    }

    // t = (m1 - m2) mod p, then t = t x qInv mod p (m2 and qInv reduced first: q may exceed p)
    rsa_bignum::BigNumMod(T, M2, h, P, h);
    if (rsa_bignum::BigNumSub(T, M1, T, h) != 0) rsa_bignum::BigNumAdd(T, T, P, h);
    rsa_bignum::BigNumMod(QI, QI, h, P, h);
    rsa_bignum::MontMul(T, T, QI, ctx_p);        // t x qInv x R^-1
    rsa_bignum::MontMul(T, T, ctx_p.rr, ctx_p);  // t x qInv

    // m = m2 + t x q, below p x q
    rsa_bignum::BigNumMul(M, T, Q, h);
    Word carry = rsa_bignum::BigNumAdd(M, M, M2, h);
    rsa_bignum::BigNumAddWord(M + h, M + h, carry, h);
    rsa_bignum::BigNumToBytes(output, output_length, M, w);
    return kRsaOk;
}
