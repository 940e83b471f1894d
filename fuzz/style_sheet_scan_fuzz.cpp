// The style sheet scan on arbitrary pages: both kernels and a source read in pieces
// find the same rules, and the pass never keeps less whitespace with them than with
// the rules of the tokenizer's own reading.
#include <string>
#include <string_view>
#include <vector>

#include "core/html/style_sheet_scan.h"
#include "core/html/thorough_pass.h"
#include "fuzz/pass_fuzz.h"

namespace {

using namespace knappwerk;

// One sheet beside the page that makes list items inline and a class keep its
// whitespace, and one that imports it.
const SheetReader& Reader() {
  static const SheetReader read = [](const std::string& path) -> std::optional<std::string> {
    if (path == "site.css") return std::string("li { display: inline } .p { white-space: pre }");
    if (path == "all.css") return std::string("@import 'site.css';");
    return std::nullopt;
  };
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<size_t> pieces = {1u + data[0] % 7u, 1u + data[0] / 7u};
  const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);

  const StyleRules fast = ScanStyleSheets(page, Reader(), nullptr, FilterKernel::kPortable);
  const std::string kept = ThoroughPass(page, fast);
  const StyleRules vector = ScanStyleSheets(page, Reader(), nullptr, FilterKernel::kAvx2);
  fuzzing::Check(ThoroughPass(page, vector) == kept);
  fuzzing::Check(vector.AllKnown() == fast.AllKnown() && vector.CopyAsIs() == fast.CopyAsIs());
  fuzzing::PiecewiseSource source(page, pieces);
  fuzzing::Check(ThoroughPass(page, ScanStyleSheets(source, Reader())) == kept);

  StyleRules exact;
  ExactSheetScan scan(exact, Reader());
  scan.Process(page);
  scan.Finish();
  fuzzing::Check(kept.size() >= ThoroughPass(page, exact).size());
  fuzzing::Check(exact.AllKnown() || !fast.AllKnown());
  fuzzing::Check(!exact.CopyAsIs() || fast.CopyAsIs());
  return 0;
}
