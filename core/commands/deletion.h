// The delete over a selection of one folder: the files go to the desktop's trash,
// or for good where the user says so. It holds the folder's lock while it works.
#pragma once

#include <string>
#include <vector>

#include "core/commands/host.h"
#include "core/disk/disk.h"

namespace knappwerk {

// The desktop's trash, where deleted files go first; the window hands in the
// freedesktop one.
class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file `name` of `folder` to a trash; false when it could not go to one
  // (no trash for its file system, or the move failed), leaving it where it was.
  virtual bool MoveToTrash(const Folder& folder, const std::string& name) = 0;
};

// Asks (No by default, naming the file or the count), moves `names` to the trash
// up to the first that cannot go, refreshes the lists and shows the outcome. A
// file that cannot go to a trash is deleted for good only when the user says so
// (No by default); No keeps it and the rest. A read-only file neither goes nor is
// deleted. False, with nothing done, when the answer is not Yes.
bool DeleteSelected(Host& host, Disk& disk, Trash& trash, const Folder& folder,
                    const std::vector<std::string>& names);

}  // namespace knappwerk
