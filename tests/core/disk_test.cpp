#include "core/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/file_system.h"
#include "core/platform_error.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

class DiskTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  Folder folder_ = Folder::Open(temp_.Path());
  Disk& disk_ = SystemDisk();
};

TEST(Disk, PlatformErrorTexts) {
  EXPECT_EQ(PosixErrorMessage(ENOENT), "Datei nicht gefunden");
  EXPECT_EQ(PosixErrorMessage(EACCES), "Dateizugriff verweigert");
  EXPECT_EQ(PosixErrorMessage(EIO), "I/O-Fehler 5");
  EXPECT_EQ(ErrorBoxText("Datei nicht gefunden"), "Datei nicht gefunden.");
  EXPECT_EQ(ErrorBoxText("Fehler."), "Fehler.");
  EXPECT_EQ(ErrorBoxText("(-1)"), "(-1)");  // ")" sorts below "."
}

TEST_F(DiskTest, AFolderIsShownAsTheSystemReportsIt) {
  std::filesystem::create_directory("real");
  std::filesystem::create_directory_symlink("real", "link");
  EXPECT_EQ(Folder::Open("link/").Path(), CurrentFolder() + "/real");
  EXPECT_EQ(Folder::Open("/").Path(), "/");
  EXPECT_EQ(Folder::Open("link", "/shown/as").Path(), "/shown/as");
  try {
    Folder::Open("missing");
    FAIL() << "a missing folder was opened";
  } catch (const PlatformError& error) {
    EXPECT_STREQ(error.what(), "Datei nicht gefunden");
  }
}

TEST_F(DiskTest, NamesAreTakenInTheFolderNotInTheCurrentDirectory) {
  std::filesystem::create_directory("sub");
  WriteFile("sub/a.html", "in sub");
  WriteFile("a.html", "beside");
  const Folder sub = Folder::Open("sub");
  EXPECT_TRUE(disk_.Move(sub, "a.html", "b.html"));
  EXPECT_EQ(ReadFile("sub/b.html"), "in sub");
  EXPECT_EQ(ReadFile("a.html"), "beside");
  std::string contents;
  EXPECT_TRUE(disk_.ReadWhole(sub, "b.html", &contents));
  EXPECT_EQ(contents, "in sub");
}

// Only a regular file within the limit is read; the rest fails at once: a FIFO
// without a writer would block an open that waits, a device or a huge file would
// flood the reader.
TEST_F(DiskTest, ReadRegularReadsOnlyARegularFileWithinItsLimit) {
  WriteFile("small.css", "p{}");
  WriteFile("large.css", std::string(101, 'x'));
  ASSERT_EQ(mkfifo("fifo.css", 0644), 0);
  std::filesystem::create_symlink("/dev/zero", "zero.css");
  std::filesystem::create_symlink("small.css", "link.css");
  {
    std::ofstream sparse("sparse.css", std::ios::binary);
  }
  std::filesystem::resize_file("sparse.css", uint64_t{3} << 30);
  std::filesystem::create_directory("folder.css");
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
  WriteFile("a", "old");
  WriteFile("b", "keep");
  std::filesystem::create_directory("dir");
  EXPECT_FALSE(disk_.Move(folder_, "a", "b"));
  EXPECT_FALSE(disk_.Move(folder_, "a", "dir"));
  EXPECT_EQ(ReadFile("b"), "keep");
  EXPECT_TRUE(disk_.Move(folder_, "a", "c"));
  EXPECT_EQ(ReadFile("c"), "old");
  EXPECT_FALSE(Exists("a"));
}

TEST_F(DiskTest, ReadOnlyEmulationHoldsForRoot) {
  WriteFile("ro.html", "x");
  WriteFile("new", "y");
  chmod("ro.html", 0444);
  EXPECT_TRUE(disk_.Status(folder_, "ro.html", Links::kFollow)->read_only);
  EXPECT_FALSE(disk_.Delete(folder_, "ro.html"));
  EXPECT_FALSE(disk_.Replace(folder_, "new", "ro.html"));
  EXPECT_EQ(ReadFile("ro.html"), "x");
  int error = 0;
  EXPECT_FALSE(disk_.CreateExclusive(folder_, "ro.html", {}, &error));
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(ReadFile("ro.html"), "x");
}

