// De-Bak over a selection of one folder: each backup given back its document's place.
// It holds the folder's lock while it works.
#pragma once

#include <string>
#include <vector>

#include "core/commands/host.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"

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

}  // namespace knappwerk
