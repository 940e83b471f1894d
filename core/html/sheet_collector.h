// The first read of the thorough pass as the tokenizer reads the page: the
// tokenizer's consumer that collects the page's style sheets (its <style> elements
// and linked sheets) and what makes them not all known (scripts, event handlers,
// <base>, shadow roots), and whether the page declares its encoding.
#pragma once

#include <memory>
#include <string_view>

#include "core/html/style_sheets.h"

namespace knappwerk {

namespace html {
class SheetCollector;
}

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
  std::unique_ptr<html::SheetCollector> collector_;
};

// Whether the tokenizer, reading `page` from its start, finds a declaration of its
// encoding where a browser looks for one (a byte order mark of UTF-8 or UTF-16, or a
// <meta> that names a charset within the first 1024 bytes).
bool DeclaresEncoding(std::string_view page);

// Whether a <link>'s rel names a style sheet among its words, in any case.
bool RelHoldsStylesheet(std::string_view rel);

}  // namespace knappwerk
