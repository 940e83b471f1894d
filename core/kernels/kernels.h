// The inner loops of the passes and of the thorough pass's two reads, and the one
// place that chooses which instruction set runs them: each kernel is written once
// (generic_kernels.inc) over a small SIMD type and built for each set the processor
// family has; every choice gives the same bytes.
#pragma once

#include <cstddef>

namespace knappwerk {

namespace html {
struct Places;
}

// 32 bytes at a time with AVX2 where the processor has it, 8 bytes at a time in
// plain C everywhere.
enum class FilterKernel { kPortable, kAvx2 };

bool KernelSupported(FilterKernel kernel);
// The fastest kernel this processor runs.
FilterKernel BestFilterKernel();

namespace kernels {

using Byte = unsigned char;

struct KernelSet {
  // One pass over in[0, count) whose look-ahead is real (in[count] and in[count + 1]
  // exist); `previous` is the input byte before in[0]. Writes only within
  // out[0, count) and returns how many bytes it wrote.
  size_t (*whitespace)(const Byte* in, size_t count, Byte previous, Byte* out);
  size_t (*tag_gap)(const Byte* in, size_t count, Byte previous, Byte* out);
  // The first byte of p[0, n) that ends a plain run of text in the thorough pass;
  // p[n] is not read.
  size_t (*scan_text)(const Byte* p, size_t n);
  // The style sheet scan's search of p[from, to) in a page of n bytes; returns where
  // it stopped, `to` or earlier when `places` is full.
  size_t (*search_places)(const Byte* p, size_t from, size_t to, size_t n, html::Places& places);
};

// The kernels of `kernel`, or the portable ones where the processor cannot run it.
const KernelSet& KernelsFor(FilterKernel kernel);

// The kernel sets built, one for each instruction set.
extern const KernelSet kPortableKernels;
extern const KernelSet kAvx2Kernels;

}  // namespace kernels
}  // namespace knappwerk
