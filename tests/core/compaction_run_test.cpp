/*
 * Runs whole compactions against real files in a temporary folder and checks what they leave
 * behind: the pages, their backups, the settings file and the messages shown to the user. A
 * typical test writes files, lists and selects them through a FakeHost, calls Compact, then reads
 * everything back; the fake supplies queued answers and records questions, messages and refreshes.
 * The order of a run is a recurring subject, as several tests end it early and check how far
 * files, records and statistics had got. The later tests compare runs on several jobs with a run
 * on one, and let a settings write fail midway.
 */
#include "core/compaction_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <random>

#include "core/compaction_filter.h"
#include "core/platform_error.h"
#include "tests/core/fake_host.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

// These 45 bytes shrink to the 35 of kListCompacted: four line breaks of two bytes and two tabs
// go, which makes the 10 bytes saved that the first test expects in its summary.
constexpr char kList[] = "<ul>\r\n\t<li>eins</li>\r\n\t<li>zwei</li>\r\n</ul>\r\n";
constexpr char kListCompacted[] = "<ul><li>eins</li><li>zwei</li></ul>";

// Gives a test a folder of its own and a host working in it. Tests that loop over cases build a
// second folder and host inside the loop, so that one case cannot inherit files, records or
// answers from another.
class CompactionRun : public ::testing::Test {
 protected:
  // The settings file sits in a subfolder, which keeps it out of the listing even when a test
  // lists without a pattern. The subfolder is created after the host, so constructing the host
  // must not depend on it being there.
  CompactionRun() : host_(folder_.Path() + "/settings/knappwerk.ini") {
    std::filesystem::create_directory(folder_.Path() + "/settings");
  }

  // Lists the HTML files of the folder and selects `names` (all when empty).
  void Select(std::initializer_list<const char*> names = {}) {
    // The listing fixes which items exist for the run, so tests write their files before calling
    // Select, and names passed to it have to match the patterns here.
    host_.ListFiles("*.htm*;*.shtm*");
    if (names.size() == 0) host_.SelectAll();
    for (const char* name : names) host_.Select(name);
  }
  // The key is built from the backup's name, not the item's, so index.htm and index.html lead to
  // the same record. The default "none" shows up in a failed comparison when no record was
  // written.
  std::string Record(const std::string& item) {
    return host_.Settings().ReadText("Extension", BackupRecordKey(folder_.Path(), item), "none");
  }
  // Returns the error's text so that a test can compare it in one line. A run that succeeds yields
  // "no error", which fails such a comparison visibly; exceptions of other types pass through and
  // fail the test.
  std::string RunExpectingError() {
    try {
      host_.Compact(NumberLocale::German());
    } catch (const PlatformError& error) {
      return error.what();
    }
    return "no error";
  }

  // Must stay declared before host_, because members are initialised in order of declaration and
  // the host's settings path is taken from this folder.
  TempFolder folder_;
  FakeHost host_;
};

TEST_F(CompactionRun, CompactsWithBackupRecordStatisticsAndSummary) {
  WriteFile("index.html", kList);
  Select();
  host_.Compact(NumberLocale::German());

  EXPECT_EQ(ReadFile("index.html"), kListCompacted);
  EXPECT_EQ(ReadFile("index.bak"), kList);
  // The backup's name has lost the original extension, so the record is what lets a restore turn
  // index.bak back into index.html.
  EXPECT_EQ(Record("index.html"), ".html");
  EXPECT_FALSE(Exists(kFirstTempName));
  EXPECT_FALSE(Exists(kSecondTempName));
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", -1), 1);
  // The 10 bytes saved divided by 1024 give 0.009765625, written with the German comma. The
  // percentage in the message is 10 of 45 bytes, rounded to 22,22.
  EXPECT_EQ(host_.Settings().ReadText("Statistics", "kBytes", ""), "0,009765625");
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0],
            "1 HTML-Datei wurde optimiert.\r\rVorher:\t\t45 Byte\rNachher:\t35 Byte\r"
            "___________________________\rErsparnis:\t 10 Byte (22,22%)\r\r"
            "Bak-Datei(n) wurde(n) erstellt.");
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_FALSE(host_.busy);
}

