// The sorted listings that the file and folder lists show, read through a Disk, and
// the executable's path, from which a program's main finds its own folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/disk/disk.h"

namespace knappwerk {

// The files of a folder that match `mask`, hidden ones excepted, in NameLess order,
// as the file list shows them. Throws PlatformError.
std::vector<std::string> ListFiles(Disk& disk, const Folder& folder, std::string_view mask);
// The folder's subfolders, hidden ones excepted, in NameLess order. Throws PlatformError.
std::vector<std::string> ListSubfolders(Disk& disk, const Folder& folder);

// A folder of that name exists (links followed), taken from `base` unless the path
// is absolute.
bool FolderExists(Disk& disk, const Folder& base, const std::string& path);

// The program's own file, from which it finds its folder and the settings file.
std::string ExecutablePath();

}  // namespace knappwerk
