// The RSA engine against OpenSSL: raw public and private results, generated keys checked by
// OpenSSL's key validation, the argument guards, and key generation when the random source fails.
#include "crypto/rsa_engine.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "crypto/rsa_ifma.h"
#include "platform/host_random.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the RSA engine's raw operations and its key generator against OpenSSL. A Key holds
// fixed-width big-endian fields, and FromOpenSsl and ToOpenSsl convert it, so one key can run
// through both libraries. InterestingInputs supplies blocks below the modulus, OurPublic and
// OurPrivate run the engine, and OpenSslRaw gives the reference. The search tests replace the host
// random source for a scope, to repeat a key or fail at a chosen draw. Tests share the cached
// reference keys and the switch for the vector path.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Bn ToBn(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Pads with leading zeros to the width. A value too wide makes BN_bn2binpad return -1, which fails
// the test.
Bytes FromBn(const BIGNUM* b, std::size_t width) {
    Bytes out(width);
    EXPECT_EQ(BN_bn2binpad(b, out.data(), static_cast<int>(width)), static_cast<int>(width));
    return out;
}

// A key in the engine's byte form.
struct Key {
    // The modulus size fixes every width: e takes 4 bytes, n and d bits / 8, the other five bits /
    // 16. For 1024 bits that is 4, 128 and 64.
    uint32_t bits = 0;
    Bytes e, n, d, p, q, dp, dq, qinv;
};

// The buffers are sized before the call because the engine receives bare pointers without lengths.
// The check does not stop the test, so after a failure the caller goes on with whatever the
// buffers hold.
Key GenerateOurs(uint32_t bits) {
    Key k;
    k.bits = bits;
    k.e.resize(4);
    k.n.resize(bits / 8);
    k.d.resize(bits / 8);
    for (Bytes* half : {&k.p, &k.q, &k.dp, &k.dq, &k.qinv}) half->resize(bits / 16);
    EXPECT_EQ(RsaSoftGenerateKeyPair(bits, k.e.data(), k.n.data(), k.d.data(), k.p.data(),
                                     k.q.data(), k.dp.data(), k.dq.data(), k.qinv.data()),
              kRsaOk);
    return k;
}

Key FromOpenSsl(EVP_PKEY* pkey, uint32_t bits) {
    Key k;
    k.bits = bits;
    // Pairs OpenSSL's parameter names with the fields and widths of Key. The coefficient is q^-1
    // mod p, so factor 1 has to go to p and factor 2 to q.
    struct Field {
        const char* name;
        Bytes* out;
        std::size_t width;
    } fields[] = {{OSSL_PKEY_PARAM_RSA_E, &k.e, 4},
                  {OSSL_PKEY_PARAM_RSA_N, &k.n, bits / 8},
                  {OSSL_PKEY_PARAM_RSA_D, &k.d, bits / 8},
                  {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p, bits / 16},
                  {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q, bits / 16},
                  {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dp, bits / 16},
                  {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dq, bits / 16},
                  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.qinv, bits / 16}};
    for (const Field& f : fields) {
        // A null pointer tells OpenSSL to allocate the number, which then belongs to this loop and
        // is freed at its end.
        BIGNUM* value = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, f.name, &value), 1) << f.name;
        *f.out = FromBn(value, f.width);
        BN_clear_free(value);
    }
    return k;
}

// Passes all eight values, CRT parts included, so that OpenSSL's key check judges the engine's own
// numbers. The result is null if the import fails, which the caller has to test.
Pkey ToOpenSsl(const Key& k) {
    Bn n = ToBn(k.n), e = ToBn(k.e), d = ToBn(k.d), p = ToBn(k.p), q = ToBn(k.q), dp = ToBn(k.dp),
       dq = ToBn(k.dq), qinv = ToBn(k.qinv);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    // The builder keeps pointers to the numbers pushed, so they must live until this call has
    // gathered them into one array. That array is needed until the import below is done.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params), 1);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(pkey);
}

