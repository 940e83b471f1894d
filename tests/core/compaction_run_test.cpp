#include "core/commands/compaction_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/base/platform_error.h"
#include "core/commands/folder_lock.h"
#include "core/passes/compaction_filter.h"
#include "core/settings/statistics.h"
#include "tests/core/fake_host.h"
#include "tests/core/fault_disk.h"
#include "tests/core/few_threads.h"
#include "tests/core/said.h"
#include "tests/core/temp_folder.h"
#include "words/words.h"

namespace knappwerk {
namespace {

// These 45 bytes shrink to the 35 of kListCompacted: four line breaks of two bytes and two tabs
// go, which makes the 10 bytes saved that the first test expects in its summary.
constexpr char kList[] = "<ul>\r\n\t<li>eins</li>\r\n\t<li>zwei</li>\r\n</ul>\r\n";
constexpr char kListCompacted[] = "<ul><li>eins</li><li>zwei</li></ul>";

using Reason = LeftFile::Reason;
using Files = std::map<std::string, std::string>;

// Every file of the folder with its bytes, the settings folder aside.
Files FolderFiles(const TempFolder& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    if (name == "settings" || name.starts_with("k.ini")) continue;
    files[name] = entry.is_directory() ? "<folder>" : folder.Read(name);
  }
  return files;
}

class CompactionRun : public ::testing::Test {
 protected:
  CompactionRun() : host_(disk_, folder_, "settings/knappwerk.ini") {
    folder_.MakeFolder("settings");
  }

  // Lists the HTML files of the folder and selects `names` (all when empty).
  void Select(std::initializer_list<const char*> names = {}) {
    host_.ListFiles("*.htm*;*.shtm*");
    if (names.size() == 0) host_.SelectAll();
    for (const char* name : names) host_.Select(name);
  }
  std::string Record(const std::string& item) {
    return host_.Settings().ReadText("Extension", BackupRecordKey(folder_.Path(), item), "none");
  }
  std::string RunExpectingError() {
    try {
      host_.Compact(NumberLocale::German());
    } catch (const PlatformError& error) {
      return Said(error);
    }
    return "no error";
  }

  TempFolder folder_;
  LinuxDisk disk_;
  FakeHost host_;
};

TEST_F(CompactionRun, CompactsWithBackupRecordStatisticsAndSummary) {
  folder_.Write("index.html", kList);
  Select();
  host_.Compact(NumberLocale::German());

  EXPECT_EQ(FolderFiles(folder_), (Files{{"index.html", kListCompacted}, {"index.bak", kList}}));
  EXPECT_EQ(Record("index.html"), ".html");
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", -1), 1);
  EXPECT_EQ(host_.Settings().ReadText("Statistics", "kBytes", ""), "0,009765625");
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0],
            "1 HTML-Datei wurde optimiert.\r\rVorher:\t\t45 Byte\rNachher:\t35 Byte\r"
            "___________________________\rErsparnis:\t 10 Byte (22,22%)\r\r"
            "Bak-Datei(n) wurde(n) erstellt.");
  EXPECT_TRUE(host_.left.empty());
  EXPECT_EQ(host_.files_changed, 1);
  EXPECT_FALSE(host_.busy);
}

