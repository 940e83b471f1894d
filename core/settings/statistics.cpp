#include "core/settings/statistics.h"

#include <string>
#include <utility>

#include "core/base/platform_error.h"

namespace knappwerk {

void AddToStatistics(SettingsFile& settings, int file_count, int64_t before, int64_t after,
                     const NumberLocale& locale) {
  const int32_t files = settings.ReadNumber("Statistics", "HTML", 0);
  const std::string html =
      std::to_string(static_cast<int32_t>(static_cast<int64_t>(files) + file_count));
  double kbytes = 0;
  try {
    kbytes = ParseDecimal(settings.ReadText("Statistics", "kBytes", "0"), locale);
  } catch (const PlatformError&) {
    // The count of files is kept even where the kilobytes cannot be added to.
    settings.WriteText("Statistics", "HTML", html);
    throw;
  }
  kbytes += static_cast<double>(before - after) / 1024;
  // Both in one rewrite of the settings file, which costs the end of every run.
  const std::pair<std::string, std::string> totals[] = {{"HTML", html},
                                                        {"kBytes", FormatGeneral(kbytes, locale)}};
  settings.WriteTexts("Statistics", totals);
}

Statistics ReadStatistics(const SettingsFile& settings, const NumberLocale& locale) {
  return {settings.ReadNumber("Statistics", "HTML", 0),
          ParseDecimal(settings.ReadText("Statistics", "kBytes", "0"), locale)};
}

}  // namespace knappwerk
