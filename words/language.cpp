#include "words/language.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace knappwerk {
namespace {

// The language a locale or LANGUAGE entry names: what stands before its first "_",
// "." or "@" ("en_GB.UTF-8" → "en"); none for a language without translations.
std::optional<Language> Named(std::string_view entry) {
  entry = entry.substr(0, entry.find_first_of("_.@"));
  if (entry == "en") return Language::kEnglish;
  if (entry == "de") return Language::kGerman;
  return std::nullopt;
}

}  // namespace

// As message catalogues are chosen: the locale of messages is the first of LC_ALL,
// LC_MESSAGES and LANG that is set; in the C locale the program speaks its own
// language, otherwise LANGUAGE's list of preferences comes first.
Language LanguageOf(const std::function<const char*(const char*)>& variable) {
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = variable(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale.starts_with("C.") || locale == "POSIX")
    return Language::kGerman;
  if (const char* preferences = variable("LANGUAGE")) {
    std::string_view list = preferences;
    while (!list.empty()) {
      const size_t colon = list.find(':');
      if (std::optional<Language> language = Named(list.substr(0, colon))) return *language;
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  return Named(locale).value_or(Language::kGerman);
}

Language LanguageFromEnvironment() {
  return LanguageOf([](const char* name) { return std::getenv(name); });
}

}  // namespace knappwerk
