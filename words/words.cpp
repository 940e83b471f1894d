/*
 * Turns the core's results, problems and questions into finished message text. Each text goes by
 * its German source through Tr to the translator, then Fill puts in names and numbers, and Join or
 * ErrorBoxText gives the message its final form. Longer messages are built from shorter ones: Left
 * takes its reason from Why, which hands failures to Say and System, while RunSummary and
 * RestoreSummary put EndLines in front of their counts. The methods are const and keep nothing
 * between calls; they share only the number locale and a reference to the translator, which has to
 * outlive the Words object.
 */
#include "words/words.h"

#include <cerrno>

namespace knappwerk {

namespace {

// "%1" to "%9" of `text` replaced by argument(0) to argument(8), where there are as
// many as `count`; anything else stands as it is.
template <class Argument>
std::string FillWith(std::string_view text, size_t count, const Argument& argument) {
  // One pass over the template, writing to a separate string, so inserted arguments are never
  // scanned again: a file named "a%2.html" keeps its "%2" even when a second argument exists.
  std::string out;
  out.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size(); ++i) {
    // The bounds test comes before text[i + 1] is read, so a "%" at the very end is copied as it
    // is. Only one digit counts: "%10" is "%1" followed by a plain "0", and "%0" is no
    // placeholder.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      if (n < count) {
        out.append(argument(n));
        // Steps over the digit; the loop's own ++i steps over the "%". With "%3" and only two
        // arguments n is 2, the test fails, and both characters are copied below.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// The views are read only during the call, so temporaries such as std::to_string(...) inside the
// braces live long enough. A braced list of strings selects this overload; the vector one serves
// lists put together beforehand.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> arguments) {
  return FillWith(text, arguments.size(), [&](size_t n) { return *(arguments.begin() + n); });
}

std::string Fill(std::string_view text, const std::vector<std::string>& arguments) {
  return FillWith(text, arguments.size(), [&](size_t n) { return arguments[n]; });
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Compares addresses, not contents, so a line equal to the first one, or an empty first line,
    // still gets its separator: "a", "", "b" become "a\r\rb". An empty list never enters the loop
    // and gives an empty text.
    if (&line != &lines.front()) text += '\r';
    text += line;
  }
  return text;
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // The cast matters where char is signed: the last byte of a UTF-8 umlaut would be negative there
  // and sort below ".". Letters and digits get the full stop, as does "?"; a message ending in
  // ".", "!" or ")" stays as it is, and an empty one stays empty.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string Words::Ask(const Question& question) const {
  switch (question.kind) {
    case Question::Kind::kReplaceBackup:
      return Fill(Tr("Words",
                     "Soll die bereits vorhandene Bak-Datei von \r»%1« überschrieben "
                     "werden?"),
                  {question.name});
    case Question::Kind::kReplaceChangedDocument:
      return Fill(Tr("Words",
                     "Die Datei »%1« wurde geändert, nachdem ihre Bak-Datei erstellt "
                     "wurde.\rSoll sie trotzdem durch die Bak-Datei ersetzt werden?"),
                  {question.name});
    case Question::Kind::kMoveToTrash:
      // Only a count of exactly 1 asks by name; any other count puts the number in and leaves
      // question.name unused.
      return question.count == 1 ? Fill(Tr("Words",
                                           "Wollen Sie die Datei „%1“ wirklich in den Papierkorb "
                                           "verschieben?"),
                                        {question.name})
                                 : Fill(Tr("Words",
                                           "Wollen Sie die %1 ausgewählten Dateien wirklich in den "
                                           "Papierkorb verschieben?"),
                                        {std::to_string(question.count)});
    case Question::Kind::kDeleteForGood:
      return Fill(Tr("Words",
                     "Die Datei „%1“ kann nicht in den Papierkorb verschoben werden.\r"
                     "Wollen Sie sie endgültig löschen?"),
                  {question.name});
  }
  // Reached only by a kind that has no case above. Without a default label, compilers that check
  // switches over enums can point out an enumerator added later and not handled here.
  return {};
}

std::string Words::Left(Command command, const LeftFile& left, const std::string& name) const {
  const bool compact = command == Command::kCompact;
  // These two texts are whole sentences with their own full stop and give no reason, so they
  // return before Why and ErrorBoxText come in.
  if (left.reason == LeftFile::Reason::kNotReplaced) {
    return compact ? Fill(Tr("Words", "Datei %1 konnte nicht ersetzt werden."), {name})
                   : Fill(Tr("Words", "%1 wurde nicht zurückgeholt."), {name});
  }
  // Why gives a fragment without a full stop, so the stop is added once, to the assembled line. A
  // reason ending in ")", as System can give, leaves the line without one.
  const std::string why = Why(command, left);
  return ErrorBoxText(compact ? Fill(Tr("Words", "Datei %1 wurde nicht optimiert: %2"), {name, why})
                              : Fill(Tr("Words", "%1 wurde nicht zurückgeholt: %2"), {name, why}));
}

// The command changes the wording only for kChanged; the other reasons read the same for both.
// left.other names the second file involved, not the one that was left.
std::string Words::Why(Command command, const LeftFile& left) const {
  const bool compact = command == Command::kCompact;
  switch (left.reason) {
    case LeftFile::Reason::kSharedBackup:
      return Fill(Tr("Words", "ihre Bak-Datei gehört schon zu %1"), {left.other});
    case LeftFile::Reason::kOthersBackup:
      return Fill(Tr("Words", "unter ihrem Bak-Namen liegt die Bak-Datei von %1"), {left.other});
    case LeftFile::Reason::kNoRecord:
      return Tr("Words", "ihr Name kann nicht in der Ini-Datei stehen");
    case LeftFile::Reason::kChanged:
      return compact ? Tr("Words", "sie wurde während des Laufs geändert")
                     : Tr("Words", "die Datei wurde währenddessen geändert");
    case LeftFile::Reason::kLink:
      return Tr("Words", "eine symbolische Verknüpfung wird nicht verfolgt");
    case LeftFile::Reason::kNotRegular:
      return Tr("Words", "das ist keine gewöhnliche Datei");
    case LeftFile::Reason::kNotReplaced:
      return Tr("Words", "die neue Datei konnte nicht an ihre Stelle treten");
    case LeftFile::Reason::kDeclined:
      return Fill(Tr("Words", "die Datei %1 wurde nach dem Anlegen der Bak-Datei geändert"),
                  {left.other});
    case LeftFile::Reason::kAttributesNotKept:
      return Fill(Tr("Words", "Besitzer und Rechte können nicht übernommen werden: %1"),
                  {System(left.problem.error)});
    case LeftFile::Reason::kFailed:
      return Say(left.problem);
  }
  return {};
}

// RunSummary edits this list by position: the count has to stay first and the line about the
// backups last.
std::vector<std::string> Words::SummaryLines(int file_count, int64_t before, int64_t after,
                                             bool bak) const {
  // With nothing to measure against, nothing was saved.
  const double percentage =
      before == 0 ? 0.0 : 100 - static_cast<double>(after) / static_cast<double>(before) * 100;
  return {std::to_string(file_count) + " " +
              (file_count < 2 ? Tr("Words", "HTML-Datei wurde optimiert.")
                              : Tr("Words", "HTML-Dateien wurden optimiert.")),
          "",
          Tr("Words", "Vorher:") + "\t\t" + std::to_string(before) + " Byte",
          Tr("Words", "Nachher:") + "\t" + std::to_string(after) + " Byte",
          "___________________________",
          Tr("Words", "Ersparnis:") + "\t " + std::to_string(before - after) + " Byte (" +
              FormatFixed2(percentage, locale_) + "%)",
          "",
          bak ? Tr("Words", "Bak-Datei(n) wurde(n) erstellt.")
              : Tr("Words", "Bak-Datei(n) wurde(n) nicht erstellt.")};
}

std::string Words::Summary(int file_count, int64_t before, int64_t after, bool bak) const {
  return Join(SummaryLines(file_count, before, after, bak));
}

std::string Words::EndLines(CommandEnd end, int done, int total) const {
  switch (end) {
    case CommandEnd::kComplete:
      return {};
    case CommandEnd::kStopped:
      // The first "\r" ends the sentence and the second leaves a blank line before the summary
      // that the callers append. A complete run returns an empty text instead, so callers can put
      // the result in front without a test.
      return Fill(Tr("Words", "Angehalten nach %1 von %2 Dateien."),
                  {std::to_string(done), std::to_string(total)}) +
             "\r\r";
    case CommandEnd::kFailed:
      return Fill(Tr("Words", "Abgebrochen nach %1 von %2 Dateien."),
                  {std::to_string(done), std::to_string(total)}) +
             "\r\r";
  }
  return {};
}

std::string Words::RunSummary(const RunResult& result, bool bak) const {
  std::vector<std::string> lines =
      SummaryLines(result.file_count, result.before, result.after, bak);
  // Of the pages counted, those that needed no change, after the count.
  if (result.already_compact > 0) {
    // Goes in at index 1, directly under the count and above the blank line. The last line stays
    // last, which the replacement below relies on.
    lines.insert(lines.begin() + 1,
                 result.already_compact == 1
                     ? Tr("Words", "1 davon war schon optimiert und blieb unberührt.")
                     : Fill(Tr("Words", "%1 davon waren schon optimiert und blieben unberührt."),
                            {std::to_string(result.already_compact)}));
  }
  // Replaces the plain line about the backups, so that made and kept ones are told apart. Without
  // backups, or with none kept, the line from SummaryLines stands.
  if (bak && result.backups_kept > 0) {
    lines.back() = Fill(Tr("Words",
                           "%1 Bak-Datei(en) wurde(n) erstellt, %2 vorhandene wurde(n) "
                           "behalten."),
                        {std::to_string(result.backups_made), std::to_string(result.backups_kept)});
  }
  return EndLines(result.end, result.done, result.total) + Join(lines);
}

std::string Words::Restored(int restored) const {
  // 0 takes the singular wording as well as 1. The number is put in front of the translated text,
  // not filled into it.
  return std::to_string(restored) + " " +
         (restored < 2 ? Tr("Words", "Datei wurde erfolgreich de-bakt.")
                       : Tr("Words", "Dateien wurden erfolgreich de-bakt."));
}

std::string Words::RestoreSummary(const RestoreResult& result) const {
  // The count is the number of entries in result.restored, while the opening lines use done and
  // total; the two need not agree.
  return EndLines(result.end, result.done, result.total) +
         Restored(static_cast<int>(result.restored.size()));
}

std::string Words::DeleteOutcome(bool deleted) const {
  return deleted ? Tr("Words", "Datei(en) wurde(n) gelöscht.")
                 : Tr("Words", "Datei(en) konnte(n) nicht gelöscht werden.");
}

// Causes that say enough by themselves return at once, without the number. The others set `cause`
// and end up in brackets after it: ENOSPC, 28 on Linux, gives "I/O-Fehler 28 (kein Platz mehr auf
// dem Datenträger)". An error not listed gives the number alone.
std::string Words::System(int error) const {
  // The cause in words where a user can act on it; the number stays for the rest.
  const char* cause = nullptr;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Tr("Words", "Datei nicht gefunden");
    case EACCES:
    case EPERM:
      return Tr("Words", "Dateizugriff verweigert");
    case EROFS:
      return Tr("Words", "Dateizugriff verweigert (das Dateisystem ist schreibgeschützt)");
    case ENOSPC:
      cause = QT_TRANSLATE_NOOP("Causes", "kein Platz mehr auf dem Datenträger");
      break;
    case EDQUOT:
      cause = QT_TRANSLATE_NOOP("Causes", "das Speicherkontingent ist erschöpft");
      break;
    case EFBIG:
      cause = QT_TRANSLATE_NOOP("Causes", "die Datei ist zu groß");
      break;
    case EISDIR:
      cause = QT_TRANSLATE_NOOP("Causes", "das ist ein Ordner");
      break;
    case EIO:
      cause = QT_TRANSLATE_NOOP("Causes", "Ein-/Ausgabefehler des Datenträgers");
      break;
    case ENAMETOOLONG:
      cause = QT_TRANSLATE_NOOP("Causes", "der Name ist zu lang");
      break;
    case EMFILE:
    case ENFILE:
      cause = QT_TRANSLATE_NOOP("Causes", "zu viele offene Dateien");
      break;
    case ELOOP:
      cause = QT_TRANSLATE_NOOP("Causes", "eine symbolische Verknüpfung");
      break;
    case EINVAL:
      cause = QT_TRANSLATE_NOOP("Causes", "keine gewöhnliche Datei");
      break;
    default:
      break;
  }
  std::string text = Fill(Tr("Words", "I/O-Fehler %1"), {std::to_string(error)});
  // The translation happens only here, so the context has to be the same "Causes" that the marks
  // above carry; under another one the lookup would not match the marked entries.
  if (cause) text += " (" + Tr("Causes", cause) + ")";
  return text;
}