// Runs `call` with no file descriptor left to open.
template <typename Call>
auto WithoutDescriptors(Call call) {
  rlimit limits{};
  getrlimit(RLIMIT_NOFILE, &limits);
  const int lowest_free = dup(0);
  close(lowest_free);
  rlimit none = limits;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  setrlimit(RLIMIT_NOFILE, &none);
  auto result = call();
  setrlimit(RLIMIT_NOFILE, &limits);
  return result;
}

// ReplaceKeeping refuses what Replace refuses and otherwise holds the replaced file,
// deleted but not yet given back, until its File closes; without a descriptor left
// to hold it with, it still refuses and replaces as Replace does.
TEST_F(DiskTest, ReplaceKeepingHoldsTheReplacedFile) {
  struct Case {
    const char* what;
    mode_t target;  // 0: no target, S_IFDIR: a folder, else a file's mode
    int error;      // 0 for success
  } cases[] = {
      {"a file", 0644, 0},
      {"no target", 0, 0},
      {"a read-only file", 0444, EACCES},
      {"a folder", S_IFDIR, EISDIR},
  };
  {
    // The undefined-behaviour checker looks at a virtual call's object the first
    // time through a pipe, which needs descriptors: the fallback's call to Replace is
    // made once while there are some.
    TempFolder temp;
    disk_.ReplaceKeeping(Folder::Open(temp.Path()), "none.bak", "none.html");
  }
  for (const Case& c : cases) {
    for (bool descriptors : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (descriptors ? "" : ", no descriptor left"));
      TempFolder temp;
      const Folder folder = Folder::Open(temp.Path());
      WriteFile("page.bak", "backup");
      std::optional<FileId> old;
      if (c.target == S_IFDIR) {
        std::filesystem::create_directory("page.html");
      } else if (c.target != 0) {
        WriteFile("page.html", "compacted");
        chmod("page.html", c.target);
        old = disk_.Status(folder, "page.html", Links::kDoNotFollow)->id;
      }
      errno = 0;
      auto replace = [&] { return disk_.ReplaceKeeping(folder, "page.bak", "page.html"); };
      std::optional<File> replaced = descriptors ? replace() : WithoutDescriptors(replace);
      if (c.error != 0) {
        EXPECT_FALSE(replaced);
        EXPECT_EQ(errno, c.error);
        EXPECT_TRUE(Exists("page.bak"));
        continue;
      }
      ASSERT_TRUE(replaced);
      EXPECT_EQ(ReadFile("page.html"), "backup");
      EXPECT_FALSE(Exists("page.bak"));
      EXPECT_EQ(replaced->IsOpen(), old.has_value() && descriptors);
      if (replaced->IsOpen()) {
        struct stat st {};
        ASSERT_EQ(fstat(replaced->Descriptor(), &st), 0);
        EXPECT_EQ((FileId{st.st_dev, st.st_ino}), *old);
        EXPECT_EQ(st.st_nlink, 0u);
      }
    }
  }
}

// More files than may wait at once, all closed by the time it is gone.
TEST_F(DiskTest, BackgroundCloseClosesEveryFile) {
  auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_files();
  {
    BackgroundClose closing;
    for (int i = 0; i < 500; ++i) closing.Close(File(open(".", O_PATH | O_CLOEXEC)));
  }
  EXPECT_EQ(open_files(), before);
}

