#include "core/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/compaction_run.h"
#include "core/file_names.h"
#include "core/platform_error.h"
#include "tests/core/fake_host.h"
#include "tests/core/fault_disk.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

using Contents = std::map<std::string, std::string>;

constexpr char kSettingsFolder[] = "settings";
constexpr char kFolderMark[] = "<folder>";

// Every entry of the current folder but the settings folder, with its bytes.
Contents FolderContents() {
  Contents contents;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == kSettingsFolder) continue;
    contents[name] = entry.is_directory() ? kFolderMark : ReadFile(name);
  }
  return contents;
}

void Create(const Contents& contents) {
  for (const auto& [name, bytes] : contents) {
    if (bytes == kFolderMark)
      std::filesystem::create_directory(name);
    else
      WriteFile(name, bytes);
  }
}

class FileCommands : public ::testing::Test {
 protected:
  FileCommands() : host_(folder_.Path() + "/" + kSettingsFolder + "/knappwerk.ini") {
    std::filesystem::create_directory(kSettingsFolder);
    std::filesystem::create_directory(trash_);
    host_.trash.folder = trash_;
  }
  // What went to the trash, with its bytes.
  Contents Trashed() const {
    Contents contents;
    for (const auto& entry : std::filesystem::directory_iterator(trash_))
      contents[entry.path().filename().string()] = ReadFile(entry.path().string());
    return contents;
  }

  void SetRecord(const std::string& item, const std::string& extension) {
    host_.Settings().WriteText("Extension", JoinPath(folder_.Path(), item), extension);
  }
  std::string Record(const std::string& item) {
    return host_.Settings().ReadText("Extension", JoinPath(folder_.Path(), item), "none");
  }
  // Lists the backups of the folder and selects `names`.
  void SelectBackups(std::initializer_list<const char*> names) {
    host_.ListFiles("*.bak");
    for (const char* name : names) host_.Select(name);
  }

  TempFolder folder_;
  std::string trash_ = folder_.Path() + "/" + kSettingsFolder + "/Trash";
  FakeHost host_;
};

TEST_F(FileCommands, RestoreGivesBackEveryOriginalAfterCompaction) {
  // Making room removes only the base name's ".htm*" documents: the compacted
  // page.shtml or README keeps the name taken until the user deletes it.
  struct Case {
    const char* name;
    bool needs_delete;
  } cases[] = {
      {"page.htm", false},     {"page.html", false},       {"page.shtml", true},
      {"README", true},        {"my.page.v2.html", false}, {"mit Leerzeichen.html", false},
      {"caf\xe9.html", false},
  };
  const std::string original = "<ul>\r\n\t<li>eins</li> <li>zwei</li>\r\n</ul>\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::filesystem::create_directory(kSettingsFolder);
    FakeHost host(folder.Path() + "/" + kSettingsFolder + "/knappwerk.ini");
    WriteFile(c.name, original);
    host.items = {c.name};
    host.selected = {true};
    host.Compact(NumberLocale::German());
    const std::string backup = BackupName(c.name);
    const std::string compacted = ReadFile(c.name);
    ASSERT_NE(compacted, original);
    ASSERT_EQ(ReadFile(backup), original);

    host.items = {backup};
    host.selected = {true};
    if (c.needs_delete) {
      EXPECT_EQ(host.RestoreCount(), 0);
      EXPECT_EQ(FolderContents(), (Contents{{c.name, compacted}, {backup, original}}));
      host.items = {c.name};
      host.selected = {true};
      // This host has no trash: the second Yes deletes the page for good.
      host.answers = {true, true};
      host.Delete();
      host.items = {backup};
      host.selected = {true};
    }
    EXPECT_EQ(host.RestoreCount(), 1);
    EXPECT_EQ(FolderContents(), (Contents{{c.name, original}}));
    EXPECT_EQ(host.Settings().ReadRecords("Extension"), std::vector<std::string>{});
    EXPECT_EQ(host.messages.back(), "1 Datei wurde erfolgreich de-bakt.");
  }
}

