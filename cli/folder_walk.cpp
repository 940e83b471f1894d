#include "cli/folder_walk.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/disk/file_names.h"
#include "core/disk/file_system.h"

namespace knappwerk {
namespace {

bool AnyMatches(const std::vector<PathGlob>& globs, const std::string& path, bool folder) {
  return std::any_of(globs.begin(), globs.end(), [&](const PathGlob& glob) {
    return folder ? glob.MatchesFolder(path) : glob.MatchesFile(path);
  });
}

// `path` lies inside the folder shown as `root` (or is it).
bool Inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

class Walk {
 public:
  Walk(Disk& disk, const Folder& root, const WalkRules& rules)
      : disk_(disk), root_(root.Path()), rules_(rules) {}

  // `below` is the folder's path below the root ("" for the root itself).
  void Enter(const Folder& folder, const std::string& given, const std::string& below) {
    // A link back up the tree, or two links to one folder, would take files twice.
    if (!visited_.insert(folder.Path()).second) return;
    FolderGroup group{folder, {}, {}};
    std::vector<std::string> subfolders;
    for (const FolderEntry& entry : disk_.List(folder)) {
      if (entry.is_hidden && !rules_.hidden) continue;
      const std::string path = below.empty() ? entry.name : below + "/" + entry.name;
      if (entry.is_folder) {
        if (rules_.recursive && !AnyMatches(rules_.exclude, path, true))
          subfolders.push_back(entry.name);
        continue;
      }
      const bool included = rules_.include.empty() ? MatchesMask(entry.name, kHtmlMask)
                                                   : AnyMatches(rules_.include, path, false);
      if (included && !AnyMatches(rules_.exclude, path, false)) group.names.push_back(entry.name);
    }
    std::sort(group.names.begin(), group.names.end(), NameLess);
    std::sort(subfolders.begin(), subfolders.end(), NameLess);
    for (const std::string& name : group.names) group.given.emplace(name, JoinPath(given, name));
    if (!group.names.empty()) groups_.push_back(std::move(group));
    // The folders themselves first, so that a file reached both ways is taken by its
    // own path, not by a link's.
    std::vector<std::string> links;
    for (const std::string& name : subfolders) {
      const std::optional<EntryStatus> status = disk_.Status(folder, name, Links::kDoNotFollow);
      if (status && status->kind == EntryStatus::Kind::kLink) {
        if (rules_.follow_links) links.push_back(name);
        continue;
      }
      EnterBelow(folder, given, below, name);
    }
    for (const std::string& name : links) EnterBelow(folder, given, below, name);
  }

  std::vector<FolderGroup> Groups() && { return std::move(groups_); }

 private:
  void EnterBelow(const Folder& folder, const std::string& given, const std::string& below,
                  const std::string& name) {
    Folder subfolder = disk_.OpenFolder(folder, name);
    // Judged by the folder opened, as the system names it: a link leads nowhere
    // outside, and neither does a folder swapped for a link since it was listed.
    if (!Inside(subfolder.Path(), root_)) return;
    Enter(subfolder, JoinPath(given, name), below.empty() ? name : below + "/" + name);
  }

  Disk& disk_;
  const std::string root_;
  const WalkRules& rules_;
  std::set<std::string> visited_;
  std::vector<FolderGroup> groups_;
};

}  // namespace

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<FolderGroup> GroupByFolder(Disk& disk, const Folder& start,
                                       const std::vector<std::string>& paths) {
  std::vector<FolderGroup> groups;
  std::map<std::string, std::string> resolved;
  std::map<std::string, size_t> group_of;
  for (const std::string& path : paths) {
    auto [folder_text, name] = SplitPath(path);
    auto known = resolved.find(folder_text);
    std::optional<Folder> opened;
    if (known == resolved.end()) {
      opened = disk.OpenFolder(start, folder_text);
      known = resolved.emplace(folder_text, opened->Path()).first;
    }
    auto [at, added] = group_of.emplace(known->second, groups.size());
    if (added) groups.push_back({std::move(*opened), {}, {}});
    FolderGroup& group = groups[at->second];
    // The file list never holds a name twice; neither does a run.
    if (group.given.emplace(name, path).second) group.names.push_back(name);
  }
  return groups;
}

std::vector<FolderGroup> WalkFolder(Disk& disk, const Folder& folder, const std::string& given,
                                    const WalkRules& rules) {
  Walk walk(disk, folder, rules);
  walk.Enter(folder, given, "");
  return std::move(walk).Groups();
}

std::vector<FolderGroup> FolderBackups(Disk& disk, const Folder& folder, const std::string& given) {
  FolderGroup group{folder, {}, {}};
  group.names = ListFiles(disk, group.folder, kBackupMask);
  for (const std::string& name : group.names) group.given.emplace(name, JoinPath(given, name));
  std::vector<FolderGroup> groups;
  groups.push_back(std::move(group));
  return groups;
}

}  // namespace knappwerk