TEST_F(DiskTest, CreateExclusiveNeverCutsAHeldOrLockedFile) {
  WriteFile("item.html", "original");
  int error = 0;
  std::optional<File> item = disk_.OpenExclusive(folder_, "item.html", &error);
  ASSERT_TRUE(item);
  std::filesystem::create_hard_link("item.html", "link.html");
  const FileId held = item->Id();
  EXPECT_FALSE(disk_.CreateExclusive(folder_, "item.html", {&held, 1}, &error));
  EXPECT_FALSE(disk_.CreateExclusive(folder_, "link.html", {&held, 1}, &error));
  // Another copy of the program holds the lock.
  EXPECT_FALSE(disk_.CreateExclusive(folder_, "item.html", {}, &error));
  EXPECT_FALSE(disk_.OpenExclusive(folder_, "item.html", &error));
  EXPECT_EQ(ReadFile("item.html"), "original");
  item.reset();
  EXPECT_TRUE(disk_.CreateExclusive(folder_, "item.html", {}, &error));
  EXPECT_EQ(ReadFile("item.html"), "");
}

TEST_F(DiskTest, CreateExclusiveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  WriteFile("target.html", "precious");
  std::filesystem::create_symlink("target.html", "~~~~~~~1.html");
  int error = 0;
  EXPECT_TRUE(disk_.CreateExclusive(folder_, "~~~~~~~1.html", {}, &error));
  EXPECT_EQ(ReadFile("target.html"), "precious");
  EXPECT_EQ(std::filesystem::symlink_status("~~~~~~~1.html").type(),
            std::filesystem::file_type::regular);
}

TEST_F(DiskTest, AScratchFileIsSeenOnlyOnceItIsNamed) {
  int error = 0;
  {
    std::optional<ScratchFile> scratch = disk_.CreateScratch(folder_, &error);
    ASSERT_TRUE(scratch);
    scratch->Contents().Write("abc", 3);
    EXPECT_TRUE(ListFiles(folder_, "*").empty());
    WriteFile("taken.html", "keep");
    EXPECT_FALSE(disk_.NameScratch(*scratch, "taken.html"));
    EXPECT_TRUE(disk_.NameScratch(*scratch, "named.html"));
  }
  EXPECT_EQ(ReadFile("named.html"), "abc");
  EXPECT_EQ(ReadFile("taken.html"), "keep");
  { std::optional<ScratchFile> dropped = disk_.CreateScratch(folder_, &error); }
  EXPECT_EQ(ListFiles(folder_, "*"), (std::vector<std::string>{"named.html", "taken.html"}));
}

TEST_F(DiskTest, SizesBeyondTwoGigabytes) {
  WriteFile("big.html", "");
  std::filesystem::resize_file("big.html", (int64_t{3} << 30) + 5);  // sparse
  EXPECT_EQ(disk_.Status(folder_, "big.html", Links::kFollow)->size, (int64_t{3} << 30) + 5);
  int error = 0;
  EXPECT_EQ(disk_.OpenExclusive(folder_, "big.html", &error)->Size(), (int64_t{3} << 30) + 5);
}

TEST_F(DiskTest, DeleteMatchingSparesHiddenFilesAndFolders) {
  for (const char* name : {"page.htm", "PAGE.html", ".page.htm", "page.txt"}) WriteFile(name, "");
  std::filesystem::create_directory("page.html.d");
  EXPECT_TRUE(disk_.DeleteMatching(folder_, NamePattern::Wildcards("page.htm*")));
  EXPECT_FALSE(Exists("page.htm"));
  EXPECT_FALSE(Exists("PAGE.html"));
  EXPECT_TRUE(Exists(".page.htm"));
  EXPECT_TRUE(Exists("page.txt"));
  EXPECT_TRUE(Exists("page.html.d"));

  WriteFile("ro.htm", "");
  chmod("ro.htm", 0444);
  EXPECT_FALSE(disk_.DeleteMatching(folder_, NamePattern::Wildcards("*.htm")));
}

