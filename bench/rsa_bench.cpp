// RSA engine against OpenSSL on the same work: raw private (CRT) and public operations, and key
// generation. Every comparison prints "ratio <name> <ours/theirs>" from the median times.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "crypto/rsa_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the RsaSoft functions and OpenSSL's EVP calls on one key held in two forms, byte fields for
// the first and an EVP_PKEY for the second. TestKey creates a key per size on first request and
// Block gives both sides the same input, so the private and public pairs do equal work; the key
// generation pairs need neither. Each Ours_ benchmark has an OpenSsl_ partner registered with the
// same arguments. RatioReporter stores the medians and matches the partners by the text after the
// prefix, so a new pair gets its ratio line just by following that naming.
struct Key {
    uint32_t bits = 0;
    // Big-endian numbers at fixed widths. For 2048 bits, n and d take 256 bytes, the five CRT
    // values 128 bytes each and e 4 bytes.
    Bytes e, n, d, p, q, dp, dq, qinv;
    EVP_PKEY* pkey = nullptr;  // the same key inside OpenSSL
};

Bytes Field(EVP_PKEY* pkey, const char* name, std::size_t width) {
    BIGNUM* value = nullptr;
    // With a null value on entry OpenSSL allocates the number, and this function owns it until the
    // free below.
    EVP_PKEY_get_bn_param(pkey, name, &value);
    Bytes out(width);
    // Pads with leading zeros to the full width, so short values keep their place: an exponent of
    // 65537 in 4 bytes becomes 00 01 00 01.
    BN_bn2binpad(value, out.data(), static_cast<int>(width));
    BN_clear_free(value);
    return out;
}

// The returned reference stays valid while other sizes are added, because std::map does not move
// its elements.
const Key& TestKey(uint32_t bits) {
    static std::map<uint32_t, Key> keys;
    auto found = keys.find(bits);
    if (found != keys.end()) return found->second;
    Key k;
    k.bits = bits;
    k.pkey = EVP_RSA_gen(bits);
    k.e = Field(k.pkey, OSSL_PKEY_PARAM_RSA_E, 4);
    k.n = Field(k.pkey, OSSL_PKEY_PARAM_RSA_N, bits / 8);
    k.d = Field(k.pkey, OSSL_PKEY_PARAM_RSA_D, bits / 8);
    k.p = Field(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, bits / 16);
    k.q = Field(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, bits / 16);
    k.dp = Field(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, bits / 16);
    k.dq = Field(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, bits / 16);
    k.qinv = Field(k.pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bits / 16);
    // The map gets a copy whose pkey points to the same OpenSSL key as the local. Key has no
    // destructor, so the local's end does not free it; adding one would leave the cached pointer
    // dangling.
    return keys.emplace(bits, k).first->second;
}

Bytes Block(uint32_t bits) {
    Bytes block(bits / 8);
    // A fixed pattern, cut to the low byte: i = 1 gives 48, and i = 7 gives 270, stored as 14.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    // The modulus has its top bit set, so its first byte is at least 0x80 and a leading 0x3A keeps
    // the input smaller. A raw RSA operation needs an input below n.
    block[0] = 0x3A;  // below n
    return block;
}

void Ours_Private(benchmark::State& state) {
    const Key& k = TestKey(static_cast<uint32_t>(state.range(0)));
    Bytes in = Block(k.bits), out(k.bits / 8);
    for (auto _ : state) {
        // Works from the two primes and their CRT values alone; n and d are not passed.
        int rc =
            RsaSoftPrivateOperationCrt(k.bits, k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                                       k.qinv.data(), in.data(), in.size(), out.data(), out.size());
        benchmark::DoNotOptimize(rc);
    }
}

void OpenSsl_Private(benchmark::State& state) {
    const Key& k = TestKey(static_cast<uint32_t>(state.range(0)));
    Bytes in = Block(k.bits), out(k.bits / 8);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // Without padding, decryption is the bare private operation on a block of modulus size. The
    // setting must follow the init call, and it is made once so that the loop times the operation
    // alone.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    for (auto _ : state) {
        // Reset on each pass because the call reads it as the buffer size and overwrites it with
        // the output length.
        std::size_t length = out.size();
        int rc = EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size());
        benchmark::DoNotOptimize(rc);
    }
    EVP_PKEY_CTX_free(ctx);
}

