// The second read of the thorough pass: the tokenizer's consumer that decides which
// whitespace a browser shows and writes the page without the rest. It streams:
// memory depends only on the style rules, never on the page's size.
#pragma once

#include <memory>
#include <string_view>

#include "core/base/byte_stream.h"
#include "core/html/style_sheets.h"
#include "core/passes/compaction_filter.h"

namespace knappwerk {

namespace html {
class PageCompactor;
}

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

 private:
  std::unique_ptr<html::PageCompactor> compactor_;
};

}  // namespace knappwerk
