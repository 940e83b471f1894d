#include "core/disk/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/base/platform_error.h"
#include "core/disk/file_system.h"
#include "tests/core/said.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

class DiskTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  LinuxDisk disk_;
  Folder folder_ = disk_.OpenFolder(temp_.Path());
};

TEST(Disk, PlatformErrorTexts) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "Datei nicht gefunden"},
      {EACCES, "Dateizugriff verweigert"},
      {EPERM, "Dateizugriff verweigert"},
      {EROFS, "Dateizugriff verweigert (das Dateisystem ist schreibgeschützt)"},
      {ENOSPC, "I/O-Fehler 28 (kein Platz mehr auf dem Datenträger)"},
      {EDQUOT, "I/O-Fehler 122 (das Speicherkontingent ist erschöpft)"},
      {EFBIG, "I/O-Fehler 27 (die Datei ist zu groß)"},
      {EISDIR, "I/O-Fehler 21 (das ist ein Ordner)"},
      {EIO, "I/O-Fehler 5 (Ein-/Ausgabefehler des Datenträgers)"},
      {EXDEV, "I/O-Fehler 18"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(SaidOfSystem(error), text) << error;
  EXPECT_EQ(ErrorBoxText("Datei nicht gefunden"), "Datei nicht gefunden.");
  EXPECT_EQ(ErrorBoxText("Fehler."), "Fehler.");
  EXPECT_EQ(ErrorBoxText("(-1)"), "(-1)");  // ")" sorts below "."
}

TEST_F(DiskTest, AFolderIsShownAsTheSystemReportsIt) {
  temp_.MakeFolder("real");
  std::filesystem::create_directory_symlink("real", temp_.Path("link"));
  const std::string shown = folder_.Path();
  EXPECT_EQ(disk_.OpenFolder(folder_, "link/").Path(), shown + "/real");
  EXPECT_EQ(disk_.OpenFolder(temp_.Path("link")).Path(), shown + "/real");
  EXPECT_EQ(disk_.OpenFolder(disk_.OpenFolder(folder_, "real"), "../link/.").Path(),
            shown + "/real");
  EXPECT_EQ(disk_.OpenFolder(folder_, "/").Path(), "/");
  EXPECT_EQ(disk_.OpenFolder(folder_, "link", "/shown/as").Path(), "/shown/as");
  // A missing folder, and a relative path with no folder to be taken from, name nothing.
  for (const std::string& missing : {temp_.Path("missing"), std::string("real")}) {
    try {
      disk_.OpenFolder(missing);
      FAIL() << "a missing folder was opened: " << missing;
    } catch (const PlatformError& error) {
      EXPECT_EQ(Said(error), "Datei nicht gefunden") << missing;
    }
  }
}

