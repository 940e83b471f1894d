// The thorough pass: folds whitespace that no browser shows, knowing the page's HTML
// structure and, where it has them, its style sheets. It never touches pre-formatted
// text, raw text, svg or math, and drops whitespace beside a block only where no rule
// can show that block other than as a block. Two reads of the page: its style sheets
// (style_sheet_scan.h), then the compaction (page_compactor.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/disk/disk.h"
#include "core/html/page_compactor.h"
#include "core/html/sheet_collector.h"
#include "core/html/style_sheet_scan.h"
#include "core/html/style_sheets.h"
#include "core/passes/compaction_filter.h"

namespace knappwerk {

// Style rules that know nothing: whitespace at block tags is kept.
StyleRules UnknownStyleSheets();

// The second read: compacts `source` into `sink` with the rules of the first.
void RunThoroughPass(const StyleRules& rules, ByteSource& source, ByteSink& sink,
                     FilterKernel kernel = BestFilterKernel());

// Style sheets read through `disk`, by their paths relative to `folder`, which must
// outlive the reader.
SheetReader SheetsOnDisk(Disk& disk, const Folder& folder);

// Both reads of the page open in `page`: its style sheets through `read`, then, from
// its start again, the compaction into `sink`.
void CompactThoroughly(Disk& disk, File& page, const SheetReader& read, ByteSink& sink,
                       FilterKernel kernel, SheetCache* cache = nullptr);

// Both reads over a page held in memory.
std::string ThoroughPass(std::string_view page, const SheetReader& read);
std::string ThoroughPass(std::string_view page, const StyleRules& rules,
                         FilterKernel kernel = BestFilterKernel());

}  // namespace knappwerk
