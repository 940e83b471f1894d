// WhitespacePass, WhitespaceFilter and RunPass against the rules, byte for byte.
#include "fuzz/pass_fuzz.h"
#include "tests/core/reference_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  knappwerk::fuzzing::FuzzPass<knappwerk::WhitespaceFilter>(
      data, size, knappwerk::Pass::kWhitespace, knappwerk::WhitespacePass,
      knappwerk::reference::WhitespacePass);
  return 0;
}
