/*
 * Finds where a run of plain text ends: a portable scan takes eight bytes a step, and an AVX2
 * scan, where built in, takes 32 and leaves its tail to the portable one. Both test a blank
 * against its successor through a second load one byte further on.
 */
#include "core/html/text_scan.h"

#include <bit>
#include <cstdint>

#include "core/byte_words.h"
#include "core/html/markup_bytes.h"

namespace knappwerk::html {
namespace {

using byte_words::EqualBytes;
using byte_words::FirstFlagged;
using byte_words::Load64;

inline bool SpecialAt(const Byte* p, size_t k) {
  const Byte c = p[k];
  if (c == '<' || c == '\t' || c == '\n' || c == '\r') return true;
  return c == ' ' && (IsTextSpace(p[k + 1]) || p[k + 1] == '<');
}

// In "a b  c" the blank at 1 is passed over, since "b" follows it, and the result is 3.
size_t ScanTextPortable(const Byte* p, size_t n) {
  if (n == 0) return 0;
  size_t k = 0;
  // The second load reaches p[k + 8], so a step of eight needs nine readable bytes.
  while (k + 9 <= n) {
    const uint64_t c = Load64(p + k);
    const uint64_t a = Load64(p + k + 1);
    const uint64_t spaces_next = EqualBytes(a, ' ') | EqualBytes(a, '\t') | EqualBytes(a, '\n') |
                                 EqualBytes(a, '\r') | EqualBytes(a, '<');
    const uint64_t hits = EqualBytes(c, '<') | EqualBytes(c, '\t') | EqualBytes(c, '\n') |
                          EqualBytes(c, '\r') | (EqualBytes(c, ' ') & spaces_next);
    if (hits != 0) return k + FirstFlagged(hits);
    k += 8;
  }
  for (; k + 1 < n; ++k) {
    if (SpecialAt(p, k)) return k;
  }
  // The last byte's successor may not be read, so its place is returned without a test, even for a
  // letter.
  return n - 1;
}

#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
__attribute__((target("avx2"))) size_t ScanTextAvx2(const Byte* p, size_t n) {
  size_t k = 0;
  const __m256i lt = _mm256_set1_epi8('<');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i blank = _mm256_set1_epi8(' ');
  while (k + 33 <= n) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
    const __m256i breaks =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(c, tab), _mm256_cmpeq_epi8(c, lf)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(c, cr), _mm256_cmpeq_epi8(c, lt)));
    const __m256i next = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, tab), _mm256_cmpeq_epi8(a, lf)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lt))),
        _mm256_cmpeq_epi8(a, blank));
    const __m256i hits =
        _mm256_or_si256(breaks, _mm256_and_si256(_mm256_cmpeq_epi8(c, blank), next));
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    if (mask != 0) return k + static_cast<size_t>(std::countr_zero(mask));
    k += 32;
  }
  // The loop leaves at least one byte of a non-empty input, so the portable scan still ends at n -
  // 1.
  return k + ScanTextPortable(p + k, n - k);
}
#endif

}  // namespace

TextScan ChosenTextScan(FilterKernel kernel) {
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
  // ScanTextAvx2 holds instructions that not every processor has, so support is checked before its
  // address is handed out.
  if (kernel == FilterKernel::kAvx2 && KernelSupported(kernel)) return ScanTextAvx2;
#endif
  return ScanTextPortable;
}

}  // namespace knappwerk::html
