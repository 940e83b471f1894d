// A console reporter that also keeps every run, so that a benchmark program can
// print its figures as ratios against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace knappwerk {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        runs_.insert_or_assign(run.benchmark_name(), run);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time per iteration of the named run, in its time unit; 0 when it did not run.
  double RealTime(const std::string& name) const {
    auto run = runs_.find(name);
    return run == runs_.end() ? 0.0 : run->second.GetAdjustedRealTime();
  }

  // The named counter of every run that has it, by run name.
  std::map<std::string, double> Counter(const std::string& counter) const {
    std::map<std::string, double> values;
    for (const auto& [name, run] : runs_) {
      auto value = run.counters.find(counter);
      if (value != run.counters.end()) values[name] = value->second.value;
    }
    return values;
  }

 private:
  std::map<std::string, Run> runs_;
};

}  // namespace knappwerk
