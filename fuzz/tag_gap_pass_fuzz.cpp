// TagGapPass and its incremental filter against the rules, byte for byte, and the
// stream with Space against both passes' rules in a row, as the run compacts.
#include <string>

#include "fuzz/pass_fuzz.h"
#include "tests/core/reference_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace knappwerk;
  fuzzing::FuzzPass(data, size, Pass::kTagGap, TagGapPass, reference::TagGapPass, {.Space = true},
                    [](std::string_view input) {
                      return reference::TagGapPass(reference::WhitespacePass(input));
                    });
  if (size > 1) {
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string both = reference::TagGapPass(reference::WhitespacePass(input));
    fuzzing::Check(TagGapPass(WhitespacePass(input)) == both);
    // A second run over a compacted file changes nothing more.
    fuzzing::Check(TagGapPass(WhitespacePass(both)) == both);
  }
  return 0;
}
