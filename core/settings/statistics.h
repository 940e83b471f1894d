// The running statistics of the settings file's "Statistics" section: the files
// compacted and the kilobytes saved, over every run of both programs.
#pragma once

#include <cstdint>

#include "core/base/number_format.h"
#include "core/settings/settings_file.h"

namespace knappwerk {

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

}  // namespace knappwerk
