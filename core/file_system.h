// The process's own view of the file system, for the window's lists and the
// command line: the current directory, the executable's path and the sorted
// listings that the file and folder lists show. Everything else goes through a Disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/disk.h"

namespace knappwerk {

// The files of a folder that match `mask`, hidden ones excepted, in NameLess order,
// as the file list shows them. Throws PlatformError.
std::vector<std::string> ListFiles(Disk& disk, const Folder& folder, std::string_view mask);
std::vector<std::string> ListFiles(const Folder& folder, std::string_view mask);
std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask);
// The folder's subfolders, hidden ones excepted, in NameLess order. Throws PlatformError.
std::vector<std::string> ListSubfolders(Disk& disk, const Folder& folder);
std::vector<std::string> ListSubfolders(const Folder& folder);
std::vector<std::string> ListSubfolders(const std::string& folder);

// A folder of that name exists (links followed).
bool FolderExists(Disk& disk, const Folder& base, const std::string& path);
bool FolderExists(const std::string& path);

// The current directory as the shown folder: no trailing "/" except for "/".
std::string CurrentFolder();
std::string ExecutablePath();

}  // namespace knappwerk
