// The thorough pass on arbitrary pages: never longer than the page, the same bytes
// fed in pieces as whole and with either kernel, idempotent, and the contents of a
// pre, script, textarea or svg element left as they were.
#include <string>
#include <string_view>

#include "core/html/thorough_pass.h"
#include "fuzz/pass_fuzz.h"

namespace {

using namespace knappwerk;

// The page's own style elements, and one sheet beside it that makes list items and
// a class inline and gives a class white-space pre.
const SheetReader& Reader() {
  static const SheetReader read = [](const std::string& path) -> std::optional<std::string> {
    if (path == "site.css")
      return std::string(".i, li { display: inline } .p { white-space: pre }");
    return std::nullopt;
  };
  return read;
}

// The style sheets as the tokenizer reads the page.
StyleRules ExactRules(std::string_view page) {
  StyleRules rules;
  ExactSheetScan scan(rules, Reader());
  scan.Process(page);
  scan.Finish();
  return rules;
}

std::string InPieces(std::string_view page, const StyleRules& rules, unsigned seed) {
  fuzzing::StringSink sink;
  ThoroughFilter filter(rules, sink, FilterKernel::kAvx2);
  size_t at = 0;
  for (unsigned turn = 0; at < page.size(); ++turn) {
    const size_t piece =
        std::min<size_t>(1 + ((seed * (turn + 3)) >> (turn % 7)) % 97, page.size() - at);
    filter.Process(page.substr(at, piece));
    at += piece;
  }
  filter.Finish();
  return sink.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned seed = data[0];
  const unsigned element = data[1];
  const std::string_view page(reinterpret_cast<const char*>(data) + 2, size - 2);

  const StyleRules rules = ScanStyleSheets(page, Reader());
  const std::string whole = ThoroughPass(page, rules, FilterKernel::kAvx2);
  fuzzing::Check(whole.size() <= page.size());
  fuzzing::Check(InPieces(page, rules, seed) == whole);
  // Compacting again changes nothing, with the sheets read as the tokenizer reads them:
  // the first read's search also counts a "<style" that stands inside a tag, and the
  // compaction may change that tag.
  const std::string exact = ThoroughPass(page, ExactRules(page), FilterKernel::kAvx2);
  fuzzing::Check(ThoroughPass(exact, ExactRules(exact)) == exact);

  fuzzing::Check(ThoroughPass(page, rules, FilterKernel::kPortable) == whole);
  const std::string unknown = ThoroughPass(page, UnknownStyleSheets());
  fuzzing::Check(unknown.size() <= page.size());

  // Plain text, then an element whose contents must stay, then the rest of the page.
  static constexpr std::string_view kOpen[] = {"<pre>", "<script>", "<textarea>", "<svg>",
                                               "<p class=\"p\">"};
  static constexpr std::string_view kClose[] = {"</pre>", "</script>", "</textarea>", "</svg>",
                                                "</p>"};
  const size_t which = element % std::size(kOpen);
  const size_t cut = page.find_first_of("<&");
  const std::string_view text = page.substr(0, cut == std::string_view::npos ? page.size() : cut);
  const std::string_view contents = text.substr(text.size() / 2);
  std::string built = "<link rel=stylesheet href=site.css>";
  built.append(text.substr(0, text.size() / 2));
  const std::string kept =
      std::string(kOpen[which]) + std::string(contents) + std::string(kClose[which]);
  built += kept;
  if (cut != std::string_view::npos) built.append(page.substr(cut));
  const std::string out = ThoroughPass(built, Reader());
  fuzzing::Check(out.find(kept) != std::string::npos);
  return 0;
}
