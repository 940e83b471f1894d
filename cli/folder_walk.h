// The files that a command of knappwerk-cli works on, folder by folder: those named
// on the command line, or those that --folder finds, with --recursive in the
// folders below, as --include, --exclude, --hidden and --follow-links say.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/disk/disk.h"
#include "core/disk/path_glob.h"

namespace knappwerk {

// The named files of one folder, as one compaction run or restore gets them.
struct FolderGroup {
  Folder folder;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::string> given;  // each name as the user gave it
};

// Groups the named files (taken from `start`) by their folder in order of first
// appearance; each folder is opened once and shown as the system reports it.
std::vector<FolderGroup> GroupByFolder(Disk& disk, const Folder& start,
                                       const std::vector<std::string>& paths);

// Which files of a folder, and of the folders below it, a command takes.
struct WalkRules {
  // A file is taken when its path below the folder matches one of `include` (the
  // HTML files where there is none) and none of `exclude`; a folder that matches one
  // of `exclude` is not entered.
  std::vector<PathGlob> include = {}, exclude = {};
  bool recursive = false;
  // Hidden files and folders (their names begin with ".") are left, unless asked for.
  bool hidden = false;
  // A symbolic link to a folder is entered only when asked for, and only where it
  // leads to a folder inside the one given: nothing outside it is touched.
  bool follow_links = false;
};

// The files of `folder` that `rules` take, then those of its folders below, depth
// first, each in the file list's order; `given` is the folder as the user named it.
// Folders without such files are left out.
std::vector<FolderGroup> WalkFolder(Disk& disk, const Folder& folder, const std::string& given,
                                    const WalkRules& rules);

// Every backup of the folder, as the file list shows them under "Bak-Dateien".
std::vector<FolderGroup> FolderBackups(Disk& disk, const Folder& folder, const std::string& given);

std::string WithoutTrailingSlashes(std::string path);

}  // namespace knappwerk
