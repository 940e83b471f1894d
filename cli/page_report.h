// What the command line tells of the pages of a dry run, a check or a run: the
// dry run's table, the check's list of pages that would change, and the JSON
// document of any of them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/commands/compaction_run.h"
#include "core/commands/host.h"
#include "core/passes/compressed_size.h"
#include "words/words.h"

namespace knappwerk {

// One page as the user named it, or by its path below the folder given.
struct ReportedPage {
  std::string path;
  PageOutcome outcome;
};

struct PageReport {
  enum class Kind { kDryRun, kCheck, kCompact };
  Kind kind = Kind::kDryRun;
  OptionFlags options;
  std::optional<CompressionLevels> levels;  // where the compressed sizes were measured
  std::vector<ReportedPage> pages;
  CommandEnd end = CommandEnd::kComplete;

  // The pages read and not left, and of them those that compacting changes.
  int Read() const;
  int Changed() const;
};

// A line per page with its sizes before and after and the savings (with gzip and
// brotli where measured), the pages left with their reasons, and a line of totals.
void PrintTable(std::ostream& out, const PageReport& report, const Words& words);
// The paths of the pages that compacting would change, one a line, then a line
// that says how many of how many.
void PrintWouldChange(std::ostream& out, const PageReport& report, const Words& words);
// The document of the README's "JSON" section.
void PrintJson(std::ostream& out, const PageReport& report, const Words& words);

}  // namespace knappwerk
