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

// Asks, deletes `names` up to the first that cannot be deleted and shows the
// outcome. False, with nothing done, when the answer is not Yes.
bool DeleteSelected(Host& host, Disk& disk, const Folder& folder,
                    const std::vector<std::string>& names);

// The message that closes a restore of `restored` backups.
std::string RestoredText(int restored);

}  // namespace knappwerk
