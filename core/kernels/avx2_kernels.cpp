// The kernels on Avx2Bytes, compiled for AVX2 and chosen only where the processor
// has it. Everything this file includes is included before the region that compiles
// for AVX2, so that only the kernels themselves are compiled for it.
#include "core/kernels/byte_vectors.h"
#include "core/kernels/kernels.h"

#ifdef KNAPPWERK_HAVE_AVX2_KERNEL

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/kernels/pass_rules.h"
#include "core/kernels/scan_places.h"

KNAPPWERK_AVX2_REGION_BEGIN

#include "core/kernels/avx2_bytes.h"

namespace knappwerk::kernels::avx2 {

using Bytes = Avx2Bytes;
#include "core/kernels/generic_kernels.inc"

}  // namespace knappwerk::kernels::avx2

KNAPPWERK_AVX2_REGION_END

namespace knappwerk::kernels {

const KernelSet kAvx2Kernels = {avx2::Whitespace, avx2::TagGap, avx2::ScanText, avx2::SearchPlaces};

}  // namespace knappwerk::kernels

#endif
