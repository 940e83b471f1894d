// The compaction run over the selected files of one folder: the passes into a
// scratch file, backups with their records, the statistics and the summary. The
// passes of several items may run at once; everything the user or the disk sees
// happens in the order of the items. The run holds the folder's lock throughout,
// and replaces a page only while it is still the file it read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/number_format.h"
#include "core/commands/host.h"
#include "core/disk/disk.h"
#include "core/passes/compressed_size.h"
#include "core/settings/settings_file.h"

namespace knappwerk {

// What became of one item of a run, or would become of it in a dry run.
struct PageOutcome {
  std::string name;
  int64_t before = 0;
  int64_t after = 0;     // the size before, for an item left or already compact
  bool changed = false;  // compacting changed its bytes (and it took their place)
  // Where the run measured them: the compressed sizes before and after.
  std::optional<CompressedSizes> compressed_before, compressed_after;
  std::optional<LeftFile> left;  // the item was left as it was: why
  bool operator==(const PageOutcome&) const = default;
};

struct RunResult {
  int file_count = 0;       // the items compacted and in their place
  int already_compact = 0;  // of them, those that compacting left byte for byte the same
  int64_t before = 0;       // the sizes of the items worked on, before and after
  int64_t after = 0;
  int backups_made = 0;  // new backups, those that replaced an older one included
  int backups_kept = 0;  // older backups kept on the answer No
  int total = 0;         // the items given
  int done = 0;          // the items worked on before the run ended
  CommandEnd end = CommandEnd::kComplete;
  std::vector<LeftFile> left;      // the items left as they were, in item order
  std::vector<PageOutcome> pages;  // every item worked on, in item order
};

// Compacts `names` (bare names in `folder`, in this order), shows the summary and
// then the files left. A PlatformError before anything changed ends the run without
// a summary: a missing, read-only or folder name. A failure that concerns every
// item (the settings file cannot be written, the disk is full) ends it after the
// summary of what was done, and is thrown then. `jobs` passes run at once (1: one
// after the other); the outcome does not depend on it.
// With `measure`, each page's compressed sizes come with it.
RunResult CompactSelected(Host& host, Disk& disk, const Folder& folder,
                          const std::vector<std::string>& names, const OptionFlags& options,
                          SettingsFile& settings, const NumberLocale& locale, int jobs = 1,
                          const std::optional<CompressionLevels>& measure = std::nullopt);

// Reads and compacts `names` as CompactSelected would and writes nothing: no page,
// backup, record or statistics, and takes no lock. Each page tells what compacting
// would make of it; one that cannot be read is left with its reason, and the rest
// go on. Shows nothing but the progress: the caller words the result. With
// `measure`, also the compressed sizes. A PlatformError before anything is read
// ends it: a missing or folder name, as for the run.
RunResult DryRun(Host& host, Disk& disk, const Folder& folder,
                 const std::vector<std::string>& names, const OptionFlags& options, int jobs,
                 const std::optional<CompressionLevels>& measure);

// The number of passes to run at once when nothing else is asked for: one per core.
int DefaultJobs();

}  // namespace knappwerk
