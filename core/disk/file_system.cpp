/*
 * Lists a folder's files or subfolders through the given Disk, and asks /proc for the running
 * program's path. Both listings go through SortedNames, so they share the rule for hidden entries
 * and the order.
 */
#include "core/disk/file_system.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/platform_error.h"

namespace knappwerk {
namespace {

std::vector<std::string> SortedNames(Disk& disk, const Folder& folder, bool folders,
                                     std::string_view mask) {
  std::vector<std::string> names;
  for (FolderEntry& entry : disk.List(folder)) {
    if (entry.is_hidden || entry.is_folder != folders) continue;
    // Subfolders bypass the mask; the empty one that ListSubfolders passes would match none of
    // them.
    if (folders || MatchesMask(entry.name, mask)) names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  return names;
}

}  // namespace

std::vector<std::string> ListFiles(Disk& disk, const Folder& folder, std::string_view mask) {
  return SortedNames(disk, folder, false, mask);
}

std::vector<std::string> ListSubfolders(Disk& disk, const Folder& folder) {
  return SortedNames(disk, folder, true, {});
}

bool FolderExists(Disk& disk, const Folder& base, const std::string& path) {
  auto status = disk.Status(base, path, Links::kFollow);
  // No status counts as no folder, while a link to a folder counts as one.
  return status && status->kind == EntryStatus::Kind::kFolder;
}

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) ThrowSystemError(errno);
  // readlink writes no terminating null but returns the length, so the buffer is cut to it.
  path.resize(static_cast<size_t>(length));
  return path;
}

}  // namespace knappwerk
