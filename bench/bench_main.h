#pragma once
// The main of every benchmark: run the benchmarks with a reporter that keeps Google Benchmark's
// table, then let it print its "ratio <name> <value>" lines.
#include <benchmark/benchmark.h>

template <typename Reporter>
int RunBenchmarksWithRatios(int argc, char** argv, Reporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
