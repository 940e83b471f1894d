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

// Asks, deletes `names` up to the first that cannot be deleted and shows the
// outcome. False, with nothing done, when the answer is not Yes.
bool DeleteSelected(Host& host, Disk& disk, const Folder& folder,
                    const std::vector<std::string>& names);

}  // namespace knappwerk
