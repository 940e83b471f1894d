// The file commands over a selection of one folder: restoring backups (De-Bak)
// and deleting files.
#pragma once

#include <string>
#include <vector>

#include "core/disk.h"
#include "core/host.h"
#include "core/settings_file.h"

namespace knappwerk {

struct RestoreResult {
  std::vector<std::string> restored;
  // The backups that stay backups: their name is still taken after making room.
  std::vector<std::string> not_restored;
};

// Turns every backup of `names` (bare names in `folder`) back into the document it
// came from, under the extension its record gives (".html" without one), and shows
// the closing message. A PlatformError ends the command where it happens.
RestoreResult RestoreSelected(Host& host, Disk& disk, const Folder& folder,
                              const std::vector<std::string>& names, SettingsFile& settings);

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

// The question before a delete of `names`.
std::string DeleteQuestion(const std::vector<std::string>& names);

// The message that closes a restore of `restored` backups.
std::string RestoredText(int restored);

}  // namespace knappwerk
