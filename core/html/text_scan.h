// The inner loop of the thorough pass over plain text, on the kernel chosen.
#pragma once

#include <cstddef>

#include "core/compaction_filter.h"

namespace knappwerk::html {

using Byte = unsigned char;

// The first byte of a plain run's end in text: "<", a tab or line break, or a blank
// that another whitespace byte or "<" follows. Looks at p[0..n) and p[n] may not be
// read: the last byte is always returned as special when reached.
using TextScan = size_t (*)(const Byte* p, size_t n);

// The scan on `kernel`, or the portable one where the processor cannot run it.
TextScan ChosenTextScan(FilterKernel kernel);

}  // namespace knappwerk::html
