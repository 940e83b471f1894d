// Which language the front ends speak: English where the user's language is
// English, German otherwise, the C and POSIX locales included, so that the program's
// own texts stay the default for scripts and stored expectations.
#pragma once

#include <functional>
#include <string>

namespace knappwerk {

enum class Language { kGerman, kEnglish };

// By LC_ALL, LC_MESSAGES, LANG and LANGUAGE as message catalogues are chosen, read
// through `variable` (getenv's form: null when unset).
Language LanguageOf(const std::function<const char*(const char*)>& variable);
Language LanguageFromEnvironment();

}  // namespace knappwerk
