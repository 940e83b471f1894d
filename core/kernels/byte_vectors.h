// The small SIMD types the kernels are written over, once each (generic_kernels.inc):
// a row of byte lanes with compares, masks and a packing store. WordBytes is eight
// lanes in a machine word, in plain C++; Avx2Bytes (avx2_bytes.h) is 32 lanes of an
// AVX2 register. ByteSet is a set of byte values in the forms both look sets up in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/kernels/byte_words.h"

// The operations of a byte vector belong in the kernel's loop.
#if defined(__GNUC__)
#define KNAPPWERK_KERNEL_INLINE __attribute__((always_inline)) inline
#else
#define KNAPPWERK_KERNEL_INLINE inline
#endif

namespace knappwerk::kernels {

using Byte = unsigned char;

// A set of byte values: a table for one lane at a time, and two 16-entry tables for
// a lane's low and high half, which a byte shuffle looks up a whole register at a
// time. In the second form each high half that occurs in the set owns one bit, and
// the low-half entry holds the bits of the high halves it pairs with: a byte is in the
// set when its two entries share a bit. At most eight high halves fit.
struct ByteSet {
  std::array<bool, 256> members{};
  alignas(16) Byte low[16] = {};
  alignas(16) Byte high[16] = {};
  // Where no two members share their low half (and none is above 0x7F): the member
  // of each low half, or a byte of another low half, so that one shuffle and a
  // compare look the set up.
  bool one_per_low_half = true;
  alignas(16) Byte by_low_half[16] = {};

  template <class Contains>
  static constexpr ByteSet Of(Contains contains) {
    ByteSet set;
    Byte next_bit = 1;
    for (int high_half = 0; high_half < 16; ++high_half) {
      bool used = false;
      for (int low_half = 0; low_half < 16; ++low_half) {
        const bool in = contains(static_cast<Byte>(high_half * 16 + low_half));
        set.members[high_half * 16 + low_half] = in;
        used = used || in;
      }
      if (!used) continue;
      if (next_bit == 0) throw "more than eight high halves";
      set.high[high_half] = next_bit;
      for (int low_half = 0; low_half < 16; ++low_half) {
        if (set.members[high_half * 16 + low_half]) set.low[low_half] |= next_bit;
      }
      next_bit = static_cast<Byte>(next_bit << 1);
    }
    for (int low_half = 0; low_half < 16; ++low_half) {
      int found = 0;
      set.by_low_half[low_half] = static_cast<Byte>(low_half ^ 1);
      for (int high_half = 0; high_half < 8; ++high_half) {
        if (!set.members[high_half * 16 + low_half]) continue;
        ++found;
        set.by_low_half[low_half] = static_cast<Byte>(high_half * 16 + low_half);
      }
      for (int high_half = 8; high_half < 16; ++high_half) {
        if (set.members[high_half * 16 + low_half]) found = 2;
      }
      if (found > 1) set.one_per_low_half = false;
    }
    return set;
  }
};

// Eight lanes in a 64-bit word. A lane mask has 0x80 in each lane that holds, and
// Mask is that word itself.
struct WordBytes {
  static constexpr size_t kLanes = 8;
  // Finding a set of bytes takes a table look-up per lane here: kernels look for
  // cheap patterns first and at sets only where those are found.
  static constexpr bool kLooksUpSetsAtOnce = false;
  using Mask = uint64_t;

  uint64_t word;

  KNAPPWERK_KERNEL_INLINE static WordBytes Load(const Byte* p) { return {byte_words::Load64(p)}; }
  KNAPPWERK_KERNEL_INLINE void Store(Byte* p) const { byte_words::Store64(p, word); }

  KNAPPWERK_KERNEL_INLINE WordBytes Equals(Byte b) const {
    return {byte_words::EqualBytes(word, b)};
  }
  // Every lane with its 0x20 bit set: ASCII letters in lower case.
  KNAPPWERK_KERNEL_INLINE WordBytes Lowered() const { return {word | (byte_words::kOnes * 0x20)}; }
  // A set made ready to be looked up: here, its table, whatever its members.
  struct Lookup {
    KNAPPWERK_KERNEL_INLINE explicit Lookup(const ByteSet& set) : members(set.members.data()) {}
    const bool* members;
  };
  using LowHalfLookup = Lookup;

