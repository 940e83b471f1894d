// The first read of the thorough pass: the page's style sheets and what makes them not
// all known. A search for the few byte patterns that can matter finds the places to
// look at; each is then read exactly as the tokenizer reads a tag.
#pragma once

#include <string_view>

#include "core/base/byte_stream.h"
#include "core/html/style_sheets.h"
#include "core/passes/compaction_filter.h"

namespace knappwerk {

// The page's style sheets: its <style> elements and the <link rel="stylesheet">
// files read through `read` (paths relative to the page), with their @imports. A
// script, an event handler attribute or a <base> marks them as not all known. The
// first of the page's two reads.
// The rules found hold at least what the tokenizer's own reading (ExactSheetScan)
// finds; a <style> or <link> that it skips, inside a comment or a script, counts as
// well, which only keeps more whitespace. A page whose places would take more than
// a few times its size to look at is marked to be copied as it is, its style sheets
// as not all known.
// With a `cache`, each sheet is parsed once for all the pages that link it. A page
// read from a source is held whole up to 8 MiB; a longer one streams through the
// tokenizer's own reading, so that memory stays bounded.
StyleRules ScanStyleSheets(ByteSource& page, const SheetReader& read, SheetCache* cache = nullptr);
StyleRules ScanStyleSheets(std::string_view page, const SheetReader& read,
                           SheetCache* cache = nullptr);
// The search on the kernel given; a kernel the processor cannot run is replaced by
// the portable one, which finds the same places.
StyleRules ScanStyleSheets(std::string_view page, const SheetReader& read, SheetCache* cache,
                           FilterKernel kernel);

}  // namespace knappwerk