// OpenSSL's raw (unpadded) operation on a full-width block.
Bytes OpenSslRaw(EVP_PKEY* pkey, const Bytes& block, bool private_key) {
    // Decryption without padding is the plain private power, and encryption the plain public one.
    // The order is fixed: initialise, choose the padding, then run. The block must be as long as
    // the modulus.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    EXPECT_EQ(private_key ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    Bytes out(block.size());
    // Goes in as the room available and comes back as the number of bytes written.
    std::size_t out_length = out.size();
    int rc = private_key
                 ? EVP_PKEY_decrypt(ctx.get(), out.data(), &out_length, block.data(), block.size())
                 : EVP_PKEY_encrypt(ctx.get(), out.data(), &out_length, block.data(), block.size());
    EXPECT_EQ(rc, 1);
    // OpenSSL writes the result at full width for unpadded operations.
    EXPECT_EQ(out_length, block.size());
    return out;
}

// The caller sizes out beforehand, since its size is passed as the output length and nothing here
// resizes it.
int OurPublic(const Key& k, const Bytes& in, Bytes& out) {
    return RsaSoftPublicOperation(k.bits, k.e.data(), k.n.data(), in.data(), in.size(), out.data(),
                                  out.size());
}

// Works from the primes and CRT values alone. Neither n nor d is passed, so range checks on the
// input must use p times q.
int OurPrivate(const Key& k, const Bytes& in, Bytes& out) {
    return RsaSoftPrivateOperationCrt(k.bits, k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                                      k.qinv.data(), in.data(), in.size(), out.data(), out.size());
}

// n - delta as a full-width block.
Bytes ModulusMinus(const Key& k, unsigned long delta) {
    Bn n = ToBn(k.n);
    BN_sub_word(n.get(), delta);
    return FromBn(n.get(), k.n.size());
}

// Inputs that reach the corners of the arithmetic: 0, 1, 2, n - 1, n - 2, all-ones below n,
// and seeded random values below n.
std::vector<Bytes> InterestingInputs(const Key& k) {
    const std::size_t width = k.n.size();
    std::vector<Bytes> inputs;
    for (uint8_t v : {0, 1, 2}) {
        Bytes b(width, 0);
        b.back() = v;
        inputs.push_back(b);
    }
    inputs.push_back(ModulusMinus(k, 1));
    inputs.push_back(ModulusMinus(k, 2));
    Bytes ones(width, 0xFF);
    // The block starts 0x3F, and a modulus with its top bit set starts at 0x80 or above, so the
    // input is smaller whatever follows.
    ones[0] = 0x3F;  // below n, whose top two bits are set
    inputs.push_back(ones);
    // Seeded with the key size, so each size gets the same random blocks on every run, even though
    // the keys change.
    std::mt19937 rng(k.bits);
    for (int i = 0; i < 4; ++i) {
        Bytes b(width);
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
        // Clearing the top bit puts the block below a modulus whose top bit is set.
        b[0] &= 0x7F;
        inputs.push_back(b);
    }
    return inputs;
}

// OpenSSL's own key of each size, made once per process on first use.
EVP_PKEY* ReferenceKey(uint32_t bits) {
    // One slot is for 1024 bits and the other serves any other size, so callers must ask for 1024
    // or 2048 only. The statics keep ownership, and the returned pointer must not be freed.
    static Pkey key1024;
    static Pkey key2048;
    Pkey& key = bits == 1024 ? key1024 : key2048;
    if (!key) key.reset(EVP_RSA_gen(bits));
    return key.get();
}

class RsaRawOperation : public ::testing::TestWithParam<uint32_t> {
  protected:
    EVP_PKEY* Reference() const { return ReferenceKey(GetParam()); }
};

TEST_P(RsaRawOperation, PublicAndPrivateMatchOpenSslUnpadded) {
    const uint32_t bits = GetParam();
    Key k = FromOpenSsl(Reference(), bits);
    // Both exponentiation paths of the private operation: the vector one (where the processor has
    // it) and the word one.
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector path enabled" : "vector path disabled");
        // This setting lives outside the key and the call, so it affects every later private
        // operation until changed.
        rsa_bignum::RsaIfmaSetEnabled(vector);
        for (const Bytes& in : InterestingInputs(k)) {
            Bytes ours(k.n.size());
            ASSERT_EQ(OurPublic(k, in, ours), kRsaOk);
            EXPECT_EQ(ours, OpenSslRaw(Reference(), in, false));
            // Reuses the buffer of the public result, which has already been compared.
            ASSERT_EQ(OurPrivate(k, in, ours), kRsaOk);
            EXPECT_EQ(ours, OpenSslRaw(Reference(), in, true));
        }
    }
    // Leaves the vector path enabled for the tests that run afterwards.
    rsa_bignum::RsaIfmaSetEnabled(true);
}