void Ours_Public(benchmark::State& state) {
    const Key& k = TestKey(static_cast<uint32_t>(state.range(0)));
    Bytes in = Block(k.bits), out(k.bits / 8);
    for (auto _ : state) {
        int rc = RsaSoftPublicOperation(k.bits, k.e.data(), k.n.data(), in.data(), in.size(),
                                        out.data(), out.size());
        benchmark::DoNotOptimize(rc);
    }
}

void OpenSsl_Public(benchmark::State& state) {
    const Key& k = TestKey(static_cast<uint32_t>(state.range(0)));
    Bytes in = Block(k.bits), out(k.bits / 8);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    // The same setting turns encryption into the bare public operation, the counterpart of
    // Ours_Public.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    for (auto _ : state) {
        std::size_t length = out.size();
        int rc = EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size());
        benchmark::DoNotOptimize(rc);
    }
    EVP_PKEY_CTX_free(ctx);
}

void Ours_KeyGen(benchmark::State& state) {
    const uint32_t bits = static_cast<uint32_t>(state.range(0));
    // Allocated once and overwritten by each generated key, so the loop does not time these
    // allocations.
    Bytes e(4), n(bits / 8), d(bits / 8), p(bits / 16), q(bits / 16), dp(bits / 16), dq(bits / 16),
        qinv(bits / 16);
    for (auto _ : state) {
        int rc = RsaSoftGenerateKeyPair(bits, e.data(), n.data(), d.data(), p.data(), q.data(),
                                        dp.data(), dq.data(), qinv.data());
        benchmark::DoNotOptimize(rc);
    }
}

void OpenSsl_KeyGen(benchmark::State& state) {
    const unsigned bits = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        // Each pass makes a new key and frees it, so the time includes the release.
        EVP_PKEY* pkey = EVP_RSA_gen(bits);
        benchmark::DoNotOptimize(pkey);
        EVP_PKEY_free(pkey);
    }
}

constexpr int kOperationRepetitions = 5;
constexpr int kKeyGenRepetitions = 21;  // key generation time varies a lot: compare medians

BENCHMARK(Ours_Private)
    ->Arg(1024)
    ->Arg(2048)
    ->Repetitions(kOperationRepetitions)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSsl_Private)
    ->Arg(1024)
    ->Arg(2048)
    ->Repetitions(kOperationRepetitions)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Public)
    ->Arg(1024)
    ->Arg(2048)
    ->Repetitions(kOperationRepetitions)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSsl_Public)
    ->Arg(1024)
    ->Arg(2048)
    ->Repetitions(kOperationRepetitions)
    ->Unit(benchmark::kMicrosecond);
// One iteration per repetition makes every sample the time of a single key. With 21 samples the
// median is the 11th in order, which a few slow prime searches hardly move.
BENCHMARK(Ours_KeyGen)
    ->Arg(1024)
    ->Arg(2048)
    ->Iterations(1)
    ->Repetitions(kKeyGenRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSsl_KeyGen)
    ->Arg(1024)
    ->Arg(2048)
    ->Iterations(1)
    ->Repetitions(kKeyGenRepetitions)
    ->Unit(benchmark::kMillisecond);

// Keeps the console table and collects the median of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes around the ratio lines
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single repetitions are reported as well here, so the filter is what keeps them out
            // of the medians.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // Joins function and argument only, as in "Ours_Private/2048". The full run name
                // would add iteration and repetition suffixes.
                medians_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
            }
        }
    }

    void PrintRatios() const {
        for (const auto& entry : medians_) {
            const std::string& name = entry.first;
            // rfind with position 0 tests for a prefix, so OpenSsl_ entries are passed over and
            // each pair is printed once.
            if (name.rfind("Ours_", 0) != 0) continue;
            std::string rest = name.substr(5);  // e.g. "Private/2048"
            auto theirs = medians_.find("OpenSsl_" + rest);
            if (theirs == medians_.end() || theirs->second <= 0) continue;
            std::string label = rest;
            // Turns "Private/2048" into "rsa2048_Private", which the next loop lowers to
            // "rsa2048_private". A name without a slash keeps its order.
            std::size_t slash = label.find('/');
            if (slash != std::string::npos)
                label = "rsa" + label.substr(slash + 1) + "_" + label.substr(0, slash);
            for (char& c : label) c = static_cast<char>(c == '/' ? '_' : std::tolower(c));
            // Below 1 means that this engine was faster: 600 against 500 prints 1.200.
            std::printf("ratio %s %.3f\n", label.c_str(), entry.second / theirs->second);
        }
        std::fflush(stdout);
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksWithRatios(argc, argv, reporter);
}