// The folder a program is started in serves the names given in it even when the
// program may not list it; the command line's paths are taken from it.
TEST_F(DiskTest, TheStartFolderIsTheOneTheProcessWasStartedIn) {
  temp_.MakeFolder("start/sub");
  temp_.Write("start/sub/page.html", "page");
  const pid_t child = fork();
  if (child == 0) {
    // The child's own business: it is started in the folder, as a program would be.
    if (chdir(temp_.Path("start").c_str()) != 0) _exit(2);
    LinuxDisk disk;
    const Folder start = disk.OpenStartFolder();
    std::string contents;
    const bool read = disk.ReadWhole(start, "sub/page.html", &contents) && contents == "page";
    _exit(read && start.Path() == disk.OpenFolder(temp_.Path("start")).Path() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DiskTest, NamesAreTakenInTheFolderNotInTheCurrentDirectory) {
  temp_.MakeFolder("sub");
  temp_.Write("sub/a.html", "in sub");
  temp_.Write("a.html", "beside");
  const Folder sub = disk_.OpenFolder(folder_, "sub");
  EXPECT_TRUE(disk_.Move(sub, "a.html", "b.html"));
  EXPECT_EQ(temp_.Read("sub/b.html"), "in sub");
  EXPECT_EQ(temp_.Read("a.html"), "beside");
  std::string contents;
  EXPECT_TRUE(disk_.ReadWhole(sub, "b.html", &contents));
  EXPECT_EQ(contents, "in sub");
}

// Only a regular file within the limit is read; the rest fails at once: a FIFO
// without a writer would block an open that waits, a device or a huge file would
// flood the reader.
TEST_F(DiskTest, ReadRegularReadsOnlyARegularFileWithinItsLimit) {
  temp_.Write("small.css", "p{}");
  temp_.Write("large.css", std::string(101, 'x'));
  ASSERT_EQ(mkfifo(temp_.Path("fifo.css").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", temp_.Path("zero.css"));
  std::filesystem::create_symlink("small.css", temp_.Path("link.css"));
  { std::ofstream sparse(temp_.Path("sparse.css"), std::ios::binary); }
  std::filesystem::resize_file(temp_.Path("sparse.css"), uint64_t{3} << 30);
  std::filesystem::create_directory(temp_.Path("folder.css"));
  const struct {
    const char* name;
    bool read;
  } cases[] = {{"small.css", true},   {"link.css", true},    {"large.css", false},
               {"fifo.css", false},   {"zero.css", false},   {"sparse.css", false},
               {"folder.css", false}, {"missing.css", false}};
  for (const auto& c : cases) {
    std::string contents = "old";
    EXPECT_EQ(disk_.ReadRegular(folder_, c.name, 100, &contents), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(contents, "p{}") << c.name;
    }
  }
  std::string exact;
  EXPECT_TRUE(disk_.ReadRegular(folder_, "large.css", 101, &exact));
  EXPECT_EQ(exact.size(), 101u);
}

TEST_F(DiskTest, MoveNeverReplaces) {
  temp_.Write("a", "old");
  temp_.Write("b", "keep");
  temp_.MakeFolder("dir");
  EXPECT_FALSE(disk_.Move(folder_, "a", "b"));
  EXPECT_FALSE(disk_.Move(folder_, "a", "dir"));
  EXPECT_EQ(temp_.Read("b"), "keep");
  EXPECT_TRUE(disk_.Move(folder_, "a", "c"));
  EXPECT_EQ(temp_.Read("c"), "old");
  EXPECT_FALSE(temp_.Exists("a"));
}

TEST_F(DiskTest, ReadOnlyEmulationHoldsForRoot) {
  temp_.Write("ro.html", "x");
  temp_.Write("new", "y");
  chmod(temp_.Path("ro.html").c_str(), 0444);
  EXPECT_TRUE(disk_.Status(folder_, "ro.html", Links::kFollow)->read_only);
  EXPECT_FALSE(disk_.Delete(folder_, "ro.html"));
  EXPECT_FALSE(disk_.Replace(folder_, "new", "ro.html"));
  EXPECT_EQ(temp_.Read("ro.html"), "x");
}

// The exchange swaps two names in one step; the deletion that follows takes a name
// only while it is still the file it was, and holds that file's contents until the
// returned File closes.
TEST_F(DiskTest, ExchangeThenDeleteHoldingTheFileItWas) {
  temp_.Write("page.bak", "backup");
  temp_.Write("page.html", "compacted");
  const FileId compacted = disk_.Status(folder_, "page.html", Links::kDoNotFollow)->id;
  ASSERT_TRUE(disk_.Exchange(folder_, "page.bak", "page.html"));
  EXPECT_EQ(temp_.Read("page.html"), "backup");
  EXPECT_EQ(temp_.Read("page.bak"), "compacted");
  EXPECT_FALSE(disk_.Exchange(folder_, "page.bak", "missing.html"));
  EXPECT_FALSE(disk_.DeleteHolding(folder_, "page.html", compacted));
  EXPECT_EQ(errno, ESTALE);
  std::optional<File> held = disk_.DeleteHolding(folder_, "page.bak", compacted);
  ASSERT_TRUE(held);
  EXPECT_FALSE(temp_.Exists("page.bak"));
  struct stat st {};
  ASSERT_EQ(fstat(held->Descriptor(), &st), 0);
  EXPECT_EQ((FileId{st.st_dev, st.st_ino}), compacted);
  EXPECT_EQ(st.st_nlink, 0u);
}

// Nothing that is no regular file is opened to be read: a FIFO would wait for a
// writer forever, a device never ends. A link is never followed.
TEST_F(DiskTest, OnlyRegularFilesAreReadAndNothingWaits) {
  ASSERT_EQ(mkfifo(temp_.Path("fifo.html").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", temp_.Path("zero.html"));
  temp_.Write("page.html", "page");
  std::filesystem::create_symlink("page.html", temp_.Path("link.html"));
  temp_.MakeFolder("folder.html");
  const std::pair<const char*, int> cases[] = {
      {"fifo.html", EINVAL}, {"zero.html", ELOOP}, {"link.html", ELOOP}, {"folder.html", EISDIR}};
  for (const auto& [name, expected] : cases) {
    int error = 0;
    EXPECT_FALSE(disk_.OpenExclusive(folder_, name, &error)) << name;
    EXPECT_EQ(error, expected) << name;
  }
  std::string contents;
  for (const char* name : {"fifo.html", "zero.html"}) {
    EXPECT_FALSE(disk_.ReadWhole(folder_, name, &contents)) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  int error = 0;
  EXPECT_TRUE(disk_.OpenExclusive(folder_, "page.html", &error));
}

// A link planted under the lock's name would make each rewrite create or lock a file
// where it points; it is taken away instead. A settings file that is no regular
// file is never rewritten.
TEST_F(DiskTest, UpdateAtomicallyNeverLocksThroughALink) {
  temp_.MakeFolder("elsewhere");
  std::filesystem::create_symlink("elsewhere/planted", temp_.Path("k.ini.lock"));
  auto write = [](const std::optional<std::string>&) -> std::optional<std::string> {
    return "new";
  };
  EXPECT_TRUE(disk_.UpdateAtomically(folder_, "k.ini", write));
  EXPECT_EQ(temp_.Read("k.ini"), "new");
  EXPECT_FALSE(temp_.Exists("elsewhere/planted"));
  EXPECT_EQ(std::filesystem::symlink_status(temp_.Path("k.ini.lock")).type(),
            std::filesystem::file_type::regular);
  ASSERT_EQ(mkfifo(temp_.Path("fifo.ini").c_str(), 0644), 0);
  EXPECT_FALSE(disk_.UpdateAtomically(folder_, "fifo.ini", write));
  EXPECT_EQ(errno, EINVAL);
}

// The compacted copy stands in for the original: its permission bits, owner, group
// and access list go with it. Another owner can be given only by root.
TEST_F(DiskTest, KeepAttributesGivesTheCopyTheOriginalsOwnerModeAndAccessList) {
  temp_.Write("original.html", "x");
  ASSERT_EQ(chmod(temp_.Path("original.html").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(temp_.Path("original.html").c_str(), 4321, 8765), 0);
  }
  // An access list that grants user 12345 reading and writing, beside the mode's.
  struct Entry {
    uint16_t tag, permissions;
    uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, 0xFFFFFFFF},
                           {0x02, 6, 12345},
                           {0x04, 4, 0xFFFFFFFF},
                           {0x10, 6, 0xFFFFFFFF},
                           {0x20, 0, 0xFFFFFFFF}};
  std::string list("\x02\0\0\0", 4);
  list.append(reinterpret_cast<const char*>(entries), sizeof entries);
  const bool lists = setxattr(temp_.Path("original.html").c_str(), "system.posix_acl_access",
                              list.data(), list.size(), 0) == 0;
  int error = 0;
  std::optional<File> original = disk_.OpenExclusive(folder_, "original.html", &error);
  std::optional<ScratchFile> copy = disk_.CreateScratch(folder_, &error);
  ASSERT_TRUE(original && copy);
  ASSERT_EQ(disk_.KeepAttributes(*original, copy->Contents()), 0);
  struct stat from {
  }, to{};
  fstat(original->Descriptor(), &from);
  fstat(copy->Contents().Descriptor(), &to);
  EXPECT_EQ(to.st_mode & 07777, from.st_mode & 07777);
  EXPECT_EQ(to.st_uid, from.st_uid);
  EXPECT_EQ(to.st_gid, from.st_gid);
  if (lists) {
    std::string kept(list.size() + 16, '\0');
    const ssize_t length = fgetxattr(copy->Contents().Descriptor(), "system.posix_acl_access",
                                     kept.data(), kept.size());
    ASSERT_GT(length, 0);
    kept.resize(static_cast<size_t>(length));
    EXPECT_EQ(kept, list);
  }
  if (!root || !lists) GTEST_SKIP() << (root ? "no access lists here" : "owners need root");
}

// The folder's lock keeps a second command out, across processes as within one,
// until the first lets go.
TEST_F(DiskTest, AFolderLockKeepsASecondCommandOut) {
  bool busy = true;
  std::optional<File> first = disk_.LockFolder(folder_, &busy);
  ASSERT_TRUE(first);
  EXPECT_FALSE(busy);
  EXPECT_FALSE(disk_.LockFolder(disk_.OpenFolder(temp_.Path()), &busy));
  EXPECT_TRUE(busy);
  const pid_t child = fork();
  if (child == 0) {
    bool other_busy = false;
    const bool locked =
        LinuxDisk().LockFolder(disk_.OpenFolder(temp_.Path()), &other_busy).has_value();
    _exit(!locked && other_busy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.reset();
  EXPECT_TRUE(disk_.LockFolder(folder_, &busy));
}

TEST_F(DiskTest, AScratchFileIsSeenOnlyOnceItIsNamed) {
  int error = 0;
  {
    std::optional<ScratchFile> scratch = disk_.CreateScratch(folder_, &error);
    ASSERT_TRUE(scratch);
    disk_.Write(scratch->Contents(), "abc", 3);
    EXPECT_TRUE(ListFiles(disk_, folder_, "*").empty());
    temp_.Write("taken.html", "keep");
    EXPECT_FALSE(disk_.NameScratch(*scratch, "taken.html"));
    EXPECT_TRUE(disk_.NameScratch(*scratch, "named.html"));
  }
  EXPECT_EQ(temp_.Read("named.html"), "abc");
  EXPECT_EQ(temp_.Read("taken.html"), "keep");
  { std::optional<ScratchFile> dropped = disk_.CreateScratch(folder_, &error); }
  EXPECT_EQ(ListFiles(disk_, folder_, "*"), (std::vector<std::string>{"named.html", "taken.html"}));
}

TEST_F(DiskTest, SizesBeyondTwoGigabytes) {
  temp_.Write("big.html", "");
  std::filesystem::resize_file(temp_.Path("big.html"), (int64_t{3} << 30) + 5);  // sparse
  EXPECT_EQ(disk_.Status(folder_, "big.html", Links::kFollow)->size, (int64_t{3} << 30) + 5);
  int error = 0;
  std::optional<File> big = disk_.OpenExclusive(folder_, "big.html", &error);
  ASSERT_TRUE(big);
  EXPECT_EQ(disk_.Status(*big)->size, (int64_t{3} << 30) + 5);
}

TEST_F(DiskTest, UpdateAtomicallyLeavesAReadOnlyFileAlone) {
  temp_.Write("k.ini", "old");
  auto replace = [](const std::optional<std::string>&) -> std::optional<std::string> {
    return "new";
  };
  EXPECT_TRUE(disk_.UpdateAtomically(folder_, "k.ini", replace));
  EXPECT_EQ(temp_.Read("k.ini"), "new");
  chmod(temp_.Path("k.ini").c_str(), 0444);
  EXPECT_FALSE(disk_.UpdateAtomically(folder_, "k.ini", replace));
  EXPECT_EQ(temp_.Read("k.ini"), "new");
  struct stat st {};
  stat(temp_.Path("k.ini").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

}  // namespace
}  // namespace knappwerk
