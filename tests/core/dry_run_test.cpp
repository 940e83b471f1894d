#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "core/base/byte_stream.h"
#include "core/commands/compaction_run.h"
#include "core/passes/compaction_filter.h"
#include "core/passes/compressed_size.h"
#include "tests/core/byte_sources.h"
#include "tests/core/fake_host.h"
#include "tests/core/fault_disk.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

constexpr char kList[] = "<ul>\r\n\t<li>eins</li>\r\n\t<li>zwei</li>\r\n</ul>\r\n";
constexpr char kCompact[] = "<p>schon knapp</p>";

using Reason = LeftFile::Reason;

// Every entry below `folder` with what a write would change: its bytes or link target,
// its inode, its times.
using Entry = std::tuple<std::string, ino_t, int64_t, int64_t, int64_t, int64_t>;
std::map<std::string, Entry> Snapshot(const std::string& folder) {
  std::map<std::string, Entry> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    std::string contents = S_ISREG(st.st_mode)   ? ReadFile(path)
                           : S_ISLNK(st.st_mode) ? std::filesystem::read_symlink(path).string()
                                                 : "";
    entries[path] = {contents,           st.st_ino,         st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
  return entries;
}

class DryRunTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.Path(name); }

  TempFolder temp_;
  LinuxDisk disk_;
  const std::string settings_ = temp_.Path("knappwerk.ini");
  FakeHost host_{disk_, temp_, "knappwerk.ini"};
  OptionFlags options_;
  const CompressionLevels levels_;
};

// A dry run tells of each page what a run would make of it, to the byte and with
// the compressed sizes the run measures, and changes nothing: no page, backup,
// record, statistics or lock file; links, FIFOs and read-only pages included.
TEST_F(DryRunTest, TellsWhatTheRunWouldDoAndWritesNothing) {
  for (const int jobs : {1, 4}) {
    for (const bool thorough : {false, true}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + (thorough ? ", thorough" : ""));
      std::filesystem::remove_all(temp_.Path());
      std::filesystem::create_directory(temp_.Path());
      WriteFile(Path("a.html"), kList);
      WriteFile(Path("b.htm"), kCompact);
      WriteFile(Path("c.html"), std::string(kList) + "<pre>\r\n\t x</pre>");
      ASSERT_EQ(chmod(Path("c.html").c_str(), 0444), 0);
      std::filesystem::create_symlink("a.html", Path("link.html"));
      ASSERT_EQ(mkfifo(Path("fifo.html").c_str(), 0644), 0);
      // Pages too large to be held in memory stream through.
      std::string large, large_compact;
      while (large.size() < (3 << 20)) large += kList;
      while (large_compact.size() < (3 << 20)) large_compact += kCompact;
      WriteFile(Path("large.html"), large);
      WriteFile(Path("large-compact.html"), large_compact);
      // A page large enough to be measured on two threads.
      WriteFile(Path("medium.html"), large.substr(0, 200 * 1024));
      const std::vector<std::string> names = {"a.html",
                                              "b.htm",
                                              "c.html",
                                              "link.html",
                                              "fifo.html",
                                              "large.html",
                                              "large-compact.html",
                                              "medium.html"};
      options_.Thorough = thorough;
      const auto before = Snapshot(temp_.Path());

      const Folder folder = disk_.OpenFolder(temp_.Path());
      const RunResult dry = DryRun(host_, disk_, folder, names, options_, jobs, levels_);
      EXPECT_EQ(Snapshot(temp_.Path()), before);
      EXPECT_FALSE(Exists(settings_));
      EXPECT_TRUE(host_.messages.empty());
      EXPECT_FALSE(host_.busy);

      ASSERT_EQ(dry.pages.size(), names.size());
      EXPECT_EQ(dry.end, CommandEnd::kComplete);
      EXPECT_EQ(dry.done, 8);
      EXPECT_EQ(dry.file_count, 6);
      EXPECT_EQ(dry.already_compact, 2);
      for (const PageOutcome& page : dry.pages) {
        SCOPED_TRACE(page.name);
        const bool left = page.name == "link.html" || page.name == "fifo.html";
        EXPECT_EQ(page.left.has_value(), left);
        EXPECT_EQ(page.changed, page.name == "a.html" || page.name == "c.html" ||
                                    page.name == "large.html" || page.name == "medium.html");
        if (left) continue;
        const std::string original = ReadFile(Path(page.name));
        EXPECT_EQ(page.before, int64_t(original.size()));
        EXPECT_EQ(page.compressed_before, Measured(original, levels_));
      }
      EXPECT_EQ(dry.pages[3].left->reason, Reason::kLink);
      EXPECT_EQ(dry.pages[4].left->reason, Reason::kNotRegular);

      // The run itself, measuring as it goes, does what the dry run told.
      ASSERT_EQ(chmod(Path("c.html").c_str(), 0644), 0);
      SettingsFile settings = SettingsAt(disk_, settings_);
      const RunResult run = CompactSelected(host_, disk_, folder, names, options_, settings,
                                            NumberLocale::German(), jobs, levels_);
      EXPECT_EQ(run.pages, dry.pages);
      for (size_t i : {0, 1, 2, 5, 6, 7}) {
        const PageOutcome& page = run.pages[i];
        const std::string& name = names[i];
        const std::string now = ReadFile(Path(name));
        EXPECT_EQ(page.after, int64_t(now.size())) << name;
        EXPECT_EQ(page.compressed_after, Measured(now, levels_)) << name;
      }
      EXPECT_EQ(std::make_tuple(run.file_count, run.already_compact, run.before, run.after),
                std::make_tuple(dry.file_count, dry.already_compact, dry.before, dry.after));
      // The pages already compact, large or small, were not written.
      const auto after_run = Snapshot(temp_.Path());
      for (const char* name : {"b.htm", "large-compact.html"})
        EXPECT_EQ(after_run.at(Path(name)), before.at(Path(name))) << name;
      host_.messages.clear();
    }
  }
}