// The question before an older backup goes has No as its answer where none is given,
// and answers that stand for the rest of the run; the summary tells the backups kept.
TEST_F(CompactionRun, ExistingBackup) {
  struct Case {
    const char* what;
    bool del_bak;
    std::deque<Answer> replies;
    const char* record_before;  // nullptr: none
    size_t questions;
    const char* backup_afterwards;
    const char* record_afterwards;  // "": none
    const char* last_line;
  } cases[] = {
      {"Yes replaces the old backup",
       false,
       {Answer::kYes},
       nullptr,
       1,
       "<p>\r\nneu</p>",
       ".html",
       "Bak-Datei(n) wurde(n) erstellt."},
      {"no answer keeps the old backup",
       false,
       {},
       nullptr,
       1,
       "old backup",
       "",
       "0 Bak-Datei(en) wurde(n) erstellt, 1 vorhandene wurde(n) behalten."},
      {"No keeps the old backup's record",
       false,
       {Answer::kNo},
       ".html",
       1,
       "old backup",
       ".html",
       "0 Bak-Datei(en) wurde(n) erstellt, 1 vorhandene wurde(n) behalten."},
      {"DelBak replaces without asking",
       true,
       {},
       ".html",
       0,
       "<p>\r\nneu</p>",
       ".html",
       "Bak-Datei(n) wurde(n) erstellt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    const std::string key = folder.Path() + "/index.bak";
    host.options.DelBak = c.del_bak;
    host.replies = c.replies;
    if (c.record_before) host.Settings().WriteText("Extension", key, c.record_before);
    folder.Write("index.bak", "old backup");
    folder.Write("index.html", "<p>\r\nneu</p>");
    host.ListFiles("*.htm*");
    host.SelectAll();
    host.Compact(NumberLocale::German());
    EXPECT_EQ(host.questions.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(host.questions[0],
                "Soll die bereits vorhandene Bak-Datei von \r»index.html« überschrieben werden?");
    }
    EXPECT_EQ(folder.Read("index.bak"), c.backup_afterwards);
    EXPECT_EQ(folder.Read("index.html"), "<p> neu</p>");
    EXPECT_EQ(host.Settings().ReadText("Extension", key, ""), c.record_afterwards);
    EXPECT_TRUE(host.messages.at(0).ends_with(c.last_line)) << host.messages.at(0);
  }
}

// "Ja, alle" and "Nein, alle" answer the rest of the run at once; Stopp ends it
// there, with the pages not reached as they were.
TEST_F(CompactionRun, AnswersForAllAndStop) {
  struct Case {
    const char* what;
    Answer reply;
    size_t questions;
    int backups_made, backups_kept;
    CommandEnd end;
  } cases[] = {
      {"yes to all", Answer::kYesToAll, 1, 3, 0, CommandEnd::kComplete},
      {"no to all", Answer::kNoToAll, 1, 0, 3, CommandEnd::kComplete},
      {"stop", Answer::kStop, 1, 0, 0, CommandEnd::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    for (const char* base : {"a", "b", "c"}) {
      folder.Write(std::string(base) + ".html", "<p>\r\nneu</p>");
      folder.Write(std::string(base) + ".bak", "older");
    }
    host.ListFiles("*.html");
    host.SelectAll();
    host.replies = {c.reply};
    const RunResult result = host.Compact(NumberLocale::German());
    EXPECT_EQ(host.questions.size(), c.questions);
    EXPECT_EQ(result.backups_made, c.backups_made);
    EXPECT_EQ(result.backups_kept, c.backups_kept);
    EXPECT_EQ(result.end, c.end);
    if (c.end == CommandEnd::kStopped) {
      EXPECT_EQ(folder.Read("a.html"), "<p>\r\nneu</p>");
      EXPECT_EQ(folder.Read("a.bak"), "older");
      EXPECT_EQ(host.not_reached, (std::vector<std::string>{"a.html", "b.html", "c.html"}));
      EXPECT_TRUE(host.messages.at(0).starts_with("Angehalten nach 0 von 3 Dateien.\r\r0 "))
          << host.messages.at(0);
    }
  }
}

TEST_F(CompactionRun, WithoutBackupsTheItemIsReplacedAndNothingRecorded) {
  host_.options.Bak = false;
  folder_.Write("a.htm", "x\r\ny");
  Select();
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(FolderFiles(folder_), (Files{{"a.htm", "xy"}}));
  EXPECT_TRUE(host_.Settings().ReadRecords("Extension").empty());
  EXPECT_TRUE(host_.messages.at(0).ends_with("Bak-Datei(n) wurde(n) nicht erstellt."));
}

// With backups a page is compacted only when its backup will hold its own original:
// of pages that share a backup name, the first gets it and the others are left, and
// so is a page whose backup name holds, by its record, the backup of another page.
TEST_F(CompactionRun, PagesThatShareABackupNameKeepTheirOriginals) {
  struct Case {
    const char* what;
    Files before;
    const char* record;  // of a.bak before the run, or nullptr
    std::vector<LeftFile> left;
    Files after;
    const char* record_after;  // "none": no record
  } cases[] = {
      {"three pages, one backup name",
       {{"a.htm", "<p>\r\n1</p>"}, {"a.html", "<p>\r\n2</p>"}, {"a.shtml", "<p>\r\n3</p>"}},
       nullptr,
       {{"a.html", Reason::kSharedBackup, "a.htm"}, {"a.shtml", Reason::kSharedBackup, "a.htm"}},
       {{"a.htm", "<p> 1</p>"},
        {"a.bak", "<p>\r\n1</p>"},
        {"a.html", "<p>\r\n2</p>"},
        {"a.shtml", "<p>\r\n3</p>"}},
       ".htm"},
      {"names differing in letter case share one record",
       {{"A.htm", "<p>\r\n1</p>"}, {"a.html", "<p>\r\n2</p>"}},
       nullptr,
       {{"a.html", Reason::kSharedBackup, "A.htm"}},
       {{"A.htm", "<p> 1</p>"}, {"A.bak", "<p>\r\n1</p>"}, {"a.html", "<p>\r\n2</p>"}},
       ".htm"},
      {"the backup of another extension",
       {{"a.html", "<p>\r\n2</p>"}, {"a.bak", "original of a.htm"}},
       ".htm",
       {{"a.html", Reason::kOthersBackup, "a.htm"}},
       {{"a.html", "<p>\r\n2</p>"}, {"a.bak", "original of a.htm"}},
       ".htm"},
      {"a backup without record is the .html page's",
       {{"a.htm", "<p>\r\n1</p>"}, {"a.bak", "original of a.html"}},
       nullptr,
       {{"a.htm", Reason::kOthersBackup, "a.html"}},
       {{"a.htm", "<p>\r\n1</p>"}, {"a.bak", "original of a.html"}},
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    host.options.DelBak = true;
    for (const auto& [name, bytes] : c.before) folder.Write(name, bytes);
    const std::string key = folder.Path() + "/a.bak";
    if (c.record) host.Settings().WriteText("Extension", key, c.record);
    host.ListFiles("*.htm*;*.shtm*");
    host.SelectAll();
    host.Compact(NumberLocale::German());
    EXPECT_EQ(host.left, c.left);
    EXPECT_EQ(FolderFiles(folder), c.after);
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), c.record_after);
  }
}

TEST_F(CompactionRun, WithoutSpaceOnlyTheFirstPassRuns) {
  host_.options.Space = false;
  folder_.Write("list.html", kList);
  folder_.Write("empty.html", "");
  Select();
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(folder_.Read("list.html"), WhitespacePass(kList));
  EXPECT_EQ(folder_.Read("empty.html"), "");
}

TEST_F(CompactionRun, EmptySelectionTotalsGiveNoSaving) {
  folder_.Write("empty.html", "");
  Select();
  host_.Compact(NumberLocale::English());
  EXPECT_NE(host_.messages.at(0).find("Ersparnis:\t 0 Byte (0.00%)"), std::string::npos);
}

TEST_F(CompactionRun, RootFolderRecordKeyHoldsTwoSlashes) {
  folder_.Write("start.htm", "x\r\ny");
  Select();
  host_.folder = "/";
  host_.options.Bak = true;
  // The files live in the current folder; only the key is formed from the folder.
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(host_.Settings().ReadText("Extension", "//start.bak", ""), ".htm");
}

TEST_F(CompactionRun, ReadOnlyFileStopsTheRunBeforeAnythingChanges) {
  folder_.Write("a.html", "a\r\nb");
  folder_.Write("b.html", "c\r\nd");
  chmod(folder_.Path("b.html").c_str(), 0444);
  Select();
  EXPECT_EQ(RunExpectingError(), "Dateizugriff verweigert");
  EXPECT_EQ(folder_.Read("a.html"), "a\r\nb");
  EXPECT_FALSE(folder_.Exists("a.bak"));
  EXPECT_FALSE(host_.busy);
  EXPECT_TRUE(host_.messages.empty());
}

// A page that compacting leaves byte for byte the same is not written again: it
// keeps its inode and times, gets no backup and no record, and counts as compacted.
TEST_F(CompactionRun, APageAlreadyCompactIsNotWrittenAgain) {
  for (bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backups" : "without backups");
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    host.options.Bak = backups;
    folder.Write("compact.html", "<p>schon kompakt</p>");
    folder.Write("tab.html", "<p>a\tb</p>");  // the tab becomes a blank: same size, new bytes
    struct stat before {};
    stat(folder.Path("compact.html").c_str(), &before);
    host.ListFiles("*.html");
    host.SelectAll();
    const RunResult result = host.Compact(NumberLocale::German());
    EXPECT_EQ(result.file_count, 2);
    EXPECT_EQ(result.already_compact, 1);
    struct stat after {};
    stat(folder.Path("compact.html").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_FALSE(folder.Exists("compact.bak"));
    EXPECT_EQ(host.Settings().ReadText("Extension", BackupRecordKey(folder.Path(), "compact.html"),
                                       "none"),
              "none");
    EXPECT_EQ(folder.Read("tab.html"), "<p>a b</p>");
    EXPECT_EQ(folder.Exists("tab.bak"), backups);
  }
}

// The names that older runs gave their scratch files are pages like any other: one
// left by a run that was killed never stops a later run, and no run leaves one.
TEST_F(CompactionRun, NoScratchFileIsLeftAndNoneLeftOverStopsARun) {
  for (bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backups" : "without backups");
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    host.options.Bak = backups;
    folder.Write("~~~~~~~2.html", "left\r\nover");
    folder.Write("a.html", "a\r\nb");
    host.ListFiles("*.htm*");
    host.SelectAll();
    EXPECT_EQ(host.Compact(NumberLocale::German()).file_count, 2);
    Files expected = {{"~~~~~~~2.html", "left over"}, {"a.html", "ab"}};
    if (backups) expected.insert({{"~~~~~~~2.bak", "left\r\nover"}, {"a.bak", "a\r\nb"}});
    EXPECT_EQ(FolderFiles(folder), expected);
  }
}

TEST_F(CompactionRun, ReplacingABackupNeverDeletesAnotherFile) {
  host_.options.DelBak = true;
  folder_.Write("index.html", "neu\r\n");
  folder_.Write("index.bak", "old backup");
  folder_.Write("INDEX.BAK", "backup of another document");
  Select({"index.html"});
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(folder_.Read("index.bak"), "neu\r\n");
  EXPECT_EQ(folder_.Read("INDEX.BAK"), "backup of another document");
}

TEST_F(CompactionRun, AFileWithTheBackupExtensionIsNotItsOwnBackup) {
  host_.options.DelBak = true;
  folder_.Write("page.bak", "<p>\r\n</p>");
  host_.ListFiles("*.bak");
  host_.SelectAll();
  EXPECT_EQ(RunExpectingError(), "Datei page.bak kann nicht erstellt werden");
  EXPECT_EQ(FolderFiles(folder_), (Files{{"page.bak", "<p>\r\n</p>"}}));
}

// A failure that concerns one page is listed after the summary with its reason, and
// the run goes on with the next page; the summary and the statistics count the rest.
TEST_F(CompactionRun, AFailureOfOnePageIsListedAndTheRunGoesOn) {
  const std::string too_long(255, 'x');  // its backup name is too long for the file system
  folder_.Write("a.html", "a\r\nb");
  folder_.Write(too_long, "c\r\nd");
  folder_.Write("z.html", "e\r\nf");
  host_.items = {"a.html", too_long, "z.html"};
  host_.selected = {true, true, true};
  const RunResult result = host_.Compact(NumberLocale::German());
  EXPECT_EQ(result.file_count, 2);
  EXPECT_EQ(result.end, CommandEnd::kComplete);
  ASSERT_EQ(host_.left.size(), 1u);
  EXPECT_EQ(host_.left[0].reason, Reason::kFailed);
  const Catalogue german(Language::kGerman);
  EXPECT_EQ(Words(german, NumberLocale::German()).Left(Command::kCompact, host_.left[0], "x…"),
            "Datei x… wurde nicht optimiert: Datei " + too_long +
                ".bak kann nicht erstellt werden: I/O-Fehler 36 (der Name ist zu lang)");
  EXPECT_EQ(folder_.Read(too_long), "c\r\nd");
  EXPECT_EQ(folder_.Read("z.html"), "ef");
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", 0), 2);
  EXPECT_EQ(Record(too_long), "none");
}

// A failure that concerns every page ends the run with the summary of what was done
// up to there, then the failure itself: the disk ran full.
TEST_F(CompactionRun, AFailureOfEveryPageEndsTheRunAfterTheSummary) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempFolder folder;
    FaultDisk disk(disk_);
    FakeHost host(disk, folder, "k.ini");
    for (const char* name : {"a.html", "b.html", "c.html"}) folder.Write(name, "x\r\ny");
    host.ListFiles("*.html");
    host.SelectAll();
    disk.FailEvery(FaultDisk::Op::kSync, ENOSPC);
    host.options.Bak = false;
    try {
      host.Compact(NumberLocale::German(), jobs);
      ADD_FAILURE() << "no error";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.What().file, "a.html");
      EXPECT_EQ(Said(error), "I/O-Fehler 28 (kein Platz mehr auf dem Datenträger)");
    }
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].starts_with("Abgebrochen nach 0 von 3 Dateien.\r\r0 "));
    EXPECT_EQ(FolderFiles(folder),
              (Files{{"a.html", "x\r\ny"}, {"b.html", "x\r\ny"}, {"c.html", "x\r\ny"}}));
    EXPECT_FALSE(host.busy);
  }
}

