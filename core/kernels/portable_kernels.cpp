// The kernels on WordBytes, for every processor.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/kernels/byte_vectors.h"
#include "core/kernels/kernels.h"
#include "core/kernels/pass_rules.h"
#include "core/kernels/scan_places.h"

namespace knappwerk::kernels::portable {

using Bytes = WordBytes;
#include "core/kernels/generic_kernels.inc"

}  // namespace knappwerk::kernels::portable

namespace knappwerk::kernels {

// The order must follow KernelSet's fields: whitespace and tag_gap share one signature, so
// swapping the first two would still compile and run each pass by the other's rules.
const KernelSet kPortableKernels = {portable::Whitespace, portable::TagGap, portable::ScanText,
                                    portable::SearchPlaces};

}  // namespace knappwerk::kernels
