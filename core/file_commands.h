// The file commands over the file list's selection: restoring backups (De-Bak)
// and deleting files.
#pragma once

#include "core/host.h"

namespace knappwerk {

// Turns every selected backup back into the document it came from, under the
// extension its record gives (".html" without one), refreshes and shows the
// closing message. Returns the restored count.
int RestoreSelected(Host& host);

// Asks, deletes the selected files up to the first that cannot be deleted, shows
// the outcome and refreshes. Does nothing when the answer is not Yes.
void DeleteSelected(Host& host);

}  // namespace knappwerk
