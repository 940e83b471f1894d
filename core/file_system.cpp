/*
 * Gives the sorted listings and folder checks in several forms, and the process's current
 * directory and executable path. The forms taking a path open it as a Folder and pass it on; those
 * without a Disk use SystemDisk(). All listings end in SortedNames, so filtering and order are
 * changed in one place.
 */
#include "core/file_system.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace knappwerk {
namespace {

std::vector<std::string> SortedNames(Disk& disk, const Folder& folder, bool folders,
                                     std::string_view mask) {
  std::vector<std::string> names;
  for (FolderEntry& entry : disk.List(folder)) {
    if (entry.is_hidden || entry.is_folder != folders) continue;
    // The mask applies to files only, so a folder named "old" is listed whatever the mask says.
    if (folders || MatchesMask(entry.name, mask)) names.push_back(std::move(entry.name));
  }
  // NameLess separates names that differ only in case, so the result does not depend on the order
  // in which the Disk lists them.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  return names;
}

}  // namespace

std::vector<std::string> ListFiles(Disk& disk, const Folder& folder, std::string_view mask) {
  return SortedNames(disk, folder, false, mask);
}

std::vector<std::string> ListFiles(const Folder& folder, std::string_view mask) {
  return SortedNames(SystemDisk(), folder, false, mask);
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask) {
  return ListFiles(Folder::Open(folder, folder), mask);
}

std::vector<std::string> ListSubfolders(Disk& disk, const Folder& folder) {
  return SortedNames(disk, folder, true, {});
}

std::vector<std::string> ListSubfolders(const Folder& folder) {
  return SortedNames(SystemDisk(), folder, true, {});
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
  return ListSubfolders(Folder::Open(folder, folder));
}

bool FolderExists(Disk& disk, const Folder& base, const std::string& path) {
  auto status = disk.Status(base, path, Links::kFollow);
  return status && status->kind == EntryStatus::Kind::kFolder;
}

bool FolderExists(const std::string& path) {
  // Here a relative path is taken from Folder::Process() instead of a given base.
  auto status = SystemDisk().Status(Folder::Process(), path, Links::kFollow);
  return status && status->kind == EntryStatus::Kind::kFolder;
}

std::string CurrentFolder() {
  // With a null buffer and size 0, glibc's getcwd allocates as much as the path needs. The caller
  // owns that memory, hence the unique_ptr with free; the returned string is a copy made before it
  // is released.
  std::unique_ptr<char, void (*)(void*)> path(getcwd(nullptr, 0), free);
  if (!path) ThrowPosixError(errno);
  return path.get();
}

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) ThrowPosixError(errno);
  // Only the bytes readlink reported are kept; without the cut, the path would carry the buffer's
  // trailing nulls.
  path.resize(static_cast<size_t>(length));
  return path;
}

}  // namespace knappwerk