// A literal name needs no listing, and deletes what a listing would have offered.
TEST_F(DiskTest, DeleteNamedAgreesWithDeleteMatching) {
  struct Case {
    const char* what;
    const char* name;
    bool deleted;
    bool result;
  } cases[] = {
      {"a file", "a.bak", true, true},
      {"a hidden file", ".a.bak", false, true},
      {"a folder", "dir.bak", false, true},
      {"a dangling link", "gone.bak", true, true},
      {"a read-only file", "ro.bak", false, false},
      {"nothing", "none.bak", false, true},
  };
  for (bool literal : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (literal ? ", named" : ", matched"));
      TempFolder temp;
      const Folder folder = Folder::Open(temp.Path());
      WriteFile("a.bak", "");
      WriteFile(".a.bak", "");
      WriteFile("ro.bak", "");
      chmod("ro.bak", 0444);
      std::filesystem::create_directory("dir.bak");
      std::filesystem::create_symlink("nowhere", "gone.bak");
      const bool result = literal ? disk_.DeleteNamed(folder, c.name)
                                  : disk_.DeleteMatching(folder, NamePattern::Literal(c.name));
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(disk_.NameExists(folder, c.name), !c.deleted && c.name != std::string("none.bak"));
    }
  }
}

TEST_F(DiskTest, AListingKeptCurrentDeletesABaseNamesDocuments) {
  for (const char* name : {"page.htm", "page.HTML", "page.html.old", "pagex.htm", "Page.htm",
                           "page.shtml", "my.page.htm", ".page.htm"}) {
    WriteFile(name, name);
  }
  FolderListing listing(disk_, folder_);
  EXPECT_TRUE(listing.DeleteHtmlDocuments("page"));
  EXPECT_EQ(ListFiles(folder_, "*"),
            (std::vector<std::string>{"my.page.htm", "Page.htm", "page.shtml", "pagex.htm"}));
  // A name that the listing saw arrive by its own rename goes too.
  WriteFile("page.bak", "backup");
  FolderListing later(disk_, folder_);
  EXPECT_TRUE(later.Move("page.bak", "page.htm"));
  EXPECT_TRUE(later.DeleteHtmlDocuments("page"));
  EXPECT_FALSE(Exists("page.htm"));
  EXPECT_FALSE(later.Move("page.bak", "x.htm"));
}

// Renaming over the target instead of deleting it first ends the same way as the
// deletions one at a time and the rename after them.
TEST_F(DiskTest, MakeRoomAndMoveEndsAsDeletingFirstWould) {
  struct Case {
    const char* what;
    const char* read_only;  // a document that cannot be deleted, or ""
    const char* target;
  } cases[] = {
      {"the target among the documents", "", "page.html"},
      {"the target is none of them", "", "page.shtml"},
      {"a read-only target stays", "page.html", "page.html"},
      {"a document that stays", "page.htm", "page.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> by_deletion, by_renaming;
    for (bool rename_over : {false, true}) {
      TempFolder temp;
      const Folder folder = Folder::Open(temp.Path());
      for (const char* name : {"page.htm", "page.html", "page.html5", "page.bak"}) {
        WriteFile(name, name);
      }
      if (*c.read_only) chmod(c.read_only, 0444);
      FolderListing listing(disk_, folder);
      if (rename_over) {
        listing.MakeRoomAndMove("page", "page.bak", c.target);
      } else {
        listing.DeleteHtmlDocuments("page");
        listing.Move("page.bak", c.target);
      }
      auto& files = rename_over ? by_renaming : by_deletion;
      for (const std::string& name : ListFiles(folder, "*")) files[name] = ReadFile(name);
    }
    EXPECT_EQ(by_renaming, by_deletion);
  }
}

TEST_F(DiskTest, UpdateAtomicallyLeavesAReadOnlyFileAlone) {
  WriteFile("k.ini", "old");
  auto replace = [](const std::optional<std::string>&) -> std::optional<std::string> {
    return "new";
  };
  EXPECT_TRUE(disk_.UpdateAtomically(folder_, "k.ini", replace));
  EXPECT_EQ(ReadFile("k.ini"), "new");
  chmod("k.ini", 0444);
  EXPECT_FALSE(disk_.UpdateAtomically(folder_, "k.ini", replace));
  EXPECT_EQ(ReadFile("k.ini"), "new");
  struct stat st {};
  stat("k.ini", &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

}  // namespace
}  // namespace knappwerk
