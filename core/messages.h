// The words of the core's outcomes, questions and summaries, in the program's
// German; both front ends show them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/compaction_run.h"
#include "core/file_commands.h"
#include "core/host.h"
#include "core/number_format.h"

namespace knappwerk {

std::string QuestionText(const Question& question);

// One line for a file the command left, naming it as `name`.
std::string LeftFileText(Command command, const LeftFile& left, const std::string& name);
std::string LeftFileText(Command command, const LeftFile& left);

// The summary lines, joined by a carriage return alone.
std::string SummaryText(int file_count, int64_t before, int64_t after, bool bak,
                        const NumberLocale& locale);
// The summary of a run as it went: a run that did not come to its end says so first,
// and the last line tells backups kept where the answer kept them.
std::string RunSummaryText(const RunResult& result, bool bak, const NumberLocale& locale);

// The message that closes a restore of `restored` backups.
std::string RestoredText(int restored);
std::string RestoreSummaryText(const RestoreResult& result);

// The question before a delete of `names`, naming the file or the count.
std::string DeleteQuestion(const std::vector<std::string>& names);
// The question before a file that cannot go to a trash is deleted for good.
std::string NoTrashQuestion(const std::string& name);

// What the clean-up reports: "3 Einträge wurden aus der Ini-Datei entfernt."
std::string RemovedRecordsText(int removed);

// Told while a command waits for another one in the same folder.
std::string WaitingText(const std::string& folder);

}  // namespace knappwerk
