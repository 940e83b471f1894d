// The places the style sheet scan looks at, as its search finds them: a "<" that may
// begin a tag whose name matters, and an "on" that may begin an event handler's name.
#pragma once

#include <cstddef>

#include "core/kernels/markup_bytes.h"

namespace knappwerk::html {

inline bool EndsName(Byte c) { return IsTagSpace(c) || c == '/' || c == '>'; }

// The pattern of a start tag whose name may matter: "<" and the name's first two
// letters of style, script, link, base, template or meta, in any case.
inline bool NamePairMatters(Byte first, Byte second) {
  first |= 0x20;
  second |= 0x20;
  return (first == 's' && (second == 't' || second == 'c')) || (first == 'l' && second == 'i') ||
         (first == 'b' && second == 'a') || ((first == 't' || first == 'm') && second == 'e');
}

// The pattern of an event handler attribute: "on" and a third byte of the name, after
// a byte that can stand before an attribute name.
inline bool MayPrecedeAttribute(Byte c) {
  return IsTagSpace(c) || c == '/' || c == '"' || c == '\'';
}
inline bool ContinuesHandlerName(Byte c) { return !EndsName(c) && c != '='; }

// The places found in [from, to) of one stretch, held in place: a search stops early
// at a block boundary when they might not fit, and goes on from there.
struct Places {
  static constexpr size_t kCapacity = 512;
  // The most places that one block of 64 bytes can hold, in either list.
  static constexpr size_t kBlock = 64;
  size_t tags[kCapacity];      // "<" of a start tag whose name may matter
  size_t handlers[kCapacity];  // "o" of what may be an event handler's name
  size_t tag_count = 0, handler_count = 0;

  bool Room() const {
    return tag_count + kBlock <= kCapacity && handler_count + kBlock <= kCapacity;
  }
  void AddTag(size_t at) { tags[tag_count++] = at; }
  void AddHandler(size_t at) { handlers[handler_count++] = at; }
  void Clear() { tag_count = handler_count = 0; }
};

// Adds the place at p[k], if it is one, to `places`.
KNAPPWERK_INLINE inline void PlacesAt(const Byte* p, size_t n, size_t k, Places& places) {
  const Byte c = p[k];
  if (k + 2 >= n) return;
  if (c == '<' && NamePairMatters(p[k + 1], p[k + 2])) places.AddTag(k);
  if (k > 0 && (c | 0x20) == 'o' && (p[k + 1] | 0x20) == 'n' && MayPrecedeAttribute(p[k - 1]) &&
      ContinuesHandlerName(p[k + 2]))
    places.AddHandler(k);
}

}  // namespace knappwerk::html