// The compacted file cannot take the item's place when its backup name stays
// taken: the item is not counted, nothing of it stays behind, and the run says so.
TEST_F(CompactionRun, ReportsTheItemsThatCouldNotBeReplaced) {
  struct Case {
    const char* what;
    const char* item;
    void (*block)(const TempFolder& folder);
  } cases[] = {
      {"a folder bears the backup name", "index.html",
       [](const TempFolder& folder) { folder.MakeFolder("index.bak"); }},
      {"a hidden older backup is never deleted", ".page.html",
       [](const TempFolder& folder) { folder.Write(".page.bak", "older"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    host.options.DelBak = true;
    folder.Write(c.item, "a\r\nb");
    folder.Write("other.html", "c\r\nd");
    c.block(folder);
    const Files before = FolderFiles(folder);
    host.items = {c.item, "other.html"};
    host.selected = {true, true};
    const RunResult result = host.Compact(NumberLocale::German());
    EXPECT_EQ(host.left, (std::vector<LeftFile>{{c.item, Reason::kNotReplaced, ""}}));
    EXPECT_EQ(result.file_count, 1);
    EXPECT_EQ(result.before, 8);
    EXPECT_EQ(result.after, 6);
    Files after = before;
    after["other.html"] = "cd";
    after["other.bak"] = "c\r\nd";
    EXPECT_EQ(FolderFiles(folder), after);
    EXPECT_TRUE(host.messages.at(0).starts_with("1 HTML-Datei wurde optimiert.\r"));
  }
}

// The settings file concerns every page: the run ends, the page stays as it was, and
// no scratch file is left behind.
TEST_F(CompactionRun, UnwritableSettingsEndTheRunWithThePageUntouched) {
  WriteFile(host_.Settings().Path(), "");
  chmod(host_.Settings().Path().c_str(), 0444);
  folder_.Write("a.html", "a\r\nb");
  Select();
  EXPECT_EQ(RunExpectingError(),
            "nach " + host_.Settings().Path() + " kann nicht geschrieben werden");
  EXPECT_EQ(FolderFiles(folder_), (Files{{"a.html", "a\r\nb"}}));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_TRUE(host_.messages[0].starts_with("Abgebrochen nach 0 von 1 Dateien.\r\r0 "));
}

TEST_F(CompactionRun, BrokenKilobytesEndTheRunAfterTheFileCountAndTheSummary) {
  host_.Settings().WriteText("Statistics", "kBytes", "3,5 kB");
  folder_.Write("a.html", "a\r\nb");
  Select();
  EXPECT_EQ(RunExpectingError(), "'3,5 kB' ist kein gültiger Fließkommawert");
  EXPECT_EQ(folder_.Read("a.html"), "ab");
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", 0), 1);
  EXPECT_EQ(host_.files_changed, 1);
  EXPECT_TRUE(host_.messages.at(0).starts_with("Abgebrochen nach 1 von 1 Dateien.\r\r1 "));
}

TEST_F(CompactionRun, WorksInTheFolderItIsGivenNotInTheCurrentOne) {
  folder_.MakeFolder("site");
  folder_.Write("site/index.html", kList);
  folder_.Write("index.html", "beside\r\n");
  const Folder site = disk_.OpenFolder(folder_.Path("site"));
  CompactSelected(host_, disk_, site, {"index.html"}, host_.options, host_.Settings(),
                  NumberLocale::German());
  EXPECT_EQ(folder_.Read("site/index.html"), kListCompacted);
  EXPECT_EQ(folder_.Read("site/index.bak"), kList);
  EXPECT_EQ(folder_.Read("index.html"), "beside\r\n");
  EXPECT_EQ(host_.Settings().ReadText("Extension", folder_.Path() + "/site/index.bak", ""),
            ".html");
}

TEST_F(CompactionRun, AStopEndsTheRunAfterTheCurrentItemAndCountsWhatWasDone) {
  for (const char* name : {"a.html", "b.html", "c.html"}) folder_.Write(name, "x\r\ny");
  Select();
  host_.stop_after = 2;
  const RunResult result = host_.Compact(NumberLocale::German());
  EXPECT_EQ(result.file_count, 2);
  EXPECT_EQ(result.before, 8);
  EXPECT_EQ(result.after, 4);
  EXPECT_EQ(folder_.Read("b.html"), "xy");
  EXPECT_EQ(folder_.Read("c.html"), "x\r\ny");
  EXPECT_FALSE(folder_.Exists("c.bak"));
  EXPECT_TRUE(host_.messages.at(0).starts_with(
      "Angehalten nach 2 von 3 Dateien.\r\r2 HTML-Dateien wurden optimiert.\r"));
  EXPECT_EQ(host_.not_reached, std::vector<std::string>{"c.html"});
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", 0), 2);
}

// Records go into the settings file in growing batches ahead of their backups; a run
// that ends early, for whatever reason, takes back those of the pages it did not
// back up, and an older backup's record keeps its value.
TEST_F(CompactionRun, ARunThatEndsEarlyTakesBackTheRecordsItWroteAhead) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "failed");
    TempFolder folder;
    FaultDisk disk(disk_);
    FakeHost host(disk, folder, "k.ini");
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.push_back("p" + std::to_string(1000 + i) + ".html");
      folder.Write(names.back(), "<p>\r\n</p>");
    }
    host.Settings().WriteText("Extension", folder.Path() + "/p1250.bak", ".shtml");
    host.ListFiles("*.html");
    host.SelectAll();
    if (stop) {
      host.stop_after = 20;
      host.Compact(NumberLocale::German());
    } else {
      disk.FailEvery(FaultDisk::Op::kWrite, ENOSPC);
      EXPECT_THROW(host.Compact(NumberLocale::German()), PlatformError);
    }
    size_t backups = 0;
    for (const std::string& name : names) {
      const bool backed_up = folder.Exists(BackupName(name));
      backups += backed_up;
      const std::string record =
          host.Settings().ReadText("Extension", BackupRecordKey(folder.Path(), name), "none");
      EXPECT_EQ(record, backed_up ? ".html" : name == "p1250.html" ? ".shtml" : "none") << name;
    }
    EXPECT_EQ(backups, stop ? 20u : 0u);
  }
}

