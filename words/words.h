// The words of what the core reports: summaries, the files left, questions and
// problems, for both front ends, in German or, through a translator, English. The
// German texts are the program's own; the translations live in knappwerk_en.ts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/number_format.h"
#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/commands/host.h"
#include "core/commands/restore.h"
#include "words/translator.h"

namespace knappwerk {

// "%1", "%2" ... of `text` replaced by `arguments`, in order.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> arguments);
std::string Fill(std::string_view text, const std::vector<std::string>& arguments);

// The lines joined by a carriage return alone, as the program's messages are.
std::string Join(const std::vector<std::string>& lines);

// The text of the error box: the message with a full stop appended when its last
// character sorts above ".".
std::string ErrorBoxText(std::string_view message);

class Words {
 public:
  Words(const Translator& translator, NumberLocale locale)
      : translator_(translator), locale_(std::move(locale)) {}

  // `source` in the front end's language: the context names where the text is used.
  std::string Tr(const char* context, const char* source) const {
    return translator_.Translate(context, source);
  }
  const NumberLocale& Locale() const { return locale_; }

  std::string Ask(const Question& question) const;
  // One line for a file the command left, naming it as `name`.
  std::string Left(Command command, const LeftFile& left, const std::string& name) const;
  std::string Left(Command command, const LeftFile& left) const {
    return Left(command, left, left.name);
  }
  // Why the file was left, in a few words: "eine symbolische Verknüpfung wird nicht
  // verfolgt".
  std::string Why(Command command, const LeftFile& left) const;

  // The summary lines, joined by a carriage return alone.
  std::string Summary(int file_count, int64_t before, int64_t after, bool bak) const;
  // The summary of a run as it went: a run that did not come to its end says so
  // first, the backups kept are told, and the pages already compact.
  std::string RunSummary(const RunResult& result, bool bak) const;
  std::string Restored(int restored) const;
  std::string RestoreSummary(const RestoreResult& result) const;
  std::string DeleteOutcome(bool deleted) const;

  // What went wrong, as the error box and the command line say it.
  std::string Say(const Problem& problem) const;
  // What the system's errno value `error` means to a user: "Datei nicht gefunden",
  // "Dateizugriff verweigert", or "I/O-Fehler %d" with the common causes in words.
  std::string System(int error) const;

  // "3 Einträge wurden aus der Ini-Datei entfernt."
  std::string RecordsRemoved(int removed) const;
  std::string WaitingFor(const std::string& folder) const;
  std::string NoHtmlFiles() const;
  // The statistics, as the options dialog shows them.
  std::string FilesCompacted(int32_t files) const;
  std::string KilobytesSaved(double kilobytes) const;

 private:
  std::vector<std::string> SummaryLines(int file_count, int64_t before, int64_t after,
                                        bool bak) const;
  // The first lines of a command that did not come to its end.
  std::string EndLines(CommandEnd end, int done, int total) const;

  const Translator& translator_;
  NumberLocale locale_;
};

}  // namespace knappwerk
