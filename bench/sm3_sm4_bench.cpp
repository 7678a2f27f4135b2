// SM3 and SM4 throughput, ours against OpenSSL's on the same 8 KiB messages in the same run.
//
// After the Google Benchmark table, one line per comparison:
//   ratio <name> <ours/theirs>
// where the value is our throughput divided by OpenSSL's: above 1 means ours is faster.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"

namespace {

constexpr size_t kMessageLength = 8192;

std::vector<uint8_t> Message() {
  std::vector<uint8_t> m(kMessageLength);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {0};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMessageLength));
}

void Sm3_Ours(benchmark::State& state) {
  auto m = Message();
  uint8_t out[32];
  for (auto _ : state) {
    Sm3Context ctx;
    Sm3Init(&ctx);
    Sm3Update(&ctx, m.data(), m.size());
    Sm3Final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}

void Sm3_OpenSsl(benchmark::State& state) {
  auto m = Message();
  uint8_t out[32];
  unsigned int length = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, m.data(), m.size());
    EVP_DigestFinal_ex(ctx, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  SetBytes(state);
}

Sm4Context EncryptionContext() {
  Sm4Context ctx;
  ctx.mode = 1;
  Sm4SetKey(kKey, ctx.rk);
  return ctx;
}

void Sm4Ecb_Ours(benchmark::State& state) {
  auto m = Message();
  std::vector<uint8_t> out(m.size());
  Sm4Context ctx = EncryptionContext();
  for (auto _ : state) {
    Sm4CryptEcb(m.size(), m.data(), out.data(), &ctx);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

void Sm4Cbc_Ours(benchmark::State& state) {
  auto m = Message();
  std::vector<uint8_t> out(m.size());
  Sm4Context ctx = EncryptionContext();
  for (auto _ : state) {
    uint8_t iv[16];
    std::memcpy(iv, kIv, sizeof(iv));
    Sm4CryptCbc(m.size(), iv, m.data(), out.data(), &ctx);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

void Sm4_OpenSsl(benchmark::State& state, const char* name) {
  auto m = Message();
  std::vector<uint8_t> out(m.size() + 16);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int length = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
    EVP_EncryptUpdate(ctx, out.data(), &length, m.data(), static_cast<int>(m.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  SetBytes(state);
}

void Sm4Ecb_OpenSsl(benchmark::State& state) { Sm4_OpenSsl(state, "SM4-ECB"); }
void Sm4Cbc_OpenSsl(benchmark::State& state) { Sm4_OpenSsl(state, "SM4-CBC"); }

BENCHMARK(Sm3_Ours);
BENCHMARK(Sm3_OpenSsl);
BENCHMARK(Sm4Ecb_Ours);
BENCHMARK(Sm4Ecb_OpenSsl);
BENCHMARK(Sm4Cbc_Ours);
BENCHMARK(Sm4Cbc_OpenSsl);

// Keeps the table on the console and remembers each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes around the ratio lines
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* name : {"Sm3", "Sm4Ecb", "Sm4Cbc"}) {
      auto ours = Find(std::string(name) + "_Ours");
      auto theirs = Find(std::string(name) + "_OpenSsl");
      if (ours == seconds_.end() || theirs == seconds_.end() || ours->second <= 0) continue;
      // Throughput ratio: time per message of theirs over ours.
      std::printf("ratio %s_8KiB %.3f\n", name, theirs->second / ours->second);
    }
  }

 private:
  // With --benchmark_repetitions the median of the repetitions is used.
  std::map<std::string, double>::const_iterator Find(const std::string& name) const {
    auto median = seconds_.find(name + "_median");
    return median != seconds_.end() ? median : seconds_.find(name);
  }

  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults (the command line can override them): several repetitions, ours and OpenSSL's
  // interleaved in random order, so that a busy machine disturbs both sides alike; the ratios
  // use the medians.
  std::vector<char*> args;
  args.push_back(argv[0]);
  static char kRepetitions[] = "--benchmark_repetitions=9";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_display_aggregates_only=true";
  args.push_back(kRepetitions);
  args.push_back(kInterleave);
  args.push_back(kAggregates);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  RatioReporter reporter;
  return RunBenchmarksWithRatios(count, args.data(), reporter);
}
