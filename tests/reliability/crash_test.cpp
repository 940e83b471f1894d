// knappwerk-cli killed with SIGKILL at random moments of a compaction over a few
// hundred files: after every kill each original is still there, or in its backup,
// or fully compacted, and the settings file is whole and holds every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/settings/settings_file.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

// Runs the command-line program as a child process, kills it after a random delay and compares
// what it left on disk with the originals kept in memory. A Round fills one folder and its
// settings file, checks them once the process has ended and removes them when it is destroyed.
// Each mode first makes one complete run, whose duration sets the range of the delays; rounds then
// repeat until enough kills have landed or the round limit is reached. Items left without their
// name are restored from the backup while their Round still exists.
constexpr int kFiles = 200;
constexpr int kKills = 110;
// Runs that finish before the kill don't count towards kKills, so this limit is what ends the loop
// if they keep finishing.
constexpr int kMaxRounds = 400;

struct Mode {
  const char* name;
  bool backup;
};

// Records of other folders and options that every write must carry over.
constexpr char kSeededSettings[] =
    "[Options]\r\nBak=1\r\nDelBak=0\r\nHints=1\r\nSpace=1\r\n"
    "[Extension]\r\n/elsewhere/a.bak=.htm\r\n/elsewhere/b.bak=.shtml\r\n"
    "[Statistics]\r\nHTML=41\r\nkBytes=12.5\r\n";

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.html", i);
  return name;
}
// Must keep the same stem as FileName: item 7 is f007.html and f007.bak. The program under test
// picks the backup's name, and Check looks for it here.
std::string BackupOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.bak", i);
  return name;
}

class Round {
 public:
  Round(const std::string& folder, std::mt19937& random) : folder_(folder) {
    std::filesystem::create_directory(folder_);
    for (int i = 0; i < kFiles; ++i) {
      // Mostly small files, a few large enough that a kill lands inside a write.
      size_t size = random() % 8 == 0 ? 20000 + random() % 200000 : random() % 3000;
      // Items 0, 50, 100 and 150 ask for size zero, which overrides the size already drawn.
      if (i % 50 == 0) size = 0;
      originals_.push_back(RandomDocument(random, size));
      WriteFile(folder_ + "/" + FileName(i), originals_.back());
    }
    // The settings file lies beside the folder, not in it, so Check's listing of the folder
    // doesn't meet it as an unexpected file.
    settings_ = folder_ + ".ini";
    WriteFile(settings_, kSeededSettings);
  }
  // The error_code overloads keep a failed removal from throwing out of the destructor, which also
  // runs when an ASSERT leaves the test early.
  ~Round() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    for (const char* suffix : {"", ".lock", ".tmp"})
      std::filesystem::remove(settings_ + suffix, ignored);
  }

  // Check must get the same `space`, because it computes the expected compacted text from it.
  std::vector<std::string> Arguments(const Mode& mode, bool space) const {
    return {"compact",
            "--settings",
            settings_,
            mode.backup ? "--backup" : "--no-backup",
            space ? "--space" : "--no-space",
            "--overwrite-backups",
            "--folder",
            folder_};
  }

  // Checks every file and the settings file; `missing` gets the items whose name
  // is gone (their backup holds them). Returns false after the first fault.
  bool Check(const Mode& mode, bool space, bool finished, std::vector<int>* missing) const {
    std::map<std::string, bool> expected_names;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = folder_ + "/" + FileName(i);
      const std::string backup = folder_ + "/" + BackupOf(i);
      const std::string& original = originals_[i];
      const std::string compacted = Compacted(original, space);
      const bool has_backup = Exists(backup);
      const std::string at = FileName(i) + " (" + std::to_string(original.size()) + " bytes)";
      if (has_backup) {
        EXPECT_TRUE(mode.backup) << at << ": a backup without backups";
        EXPECT_EQ(ReadFile(backup) == original, true) << at << ": the backup is not the original";
      }
      if (!Exists(name)) {
        EXPECT_TRUE(mode.backup && has_backup) << at << ": lost, no file and no backup";
        missing->push_back(i);
      } else {
        const std::string now = ReadFile(name);
        EXPECT_TRUE(now == original || now == compacted)
            << at << ": torn, " << now.size() << " bytes, neither original nor compacted";
        // The compacted file takes the name only after the item became its backup.
        if (mode.backup && now == compacted && compacted != original) {
          EXPECT_TRUE(has_backup) << at << ": compacted without its backup";
        }
        if (finished) {
          EXPECT_EQ(now == compacted, true) << at << ": not compacted";
        }
      }
      expected_names[FileName(i)] = true;
      expected_names[BackupOf(i)] = true;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (expected_names.count(name)) continue;
      // A kill between two renames may leave a hidden name of the run's, holding the
      // original or the compacted form of a page: nothing else.
      EXPECT_TRUE(name.starts_with(".~knappwerk-") && !finished) << "unexpected file " << name;
      const std::string contents = ReadFile(folder_ + "/" + name);
      bool known = false;
      for (const std::string& original : originals_)
        known = known || contents == original || contents == Compacted(original, space);
      EXPECT_TRUE(known) << name << " holds no version of any page";
    }
    CheckSettings(mode);
    return !::testing::Test::HasFailure();
  }

  void CheckSettings(const Mode& mode) const {
    std::string problem;
    std::vector<std::string> lines = StrictSettingsLines(ReadFile(settings_), &problem);
    ASSERT_FALSE(lines.empty()) << "the settings file is broken: " << problem;
    LinuxDisk system_disk;
    SettingsFile settings = SettingsAt(system_disk, settings_);
    EXPECT_EQ(settings.ReadText("Extension", "/elsewhere/a.bak", "-"), ".htm");
    EXPECT_EQ(settings.ReadText("Extension", "/elsewhere/b.bak", "-"), ".shtml");
    EXPECT_EQ(settings.ReadText("Options", "DelBak", "-"), "0");
    EXPECT_EQ(settings.ReadText("Options", "Space", "-"), "1");
    EXPECT_NE(settings.ReadNumber("Statistics", "HTML", -1), -1);
    if (!mode.backup) return;
    const std::string shown = std::filesystem::canonical(folder_).string();
    for (int i = 0; i < kFiles; ++i) {
      if (!Exists(folder_ + "/" + BackupOf(i))) continue;
      EXPECT_EQ(settings.ReadText("Extension", shown + "/" + BackupOf(i), "missing"), ".html")
          << "no record for the backup " << BackupOf(i);
    }
  }

  const std::string& Folder() const { return folder_; }
  const std::string& Settings() const { return settings_; }
  const std::string& Original(int i) const { return originals_[i]; }

 private:
  std::string folder_;
  std::string settings_;
  std::vector<std::string> originals_;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class CrashTest : public ::testing::TestWithParam<Mode> {};

