// Where the words' translations come from: the window asks Qt's translators, the
// command line a catalogue built into it from the same translation file.
#pragma once

#include <string>

#include "words/language.h"

// Marks a text for the translation file where it is named before it is translated:
// the translation tool reads the mark, the compiler sees the text alone. Qt code has
// Qt's own.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace knappwerk {

class Translator {
 public:
  virtual ~Translator() = default;
  // `source`, the German text, in the language of the translator; the text itself
  // where there is no translation.
  virtual std::string Translate(const char* context, const char* source) const = 0;
};

// The catalogue built into the program for `language`: German gives each text as it
// stands.
class Catalogue : public Translator {
 public:
  explicit Catalogue(Language language) : language_(language) {}
  std::string Translate(const char* context, const char* source) const override;
  // The same without allocating, for where memory may have run out.
  const char* Find(const char* context, const char* source) const;

 private:
  Language language_;
};

}  // namespace knappwerk