// Answering No keeps the old backup, and with it the record it had (none or
// another extension), so that a restore still gives it its own name.
TEST_F(CompactionRun, ExistingBackup) {
  struct Case {
    const char* what;
    bool del_bak;
    // One entry is used up for each question. The DelBak case has none queued, as it must not ask.
    std::deque<bool> answers;
    const char* record_before;  // nullptr: none
    size_t questions;
    const char* backup_afterwards;
    const char* record_afterwards;  // "": none
  } cases[] = {
      {"answer Yes replaces the old backup", false, {true}, nullptr, 1, "<p>\r\nneu</p>", ".html"},
      {"answer No keeps the old backup", false, {false}, nullptr, 1, "old backup", ""},
      {"answer No keeps the old backup's record", false, {false}, ".htm", 1, "old backup", ".htm"},
      {"DelBak replaces without asking", true, {}, ".htm", 0, "<p>\r\nneu</p>", ".html"},
  };
  for (const Case& c : cases) {
    // The new folder becomes the current one, which is why the relative names below refer to this
    // case's files and not to the fixture's.
    TempFolder folder;
    FakeHost host(folder.Path() + "/k.ini");
    const std::string key = folder.Path() + "/index.bak";
    host.options.DelBak = c.del_bak;
    host.answers = c.answers;
    if (c.record_before) host.Settings().WriteText("Extension", key, c.record_before);
    WriteFile("index.bak", "old backup");
    WriteFile("index.html", "<p>\r\nneu</p>");
    host.ListFiles("*.htm*");
    host.SelectAll();
    host.Compact(NumberLocale::German());
    EXPECT_EQ(host.questions.size(), c.questions) << c.what;
    if (c.questions) {
      EXPECT_EQ(host.questions[0],
                "Soll die bereits vorhandene Bak-Datei von \r»index.html« überschrieben werden?");
    }
    EXPECT_EQ(ReadFile("index.bak"), c.backup_afterwards) << c.what;
    // The page is compacted in every case. Answering No refuses the new backup, not the
    // compaction, so the page's earlier text is then kept nowhere.
    EXPECT_EQ(ReadFile("index.html"), "<p> neu</p>") << c.what;
    EXPECT_EQ(host.Settings().ReadText("Extension", key, ""), c.record_afterwards) << c.what;
  }
}

TEST_F(CompactionRun, WithoutBackupsTheItemIsReplacedAndNothingRecorded) {
  host_.options.Bak = false;
  WriteFile("a.htm", "x\r\ny");
  Select();
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(ReadFile("a.htm"), "xy");
  EXPECT_FALSE(Exists("a.bak"));
  EXPECT_TRUE(host_.Settings().ReadRecords("Extension").empty());
  EXPECT_TRUE(host_.messages.at(0).ends_with("Bak-Datei(n) wurde(n) nicht erstellt."));
}

TEST_F(CompactionRun, ItemsSharingABackupNameAskAndRecordTheLastExtension) {
  WriteFile("index.htm", "1");
  WriteFile("index.html", "2");
  // A single answer is enough: index.htm finds no backup and creates index.bak, then index.html
  // finds that one and asks. Yes replaces the "1" with "2" and changes the record from .htm to
  // .html.
  host_.answers = {true};
  Select();
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(ReadFile("index.bak"), "2");
  EXPECT_EQ(Record("index.htm"), ".html");
  EXPECT_TRUE(host_.messages.at(0).starts_with("2 HTML-Dateien wurden optimiert.\r"));
}

TEST_F(CompactionRun, WithoutSpaceOnlyTheFirstPassRuns) {
  host_.options.Space = false;
  WriteFile("list.html", kList);
  WriteFile("empty.html", "");
  Select();
  host_.Compact(NumberLocale::German());
  // The expected text comes from the first pass itself, so this test checks which passes run and
  // leaves the pass's exact output to other tests.
  EXPECT_EQ(ReadFile("list.html"), WhitespacePass(kList));
  EXPECT_EQ(ReadFile("empty.html"), "");
  EXPECT_FALSE(Exists(kFirstTempName));
}

// With zero bytes before and after, the percentage would be a division by zero; the run has to
// report 0.00 instead. The English locale also shows the decimal point in the summary.
TEST_F(CompactionRun, EmptySelectionTotalsGiveNoSaving) {
  WriteFile("empty.html", "");
  Select();
  host_.Compact(NumberLocale::English());
  EXPECT_NE(host_.messages.at(0).find("Ersparnis:\t 0 Byte (0.00%)"), std::string::npos);
}

