/*
 * Runs the restore and delete commands through a FakeHost on real temporary folders and compares
 * what is left on disk, in the records, in the trash and in the host's messages. A typical test
 * creates files, lists them, selects by name or all, queues answers, runs the command and then
 * compares the whole folder, so a file touched by mistake shows up as well. A backup is tied to
 * its document by a record in the "Extension" section: the key is the backup's full path, the
 * value the document's extension with its dot. Listing has to come before selecting, because the
 * selection runs parallel to the listed items.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/commands/deletion.h"
#include "core/commands/restore.h"
#include "core/disk/file_names.h"
#include "core/passes/compaction_filter.h"
#include "tests/core/fake_host.h"
#include "tests/core/fault_disk.h"
#include "tests/core/temp_folder.h"
#include "words/words.h"

namespace knappwerk {
namespace {

using Contents = std::map<std::string, std::string>;

// The fixture keeps the ini file and the trash in this subfolder of the folder under test.
// FolderContents skips it, so expected contents name only the documents and backups.
constexpr char kSettingsFolder[] = "settings";
// Takes the place of the bytes for a subfolder, so that one map can describe files and folders. A
// test file must not hold exactly this text, or Create would make a folder of it.
constexpr char kFolderMark[] = "<folder>";

// Every entry of the folder but the settings folder, with its bytes.
Contents FolderContents(const TempFolder& folder) {
  Contents contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    if (name == kSettingsFolder) continue;
    contents[name] = entry.is_directory() ? kFolderMark : folder.Read(name);
  }
  return contents;
}

// Creates the files as a folder has them some time after a run: last written an
// hour ago, so that no document counts as changed after its backup was made.
void Create(const TempFolder& folder, const Contents& contents) {
  for (const auto& [name, bytes] : contents) {
    // Create and FolderContents use the same mark, so a map read from a folder and one written by
    // hand have the same form.
    if (bytes == kFolderMark) {
      folder.MakeFolder(name);
    } else {
      folder.Write(name, bytes);
      std::filesystem::last_write_time(
          folder.Path(name), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
}

// Gives each test an empty folder, the real disk, a trash and a host. Tests that loop over cases
// mostly make their own TempFolder and FakeHost for each case and share only disk_, so that no
// file or record of one case reaches the next.
class FileCommands : public ::testing::Test {
 protected:
  FileCommands() : host_(disk_, folder_, std::string(kSettingsFolder) + "/knappwerk.ini") {
    // The settings folder has to exist before the trash is made in it: create_directory makes one
    // level only and throws when the parent is missing.
    folder_.MakeFolder(kSettingsFolder);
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
  // The default "none" tells a missing record from an empty one. An empty record has a meaning of
  // its own: the document has no extension.
  std::string Record(const std::string& item) {
    return host_.Settings().ReadText("Extension", JoinPath(folder_.Path(), item), "none");
  }
  // Lists the backups of the folder and selects `names`.
  void SelectBackups(std::initializer_list<const char*> names) {
    host_.ListFiles("*.bak");
    for (const char* name : names) host_.Select(name);
  }

  // Members are built in this order. trash_ takes its path from folder_, and the host is handed
  // disk_ and folder_, so host_ has to stay last.
  TempFolder folder_;
  LinuxDisk disk_;
  std::string trash_ = folder_.Path() + "/" + kSettingsFolder + "/Trash";
  FakeHost host_;
};

// Compacts and restores each name with the real commands, so the record that compaction writes is
// the one that restore reads. README, for example, is backed up as README.bak and has to come back
// without an extension. The name with the byte \xe9 is not valid UTF-8 and must pass through
// unchanged.
TEST_F(FileCommands, RestoreGivesBackEveryOriginalAfterCompaction) {
  const std::string original = "<ul>\r\n\t<li>eins</li> <li>zwei</li>\r\n</ul>\r\n";
  for (const char* name : {"page.htm", "page.html", "page.shtml", "README", "my.page.v2.html",
                           "mit Leerzeichen.html", "caf\xe9.html"}) {
    SCOPED_TRACE(name);
    // page.htm, page.html and page.shtml share the backup name page.bak, so each name needs a
    // folder and a settings file of its own.
    TempFolder folder;
    folder.MakeFolder(kSettingsFolder);
    FakeHost host(disk_, folder, std::string(kSettingsFolder) + "/knappwerk.ini");
    folder.Write(name, original);
    host.items = {name};
    host.selected = {true};
    host.Compact(NumberLocale::German());
    const std::string backup = BackupName(name);
    // If compaction left the document as it was, the comparison after the restore would prove
    // nothing. These two checks therefore end the test early.
    ASSERT_NE(folder.Read(name), original);
    ASSERT_EQ(folder.Read(backup), original);

    host.items = {backup};
    host.selected = {true};
    EXPECT_EQ(host.RestoreCount(), 1);
    EXPECT_EQ(FolderContents(folder), (Contents{{name, original}}));
    // A successful restore uses up its record; one left behind would name a backup that no longer
    // exists.
    EXPECT_EQ(host.Settings().ReadRecords("Extension"), std::vector<std::string>{});
    EXPECT_EQ(host.messages.back(), "1 Datei wurde erfolgreich de-bakt.");
    EXPECT_TRUE(host.questions.empty());
  }
}

// The backup takes the place of the one document its record names, and of nothing
// else: other files of its base name are the user's.
TEST_F(FileCommands, RestoreReplacesOnlyTheDocumentItsRecordNames) {
  // Each case gives the whole folder before and after. The document's name is the backup's name
  // without its last extension, plus the record: my.page.bak with .html gives my.page.html, not
  // my.html. Without a record, or with one that contains a path, .html is used.
  struct Case {
    const char* what;
    const char* backup;
    const char* record;  // nullptr: none
    Contents before;
    Contents after;
  } cases[] = {
      {"page.htm is replaced, page.html and the user's copies stay",
       "page.bak",
       ".htm",
       {{"page.bak", "B\r\n"},
        {"page.htm", "B"},
        {"page.html", "C2"},
        {"page.html.orig", "O"},
        {"page.html~", "E"},
        {"pagex.htm", "X"}},
       {{"page.htm", "B\r\n"},
        {"page.html", "C2"},
        {"page.html.orig", "O"},
        {"page.html~", "E"},
        {"pagex.htm", "X"}}},
      {"without a record the backup becomes page.html",
       "page.bak",
       nullptr,
       {{"page.bak", "B\r\n"}, {"page.htm", "C"}},
       {{"page.htm", "C"}, {"page.html", "B\r\n"}}},
      {"an empty record gives the base name alone",
       "page.bak",
       "",
       {{"page.bak", "B\r\n"}, {"page.html", "C"}},
       {{"page", "B\r\n"}, {"page.html", "C"}}},
      {"the record's letter case names the document",
       "page.bak",
       ".HTML",
       {{"page.bak", "B\r\n"}, {"page.HTML", "B"}, {"PAGE.htm", "other document"}},
       {{"page.HTML", "B\r\n"}, {"PAGE.htm", "other document"}}},
      {"several dots",
       "my.page.bak",
       ".html",
       {{"my.page.bak", "B\r\n"}, {"my.page.html", "B"}, {"my.html", "M"}},
       {{"my.page.html", "B\r\n"}, {"my.html", "M"}}},
      {"a record that names another folder counts as none",
       "page.bak",
       "/../../outside/planted.html",
       {{"page.bak", "B\r\n"}, {"page.html", "B"}},
       {{"page.html", "B\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.MakeFolder(kSettingsFolder);
    FakeHost host(disk_, folder, std::string(kSettingsFolder) + "/knappwerk.ini");
    Create(folder, c.before);
    const std::string key = JoinPath(folder.Path(), c.backup);
    // A null record writes nothing, while an empty string writes an empty record. The two lead to
    // different names: page.html for the first, page for the second.
    if (c.record) host.Settings().WriteText("Extension", key, c.record);
    host.ListFiles("*.bak");
    host.SelectAll();

    EXPECT_EQ(host.RestoreCount(), 1);
    EXPECT_EQ(FolderContents(folder), c.after);
    // Holds for each case, also for the record that was not followed because it names another
    // folder: it goes with its backup.
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), "none");
  }
}

// A folder, a link or a read-only file in the document's place keeps it; the
// backup stays with its record until the name is free.
TEST_F(FileCommands, RestoreLeavesABackupAloneWhenItsNameStaysTaken) {
  struct Case {
    const char* what;
    const char* blocker;
    // Puts the obstacle in place after page.bak has been created. The lambdas capture nothing, so
    // they convert to this plain function pointer.
    void (*block)(const TempFolder& folder);
  } cases[] = {
      {"a folder", "page.html", [](const TempFolder& folder) { folder.MakeFolder("page.html"); }},
      {"a read-only file", "page.html",
       [](const TempFolder& folder) {
         folder.Write("page.html", "C");
         // In a writable folder Linux lets a file be renamed over or removed whatever its own mode
         // is. The file system alone would thus not protect this document; the case pins that the
         // read-only mode is respected.
         chmod(folder.Path("page.html").c_str(), 0444);
       }},
      {"a dangling link", "page.html",
       [](const TempFolder& folder) {
         // The link's target does not exist, so an existence check that follows links would report
         // the name as free. The link itself still occupies it.
         std::filesystem::create_symlink("gone.html", folder.Path("page.html"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.MakeFolder(kSettingsFolder);
    FakeHost host(disk_, folder, std::string(kSettingsFolder) + "/knappwerk.ini");
    Create(folder, {{"page.bak", "B"}});
    c.block(folder);
    const std::string key = JoinPath(folder.Path(), "page.bak");
    host.Settings().WriteText("Extension", key, ".html");
    host.ListFiles("*.bak");
    host.SelectAll();

    EXPECT_EQ(host.RestoreCount(), 0);
    EXPECT_EQ(folder.Read("page.bak"), "B");
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), ".html");
    EXPECT_EQ(host.messages, std::vector<std::string>{"0 Datei wurde erfolgreich de-bakt."});
    // The third field is empty for this reason; for a declined replacement it holds the document's
    // name.
    EXPECT_EQ(host.left, (std::vector<LeftFile>{{"page.bak", LeftFile::Reason::kNotReplaced, ""}}));

    // Once the blocking name is gone, the next run restores the backup.
    std::filesystem::remove(folder.Path(c.blocker));
    host.ListFiles("*.bak");
    host.SelectAll();
    EXPECT_EQ(host.RestoreCount(), 1);
    EXPECT_EQ(folder.Read(c.blocker), "B");
    EXPECT_EQ(host.Settings().ReadText("Extension", key, "none"), "none");
  }
}

// A document written after its backup was made is not the compacted copy that the
// run left: the restore asks before it replaces it, and No (the default) keeps it.
TEST_F(FileCommands, RestoreAsksBeforeReplacingADocumentChangedAfterItsBackup) {
  struct Case {
    const char* what;
    // Answers are queued before the run. An empty queue stands for a question that gets no reply
    // and must have the same effect as No.
    std::deque<Answer> replies;
    bool restored;
  } cases[] = {
      {"no answer keeps the edit", {}, false},
      {"No keeps the edit", {Answer::kNo}, false},
      {"Yes gives the backup back", {Answer::kYes}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    FakeHost host(disk_, folder, "k.ini");
    // The line break gives the compaction something to remove, so that it makes a backup.
    folder.Write("page.html", "<p>\r\noriginal</p>");
    host.ListFiles("*.html");
    host.SelectAll();
    host.Compact(NumberLocale::German());
    // File times advance in steps of a few milliseconds, so two writes in quick succession can
    // carry the same time. The pause makes the edit clearly later than the backup.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    folder.Write("page.html", "<p>edited after the run</p>");
    host.ListFiles("*.bak");
    host.SelectAll();
    // Only the questions of the restore count below, not those that the compaction may have asked.
    host.questions.clear();
    host.replies = c.replies;
    EXPECT_EQ(host.RestoreCount(), c.restored ? 1 : 0);
    EXPECT_EQ(host.questions,
              std::vector<std::string>{"Die Datei »page.html« wurde geändert, nachdem ihre "
                                       "Bak-Datei erstellt wurde.\rSoll sie trotzdem durch die "
                                       "Bak-Datei ersetzt werden?"});
    EXPECT_EQ(folder.Read("page.html"),
              c.restored ? "<p>\r\noriginal</p>" : "<p>edited after the run</p>");
    EXPECT_EQ(folder.Exists("page.bak"), !c.restored);
    if (!c.restored) {
      EXPECT_EQ(host.left,
                (std::vector<LeftFile>{{"page.bak", LeftFile::Reason::kDeclined, "page.html"}}));
    }
  }
}

// The characters * and ? are legal in file names here and must not act as wildcards. No records
// are set, so both backups become .html files: *.bak replaces *.html alone and leaves index.html,
// and a?.bak creates a?.html without touching ab.html or a?.htm.
TEST_F(FileCommands, RestoreMatchesTheBackupNameLiterally) {
  Create(folder_, {{"*.bak", "star\r\nbackup"},
                   {"a?.bak", "question backup"},
                   {"*.html", "star backup"},
                   {"a?.htm", "question compacted"},
                   {"ab.html", "A"},
                   {"index.html", "I"},
                   {"x.htm", "X"}});
  SelectBackups({"*.bak", "a?.bak"});
  EXPECT_EQ(host_.RestoreCount(), 2);
  EXPECT_EQ(FolderContents(folder_), (Contents{{"*.html", "star\r\nbackup"},
                                               {"a?.htm", "question compacted"},
                                               {"a?.html", "question backup"},
                                               {"ab.html", "A"},
                                               {"index.html", "I"},
                                               {"x.htm", "X"}}));
}

// In the root folder a key starts with two slashes, as the compaction run writes it.
TEST_F(FileCommands, RestoreFindsRootFolderRecords) {
  FakeHost host(disk_, folder_, host_.Settings().Path());
  // Changes the folder name from which the host's record keys are built; the files themselves stay
  // in the temporary folder.
  host.folder = "/";
  EXPECT_EQ(JoinPath("/", "page.bak"), "//page.bak");
  Create(folder_, {{"page.bak", "B\r\n"}, {"page.htm", "B"}, {"other.bak", "O"}});
  host.Settings().WriteText("Extension", "//page.bak", ".htm");
  // A key with one slash does not match //other.bak. That backup therefore counts as having no
  // record and becomes other.html, and the unmatched record stays in the file.
  host.Settings().WriteText("Extension", "/other.bak", ".htm");
  host.items = {"other.bak", "page.bak"};
  host.selected = {true, true};

  EXPECT_EQ(host.RestoreCount(), 2);
  EXPECT_EQ(FolderContents(folder_), (Contents{{"other.html", "O"}, {"page.htm", "B\r\n"}}));
  EXPECT_EQ(host.Settings().ReadRecords("Extension"), std::vector<std::string>{"/other.bak=.htm"});
}

// Checks the counted message together with the clean-up after a run. Zero and one use the singular
// wording and three the plural. In the first case a folder holds the name a.html, so nothing is
// restored.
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
       {{"a.html", "A"},
        {"b.html", "B"},
        {"c.htm", "C0"},
        {"c.html", "C"},
        {"z.bak", "Z"},
        {"z.html", "Z0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    folder.MakeFolder(kSettingsFolder);
    FakeHost host(disk_, folder, std::string(kSettingsFolder) + "/knappwerk.ini");
    Create(folder, c.before);
    // The refresh at the end of the run lists the folder again by this mask, so it has to be set
    // on the host and not only passed to ListFiles.
    host.mask = "*.bak";
    host.ListFiles(host.mask);
    host.SelectAll();
    // The list is sorted by name, so z.bak is its last entry. Left unselected, it must survive
    // each case.
    host.selected.back() = false;  // z.bak
    // No such file exists. Its absence from the items afterwards shows that the list was read from
    // the folder again rather than just trimmed.
    host.items.push_back("unlisted.bak");
    host.selected.push_back(false);

    host.RestoreCount();
    EXPECT_EQ(FolderContents(folder), c.after);
    EXPECT_EQ(host.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_FALSE(host.busy);
    // The expected list is taken from the folder's expected contents: a.bak and z.bak in the first
    // case, z.bak alone in the others. Map order equals list order because these names are all in
    // lower case.
    EXPECT_EQ(host.items, [&] {
      std::vector<std::string> baks;
      for (const auto& [name, bytes] : c.after)
        if (name.ends_with(".bak")) baks.push_back(name);
      return baks;
    }());
  }
}

// A backup that cannot be restored does not end the run: b.bak is reported as left and c.bak after
// it is still restored. Delete, by contrast, stops at its first failure.
TEST_F(FileCommands, RestoreReportsWhatItRestoredAndWhatNot) {
  Create(folder_, {{"a.bak", "A"}, {"b.bak", "B"}, {"b.html", kFolderMark}, {"c.bak", "C"}});
  host_.ListFiles("*.bak");
  host_.SelectAll();
  const RestoreResult result = host_.Restore();
  EXPECT_EQ(result.restored, (std::vector<std::string>{"a.bak", "c.bak"}));
  EXPECT_EQ(host_.left, (std::vector<LeftFile>{{"b.bak", LeftFile::Reason::kNotReplaced, ""}}));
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
    before[base + ".bak"] = "<p>\r\noriginal " + std::to_string(i) + "</p>";
    // The document is derived from its own backup, and each page carries its number, so a backup
    // restored to the wrong page would show in the comparison.
    before[base + ".htm"] = TagGapPass(WhitespacePass(before[base + ".bak"]));
    after[base + ".htm"] = before[base + ".bak"];
    SetRecord(base + ".bak", ".htm");
  }
  Create(folder_, before);
  // Counts this process's open descriptors. The iterator over the folder opens one itself, but it
  // does so in both counts, so the comparison holds.
  auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto open_before = open_files();
  host_.ListFiles("*.bak");
  host_.SelectAll();
  EXPECT_EQ(host_.RestoreCount(), kPages);
  EXPECT_EQ(open_files(), open_before);
  EXPECT_EQ(FolderContents(folder_), after);
  EXPECT_EQ(host_.Settings().ReadRecords("Extension"), std::vector<std::string>{});
}

TEST_F(FileCommands, RestoreThatCannotReadTheRecordsEndsBeforeAnythingChanges) {
  FaultDisk disk(disk_);
  // Each read of a whole file through this disk fails with EIO, which includes the read of the
  // settings file.
  disk.FailEvery(FaultDisk::Op::kReadWhole, EIO);
  FakeHost host(disk, folder_, host_.Settings().Path());
  Create(folder_, {{"page.bak", "B"}, {"page.html", "C"}});
  // Written through host_, whose disk does not fail, into the settings file that both hosts share.
  // The record thus exists and only reading it fails.
  SetRecord("page.bak", ".html");
  host.ListFiles("*.bak");
  host.SelectAll();
  EXPECT_THROW(host.Restore(), PlatformError);
  // The busy state has to be taken back on the way out of the exception too.
  EXPECT_FALSE(host.busy);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(FolderContents(folder_), (Contents{{"page.bak", "B"}, {"page.html", "C"}}));
}

// Records of restored backups that stay in the file would name backups that are
// gone: the restore says so after its message, rather than report success.
TEST_F(FileCommands, RecordsThatCannotBeRemovedAreAnError) {
  Create(folder_, {{"page.bak", "B\r\n"}, {"page.html", "B"}});
  SetRecord("page.bak", ".html");
  // Mode 0444 still lets the records be read, so the restore gets as far as replacing the document
  // and fails only when it removes the record.
  ASSERT_EQ(chmod(host_.Settings().Path().c_str(), 0444), 0);
  host_.ListFiles("*.bak");
  host_.SelectAll();
  EXPECT_THROW(host_.Restore(), SettingsWriteError);
  // The files are not rolled back: the document already has its backup's bytes when the error is
  // thrown.
  EXPECT_EQ(folder_.Read("page.html"), "B\r\n");
  EXPECT_TRUE(host_.messages.at(0).starts_with("Abgebrochen nach 1 von 1 Dateien.\r\r1 Datei"));
}

TEST_F(FileCommands, DeleteAnsweredNoDoesNothing) {
  Create(folder_, {{"a.html", "A"}, {"b.html", "B"}});
  host_.ListFiles();
  host_.SelectAll();
  host_.answers = {false};
  host_.Delete();
  // default_no collects the questions whose preset answer is No, so this checks the wording and
  // the default at once.
  EXPECT_EQ(host_.default_no,
            std::vector<std::string>{"Wollen Sie die 2 ausgewählten Dateien wirklich in den "
                                     "Papierkorb verschieben?"});
  EXPECT_EQ(FolderContents(folder_), (Contents{{"a.html", "A"}, {"b.html", "B"}}));
  EXPECT_TRUE(Trashed().empty());
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_EQ(host_.refreshes, 0);
}

TEST_F(FileCommands, DeleteMovesTheSelectionToTheTrashAndKeepsBackupRecords) {
  Create(folder_, {{"a.html", "A"}, {"page.bak", "B"}, {"z.html", "Z"}});
  SetRecord("page.bak", ".html");
  host_.ListFiles();
  host_.Select("a.html");
  host_.Select("page.bak");
  host_.answers = {true};
  host_.Delete();
  EXPECT_EQ(FolderContents(folder_), (Contents{{"z.html", "Z"}}));
  EXPECT_EQ(Trashed(), (Contents{{"a.html", "A"}, {"page.bak", "B"}}));
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Datei(en) wurde(n) gelöscht."});
  EXPECT_EQ(host_.refreshes, 1);
  // The record outlives the move, so a page.bak taken back out of the trash can still be restored
  // as page.html.
  EXPECT_EQ(Record("page.bak"), ".html");
}

TEST_F(FileCommands, DeleteQuestionNamesTheFileOrTheCount) {
  const Catalogue german(Language::kGerman);
  const Words words(german, NumberLocale::German());
  EXPECT_EQ(words.Ask({Question::Kind::kMoveToTrash, "index.html", 1}),
            "Wollen Sie die Datei „index.html“ wirklich in den Papierkorb verschieben?");
  // With a count above one the name is ignored and the number is shown instead.
  EXPECT_EQ(words.Ask({Question::Kind::kMoveToTrash, "a", 3}),
            "Wollen Sie die 3 ausgewählten Dateien wirklich in den Papierkorb verschieben?");
}

TEST_F(FileCommands, DeleteStopsAtTheFirstFileThatCannotGo) {
  Create(folder_, {{"a.html", "A"}, {"b.html", "B"}, {"c.html", "C"}});
  // Files are taken in list order, so a.html is already in the trash when b.html stops the run,
  // and c.html is not tried although it could go.
  ASSERT_EQ(chmod(folder_.Path("b.html").c_str(), 0444), 0);
  host_.ListFiles();
  host_.SelectAll();
  host_.answers = {true};
  host_.Delete();
  EXPECT_EQ(FolderContents(folder_), (Contents{{"b.html", "B"}, {"c.html", "C"}}));
  EXPECT_EQ(Trashed(), (Contents{{"a.html", "A"}}));
  EXPECT_EQ(host_.messages, std::vector<std::string>{"Datei(en) konnte(n) nicht gelöscht werden."});
  // The list is refreshed after a failure as well, since files before the failing one may be gone.
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_EQ(host_.items, (std::vector<std::string>{"b.html", "c.html"}));
}

// Without a trash each file is deleted for good only after its own question,
// which is No by default; No keeps it and the files after it.
TEST_F(FileCommands, WithoutATrashEachFileIsAskedForBeforeItGoesForGood) {
  // The first answer is for the question about the whole selection, each further one for a single
  // file. With {true, true, false} a.html is deleted and b.html stays; with {true, false} the No
  // to a.html ends the run and b.html is not asked about.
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
    // Two cases share a message, so the number of answers is added to tell their traces apart.
    SCOPED_TRACE(c.message + std::to_string(c.answers.size()));
    Create(folder_, {{"a.html", "A"}, {"b.html", "B"}});
    // An empty folder name makes the fake host's trash unavailable.
    host_.trash.folder.clear();
    host_.ListFiles();
    host_.SelectAll();
    host_.answers = c.answers;
    // host_ serves all the cases, so what it collected in the previous one has to go first.
    host_.default_no.clear();
    host_.messages.clear();
    host_.Delete();
    EXPECT_EQ(FolderContents(folder_), c.left);
    EXPECT_EQ(host_.messages, std::vector<std::string>{c.message});
    // As many questions as answers means that none was skipped or asked twice. It is an ASSERT
    // because the next check reads the second entry.
    ASSERT_EQ(host_.default_no.size(), c.answers.size());
    EXPECT_EQ(host_.default_no[1],
              "Die Datei „a.html“ kann nicht in den Papierkorb verschoben werden.\r"
              "Wollen Sie sie endgültig löschen?");
    for (const auto& [name, bytes] : c.left) std::filesystem::remove(folder_.Path(name));
  }
}

}  // namespace
}  // namespace knappwerk
