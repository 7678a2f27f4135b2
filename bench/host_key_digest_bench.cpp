// Digests and SM2 on caller-held keys through the exported functions, against OpenSSL EVP on the
// same inputs, with one emulated device connected (its handle is all these calls need of it).
//
// After the Google Benchmark table, one line per comparison, from CPU time per operation:
//   ratio skf_digest_sm3_<size>         SKF_DigestInit + SKF_Digest, throughput ours / OpenSSL's
//   ratio skf_digest_update_sm3_<size>  SKF_DigestInit + SKF_DigestUpdate + SKF_DigestFinal, the same
//   ratio skf_ext_ecc_sign              SKF_ExtECCSign, time ours / OpenSSL's (lower is better)
//   ratio skf_ext_ecc_verify            SKF_ExtECCVerify, time ours / OpenSSL's (lower is better)
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/ratio_reporter.h"
#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "platform/named_lock.h"
#include "skf.h"

namespace {

// Two sizes, because the fixed cost of starting and finishing a hash weighs more at 8 KiB, while
// at 1 MiB the hashing itself dominates.
constexpr size_t kSmall = 8 * 1024;
constexpr size_t kLarge = 1024 * 1024;

// A fixed pattern (7, 138, 13, ... modulo 256), so both libraries hash identical bytes in every
// run.
std::vector<uint8_t> Message(size_t length) {
    std::vector<uint8_t> m(length);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
    return m;
}

// One emulated token, connected through the exports, with the token lock in a private folder so
// that nothing else on the machine contends for it.
class ConnectedDevice {
public:
    // The lock folder is set before the first exported call, so enumeration and connection already
    // use it. If the folder cannot be made, directory_ stays empty and the lock directory is left
    // as it was.
    ConnectedDevice() {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/skf-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            directory_ = pattern;
            SetNamedLockDirectory(directory_);
        }
        // The set is installed by address, so set_ must stay alive until the destructor installs
        // null in its place.
        InstallEmulatedDeviceSet(&set_);
        std::string path = "/emulated/bench0";
        AddCardToken(set_, "vid_1ea8&pid_c011", path);
        ULONG size = 0;
        if (SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK ||
            SKF_ConnectDev(&path[0], &handle_) != SAR_OK) {
            std::fprintf(stderr, "no emulated device\n");
            // Without a device no comparison means anything, so the whole program stops instead of
            // reporting partial figures.
            std::abort();
        }
    }
    ~ConnectedDevice() {
        // Disconnects while the emulated set is still installed, since the handle belongs to a
        // device in that set.
        SKF_DisConnectDev(handle_);
        InstallEmulatedDeviceSet(nullptr);
        if (directory_.empty()) return;
        SetNamedLockDirectory(std::string());
        if (DIR* dir = ::opendir(directory_.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                // rmdir removes only an empty folder, so the files left in it are unlinked first.
                if (name != "." && name != "..") ::unlink((directory_ + "/" + name).c_str());
            }
            ::closedir(dir);
        }
        ::rmdir(directory_.c_str());
    }
    DEVHANDLE Handle() const { return handle_; }

private:
    EmulatedDeviceSet set_;
    DEVHANDLE handle_ = nullptr;
    std::string directory_;
};

// Built on first use and shared by all cases. The benchmarks call it before their timing loop, so
// connecting is not measured.
ConnectedDevice& Device() {
    static ConnectedDevice device;
    return device;
}

void SetBytes(benchmark::State& state, size_t length) {
    // Multiplied in 64 bits: 4096 iterations of 1 MiB already make 2^32 bytes, too many for a
    // 32-bit count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
}

void SkfDigest(benchmark::State& state, size_t length) {
    std::vector<uint8_t> m = Message(length);
    const DEVHANDLE device = Device().Handle();
    BYTE out[32];
    for (auto _ : state) {
        HANDLE hash = nullptr;
        // Set afresh in each iteration, because the call receives it by pointer and may change it
        // from buffer size to digest length.
        ULONG outLength = sizeof(out);
        // No public key and no signer ID, so this is the plain SM3 of the message, without the SM2
        // identity prefix, and comparable with OpenSSL's digest. Each iteration starts a new hash,
        // so the set-up cost is part of the time.
        if (SKF_DigestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
            SKF_Digest(hash, m.data(), static_cast<ULONG>(m.size()), out, &outLength) != SAR_OK) {
            state.SkipWithError("digest");
        }
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, length);
}