// A page that cannot be read is reported with what the system said, and the others
// are read all the same; a name that is not there ends the dry run before it reads.
TEST_F(DryRunTest, APageThatCannotBeReadIsReportedAndTheRestGoOn) {
  for (const char* name : {"a.html", "b.html", "c.html"}) WriteFile(Path(name), kList);
  FaultDisk disk(disk_);
  disk.FailEvery(FaultDisk::Op::kOpenExclusive, EACCES, "b.html");
  const Folder folder = disk_.OpenFolder(temp_.Path());
  const RunResult dry =
      DryRun(host_, disk, folder, {"a.html", "b.html", "c.html"}, options_, 2, std::nullopt);
  ASSERT_EQ(dry.pages.size(), 3u);
  EXPECT_TRUE(dry.pages[0].changed && dry.pages[2].changed);
  ASSERT_TRUE(dry.pages[1].left);
  EXPECT_EQ(dry.pages[1].left->reason, Reason::kFailed);
  EXPECT_EQ(dry.pages[1].left->problem.error, EACCES);
  EXPECT_EQ(dry.left, std::vector<LeftFile>{*dry.pages[1].left});
  EXPECT_FALSE(dry.pages[0].compressed_before);  // nothing measured where not asked

  EXPECT_THROW(DryRun(host_, disk_, folder, {"a.html", "gone.html"}, options_, 1, std::nullopt),
               PlatformError);
}

// A second run over a compacted folder writes nothing, with backups or without:
// every page keeps its inode and times, no backup or record is made or touched,
// and the settings file stays as it was; the summary counts the pages as compact.
TEST_F(DryRunTest, ASecondRunOverACompactedFolderWritesNothing) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "with backups" : "without backups");
    std::filesystem::remove_all(temp_.Path());
    std::filesystem::create_directories(temp_.Path() + "/site");
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.push_back("page" + std::to_string(i) + ".html");
      WriteFile(Path("site/" + names.back()), kList + std::to_string(i));
    }
    options_.Bak = backups;
    const Folder folder = disk_.OpenFolder(temp_.Path("site"));
    SettingsFile settings = SettingsAt(disk_, settings_);
    CompactSelected(host_, disk_, folder, names, options_, settings, NumberLocale::German(), 4);
    const auto before = Snapshot(temp_.Path());
    host_.messages.clear();

    const RunResult second =
        CompactSelected(host_, disk_, folder, names, options_, settings, NumberLocale::German(), 4);
    EXPECT_EQ(Snapshot(temp_.Path()), before);
    EXPECT_EQ(second.file_count, 300);
    EXPECT_EQ(second.already_compact, 300);
    EXPECT_EQ(second.before, second.after);
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].find("300 davon waren schon optimiert und blieben unberührt."),
              std::string::npos)
        << host_.messages[0];
    host_.messages.clear();
  }
}

}  // namespace
}  // namespace knappwerk
