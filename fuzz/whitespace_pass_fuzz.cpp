// WhitespacePass, its incremental filter and the stream without Space against the
// rules, byte for byte.
#include "fuzz/pass_fuzz.h"
#include "tests/core/reference_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace knappwerk;
  fuzzing::FuzzPass(data, size, Pass::kWhitespace, WhitespacePass, reference::WhitespacePass,
                    {.Space = false}, reference::WhitespacePass);
  return 0;
}
