/*
 * Writes a PageReport to a stream in one of three forms: an aligned table, a list of paths with a
 * closing sentence, or a JSON document. The table and the JSON walk the pages once, put each page
 * that was not left into a Figures of its own and add it to running totals; a left page gives only
 * its reason. Whether compressed sizes appear is decided once per report, by its levels, so that
 * header, rows and totals agree in their columns. Fixed keys name things for scripts, while
 * sentences for people go through Words.
 */
#include "cli/page_report.h"

#include <algorithm>
#include <string>

#include "cli/json_writer.h"
#include "core/base/number_format.h"

namespace knappwerk {
namespace {

// The figures of one page or of all: sizes before and after, raw and compressed.
struct Figures {
  int64_t before = 0, after = 0;
  CompressedSizes compressed_before, compressed_after;

  // Compressed sizes are added only when a page has both, so that the sums before and after cover
  // the same pages. The raw sizes count either way.
  void Add(const PageOutcome& page) {
    before += page.before;
    after += page.after;
    if (page.compressed_before && page.compressed_after) {
      compressed_before.gzip += page.compressed_before->gzip;
      compressed_before.brotli += page.compressed_before->brotli;
      compressed_after.gzip += page.compressed_after->gzip;
      compressed_after.brotli += page.compressed_after->brotli;
    }
  }
};

// The share of `before` that was saved: 2000 to 1500 gives 25.00, with the decimal mark of the
// user's locale. A page that grew gives a negative figure, and a `before` of 0 gives 0 instead of
// a division by zero.
std::string Percent(int64_t before, int64_t after, const Words& words) {
  const double saved =
      before > 0 ? 100.0 * static_cast<double>(before - after) / static_cast<double>(before) : 0.0;
  return Fill(words.Tr("Cli", "%1 %"), {FormatFixed2(saved, words.Locale())});
}

// The name a script can rely on for why a page was left.
const char* ReasonKey(LeftFile::Reason reason) {
  switch (reason) {
    case LeftFile::Reason::kSharedBackup:
      return "shared-backup";
    case LeftFile::Reason::kOthersBackup:
      return "others-backup";
    case LeftFile::Reason::kNoRecord:
      return "no-record";
    case LeftFile::Reason::kChanged:
      return "changed-meanwhile";
    case LeftFile::Reason::kLink:
      return "link";
    case LeftFile::Reason::kNotRegular:
      return "not-regular";
    case LeftFile::Reason::kNotReplaced:
      return "not-replaced";
    case LeftFile::Reason::kDeclined:
      return "declined";
    case LeftFile::Reason::kAttributesNotKept:
      return "attributes-not-kept";
    case LeftFile::Reason::kFailed:
      return "failed";
  }
  // Reached only by a value that no case names. Without a default label a compiler can warn of a
  // Reason that has no case.
  return "failed";
}

const char* KindKey(PageReport::Kind kind) {
  switch (kind) {
    case PageReport::Kind::kDryRun:
      return "dry-run";
    case PageReport::Kind::kCheck:
      return "check";
    case PageReport::Kind::kCompact:
      return "compact";
  }
  return "compact";
}

const char* EndKey(CommandEnd end) {
  switch (end) {
    case CommandEnd::kComplete:
      return "complete";
    case CommandEnd::kStopped:
      return "stopped";
    case CommandEnd::kFailed:
      return "failed";
  }
  return "failed";
}

// The columns of the table, right-aligned to the widest of each.
class Table {
 public:
  // Rows are only collected here, since a column's width is known once the last row is in.
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void Print(std::ostream& out) const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
      // The last cell, the file, stands as it is.
      for (size_t i = 0; i + 1 < row.size(); ++i) {
        // Columns are added as they are met, so rows may differ in length.
        if (widths.size() <= i) widths.push_back(0);
        widths[i] = std::max(widths[i], Width(row[i]));
      }
    }
    for (const auto& row : rows_) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (i + 1 < row.size()) {
          // The difference cannot drop below zero, as widths[i] is the maximum over these same
          // rows. In a second column 6 wide, "1500" gets 6 - 4 + 2 = 4 blanks before it.
          out << std::string(widths[i] - Width(row[i]) + (i == 0 ? 0 : 2), ' ') << row[i];
        } else {
          out << "  " << row[i];
        }
      }
      out << '\n';
    }
  }

 private:
  // Characters, not bytes: UTF-8 continuation bytes take no column.
  static size_t Width(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      // Continuation bytes have the form 10xxxxxx, so "für", four bytes long, counts as 3. The
      // cast keeps a negative char from being sign-extended before the mask.
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  }
  std::vector<std::vector<std::string>> rows_;
};

// The cells of a row except the last, which the caller appends: three, or seven when measured.
// Their order must match the header in PrintTable.
std::vector<std::string> Cells(const Figures& figures, bool measured, const Words& words) {
  std::vector<std::string> cells = {std::to_string(figures.before), std::to_string(figures.after),
                                    Percent(figures.before, figures.after, words)};
  if (measured) {
    for (const auto& [before, after] :
         {std::pair(figures.compressed_before.gzip, figures.compressed_after.gzip),
          std::pair(figures.compressed_before.brotli, figures.compressed_after.brotli)}) {
      // The compressed size before gets no column; it shows only through the percentage.
      cells.push_back(std::to_string(after));
      cells.push_back(Percent(before, after, words));
    }
  }
  return cells;
}

void WriteSizes(JsonWriter& json, const char* key, int64_t before, int64_t after) {
  json.Key(key);
  json.BeginObject();
  json.Key("before");
  json.Number(before);
  json.Key("after");
  json.Number(after);
  json.EndObject();
}

