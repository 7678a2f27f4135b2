// SKF_GenRandom against the emulated token (libskf-emulated.so), through the exported functions,
// from 64 KiB to 16 MiB. The time per byte must stay flat: a large count costs what it draws.
// Prints "ratio gen_random_per_byte_16MiB_64KiB <time per byte at 16 MiB / at 64 KiB>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "skf.h"

namespace {

DEVHANDLE ConnectFirstToken() {
    static DEVHANDLE device = [] {
        char names[1024] = {};
        ULONG size = sizeof(names);
        DEVHANDLE handle = nullptr;
        if (SKF_EnumDev(TRUE, names, &size) != SAR_OK || names[0] == 0 ||
            SKF_ConnectDev(names, &handle) != SAR_OK) {
            return static_cast<DEVHANDLE>(nullptr);
        }
        return handle;
    }();
    return device;
}

void BM_GenRandom(benchmark::State& state) {
    DEVHANDLE device = ConnectFirstToken();
    if (device == nullptr) {
        state.SkipWithError("no emulated token");
        return;
    }
    const ULONG count = static_cast<ULONG>(state.range(0));
    std::vector<BYTE> buffer(count);
    for (auto _ : state) {
        if (SKF_GenRandom(device, buffer.data(), count) != SAR_OK) state.SkipWithError("GenRandom");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_GenRandom)->RangeMultiplier(4)->Range(64 << 10, 16 << 20)->Unit(benchmark::kMillisecond);

// Collects the real time per iteration of each run and prints the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes around the ratio lines
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const double* small = Time("BM_GenRandom/65536");
    const double* large = Time("BM_GenRandom/16777216");
    if (small == nullptr || large == nullptr || *small <= 0) return;
    // Time ratio per byte: 1 is flat, a cost growing with the count shows as 256 and beyond.
    std::printf("ratio gen_random_per_byte_16MiB_64KiB %.3f\n", (*large / 16777216.0) / (*small / 65536.0));
  }

 private:
  // The mean of repeated runs when there is one, else the run itself.
  const double* Time(const std::string& name) const {
    auto it = times_.find(name + "_mean");
    if (it == times_.end()) it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksWithRatios(argc, argv, reporter);
}