// A save made while the run works on a page is never lost, whenever it lands and
// however the editor writes it: as a new file renamed over the page, rewritten by
// name, or through a file it opened before the run began on the page. The page
// ends with the saved version; a backup that stays holds the original.
class SavingDisk : public LinuxDisk {
 public:
  enum class How { kRenamed, kRewritten, kThroughOpenFile };
  enum class When { kBeforeTheCommit, kAfterTheBackup, kAfterTheRename };
  // The editor saves into `folder`.
  SavingDisk(const TempFolder& folder, How how, When when)
      : folder_(folder), how_(how), when_(when) {}

  std::optional<EntryStatus> Status(File& file) override {
    // The first look at the open page: the passes begin.
    if (++looks_ == 1 && how_ == How::kThroughOpenFile) {
      editor_ = File(open(folder_.Path("page.html").c_str(), O_WRONLY | O_CLOEXEC));
    }
    return LinuxDisk::Status(file);
  }
  bool NameScratch(ScratchFile& scratch, std::string_view name) override {
    if (when_ == When::kBeforeTheCommit) Save();
    const bool named = LinuxDisk::NameScratch(scratch, name);
    if (named && name == "page.html" && when_ == When::kAfterTheRename) Save();
    return named;
  }
  bool Move(const Folder& folder, std::string_view from, std::string_view to) override {
    if (when_ == When::kBeforeTheCommit) Save();
    const bool moved = LinuxDisk::Move(folder, from, to);
    if (moved && from == "page.html" && when_ == When::kAfterTheBackup) Save();
    return moved;
  }
  bool Exchange(const Folder& folder, std::string_view a, std::string_view b) override {
    const bool exchanged = LinuxDisk::Exchange(folder, a, b);
    if (exchanged && when_ == When::kAfterTheRename) Save();
    return exchanged;
  }