std::string Words::Say(const Problem& problem) const {
  switch (problem.kind) {
    case Problem::Kind::kSystem:
      return System(problem.error);
    case Problem::Kind::kCannotOpen:
      return Fill(Tr("Words", "Datei %1 kann nicht geöffnet werden"), {problem.subject});
    case Problem::Kind::kCannotCreate: {
      std::string text =
          Fill(Tr("Words", "Datei %1 kann nicht erstellt werden"), {problem.subject});
      // An error of 0 means there is no system cause to add, and the sentence ends after the file
      // name. Otherwise System's words follow a colon.
      if (problem.error != 0) text += ": " + System(problem.error);
      return text;
    }
    case Problem::Kind::kSettingsUnwritable:
      return Fill(Tr("Words", "nach %1 kann nicht geschrieben werden"), {problem.subject});
    case Problem::Kind::kSettingsNoFile:
      return Fill(Tr("Words", "Die Ini-Datei %1 ist keine gewöhnliche Datei"), {problem.subject});
    case Problem::Kind::kNotADecimal:
      return Fill(Tr("Words", "'%1' ist kein gültiger Fließkommawert"), {problem.subject});
    case Problem::Kind::kListIndex:
      // Here problem.error is printed as a plain number and does not go through System.
      return Fill(Tr("Words", "Der Index der Liste überschreitet das Maximum (%1)"),
                  {std::to_string(problem.error)});
  }
  return {};
}

std::string Words::RecordsRemoved(int removed) const {
  return std::to_string(removed) + " " + Tr("Words", "Einträge wurden aus der Ini-Datei entfernt.");
}

std::string Words::WaitingFor(const std::string& folder) const {
  return Fill(Tr("Words",
                 "Ein anderer Befehl arbeitet im Ordner %1; es wird gewartet, bis er "
                 "fertig ist."),
              {folder});
}

std::string Words::NoHtmlFiles() const {
  return Tr("Words", "Dieser Ordner enthält keine HTML-Dateien.");
}

std::string Words::FilesCompacted(int32_t files) const {
  return std::to_string(files) + " " + Tr("Words", "Dateien optimiert");
}

std::string Words::KilobytesSaved(double kilobytes) const {
  // The number follows locale_ and the words follow the translator. The two are passed to the
  // constructor separately, so whoever builds a Words has to choose a matching pair.
  return FormatGrouped2(kilobytes, locale_) + " " + Tr("Words", "kBytes eingespart.");
}

}  // namespace knappwerk
