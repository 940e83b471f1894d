// Eight bytes at a time in plain C++: the portable kernels of the passes find the
// next byte that matters a machine word at a time instead of byte by byte. Where the
// processor family has AVX2, the passes also build a kernel for it, chosen at run
// time (KNAPPWERK_HAVE_AVX2_KERNEL).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KNAPPWERK_HAVE_AVX2_KERNEL 1
#endif

namespace knappwerk::byte_words {

using Byte = unsigned char;

inline constexpr uint64_t kOnes = 0x0101010101010101u;
inline constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

inline uint64_t Load64(const Byte* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void Store64(Byte* p, uint64_t word) { std::memcpy(p, &word, sizeof word); }

// 0x80 in every byte of `word` that equals `b`, 0 elsewhere (exact, no carries
// between bytes).
inline uint64_t EqualBytes(uint64_t word, Byte b) {
  uint64_t y = word ^ (kOnes * b);
  return ~(((y & kLow7) + kLow7) | y | kLow7);
}

// Whether p[0, n) holds a byte above 0x7F.
inline bool HasHighByte(const Byte* p, size_t n) {
  uint64_t any = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) any |= Load64(p + k);
  for (; k < n; ++k) any |= p[k];
  return (any & (kOnes * 0x80)) != 0;
}

// Index of the first input byte flagged in a non-zero EqualBytes mask.
inline size_t FirstFlagged(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(mask)) / 8;
  }
}

}  // namespace knappwerk::byte_words
