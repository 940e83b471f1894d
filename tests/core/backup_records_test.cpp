#include "core/settings/backup_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/platform_error.h"
#include "core/commands/folder_lock.h"
#include "tests/core/fake_host.h"
#include "tests/core/memory_disk.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

// Only a plain extension is put after a base name; anything that could name another
// folder counts as no record.
TEST(BackupRecords, ARecordGivesItsExtensionOnlyWhenItIsAPlainOne) {
  struct Case {
    const char* backup;
    std::optional<std::string> value;
    const char* restored;
  } cases[] = {
      {"page.bak", ".htm", "page.htm"},
      {"page.bak", std::nullopt, "page.html"},
      {"page.bak", ".shtml", "page.shtml"},
      {"README.bak", "", "README"},
      {"a.b.bak", ".html", "a.b.html"},
      {"page.bak", "/../../outside/planted.html", "page.html"},
      {"page.bak", "../x.html", "page.html"},
      {"page.bak", ".html/x", "page.html"},
      {"page.bak", std::string(".ht\0ml", 6), "page.html"},
      {"page.bak", "html", "page.html"},
      {".bak", "/etc/passwd", ".html"},
      {".bak", ".", ".html"},
      {".bak", "..", ".html"},
      {".bak", "", ".html"},
      {".bak", ".htm", ".htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RestoredName(c.backup, c.value), c.restored)
        << c.backup << " with " << (c.value ? "\"" + *c.value + "\"" : "no record");
  }
}

// The records and their backups on a disk in memory.
class StaleRecords : public ::testing::Test {
 protected:
  std::string Contents() const { return disk_.Contents(path_).value_or("<none>"); }
  void Store(const std::string& contents) { disk_.Store(path_, contents); }
  int Clean() { return RemoveStaleBackupRecords(settings_, disk_); }
  SettingsFile At(const std::string& name) {
    disk_.MakeFolder(folder_);
    return SettingsFile(disk_, disk_.OpenFolder(folder_), name);
  }

  MemoryDisk disk_;
  const std::string folder_ = "/home/u";
  std::string path_ = folder_ + "/knappwerk.ini";
  SettingsFile settings_ = At("knappwerk.ini");
};

// Where the settings file cannot be written, and where a command holds a folder.
class StaleRecordsOnDisk : public ::testing::Test {
 protected:
  std::string Contents() const { return ReadFile(path_); }
  void Store(const std::string& contents) const { WriteFile(path_, contents); }
  int Clean() { return RemoveStaleBackupRecords(settings_, disk_); }

  TempFolder folder_;
  LinuxDisk disk_;
  std::string path_ = folder_.Path() + "/knappwerk.ini";
  SettingsFile settings_{disk_, disk_.OpenFolder(folder_.Path()), "knappwerk.ini"};
};

TEST_F(StaleRecords, RemovesTheRecordsWhoseBackupFileIsGone) {
  const std::string web = folder_ + "/web";
  disk_.MakeFolder(web + "/now-a-folder.bak");
  disk_.Store(web + "/live.bak", "<html>");
  disk_.Store(web + "/README.bak", "text");
  Store("[Extension]\r\n" + web + "/live.bak=.html\r\n" + web + "/stale.bak=.htm\r\n" + web +
        "/now-a-folder.bak=.html\r\n" + web + "/README.bak=\r\n" + web +
        "/gone-readme.bak=\r\n//knappwerk-no-such-file-in-root.bak=.htm\r\n"
        "[Options]\r\nBak=1\r\n");

  EXPECT_EQ(Clean(), 3);
  EXPECT_EQ(Contents(), "[Extension]\r\n" + web + "/live.bak=.html\r\n" + web + "/README.bak=\r\n" +
                            web +
                            "/gone-readme.bak=\r\n"
                            "[Options]\r\nBak=1\r\n");

  disk_.Remove(web + "/live.bak");
  EXPECT_EQ(Clean(), 1);
  EXPECT_EQ(settings_.ReadRecords("Extension"), std::vector<std::string>{});
}

// The record's key names its backup, whatever its value holds.
TEST_F(StaleRecords, TestsTheFileThatTheKeyNames) {
  // A doubled separator, as a root-folder key has it, names the same file.
  const std::string web = folder_ + "/web";
  disk_.MakeFolder(web);
  disk_.Store(web + "/start.bak", "<html>");
  disk_.Store(web + "/page.ht:ml.bak", "");
  disk_.Store(web + "/odd.bak", "");
  disk_.Store(web + "/planted.bak", "");
  Store("[Extension]\r\n" + web + "//start.bak=.htm\r\n" + web + "/page.ht:ml.bak=.ht:ml\r\n" +
        web + "/odd.bak=.shtml\r\n" + web + "/planted.bak=/../../outside/planted.html\r\n");
  const std::string before = Contents();
  EXPECT_EQ(Clean(), 0);
  EXPECT_EQ(Contents(), before);
  disk_.Remove(web + "/planted.bak");
  EXPECT_EQ(Clean(), 1);
}

TEST_F(StaleRecords, NothingToDoWithoutAnExtensionSection) {
  EXPECT_EQ(Clean(), 0);
  EXPECT_FALSE(disk_.Exists(path_));
  Store("[Options]\r\nBak=1\r\n");
  EXPECT_EQ(Clean(), 0);
  EXPECT_EQ(Contents(), "[Options]\r\nBak=1\r\n");
}

// Every record is looked at, however many the file holds, in one rewrite.
TEST_F(StaleRecords, LooksAtEveryRecord) {
  const std::string web = folder_ + "/web";
  disk_.MakeFolder(web);
  std::string records = "[Extension]\r\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "a-rather-long-name-for-page-" + std::to_string(i) + ".bak";
    if (i % 2 == 0) disk_.Store(web + "/" + name, "");
    records += web + "/" + name + "=.html\r\n";
  }
  Store(records);
  EXPECT_EQ(Clean(), 2500);
  EXPECT_EQ(settings_.ReadSection("Extension").size(), 2500u);
}

TEST_F(StaleRecordsOnDisk, AFileThatCannotBeWrittenIsAnErrorNotACount) {
  Store("[Extension]\r\n/knappwerk-no-such-folder/page.bak=.html\r\n");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  EXPECT_THROW(Clean(), SettingsWriteError);
  EXPECT_EQ(Contents(), "[Extension]\r\n/knappwerk-no-such-folder/page.bak=.html\r\n");
}

// A command at work in a folder writes the records of backups it is about to make:
// they are not stale, and the clean-up leaves that folder's records alone.
TEST_F(StaleRecordsOnDisk, PassesOverAFolderThatACommandHolds) {
  const std::string web = folder_.Path() + "/web";
  std::filesystem::create_directories(web);
  Store("[Extension]\r\n" + web + "/soon.bak=.html\r\n/knappwerk-no-such-folder/x.bak=.htm\r\n");
  const Folder held_folder = disk_.OpenFolder(web);
  FakeHost host(disk_, held_folder, path_);
  std::optional<FolderLock> held = FolderLock::Take(host, disk_, held_folder);
  ASSERT_TRUE(held);
  EXPECT_EQ(Clean(), 1);
  EXPECT_EQ(Contents(), "[Extension]\r\n" + web + "/soon.bak=.html\r\n");
  held.reset();
  EXPECT_EQ(Clean(), 1);
}

}  // namespace
}  // namespace knappwerk
