// The compaction run over many small files with backups on, beside a baseline that
// only copies each file to a temporary name and renames it over the original, both
// measured in the same run. The per-file cost shows how the run grows with the
// number of backup records in the settings file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/recording_reporter.h"
#include "core/compaction_run.h"
#include "core/file_system.h"
#include "tests/core/fake_host.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

std::string PageOf10KiB(int seed) {
  std::string page = "<html>\r\n<body>\r\n";
  while (page.size() < 10 * 1024 - 40) {
    page += "\t<p class=\"t\">Seite " + std::to_string(seed) + " mit Text \xc3\xa4\xc3\xb6</p>\r\n";
  }
  page.resize(10 * 1024 - 16);
  page += "</body></html>\r\n";
  return page;
}

void MakeFiles(int count) {
  for (int i = 0; i < count; ++i) WriteFile("page" + std::to_string(i) + ".html", PageOf10KiB(i));
}

void BM_CompactionRun(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<TempFolder>();
    MakeFiles(count);
    FakeHost host(folder->Path() + "/knappwerk.ini");
    host.ListFiles("*.htm*;*.shtm*");
    host.SelectAll();
    state.ResumeTiming();
    host.Compact(NumberLocale::German());
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_CopyAndRename(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string buffer(1 << 16, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    MakeFiles(count);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      const std::string name = "page" + std::to_string(i) + ".html";
      const Folder open = Folder::Open(folder.Path());
      int error = 0;
      std::optional<File> in = SystemDisk().OpenExclusive(open, name, &error);
      std::optional<File> out = SystemDisk().CreateExclusive(open, kFirstTempName, {}, &error);
      while (size_t got = in->Read(buffer.data(), buffer.size())) out->Write(buffer.data(), got);
      SystemDisk().Replace(open, kFirstTempName, name);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_CopyAndRename)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompactionRun)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  knappwerk::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* count : {"1000", "10000"}) {
    const std::string suffix = std::string("/") + count + "/iterations:1";
    const double run = reporter.RealTime("BM_CompactionRun" + suffix);
    const double copy = reporter.RealTime("BM_CopyAndRename" + suffix);
    if (run <= 0 || copy <= 0) continue;
    const double files = std::stod(count);
    std::printf("%s files: run %.3f ms/file, copy+rename %.3f ms/file, ratio %.1f\n", count,
                run / files, copy / files, run / copy);
  }
  return 0;
}
