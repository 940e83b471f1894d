/*
 * Replaces character references in a string by their characters, in one pass from left to right.
 * Decoded text is not scanned again: "&amp;lt;" becomes "&lt;". The value is rewritten even when
 * the result is false, which means that some "&" was left as it stood.
 */
#include "core/html/character_references.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace knappwerk::html {

bool DecodeReferences(std::string& value) {
  if (value.find('&') == std::string::npos) return true;
  std::string decoded;
  bool known = true;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '&') {
      decoded += value[i++];
      continue;
    }
    size_t semicolon = value.find(';', i);
    // Without a ";" the name is empty, matches nothing below, and the "&" stays.
    std::string_view name = std::string_view(value).substr(
        i + 1, semicolon == std::string::npos ? 0 : semicolon - i - 1);
    uint32_t code = 0;
    bool numeric = false;
    if (name.size() > 1 && name[0] == '#') {
      numeric = true;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      for (size_t k = hex ? 2 : 1; k < name.size(); ++k) {
        char c = name[k];
        int digit = c >= '0' && c <= '9'                            ? c - '0'
                    : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                    : -1;
        // Checking before the multiplication keeps code far below the 32-bit limit, however many
        // digits follow.
        if (digit < 0 || code > 0x10FFFF) {
          numeric = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"lt", "<"},
        {"gt", ">"},  {"colon", ":"}, {"semi", ";"}};
    std::string_view replacement;
    for (const auto& [named, text] : kNamed) {
      if (name == named) replacement = text;
    }
    // Numbers count only from 1 to 0x7F: "&#65;" gives "A", while "&#228;" and "&#x;", whose code
    // stays 0, are left alone.
    if (!replacement.empty()) {
      decoded += replacement;
      i = semicolon + 1;
    } else if (numeric && code > 0 && code < 0x80) {
      decoded += static_cast<char>(code);
      i = semicolon + 1;
    } else {
      // Only the "&" is copied, so later references are still decoded: "&x;&lt;" gives "&x;<" and
      // false.
      known = false;
      decoded += value[i++];
    }
  }
  value = std::move(decoded);
  return known;
}

}  // namespace knappwerk::html
