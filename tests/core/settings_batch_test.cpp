// The settings file's batch operations against the single ones they stand for:
// WriteTexts as WriteText of each entry in order, RemoveKeys as RemoveKey of each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/platform_error.h"
#include "core/settings/settings_file.h"
#include "tests/core/fault_disk.h"
#include "tests/core/memory_disk.h"
#include "tests/core/said.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Each text covers another starting state: an empty file, no [Extension] section, a section
// followed by a comment, a blank line and another section, a repeated section and key without a
// final line end, and bare LF lines with blanks around "=". Later tests use index 2 by number, so
// new texts belong at the end.
const char* const kStartingTexts[] = {
    "",
    "[Options]\r\nBak=1\r\n",
    "[Extension]\r\n/w/a.bak=.htm\r\n/w/B.bak=.html\r\n; comment\r\n\r\n[Statistics]\r\nHTML=3\r\n",
    "[extension]\r\n/w/a.bak=.htm\r\n/w/a.bak=.second\r\n[Extension]\r\n/w/c.bak=.htm",
    "\n[Extension]\n/w/a.bak = .htm\nx\n",
};

// From each starting text, `singles` applied to one copy and `batch` to another must
// leave the same file.
void ExpectBatchGivesWhatSinglesGive(const std::function<void(SettingsFile&)>& singles,
                                     const std::function<void(SettingsFile&)>& batch) {
  MemoryDisk disk;
  const Folder folder = disk.OpenFolder("/");
  for (const char* start : kStartingTexts) {
    SCOPED_TRACE(start);
    // Both files are stored anew for each text, so nothing written in one round reaches the next.
    disk.Store("/one.ini", start);
    disk.Store("/batch.ini", start);
    SettingsFile one(disk, folder, "one.ini");
    singles(one);
    SettingsFile many(disk, folder, "batch.ini");
    batch(many);
    EXPECT_EQ(disk.Contents("/batch.ini"), disk.Contents("/one.ini"));
  }
}

TEST(SettingsBatch, WriteTextsGivesWhatOneWriteEachGives) {
  // With the third text, /w/b.bak meets /w/B.bak and differs from it in letter case alone.
  // /w/NEW.bak repeats a key that this same batch adds, so the batch must find its own new entry
  // as a second single write would.
  const Entries batch = {{"/w/a.bak", ".shtml"},
                         {"/w/b.bak", ".htm"},
                         {"/w/new.bak", ".html"},
                         {"/w/NEW.bak", ".htm"},
                         {"/w/e.bak", ""}};
  ExpectBatchGivesWhatSinglesGive(
      [&](SettingsFile& one) {
        for (const auto& [key, value] : batch) one.WriteText("Extension", key, value);
      },
      [&](SettingsFile& many) { many.WriteTexts("Extension", batch); });
}

TEST(SettingsBatch, RemoveKeysGivesWhatOneRemovalEachGives) {
  // In the fourth text /w/a.bak stands twice and /w/c.bak is in the second [Extension] section, so
  // the batch must treat repeats and later sections just as single removals do.
  const std::vector<std::string> keys = {"/w/A.bak", "/w/c.bak", "/w/missing.bak", "/w/b.bak"};
  ExpectBatchGivesWhatSinglesGive(
      [&](SettingsFile& one) {
        for (const std::string& key : keys) one.RemoveKey("Extension", key);
      },
      [&](SettingsFile& many) { many.RemoveKeys("Extension", keys); });
}

TEST(SettingsBatch, ABatchWithALineEndChangesNothing) {
  MemoryDisk disk;
  disk.MakeFolder("/w");
  disk.Store("/w/k.ini", kStartingTexts[2]);
  SettingsFile settings(disk, disk.OpenFolder("/w"), "k.ini");
  try {
    // The good entry comes first: a batch that wrote entry by entry would leave it in the file
    // before meeting the line end in the second.
    settings.WriteTexts("Extension", Entries{{"/w/ok.bak", ".htm"}, {"/w/x\n.bak", ".htm"}});
    FAIL() << "a line end was written";
  } catch (const PlatformError& error) {
    EXPECT_EQ(Said(error), "nach /w/k.ini kann nicht geschrieben werden");
  }
  EXPECT_EQ(disk.Contents("/w/k.ini"), kStartingTexts[2]);
}

TEST(SettingsBatch, ReadSectionTellsAFileThatCannotBeReadFromAMissingOne) {
  MemoryDisk disk;
  const Folder open = disk.OpenFolder("/");
  disk.Store("/k.ini", kStartingTexts[2]);
  EXPECT_EQ(SettingsFile(disk, open, "k.ini").ReadSection("EXTENSION"),
            (Entries{{"/w/a.bak", ".htm"}, {"/w/B.bak", ".html"}}));
  EXPECT_TRUE(SettingsFile(disk, open, "missing.ini").ReadSection("Extension").empty());
  FaultDisk failing(disk);
  // The file exists on the disk underneath, so the exception can only come from the failed read
  // and not from a missing file.
  failing.FailEvery(FaultDisk::Op::kReadWhole, EIO);
  EXPECT_THROW(SettingsFile(failing, open, "k.ini").ReadSection("Extension"), PlatformError);
}

}  // namespace
}  // namespace knappwerk
