// Backup records written into a settings file of 1,000, 10,000 and 100,000 records:
// one record through WriteText against a rewrite of the same file that changes
// nothing (read, write beside, flush, rename: the least any atomic write of it
// costs), and a batch of 1,000 records through WriteTexts against that one record.
// A batch that rescanned the file per record would cost 1,000 single writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/recording_reporter.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"

namespace knappwerk {
namespace {

constexpr int kBatch = 1000;
const int kSizes[] = {1000, 10000, 100000};

std::string RecordKey(int i) { return "/home/u/web/docs/page" + std::to_string(i) + ".bak"; }

// `path`, made with the folders above it.
std::string Made(std::string path) {
  std::filesystem::create_directories(path);
  return path;
}

// The folder of the settings files, on the system's disk.
struct BenchFolder {
  std::string root = (std::filesystem::temp_directory_path() /
                      ("knappwerk-settings-bench-" + std::to_string(getpid())))
                         .string();
  LinuxDisk disk;
  Folder folder = disk.OpenFolder(Made(root));
  ~BenchFolder() { std::filesystem::remove_all(root); }

  // The name of a settings file with `records` backup records and the window's keys
  // after them.
  std::string Populate(int records) const {
    std::string name = "knappwerk" + std::to_string(records) + ".ini";
    std::string text = "[Extension]\r\n";
    for (int i = 0; i < records; ++i) text += RecordKey(i) + "=.html\r\n";
    text += "[Window]\r\nLeft=247\r\nTop=183\r\nWidth=530\r\nHeight=402\r\n";
    std::ofstream(root + "/" + name, std::ios::binary) << text;
    return name;
  }
  SettingsFile Settings(int records) { return SettingsFile(disk, folder, Populate(records)); }
};

BenchFolder& TheBenchFolder() {
  static BenchFolder folder;
  return folder;
}

// Half of the batch replaces records spread over the file, in another letter case;
// the other half adds records, which the later iterations then replace.
std::vector<std::pair<std::string, std::string>> Batch(int records) {
  std::vector<std::pair<std::string, std::string>> batch;
  for (int i = 0; i < kBatch / 2; ++i) {
    std::string key = RecordKey(i * (records / (kBatch / 2)));
    key[1] = 'H';
    batch.emplace_back(key, ".htm");
    batch.emplace_back(RecordKey(records + i), ".shtml");
  }
  return batch;
}

void UnchangedRewrite(benchmark::State& state) {
  BenchFolder& bench = TheBenchFolder();
  const std::string name = bench.Populate(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    bench.disk.UpdateAtomically(
        bench.folder, name, [](const std::optional<std::string>& contents) { return contents; });
  }
}

void BatchOfRecords(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  SettingsFile settings = TheBenchFolder().Settings(records);
  const auto batch = Batch(records);
  for (auto _ : state) settings.WriteTexts("Extension", batch);
}

void OneRecord(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  SettingsFile settings = TheBenchFolder().Settings(records);
  for (auto _ : state) settings.WriteText("Extension", RecordKey(records / 2), ".htm");
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (int size : kSizes) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(UnchangedRewrite)->Apply(Sizes);
BENCHMARK(BatchOfRecords)->Apply(Sizes);
BENCHMARK(OneRecord)->Apply(Sizes);

void PrintRatios(const RecordingReporter& reporter) {
  std::printf("\n%-10s %16s %16s %24s\n", "records", "one/rewrite", "batch/one",
              "per record in batch/one");
  for (int size : kSizes) {
    const std::string arg = "/" + std::to_string(size) + "/real_time";
    double rewrite = reporter.RealTime("UnchangedRewrite" + arg);
    double batch = reporter.RealTime("BatchOfRecords" + arg);
    double one = reporter.RealTime("OneRecord" + arg);
    if (rewrite <= 0 || batch <= 0 || one <= 0) continue;
    // A batch that costs about one write of the file is linear in the file's size.
    std::printf("%-10d %15.2fx %15.2fx %23.5fx\n", size, one / rewrite, batch / one,
                batch / kBatch / one);
  }
}

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  knappwerk::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  knappwerk::PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
