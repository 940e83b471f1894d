// The compaction run over the selected items of the file list: both passes through
// temporary files, backups with their records, the statistics and the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/number_format.h"

namespace knappwerk {

inline constexpr char kFirstTempName[] = "~~~~~~~1.html";
inline constexpr char kSecondTempName[] = "~~~~~~~2.html";

// Runs the compaction over the host's selection, in the host's current folder,
// and shows the summary. A PlatformError ends the run where it happens. Returns
// the items whose compacted file could not take their place and stays under its
// temporary name.
std::vector<std::string> CompactSelected(Host& host, const NumberLocale& locale);

// The sum of the sizes of the selected files; throws PlatformError for a missing,
// read-only or locked file.
int64_t SelectedBytes(Host& host);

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

}  // namespace knappwerk