TEST_F(FileCommands, RestoreMakesRoomForTheRecordedName) {
  struct Case {
    const char* what;
    const char* backup;
    const char* record;  // nullptr: none
    Contents before;
    Contents after;
  } cases[] = {
      {"page.htm and page.html both go, the backup becomes page.htm",
       "page.bak",
       ".htm",
       {{"page.bak", "B"}, {"page.htm", "C1"}, {"page.html", "C2"}, {"pagex.htm", "X"}},
       {{"page.htm", "B"}, {"pagex.htm", "X"}}},
      {"without a record the backup becomes page.html",
       "page.bak",
       nullptr,
       {{"page.bak", "B"}, {"page.htm", "C"}},
       {{"page.html", "B"}}},
      {"an empty record gives the base name alone",
       "page.bak",
       "",
       {{"page.bak", "B"}, {"page.html", "C"}},
       {{"page", "B"}}},
      {"the extension's letter case does not matter, the base name's does",
       "page.bak",
       ".HTML",
       {{"page.bak", "B"}, {"page.HTM", "C"}, {"PAGE.htm", "other document"}},
       {{"page.HTML", "B"}, {"PAGE.htm", "other document"}}},
      {"several dots: only my.page's documents go",
       "my.page.bak",
       ".html",
       {{"my.page.bak", "B"}, {"my.page.html", "C"}, {"my.html", "M"}},
       {{"my.page.html", "B"}, {"my.html", "M"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    std::filesystem::create_directory(kSettingsFolder);
    FakeHost host(folder.Path() + "/" + kSettingsFolder + "/knappwerk.ini");
    Create(c.before);
    const std::string key = JoinPath(folder.Path(), c.backup);
    if (c.record) host.Settings().WriteText("Extension", key, c.record);
    host.ListFiles("*.bak");
    host.SelectAll();

    EXPECT_EQ(host.RestoreCount(), 1);
    EXPECT_EQ(FolderContents(), c.after);
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), "none");
  }
}

// Making room cannot remove a page.shtml, a folder or a file without extension, so
// the rename would fail: the compacted documents must not be deleted for nothing.
TEST_F(FileCommands, RestoreLeavesABackupAloneWhenItsNameStaysTaken) {
  struct Case {
    const char* record;
    const char* blocker;
    Contents before;
  } cases[] = {
      {".shtml",
       "page.shtml",
       {{"page.bak", "B"}, {"page.shtml", "S"}, {"page.htm", "C1"}, {"page.html", "C2"}}},
      {".shtml",
       "page.shtml",
       {{"page.bak", "B"}, {"page.shtml", kFolderMark}, {"page.html", "C"}}},
      {"", "page", {{"page.bak", "B"}, {"page", "P"}, {"page.htm", "C"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("record \"") + c.record + "\" with " + c.blocker);
    TempFolder folder;
    std::filesystem::create_directory(kSettingsFolder);
    FakeHost host(folder.Path() + "/" + kSettingsFolder + "/knappwerk.ini");
    Create(c.before);
    const std::string key = JoinPath(folder.Path(), "page.bak");
    host.Settings().WriteText("Extension", key, c.record);
    host.ListFiles("*.bak");
    host.SelectAll();

    EXPECT_EQ(host.RestoreCount(), 0);
    EXPECT_EQ(FolderContents(), c.before);
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), c.record);
    EXPECT_EQ(host.messages, std::vector<std::string>{"0 Datei wurde erfolgreich de-bakt."});

    // Once the blocking name is gone, the next run restores the backup.
    std::filesystem::remove(c.blocker);
    host.ListFiles("*.bak");
    host.SelectAll();
    EXPECT_EQ(host.RestoreCount(), 1);
    EXPECT_EQ(ReadFile(c.blocker), "B");
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), "none");
  }
}

TEST_F(FileCommands, RestoreTreatsADanglingLinkAsATakenName) {
  TempFolder folder;
  FakeHost host(folder.Path() + "/knappwerk.ini");
  WriteFile("page.bak", "B");
  WriteFile("page.html", "C");
  std::filesystem::create_symlink("gone.shtml", "page.shtml");
  host.Settings().WriteText("Extension", JoinPath(folder.Path(), "page.bak"), ".shtml");
  host.ListFiles("*.bak");
  host.SelectAll();
  EXPECT_EQ(host.RestoreCount(), 0);
  EXPECT_EQ(ReadFile("page.html"), "C");
  EXPECT_EQ(ReadFile("page.bak"), "B");
}

TEST_F(FileCommands, RestoreMatchesTheBackupNameLiterally) {
  Create({{"*.bak", "star backup"},
          {"a?.bak", "question backup"},
          {"*.html", "star compacted"},
          {"a?.htm", "question compacted"},
          {"ab.html", "A"},
          {"index.html", "I"},
          {"x.htm", "X"}});
  SelectBackups({"*.bak", "a?.bak"});
  EXPECT_EQ(host_.RestoreCount(), 2);
  EXPECT_EQ(FolderContents(), (Contents{{"*.html", "star backup"},
                                        {"a?.html", "question backup"},
                                        {"ab.html", "A"},
                                        {"index.html", "I"},
                                        {"x.htm", "X"}}));
}

