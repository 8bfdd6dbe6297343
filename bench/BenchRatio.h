// Runs the registered benchmarks and prints, for each pair (engine, peer), the ratio of
// their median times per iteration: the figure our closing notes quote. The ratio of the
// median CPU times follows it; on a machine shared with other work it moves less than
// the wall-clock one, while the wall-clock one also shows waiting for I/O.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brindex::bench {

// Collects every run's time per iteration by benchmark name (without aggregates).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      FTimes[name].push_back(run.GetAdjustedRealTime());
      FCpuTimes[name].push_back(run.GetAdjustedCPUTime());
    }
  }

  // The median wall-clock time of a benchmark, or 0 when it did not run.
  double Median(const std::string& name) const { return MedianOf(FTimes, name); }
  // The median CPU time of a benchmark, or 0 when it did not run.
  double MedianCpu(const std::string& name) const { return MedianOf(FCpuTimes, name); }

 private:
  using Times = std::map<std::string, std::vector<double>>;
  static double MedianOf(const Times& all, const std::string& name) {
    auto found = all.find(name);
    if (found == all.end()) return 0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  Times FTimes;
  Times FCpuTimes;
};

// Runs the benchmarks and prints "engine / peer = ratio" for each pair.
inline int RunWithRatios(int argc, char** argv,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nRatios (median time of the engine / median time of the peer; CPU time in brackets):\n");
  for (const auto& [engine, peer] : pairs) {
    double a = reporter.Median(engine), b = reporter.Median(peer);
    double cpuA = reporter.MedianCpu(engine), cpuB = reporter.MedianCpu(peer);
    if (a > 0 && b > 0) {
      std::printf("  %-44s / %-36s = %.2f (%.2f)\n", engine.c_str(), peer.c_str(), a / b,
                  cpuB > 0 ? cpuA / cpuB : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace brindex::bench
