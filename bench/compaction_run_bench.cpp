// The compaction run over many small files with backups on, against the file work
// alone (copy each file beside itself, rename the original to its backup name and
// the copy into its place), and the restore of every backup against the run that
// made them. Both sides of every ratio are timed the same way in the same run:
// making the folder, flushing it to the disk and removing it are outside the clock
// on both, and each runs several iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "core/base/number_format.h"
#include "core/commands/compaction_run.h"
#include "core/commands/restore.h"
#include "core/disk/disk.h"
#include "core/disk/file_names.h"
#include "core/settings/settings_file.h"

namespace knappwerk {
namespace {

// Pages of 10 to 60 KiB, as a documentation tree holds them.
std::string Page(int seed) {
  const size_t size = (10 + static_cast<size_t>(seed) * 7919 % 51) * 1024;
  std::string page = "<html>\r\n<body>\r\n";
  while (page.size() < size - 40) {
    page += "\t<p class=\"t\">Seite " + std::to_string(seed) + " mit Text \xc3\xa4\xc3\xb6</p>\r\n";
  }
  page.resize(size - 16);
  page += "</body></html>\r\n";
  return page;
}

// A folder of `count` pages beside its own settings file, removed with both, on the
// system's disk.
class Site {
 public:
  explicit Site(int count) {
    std::string templ =
        (std::filesystem::temp_directory_path() / "knappwerk-bench-XXXXXX").string();
    path_ = mkdtemp(templ.data());
    std::filesystem::create_directory(path_ + "/site");
    for (int i = 0; i < count; ++i) {
      names_.push_back("page" + std::to_string(i) + ".html");
      std::ofstream(path_ + "/site/" + names_.back(), std::ios::binary) << Page(i);
    }
    folder_.emplace(disk_.OpenFolder(path_ + "/site"));
    Flush();
  }

