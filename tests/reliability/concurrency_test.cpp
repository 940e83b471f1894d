// Two copies at once: two compaction runs in one folder, and several programs
// rewriting one settings file at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/compaction_run.h"
#include "core/disk.h"
#include "core/platform_error.h"
#include "core/settings_file.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

struct Concurrent {
  const char* name;
  bool backup;
  bool by_folder;  // --folder, else the files by name
};

void PrintTo(const Concurrent& mode, std::ostream* out) { *out << mode.name; }

class TwoRunsTest : public ::testing::TestWithParam<Concurrent> {};

TEST_P(TwoRunsTest, NoFileIsTornAndEachIsCompactedOrReported) {
  const Concurrent mode = GetParam();
  TempFolder temp;
  std::mt19937 random(7);
  constexpr int kRepetitions = 25;
  constexpr int kFiles = 60;
  int both_finished = 0;
  int one_reported = 0;
  for (int r = 0; r < kRepetitions; ++r) {
    const std::string folder = temp.Path() + "/run" + std::to_string(r);
    std::filesystem::create_directory(folder);
    std::vector<std::string> names, originals;
    for (int i = 0; i < kFiles; ++i) {
      names.push_back("page" + std::to_string(i) + ".html");
      originals.push_back(RandomDocument(random, random() % 6000));
      WriteFile(folder + "/" + names.back(), originals.back());
    }
    const std::string settings = folder + ".ini";
    std::vector<std::string> args = {"compact", "--settings", settings,
                                     mode.backup ? "--backup" : "--no-backup"};
    if (mode.by_folder) {
      args.insert(args.end(), {"--folder", folder});
    } else {
      for (const std::string& name : names) args.push_back(folder + "/" + name);
    }
    const std::string out_a = temp.Path() + "/a.txt", out_b = temp.Path() + "/b.txt";
    pid_t a = StartCli(args, temp.Path(), out_a);
    pid_t b = StartCli(args, temp.Path(), out_b);
    const int status_a = WaitFor(a), status_b = WaitFor(b);
    const std::string output = "A: " + ReadFile(out_a) + "\nB: " + ReadFile(out_b);
    for (int status : {status_a, status_b}) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << output;
    }
    const bool a_ok = WEXITSTATUS(status_a) == 0, b_ok = WEXITSTATUS(status_b) == 0;
    both_finished += a_ok && b_ok;
    one_reported += !a_ok || !b_ok;
    for (int i = 0; i < kFiles; ++i) {
      const std::string at = "round " + std::to_string(r) + ", " + names[i] + "\n" + output;
      const std::string path = folder + "/" + names[i];
      const std::string backup = folder + "/page" + std::to_string(i) + ".bak";
      const std::string compacted = Compacted(originals[i], true);
      if (Exists(backup)) {
        EXPECT_EQ(ReadFile(backup) == originals[i], true) << at;
      }
      ASSERT_TRUE(Exists(path) || Exists(backup)) << "lost: " << at;
      if (!Exists(path)) continue;
      const std::string now = ReadFile(path);
      ASSERT_TRUE(now == originals[i] || now == compacted) << "torn: " << at;
      // A file left as it was needs a run that said why.
      if (now != compacted) {
        EXPECT_FALSE(a_ok && b_ok) << "not compacted: " << at;
      }
    }
    std::string problem;
    if (Exists(settings)) {
      EXPECT_FALSE(StrictSettingsLines(ReadFile(settings), &problem).empty()) << problem;
    }
  }
  std::printf("[ %s ] %d pairs both finished, %d pairs with one run reporting a locked file\n",
              mode.name, both_finished, one_reported);
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoRunsTest,
                         ::testing::Values(Concurrent{"FolderWithBackups", true, true},
                                           Concurrent{"FolderWithoutBackups", false, true},
                                           Concurrent{"NamesWithBackups", true, false},
                                           Concurrent{"NamesWithoutBackups", false, false}),
                         [](const auto& mode_info) { return std::string(mode_info.param.name); });

