/*
 * Runs the file operations against real files in a temporary folder, in which the relative names
 * below are resolved. The cases concentrate on refusals: an operation that must not touch a file
 * has to report failure and leave the old contents readable. Read-only modes, locks, links, hidden
 * names and folders are the conditions that cause or limit these refusals.
 */
#include "core/file_system.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/platform_error.h"
#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

TEST(FileSystem, PlatformErrorTexts) {
  EXPECT_EQ(PosixErrorMessage(ENOENT), "Datei nicht gefunden");
  EXPECT_EQ(PosixErrorMessage(EACCES), "Dateizugriff verweigert");
  EXPECT_EQ(PosixErrorMessage(EIO), "I/O-Fehler 5");
  // A full stop is added after "n" but not after a text that already has one.
  EXPECT_EQ(ErrorBoxText("Datei nicht gefunden"), "Datei nicht gefunden.");
  EXPECT_EQ(ErrorBoxText("Fehler."), "Fehler.");
  EXPECT_EQ(ErrorBoxText("(-1)"), "(-1)");  // ")" sorts below "."
}

TEST(FileSystem, MoveFileNeverReplaces) {
  TempFolder folder;
  WriteFile("a", "old");
  WriteFile("b", "keep");
  std::filesystem::create_directory("dir");
  // A plain POSIX rename would silently replace "b", so the refusal has to come from MoveFile
  // itself. "a" must survive both refusals for the third move to work.
  EXPECT_FALSE(MoveFile("a", "b"));
  EXPECT_FALSE(MoveFile("a", "dir"));
  EXPECT_EQ(ReadFile("b"), "keep");
  EXPECT_TRUE(MoveFile("a", "c"));
  EXPECT_EQ(ReadFile("c"), "old");
  EXPECT_FALSE(Exists("a"));
}

TEST(FileSystem, ReadOnlyEmulationHoldsForRoot) {
  TempFolder folder;
  WriteFile("ro.html", "x");
  WriteFile("new", "y");
  // The kernel lets root write despite mode 0444, so these refusals must come from looking at the
  // mode bits, or the test would fail when run as root.
  chmod("ro.html", 0444);
  EXPECT_TRUE(IsReadOnly("ro.html"));
  EXPECT_FALSE(DeleteFile("ro.html"));
  EXPECT_FALSE(ReplaceFile("new", "ro.html"));
  EXPECT_EQ(ReadFile("ro.html"), "x");
  try {
    SharedFileSize("ro.html");
    FAIL() << "a read-only file was opened for writing";
  } catch (const PlatformError& error) {
    EXPECT_STREQ(error.what(), "Dateizugriff verweigert");
  }
  EXPECT_FALSE(CreateExclusive("ro.html"));
  EXPECT_EQ(ReadFile("ro.html"), "x");
}

TEST(FileSystem, CreateExclusiveNeverCutsAHeldOrLockedFile) {
  TempFolder folder;
  WriteFile("item.html", "original");
  std::optional<File> item = OpenExclusiveForReading("item.html");
  ASSERT_TRUE(item);
  std::filesystem::create_hard_link("item.html", "link.html");
  // The id names the file and not its path, which is how "link.html", a second name for the same
  // file, is recognised as held too.
  const FileId held = item->Id();
  EXPECT_FALSE(CreateExclusive("item.html", {&held, 1}));
  EXPECT_FALSE(CreateExclusive("link.html", {&held, 1}));
  // Another copy of the program holds the lock.
  EXPECT_FALSE(CreateExclusive("item.html"));
  EXPECT_FALSE(OpenExclusiveForReading("item.html"));
  EXPECT_EQ(ReadFile("item.html"), "original");
  // Giving up the handle releases the lock; the same call then succeeds and empties the file.
  item.reset();
  EXPECT_TRUE(CreateExclusive("item.html"));
  EXPECT_EQ(ReadFile("item.html"), "");
}

TEST(FileSystem, CreateExclusiveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempFolder folder;
  WriteFile("target.html", "precious");
  std::filesystem::create_symlink("target.html", "~~~~~~~1.html");
  { TempFile temp("~~~~~~~1.html", {}); }
  EXPECT_EQ(ReadFile("target.html"), "precious");
  EXPECT_FALSE(Exists("~~~~~~~1.html"));
}

TEST(FileSystem, SizesBeyondTwoGigabytes) {
  TempFolder folder;
  WriteFile("big.html", "");
  // That is 3221225477 bytes, above the 2147483647 that a signed 32-bit size can hold.
  std::filesystem::resize_file("big.html", (int64_t{3} << 30) + 5);  // sparse
  EXPECT_EQ(SharedFileSize("big.html"), (int64_t{3} << 30) + 5);
}

TEST(FileSystem, DeleteMatchingSparesHiddenFilesAndFolders) {
  TempFolder folder;
  for (const char* name : {"page.htm", "PAGE.html", ".page.htm", "page.txt"}) WriteFile(name, "");
  std::filesystem::create_directory("page.html.d");
  // "page.html.d" fits the mask as well and is spared because it is a folder; the leading dot
  // keeps ".page.htm" out.
  EXPECT_TRUE(DeleteMatching(folder.Path(), NamePattern::Wildcards("page.htm*")));
  EXPECT_FALSE(Exists("page.htm"));
  EXPECT_FALSE(Exists("PAGE.html"));
  EXPECT_TRUE(Exists(".page.htm"));
  EXPECT_TRUE(Exists("page.txt"));
  EXPECT_TRUE(Exists("page.html.d"));

  WriteFile("ro.htm", "");
  chmod("ro.htm", 0444);
  // One matching file that cannot be deleted is enough to make the result false.
  EXPECT_FALSE(DeleteMatching(folder.Path(), NamePattern::Wildcards("*.htm")));
}

TEST(FileSystem, UpdateFileAtomicallyLeavesAReadOnlyFileAlone) {
  TempFolder folder;
  WriteFile("k.ini", "old");
  auto replace = [](const std::optional<std::string>&) -> std::optional<std::string> {
    return "new";
  };
  EXPECT_TRUE(UpdateFileAtomically("k.ini", replace));
  EXPECT_EQ(ReadFile("k.ini"), "new");
  chmod("k.ini", 0444);
  // Replacing a file by rename needs write permission on its folder, not on the file, so the
  // read-only mode must be checked separately.
  EXPECT_FALSE(UpdateFileAtomically("k.ini", replace));
  EXPECT_EQ(ReadFile("k.ini"), "new");
  struct stat st {};
  stat("k.ini", &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

}  // namespace
}  // namespace knappwerk