TEST_F(CompactionRun, RootFolderRecordKeyHoldsTwoSlashes) {
  WriteFile("start.htm", "x");
  Select();
  // Changed after the listing, so the item is still found. The key is the folder, a slash and the
  // backup name, here "/" + "/" + "start.bak", and it must keep both slashes to match what a
  // restore looks up.
  host_.folder = "/";
  host_.options.Bak = true;
  // The files live in the current folder; only the key is formed from the folder.
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(host_.Settings().ReadText("Extension", "//start.bak", ""), ".htm");
}

TEST_F(CompactionRun, ReadOnlyFileStopsTheRunBeforeAnythingChanges) {
  WriteFile("a.html", "a\r\nb");
  WriteFile("b.html", "c\r\nd");
  // The unwritable file comes second on purpose. If access were checked item by item, a.html would
  // already be compacted when the error appears.
  chmod("b.html", 0444);
  Select();
  EXPECT_EQ(RunExpectingError(), "Dateizugriff verweigert");
  EXPECT_EQ(ReadFile("a.html"), "a\r\nb");
  EXPECT_FALSE(Exists("a.bak"));
  EXPECT_FALSE(host_.busy);
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(CompactionRun, ATemporaryFileAmongTheItemsIsNeverCut) {
  for (const char* temp : {kFirstTempName, kSecondTempName}) {
    TempFolder folder;
    FakeHost host(folder.Path() + "/k.ini");
    WriteFile(temp, "left\r\nover");
    // Refused before anything changes, not after the items listed before it.
    WriteFile("a.html", "a\r\nb");
    host.ListFiles();
    host.SelectAll();
    try {
      host.Compact(NumberLocale::German());
      // Reached only when Compact returns normally. Without it, a run that wrongly accepted the
      // item could pass through the try block unnoticed.
      ADD_FAILURE() << temp << " was compacted into itself";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.what(), FormatMessage("Datei %s kann nicht erstellt werden", temp));
    }
    EXPECT_EQ(ReadFile(temp), "left\r\nover") << temp;
    EXPECT_EQ(ReadFile("a.html"), "a\r\nb") << temp;
    EXPECT_FALSE(Exists("a.bak")) << temp;
  }
}

TEST_F(CompactionRun, ReplacingABackupNeverDeletesAnotherFile) {
  host_.options.DelBak = true;
  WriteFile("index.html", "neu");
  WriteFile("index.bak", "old backup");
  // File names differ by case on this system, so these are two separate files. A lookup of the
  // backup that ignored case could delete the wrong one.
  WriteFile("INDEX.BAK", "backup of another document");
  Select({"index.html"});
  host_.Compact(NumberLocale::German());
  EXPECT_EQ(ReadFile("index.bak"), "neu");
  EXPECT_EQ(ReadFile("INDEX.BAK"), "backup of another document");
}

TEST_F(CompactionRun, AFileWithTheBackupExtensionIsNotItsOwnBackup) {
  // The backup name of page.bak is page.bak itself. With DelBak set, clearing the way for the
  // backup would delete the very item being compacted, so the run has to refuse it.
  host_.options.DelBak = true;
  WriteFile("page.bak", "<p>\r\n</p>");
  host_.ListFiles("*.bak");
  host_.SelectAll();
  EXPECT_EQ(RunExpectingError(), "Datei page.bak kann nicht erstellt werden");
  EXPECT_EQ(ReadFile("page.bak"), "<p>\r\n</p>");
  EXPECT_FALSE(Exists(kFirstTempName));
}

TEST_F(CompactionRun, ABackupThatCannotBeMadeEndsTheRunWithTheItemKept) {
  // 255 bytes is the usual limit for one name on Linux. The item itself fits, but with .bak added
  // it reaches 259, so making the backup fails although nothing occupies that name.
  const std::string name(255, 'x');  // its backup name is too long for the file system
  WriteFile(name, "a\r\nb\r\nc");
  host_.ListFiles();
  host_.SelectAll();
  EXPECT_EQ(RunExpectingError(),
            FormatMessage("Datei %s kann nicht erstellt werden", name + ".bak"));
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(ReadFile(name), "a\r\nb\r\nc");
}