void SkfDigestUpdate(benchmark::State& state, size_t length) {
    std::vector<uint8_t> m = Message(length);
    const DEVHANDLE device = Device().Handle();
    BYTE out[32];
    for (auto _ : state) {
        HANDLE hash = nullptr;
        ULONG outLength = sizeof(out);
        if (SKF_DigestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
            SKF_DigestUpdate(hash, m.data(), static_cast<ULONG>(m.size())) != SAR_OK ||
            SKF_DigestFinal(hash, out, &outLength) != SAR_OK) {
            state.SkipWithError("digest");
        }
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, length);
}

void OpensslDigest(benchmark::State& state, size_t length) {
    std::vector<uint8_t> m = Message(length);
    uint8_t out[32];
    unsigned int outLength = 0;
    // The algorithm is fetched and the context allocated once, outside the loop. EVP_DigestInit_ex
    // restarts the same context each time, so OpenSSL's figure leaves out lookup and allocation.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), m.size());
        EVP_DigestFinal_ex(ctx, out, &outLength);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    SetBytes(state, length);
}

// The sizes are bound in wrappers without arguments, so the function name alone is the run's name.
// PrintRatios looks runs up by these exact strings; renaming one means changing it there too.
void BM_SkfDigest_8KiB(benchmark::State& state) { SkfDigest(state, kSmall); }
void BM_SkfDigest_1MiB(benchmark::State& state) { SkfDigest(state, kLarge); }
void BM_SkfDigestUpdate_8KiB(benchmark::State& state) { SkfDigestUpdate(state, kSmall); }
void BM_SkfDigestUpdate_1MiB(benchmark::State& state) { SkfDigestUpdate(state, kLarge); }
void BM_OpensslDigest_8KiB(benchmark::State& state) { OpensslDigest(state, kSmall); }
void BM_OpensslDigest_1MiB(benchmark::State& state) { OpensslDigest(state, kLarge); }

// An SM2 key pair by EVP, in the interface's records too, and one 32-byte digest.
struct KeyMaterial {
    EVP_PKEY* pkey = nullptr;
    ECCPUBLICKEYBLOB publicBlob{};
    ECCPRIVATEKEYBLOB privateBlob{};
    std::vector<uint8_t> digest = std::vector<uint8_t>(32);
    KeyMaterial() {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM* priv = nullptr;
        uint8_t pub[65];
        size_t length = 0;
        if (pkey == nullptr || !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) ||
            BN_bn2binpad(priv, privateBlob.PrivateKey + 32, 32) != 32 ||
            !EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof(pub), &length) ||
            length != 65) {
            std::fprintf(stderr, "key set-up failed\n");
            std::abort();
        }
        // priv started as null, so OpenSSL allocated the number and it is freed here; the clearing
        // form also wipes the private key.
        BN_clear_free(priv);
        privateBlob.BitLen = 256;
        publicBlob.BitLen = 256;
        std::memcpy(publicBlob.XCoordinate + 32, pub + 1, 32);
        std::memcpy(publicBlob.YCoordinate + 32, pub + 33, 32);
        for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
    }
    ~KeyMaterial() { EVP_PKEY_free(pkey); }
};

// Generated once, on first use; the signing and verifying cases take their reference before timing
// starts, so key generation is not measured.
KeyMaterial& Keys() {
    static KeyMaterial keys;
    return keys;
}

void BM_SkfExtEccSign(benchmark::State& state) {
    KeyMaterial& k = Keys();
    const DEVHANDLE device = Device().Handle();
    ECCSIGNATUREBLOB signature;
    for (auto _ : state) {
        if (SKF_ExtECCSign(device, &k.privateBlob, k.digest.data(), 32, &signature) != SAR_OK) {
            state.SkipWithError("sign");
        }
        benchmark::DoNotOptimize(signature);
    }
}

