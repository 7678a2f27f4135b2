#pragma once
// A console reporter that keeps Google Benchmark's table and the time per iteration of each run
// that succeeded, and prints "ratio <name> <value>" lines from them. Subclasses name the ratios
// in their PrintRatios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RunTimesReporter : public benchmark::ConsoleReporter {
public:
    // CPU time when `cpuTime` (it suffers far less than real time from other work on the
    // machine, for cases that run on one thread), else real time.
    explicit RunTimesReporter(bool cpuTime)
        : ConsoleReporter(OO_Tabular), cpuTime_(cpuTime) {}   // no colour codes around the lines
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            times_[run.benchmark_name()] = cpuTime_ ? run.GetAdjustedCPUTime()
                                                    : run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    // The mean of repeated runs when there is one, else the run itself.
    const double* Time(const std::string& name) const {
        auto it = times_.find(name + "_mean");
        if (it == times_.end()) it = times_.find(name);
        return it == times_.end() ? nullptr : &it->second;
    }
    // Prints the time of `numerator` over the time of `denominator`, when both ran.
    void Ratio(const char* name, const std::string& numerator, const std::string& denominator) const {
        const double* a = Time(numerator);
        const double* b = Time(denominator);
        if (a == nullptr || b == nullptr || *b <= 0) return;
        std::printf("ratio %s %.3f\n", name, *a / *b);
    }

private:
    bool cpuTime_;
    std::map<std::string, double> times_;
};
