/*
 * Turns a requested kernel into a table of functions, asking the processor at run time, so that a
 * request for AVX2 falls back to the portable table where the instructions are lacking.
 */
#include "core/kernels/kernels.h"

#include "core/kernels/byte_words.h"

namespace knappwerk {
namespace {

bool DetectAvx2() {
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
  // Fills in the processor data that the next call reads, even when a static initializer gets here
  // first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

bool KernelSupported(FilterKernel kernel) {
  return kernel == FilterKernel::kPortable || DetectAvx2();
}

FilterKernel BestFilterKernel() {
  return KernelSupported(FilterKernel::kAvx2) ? FilterKernel::kAvx2 : FilterKernel::kPortable;
}

const kernels::KernelSet& kernels::KernelsFor(FilterKernel kernel) {
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
  if (kernel == FilterKernel::kAvx2 && DetectAvx2()) return kAvx2Kernels;
#else
  (void)kernel;
#endif
  return kPortableKernels;
}

}  // namespace knappwerk
