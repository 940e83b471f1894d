// The elements the thorough pass knows, by name: what the HTML rules make of each
// (block, void, raw text, ...) as bits, and a fast lookup of a lower-case name.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/disk/file_names.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace knappwerk::html {

using Byte = unsigned char;

// Tags, as bits.
enum TagBits : uint16_t {
  kBlock = 1,        // a block by the HTML rendering rules
  kVoid = 2,         // no end tag
  kRawText = 4,      // text up to its end tag, no markup
  kUntouched = 8,    // contents never touched: pre, listing, svg, math, template
  kForeign = 16,     // svg or math
  kTableInner = 32,  // table structure that moves text out of it
  kCellLike = 64,    // td, th, caption: text inside stays
  kListItem = 128,
  kClosesParagraph = 256,
  kFormatting = 512,  // formatting elements the parser re-nests
  kScopeBoundary = 1024,
};

struct TagInfo {
  std::string_view name;
  uint16_t bits;
};

constexpr uint16_t kBlockClosingParagraph = kBlock | kClosesParagraph;
constexpr std::array<TagInfo, 132> kTags = {{
    {"a", kFormatting},
    {"abbr", 0},
    {"acronym", 0},
    {"address", kBlockClosingParagraph},
    {"applet", kScopeBoundary},
    {"area", kVoid},
    {"article", kBlockClosingParagraph},
    {"aside", kBlockClosingParagraph},
    {"audio", 0},
    {"b", kFormatting},
    {"base", kVoid},
    {"basefont", kVoid},
    {"bdi", 0},
    {"bdo", 0},
    {"bgsound", kVoid},
    {"big", kFormatting},
    {"blockquote", kBlockClosingParagraph},
    {"body", kBlock},
    {"br", kVoid},
    {"button", 0},
    {"canvas", 0},
    {"caption", kBlock | kTableInner | kCellLike | kScopeBoundary},
    {"center", kBlockClosingParagraph},
    {"cite", 0},
    {"code", kFormatting},
    {"col", kBlock | kVoid | kTableInner},
    {"colgroup", kBlock | kTableInner},
    {"data", 0},
    {"dd", kBlockClosingParagraph},
    {"del", 0},
    {"details", kBlockClosingParagraph},
    {"dfn", 0},
    {"dialog", 0},
    {"dir", kBlockClosingParagraph},
    {"div", kBlockClosingParagraph},
    {"dl", kBlockClosingParagraph},
    {"dt", kBlockClosingParagraph},
    {"em", kFormatting},
    {"embed", kVoid},
    {"fieldset", kBlockClosingParagraph},
    {"figcaption", kBlockClosingParagraph},
    {"figure", kBlockClosingParagraph},
    {"font", kFormatting},
    {"footer", kBlockClosingParagraph},
    {"form", kBlockClosingParagraph},
    {"frame", kVoid},
    {"h1", kBlockClosingParagraph},
    {"h2", kBlockClosingParagraph},
    {"h3", kBlockClosingParagraph},
    {"h4", kBlockClosingParagraph},
    {"h5", kBlockClosingParagraph},
    {"h6", kBlockClosingParagraph},
    {"head", 0},
    {"header", kBlockClosingParagraph},
    {"hgroup", kBlockClosingParagraph},
    {"hr", kBlockClosingParagraph | kVoid},
    {"html", kBlock | kScopeBoundary},
    {"i", kFormatting},
    {"iframe", kRawText},
    {"img", kVoid},
    {"input", kVoid},
    {"ins", 0},
    {"kbd", 0},
    {"keygen", kVoid},
    {"label", 0},
    {"legend", kBlock},
    {"li", kBlock | kListItem},
    {"link", kVoid},
    {"listing", kBlockClosingParagraph | kUntouched},
    {"main", kBlockClosingParagraph},
    {"mark", 0},
    {"marquee", kScopeBoundary},
    {"math", kUntouched | kForeign},
    {"menu", kBlockClosingParagraph},
    {"meta", kVoid},
    {"meter", 0},
    {"nav", kBlockClosingParagraph},
    {"nobr", kFormatting},
    {"noembed", kRawText},
    {"noframes", kRawText},
    {"noscript", kRawText},
    {"object", kScopeBoundary},
    {"ol", kBlockClosingParagraph},
    {"optgroup", 0},
    {"option", 0},
    {"output", 0},
    {"p", kBlockClosingParagraph},
    {"param", kVoid},
    {"picture", 0},
    {"plaintext", kBlockClosingParagraph | kRawText},
    {"pre", kBlockClosingParagraph | kUntouched},
    {"progress", 0},
    {"q", 0},
    {"rp", 0},
    {"rt", 0},
    {"ruby", 0},
    {"s", kFormatting},
    {"samp", 0},
    {"script", kRawText},
    {"search", kBlockClosingParagraph},
    {"section", kBlockClosingParagraph},
    {"select", 0},
    {"slot", 0},
    {"small", kFormatting},
    {"source", kVoid},
    {"span", 0},
    {"strike", kFormatting},
    {"strong", kFormatting},
    {"style", kRawText},
    {"sub", 0},
    {"summary", 0},
    {"sup", 0},
    {"svg", kUntouched | kForeign},
    {"table", kBlock | kTableInner | kScopeBoundary},
    {"tbody", kBlock | kTableInner},
    {"td", kBlock | kTableInner | kCellLike | kScopeBoundary},
    {"template", kUntouched | kScopeBoundary},
    {"textarea", kRawText},
    {"tfoot", kBlock | kTableInner},
    {"th", kBlock | kTableInner | kCellLike | kScopeBoundary},
    {"thead", kBlock | kTableInner},
    {"time", 0},
    {"title", kRawText},
    {"tr", kBlock | kTableInner},
    {"track", kVoid},
    {"tt", kFormatting},
    {"u", kFormatting},
    {"ul", kBlockClosingParagraph},
    {"var", 0},
    {"video", 0},
    {"wbr", kVoid},
    {"xmp", kBlockClosingParagraph | kRawText},
}};

