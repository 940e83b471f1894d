// Every disk operation of a command made to fail in turn: a compaction with and
// without backups and a restore run over a small folder once for every k, the k-th
// operation failing with EIO, ENOSPC, EXDEV or EACCES, until a run passes with no
// fault left to inject, on one job and on four. After each run every original is
// still there, in its file or its backup; the settings file is whole and holds a
// record for every backup and none for a backup the run did not make; no scratch
// file is left; and a run that ends with an error ends with its own message for the
// step that failed, after its summary once anything could have changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/commands/restore.h"
#include "core/disk/file_names.h"
#include "core/settings/settings_file.h"
#include "tests/core/fake_host.h"
#include "tests/core/fault_disk.h"
#include "tests/core/said.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

using Op = FaultDisk::Op;

const std::map<std::string, std::string> kOriginals = {
    {"a.html", "<ul>\r\n\t<li>eins</li> <li>zwei</li>\r\n</ul>\r\n"},
    {"b.htm", "<p>\r\n\tb</p>"},
    {"c.html", "<p>c</p> <p>\r\n</p>"},
};
// An older backup of c.html, with its record, that the run replaces.
constexpr char kOldBackup[] = "older backup of c";

enum class Command { kCompactWithBackups, kCompactWithoutBackups, kRestore };

const char* NameOf(Command command) {
  switch (command) {
    case Command::kCompactWithBackups:
      return "compaction with backups";
    case Command::kCompactWithoutBackups:
      return "compaction without backups";
    case Command::kRestore:
      return "restore";
  }
  return "";
}

const char* ErrorName(int error) {
  switch (error) {
    case EIO:
      return "EIO";
    case ENOSPC:
      return "ENOSPC";
    case EXDEV:
      return "EXDEV";
    default:
      return "EACCES";
  }
}

// The messages with which a command may end when `op` on `name` failed with `error`.
std::set<std::string> MessagesFor(Op op, int error, const std::string& settings_path) {
  const std::string posix = SaidOfSystem(error);
  switch (op) {
    case Op::kUpdate:
      return {Said(Problem{Problem::Kind::kSettingsUnwritable, error, settings_path, {}})};
    case Op::kStatus:
      // The look at the items before the run.
      return {SaidOfSystem(ENOENT)};
    case Op::kReadWhole:
      return {posix, Said(Problem{Problem::Kind::kSettingsUnwritable, error, settings_path, {}})};
    default:
      return {posix};
  }
}

// A failure of this kind concerns every page: the command ends with it.
bool EndsTheCommand(int error) { return error == EIO || error == ENOSPC; }

class Round {
 public:
  explicit Round(Command command) : command_(command) {
    temp_.MakeFolder("settings");
    for (const auto& [name, bytes] : kOriginals) temp_.Write(name, bytes);
    temp_.Write("c.bak", kOldBackup);
    SettingsFile settings = SettingsAt(disk_, settings_path_);
    settings.WriteText("Extension", "/elsewhere/x.bak", ".htm");
    settings.WriteText("Extension", JoinPath(temp_.Path(), "c.bak"), ".html");
    if (command_ == Command::kRestore) {
      FakeHost host(disk_, temp_, "settings/knappwerk.ini");
      host.options.DelBak = true;
      host.ListFiles("*.htm*");
      host.SelectAll();
      host.Compact(NumberLocale::English());
    }
  }

  // Runs the command with the `k`-th disk operation failing; false when the run
  // had no k-th operation left to fail.
  bool RunFailing(int k, int error, int jobs) {
    FaultDisk disk(disk_);
    FakeHost host(disk, temp_, "settings/knappwerk.ini");
    host.options.DelBak = true;
    host.options.Bak = command_ != Command::kCompactWithoutBackups;
    host.ListFiles(command_ == Command::kRestore ? "*.bak" : "*.htm*");
    host.SelectAll();
    disk.FailAt(k, error);
    std::optional<std::string> thrown;
    try {
      if (command_ == Command::kRestore) {
        host.Restore();
      } else {
        host.Compact(NumberLocale::English(), jobs);
      }
    } catch (const PlatformError& e) {
      thrown = Said(e);
    }
    const std::optional<Op> failed = disk.Failed();
    if (!failed) {
      EXPECT_FALSE(thrown) << *thrown;
      return false;
    }
    Check(*failed, error, thrown, host);
    return true;
  }