// The run's own steps with the temporary file, in two processes on one name: one
// writes it, renames it to a name of its own and only then lets go of it, as the
// run does when the compacted file takes the item's place; the other keeps trying
// to take the temporary name over. A file that has been renamed away must never be
// taken over, or the second copy would empty a compacted file under its new name.
TEST(TempFileRaceTest, AFileRenamedAwayIsNeverTakenOver) {
  TempFolder temp;
  constexpr int kFiles = 3000;
  const Folder folder = Folder::Open(temp.Path());
  Disk& disk = SystemDisk();
  pid_t intruder = fork();
  if (intruder == 0) {
    for (int i = 0; i < 20 * kFiles && !Exists("stop"); ++i) {
      int error = 0;
      if (std::optional<File> file = disk.CreateExclusive(folder, kFirstTempName, {}, &error))
        file->Write("intruder", 8);
    }
    _exit(0);
  }
  int lost = 0;
  std::string first_lost;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "page" + std::to_string(i) + ".html";
    const std::string contents = "<p>" + std::to_string(i) + "</p>" + std::string(200, 'x');
    int error = 0;
    std::optional<File> file = disk.CreateExclusive(folder, kFirstTempName, {}, &error);
    if (!file) continue;
    file->Write(contents.data(), contents.size());
    // Renamed away while still held, as the run's files take their names.
    if (!disk.Move(folder, kFirstTempName, name)) continue;
    file.reset();
    if (ReadFile(name) != contents) {
      if (lost++ == 0) first_lost = name + " holds \"" + ReadFile(name) + "\"";
    }
  }
  WriteFile("stop", "");
  WaitFor(intruder);
  // Give the intruder's last take-over time to show.
  for (int i = 0; i < kFiles && lost == 0; ++i) {
    const std::string name = "page" + std::to_string(i) + ".html";
    if (Exists(name) && ReadFile(name).rfind("<p>" + std::to_string(i) + "</p>", 0) != 0) {
      ++lost;
      first_lost = name + " holds \"" + ReadFile(name) + "\"";
    }
  }
  EXPECT_EQ(lost, 0) << "files emptied after their rename, the first: " << first_lost;
}

// Writers in separate processes, each with keys of its own and one key they share,
// and a reader that checks the file's form after every write it can see.
TEST(SettingsWritersTest, ConcurrentWritersLoseNothingAndNeverTearTheFile) {
  TempFolder temp;
  const std::string path = temp.Path() + "/knappwerk.ini";
  WriteFile(path, "[Options]\r\nBak=1\r\n");
  constexpr int kWriters = 4;
  constexpr int kWrites = 150;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        SettingsFile settings(path);
        for (int i = 0; i < kWrites; ++i) {
          settings.WriteNumber("Writer" + std::to_string(w), "Key" + std::to_string(i % 10), i);
          settings.WriteText("Extension",
                             "/shared/w" + std::to_string(w) + "-" + std::to_string(i) + ".bak",
                             ".html");
          settings.WriteNumber("Statistics", "HTML", i);
        }
      } catch (const PlatformError&) {
        code = 1;
      }
      _exit(code);
    }
    writers.push_back(pid);
  }
  pid_t reader = fork();
  if (reader == 0) {
    for (int i = 0; i < 2000; ++i) {
      std::string problem;
      const std::string contents = ReadFile(path);
      if (StrictSettingsLines(contents, &problem).empty()) _exit(1);
      if (SettingsFile(path).ReadText("Options", "Bak", "-") != "1") _exit(2);
    }
    _exit(0);
  }
  for (pid_t pid : writers) {
    int status = WaitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  int status = WaitFor(reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the reader saw a torn file (1) or a lost entry (2): " << WEXITSTATUS(status);

  SettingsFile settings(path);
  EXPECT_EQ(settings.ReadText("Options", "Bak", "-"), "1");
  EXPECT_EQ(settings.ReadNumber("Statistics", "HTML", -1), kWrites - 1);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(settings.ReadNumber("Writer" + std::to_string(w), "Key" + std::to_string(k), -1),
                kWrites - 10 + k);
    }
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "/shared/w" + std::to_string(w) + "-" + std::to_string(i) + ".bak";
      EXPECT_EQ(settings.ReadText("Extension", key, "lost"), ".html") << key;
    }
  }
  std::string problem;
  EXPECT_FALSE(StrictSettingsLines(ReadFile(path), &problem).empty()) << problem;
}

}  // namespace
}  // namespace knappwerk::reliability
