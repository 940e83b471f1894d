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
#include "core/style_sheets.h"

namespace knappwerk {

// The page's style sheets: its <style> elements and the <link rel="stylesheet">
// files read through `read` (paths relative to the page), with their @imports. The
// first of the page's two reads.
StyleRules ScanStyleSheets(ByteSource& page, const SheetReader& read);
StyleRules ScanStyleSheets(std::string_view page, const SheetReader& read);

// Style rules that know nothing: whitespace at block tags is kept.
StyleRules UnknownStyleSheets();

// The incremental form: feed the page in pieces of any size, then Finish. Writes to
// `sink` in blocks. `rules` must outlive the filter.
class ThoroughFilter {
 public:
  ThoroughFilter(const StyleRules& rules, ByteSink& sink);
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

// The second read: compacts `source` into `sink` with the rules of the first.
void RunThoroughPass(const StyleRules& rules, ByteSource& source, ByteSink& sink);

// Both reads over a page held in memory.
std::string ThoroughPass(std::string_view page, const SheetReader& read);
std::string ThoroughPass(std::string_view page, const StyleRules& rules);

}  // namespace knappwerk
