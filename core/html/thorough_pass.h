// The thorough pass: folds whitespace that no browser shows, knowing the page's HTML
// structure and, where it has them, its style sheets. It never touches pre-formatted
// text, raw text, svg or math, and drops whitespace beside a block only where no rule
// can show that block other than as a block. It streams: memory depends only on the
// style rules, never on the page's size.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/compaction_filter.h"
#include "core/disk.h"
#include "core/html/style_sheet_scan.h"
#include "core/html/style_sheets.h"

namespace knappwerk {

// Style rules that know nothing: whitespace at block tags is kept.
StyleRules UnknownStyleSheets();

// The incremental form: feed the page in pieces of any size, then Finish. Writes to
// `sink` in blocks. `rules` must outlive the filter.
class ThoroughFilter {
 public:
  // `kernel` is the inner loop over plain text; one the processor cannot run is
  // replaced by the portable one, which gives the same bytes.
  ThoroughFilter(const StyleRules& rules, ByteSink& sink, FilterKernel kernel = BestFilterKernel());
  ~ThoroughFilter();
  ThoroughFilter(const ThoroughFilter&) = delete;
  ThoroughFilter& operator=(const ThoroughFilter&) = delete;

  void Process(std::string_view input);
  // Writes what is held back; the filter is spent afterwards.
  void Finish();

  // The tokenizer behind the filter and the style sheet scan.
  class Machine;

 private:
  std::unique_ptr<Machine> machine_;
};

// The style sheets as the tokenizer itself reads them, fed in pieces of any size:
// never more than ScanStyleSheets finds, and at the tokenizer's pace. `rules` and
// `read` must outlive the scan.
class ExactSheetScan {
 public:
  ExactSheetScan(StyleRules& rules, const SheetReader& read);
  ~ExactSheetScan();
  ExactSheetScan(const ExactSheetScan&) = delete;
  ExactSheetScan& operator=(const ExactSheetScan&) = delete;

  void Process(std::string_view input);
  // Adds a <style> left open; the scan is spent afterwards.
  void Finish();

 private:
  std::unique_ptr<ThoroughFilter::Machine> machine_;
};

// The second read: compacts `source` into `sink` with the rules of the first.
void RunThoroughPass(const StyleRules& rules, ByteSource& source, ByteSink& sink,
                     FilterKernel kernel = BestFilterKernel());

// Style sheets read through `disk`, relative to `beside` (a folder relative to
// `folder`: empty, or ending in "/").
SheetReader SheetsOnDisk(Disk& disk, const Folder& folder, std::string beside = {});

// Both reads of the page open in `page`: its style sheets through `read`, then, from
// its start again, the compaction into `sink`.
void CompactThoroughly(Disk& disk, File& page, const SheetReader& read, ByteSink& sink,
                       FilterKernel kernel, SheetCache* cache = nullptr);

// Both reads over a page held in memory.
std::string ThoroughPass(std::string_view page, const SheetReader& read);
std::string ThoroughPass(std::string_view page, const StyleRules& rules,
                         FilterKernel kernel = BestFilterKernel());

}  // namespace knappwerk
