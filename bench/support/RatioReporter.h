// A console reporter that keeps each benchmark's time per iteration (the median when repeated),
// so a program can print "name: ratio" lines against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelin::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if ((median || single) && !r.error_occurred && r.iterations > 0) {
        // Known by its function name, and with its arguments ("BM_Scale/640/0") where it has any.
        const std::string& args = r.run_name.args;
        const std::string name = r.run_name.function_name + (args.empty() ? "" : "/" + args);
        seconds_[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      }
    }
  }

  // Seconds per iteration of the benchmark registered as `name`.
  std::optional<double> seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || !(it->second > 0)) return std::nullopt;
    return it->second;
  }
  // "label: baseline time / our time" (above 1 means ours is faster).
  void printRatio(const char* label, const std::string& ours, const std::string& baseline) const {
    auto a = seconds(ours), b = seconds(baseline);
    if (a && b) std::printf("%s: %.2f\n", label, *b / *a);
  }
  void printFps(const char* label, const std::string& name) const {
    if (auto s = seconds(name)) std::printf("%s fps: %.1f\n", label, 1 / *s);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace tavelin::bench
