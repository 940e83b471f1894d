// knappwerk-cli against the bare file work of its run, measured in the same run and
// printed as ratios. The file work of one item: copy the page beside itself, rename
// the page to its backup name, rename the copy into the page's place.
//
// - compact --folder with backups over 1,000 and 10,000 generated pages (and 100,000
//   with KNAPPWERK_BENCH_LARGE=1), each against the file work at that size, and the
//   cost per file at each size against 1,000;
// - restore of every backup of that folder against the compaction of it;
// - 5,000 real pages of 10-60 KiB from the documentation packages (generated ones when
//   they are missing): compact against the file work, restore against compact (also
//   with each timed up to the end of its flush to the disk), the deletion alone of the
//   compacted pages against compact (what giving back their space costs this disk),
//   and --jobs at its default against --jobs 1;
// - the part of that run that --jobs cannot spread, the renames alone (each page to its
//   backup name, a file written beforehand linked into its place), on one thread and on
//   one per core: what the run can reach at best.
//
// Every measurement starts from a fresh folder written and flushed to the disk before
// the clock starts, with the settings file in the benchmark's own temporary folder;
// both sides are timed by the same clock around the work alone. The program is found
// beside this one's build folder, or at $KNAPPWERK_CLI; KNAPPWERK_BENCH_ITERATIONS sets
// the iterations (3), KNAPPWERK_BENCH_DIR the folder to work in (the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "core/disk/file_names.h"

extern char** environ;

namespace knappwerk {
namespace {

namespace fs = std::filesystem;

constexpr int kScalingBase = 1000;
constexpr int kRealPageCount = 5000;
constexpr size_t kRealPageMin = 10 * 1024;
constexpr size_t kRealPageMax = 60 * 1024;
// Where the documentation packages keep their pages.
const char* const kPageFolders[] = {"/usr/share/doc/postgresql-doc-15/html",
                                    "/usr/share/doc/debian-reference-en/docs"};

int Iterations() {
  const char* text = std::getenv("KNAPPWERK_BENCH_ITERATIONS");
  const int iterations = text ? std::atoi(text) : 0;
  return iterations > 0 ? iterations : 3;
}

bool LargeRun() {
  const char* text = std::getenv("KNAPPWERK_BENCH_LARGE");
  return text != nullptr && *text != '\0' && std::string_view(text) != "0";
}

std::string CliPath() {
  if (const char* path = std::getenv("KNAPPWERK_CLI")) return path;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "knappwerk-cli";
}

// Tab-indented CR LF pages of about `size` bytes, varied by `seed`.
std::string GeneratedPage(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string page = "<html>\r\n\t<head>\r\n\t\t<title>Seite " + std::to_string(seed) +
                     "</title>\r\n\t</head>\r\n";
  page += "\t<body>\r\n";
  while (page.size() + 24 < size) {
    page += "\t\t<p class=\"text\">Lorem ipsum dolor sit amet " + std::to_string(rng() % 1000) +
            ", consectetur</p> <br>\r\n";
  }
  page.resize(size - 24, ' ');
  page += "\r\n\t</body>\r\n</html>\r\n";
  page.resize(size, '\n');
  return page;
}

// The contents a folder is filled with, page i taking contents[i % size].
struct Corpus {
  std::string description;
  std::vector<std::string> contents;
};

const Corpus& GeneratedPages() {
  static const Corpus corpus{"generated pages of 10 KiB", {GeneratedPage(10 * 1024, 1)}};
  return corpus;
}

// The pages of 10-60 KiB of the documentation packages, in a fixed order; generated
// pages of those sizes when the packages are not installed.
const Corpus& RealPages() {
  static const Corpus corpus = [] {
    std::vector<fs::path> paths;
    for (const char* folder : kPageFolders) {
      std::error_code error;
      for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
           it.increment(error)) {
        if (!it->is_regular_file() || it->path().extension() != ".html") continue;
        const auto size = it->file_size();
        if (size >= kRealPageMin && size <= kRealPageMax) paths.push_back(it->path());
      }
    }
    std::sort(paths.begin(), paths.end());
    Corpus pages;
    for (const fs::path& path : paths) {
      std::ifstream in(path, std::ios::binary);
      pages.contents.emplace_back(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>());
    }
    if (!pages.contents.empty()) {
      pages.description =
          std::to_string(pages.contents.size()) + " distinct pages of the documentation packages";
      return pages;
    }
    std::mt19937 rng(2);
    for (unsigned i = 0; i < 500; ++i) {
      pages.contents.push_back(
          GeneratedPage(kRealPageMin + rng() % (kRealPageMax - kRealPageMin), i));
    }
    pages.description = "generated pages of 10-60 KiB (no documentation packages installed)";
    return pages;
  }();
  return corpus;
}

std::string PageName(int i) {
  std::ostringstream name;
  name << "seite" << std::setw(6) << std::setfill('0') << i << ".html";
  return name.str();
}

// The benchmark's own folder: the pages' folder and the settings file.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("KNAPPWERK_BENCH_DIR");
    root_ = (base ? fs::path(base) : fs::temp_directory_path()) /
            ("knappwerk-cli-bench-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Scratch() { fs::remove_all(root_); }

  std::string Folder() const { return (root_ / "web").string(); }
  std::string Settings() const { return (root_ / "knappwerk.ini").string(); }
  std::string ErrorLog() const { return (root_ / "stderr.txt").string(); }

  // A fresh folder of `count` pages and no settings file, flushed to the disk so that
  // writing it back does not fall into the measurement.
  std::vector<std::string> Populate(const Corpus& corpus, int count) const {
    fs::remove_all(Folder());
    fs::remove(Settings());
    fs::create_directories(Folder());
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(PageName(i));
      const std::string& page = corpus.contents[static_cast<size_t>(i) % corpus.contents.size()];
      std::ofstream(Folder() + "/" + names.back(), std::ios::binary) << page;
    }
    Flush();
    return names;
  }