  // On the disk, as the pages of a real site are before a command starts: the
  // file system treats files still in the page cache differently.
  void Flush() const { syncfs(folder_->Descriptor()); }
  ~Site() {
    folder_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  Disk& disk() { return disk_; }
  const Folder& folder() const { return *folder_; }
  const std::vector<std::string>& names() const { return names_; }
  std::vector<std::string> Backups() const {
    std::vector<std::string> backups;
    for (const std::string& name : names_) backups.push_back(BackupName(name));
    return backups;
  }
  SettingsFile Settings() { return SettingsFile(disk_, disk_.OpenFolder(path_), "knappwerk.ini"); }

 private:
  LinuxDisk disk_;
  std::string path_;
  std::vector<std::string> names_;
  std::optional<Folder> folder_;
};

class QuietHost : public Host {
 public:
  void ShowBusyCursor() override {}
  void ShowDefaultCursor() override {}
  Answer Ask(const Question&) override { return Answer::kYes; }
  void RunEnded(const RunResult&, bool) override {}
  void RestoreEnded(const RestoreResult&) override {}
  void DeleteEnded(bool) override {}
  void ShowLeft(Command, const std::vector<LeftFile>&) override {}
};

// The run's file work without the passes and the records: an unnamed copy beside
// the item, the item to its backup name, the copy into its place.
void FileWork(Site& site, std::vector<char>& buffer) {
  Disk& disk = site.disk();
  const Folder& folder = site.folder();
  for (const std::string& name : site.names()) {
    int error = 0;
    std::optional<File> item = disk.OpenExclusive(folder, name, &error);
    std::optional<ScratchFile> copy = disk.CreateScratch(folder, &error);
    while (size_t got = disk.Read(*item, buffer.data(), buffer.size()))
      disk.Write(copy->Contents(), buffer.data(), got);
    disk.Move(folder, name, BackupName(name));
    disk.NameScratch(*copy, name);
  }
}

void Compact(Site& site, int jobs) {
  QuietHost host;
  SettingsFile settings = site.Settings();
  OptionFlags options;
  options.Bak = true;
  CompactSelected(host, site.disk(), site.folder(), site.names(), options, settings,
                  NumberLocale::English(), jobs);
}

// Times `work` on a fresh site of range(0) pages per iteration, the making and the
// removing of the site outside the clock; the file work and the run share it, so
// both are timed alike.
template <class Command>
void TimeOnFreshSites(benchmark::State& state, const Command& work) {
  for (auto _ : state) {
    state.PauseTiming();
    auto site = std::make_unique<Site>(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    work(*site);
    state.PauseTiming();
    site.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FileWork(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  TimeOnFreshSites(state, [&](Site& site) { FileWork(site, buffer); });
}

// range(1): the number of jobs, 0 for the default.
void BM_CompactionRun(benchmark::State& state) {
  const int jobs = state.range(1) == 0 ? DefaultJobs() : static_cast<int>(state.range(1));
  TimeOnFreshSites(state, [&](Site& site) { Compact(site, jobs); });
}

// The pages' inodes and modification times: what a write would change.
std::vector<std::pair<ino_t, int64_t>> Stamps(const Site& site) {
  std::vector<std::pair<ino_t, int64_t>> stamps;
  for (const std::string& name : site.names()) {
    struct stat st {};
    fstatat(site.folder().Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    stamps.emplace_back(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  }
  return stamps;
}

int files_written_again = 0;

// A second run, with backups, over a folder a first run compacted, on every core.
void BM_SecondRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto site = std::make_unique<Site>(static_cast<int>(state.range(0)));
    Compact(*site, DefaultJobs());
    site->Flush();
    const auto stamps = Stamps(*site);
    state.ResumeTiming();
    Compact(*site, DefaultJobs());
    state.PauseTiming();
    const auto now = Stamps(*site);
    for (size_t i = 0; i < now.size(); ++i) files_written_again += now[i] != stamps[i];
    site.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Restore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto site = std::make_unique<Site>(static_cast<int>(state.range(0)));
    Compact(*site, 1);
    site->Flush();
    QuietHost host;
    SettingsFile settings = site->Settings();
    state.ResumeTiming();
    RestoreSelected(host, site->disk(), site->folder(), site->Backups(), settings);
    state.PauseTiming();
    site.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FileWork)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompactionRun)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Restore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SecondRun)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  knappwerk::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string each = "/iterations:3";
  double first_cost = 0;
  for (const char* count : {"1000", "10000"}) {
    const std::string n = count;
    const double work = reporter.RealTime("BM_FileWork/" + n + each);
    const double one = reporter.RealTime("BM_CompactionRun/" + n + "/1" + each);
    const double many = reporter.RealTime("BM_CompactionRun/" + n + "/0" + each);
    const double restore = reporter.RealTime("BM_Restore/" + n + each);
    if (work <= 0 || one <= 0) continue;
    const double files = std::stod(n);
    std::printf(
        "%s files: file work %.3f ms/file; run with backups %.3f ms/file = %.2fx the "
        "file work (%d jobs: %.2fx, %.2fx faster than 1 job)\n",
        count, work / files, one / files, one / work, knappwerk::DefaultJobs(), many / work,
        many > 0 ? one / many : 0.0);
    if (restore > 0)
      std::printf("%s files: restore %.2fx the run that made the backups\n", count, restore / one);
    const double cost = one / work;
    if (first_cost == 0) {
      first_cost = cost;
    } else {
      std::printf(
          "cost per file at %s against at 1000 files, each against the file work: "
          "%.2fx\n",
          count, cost / first_cost);
    }
  }
  const double first = reporter.RealTime("BM_CompactionRun/10000/0" + each);
  const double second = reporter.RealTime("BM_SecondRun/10000" + each);
  if (first > 0 && second > 0) {
    std::printf(
        "second run over 10000 compacted pages: %.2fx the first run (%d jobs), %d pages "
        "written again\n",
        second / first, knappwerk::DefaultJobs(), knappwerk::files_written_again);
  }
  return 0;
}
