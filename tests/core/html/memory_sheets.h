// Style sheets held in memory for the tests, by their path relative to the page.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/html/style_sheets.h"

namespace knappwerk {

inline SheetReader Sheets(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
}

// 16 levels of three sheets l<level>_<k>.css, each importing the three of the next
// level and giving the class c<level>_<k> display: inline: followed naively, the
// last level is reached 3^15 times.
inline std::map<std::string, std::string> ImportLattice() {
  std::map<std::string, std::string> files;
  for (int level = 0; level < 16; ++level) {
    for (int k = 0; k < 3; ++k) {
      std::string css;
      for (int next = 0; level < 15 && next < 3; ++next)
        css += "@import 'l" + std::to_string(level + 1) + "_" + std::to_string(next) + ".css';\n";
      css += ".c" + std::to_string(level) + "_" + std::to_string(k) + " { display: inline }\n";
      files["l" + std::to_string(level) + "_" + std::to_string(k) + ".css"] = css;
    }
  }
  return files;
}

}  // namespace knappwerk