  bool saved = false;

 private:
  static constexpr char kSaved[] = "the saved \r\nversion";
  void Save() {
    if (saved) return;
    saved = true;
    switch (how_) {
      case How::kRenamed:
        folder_.Write("page.new", kSaved);
        std::filesystem::rename(folder_.Path("page.new"), folder_.Path("page.html"));
        break;
      case How::kRewritten:
        folder_.Write("page.html", kSaved);
        break;
      case How::kThroughOpenFile:
        ASSERT_EQ(ftruncate(editor_.Descriptor(), 0), 0);
        ASSERT_EQ(write(editor_.Descriptor(), kSaved, sizeof kSaved - 1),
                  static_cast<ssize_t>(sizeof kSaved - 1));
        break;
    }
  }

  const TempFolder& folder_;
  How how_;
  When when_;
  int looks_ = 0;
  File editor_;
};

TEST_F(CompactionRun, ASaveDuringTheRunIsNeverLost) {
  using How = SavingDisk::How;
  using When = SavingDisk::When;
  const char* hows[] = {"renamed over it", "rewritten by name", "through a file opened before"};
  const char* whens[] = {"before the commit", "after the backup", "after the rename"};
  for (bool backups : {true, false}) {
    for (When when : {When::kBeforeTheCommit, When::kAfterTheBackup, When::kAfterTheRename}) {
      if (!backups && when == When::kAfterTheBackup) continue;
      for (How how : {How::kRenamed, How::kRewritten, How::kThroughOpenFile}) {
        SCOPED_TRACE(std::string(backups ? "with backups" : "without backups") + ", saved " +
                     whens[static_cast<int>(when)] + ", " + hows[static_cast<int>(how)]);
        TempFolder folder;
        SavingDisk disk(folder, how, when);
        FakeHost host(disk, folder, "k.ini");
        host.options.Bak = backups;
        folder.Write("page.html", "first\r\nversion");
        host.ListFiles("*.html");
        host.SelectAll();
        const RunResult result = host.Compact(NumberLocale::German());
        ASSERT_TRUE(disk.saved);
        EXPECT_EQ(folder.Read("page.html"), "the saved \r\nversion");
        // Saved into the compacted file once it had the name: nothing to tell.
        if (result.file_count == 0) {
          EXPECT_EQ(host.left, (std::vector<LeftFile>{{"page.html", Reason::kChanged, ""}}));
        } else {
          EXPECT_TRUE(host.left.empty());
        }
        const std::string record = host.Settings().ReadText(
            "Extension", BackupRecordKey(folder.Path(), "page.html"), "none");
        if (folder.Exists("page.bak")) {
          EXPECT_EQ(folder.Read("page.bak"), "first\r\nversion");
          EXPECT_EQ(record, ".html");
        } else {
          EXPECT_EQ(record, "none");
        }
        for (const auto& [name, bytes] : FolderFiles(folder))
          EXPECT_TRUE(name == "page.html" || name == "page.bak") << "left behind: " << name;
      }
    }
  }
}

