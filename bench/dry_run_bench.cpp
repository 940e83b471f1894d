// The dry run with both compressors over the real pages of the documentation
// packages, on all cores, against compressing the same bytes before and after
// compaction with the same levels alone, on all cores, in the same run: the
// compression is the work, and the reading and the compaction should hide behind
// it. Prints the ratio and the dry run's totals, by default and thoroughly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "core/base/byte_stream.h"
#include "core/commands/compaction_run.h"
#include "core/disk/disk.h"
#include "core/passes/compaction_filter.h"
#include "core/passes/compressed_size.h"

namespace knappwerk {
namespace {

const char* const kPageFolders[] = {"/usr/share/doc/postgresql-doc-15/html",
                                    "/usr/share/doc/debian-reference-en/docs"};

// One folder's pages, by name, with their bytes before and after the two passes.
struct PageFolder {
  // The three lists run in parallel: before[i] and after[i] belong to names[i], and
  // BM_CompressAlone pairs them by that index.
  std::string path;
  std::vector<std::string> names;
  std::vector<std::string> before, after;
};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pages are read and compacted once, on the first call, and stay in memory until the program
// ends. The main function makes that call through PageCount, so neither benchmark's clock includes
// this work, and pointers into the strings stay valid.
const std::vector<PageFolder>& Folders() {
  static const std::vector<PageFolder> folders = [] {
    std::vector<PageFolder> found;
    for (const char* path : kPageFolders) {
      PageFolder folder{path, {}, {}, {}};
      std::error_code error;
      // A folder that cannot be opened sets the error instead of throwing and yields no entries,
      // so it is dropped below like one without pages.
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        // is_regular_file follows links, so a link to a page would pass without the second test.
        if (entry.is_regular_file() && !entry.is_symlink() && name.ends_with(".html"))
          folder.names.push_back(name);
      }
      // Directory order is unspecified; sorting gives each run the same order of pages.
      std::sort(folder.names.begin(), folder.names.end());
      for (const std::string& name : folder.names) {
        folder.before.push_back(ReadWhole(folder.path + "/" + name));
        folder.after.push_back(TagGapPass(WhitespacePass(folder.before.back())));
      }
      if (!folder.names.empty()) found.push_back(std::move(folder));
    }
    return found;
  }();
  return folders;
}

size_t PageCount() {
  size_t count = 0;
  for (const PageFolder& folder : Folders()) count += folder.names.size();
  return count;
}

// Answers every question with no and ignores every report, so a dry run neither waits for input
// nor prints inside the timed loop.
class QuietHost : public Host {
 public:
  void ShowBusyCursor() override {}
  void ShowDefaultCursor() override {}
  Answer Ask(const Question&) override { return Answer::kNo; }
  void RunEnded(const RunResult&, bool) override {}
  void RestoreEnded(const RestoreResult&) override {}
  void DeleteEnded(bool) override {}
  void ShowLeft(Command, const std::vector<LeftFile>&) override {}
};

// Both compressors over every page before and after, a thread per core taking the
// pages in turn; a page that compaction leaves as it was is compressed once, as the
// dry run does.
void BM_CompressAlone(benchmark::State& state) {
  // Default levels, matching the CompressionLevels{} handed to DryRun; the ratio compares equal
  // work only while the two agree.
  const CompressionLevels levels;
  std::vector<std::pair<const std::string*, const std::string*>> pages;
  for (const PageFolder& folder : Folders()) {
    for (size_t i = 0; i < folder.names.size(); ++i)
      pages.emplace_back(&folder.before[i], &folder.after[i]);
  }
  for (auto _ : state) {
    std::atomic<size_t> next = 0;
    std::atomic<int64_t> total = 0;
    auto work = [&] {
      // Each thread builds one set of compressors and reuses it for all the pages it takes, so no
      // compressor is shared between threads.
      Compressors compressors(levels);
      int64_t sum = 0;
      // The atomic increment gives each index to one thread only. With 3 pages and 2 threads, 0, 1
      // and 2 are worked on, and the values 3 and 4 end the two loops.
      for (size_t i; (i = next++) < pages.size();) {
        MemorySource before(*pages[i].first);
        sum += compressors.Measure(before, pages[i].first->size()).brotli;
        if (*pages[i].second != *pages[i].first) {
          MemorySource after(*pages[i].second);
          sum += compressors.Measure(after, pages[i].second->size()).brotli;
        }
      }
      total += sum;
    };
    std::vector<std::jthread> threads;
    // Counting starts at 1 because the calling thread works too: 8 jobs mean 7 threads here plus
    // the call below, and 1 job starts none.
    for (int t = 1; t < DefaultJobs(); ++t) threads.emplace_back(work);
    work();
    // Destroying a jthread joins it. This has to come before the total is read and before next and
    // total, which the threads use by reference, go out of scope.
    threads.clear();
    benchmark::DoNotOptimize(total.load());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pages.size()));
}

