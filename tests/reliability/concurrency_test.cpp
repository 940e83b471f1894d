// Two copies at once: two compaction runs in one folder, and several programs
// rewriting one settings file at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

// Starts several processes on the same files and checks what they leave on disk. Two tests start
// pairs of command line runs, wait for both, and compare each page and backup with the original
// text. The third forks writers and a reader from the test process itself, and these use
// SettingsFile directly. The generators have constant seeds, so the interleaving of the processes
// is what varies. Final checks start only after the processes have been waited for.
struct Concurrent {
  // Also serves as the test's name suffix, so googletest allows only letters, digits and
  // underscores, and each name must be unique.
  const char* name;
  bool backup;
  bool by_folder;  // --folder, else the files by name
};

// googletest finds this by argument-dependent lookup and prints the mode's name instead of the
// struct's raw bytes.
void PrintTo(const Concurrent& mode, std::ostream* out) { *out << mode.name; }

class TwoRunsTest : public ::testing::TestWithParam<Concurrent> {};

TEST_P(TwoRunsTest, NoFileIsTornAndEachIsCompactedOrReported) {
  const Concurrent mode = GetParam();
  TempFolder temp;
  std::mt19937 random(7);
  constexpr int kRepetitions = 25;
  constexpr int kFiles = 60;
  // These counters only feed the line printed at the end. How often two runs collide depends on
  // timing, so no number is required.
  int both_finished = 0;
  int one_reported = 0;
  for (int r = 0; r < kRepetitions; ++r) {
    const std::string folder = temp.Path() + "/run" + std::to_string(r);
    std::filesystem::create_directory(folder);
    std::vector<std::string> names, originals;
    for (int i = 0; i < kFiles; ++i) {
      names.push_back("page" + std::to_string(i) + ".html");
      // Asks for sizes from 0 to 5999, so an empty page can occur.
      originals.push_back(RandomDocument(random, random() % 6000));
      WriteFile(folder + "/" + names.back(), originals.back());
    }
    // Both copies share this file, which does not exist when they start. It lies beside the
    // folder, not among the pages.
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
      // Exit codes 0 and 1 are both accepted; a higher code or death by a signal is not.
      // WEXITSTATUS means something only once WIFEXITED holds, hence the order.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << output;
    }
    const bool a_ok = WEXITSTATUS(status_a) == 0, b_ok = WEXITSTATUS(status_b) == 0;
    // Exactly one of the two counters grows in each round, so they add up to 25. The second also
    // takes rounds in which both runs ended with 1.
    both_finished += a_ok && b_ok;
    one_reported += !a_ok || !b_ok;
    for (int i = 0; i < kFiles; ++i) {
      const std::string at = "round " + std::to_string(r) + ", " + names[i] + "\n" + output;
      const std::string path = folder + "/" + names[i];
      const std::string backup = folder + "/page" + std::to_string(i) + ".bak";
      // The true stands for the space option. The arguments do not set it, so the test relies on
      // it being on by default.
      const std::string compacted = Compacted(originals[i], true);
      if (Exists(backup)) {
        // This fails if the second run made its backup from a page the first had already
        // compacted. Comparing to a bool keeps whole documents out of the failure message.
        EXPECT_EQ(ReadFile(backup) == originals[i], true) << at;
      }
      ASSERT_TRUE(Exists(path) || Exists(backup)) << "lost: " << at;
      // The page's name may be gone as long as the backup, checked above, holds the original.
      if (!Exists(path)) continue;
      const std::string now = ReadFile(path);
      ASSERT_TRUE(now == originals[i] || now == compacted) << "torn: " << at;
      // A file left as it was needs a run that said why.
      if (now != compacted) {
        // A page whose original is already in compacted form does not get here, since it equals
        // both versions.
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

// A compaction and a restore of one folder started at once, as two windows or a
// window and a script would: the compaction finds the backups and compacts the pages
// in place, keeping them; the restore turns the backups back into the pages. They
// take turns on the folder, so that whichever comes second sees what the first did:
// no original is ever overwritten, and the records are exactly those of the backups
// that exist.
TEST(TwoCommandsTest, ACompactionAndARestoreOfOneFolderTakeTurns) {
  TempFolder temp;
  std::mt19937 random(17);
  constexpr int kRounds = 6;
  constexpr int kFiles = 400;
  int waited = 0;
  for (int r = 0; r < kRounds; ++r) {
    const std::string folder = temp.Path() + "/round" + std::to_string(r);
    std::filesystem::create_directory(folder);
    std::vector<std::string> originals;
    for (int i = 0; i < kFiles; ++i) {
      originals.push_back(RandomDocument(random, 200 + random() % 3000));
      WriteFile(folder + "/p" + std::to_string(i) + ".html", originals.back());
    }
    const std::string settings = folder + ".ini";
    const std::vector<std::string> compact = {"compact", "--settings", settings,   "--backup",
                                              "--jobs",  "8",          "--folder", folder};
    // This run ends before the race starts, so the restore has backups to turn back and the second
    // compaction meets existing ones.
    ASSERT_EQ(RunCli(compact, temp.Path()).exit_code, 0);
    const std::string out_a = temp.Path() + "/a.txt", out_b = temp.Path() + "/b.txt";
    pid_t a = StartCli(compact, temp.Path(), out_a);
    pid_t b = StartCli({"restore", "--settings", settings, "--folder", folder}, temp.Path(), out_b);
    const int status_a = WaitFor(a), status_b = WaitFor(b);
    const std::string output = "compact: " + ReadFile(out_a) + "\nrestore: " + ReadFile(out_b);
    // Unlike in the test above, exit code 1 is a failure here: the commands have to wait for each
    // other, not give up.
    ASSERT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << output;
    ASSERT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << output;
    // Looks for the German notice that a command is waiting. It is counted but not required, as
    // one command may end before the other reaches the folder.
    waited += output.find("es wird gewartet") != std::string::npos;
    // The records are looked up under the canonical path, which differs from the folder's name if
    // the temporary path contains a symbolic link.
    const std::string shown = std::filesystem::canonical(folder).string();
    LinuxDisk system_disk;
    SettingsFile records = SettingsAt(system_disk, settings);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "p" + std::to_string(i);
      const std::string page = folder + "/" + name + ".html", backup = folder + "/" + name + ".bak";
      const std::string at = "round " + std::to_string(r) + ", " + name + "\n" + output;
      const bool has_backup = Exists(backup);
      ASSERT_TRUE(ReadFile(page) == originals[i] ||
                  (has_backup && ReadFile(backup) == originals[i]))
          << "lost: " << at;
      // If the restore came last, p0.html holds the original, p0.bak is gone and the lookup gives
      // the fallback "none". If the compaction came last, p0.bak holds the original and its record
      // says ".html".
      EXPECT_EQ(records.ReadText("Extension", shown + "/" + name + ".bak", "none"),
                has_backup ? ".html" : "none")
          << at;
    }
  }
  std::printf("[ TwoCommands ] the second command waited in %d of %d rounds\n", waited, kRounds);
}

// Writers in separate processes, each with keys of its own and one key they share,
// and a reader that checks the file's form after every write it can see.
TEST(SettingsWritersTest, ConcurrentWritersLoseNothingAndNeverTearTheFile) {
  TempFolder temp;
  const std::string path = temp.Path() + "/knappwerk.ini";
  // No writer touches this entry, so it must survive every rewrite; the reader and the final
  // checks look for it.
  WriteFile(path, "[Options]\r\nBak=1\r\n");
  constexpr int kWriters = 4;
  constexpr int kWrites = 150;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        LinuxDisk system_disk;
        SettingsFile settings = SettingsAt(system_disk, path);
        for (int i = 0; i < kWrites; ++i) {
          // Ten keys for each writer, overwritten in turn, while the Extension entries below get a
          // new key on each pass and grow to 4 * 150 = 600.
          settings.WriteNumber("Writer" + std::to_string(w), "Key" + std::to_string(i % 10), i);
          settings.WriteText("Extension",
                             "/shared/w" + std::to_string(w) + "-" + std::to_string(i) + ".bak",
                             ".html");
          settings.WriteNumber("Statistics", "HTML", i);
        }
      } catch (const PlatformError&) {
        // A failed expectation in a child would not reach the parent's test result, so the failure
        // travels as the exit code.
        code = 1;
      }
      // _exit skips destructors and exit handlers. Leaving the normal way would let the child
      // destroy its copy of the TempFolder while others still use the folder, and carry on with
      // the remaining tests.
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
      LinuxDisk system_disk;
      // This opens the file again and may see a later version than the one just checked; Bak must
      // be 1 in either.
      if (SettingsAt(system_disk, path).ReadText("Options", "Bak", "-") != "1") _exit(2);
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

  LinuxDisk system_disk;
  SettingsFile settings = SettingsAt(system_disk, path);
  EXPECT_EQ(settings.ReadText("Options", "Bak", "-"), "1");
  // Writers can set this shared key back to a lower number in between, but the last write of all
  // is some writer's final one, which is 149.
  EXPECT_EQ(settings.ReadNumber("Statistics", "HTML", -1), kWrites - 1);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < 10; ++k) {
      // Key3 is last written at i = 143, which is 150 - 10 + 3. The formula needs kWrites to be a
      // multiple of 10.
      EXPECT_EQ(settings.ReadNumber("Writer" + std::to_string(w), "Key" + std::to_string(k), -1),
                kWrites - 10 + k);
    }
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "/shared/w" + std::to_string(w) + "-" + std::to_string(i) + ".bak";
      // One missing entry means that a writer replaced the file from a copy read before another
      // writer's change.
      EXPECT_EQ(settings.ReadText("Extension", key, "lost"), ".html") << key;
    }
  }
  std::string problem;
  EXPECT_FALSE(StrictSettingsLines(ReadFile(path), &problem).empty()) << problem;
}

}  // namespace
}  // namespace knappwerk::reliability
