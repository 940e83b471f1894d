/*
 * Checks the file list, the subfolder list and the folder test against a small tree on a
 * MemoryDisk, so the results do not depend on the machine's real files.
 */
#include "core/disk/file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/memory_disk.h"

namespace knappwerk {
namespace {

using Names = std::vector<std::string>;

// The tree holds a trap for each rule: a folder named like a page, hidden entries, and two names
// that differ only in case.
class FileSystem : public ::testing::Test {
 protected:
  FileSystem() {
    disk_.MakeFolder("/web/sub");
    disk_.MakeFolder("/web/Archiv");
    disk_.MakeFolder("/web/.git");
    disk_.MakeFolder("/web/page.htm");
    for (const char* name : {"b.htm", "A.HTM", "a.htm", ".hidden.htm", "x.txt", "p.shtml"})
      disk_.Store(std::string("/web/") + name, "x");
  }

  MemoryDisk disk_;
};

// The file list: files only, hidden ones left out, by name ignoring case and names
// that differ only in case in byte order.
TEST_F(FileSystem, TheListsHoldTheShownNamesInTheirOrder) {
  const Folder web = disk_.OpenFolder("/web");
  EXPECT_EQ(ListFiles(disk_, web, "*.htm*;*.shtm*"), (Names{"A.HTM", "a.htm", "b.htm", "p.shtml"}));
  EXPECT_EQ(ListFiles(disk_, web, "*.TXT"), Names{"x.txt"});
  // The folder page.htm appears here and not among the files, while .git is hidden.
  EXPECT_EQ(ListSubfolders(disk_, web), (Names{"Archiv", "page.htm", "sub"}));
  EXPECT_TRUE(ListFiles(disk_, disk_.OpenFolder(web, "sub"), "*.*").empty());
}

// A relative name starts at the given folder and may climb with "..", an absolute one ignores it.
// A file does not count as a folder.
TEST_F(FileSystem, AFolderExistsWhereItIsNamedFromTheBase) {
  const Folder web = disk_.OpenFolder("/web");
  EXPECT_TRUE(FolderExists(disk_, web, "sub"));
  EXPECT_TRUE(FolderExists(disk_, web, "../web/Archiv"));
  EXPECT_TRUE(FolderExists(disk_, web, "/web"));
  EXPECT_FALSE(FolderExists(disk_, web, "b.htm"));
  EXPECT_FALSE(FolderExists(disk_, web, "missing"));
  EXPECT_FALSE(FolderExists(disk_, disk_.OpenFolder(web, "sub"), "sub"));
}

}  // namespace
}  // namespace knappwerk