// A link is never followed and what is no regular file is never read: such a page is
// left as it is, and named.
TEST_F(CompactionRun, LinksAndFilesThatAreNoRegularFilesAreLeftAndNamed) {
  folder_.MakeFolder("outside");
  folder_.Write("outside/private.html", "private\r\ndata");
  ASSERT_EQ(chmod(folder_.Path("outside/private.html").c_str(), 0600), 0);
  std::filesystem::create_symlink("outside/private.html", folder_.Path("link.html"));
  std::filesystem::create_symlink("/dev/zero", folder_.Path("zero.html"));
  std::filesystem::create_symlink("nowhere.html", folder_.Path("dangling.html"));
  ASSERT_EQ(mkfifo(folder_.Path("fifo.html").c_str(), 0644), 0);
  folder_.Write("page.html", "a\r\nb");
  Select();
  const RunResult result = host_.Compact(NumberLocale::German());
  EXPECT_EQ(result.file_count, 1);
  EXPECT_EQ(host_.left, (std::vector<LeftFile>{{"dangling.html", Reason::kLink, ""},
                                               {"fifo.html", Reason::kNotRegular, ""},
                                               {"link.html", Reason::kLink, ""},
                                               {"zero.html", Reason::kLink, ""}}));
  EXPECT_EQ(folder_.Read("outside/private.html"), "private\r\ndata");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.Path("link.html")));
  EXPECT_FALSE(folder_.Exists("link.bak"));
  EXPECT_EQ(folder_.Read("page.html"), "ab");
}