TEST_P(RsaRawOperation, PrivateAcceptsPrimesInEitherOrder) {
    // Keys made elsewhere may have p < q; the CRT must still give input^d mod n.
    const uint32_t bits = GetParam();
    Key k = FromOpenSsl(Reference(), bits);
    Key swapped = k;
    // Exchanging the primes means exchanging their exponents as well, since dp belongs to p and dq
    // to q. The coefficient cannot be swapped and is computed anew.
    std::swap(swapped.p, swapped.q);
    std::swap(swapped.dp, swapped.dq);
    Bn p = ToBn(k.p), q = ToBn(k.q);
    BN_CTX* ctx = BN_CTX_new();
    Bn inverse(BN_mod_inverse(nullptr, p.get(), q.get(), ctx));  // new qInv = p^-1 mod q
    BN_CTX_free(ctx);
    swapped.qinv = FromBn(inverse.get(), bits / 16);
    for (const Bytes& in : InterestingInputs(k)) {
        Bytes a(k.n.size()), b(k.n.size());
        ASSERT_EQ(OurPrivate(k, in, a), kRsaOk);
        ASSERT_EQ(OurPrivate(swapped, in, b), kRsaOk);
        EXPECT_EQ(a, b);
    }
    // A result y that is a multiple of the smaller prime while y mod (larger prime) exceeds the
    // smaller prime: the recombination must reduce m2 modulo p before subtracting.
    BN_CTX* bn = BN_CTX_new();
    // p and q still name the primes in their old order, so the smaller one, q, is now swapped.p.
    const BIGNUM* smaller = q.get();  // swapped.p
    const BIGNUM* larger = p.get();   // swapped.q
    Bn y(BN_new()), residue(BN_new()), x(BN_new());
    bool found = false;
    // Small numbers show the aim: with primes 5 and 7, multiple 4 gives y = 20, where 20 mod 7 = 6
    // exceeds 5. Then m1 = 0 and m2 = 6, and m1 - m2 + 5 = -1 is still negative, so adding p once
    // is not enough. Multiple 1 cannot qualify, because its residue is the smaller prime itself.
    for (unsigned long multiple = 1; multiple < 100000 && !found; ++multiple) {
        BN_copy(y.get(), smaller);
        BN_mul_word(y.get(), multiple);
        BN_mod(residue.get(), y.get(), larger, bn);
        found = BN_cmp(residue.get(), smaller) > 0;
    }
    ASSERT_TRUE(found);
    // Raising y to e first gives an input whose private result must be y again, so the chosen
    // corner is reached from outside.
    BN_mod_exp(x.get(), y.get(), ToBn(k.e).get(), ToBn(k.n).get(), bn);
    BN_CTX_free(bn);
    Bytes out(k.n.size());
    ASSERT_EQ(OurPrivate(swapped, FromBn(x.get(), k.n.size()), out), kRsaOk);
    EXPECT_EQ(out, FromBn(y.get(), k.n.size()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaRawOperation, ::testing::Values(1024u, 2048u));

TEST(RsaPublicOperation, SmallValuesAndShortInputs) {
    Key k = FromOpenSsl(ReferenceKey(1024), 1024);
    Bytes out(128);
    // A 3-byte input is read as a number: 01 00 01 is 65537, the same as its full-width form.
    Bytes short_in = {0x01, 0x00, 0x01};
    Bytes wide_in(128, 0);
    // Counting from the end, byte 125 has weight 65536 and byte 127 weight 1, which together make
    // 65537.
    wide_in[125] = 0x01;
    wide_in[127] = 0x01;
    Bytes wide_out(128);
    ASSERT_EQ(OurPublic(k, short_in, out), kRsaOk);
    ASSERT_EQ(OurPublic(k, wide_in, wide_out), kRsaOk);
    EXPECT_EQ(out, wide_out);
    // An empty input is zero.
    ASSERT_EQ(
        RsaSoftPublicOperation(1024, k.e.data(), k.n.data(), nullptr, 0, out.data(), out.size()),
        kRsaOk);
    // The null pointer is accepted here because the length is zero. With a length of 128 it is
    // refused, as the next test shows.
    EXPECT_EQ(out, Bytes(128, 0));
    // A longer output is padded with leading zeros.
    Bytes longer(130, 0xAA);
    ASSERT_EQ(OurPublic(k, wide_in, longer), kRsaOk);
    EXPECT_EQ(longer[0], 0);
    EXPECT_EQ(longer[1], 0);
    EXPECT_EQ(Bytes(longer.begin() + 2, longer.end()), wide_out);
}

TEST(RsaOperations, RefusedArgumentsLeaveTheOutputAlone) {
    Key k = FromOpenSsl(ReferenceKey(1024), 1024);
    // Key buffers wide enough for every size tried, so a refusal is never a read past them.
    auto widen = [](Bytes b, std::size_t width) {
        // Zeros are appended at the end, so the first 128 or 64 bytes still form the valid
        // 1024-bit key.
        b.resize(width, 0);
        return b;
    };
    const Bytes e = k.e, n = widen(k.n, 1024), p = widen(k.p, 512), q = widen(k.q, 512),
                dp = widen(k.dp, 512), dq = widen(k.dq, 512), qinv = widen(k.qinv, 512);
    Bn n_plus_one = ToBn(k.n);
    BN_add_word(n_plus_one.get(), 1);
    // As a number this block is below n, so rows that use it can be refused only for their key
    // size or output length.
    const Bytes block(128, 0x01);

    // The row with 129 zero bytes has the value 0, well below n, so its refusal must come from the
    // length. The row equal to n marks the exact bound: n - 1 is accepted elsewhere and n is not.
    struct Case {
        const char* what;
        uint32_t bits;
        Bytes input;
        std::size_t output_length;
    } cases[] = {
        {"input equal to n = p q", 1024, k.n, 128},
        {"input n + 1", 1024, FromBn(n_plus_one.get(), 128), 128},
        {"input all ones", 1024, Bytes(128, 0xFF), 128},
        {"input longer than n", 1024, Bytes(129, 0), 128},
        {"output shorter than n", 1024, block, 127},
        {"empty output", 1024, block, 0},
        {"size 1000", 1000, block, 128},
        {"size 1088 (not a multiple of 128)", 1088, block, 136},
        {"size 0", 0, block, 128},
        {"size 8192", 8192, block, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes untouched(c.output_length + 8, 0x5A);  // room past the length catches overruns
        Bytes out = untouched;
        // The length passed is eight bytes less than the buffer really has, so a write beyond it
        // lands in the filled tail and shows up in the comparison.
        EXPECT_EQ(RsaSoftPublicOperation(c.bits, e.data(), n.data(), c.input.data(), c.input.size(),
                                         out.data(), c.output_length),
                  kRsaFailed);
        EXPECT_EQ(out, untouched);
        EXPECT_EQ(RsaSoftPrivateOperationCrt(c.bits, p.data(), q.data(), dp.data(), dq.data(),
                                             qinv.data(), c.input.data(), c.input.size(),
                                             out.data(), c.output_length),
                  kRsaFailed);
        EXPECT_EQ(out, untouched);
    }

    Bytes out(128);
    Bytes even = k.n;
    // Montgomery arithmetic needs an odd modulus, so clearing the low bit must lead to a refusal.
    // The zero block is below any non-zero modulus, which rules out the input range as the reason.
    even.back() &= 0xFE;
    Bytes zero_block(128, 0);
    EXPECT_EQ(RsaSoftPublicOperation(1024, e.data(), even.data(), zero_block.data(), 128,
                                     out.data(), 128),
              kRsaFailed);
    Bytes even_prime = k.p;
    even_prime.back() &= 0xFE;
    EXPECT_EQ(
        RsaSoftPrivateOperationCrt(1024, even_prime.data(), k.q.data(), k.dp.data(), k.dq.data(),
                                   k.qinv.data(), zero_block.data(), 128, out.data(), 128),
        kRsaFailed);
    // A prime of zero makes the product p q zero as well, leaving no range for an input to lie in.
    Bytes zero_prime(64, 0);
    EXPECT_EQ(
        RsaSoftPrivateOperationCrt(1024, k.p.data(), zero_prime.data(), k.dp.data(), k.dq.data(),
                                   k.qinv.data(), zero_block.data(), 128, out.data(), 128),
        kRsaFailed);
    // From here each call has one null pointer and is otherwise well formed, so the pointer alone
    // must cause the refusal.
    EXPECT_EQ(RsaSoftPublicOperation(1024, nullptr, k.n.data(), block.data(), 128, out.data(), 128),
              kRsaFailed);
    EXPECT_EQ(RsaSoftPublicOperation(1024, e.data(), k.n.data(), nullptr, 128, out.data(), 128),
              kRsaFailed);
    EXPECT_EQ(RsaSoftPublicOperation(1024, e.data(), k.n.data(), block.data(), 128, nullptr, 128),
              kRsaFailed);
    EXPECT_EQ(RsaSoftPrivateOperationCrt(1024, k.p.data(), k.q.data(), nullptr, k.dq.data(),
                                         k.qinv.data(), block.data(), 128, out.data(), 128),
              kRsaFailed);
}

// ---- key generation ----

void ExpectWellFormed(const Key& k) {
    EXPECT_EQ(k.e, (Bytes{0x00, 0x01, 0x00, 0x01}));
    EXPECT_GE(k.n[0], 0x80) << "n has exactly the requested bits";
    // With the top two bits set, each prime is at least 3/4 of its range, and the product is at
    // least 9/16 of the full range. That is above one half, so n cannot come out a bit short.
    EXPECT_GE(k.p[0], 0xC0) << "top two bits of p";
    EXPECT_GE(k.q[0], 0xC0) << "top two bits of q";
    EXPECT_EQ(k.p.back() & 1, 1);
    EXPECT_EQ(k.q.back() & 1, 1);
    EXPECT_GT(k.p, k.q) << "p is the larger prime";  // equal widths: byte order is numeric order
}

class RsaKeyGeneration : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RsaKeyGeneration, KeyPassesOpenSslCheckAndRoundTrips) {
    const uint32_t bits = GetParam();
    Key k = GenerateOurs(bits);
    ExpectWellFormed(k);
    Pkey pkey = ToOpenSsl(k);
    ASSERT_TRUE(pkey);
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1) << "primes, n = pq, e d = 1 mod lcm, CRT values";
    EXPECT_EQ(EVP_PKEY_get_bits(pkey.get()), static_cast<int>(bits));

    for (const Bytes& in : InterestingInputs(k)) {
        Bytes sealed(k.n.size()), opened(k.n.size());
        ASSERT_EQ(OurPublic(k, in, sealed), kRsaOk);
        // The private operation gets the public result, so the original block must return, leading
        // zeros included.
        ASSERT_EQ(OurPrivate(k, sealed, opened), kRsaOk);
        EXPECT_EQ(opened, in);
        // OpenSSL works here with the engine's own key, which also confirms that the exported n
        // and e are the ones the engine used.
        EXPECT_EQ(sealed, OpenSslRaw(pkey.get(), in, false));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaKeyGeneration, ::testing::Values(1024u, 2048u));

TEST(RsaKeyGeneration, ExponentChoiceSelectsThreeOr65537) {
    for (int choice : {0, 1}) {
        SCOPED_TRACE(choice);
        Key k;
        k.bits = 1024;
        k.e.resize(4);
        k.n.resize(128);
        k.d.resize(128);
        for (Bytes* half : {&k.p, &k.q, &k.dp, &k.dq, &k.qinv}) half->resize(64);
        // This form takes the exponent choice as its second argument: 0 gives e = 3 and 1 gives
        // 65537. The form without it is expected to yield 65537.
        ASSERT_EQ(RsaSoftGenerateKeyPair(1024, choice, k.e.data(), k.n.data(), k.d.data(),
                                         k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                                         k.qinv.data()),
                  kRsaOk);
        EXPECT_EQ(k.e, choice == 0 ? (Bytes{0, 0, 0, 3}) : (Bytes{0, 1, 0, 1}));
        EXPECT_GE(k.n[0], 0x80);
        EXPECT_GT(k.p, k.q);

        // n = p q with p and q prime, e d = 1 mod (p - 1)(q - 1), and the CRT values follow d.
        BN_CTX* ctx = BN_CTX_new();
        Bn e = ToBn(k.e), n = ToBn(k.n), d = ToBn(k.d), p = ToBn(k.p), q = ToBn(k.q);
        Bn p1(BN_dup(p.get())), q1(BN_dup(q.get())), phi(BN_new()), t(BN_new());
        BN_sub_word(p1.get(), 1);
        BN_sub_word(q1.get(), 1);
        BN_mul(t.get(), p.get(), q.get(), ctx);
        EXPECT_EQ(BN_cmp(t.get(), n.get()), 0);
        EXPECT_EQ(BN_check_prime(p.get(), ctx, nullptr), 1);
        EXPECT_EQ(BN_check_prime(q.get(), ctx, nullptr), 1);
        BN_mul(phi.get(), p1.get(), q1.get(), ctx);
        // Stricter than the key check needs: d must be an inverse modulo the full product (p -
        // 1)(q - 1), not just modulo the least common multiple.
        BN_mod_mul(t.get(), e.get(), d.get(), phi.get(), ctx);
        EXPECT_TRUE(BN_is_one(t.get()));
        BN_nnmod(t.get(), d.get(), p1.get(), ctx);
        EXPECT_EQ(FromBn(t.get(), 64), k.dp);
        BN_nnmod(t.get(), d.get(), q1.get(), ctx);
        EXPECT_EQ(FromBn(t.get(), 64), k.dq);
        for (const Bytes& in : InterestingInputs(k)) {
            Bytes sealed(128), opened(128);
            ASSERT_EQ(OurPublic(k, in, sealed), kRsaOk);
            // The reference power comes straight from the number functions, so no OpenSSL key has
            // to be built for this exponent.
            BN_mod_exp(t.get(), ToBn(in).get(), e.get(), n.get(), ctx);
            EXPECT_EQ(sealed, FromBn(t.get(), 128));
            ASSERT_EQ(OurPrivate(k, sealed, opened), kRsaOk);
            EXPECT_EQ(opened, in);
        }
        BN_CTX_free(ctx);
    }
}

// A deterministic source: a counter run through a simple mixer, so a test knows every byte drawn.
struct CountingSource {
    uint64_t state = 0;
    std::size_t calls = 0;
    std::size_t fail_from_call = SIZE_MAX;  // this call and later ones fail
    Bytes first_draw;
    static int Fill(void* context, uint8_t* out, std::size_t length) {
        auto* self = static_cast<CountingSource*>(context);
        // Calls count from 0 and the counter moves even on a failure. With fail_from_call = 1,
        // call 0 succeeds and call 1 returns -1 before writing anything. The default is out of
        // practical reach.
        if (self->calls++ >= self->fail_from_call) return -1;
        for (std::size_t i = 0; i < length; ++i) {
            // The state advances once per byte, so the stream depends on the number of bytes drawn
            // and not on how calls divide it. Only the low eight bits of each mixed value are
            // kept.
            uint64_t z = (self->state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            out[i] = static_cast<uint8_t>(z ^ (z >> 31));
        }
        // The counter has already moved on, so 1 here means the first call.
        if (self->calls == 1) self->first_draw.assign(out, out + length);
        return 0;
    }
};

TEST(RsaKeyGenerationSearch, FindsTheFirstPrimeOfTheWalkFromTheDrawnCandidate) {
    CountingSource source;
    Key k;
    {
        ScopedHostRandom scoped(&CountingSource::Fill, &source);
        k = GenerateOurs(1024);
    }
    // A 1024-bit key has 512-bit primes, so the first candidate takes 64 bytes.
    ASSERT_EQ(source.first_draw.size(), 64u);
    // The first draw made q (or p after the exchange): candidate = draw | top bits | low bit.
    Bytes candidate = source.first_draw;
    candidate[0] |= 0xC0;
    candidate[63] |= 0x01;
    Bn c = ToBn(candidate);
    Bn p = ToBn(k.p), q = ToBn(k.q);
    BN_CTX* ctx = BN_CTX_new();
    // Whichever prime lies on the walk from this candidate is the first prime of the walk
    // (the sieve skips only composites, and Miller-Rabin accepts every prime).
    const BIGNUM* found = nullptr;
    for (const BIGNUM* prime : {q.get(), p.get()}) {
        Bn diff(BN_new());
        BN_sub(diff.get(), prime, c.get());
        // The walk climbs in steps of 4, so its prime lies a non-negative multiple of 4 above the
        // candidate. The 32-bit limit tells it from the other prime, which grew from a different
        // draw and would hardly lie so close.
        if (!BN_is_negative(diff.get()) && BN_mod_word(diff.get(), 4) == 0 &&
            BN_num_bits(diff.get()) < 32) {
            found = prime;
        }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(BN_check_prime(found, ctx, nullptr), 1);
    Bn e(BN_new());
    BN_set_word(e.get(), 65537);
    // Visits every step below the prime that was found. A prime may be passed over in one case:
    // when 65537 divides x - 1, because e would then have no inverse modulo x - 1.
    for (Bn x(BN_dup(c.get())); BN_cmp(x.get(), found) < 0; BN_add_word(x.get(), 4)) {
        Bn x_minus_one(BN_dup(x.get()));
        BN_sub_word(x_minus_one.get(), 1);
        bool coprime = BN_mod_word(x_minus_one.get(), 65537) != 0;
        EXPECT_FALSE(coprime && BN_check_prime(x.get(), ctx, nullptr) == 1)
            << "an acceptable prime before the one found";
    }
    BN_CTX_free(ctx);

    // The same source gives the same key: nothing but the source decides the result.
    CountingSource again;
    Key k2;
    {
        ScopedHostRandom scoped(&CountingSource::Fill, &again);
        k2 = GenerateOurs(1024);
    }
    EXPECT_EQ(k2.n, k.n);
    EXPECT_EQ(k2.d, k.d);
}

TEST(RsaKeyGenerationSearch, RandomFailureFailsTheGeneration) {
    // Fail on the first draw (no prime yet) and on the second draw (after q was found).
    for (std::size_t fail_from : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(fail_from);
        CountingSource source;
        source.fail_from_call = fail_from;
        Key k;
        // The filling makes any write visible, so a key left half done after the second draw fails
        // would be noticed.
        k.e.assign(4, 0x77);
        k.n.assign(128, 0x77);
        k.d.assign(128, 0x77);
        for (Bytes* half : {&k.p, &k.q, &k.dp, &k.dq, &k.qinv}) half->assign(64, 0x77);
        const Key before = k;
        // Declared after source, and therefore removed before it at the end of each round, so the
        // installed pointer never outlives its target.
        ScopedHostRandom scoped(&CountingSource::Fill, &source);
        EXPECT_EQ(RsaSoftGenerateKeyPair(1024, k.e.data(), k.n.data(), k.d.data(), k.p.data(),
                                         k.q.data(), k.dp.data(), k.dq.data(), k.qinv.data()),
                  kRsaRandomFailed);
        EXPECT_EQ(k.n, before.n);
        EXPECT_EQ(k.p, before.p);
        EXPECT_EQ(k.d, before.d);
    }
}

TEST(RsaKeyGenerationSearch, RefusesUnsupportedSizesAndNullOutputs) {
    // The outputs can share buffers because nothing may be written. For 8192 bits n would need
    // 1024 bytes, twice what big holds, so the size must be refused before the first write.
    Bytes big(512), half(256), e(4);
    for (uint32_t bits : {0u, 1000u, 1088u, 8192u}) {
        EXPECT_EQ(RsaSoftGenerateKeyPair(bits, e.data(), big.data(), big.data(), half.data(),
                                         half.data(), half.data(), half.data(), half.data()),
                  kRsaFailed)
            << bits;
    }
    // The size is valid here, so the null pointer for d has to be the reason for the refusal.
    EXPECT_EQ(RsaSoftGenerateKeyPair(1024, e.data(), big.data(), nullptr, half.data(), half.data(),
                                     half.data(), half.data(), half.data()),
              kRsaFailed);
}

}  // namespace