// The totals of one dry run over every folder.
struct Totals {
  int pages = 0;
  int64_t before = 0, after = 0;
  CompressedSizes compressed_before, compressed_after;

  // Pages that were left count in no total. For every other page both compressed sizes are
  // dereferenced unchecked, so the result must come from a run that measured them.
  void Add(const RunResult& result) {
    for (const PageOutcome& page : result.pages) {
      if (page.left) continue;
      ++pages;
      before += page.before;
      after += page.after;
      compressed_before.gzip += page.compressed_before->gzip;
      compressed_before.brotli += page.compressed_before->brotli;
      compressed_after.gzip += page.compressed_after->gzip;
      compressed_after.brotli += page.compressed_after->brotli;
    }
  }
};

// Names are relative to their folder, so each folder gets its own DryRun, and the results are
// summed.
Totals DryRunOverTheFolders(bool thorough) {
  LinuxDisk disk;
  QuietHost host;
  OptionFlags options;
  options.Thorough = thorough;
  Totals totals;
  for (const PageFolder& page_folder : Folders()) {
    const Folder folder = disk.OpenFolder(page_folder.path);
    totals.Add(
        DryRun(host, disk, folder, page_folder.names, options, DefaultJobs(), CompressionLevels{}));
  }
  return totals;
}

// Index 0 holds the default mode and 1 the thorough one. Each iteration overwrites its entry, so
// the printed totals are those of one dry run, not the sum of five.
Totals last_totals[2];

// range(0): 1 for the thorough pass.
void BM_DryRun(benchmark::State& state) {
  for (auto _ : state) last_totals[state.range(0)] = DryRunOverTheFolders(state.range(0) == 1);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(PageCount()));
}

// Real time is used because most of the work runs on other threads, which the main thread's CPU
// time would miss. Iterations and UseRealTime also add the "/iterations:5/real_time" that main
// looks up, so a change here must be repeated there.
BENCHMARK(BM_CompressAlone)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DryRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Percentage saved: 200 bytes down to 150 give 25.0, growth gives a negative number, and an empty
// total gives 0 instead of dividing by zero.
double Saved(int64_t before, int64_t after) {
  return before > 0 ? 100.0 * static_cast<double>(before - after) / static_cast<double>(before)
                    : 0.0;
}

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  using namespace knappwerk;
  if (PageCount() == 0) {
    std::printf("the documentation packages are not installed (tools/setup.sh test)\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double alone = reporter.RealTime("BM_CompressAlone/iterations:5/real_time");
  const double dry = reporter.RealTime("BM_DryRun/0/iterations:5/real_time");
  const double thorough = reporter.RealTime("BM_DryRun/1/iterations:5/real_time");
  // A command-line filter can leave a benchmark out; the ratio is printed only when both of these
  // have a time.
  if (alone > 0 && dry > 0) {
    std::printf("%zu pages, %d jobs: the dry run %.2fx compressing alone (thoroughly %.2fx)\n",
                PageCount(), DefaultJobs(), dry / alone, thorough / alone);
  }
  for (int mode = 0; mode < 2; ++mode) {
    const Totals& totals = last_totals[mode];
    // A mode that did not run still has zero pages and gets no line.
    if (totals.pages == 0) continue;
    std::printf(
        "%s: %d pages, raw %lld -> %lld bytes (%.2f%% saved), gzip %lld -> %lld (%.2f%%), "
        "brotli %lld -> %lld (%.2f%%)\n",
        mode == 0 ? "default" : "thorough", totals.pages, static_cast<long long>(totals.before),
        static_cast<long long>(totals.after), Saved(totals.before, totals.after),
        static_cast<long long>(totals.compressed_before.gzip),
        static_cast<long long>(totals.compressed_after.gzip),
        Saved(totals.compressed_before.gzip, totals.compressed_after.gzip),
        static_cast<long long>(totals.compressed_before.brotli),
        static_cast<long long>(totals.compressed_after.brotli),
        Saved(totals.compressed_before.brotli, totals.compressed_after.brotli));
  }
  return 0;
}