 private:
  void Check(Op op, int error, const std::optional<std::string>& thrown, const FakeHost& host) {
    std::map<std::string, std::string> files = Snapshot(temp_.Path());
    files.erase("settings");
    auto contents = [&](const std::string& file) -> std::optional<std::string> {
      auto at = files.find(file);
      if (at == files.end()) return std::nullopt;
      return at->second;
    };
    const bool backups = command_ != Command::kCompactWithoutBackups;
    for (const auto& [item, original] : kOriginals) {
      const auto now = contents(item);
      const auto backup = contents(BackupName(item));
      if (backups) {
        EXPECT_TRUE(now == original || backup == original) << item << " is lost";
      } else {
        // Without backups the item is compacted in place, whole or not at all.
        EXPECT_TRUE(now == original || now == Compacted(original, true)) << item << " is torn";
      }
    }
    // The older backup goes only when c.html takes its place.
    if (contents("c.bak") != kOldBackup) {
      EXPECT_TRUE(contents("c.bak") == kOriginals.at("c.html") || !contents("c.bak"));
    }

    std::string problem;
    const std::string settings_text = ReadFile(settings_path_);
    EXPECT_FALSE(StrictSettingsLines(settings_text, &problem).empty()) << problem;
    SettingsFile settings = SettingsAt(disk_, settings_path_);
    EXPECT_EQ(settings.ReadText("Extension", "/elsewhere/x.bak", "-"), ".htm");
    for (const auto& [file, bytes] : files) {
      if (file.ends_with(".bak")) {
        EXPECT_NE(settings.ReadText("Extension", JoinPath(temp_.Path(), file), "none"), "none")
            << file << " has no record";
      }
    }
    // A record written for a backup that was not made is taken back, unless taking it
    // back was the write that failed.
    if (op != Op::kUpdate) {
      for (const auto& [key, value] : settings.ReadSection("Extension")) {
        if (!key.starts_with(temp_.Path() + "/")) continue;
        EXPECT_TRUE(files.count(key.substr(temp_.Path().size() + 1)))
            << "a record without its backup: " << key;
      }
    }

    for (const auto& [file, bytes] : files) {
      // A hidden name holds what its deletion, the failing step, would have given back:
      // the file that another took the place of.
      const bool hidden_scratch =
          file.starts_with(".~knappwerk-") && (op == Op::kDelete || op == Op::kDeleteHolding);
      const bool known = kOriginals.count(file) || file.ends_with(".bak") || hidden_scratch;
      EXPECT_TRUE(known) << "left behind: " << file;
    }
    for (const auto& entry : std::filesystem::directory_iterator(temp_.Path() + "/settings")) {
      const std::string file = entry.path().filename().string();
      EXPECT_TRUE(file == "knappwerk.ini" || file == "knappwerk.ini.lock") << "left: " << file;
    }

    if (thrown) {
      // Before anything changed, the look at the items and the reading of the records
      // end the command whatever the error; so does a settings file that cannot be
      // written, which every page needs.
      EXPECT_TRUE(EndsTheCommand(error) || op == Op::kStatus || op == Op::kReadWhole ||
                  op == Op::kUpdate)
          << *thrown << " from operation " << static_cast<int>(op);
      EXPECT_TRUE(MessagesFor(op, error, settings_path_).count(*thrown))
          << "the command ended with \"" << *thrown << "\"";
      EXPECT_LE(host.messages.size(), 1u);
    } else {
      EXPECT_EQ(host.messages.size(), 1u);
    }
    EXPECT_FALSE(host.busy);
  }

  Command command_;
  TempFolder temp_;
  LinuxDisk disk_;
  const std::string settings_path_ = temp_.Path() + "/settings/knappwerk.ini";
};

TEST(DiskFaultTest, EveryFailingOperationLeavesEveryOriginalRecoverable) {
  for (int jobs : {1, 4}) {
    for (Command command :
         {Command::kCompactWithBackups, Command::kCompactWithoutBackups, Command::kRestore}) {
      if (command == Command::kRestore && jobs > 1) continue;
      for (int error : {EIO, ENOSPC, EXDEV, EACCES}) {
        int k = 1;
        for (;; ++k) {
          SCOPED_TRACE(std::string(NameOf(command)) + " on " + std::to_string(jobs) +
                       " jobs, operation " + std::to_string(k) + " failing with " +
                       ErrorName(error));
          Round round(command);
          if (!round.RunFailing(k, error, jobs)) break;
          if (::testing::Test::HasFailure()) return;
        }
        // The loop must have reached the end of the command, not stopped early: the
        // restore reads the records, looks at and renames each of the three backups
        // and rewrites the records once; a compaction does more.
        EXPECT_GT(k, command == Command::kRestore ? 10 : 20) << NameOf(command);
      }
    }
  }
}

}  // namespace
}  // namespace knappwerk::reliability
