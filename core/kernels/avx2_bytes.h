// 32 byte lanes in an AVX2 register, with the operations of WordBytes. Included only
// between KNAPPWERK_AVX2_REGION_BEGIN and _END. A lane mask has 0xFF in each lane that
// holds; Mask has one bit a lane.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/kernels/byte_vectors.h"

namespace knappwerk::kernels {

struct Avx2Bytes {
  static constexpr size_t kLanes = 32;
  // A byte shuffle looks a set up for all lanes at once.
  static constexpr bool kLooksUpSetsAtOnce = true;
  using Mask = uint32_t;

  __m256i v;

  KNAPPWERK_KERNEL_INLINE static Avx2Bytes Load(const Byte* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
  KNAPPWERK_KERNEL_INLINE void Store(Byte* p) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }

  KNAPPWERK_KERNEL_INLINE Avx2Bytes Equals(Byte b) const {
    return {_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(b)))};
  }
  KNAPPWERK_KERNEL_INLINE Avx2Bytes Lowered() const {
    return {_mm256_or_si256(v, _mm256_set1_epi8(0x20))};
  }
  // A set made ready to be looked up, its tables in registers: by its two halves, or,
  // for a set with one member per low half, by the low half alone.
  struct Lookup {
    KNAPPWERK_KERNEL_INLINE explicit Lookup(const ByteSet& set)
        : low(Table(set.low)), high(Table(set.high)) {}
    __m256i low, high;
  };
  struct LowHalfLookup {
    KNAPPWERK_KERNEL_INLINE explicit LowHalfLookup(const ByteSet& set)
        : by_low_half(Table(set.by_low_half)) {}
    __m256i by_low_half;
  };

  // The lanes in the set.
  KNAPPWERK_KERNEL_INLINE Avx2Bytes InSet(const Lookup& set) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i bits = _mm256_and_si256(
        _mm256_shuffle_epi8(set.low, _mm256_and_si256(v, nibble)),
        _mm256_shuffle_epi8(set.high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    return {
        _mm256_xor_si256(_mm256_cmpeq_epi8(bits, _mm256_setzero_si256()), _mm256_set1_epi8(-1))};
  }
  KNAPPWERK_KERNEL_INLINE Avx2Bytes InSet(const LowHalfLookup& set) const {
    // A lane from 0x80 up shuffles to 0, which equals no such lane.
    return {_mm256_cmpeq_epi8(_mm256_shuffle_epi8(set.by_low_half, v), v)};
  }
  // The same for all lanes: a shuffle costs no more than a choice of lanes.
  KNAPPWERK_KERNEL_INLINE Avx2Bytes InSet(const Lookup& set, Avx2Bytes) const { return InSet(set); }
  KNAPPWERK_KERNEL_INLINE Avx2Bytes operator|(Avx2Bytes other) const {
    return {_mm256_or_si256(v, other.v)};
  }
  KNAPPWERK_KERNEL_INLINE Avx2Bytes operator&(Avx2Bytes other) const {
    return {_mm256_and_si256(v, other.v)};
  }
  KNAPPWERK_KERNEL_INLINE Avx2Bytes Without(Avx2Bytes other) const {
    return {_mm256_andnot_si256(other.v, v)};
  }
  KNAPPWERK_KERNEL_INLINE Avx2Bytes Replaced(Avx2Bytes mask, Avx2Bytes replacement) const {
    return {_mm256_blendv_epi8(v, replacement.v, mask.v)};
  }
  KNAPPWERK_KERNEL_INLINE static Avx2Bytes Splat(Byte b) {
    return {_mm256_set1_epi8(static_cast<char>(b))};
  }

  KNAPPWERK_KERNEL_INLINE Mask Lanes() const {
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
  }
  KNAPPWERK_KERNEL_INLINE bool None() const { return _mm256_testz_si256(v, v) != 0; }
  static constexpr Mask kAll = ~uint32_t{0};
  KNAPPWERK_KERNEL_INLINE static Mask Not(Mask mask) { return ~mask; }
  KNAPPWERK_KERNEL_INLINE static size_t First(Mask mask) {
    return static_cast<size_t>(std::countr_zero(mask));
  }
  KNAPPWERK_KERNEL_INLINE static Mask WithoutFirst(Mask mask) { return mask & (mask - 1); }

  // Writes the lanes of `keep` to `out`, in order, 8 at a time without a branch, and
  // returns the end. Writes up to kLanes bytes.
  KNAPPWERK_KERNEL_INLINE Byte* StoreKept(Mask keep, Byte* out) const {
    out = PackHalf(_mm256_castsi256_si128(v), keep, out);
    return PackHalf(_mm256_extracti128_si256(v, 1), keep >> 16, out);
  }

 private:
  KNAPPWERK_KERNEL_INLINE static __m256i Table(const Byte* bytes) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
  }

  // For each 8-bit mask of kept bytes, the shuffle indexes that move them to the front.
  static constexpr std::array<uint64_t, 256> kPackIndexes = [] {
    std::array<uint64_t, 256> indexes{};
    for (unsigned mask = 0; mask < 256; ++mask) {
      unsigned slot = 0;
      for (unsigned k = 0; k < 8; ++k) {
        if (mask & (1u << k)) indexes[mask] |= uint64_t{k} << (8 * slot++);
      }
    }
    return indexes;
  }();

  KNAPPWERK_KERNEL_INLINE static Byte* PackHalf(__m128i lane, uint32_t keep, Byte* o) {
    const __m128i low = _mm_cvtsi64_si128(static_cast<long long>(kPackIndexes[keep & 0xFF]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lane, low));
    o += std::popcount(keep & 0xFF);
    const __m128i high =
        _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(kPackIndexes[(keep >> 8) & 0xFF])),
                     _mm_set1_epi8(8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lane, high));
    return o + std::popcount((keep >> 8) & 0xFF);
  }
};

}  // namespace knappwerk::kernels