// The compacted page stands in for the original: its mode and owner go with it.
TEST_F(CompactionRun, TheCompactedPageKeepsTheOriginalsModeAndOwner) {
  for (bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backups" : "without backups");
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    host.options.Bak = backups;
    folder.Write("private.html", "a\r\nb");
    ASSERT_EQ(chmod(folder.Path("private.html").c_str(), 0640), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(folder.Path("private.html").c_str(), 4321, 8765), 0);
    }
    struct stat before {};
    stat(folder.Path("private.html").c_str(), &before);
    host.ListFiles("*.html");
    host.SelectAll();
    host.Compact(NumberLocale::German());
    struct stat after {};
    stat(folder.Path("private.html").c_str(), &after);
    EXPECT_EQ(folder.Read("private.html"), "ab");
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
}

// Two commands in one folder take turns: a run waits while another holds the folder,
// says so once, and gives up when the user asks it to stop.
TEST_F(CompactionRun, ARunWaitsForTheFolderAndCanBeStoppedWhileItWaits) {
  folder_.Write("a.html", "a\r\nb");
  Select();
  const Folder folder = disk_.OpenFolder(folder_.Path());
  FakeHost other(disk_, folder, "other.ini");
  std::optional<FolderLock> held = FolderLock::Take(other, disk_, folder);
  ASSERT_TRUE(held);
  std::atomic<bool> released = false;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    held.reset();
  });
  EXPECT_EQ(host_.Compact(NumberLocale::German()).file_count, 1);
  EXPECT_TRUE(released);
  releaser.join();
  EXPECT_EQ(host_.waited_for, std::vector<std::string>{folder_.Path()});

  held = FolderLock::Take(other, disk_, folder);
  folder_.Write("b.html", "c\r\nd");
  host_.ListFiles("b.html");
  host_.SelectAll();
  host_.stop_after = 0;
  const RunResult stopped = host_.Compact(NumberLocale::German());
  EXPECT_EQ(stopped.end, CommandEnd::kStopped);
  EXPECT_EQ(folder_.Read("b.html"), "c\r\nd");
}

// Everything the run leaves: the folder's files, the settings file (with the
// folder's path taken out) and what the run said and returned.
struct RunOutcome {
  Files files;
  std::string settings;
  std::vector<std::string> questions, messages;
  std::vector<LeftFile> left;
  int file_count = 0;
  bool operator==(const RunOutcome&) const = default;
};

// Enough pages that records are written a batch ahead of the renames; a stop asked
// for after `stop_after` items (none when negative).
RunOutcome CompactWithJobs(int jobs, int stop_after) {
  TempFolder folder;
  LinuxDisk disk;
  std::mt19937 random(11);
  FakeHost host(disk, folder, "k.ini");
  for (int i = 0; i < 300; ++i) {
    std::string page;
    while (page.size() < random() % 9000) page += random() % 3 ? "<p>\tText</p> " : "\r\n";
    folder.Write("page" + std::to_string(i) + ".html", page);
  }
  folder.Write("index.htm", "<p>\r\nhtm</p>");  // shares its backup with index.html
  folder.Write("index.html", "<p>\r\nhtml</p>");
  folder.Write("old.html", "<b>\r\n</b>");
  folder.Write("old.bak", "an older backup");
  folder.Write("keep.html", "<i>\r\n</i>");
  folder.Write("keep.bak", "an older backup to keep");
  folder.Write(".hidden.html", "<p>\r\n</p>");  // its hidden backup blocks it
  folder.Write(".hidden.bak", "hidden");
  folder.Write("one.html", "<p>\r\nein Inhalt, zwei Namen</p>");
  std::filesystem::create_hard_link(folder.Path("one.html"), folder.Path("two.html"));
  folder.Write("neu.html", "<p>\r\nneu</p>");
  folder.Write("neu.bak", "an older backup to replace");
  std::filesystem::create_symlink("neu.bak", folder.Path("zu-neu.link"));
  host.ListFiles("*.htm*");
  host.items.insert(host.items.begin() + 3, ".hidden.html");  // named, as the command line can
  host.items.insert(std::find(host.items.begin(), host.items.end(), "neu.html") + 1, "zu-neu.link");
  host.SelectAll();
  // keep.html: No; .hidden.html: Yes, but its hidden backup stays; neu.html and
  // old.html: Yes.
  host.answers = {false, true, true, true};
  host.stop_after = stop_after;
  RunOutcome outcome;
  const RunResult result = host.Compact(NumberLocale::German(), jobs);
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    if (name != "k.ini" && name != "k.ini.lock") outcome.files[name] = folder.Read(name);
  }
  outcome.settings = folder.Read("k.ini");
  for (size_t at; (at = outcome.settings.find(folder.Path())) != std::string::npos;)
    outcome.settings.replace(at, folder.Path().size(), "<folder>");
  outcome.questions = host.questions;
  outcome.messages = host.messages;
  outcome.left = host.left;
  outcome.file_count = result.file_count;
  return outcome;
}

