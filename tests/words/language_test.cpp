/*
 * Checks how the language is chosen from a given environment and how texts are looked up in it.
 * The first test hands LanguageOf a lookup over each row's map, so the variables of the process
 * running the test play no part; the second asks an English and a German Catalogue for the same
 * texts.
 */
#include "words/language.h"

#include <map>
#include <string>

#include "gtest/gtest.h"
#include "words/translator.h"
#include "words/words.h"

namespace knappwerk {
namespace {

TEST(LanguageOf, FollowsTheLocaleOfMessagesAndLanguagesPreferences) {
  struct Case {
    std::map<std::string, std::string> environment;
    Language expected;
  } cases[] = {
      {{}, Language::kGerman},
      {{{"LANG", "en_GB.UTF-8"}}, Language::kEnglish},
      {{{"LANG", "de_DE.UTF-8"}}, Language::kGerman},
      {{{"LANG", "fr_FR.UTF-8"}}, Language::kGerman},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}}, Language::kGerman},
      {{{"LC_MESSAGES", "de_DE"}, {"LC_ALL", "en_IE@euro"}}, Language::kEnglish},
      {{{"LC_ALL", ""}, {"LANG", "en"}}, Language::kEnglish},
      // The C locale keeps the program's own words, whatever LANGUAGE says.
      {{{"LC_ALL", "C"}, {"LANGUAGE", "en"}}, Language::kGerman},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, Language::kGerman},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "en"}}, Language::kGerman},
      {{{"LANGUAGE", "en"}}, Language::kGerman},
      // Otherwise LANGUAGE's first language with words comes first.
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en_GB:de"}}, Language::kEnglish},
      {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "fr:de:en"}}, Language::kGerman},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:it"}}, Language::kGerman},
      {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "fr:"}}, Language::kEnglish},
  };
  // With LANG=en_GB.UTF-8 and LANGUAGE=fr:de:en, "fr" is skipped as it has no words and "de" is
  // met before "en", so German wins over the English locale. With "fr:" the list runs out and the
  // locale decides.
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    // Answers as getenv does: null for a name the row lacks, but an empty string for LC_ALL="",
    // which LanguageOf must pass over to reach LANG.
    const Language language = LanguageOf([&](const char* name) -> const char* {
      auto at = c.environment.find(name);
      return at == c.environment.end() ? nullptr : at->second.c_str();
    });
    EXPECT_EQ(language, c.expected) << shown;
  }
}

TEST(Catalogue, GivesTheEnglishTextOrTheProgramsOwn) {
  const Catalogue english(Language::kEnglish);
  const Catalogue german(Language::kGerman);
  const char* question = "Soll die bereits vorhandene Bak-Datei von \r»%1« überschrieben werden?";
  EXPECT_EQ(english.Translate("Words", question),
            "Shall the existing backup file of \r\"%1\" be overwritten?");
  EXPECT_EQ(german.Translate("Words", question), question);
  // The text of another scope, or one the file does not know, stays as it is.
  EXPECT_EQ(english.Translate("Cli", question), question);
  // Find returns a char pointer, so the characters are compared here, not the addresses.
  EXPECT_STREQ(english.Find("Words", "kein solcher Text"), "kein solcher Text");
  // The numbers go in after the lookup, because the key holds the bare %1 and %2.
  EXPECT_EQ(Fill(english.Translate("Words", "Angehalten nach %1 von %2 Dateien."), {"3", "10"}),
            "Stopped after 3 of 10 files.");
}

}  // namespace
}  // namespace knappwerk
