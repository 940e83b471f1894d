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

}  // namespace knappwerk
