#include "cli/folder_walk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/core/temp_folder.h"

namespace knappwerk {
namespace {

// A folder that becomes a link to one outside between the listing and its opening,
// as a racing process could make it: the walk does not go there.
TEST(WalkFolder, AFolderSwappedForALinkLeadsNowhereOutside) {
  TempFolder temp;
  temp.MakeFolder("site/inner");
  temp.MakeFolder("elsewhere");
  temp.Write("site/a.html", "<p>a</p>");
  temp.Write("site/inner/b.html", "<p>b</p>");
  temp.Write("elsewhere/far.html", "<p>far</p>");
  std::filesystem::create_directory_symlink("../elsewhere", temp.Path("site/swapped"));
  // The link looks like a folder of its own when it is looked at.
  class Swapping : public LinuxDisk {
   public:
    std::optional<EntryStatus> Status(const Folder& folder, std::string_view name,
                                      Links links) override {
      std::optional<EntryStatus> status = LinuxDisk::Status(folder, name, links);
      if (status && name == "swapped") status->kind = EntryStatus::Kind::kFolder;
      return status;
    }
    using LinuxDisk::Status;
  } disk;
  const std::vector<FolderGroup> groups =
      WalkFolder(disk, disk.OpenFolder(temp.Path("site")), "site", {.recursive = true});
  std::vector<std::string> taken;
  for (const FolderGroup& group : groups) {
    for (const std::string& name : group.names) taken.push_back(group.given.at(name));
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"site/a.html", "site/inner/b.html"}));
}

}  // namespace
}  // namespace knappwerk