TEST(CompactionJobs, ManyJobsGiveExactlyWhatOneGives) {
  for (int stop_after : {-1, 150}) {
    SCOPED_TRACE("stop after " + std::to_string(stop_after));
    const RunOutcome one = CompactWithJobs(1, stop_after);
    if (stop_after < 0) {
      ASSERT_EQ(one.questions.size(), 4u);
      ASSERT_EQ(one.files.at("neu.bak"), "<p>\r\nneu</p>");
      ASSERT_EQ(one.left, (std::vector<LeftFile>{{"index.html", Reason::kSharedBackup, "index.htm"},
                                                 {".hidden.html", Reason::kNotReplaced, ""},
                                                 {"zu-neu.link", Reason::kLink, ""}}));
    } else {
      ASSERT_EQ(one.file_count + one.left.size(), static_cast<size_t>(stop_after));
    }
    for (int jobs : {2, 4, 16}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs");
      const RunOutcome many = CompactWithJobs(jobs, stop_after);
      EXPECT_EQ(many.files, one.files);
      EXPECT_EQ(many.settings, one.settings);
      EXPECT_EQ(many.questions, one.questions);
      EXPECT_EQ(many.messages, one.messages);
      EXPECT_EQ(many.left, one.left);
      EXPECT_EQ(many.file_count, one.file_count);
    }
  }
}

// The system's disk, on which the second rewrite of a file fails: with a run of more
// items than the first batch of records, the batch written ahead of the renames.
class SecondUpdateFails : public LinuxDisk {
 public:
  bool UpdateAtomically(const Folder& folder, std::string_view name,
                        const FileChange& change) override {
    // The count covers all calls on this object, not calls for one file. The comma sets errno
    // before false is returned, so the failure carries a reason like a real one; from the third
    // call on, writes succeed again.
    if (++updates_ == 2) return errno = EIO, false;
    return LinuxDisk::UpdateAtomically(folder, name, change);
  }

 private:
  std::atomic<int> updates_{0};  // the batch may be written on a thread of its own
};

TEST(CompactionJobs, ABatchOfRecordsNotWrittenAheadIsWrittenWhenDue) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempFolder folder;
    SecondUpdateFails disk;
    FakeHost host(disk, folder, "k.ini");
    for (int i = 0; i < 100; ++i) folder.Write("p" + std::to_string(i) + ".html", "<p>\r\n</p>");
    host.ListFiles("*.html");
    host.SelectAll();
    EXPECT_EQ(host.Compact(NumberLocale::German(), jobs).file_count, 100);
    for (int i = 0; i < 100; ++i) {
      const std::string name = "p" + std::to_string(i) + ".html";
      EXPECT_EQ(folder.Read(BackupName(name)), "<p>\r\n</p>");
      EXPECT_EQ(host.Settings().ReadText("Extension", BackupRecordKey(folder.Path(), name), "-"),
                ".html")
          << name;
    }
  }
}

// However few threads can be had, the run ends and gives what one job gives: a
// thread start that fails at each start in turn, down to none at all.
TEST(CompactionJobs, AThreadThatCannotBeStartedChangesNothingButTheSpeed) {
  for (int failing = 1; failing <= 12; ++failing) {
    SCOPED_TRACE("thread start " + std::to_string(failing) + " onwards fails");
    TempFolder folder;
    FewThreads disk(failing);
    FakeHost host(disk, folder, "k.ini");
    for (int i = 0; i < 600; ++i) folder.Write("p" + std::to_string(i) + ".html", "<p>\r\n</p>");
    host.ListFiles("*.html");
    host.SelectAll();
    EXPECT_EQ(host.Compact(NumberLocale::German(), 8).file_count, 600);
  }
}

TEST(AddToStatistics, AccumulatesKilobytesInTheLocalesForm) {
  TempFolder folder;
  LinuxDisk disk;
  for (auto [locale, first] :
       {std::pair{NumberLocale::German(), "1,5"}, std::pair{NumberLocale::English(), "1.5"}}) {
    SettingsFile settings(disk, disk.OpenFolder(folder.Path()), std::string(first) + ".ini");
    AddToStatistics(settings, 2, 2000, 464, locale);
    EXPECT_EQ(settings.ReadText("Statistics", "kBytes", ""), first);
    AddToStatistics(settings, 1, 2000, 464, locale);
    EXPECT_EQ(settings.ReadText("Statistics", "kBytes", ""), "3");
    EXPECT_EQ(settings.ReadNumber("Statistics", "HTML", 0), 3);
  }
}

}  // namespace
}  // namespace knappwerk