// In the root folder a key starts with two slashes, as the compaction run writes it.
TEST_F(FileCommands, RestoreFindsRootFolderRecords) {
  FakeHost host(host_.Settings().Path());
  host.folder = "/";
  EXPECT_EQ(JoinPath("/", "page.bak"), "//page.bak");
  Create({{"page.bak", "B"}, {"page.htm", "C"}, {"other.bak", "O"}});
  host.Settings().WriteText("Extension", "//page.bak", ".htm");
  host.Settings().WriteText("Extension", "/other.bak", ".htm");
  host.items = {"other.bak", "page.bak"};
  host.selected = {true, true};

  EXPECT_EQ(host.RestoreCount(), 2);
  EXPECT_EQ(FolderContents(), (Contents{{"other.html", "O"}, {"page.htm", "B"}}));
  EXPECT_EQ(host.Settings().ReadRecords("Extension"), std::vector<std::string>{"/other.bak=.htm"});
}

TEST_F(FileCommands, RestoreCountsInItsMessage) {
  struct Case {
    Contents before;
    const char* message;
    Contents after;
  } cases[] = {
      {{{"a.bak", "A"}, {"a.html", kFolderMark}, {"z.bak", "Z"}},
       "0 Datei wurde erfolgreich de-bakt.",
       {{"a.bak", "A"}, {"a.html", kFolderMark}, {"z.bak", "Z"}}},
      {{{"a.bak", "A"}, {"z.bak", "Z"}},
       "1 Datei wurde erfolgreich de-bakt.",
       {{"a.html", "A"}, {"z.bak", "Z"}}},
      {{{"a.bak", "A"},
        {"b.bak", "B"},
        {"c.bak", "C"},
        {"c.htm", "C0"},
        {"z.bak", "Z"},
        {"z.html", "Z0"}},
       "3 Dateien wurden erfolgreich de-bakt.",
       {{"a.html", "A"}, {"b.html", "B"}, {"c.html", "C"}, {"z.bak", "Z"}, {"z.html", "Z0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    std::filesystem::create_directory(kSettingsFolder);
    FakeHost host(folder.Path() + "/" + kSettingsFolder + "/knappwerk.ini");
    Create(c.before);
    host.mask = "*.bak";
    host.ListFiles(host.mask);
    host.SelectAll();
    host.selected.back() = false;  // z.bak
    host.items.push_back("unlisted.bak");
    host.selected.push_back(false);

    host.RestoreCount();
    EXPECT_EQ(FolderContents(), c.after);
    EXPECT_EQ(host.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_FALSE(host.busy);
    EXPECT_EQ(host.items, [&] {
      std::vector<std::string> baks;
      for (const auto& [name, bytes] : c.after)
        if (name.ends_with(".bak")) baks.push_back(name);
      return baks;
    }());
  }
}

TEST_F(FileCommands, RestoreReportsWhatItRestoredAndWhatNot) {
  Create({{"a.bak", "A"}, {"b.bak", "B"}, {"b.html", kFolderMark}, {"c.bak", "C"}});
  host_.ListFiles("*.bak");
  host_.SelectAll();
  const RestoreResult result = host_.Restore();
  EXPECT_EQ(result.restored, (std::vector<std::string>{"a.bak", "c.bak"}));
  EXPECT_EQ(result.not_restored, std::vector<std::string>{"b.bak"});
  EXPECT_EQ(host_.messages, std::vector<std::string>{"2 Dateien wurden erfolgreich de-bakt."});
}

// More backups than the replaced documents let go of in one batch, or than wait at
// once: each page gets its backup's bytes, every record goes, and no replaced
// document stays open behind the command.
TEST_F(FileCommands, RestoreOfManyBackupsLetsGoOfEveryReplacedDocument) {
  constexpr int kPages = 400;
  Contents before, after;
  for (int i = 0; i < kPages; ++i) {
    const std::string base = "page" + std::to_string(i);
    before[base + ".htm"] = "compacted " + std::to_string(i);
    before[base + ".bak"] = "original " + std::to_string(i);
    after[base + ".htm"] = before[base + ".bak"];
    SetRecord(base + ".bak", ".htm");
  }
  Create(before);
  auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto open_before = open_files();
  host_.ListFiles("*.bak");
  host_.SelectAll();
  EXPECT_EQ(host_.RestoreCount(), kPages);
  EXPECT_EQ(open_files(), open_before);
  EXPECT_EQ(FolderContents(), after);
  EXPECT_EQ(host_.Settings().ReadRecords("Extension"), std::vector<std::string>{});
}

TEST_F(FileCommands, RestoreEndsAtAPlatformErrorWithTheCursorRestored) {
  FaultDisk disk;
  disk.FailEvery(FaultDisk::Op::kList, EIO);
  FakeHost host(host_.Settings().Path(), disk);
  Create({{"page.bak", "B"}});
  host.ListFiles("*.bak");
  host.SelectAll();
  EXPECT_THROW(host.Restore(), PlatformError);
  EXPECT_FALSE(host.busy);
  EXPECT_EQ(host.refreshes, 0);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(FolderContents(), (Contents{{"page.bak", "B"}}));
}

TEST_F(FileCommands, DeleteAnsweredNoDoesNothing) {
  Create({{"a.html", "A"}, {"b.html", "B"}});
  host_.ListFiles();
  host_.SelectAll();
  host_.answers = {false};
  host_.Delete();
  EXPECT_EQ(host_.default_no,
            std::vector<std::string>{"Wollen Sie die 2 ausgewählten Dateien wirklich in den "
                                     "Papierkorb verschieben?"});
  EXPECT_EQ(FolderContents(), (Contents{{"a.html", "A"}, {"b.html", "B"}}));
  EXPECT_TRUE(Trashed().empty());
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_EQ(host_.refreshes, 0);
}

TEST_F(FileCommands, DeleteMovesTheSelectionToTheTrashAndKeepsBackupRecords) {
  Create({{"a.html", "A"}, {"page.bak", "B"}, {"z.html", "Z"}});
  SetRecord("page.bak", ".html");
  host_.ListFiles();
  host_.Select("a.html");
  host_.Select("page.bak");
  host_.answers = {true};
  host_.Delete();
  EXPECT_EQ(FolderContents(), (Contents{{"z.html", "Z"}}));
  EXPECT_EQ(Trashed(), (Contents{{"a.html", "A"}, {"page.bak", "B"}}));
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Datei(en) wurde(n) gelöscht."});
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_EQ(Record("page.bak"), ".html");
}

TEST_F(FileCommands, DeleteQuestionNamesTheFileOrTheCount) {
  EXPECT_EQ(DeleteQuestion({"index.html"}),
            "Wollen Sie die Datei „index.html“ wirklich in den Papierkorb verschieben?");
  EXPECT_EQ(DeleteQuestion({"a", "b", "c"}),
            "Wollen Sie die 3 ausgewählten Dateien wirklich in den Papierkorb verschieben?");
}

TEST_F(FileCommands, DeleteStopsAtTheFirstFileThatCannotGo) {
  Create({{"a.html", "A"}, {"b.html", "B"}, {"c.html", "C"}});
  ASSERT_EQ(chmod("b.html", 0444), 0);
  host_.ListFiles();
  host_.SelectAll();
  host_.answers = {true};
  host_.Delete();
  EXPECT_EQ(FolderContents(), (Contents{{"b.html", "B"}, {"c.html", "C"}}));
  EXPECT_EQ(Trashed(), (Contents{{"a.html", "A"}}));
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Datei(en) konnte(n) nicht gelöscht werden."});
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_EQ(host_.items, (std::vector<std::string>{"b.html", "c.html"}));
}

// Without a trash each file is deleted for good only after its own question,
// which is No by default; No keeps it and the files after it.
TEST_F(FileCommands, WithoutATrashEachFileIsAskedForBeforeItGoesForGood) {
  struct Case {
    std::deque<bool> answers;
    Contents left;
    const char* message;
  } cases[] = {
      {{true, true, true}, {}, "Datei(en) wurde(n) gelöscht."},
      {{true, true, false}, {{"b.html", "B"}}, "Datei(en) konnte(n) nicht gelöscht werden."},
      {{true, false},
       {{"a.html", "A"}, {"b.html", "B"}},
       "Datei(en) konnte(n) nicht gelöscht werden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + std::to_string(c.answers.size()));
    Create({{"a.html", "A"}, {"b.html", "B"}});
    host_.trash.folder.clear();
    host_.ListFiles();
    host_.SelectAll();
    host_.answers = c.answers;
    host_.default_no.clear();
    host_.messages.clear();
    host_.Delete();
    EXPECT_EQ(FolderContents(), c.left);
    EXPECT_EQ(host_.messages, std::vector<std::string>{c.message});
    ASSERT_EQ(host_.default_no.size(), c.answers.size());
    EXPECT_EQ(host_.default_no[1],
              "Die Datei „a.html“ kann nicht in den Papierkorb verschoben werden.\r"
              "Wollen Sie sie endgültig löschen?");
    for (const auto& [name, bytes] : c.left) std::filesystem::remove(name);
  }
}

}  // namespace
}  // namespace knappwerk
