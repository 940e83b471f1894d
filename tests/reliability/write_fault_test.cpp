// Write faults: a compaction or a settings write that runs out of room ends with an
// error and leaves every file and the settings file as they were; a page too large
// for the file-size limit is left and named. The room runs out on a small tmpfs
// (needs root) and, everywhere, at a file-size limit, which fails writes with EFBIG
// as a shell's `ulimit -f` does, without the program ending silently by its signal.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"
#include "tests/core/said.h"
#include "tests/reliability/support.h"

namespace knappwerk::reliability {
namespace {

// Room on a tmpfs is handed out in whole pages, so the free room of the disk cases is counted in
// this unit, not in bytes.
constexpr size_t kPage = 4096;

// Rounds up, since a page begun is a page used: 4096 bytes need 1 page, 4097 need 2, 0 need none.
size_t Pages(size_t bytes) { return (bytes + kPage - 1) / kPage; }

// The seeded settings file: some records, so that its rewrite needs room.
std::string SeedSettings(const std::string& path) {
  LinuxDisk system_disk;
  SettingsFile settings = SettingsAt(system_disk, path);
  settings.WriteFlag("Options", "Bak", true);
  for (int i = 0; i < 100; ++i) {
    settings.WriteText("Extension", "/elsewhere/page" + std::to_string(i) + ".bak", ".html");
  }
  return ReadFile(path);
}

// A tmpfs of `bytes`, mounted on a fresh folder for the fixture's life.
class SmallDisk {
 public:
  // A failed mount does not throw; it is kept for Mounted() and Error(), so that a test can skip
  // itself where it lacks the rights.
  SmallDisk(const std::string& folder, size_t bytes) : folder_(folder) {
    std::filesystem::create_directory(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    // errno has to be read right after the mount, before another call can overwrite it.
    if (!mounted_) error_ = errno;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it. The tests
    // declare the disk after their TempFolder, so it is unmounted before that folder object is
    // destroyed.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  int Error() const { return error_; }

  size_t FreePages() const {
    struct statvfs st {};
    statvfs(folder_.c_str(), &st);
    // f_bavail counts blocks of f_frsize bytes, so it is turned into bytes first and then into
    // pages.
    return static_cast<size_t>(st.f_bavail) * st.f_frsize / kPage;
  }
  // Fills the disk, then frees exactly `pages` pages again.
  void LeaveFree(size_t pages) {
    const std::string filler = folder_ + "/filler";
    {
      File file(open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      const std::string block(kPage, 'z');
      // The loop ends at the first write that fails or comes back short, which is when no full
      // page is left.
      while (write(file.Descriptor(), block.data(), block.size()) == ssize_t(kPage)) {
      }
    }
    const auto size = std::filesystem::file_size(filler);
    // Cutting the tail off the filler gives its pages back: 16 pages shorten it by 65536 bytes.
    // The minimum keeps the unsigned subtraction from wrapping when the filler is smaller than the
    // request; it then ends up empty and fewer pages are free than asked.
    std::filesystem::resize_file(filler, size - std::min<uintmax_t>(size, pages * kPage));
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  int error_ = 0;
};

struct DiskCase {
  const char* name;
  bool backup;
  bool space;
  size_t item_size;
  // The free pages: those of the compacted file when it fits, and more.
  int output_fits;  // 0 or 1
  int extra_pages;
  const char* message;  // in the CLI's output
};

constexpr DiskCase kDiskCases[] = {
    {"PassesWithoutBackup", false, false, 300000, 0, 16,
     "index.html: I/O-Fehler 28 (kein Platz mehr auf dem Datenträger)"},
    {"PassesWithBackup", true, true, 300000, 0, 16,
     "index.html: I/O-Fehler 28 (kein Platz mehr auf dem Datenträger)"},
    {"BackupRecordAfterTheFirstPass", true, false, 300000, 1, 0, "kann nicht geschrieben werden"},
    {"BackupRecordAfterBothPasses", true, true, 300000, 1, 0, "kann nicht geschrieben werden"},
};

// Both choices are spelled out either way, so a case does not lean on a default. No "--" precedes
// the files, so their names must not start with a dash.
std::vector<std::string> CompactArguments(const std::string& settings, bool backup, bool space,
                                          const std::vector<std::string>& files) {
  std::vector<std::string> args = {"compact", "--settings", settings,
                                   backup ? "--backup" : "--no-backup",
                                   space ? "--space" : "--no-space"};
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

TEST(FullDiskTest, ACompactionThatRunsOutOfRoomChangesNothing) {
  TempFolder temp;
  std::mt19937 random(3);
  for (const DiskCase& c : kDiskCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = temp.Path() + "/" + c.name;
    SmallDisk disk(folder, 4 << 20);
    if (!disk.Mounted()) {
      GTEST_SKIP() << "no tmpfs could be mounted (" << std::strerror(disk.Error())
                   << "); this test needs root and runs in CI";
    }
    const std::string settings = folder + "/knappwerk.ini";
    SeedSettings(settings);
    const std::string original = RandomDocument(random, c.item_size);
    WriteFile(folder + "/small.html", "<p>\r\n\tklein</p>\r\n");
    WriteFile(folder + "/index.html", original);
    const std::string compacted = Compacted(original, c.space);
    // A file done before room runs out stays done.
    CliResult first_file =
        RunCli(CompactArguments(settings, c.backup, c.space, {"small.html"}), folder);
    ASSERT_EQ(first_file.exit_code, 0) << first_file.output;
    const size_t free_pages = c.output_fits * Pages(compacted.size()) + c.extra_pages;
    disk.LeaveFree(free_pages);
    ASSERT_EQ(disk.FreePages(), free_pages);
    const std::map<std::string, std::string> before = Snapshot(folder);

    CliResult result =
        RunCli(CompactArguments(settings, c.backup, c.space, {"index.html"}), folder);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_EQ(Differences(before, Snapshot(folder)), "");
    EXPECT_EQ(ReadFile(folder + "/index.html") == original, true);
  }
}

TEST(FullDiskTest, ASettingsWriteThatRunsOutOfRoomChangesNothing) {
  TempFolder temp;
  const std::string folder = temp.Path() + "/disk";
  SmallDisk disk(folder, 1 << 20);
  if (!disk.Mounted()) {
    GTEST_SKIP() << "no tmpfs could be mounted (" << std::strerror(disk.Error())
                 << "); this test needs root and runs in CI";
  }
  const std::string path = folder + "/knappwerk.ini";
  const std::string seeded = SeedSettings(path);
  disk.LeaveFree(0);
  LinuxDisk system_disk;
  SettingsFile settings = SettingsAt(system_disk, path);
  try {
    settings.WriteText("Options", "Path", std::string(1000, 'p'));
    FAIL() << "a write to a full disk was taken as done";
  } catch (const PlatformError& error) {
    EXPECT_EQ(Said(error), "nach " + path + " kann nicht geschrieben werden");
  }
  EXPECT_EQ(ReadFile(path) == seeded, true);
  EXPECT_FALSE(Exists(path + ".tmp"));
  EXPECT_EQ(settings.ReadText("Extension", "/elsewhere/page99.bak", "-"), ".html");
}

// The same faults without root: a file-size limit makes writes fail part-way.
struct LimitCase {
  const char* name;
  bool backup;
  bool space;
  size_t item_size;
  rlim_t limit;
  const char* message;
};

// A page too large for the limit concerns that page alone: it is left and named.
constexpr char kTooLarge[] =
    "Datei index.html wurde nicht optimiert: I/O-Fehler 27 (die Datei ist zu groß)";
constexpr LimitCase kLimitCases[] = {
    {"FirstPassWithoutBackup", false, false, 300000, 65536, kTooLarge},
    {"FirstPassWithBackup", true, true, 300000, 65536, kTooLarge},
    // The settings file is larger than the limit, the item smaller.
    {"BackupRecord", true, true, 1000, 2048, "kann nicht geschrieben werden"},
};

TEST(FileSizeLimitTest, AWriteThatFailsPartWayChangesNothing) {
  TempFolder temp;
  std::mt19937 random(4);
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = temp.Path() + "/" + c.name;
    std::filesystem::create_directory(folder);
    const std::string settings = folder + "/knappwerk.ini";
    SeedSettings(settings);
    const std::string original = RandomDocument(random, c.item_size);
    WriteFile(folder + "/index.html", original);
    const std::map<std::string, std::string> before = Snapshot(folder);

    CliResult result =
        RunCli(CompactArguments(settings, c.backup, c.space, {"index.html"}), folder, c.limit);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // The pages and the backup records are as they were; the statistics count none.
    std::map<std::string, std::string> after = Snapshot(folder);
    after.erase("knappwerk.ini");
    std::map<std::string, std::string> pages = before;
    pages.erase("knappwerk.ini");
    EXPECT_EQ(Differences(pages, after), "");
    LinuxDisk system_disk;
    SettingsFile records = SettingsAt(system_disk, settings);
    EXPECT_EQ(records.ReadSection("Extension").size(), 100u);
    EXPECT_EQ(records.ReadNumber("Statistics", "HTML", 0), 0);
  }
}

TEST(FileSizeLimitTest, ASettingsWriteThatFailsPartWayChangesNothing) {
  TempFolder temp;
  const std::string path = temp.Path() + "/knappwerk.ini";
  const std::string seeded = SeedSettings(path);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      LinuxDisk system_disk;
      SettingsAt(system_disk, path).WriteText("Options", "Path", "/home/u/web");
    } catch (const PlatformError&) {
      _exit(0);
    }
    _exit(1);
  }
  int status = WaitFor(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported";
  EXPECT_EQ(ReadFile(path) == seeded, true);
  EXPECT_FALSE(Exists(path + ".tmp"));
}

}  // namespace
}  // namespace knappwerk::reliability