constexpr bool Sorted() {
  for (size_t i = 1; i < kTags.size(); ++i) {
    if (!(kTags[i - 1].name < kTags[i].name)) return false;
  }
  return true;
}
static_assert(Sorted(), "kTags is searched by halves");

// A tag's place in kTags plus one; 0 for a tag not in it.
using TagId = uint8_t;

constexpr TagId IdOf(std::string_view name) {
  for (size_t k = 0; k < kTags.size(); ++k) {
    if (kTags[k].name == name) return static_cast<TagId>(k + 1);
  }
  return 0;
}

// The first eight bytes of a name as one number, byte k in bits 8k to 8k + 7.
inline uint64_t Packed(std::string_view name) {
  uint64_t key = 0;
  for (size_t k = 0; k < name.size() && k < 8; ++k)
    key |= uint64_t{static_cast<Byte>(name[k])} << (8 * k);
  return key;
}

// kTags in an open-addressed table by name length and first eight bytes: a tag is
// looked up for every tag of the page. kTagIndex is the one table.
class TagIndex {
 public:
  TagIndex() {
    for (size_t k = 0; k < kTags.size(); ++k) {
      const std::string_view name = kTags[k].name;
      size_t slot = Slot(Packed(name), name.size());
      while (slots_[slot].id != 0) slot = (slot + 1) % kSlots;
      slots_[slot] = {Packed(name), static_cast<uint8_t>(name.size()), static_cast<TagId>(k + 1),
                      kTags[k].bits};
    }
  }
  struct Found {
    TagId id = 0;       // 0: not in kTags
    uint16_t bits = 0;  // its TagBits
  };
  // `key` is Packed(name).
  Found Find(std::string_view name, uint64_t key) const {
    for (size_t slot = Slot(key, name.size());; slot = (slot + 1) % kSlots) {
      const Entry& entry = slots_[slot];
      if (entry.id == 0) return {};
      if (entry.key == key && entry.size == name.size() &&
          (name.size() <= 8 || kTags[entry.id - 1].name == name))
        return {entry.id, entry.bits};
    }
  }

 private:
  static constexpr size_t kSlots = 512;
  static size_t Slot(uint64_t key, size_t size) {
    return static_cast<size_t>(((key + size) * 0x9E3779B97F4A7C15u) >> 55);
  }
  struct Entry {
    uint64_t key = 0;
    uint8_t size = 0;
    TagId id = 0;
    uint16_t bits = 0;
  };
  std::array<Entry, kSlots> slots_{};
};

extern const TagIndex kTagIndex;

// Every name that matters is shorter.
inline constexpr size_t kMaxNameLength = 32;

// A tag or attribute name in lower case, cut at kMaxNameLength: every name that
// matters is shorter.
class ShortName {
 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Appends [from, to) in lower case; bytes up to `limit` may be read.
  void AppendLower(const Byte* from, const Byte* to, const Byte* limit) {
    const size_t end = std::min<size_t>(size_ + static_cast<size_t>(to - from), kMaxNameLength);
#ifdef __SSE2__
    // A name is mostly shorter than a vector: lowered in one go, without a loop.
    if (end - size_ <= 16 && limit - from >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('A' - 1)),
                                          _mm_cmplt_epi8(bytes, _mm_set1_epi8('Z' + 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes_ + size_),
                       _mm_add_epi8(bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
      size_ = static_cast<uint8_t>(end);
      return;
    }
#else
    (void)limit;
#endif
    for (; size_ < end; ++from) bytes_[size_++] = AsciiLower(static_cast<char>(*from));
  }
  // Packed(*this), read at once where the bytes lie as Packed puts them.
  uint64_t Key() const {
    if constexpr (std::endian::native != std::endian::little) return Packed(*this);
    uint64_t key;
    std::memcpy(&key, bytes_, sizeof key);
    return size_ >= 8 ? key : key & ((uint64_t{1} << (8 * size_)) - 1);
  }
  void Assign(std::string_view text) {
    size_ = static_cast<uint8_t>(std::min(text.size(), kMaxNameLength));
    std::memcpy(bytes_, text.data(), size_);
  }
  operator std::string_view() const { return {bytes_, size_}; }

 private:
  // Room for a whole vector after the last byte kept.
  char bytes_[kMaxNameLength + 16] = {};
  uint8_t size_ = 0;
};

}  // namespace knappwerk::html