// The compacted file cannot take the item's place when its backup name stays
// taken: the item is not counted, nothing of it stays behind, and the run says so.
TEST_F(CompactionRun, ReportsTheItemsThatCouldNotBeReplaced) {
  struct Case {
    const char* what;
    const char* item;
    void (*block)();
  } cases[] = {
      {"a folder bears the backup name", "index.html",
       [] { std::filesystem::create_directory("index.bak"); }},
      {"a hidden older backup is never deleted", ".page.html",
       [] { WriteFile(".page.bak", "older"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FakeHost host(folder.Path() + "/k.ini");
    host.options.DelBak = true;
    WriteFile(c.item, "a\r\nb");
    WriteFile("other.html", "c\r\nd");
    c.block();
    // The items are set directly instead of listed, so that the hidden page takes part too. The
    // selection is a parallel list and needs one entry per item.
    host.items = {c.item, "other.html"};
    host.selected = {true, true};
    const RunResult result = host.Compact(NumberLocale::German());
    EXPECT_EQ(result.not_replaced, std::vector<std::string>{c.item});
    EXPECT_EQ(result.file_count, 1);
    EXPECT_EQ(result.before, 8);
    // The item that was not replaced counts with its old size on both sides: 4 + 4 bytes before, 4
    // + 2 after. It therefore adds nothing to the saving, and it is left out of file_count.
    EXPECT_EQ(result.after, 6);
    EXPECT_EQ(ReadFile(c.item), "a\r\nb");
    EXPECT_EQ(ReadFile("other.html"), "cd");
    EXPECT_FALSE(Exists(kFirstTempName));
    EXPECT_FALSE(Exists(kSecondTempName));
    EXPECT_TRUE(host.messages.at(0).starts_with("1 HTML-Datei wurde optimiert.\r"));
  }
}

TEST_F(CompactionRun, UnwritableSettingsLeaveTheItemUntouched) {
  // The file has to exist before chmod can make it read-only.
  WriteFile(host_.Settings().Path(), "");
  chmod(host_.Settings().Path().c_str(), 0444);
  WriteFile("a.html", "a\r\nb");
  Select();
  EXPECT_EQ(RunExpectingError(),
            "nach " + host_.Settings().Path() + " kann nicht geschrieben werden");
  EXPECT_EQ(ReadFile("a.html"), "a\r\nb");
  EXPECT_FALSE(Exists("a.bak"));
  // The compacted text was ready when writing the record failed. This pins the order: compact,
  // record, and only then rename, so a backup cannot appear without its record.
  EXPECT_EQ(ReadFile(kSecondTempName), "ab");
}

TEST_F(CompactionRun, BrokenKilobytesEndTheRunAfterTheFileCount) {
  // The decimal point is not valid in the German form, so reading the old total fails. By then the
  // page has been replaced and the file count stored, but the refresh and the summary are still to
  // come.
  host_.Settings().WriteText("Statistics", "kBytes", "3.5");
  WriteFile("a.html", "a\r\nb");
  Select();
  EXPECT_EQ(RunExpectingError(), "'3.5' ist kein gültiger Fließkommawert");
  EXPECT_EQ(ReadFile("a.html"), "ab");
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", 0), 1);
  EXPECT_EQ(host_.refreshes, 0);
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(CompactionRun, WorksInTheFolderItIsGivenNotInTheCurrentOne) {
  std::filesystem::create_directory("site");
  WriteFile("site/index.html", kList);
  WriteFile("index.html", "beside\r\n");
  // Calls the run directly with an opened folder, passing by the host's own folder. A file of the
  // same name in the current folder would reveal any path resolved against the wrong place.
  const Folder site = Folder::Open("site");
  CompactSelected(host_, SystemDisk(), site, {"index.html"}, host_.options, host_.Settings(),
                  NumberLocale::German());
  EXPECT_EQ(ReadFile("site/index.html"), kListCompacted);
  EXPECT_EQ(ReadFile("site/index.bak"), kList);
  EXPECT_EQ(ReadFile("index.html"), "beside\r\n");
  EXPECT_EQ(host_.Settings().ReadText("Extension", folder_.Path() + "/site/index.bak", ""),
            ".html");
}

TEST_F(CompactionRun, AStopEndsTheRunAfterTheCurrentItemAndCountsWhatWasDone) {
  for (const char* name : {"a.html", "b.html", "c.html"}) WriteFile(name, "x\r\ny");
  Select();
  host_.stop_after = 2;
  const RunResult result = host_.Compact(NumberLocale::German());
  EXPECT_EQ(result.file_count, 2);
  // Two items of 4 bytes each, shrunk to 2 bytes each. The third page is in neither total,
  // although it was selected.
  EXPECT_EQ(result.before, 8);
  EXPECT_EQ(result.after, 4);
  EXPECT_EQ(ReadFile("b.html"), "xy");
  EXPECT_EQ(ReadFile("c.html"), "x\r\ny");
  EXPECT_FALSE(Exists("c.bak"));
  EXPECT_TRUE(host_.messages.at(0).starts_with("2 HTML-Dateien wurden optimiert.\r"));
  EXPECT_EQ(host_.Settings().ReadNumber("Statistics", "HTML", 0), 2);
}

// Records go into the settings file in growing batches ahead of their backups; a
// run that ends early must not have changed the record of an older backup.
TEST_F(CompactionRun, RecordsWrittenAheadNeverChangeAnOlderBackupsRecord) {
  const std::string too_long(255, 'x');  // its backup name is too long: the run ends there
  for (const std::string& name : {std::string("b1.html"), std::string("b2.html"),
                                  std::string("b3.html"), too_long, std::string("index.html")}) {
    WriteFile(name, "<p>\r\n</p>");
  }
  // This backup belongs to index.htm, and index.html comes after the item that ends the run. If
  // its record were written ahead as .html, a restore would give the old backup the wrong name.
  WriteFile("index.bak", "backup of index.htm");
  host_.Settings().WriteText("Extension", folder_.Path() + "/index.bak", ".htm");
  host_.options.DelBak = true;
  host_.items = {"b1.html", "b2.html", "b3.html", too_long, "index.html"};
  host_.selected.assign(5, true);
  EXPECT_EQ(RunExpectingError(),
            FormatMessage("Datei %s kann nicht erstellt werden", too_long + ".bak"));
  EXPECT_EQ(Record("index.html"), ".htm");
  EXPECT_EQ(Record("b3.html"), ".html");
  EXPECT_EQ(ReadFile("index.html"), "<p>\r\n</p>");
}

// Everything the run leaves: the folder's files, the settings file (with the
// folder's path taken out) and what the run said and returned.
struct RunOutcome {
  std::map<std::string, std::string> files;
  std::string settings;
  std::vector<std::string> questions, messages, not_replaced;
  int file_count = 0;
  bool operator==(const RunOutcome&) const = default;
};

// Enough pages that records are written a batch ahead of the renames; a stop asked
// for after `stop_after` items (none when negative).
RunOutcome CompactWithJobs(int jobs, int stop_after) {
  TempFolder folder;
  // The fixed seed makes each call write the same pages, without which the outcomes of two calls
  // could not be compared.
  std::mt19937 random(11);
  FakeHost host(folder.Path() + "/k.ini");
  for (int i = 0; i < 300; ++i) {
    // The length limit is drawn anew before each piece, so long pages are rare: at 900 bytes about
    // one draw in ten already stops. The uneven sizes give the jobs uneven work, which lets them
    // finish out of order.
    std::string page;
    while (page.size() < random() % 9000) page += random() % 3 ? "<p>\tText</p> " : "\r\n";
    WriteFile("page" + std::to_string(i) + ".html", page);
  }
  WriteFile("index.htm", "<p>\r\nhtm</p>");  // shares its backup with index.html
  WriteFile("index.html", "<p>\r\nhtml</p>");
  WriteFile("old.html", "<b>\r\n</b>");
  WriteFile("old.bak", "an older backup");
  WriteFile("keep.html", "<i>\r\n</i>");
  WriteFile("keep.bak", "an older backup to keep");
  WriteFile(".hidden.html", "<p>\r\n</p>");  // its hidden backup blocks it
  WriteFile(".hidden.bak", "hidden");
  WriteFile("one.html", "<p>\r\nein Inhalt, zwei Namen</p>");
  // Both names lead to the same content on disk, so compacting one must not change what the other
  // reads, whichever job gets there first.
  std::filesystem::create_hard_link("one.html", "two.html");
  WriteFile("neu.html", "<p>\r\nneu</p>");
  WriteFile("neu.bak", "an older backup to replace");
  // A job that read the link ahead of time would see the older backup, while a single job sees
  // what neu.html left there. The results agree only if the run takes this dependency into
  // account.
  std::filesystem::create_symlink("neu.bak", "zu-neu.link");  // neu.html takes its place
  host.ListFiles("*.htm*");
  host.items.insert(host.items.begin() + 3, ".hidden.html");  // named, as the command line can
  // Right after the item that changes the file it leads to.
  host.items.insert(std::find(host.items.begin(), host.items.end(), "neu.html") + 1, "zu-neu.link");
  host.SelectAll();
  // Five items meet a taken backup name: index.html, keep.html, .hidden.html, neu.html and
  // old.html. The answers are handed out in the order of asking, so questions asked out of turn
  // would change which backups survive.
  host.answers = {true, false, true, true, false};
  host.stop_after = stop_after;
  RunOutcome outcome;
  const RunResult result = host.Compact(NumberLocale::German(), jobs);
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    // The settings file is compared separately, because its keys contain the folder's path, which
    // differs from call to call. The lock file is no result of the run.
    const std::string name = entry.path().filename().string();
    if (name != "k.ini" && name != "k.ini.lock") outcome.files[name] = ReadFile(name);
  }
  outcome.settings = ReadFile("k.ini");
  for (size_t at; (at = outcome.settings.find(folder.Path())) != std::string::npos;)
    outcome.settings.replace(at, folder.Path().size(), "<folder>");
  outcome.questions = host.questions;
  outcome.messages = host.messages;
  outcome.not_replaced = result.not_replaced;
  outcome.file_count = result.file_count;
  return outcome;
}

TEST(CompactionJobs, ManyJobsGiveExactlyWhatOneGives) {
  for (int stop_after : {-1, 150}) {
    SCOPED_TRACE("stop after " + std::to_string(stop_after));
    const RunOutcome one = CompactWithJobs(1, stop_after);
    if (stop_after < 0) {
      // These checks make sure the single-job run really meets the awkward cases; otherwise the
      // comparisons below could agree without testing them.
      ASSERT_EQ(one.questions.size(), 5u);
      ASSERT_EQ(one.files.at("neu.bak"), "<p>\r\nneu</p>");
      ASSERT_EQ(one.not_replaced, std::vector<std::string>{".hidden.html"});
    } else {
      // A stop counts items handled, whether or not they could be replaced, so both groups
      // together make up the 150.
      ASSERT_EQ(one.file_count + one.not_replaced.size(), static_cast<size_t>(stop_after));
    }
    for (int jobs : {2, 4, 16}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs");
      const RunOutcome many = CompactWithJobs(jobs, stop_after);
      // Compared part by part, so that a failure names what differs.
      EXPECT_EQ(many.files, one.files);
      EXPECT_EQ(many.settings, one.settings);
      EXPECT_EQ(many.questions, one.questions);
      EXPECT_EQ(many.messages, one.messages);
      EXPECT_EQ(many.not_replaced, one.not_replaced);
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
    // Created anew for each number of jobs, since its count would otherwise already be past the
    // failing call. It is declared before the host, which uses it, and so outlives it.
    SecondUpdateFails disk;
    FakeHost host(folder.Path() + "/k.ini", disk);
    for (int i = 0; i < 100; ++i) WriteFile("p" + std::to_string(i) + ".html", "<p>\r\n</p>");
    host.ListFiles("*.html");
    host.SelectAll();
    // All 100 pages must be done: failing to write records early is not an error as long as they
    // can still be written before they are needed.
    EXPECT_EQ(host.Compact(NumberLocale::German(), jobs).file_count, 100);
    for (int i = 0; i < 100; ++i) {
      const std::string name = "p" + std::to_string(i) + ".html";
      EXPECT_EQ(ReadFile(BackupName(name)), "<p>\r\n</p>");
      EXPECT_EQ(host.Settings().ReadText("Extension", BackupRecordKey(folder.Path(), name), "-"),
                ".html")
          << name;
    }
  }
}

TEST(AddToStatistics, AccumulatesKilobytesInTheLocalesForm) {
  TempFolder folder;
  for (auto [locale, first] :
       {std::pair{NumberLocale::German(), "1,5"}, std::pair{NumberLocale::English(), "1.5"}}) {
    SettingsFile settings(folder.Path() + "/" + first + ".ini");
    // 2000 - 464 = 1536 bytes saved, which is 1.5 kilobytes. The second call has to read that text
    // back in the same locale before adding another 1.5, and the sum is written as "3" without
    // decimals.
    AddToStatistics(settings, 2, 2000, 464, locale);
    EXPECT_EQ(settings.ReadText("Statistics", "kBytes", ""), first);
    AddToStatistics(settings, 1, 2000, 464, locale);
    EXPECT_EQ(settings.ReadText("Statistics", "kBytes", ""), "3");
    EXPECT_EQ(settings.ReadNumber("Statistics", "HTML", 0), 3);
  }
}

}  // namespace
}  // namespace knappwerk
