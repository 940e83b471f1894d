// The file commands over a selection of one folder: restoring backups (De-Bak)
// and deleting files. Both hold the folder's lock while they work.
#pragma once

#include <string>
#include <vector>

#include "core/compaction_run.h"
#include "core/disk.h"
#include "core/host.h"
#include "core/settings_file.h"

namespace knappwerk {

struct RestoreResult {
  std::vector<std::string> restored;
  std::vector<LeftFile> left;  // the backups that stay backups, and why
  int total = 0;               // the backups given
  int done = 0;                // those worked on before the command ended
  CommandEnd end = CommandEnd::kComplete;
};

// Turns every backup of `names` (bare names in `folder`) back into the document it
// came from, under the extension its record gives (".html" without one), by
// renaming the backup over that one document and nothing else; it asks before it
// replaces a document changed after its backup was made. Shows the closing message
// and the backups left. A PlatformError ends the command where it happens, after
// the closing message when backups were restored.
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

}  // namespace knappwerk