  // The lanes in the set, looked up where `among` holds (elsewhere: any answer).
  KNAPPWERK_KERNEL_INLINE WordBytes InSet(const Lookup& set, WordBytes among) const {
    uint64_t lanes = 0;
    for (uint64_t left = among.word; left != 0; left = WithoutFirst(left)) {
      const size_t k = First(left);
      lanes |= uint64_t{set.members[Lane(k)]} << (LaneShift(k) + 7);
    }
    return {lanes};
  }
  KNAPPWERK_KERNEL_INLINE WordBytes InSet(const Lookup& set) const {
    return InSet(set, WordBytes{kAll});
  }
  KNAPPWERK_KERNEL_INLINE WordBytes operator|(WordBytes other) const { return {word | other.word}; }
  KNAPPWERK_KERNEL_INLINE WordBytes operator&(WordBytes other) const { return {word & other.word}; }
  // The lanes of this mask without those of `other`.
  KNAPPWERK_KERNEL_INLINE WordBytes Without(WordBytes other) const { return {word & ~other.word}; }
  // `replacement` in the lanes of `mask`, this elsewhere.
  KNAPPWERK_KERNEL_INLINE WordBytes Replaced(WordBytes mask, WordBytes replacement) const {
    const uint64_t whole = (mask.word >> 7) * 0xFF;
    return {(replacement.word & whole) | (word & ~whole)};
  }
  KNAPPWERK_KERNEL_INLINE static WordBytes Splat(Byte b) { return {byte_words::kOnes * b}; }

  KNAPPWERK_KERNEL_INLINE Mask Lanes() const { return word; }
  KNAPPWERK_KERNEL_INLINE bool None() const { return word == 0; }
  static constexpr Mask kAll = byte_words::kOnes * 0x80;
  KNAPPWERK_KERNEL_INLINE static Mask Not(Mask mask) { return ~mask & kAll; }
  KNAPPWERK_KERNEL_INLINE static size_t First(Mask mask) { return byte_words::FirstFlagged(mask); }
  KNAPPWERK_KERNEL_INLINE static Mask WithoutFirst(Mask mask) {
    if constexpr (std::endian::native == std::endian::little) {
      return mask & (mask - 1);
    } else {
      return mask & ~(uint64_t{0x80} << (56 - 8 * First(mask)));
    }
  }

  // Writes the lanes of `keep` to `out`, in order, and returns the end. Writes up to
  // kLanes bytes.
  KNAPPWERK_KERNEL_INLINE Byte* StoreKept(Mask keep, Byte* out) const {
    if (keep == kAll) {
      Store(out);
      return out + kLanes;
    }
    for (size_t k = 0; k < kLanes; ++k) {
      *out = Lane(k);
      out += (keep >> (LaneShift(k) + 7)) & 1;
    }
    return out;
  }

 private:
  // Lane k is the byte at p[k] of the load.
  static constexpr unsigned LaneShift(size_t k) {
    return std::endian::native == std::endian::little ? static_cast<unsigned>(8 * k)
                                                      : static_cast<unsigned>(56 - 8 * k);
  }
  KNAPPWERK_KERNEL_INLINE Byte Lane(size_t k) const {
    return static_cast<Byte>(word >> LaneShift(k));
  }
};

}  // namespace knappwerk::kernels

// Functions between the two are compiled for AVX2, whatever the rest of their file
// is compiled for: only the AVX2 kernels, chosen where the processor has it.
#if defined(__clang__)
#define KNAPPWERK_AVX2_REGION_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define KNAPPWERK_AVX2_REGION_END _Pragma("clang attribute pop")
#else
#define KNAPPWERK_AVX2_REGION_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define KNAPPWERK_AVX2_REGION_END _Pragma("GCC pop_options")
#endif
