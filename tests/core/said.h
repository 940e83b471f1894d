// What the program says, in German, as both front ends word it.
#pragma once

#include <string>

#include "core/base/number_format.h"
#include "core/base/platform_error.h"
#include "words/translator.h"
#include "words/words.h"

namespace knappwerk {

// The program's own words, German, with German numbers.
inline const Words& GermanWords() {
  static const Catalogue german(Language::kGerman);
  static const Words words(german, NumberLocale::German());
  return words;
}

inline std::string Said(const Problem& problem) { return GermanWords().Say(problem); }
inline std::string Said(const PlatformError& error) { return Said(error.What()); }
// The system's words for an errno value.
inline std::string SaidOfSystem(int error) { return Said(SystemProblem(error)); }

}  // namespace knappwerk
