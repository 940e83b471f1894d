// The rules of the two passes for one byte, with the previous byte and the next one
// of the look-ahead window: what the kernels decide a row of bytes at a time, and the
// stream decides for the bytes it holds back.
#pragma once

#include <cstddef>

#include "core/kernels/byte_vectors.h"

namespace knappwerk::kernels {

inline constexpr Byte kTab = 0x09;
inline constexpr Byte kLineFeed = 0x0A;
inline constexpr Byte kCarriageReturn = 0x0D;
inline constexpr Byte kSpace = 0x20;
inline constexpr Byte kTagOpen = '<';
inline constexpr Byte kTagClose = '>';

// The bytes before which a whitespace byte becomes one space.
inline constexpr ByteSet kWordStartSet = ByteSet::Of([](Byte b) {
  return (b >= 0x21 && b <= 0x3B) || b == 0x3D || (b >= 0x3F && b <= 0x5B) || b == 0x5D ||
         (b >= 0x61 && b <= 0x7B) || b == 0x7D || b == 0xA7;
});

inline bool IsWhitespace(Byte c) { return c == kTab || c == kLineFeed || c == kCarriageReturn; }

// One byte of each pass: writes 0 or 1 byte at `out` and returns how many. `p` is
// the input byte before `c`, `a` the next byte of the look-ahead window.
inline size_t WhitespaceStep(Byte p, Byte c, Byte a, Byte* out) {
  if ((p == kLineFeed || p == kCarriageReturn) && c == kTab) {
    *out = kSpace;
    return 1;
  }
  if (IsWhitespace(c)) {
    *out = kSpace;
    return kWordStartSet.members[a] ? 1 : 0;
  }
  *out = c;
  return 1;
}

inline size_t TagGapStep(Byte p, Byte c, Byte a, Byte* out) {
  *out = c;
  return (p == kTagClose && c == kSpace && a == kTagOpen) ? 0 : 1;
}

}  // namespace knappwerk::kernels
