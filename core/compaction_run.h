// The compaction run over the selected files of one folder: both passes into a
// scratch file, backups with their records, the statistics and the summary. The
// passes of several items may run at once; everything the user or the disk sees
// happens in the order of the items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk.h"
#include "core/host.h"
#include "core/number_format.h"
#include "core/settings_file.h"

namespace knappwerk {

inline constexpr char kFirstTempName[] = "~~~~~~~1.html";
inline constexpr char kSecondTempName[] = "~~~~~~~2.html";

struct RunResult {
  int file_count = 0;  // the items compacted and in their place
  int64_t before = 0;  // the sizes of the items worked on, before and after
  int64_t after = 0;
  // The items whose compacted file could not take their place; they are unchanged.
  std::vector<std::string> not_replaced;
};

// Compacts `names` (bare names in `folder`, in this order) and shows the summary.
// A PlatformError ends the run where it happens: a missing, read-only or folder
// name before anything changed. `jobs` passes run at once (1: one after the other);
// the outcome does not depend on it.
RunResult CompactSelected(Host& host, Disk& disk, const Folder& folder,
                          const std::vector<std::string>& names, const OptionFlags& options,
                          SettingsFile& settings, const NumberLocale& locale, int jobs = 1);

// The number of passes to run at once when nothing else is asked for: one per core.
int DefaultJobs();

// Adds one run to "Statistics"/"HTML" and "Statistics"/"kBytes".
void AddToStatistics(SettingsFile& settings, int file_count, int64_t before, int64_t after,
                     const NumberLocale& locale);

struct Statistics {
  int32_t files = 0;
  double kilobytes = 0;
};
// The running totals of "Statistics"; throws PlatformError
// "'%s' ist kein gültiger Fließkommawert" for a "kBytes" text that is no number.
Statistics ReadStatistics(const SettingsFile& settings, const NumberLocale& locale);

// The summary lines, joined by a carriage return alone.
std::string SummaryText(int file_count, int64_t before, int64_t after, bool bak,
                        const NumberLocale& locale);

// What is told after the summary for an item whose compacted file could not take
// its place; `name` as the user knows the file.
std::string NotReplacedText(std::string_view name);

}  // namespace knappwerk