void BM_OpensslSign(benchmark::State& state) {
    KeyMaterial& k = Keys();
    // The context is prepared once and reused, so the loop times the signature operation without
    // its set-up.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) state.SkipWithError("init");
    // Room for the DER form, at most 72 bytes for two 32-byte integers; the exported function
    // fills a fixed record instead.
    uint8_t signature[80];
    for (auto _ : state) {
        // In and out: the buffer's capacity before the call, the signature's real length after it.
        // Without the reset the next, possibly longer, signature could be refused.
        size_t length = sizeof(signature);
        if (EVP_PKEY_sign(ctx, signature, &length, k.digest.data(), 32) != 1) state.SkipWithError("sign");
        benchmark::DoNotOptimize(signature);
    }
    EVP_PKEY_CTX_free(ctx);
}

void BM_SkfExtEccVerify(benchmark::State& state) {
    KeyMaterial& k = Keys();
    const DEVHANDLE device = Device().Handle();
    ECCSIGNATUREBLOB signature;
    // One signature is made before the loop and checked again in every iteration, so signing does
    // not count towards the verify time.
    if (SKF_ExtECCSign(device, &k.privateBlob, k.digest.data(), 32, &signature) != SAR_OK) {
        state.SkipWithError("sign");
    }
    for (auto _ : state) {
        if (SKF_ExtECCVerify(device, &k.publicBlob, k.digest.data(), 32, &signature) != SAR_OK) {
            state.SkipWithError("verify");
        }
    }
}

void BM_OpensslVerify(benchmark::State& state) {
    KeyMaterial& k = Keys();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    uint8_t signature[80];
    size_t length = sizeof(signature);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
        EVP_PKEY_sign(ctx, signature, &length, k.digest.data(), 32) != 1 ||
        EVP_PKEY_verify_init(ctx) != 1) {
        state.SkipWithError("init");
    }
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, signature, length, k.digest.data(), 32) != 1) {
            state.SkipWithError("verify");
        }
    }
    EVP_PKEY_CTX_free(ctx);
}

// Registered in groups, with ours next to OpenSSL's at the same size, so the table reads side by
// side. The first case to run also connects the shared device.
BENCHMARK(BM_SkfDigest_8KiB);
BENCHMARK(BM_SkfDigestUpdate_8KiB);
BENCHMARK(BM_OpensslDigest_8KiB);
BENCHMARK(BM_SkfDigest_1MiB);
BENCHMARK(BM_SkfDigestUpdate_1MiB);
BENCHMARK(BM_OpensslDigest_1MiB);
BENCHMARK(BM_SkfExtEccSign);
BENCHMARK(BM_OpensslSign);
BENCHMARK(BM_SkfExtEccVerify);
BENCHMARK(BM_OpensslVerify);

// The CPU time per iteration of each run (every case runs on one thread) and the ratios.
class RatioReporter : public RunTimesReporter {
public:
    RatioReporter() : RunTimesReporter(true) {}
    void PrintRatios() const {
        // Throughput: OpenSSL's time over ours.
        Ratio("skf_digest_sm3_8KiB", "BM_OpensslDigest_8KiB", "BM_SkfDigest_8KiB");
        // The single OpenSSL run at each size is the yardstick for both the one-call and the
        // update form. If OpenSSL takes 20 us and ours 40 us, the ratio is 0.5: half the
        // throughput.
        Ratio("skf_digest_update_sm3_8KiB", "BM_OpensslDigest_8KiB", "BM_SkfDigestUpdate_8KiB");
        Ratio("skf_digest_sm3_1MiB", "BM_OpensslDigest_1MiB", "BM_SkfDigest_1MiB");
        Ratio("skf_digest_update_sm3_1MiB", "BM_OpensslDigest_1MiB", "BM_SkfDigestUpdate_1MiB");
        // Time: ours over OpenSSL's.
        Ratio("skf_ext_ecc_sign", "BM_SkfExtEccSign", "BM_OpensslSign");
        // The operands are the other way round from the digests: 30 us for ours against 20 us
        // gives 1.5, meaning slower.
        Ratio("skf_ext_ecc_verify", "BM_SkfExtEccVerify", "BM_OpensslVerify");
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    // Gives 1 when an argument is not recognised, before any benchmark has run. The shared device
    // and keys are function statics, so they are torn down after main returns.
    const int result = RunBenchmarksWithRatios(argc, argv, reporter);
    return result;
}
