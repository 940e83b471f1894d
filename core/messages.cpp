/*
 * Builds German display texts from result structs and plain values, keeping no state between
 * calls. Lines are parted by "\r" alone, which is also what RunSummaryText searches for when it
 * swaps the last line that SummaryText wrote. Both closing summaries, of a run and of a restore,
 * put the text of EndLines in front, which is empty for a command that completed.
 */
#include "core/messages.h"

#include "core/platform_error.h"

namespace knappwerk {

std::string QuestionText(const Question& question) {
  switch (question.kind) {
    case Question::Kind::kReplaceBackup:
      return "Soll die bereits vorhandene Bak-Datei von \r»" + question.name +
             "« überschrieben werden?";
    case Question::Kind::kReplaceChangedDocument:
      return "Die Datei »" + question.name +
             "« wurde geändert, nachdem ihre Bak-Datei erstellt wurde.\r"
             "Soll sie trotzdem durch die Bak-Datei ersetzt werden?";
  }
  // Reached only by a kind without a case above; the caller then gets an empty text.
  return {};
}

// The file is shown as `name`, and left.name is not read here. What left.detail must hold depends
// on the reason: for kSharedBackup, kOthersBackup and kDeclined it is put into a sentence as a
// file's name, for kFailed it is the whole explanation after the colon. kNotReplaced returns
// early, as its sentence has no colon and no reason after it.
std::string LeftFileText(Command command, const LeftFile& left, const std::string& name) {
  if (left.reason == LeftFile::Reason::kNotReplaced) {
    return command == Command::kCompact
               ? FormatMessage("Datei %s konnte nicht ersetzt werden.", name)
               : name + " wurde nicht zurückgeholt.";
  }
  std::string text = command == Command::kCompact ? "Datei " + name + " wurde nicht optimiert: "
                                                  : name + " wurde nicht zurückgeholt: ";
  switch (left.reason) {
    case LeftFile::Reason::kSharedBackup:
      text += "ihre Bak-Datei gehört schon zu " + left.detail;
      break;
    case LeftFile::Reason::kOthersBackup:
      text += "unter ihrem Bak-Namen liegt die Bak-Datei von " + left.detail;
      break;
    case LeftFile::Reason::kNoRecord:
      text += "ihr Name kann nicht in der Ini-Datei stehen";
      break;
    case LeftFile::Reason::kChanged:
      text += command == Command::kCompact ? "sie wurde während des Laufs geändert"
                                           : "die Datei wurde währenddessen geändert";
      break;
    case LeftFile::Reason::kLink:
      text += "eine symbolische Verknüpfung wird nicht verfolgt";
      break;
    case LeftFile::Reason::kNotRegular:
      text += "das ist keine gewöhnliche Datei";
      break;
    case LeftFile::Reason::kDeclined:
      text += "die Datei " + left.detail + " wurde nach dem Anlegen der Bak-Datei geändert";
      break;
    case LeftFile::Reason::kFailed:
      text += left.detail;
      break;
    // Already answered by the return at the top; listed because the switch has no default, which
    // lets a compiler warn about a reason without a case.
    case LeftFile::Reason::kNotReplaced:
      break;
  }
  return ErrorBoxText(text);
}

std::string LeftFileText(Command command, const LeftFile& left) {
  return LeftFileText(command, left, left.name);
}

// The percentage is the share saved: 2000 bytes before and 1500 after give 100 - 0.75 * 100 = 25,
// next to a difference of 500 bytes. Both turn negative if the result grew.
std::string SummaryText(int file_count, int64_t before, int64_t after, bool bak,
                        const NumberLocale& locale) {
  // With nothing to measure against, nothing was saved.
  const double percentage =
      before == 0 ? 0.0 : 100 - static_cast<double>(after) / static_cast<double>(before) * 100;
  std::string text = std::to_string(file_count);
  // A count of 0 takes the singular too.
  text += file_count < 2 ? " HTML-Datei wurde optimiert." : " HTML-Dateien wurden optimiert.";
  text += "\r\rVorher:\t\t" + std::to_string(before) + " Byte";
  text += "\rNachher:\t" + std::to_string(after) + " Byte";
  text += "\r___________________________";
  text += "\rErsparnis:\t " + std::to_string(before - after) + " Byte (" +
          FormatFixed2(percentage, locale) + "%)";
  // This must stay the last line and hold no "\r" after its leading two, since RunSummaryText cuts
  // the text behind the last one.
  text += bak ? "\r\rBak-Datei(n) wurde(n) erstellt." : "\r\rBak-Datei(n) wurde(n) nicht erstellt.";
  return text;
}

namespace {

// The first lines of a command that did not come to its end.
std::string EndLines(CommandEnd end, int done, int total) {
  const std::string counts = std::to_string(done) + " von " + std::to_string(total) + " Dateien";
  switch (end) {
    case CommandEnd::kComplete:
      return {};
    case CommandEnd::kStopped:
      // The two carriage returns leave a blank line before the summary that follows.
      return "Angehalten nach " + counts + ".\r\r";
    case CommandEnd::kFailed:
      return "Abgebrochen nach " + counts + ".\r\r";
  }
  return {};
}

}  // namespace

std::string RunSummaryText(const RunResult& result, bool bak, const NumberLocale& locale) {
  std::string text = EndLines(result.end, result.done, result.total) +
                     SummaryText(result.file_count, result.before, result.after, bak, locale);
  if (bak && result.backups_kept > 0) {
    // Keeps everything up to and including the last "\r", so the blank line stays and only the
    // backup sentence goes. With 3 made and 2 kept it becomes "3 Bak-Datei(en) wurde(n) erstellt,
    // 2 vorhandene wurde(n) behalten."
    text.resize(text.rfind('\r') + 1);
    text += std::to_string(result.backups_made) + " Bak-Datei(en) wurde(n) erstellt, " +
            std::to_string(result.backups_kept) + " vorhandene wurde(n) behalten.";
  }
  return text;
}

std::string RestoredText(int restored) {
  return std::to_string(restored) + (restored < 2 ? " Datei wurde erfolgreich de-bakt."
                                                  : " Dateien wurden erfolgreich de-bakt.");
}

// The closing sentence counts the entries of `restored`, not `done`: stopped at 3 of 5 with 2
// restored, it reads "Angehalten nach 3 von 5 Dateien.", a blank line, then "2 Dateien wurden
// erfolgreich de-bakt."
std::string RestoreSummaryText(const RestoreResult& result) {
  return EndLines(result.end, result.done, result.total) +
         RestoredText(static_cast<int>(result.restored.size()));
}

std::string DeleteQuestion(const std::vector<std::string>& names) {
  // names[0] is read only for exactly one name; an empty list falls through to the wording with
  // the count.
  if (names.size() == 1)
    return "Wollen Sie die Datei „" + names[0] + "“ wirklich in den Papierkorb verschieben?";
  return "Wollen Sie die " + std::to_string(names.size()) +
         " ausgewählten Dateien wirklich in den Papierkorb verschieben?";
}

std::string NoTrashQuestion(const std::string& name) {
  return "Die Datei „" + name +
         "“ kann nicht in den Papierkorb verschoben werden.\r"
         "Wollen Sie sie endgültig löschen?";
}

std::string RemovedRecordsText(int removed) {
  return std::to_string(removed) + " Einträge wurden aus der Ini-Datei entfernt.";
}

std::string WaitingText(const std::string& folder) {
  return "Ein anderer Befehl arbeitet im Ordner " + folder +
         "; es wird gewartet, bis er fertig ist.";
}

}  // namespace knappwerk
