// The inner loops behind the compaction filters: an AVX2 loop where the processor
// has it, a portable 8-byte loop everywhere. Both give the same bytes; tests and
// benchmarks switch between them.
#pragma once

namespace knappwerk {

enum class FilterKernel { kPortable, kAvx2 };

bool Avx2Available();
FilterKernel ActiveFilterKernel();
// Makes every filter use `kernel` from now on; false (and no change) when the
// processor cannot run it.
bool SelectFilterKernel(FilterKernel kernel);

}  // namespace knappwerk
