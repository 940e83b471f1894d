// The window in the user's language: Qt's translators, loaded from the translation
// file built into the program, answer for the window's own texts and for the words
// of what the core reports.
#pragma once

#include <QTranslator>
#include <string>

#include "words/language.h"
#include "words/translator.h"

namespace knappwerk {

class QtTranslator : public Translator {
 public:
  std::string Translate(const char* context, const char* source) const override;
};

// Loads the translations for `language` into `translator` and installs it in the
// application; German, the program's own, needs none. False when they cannot be had.
bool InstallTranslation(Language language, QTranslator& translator);

}  // namespace knappwerk