  // Writes what is still in the page cache to the disk, outside the clock.
  void Flush() const {
    const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
  }

 private:
  fs::path root_;
};

const Scratch& TheScratch() {
  static const Scratch scratch;
  return scratch;
}

// Runs knappwerk-cli in `folder` with its output discarded; its error output goes to
// the scratch log. Returns the exit status, or -1.
int RunCli(const std::vector<std::string>& args, const std::string& folder) {
  const std::string program = CliPath();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string log = TheScratch().ErrorLog();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ErrorOutput() {
  std::ifstream in(TheScratch().ErrorLog());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.empty() ? "no error output" : text.substr(0, 500);
}

bool CliTakesJobs() {
  static const bool takes = RunCli({"compact", "--jobs", "1", "--help"}, ".") == 0;
  return takes;
}

std::vector<std::string> CompactArgs(const std::optional<int>& jobs) {
  const Scratch& scratch = TheScratch();
  std::vector<std::string> args{"compact", "--settings", scratch.Settings(), "--backup"};
  if (jobs) {
    args.push_back("--jobs");
    args.push_back(std::to_string(*jobs));
  }
  args.push_back("--folder");
  args.push_back(scratch.Folder());
  return args;
}

// Every backup of the folder in one command.
bool RestoreAll() {
  const Scratch& scratch = TheScratch();
  return RunCli({"restore", "--settings", scratch.Settings(), "--folder", scratch.Folder()},
                scratch.Folder()) == 0;
}

// The run's file work for each page, by the plain system calls.
bool CopyAndRenameEach(const std::string& folder, const std::vector<std::string>& names) {
  static std::vector<char> buffer(size_t{1} << 20);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  bool ok = true;
  for (const std::string& name : names) {
    const std::string copy = name + "~";
    const int in = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = openat(dir, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ssize_t got = 0;
    while (ok && in >= 0 && out >= 0 && (got = read(in, buffer.data(), buffer.size())) > 0) {
      ok = write(out, buffer.data(), static_cast<size_t>(got)) == got;
    }
    ok = ok && in >= 0 && out >= 0 && got == 0;
    if (in >= 0) close(in);
    if (out >= 0) ok = close(out) == 0 && ok;
    ok = ok && renameat(dir, name.c_str(), dir, BackupName(name).c_str()) == 0 &&
         renameat(dir, copy.c_str(), dir, name.c_str()) == 0;
    if (!ok) break;
  }
  close(dir);
  return ok;
}

// The renames of the run's items on `threads` threads, each page to its backup name and
// a file written beforehand, unnamed, linked into its place; only those are timed.
bool RenameEach(const std::string& folder, const std::vector<std::string>& names, int threads,
                double& seconds) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  std::vector<int> files(names.size(), -1);
  bool ok = true;
  for (size_t i = 0; i < names.size() && ok; ++i) {
    files[i] = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    ok = files[i] >= 0 && write(files[i], names[i].data(), names[i].size()) > 0;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i; (i = next++) < names.size() && !failed;) {
      const std::string proc = "/proc/self/fd/" + std::to_string(files[i]);
      if (renameat2(dir, names[i].c_str(), dir, BackupName(names[i]).c_str(), RENAME_NOREPLACE) !=
              0 ||
          (linkat(files[i], "", dir, names[i].c_str(), AT_EMPTY_PATH) != 0 &&
           linkat(AT_FDCWD, proc.c_str(), dir, names[i].c_str(), AT_SYMLINK_FOLLOW) != 0)) {
        failed = true;
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  if (ok) {
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int file : files) {
    if (file >= 0) close(file);
  }
  close(dir);
  return ok && !failed;
}

double SecondsOf(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SetCounters(benchmark::State& state, const Corpus& corpus, int count) {
  int64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    bytes += static_cast<int64_t>(
        corpus.contents[static_cast<size_t>(i) % corpus.contents.size()].size());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_FileWork(benchmark::State& state, const Corpus* corpus, int count) {
  const Scratch& scratch = TheScratch();
  for (auto _ : state) {
    const std::vector<std::string> names = scratch.Populate(*corpus, count);
    bool ok = false;
    state.SetIterationTime(
        SecondsOf([&] { return CopyAndRenameEach(scratch.Folder(), names); }, ok));
    if (!ok) {
      state.SkipWithError("the file work failed");
      return;
    }
  }
  SetCounters(state, *corpus, count);
}

// A compaction with backups of a fresh flushed folder (on `jobs` jobs, else the
// default), then the flush of what it wrote; the seconds of the compaction, and of
// its flush with `synced`.
std::optional<double> CompactFlushed(benchmark::State& state, const Corpus& corpus, int count,
                                     std::optional<int> jobs, bool synced) {
  const Scratch& scratch = TheScratch();
  scratch.Populate(corpus, count);
  const std::vector<std::string> args = CompactArgs(jobs);
  bool ok = false;
  const double seconds = SecondsOf(
      [&] {
        const bool compacted = RunCli(args, scratch.Folder()) == 0;
        if (synced) scratch.Flush();
        return compacted;
      },
      ok);
  if (!ok) {
    state.SkipWithError(("knappwerk-cli compact failed: " + ErrorOutput()).c_str());
    return std::nullopt;
  }
  if (!synced) scratch.Flush();
  return seconds;
}

void BM_Compact(benchmark::State& state, const Corpus* corpus, int count, std::optional<int> jobs) {
  if (jobs && !CliTakesJobs()) {
    state.SkipWithError("knappwerk-cli compact takes no --jobs yet");
    return;
  }
  for (auto _ : state) {
    const std::optional<double> seconds = CompactFlushed(state, *corpus, count, jobs, false);
    if (!seconds) return;
    state.SetIterationTime(*seconds);
  }
  SetCounters(state, *corpus, count);
}

void BM_Renames(benchmark::State& state, const Corpus* corpus, int count, int threads) {
  const Scratch& scratch = TheScratch();
  for (auto _ : state) {
    const std::vector<std::string> names = scratch.Populate(*corpus, count);
    double seconds = 0;
    if (!RenameEach(scratch.Folder(), names, threads, seconds)) {
      state.SkipWithError("the renames failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  SetCounters(state, *corpus, count);
}

// The restore of every backup after a compaction, both from a flushed folder. With
// `synced`, each is timed with the flush of what it did to the disk, and the
// compaction's time is kept as the counter "compact_synced" (seconds).
void BM_Restore(benchmark::State& state, const Corpus* corpus, int count, bool synced) {
  const Scratch& scratch = TheScratch();
  double compact_seconds = 0;
  for (auto _ : state) {
    const std::optional<double> compact =
        CompactFlushed(state, *corpus, count, std::nullopt, synced);
    if (!compact) return;
    compact_seconds += *compact;
    bool ok = false;
    state.SetIterationTime(SecondsOf(
        [&] {
          const bool restored = RestoreAll();
          if (synced) scratch.Flush();
          return restored;
        },
        ok));
    if (!ok) {
      state.SkipWithError(("knappwerk-cli restore failed: " + ErrorOutput()).c_str());
      return;
    }
  }
  if (synced)
    state.counters["compact_synced"] = compact_seconds / static_cast<double>(state.iterations());
  SetCounters(state, *corpus, count);
}

// What the disk asks for giving back the space of the compacted pages alone: after a
// compaction, each compacted page deleted by a plain unlinkat, on `threads` threads.
void BM_DeleteCompacted(benchmark::State& state, const Corpus* corpus, int count, int threads) {
  const Scratch& scratch = TheScratch();
  for (auto _ : state) {
    if (!CompactFlushed(state, *corpus, count, std::nullopt, false)) return;
    const int dir = open(scratch.Folder().c_str(), O_RDONLY | O_DIRECTORY);
    std::atomic<bool> failed{false};
    bool ok = false;
    state.SetIterationTime(SecondsOf(
        [&] {
          std::vector<std::thread> workers;
          for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
              for (int i = t; i < count; i += threads) {
                if (unlinkat(dir, PageName(i).c_str(), 0) != 0) failed = true;
              }
            });
          }
          for (std::thread& worker : workers) worker.join();
          return dir >= 0 && !failed;
        },
        ok));
    if (dir >= 0) close(dir);
    if (!ok) {
      state.SkipWithError("deleting the compacted pages failed");
      return;
    }
  }
  SetCounters(state, *corpus, count);
}

int Cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::string RunName(const std::string& name) {
  return name + "/iterations:" + std::to_string(Iterations()) + "/manual_time";
}

template <class... Args>
void Register(const std::string& name, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->Iterations(Iterations())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

std::vector<int> ScalingSizes() {
  std::vector<int> sizes{kScalingBase, 10000};
  if (LargeRun()) sizes.push_back(100000);
  return sizes;
}

void RegisterAll() {
  const Corpus* generated = &GeneratedPages();
  for (int count : ScalingSizes()) {
    const std::string size = "/" + std::to_string(count);
    Register("file_work" + size, BM_FileWork, generated, count);
    Register("compact" + size, BM_Compact, generated, count, std::nullopt);
    Register("restore" + size, BM_Restore, generated, count, false);
  }
  const Corpus* real = &RealPages();
  Register("real/file_work", BM_FileWork, real, kRealPageCount);
  Register("real/compact", BM_Compact, real, kRealPageCount, std::nullopt);
  Register("real/compact_jobs_1", BM_Compact, real, kRealPageCount, 1);
  Register("real/renames_one_thread", BM_Renames, real, kRealPageCount, 1);
  Register("real/renames_every_core", BM_Renames, real, kRealPageCount, Cores());
  Register("real/restore", BM_Restore, real, kRealPageCount, false);
  Register("real/restore_synced", BM_Restore, real, kRealPageCount, true);
  Register("real/delete_compacted/threads:1", BM_DeleteCompacted, real, kRealPageCount, 1);
  Register("real/delete_compacted/threads:8", BM_DeleteCompacted, real, kRealPageCount, 8);
}

// "a / b" with two digits, or "-" when either did not run.
std::string Ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << a / b << "x";
  return text.str();
}

void PrintRatios(const RecordingReporter& reporter) {
  auto time = [&](const std::string& name) { return reporter.RealTime(RunName(name)); };
  std::cout << "\nknappwerk-cli with backups against the file work (copy beside, rename to "
               ".bak, rename into place), "
            << GeneratedPages().description << ":\n"
            << std::setw(8) << "files" << std::setw(22) << "compact / file work" << std::setw(30)
            << "per-file cost vs 1,000 files" << std::setw(20) << "restore / compact" << '\n';
  const std::string base = "/" + std::to_string(kScalingBase);
  const double base_ratio = time("compact" + base) / time("file_work" + base);
  for (int count : ScalingSizes()) {
    const std::string size = "/" + std::to_string(count);
    const double compact = time("compact" + size);
    const double file_work = time("file_work" + size);
    std::cout << std::setw(8) << count << std::setw(22) << Ratio(compact, file_work)
              << std::setw(30)
              << (file_work > 0 ? Ratio(compact / file_work, base_ratio) : std::string("-"))
              << std::setw(20) << Ratio(time("restore" + size), compact) << '\n';
  }
  const double compact = time("real/compact");
  const auto synced = reporter.Counter("compact_synced");
  const auto synced_run = synced.find(RunName("real/restore_synced"));
  const double compact_synced = synced_run == synced.end() ? 0 : synced_run->second;
  std::cout << '\n'
            << kRealPageCount << " pages of 10-60 KiB, taken from " << RealPages().description
            << ":\n"
            << "  compact / file work:               " << Ratio(compact, time("real/file_work"))
            << '\n'
            << "  restore / compact:                 " << Ratio(time("real/restore"), compact)
            << '\n'
            << "  the same, each with its flush:     "
            << Ratio(time("real/restore_synced"), compact_synced * 1e3) << '\n'
            << "  deleting the compacted pages alone / compact, one thread: "
            << Ratio(time("real/delete_compacted/threads:1"), compact)
            << ", eight threads: " << Ratio(time("real/delete_compacted/threads:8"), compact)
            << '\n'
            << "  compact --jobs 1 / --jobs default: "
            << (CliTakesJobs() ? Ratio(time("real/compact_jobs_1"), compact)
                               : std::string("- (no --jobs yet)"))
            << '\n'
            << "  the renames alone (rename to .bak, link into place), one thread / " << Cores()
            << " threads: "
            << Ratio(time("real/renames_one_thread"), time("real/renames_every_core")) << '\n'
            << "  compact --jobs 1 / the renames alone on one thread (the most --jobs can "
               "reach): "
            << Ratio(time("real/compact_jobs_1"), time("real/renames_one_thread")) << '\n';
}

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  knappwerk::RegisterAll();
  knappwerk::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  knappwerk::PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
