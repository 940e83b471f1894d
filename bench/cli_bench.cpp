// knappwerk-cli compact --folder over 10,000 files of 10 KiB with backups on, against
// copying each file to a temporary name and renaming it (the run's file work without
// its filters and its records), and that plus one backup record per file; all in the
// same run, with the ratios printed at the end. The program is found beside this
// one's build folder, or at $KNAPPWERK_CLI.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "core/file_names.h"
#include "core/file_system.h"
#include "core/settings_file.h"

extern char** environ;

namespace knappwerk {
namespace {

constexpr int kFiles = 10000;
constexpr size_t kFileSize = 10 * 1024;

std::string Page() {
  std::string page = "<html>\r\n\t<head>\r\n\t\t<title>Seite</title>\r\n\t</head>\r\n\t<body>\r\n";
  while (page.size() < kFileSize)
    page += "\t\t<p class=\"text\">Lorem ipsum dolor sit amet, consectetur</p> <br>\r\n";
  page.resize(kFileSize);
  return page;
}

std::string CliPath() {
  if (const char* path = std::getenv("KNAPPWERK_CLI")) return path;
  return std::filesystem::path(ExecutablePath()).parent_path().parent_path() / "cli" /
         "knappwerk-cli";
}

struct Work {
  std::string root =
      (std::filesystem::temp_directory_path() / ("knappwerk-cli-bench-" + std::to_string(getpid())))
          .string();
  std::string folder = root + "/web";
  std::string settings = root + "/knappwerk.ini";
  ~Work() { std::filesystem::remove_all(root); }

  // A fresh folder of pages and no settings file, as for a first run.
  void Populate() const {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(folder);
    static const std::string page = Page();
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream(folder + "/page" + std::to_string(i) + ".html", std::ios::binary) << page;
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) names.push_back("page" + std::to_string(i) + ".html");
    return names;
  }
};

const Work& TheWork() {
  static const Work work;
  return work;
}

int RunCli(const std::vector<std::string>& args) {
  const std::string program = CliPath();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The run's file work for one item without the passes: read it into a temporary
// file, turn it into its backup, give the copy its name.
void CopyAndRename(const std::string& name, std::vector<char>& buffer) {
  Disk& disk = SystemDisk();
  const Folder& here = Folder::Process();
  int error = 0;
  std::optional<File> item = disk.OpenExclusive(here, name, &error);
  const FileId held = item->Id();
  std::optional<File> copy = disk.CreateExclusive(here, "~~~~~~~1.html", {&held, 1}, &error);
  while (size_t got = item->Read(buffer.data(), buffer.size())) {
    copy->Write(buffer.data(), got);
  }
  item.reset();
  disk.Move(here, name, BackupName(name));
  disk.Move(here, "~~~~~~~1.html", name);
}

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileSize));
}

void BM_CliCompactFolderWithBackups(benchmark::State& state) {
  const Work& work = TheWork();
  for (auto _ : state) {
    state.PauseTiming();
    work.Populate();
    state.ResumeTiming();
    if (RunCli({"compact", "--settings", work.settings, "--backup", "--folder", work.folder}) != 0)
      state.SkipWithError("knappwerk-cli failed");
  }
  SetCounters(state);
}

void BM_CopyAndRenameEachFile(benchmark::State& state) {
  const Work& work = TheWork();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    work.Populate();
    if (chdir(work.folder.c_str()) != 0) state.SkipWithError("no folder");
    state.ResumeTiming();
    for (const std::string& name : work.Names()) CopyAndRename(name, buffer);
  }
  SetCounters(state);
}

// The baseline plus the backup record that the run writes before each backup.
void BM_CopyRenameAndRecordEachFile(benchmark::State& state) {
  const Work& work = TheWork();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    work.Populate();
    if (chdir(work.folder.c_str()) != 0) state.SkipWithError("no folder");
    SettingsFile settings(work.settings);
    state.ResumeTiming();
    for (const std::string& name : work.Names()) {
      settings.WriteText("Extension", BackupRecordKey(work.folder, name), ExtensionOf(name));
      CopyAndRename(name, buffer);
    }
  }
  SetCounters(state);
}

BENCHMARK(BM_CliCompactFolderWithBackups)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndRenameEachFile)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRenameAndRecordEachFile)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void PrintRatios(const RecordingReporter& reporter) {
  const double cli = reporter.RealTime("BM_CliCompactFolderWithBackups/iterations:2/real_time");
  const double copy = reporter.RealTime("BM_CopyAndRenameEachFile/iterations:2/real_time");
  const double record = reporter.RealTime("BM_CopyRenameAndRecordEachFile/iterations:2/real_time");
  if (copy <= 0) return;
  std::cout << "knappwerk-cli compact --folder / copy+rename:          " << cli / copy << '\n'
            << "copy+rename+record / copy+rename:                      " << record / copy << '\n'
            << "share of the command's time spent on the records:      "
            << (record - copy) / cli * 100 << " %\n";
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