// Adds its members to the object the caller has open, so a page and the totals have the same form.
void WriteFigures(JsonWriter& json, const Figures& figures, bool measured) {
  WriteSizes(json, "raw", figures.before, figures.after);
  if (!measured) return;
  WriteSizes(json, "gzip", figures.compressed_before.gzip, figures.compressed_after.gzip);
  WriteSizes(json, "brotli", figures.compressed_before.brotli, figures.compressed_after.brotli);
}

}  // namespace

int PageReport::Read() const {
  return static_cast<int>(std::count_if(
      pages.begin(), pages.end(), [](const ReportedPage& page) { return !page.outcome.left; }));
}

// Looks at `changed` alone, so this is a part of Read() only as long as no left page has it set.
int PageReport::Changed() const {
  return static_cast<int>(std::count_if(
      pages.begin(), pages.end(), [](const ReportedPage& page) { return page.outcome.changed; }));
}

void PrintTable(std::ostream& out, const PageReport& report, const Words& words) {
  const bool measured = report.levels.has_value();
  Table table;
  std::vector<std::string> header = {words.Tr("Cli", "Vorher"), words.Tr("Cli", "Nachher"),
                                     words.Tr("Cli", "Ersparnis")};
  if (measured) {
    header.push_back(words.Tr("Cli", "gzip nachher"));
    header.push_back(words.Tr("Cli", "Ersparnis"));
    header.push_back(words.Tr("Cli", "brotli nachher"));
    header.push_back(words.Tr("Cli", "Ersparnis"));
  }
  header.push_back(words.Tr("Cli", "Datei"));
  table.Row(header);
  Figures totals;
  std::vector<std::string> left;
  for (const ReportedPage& page : report.pages) {
    if (page.outcome.left) {
      // The reason is worded as for compacting, whatever the kind of the report. These lines wait
      // until the table is printed, so that they don't break its columns.
      left.push_back(page.path + ": " + words.Why(Command::kCompact, *page.outcome.left));
      continue;
    }
    Figures figures;
    figures.Add(page.outcome);
    totals.Add(page.outcome);
    std::vector<std::string> row = Cells(figures, measured, words);
    row.push_back(page.path);
    table.Row(std::move(row));
  }
  // The savings come from the summed sizes, not from the mean of the rows: 1000 to 500 and 9000 to
  // 9000 make 5 %, not 25 %.
  std::vector<std::string> total = Cells(totals, measured, words);
  // Stands in the file column, which is not padded, so its length widens nothing.
  total.push_back(Fill(words.Tr("Cli", "%1 Dateien, %2 davon würden sich ändern"),
                       {std::to_string(report.Read()), std::to_string(report.Changed())}));
  table.Row(std::move(total));
  table.Print(out);
  for (const std::string& line : left) out << line << '\n';
}

void PrintWouldChange(std::ostream& out, const PageReport& report, const Words& words) {
  for (const ReportedPage& page : report.pages) {
    if (page.outcome.changed) out << page.path << '\n';
  }
  const int read = report.Read();
  if (report.Changed() == 0) {
    out << Fill(words.Tr("Cli", "Alle %1 Dateien sind schon optimiert."), {std::to_string(read)})
        << '\n';
  } else {
    out << Fill(words.Tr("Cli", "%1 von %2 Dateien würden sich ändern."),
                {std::to_string(report.Changed()), std::to_string(read)})
        << '\n';
  }
}

void PrintJson(std::ostream& out, const PageReport& report, const Words& words) {
  const bool measured = report.levels.has_value();
  JsonWriter json(out);
  json.BeginObject();
  json.Key("version");
  json.Number(1);
  json.Key("command");
  json.String(KindKey(report.kind));
  json.Key("options");
  json.BeginObject();
  json.Key("space");
  json.Bool(report.options.Space);
  json.Key("thorough");
  json.Bool(report.options.Thorough);
  // "backup" is present only for a compacting run, so a reader must not expect it in the other
  // kinds.
  if (report.kind == PageReport::Kind::kCompact) {
    json.Key("backup");
    json.Bool(report.options.Bak);
  }
  if (measured) {
    json.Key("gzip_level");
    json.Number(report.levels->gzip);
    json.Key("brotli_level");
    json.Number(report.levels->brotli);
  }
  json.EndObject();
  json.Key("pages");
  json.BeginArray();
  Figures totals;
  int skipped = 0;
  for (const ReportedPage& page : report.pages) {
    json.BeginObject();
    json.Key("path");
    json.String(page.path);
    // A page has either "skipped" and "reason" or "changed" and sizes; the presence of "skipped"
    // tells which. A left page adds nothing to the totals.
    if (const std::optional<LeftFile>& left = page.outcome.left) {
      ++skipped;
      json.Key("skipped");
      json.String(ReasonKey(left->reason));
      // Text for people, in the wording of `words`; scripts should go by "skipped".
      json.Key("reason");
      json.String(words.Why(Command::kCompact, *left));
    } else {
      totals.Add(page.outcome);
      json.Key("changed");
      json.Bool(page.outcome.changed);
      Figures figures;
      figures.Add(page.outcome);
      WriteFigures(json, figures, measured);
    }
    json.EndObject();
  }
  json.EndArray();
  json.Key("totals");
  json.BeginObject();
  // Counts only the pages read, so the "pages" array above has this many entries plus "skipped".
  json.Key("pages");
  json.Number(report.Read());
  json.Key("changed");
  json.Number(report.Changed());
  json.Key("skipped");
  json.Number(skipped);
  WriteFigures(json, totals, measured);
  json.EndObject();
  json.Key("ended");
  json.String(EndKey(report.end));
  json.EndObject();
  json.Finish();
}

}  // namespace knappwerk
