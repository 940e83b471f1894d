// The classes of bytes in HTML markup, and the searches for the bytes that end a
// tag's name or value, for the tokenizer.
#pragma once

#include <bit>
#include <cstddef>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The tokenizer's small helpers and its consumers' hooks belong in its loops, whatever
// the compiler guesses.
#if defined(__GNUC__)
#define KNAPPWERK_INLINE __attribute__((always_inline))
#else
#define KNAPPWERK_INLINE
#endif

namespace knappwerk {

// The blanks of text runs.
constexpr bool IsTextSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// The blanks that separate a tag's name and attributes.
constexpr bool IsTagSpace(unsigned char c) { return IsTextSpace(c) || c == '\f'; }
constexpr bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

namespace html {

using Byte = unsigned char;

// Searches in tags: names and values are short, so sixteen bytes are looked at in
// one go where the machine has SSE2 (every x86-64 has), the rest byte by byte.
// `Vector` flags the bytes looked for in a vector, `Scalar` tells one byte.
template <class Vector, class Scalar>
inline size_t FirstWhere(const Byte* p, size_t n, size_t i, Vector vector, Scalar scalar) {
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(vector(bytes))))
      return i + static_cast<size_t>(std::countr_zero(hits));
  }
#else
  (void)vector;
#endif
  while (i < n && !scalar(p[i])) ++i;
  return i;
}

#ifdef __SSE2__
inline __m128i Equal(__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }
inline __m128i TagSpaces(__m128i bytes) {
  return _mm_or_si128(
      _mm_or_si128(_mm_or_si128(Equal(bytes, ' '), Equal(bytes, '\t')), Equal(bytes, '\n')),
      _mm_or_si128(Equal(bytes, '\r'), Equal(bytes, '\f')));
}
#define KNAPPWERK_VECTOR(body) [](__m128i bytes) { return body; }
#else
#define KNAPPWERK_VECTOR(body) 0
#endif

// The end of a tag name or, with `equals` ("=" ends it too), an attribute name at
// or after p[i]. Every byte that ends a name is at most ">": a vector finds those,
// mostly the end itself, and each is told apart alone.
inline size_t NameEnd(const Byte* p, size_t n, size_t i, bool equals) {
  auto ends = [equals](Byte c) {
    return IsTagSpace(c) || c == '/' || c == '>' || (equals && c == '=');
  };
#ifdef __SSE2__
  const __m128i highest = _mm_set1_epi8('>');
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto low = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes)));
    for (; low != 0; low &= low - 1) {
      const size_t k = i + static_cast<size_t>(std::countr_zero(low));
      if (ends(p[k])) return k;
    }
  }
#endif
  while (i < n && !ends(p[i])) ++i;
  return i;
}

// The end of an unquoted value.
inline size_t UnquotedEnd(const Byte* p, size_t n, size_t i) {
  return FirstWhere(p, n, i, KNAPPWERK_VECTOR(_mm_or_si128(TagSpaces(bytes), Equal(bytes, '>'))),
                    [](Byte c) { return IsTagSpace(c) || c == '>'; });
}
#undef KNAPPWERK_VECTOR

// The closing quote of a quoted value.
inline size_t QuoteEnd(const Byte* p, size_t n, size_t i, char quote) {
#ifdef __SSE2__
  const __m128i quotes = _mm_set1_epi8(quote);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quotes))))
      return i + static_cast<size_t>(std::countr_zero(hits));
  }
#endif
  while (i < n && p[i] != static_cast<Byte>(quote)) ++i;
  return i;
}

}  // namespace html
}  // namespace knappwerk