TEST_P(CrashTest, EveryFileIsRecoverableAfterAKill) {
  const Mode mode = GetParam();
  TempFolder temp;
  // The seed fixes the documents, but the delays also depend on the measured duration, so the kill
  // moments differ between executions.
  std::mt19937 random(mode.backup ? 20240611 : 20240612);

  // One run to the end, which also tells how long a run takes.
  std::chrono::microseconds duration{};
  {
    Round round(temp.Path() + "/whole", random);
    const auto start = std::chrono::steady_clock::now();
    CliResult result = RunCli(round.Arguments(mode, true), temp.Path());
    duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::vector<int> missing;
    ASSERT_TRUE(round.Check(mode, true, true, &missing));
  }

  // Keeps the first measurement for the report, because `duration` shrinks by a quarter whenever a
  // run beats its kill.
  const std::chrono::microseconds whole_run = duration;
  int kills = 0;
  int finished = 0;
  int missing_names = 0;
  for (int r = 0; kills < kKills && r < kMaxRounds; ++r) {
    // Rounds 0 and 1 compact with --space, round 2 with --no-space, and so on in threes.
    const bool space = r % 3 != 2;
    Round round(temp.Path() + "/round" + std::to_string(r), random);
    const std::string output = temp.Path() + "/output";
    // The delay stays within four fifths of the expected run: 500000 us gives 0 to 400000. The + 1
    // keeps the divisor above zero.
    const auto delay = std::chrono::microseconds(random() % (duration.count() * 4 / 5 + 1));
    pid_t pid = StartCli(round.Arguments(mode, space), temp.Path(), output);
    std::this_thread::sleep_for(delay);
    // A child that has already exited keeps its pid until WaitFor collects it, so the signal can't
    // hit another process and the exit status survives.
    kill(pid, SIGKILL);
    int status = WaitFor(pid);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (killed) {
      ++kills;
    } else {
      ++finished;
      // A child that ended by any other signal also lands in this branch and fails here.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(output);
      // A loaded machine makes runs faster or slower than the first one: kill sooner.
      duration = std::max(duration * 3 / 4, std::chrono::microseconds(1000));
    }
    std::vector<int> missing;
    ASSERT_TRUE(round.Check(mode, space, !killed, &missing))
        << "round " << r << ", killed after " << delay.count() << " us";
    // A name that is gone comes back from its backup.
    for (int i : missing) {
      ++missing_names;
      // Restoring comes after Check, which has to see the folder exactly as the kill left it. The
      // result must equal the original, not the compacted text.
      CliResult restored =
          RunCli({"restore", "--settings", round.Settings(), round.Folder() + "/" + BackupOf(i)},
                 temp.Path());
      EXPECT_EQ(restored.exit_code, 0) << restored.output;
      EXPECT_EQ(ReadFile(round.Folder() + "/" + FileName(i)) == round.Original(i), true)
          << FileName(i) << " not restored";
    }
  }
  std::printf(
      "[ %s ] %d kills survived, %d runs finished first, %d names restored from "
      "their backup; a whole run took %lld us\n",
      mode.name, kills, finished, missing_names, static_cast<long long>(whole_run.count()));
  // The loop aims for 110 kills but 100 are enough, so reaching the round limit a few kills short
  // still passes.
  EXPECT_GE(kills, 100) << "too many runs ended before the kill";
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashTest,
                         ::testing::Values(Mode{"WithBackups", true},
                                           Mode{"WithoutBackups", false}),
                         [](const auto& mode_info) { return std::string(mode_info.param.name); });

}  // namespace
}  // namespace knappwerk::reliability
