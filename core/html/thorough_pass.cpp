#include "core/html/thorough_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_words.h"
#include "core/file_names.h"
#include "core/html/markup_bytes.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The tag reader's small helpers belong in its loop, whatever the compiler guesses.
#if defined(__GNUC__)
#define KNAPPWERK_INLINE __attribute__((always_inline))
#else
#define KNAPPWERK_INLINE
#endif

namespace knappwerk {
namespace {

using Byte = unsigned char;

constexpr size_t kOutputBlock = size_t{256} << 10;
constexpr size_t kMaxAttributeValue = 4096;
constexpr size_t kMaxAttributes = 64;
constexpr size_t kMaxNameLength = 32;
// A <style> element's text is compacted as a whole up to this size.
constexpr size_t kMaxStyleText = size_t{4} << 20;
// Deeper nesting is not followed: the rest of the page is copied as it is.
constexpr size_t kMaxDepth = 1024;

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

constexpr uint16_t kB = kBlock | kClosesParagraph;
constexpr std::array<TagInfo, 132> kTags = {{
    {"a", kFormatting},
    {"abbr", 0},
    {"acronym", 0},
    {"address", kB},
    {"applet", kScopeBoundary},
    {"area", kVoid},
    {"article", kB},
    {"aside", kB},
    {"audio", 0},
    {"b", kFormatting},
    {"base", kVoid},
    {"basefont", kVoid},
    {"bdi", 0},
    {"bdo", 0},
    {"bgsound", kVoid},
    {"big", kFormatting},
    {"blockquote", kB},
    {"body", kBlock},
    {"br", kVoid},
    {"button", 0},
    {"canvas", 0},
    {"caption", kBlock | kTableInner | kCellLike | kScopeBoundary},
    {"center", kB},
    {"cite", 0},
    {"code", kFormatting},
    {"col", kBlock | kVoid | kTableInner},
    {"colgroup", kBlock | kTableInner},
    {"data", 0},
    {"dd", kB},
    {"del", 0},
    {"details", kB},
    {"dfn", 0},
    {"dialog", 0},
    {"dir", kB},
    {"div", kB},
    {"dl", kB},
    {"dt", kB},
    {"em", kFormatting},
    {"embed", kVoid},
    {"fieldset", kB},
    {"figcaption", kB},
    {"figure", kB},
    {"font", kFormatting},
    {"footer", kB},
    {"form", kB},
    {"frame", kVoid},
    {"h1", kB},
    {"h2", kB},
    {"h3", kB},
    {"h4", kB},
    {"h5", kB},
    {"h6", kB},
    {"head", 0},
    {"header", kB},
    {"hgroup", kB},
    {"hr", kB | kVoid},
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
    {"listing", kB | kUntouched},
    {"main", kB},
    {"mark", 0},
    {"marquee", kScopeBoundary},
    {"math", kUntouched | kForeign},
    {"menu", kB},
    {"meta", kVoid},
    {"meter", 0},
    {"nav", kB},
    {"nobr", kFormatting},
    {"noembed", kRawText},
    {"noframes", kRawText},
    {"noscript", kRawText},
    {"object", kScopeBoundary},
    {"ol", kB},
    {"optgroup", 0},
    {"option", 0},
    {"output", 0},
    {"p", kB},
    {"param", kVoid},
    {"picture", 0},
    {"plaintext", kB | kRawText},
    {"pre", kB | kUntouched},
    {"progress", 0},
    {"q", 0},
    {"rp", 0},
    {"rt", 0},
    {"ruby", 0},
    {"s", kFormatting},
    {"samp", 0},
    {"script", kRawText},
    {"search", kB},
    {"section", kB},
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
    {"ul", kB},
    {"var", 0},
    {"video", 0},
    {"wbr", kVoid},
    {"xmp", kB | kRawText},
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
// looked up for every tag of the page.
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

const TagIndex kTagIndex;

// The first byte of a plain run's end in text: "<", a tab or line break, or a blank
// that another whitespace byte or "<" follows. Looks at p[0..n) and p[n] may not be
// read: the last byte is always returned as special when reached.
using TextScan = size_t (*)(const Byte* p, size_t n);

using byte_words::EqualBytes;
using byte_words::FirstFlagged;
using byte_words::Load64;

inline bool SpecialAt(const Byte* p, size_t k) {
  const Byte c = p[k];
  if (c == '<' || c == '\t' || c == '\n' || c == '\r') return true;
  return c == ' ' && (IsTextSpace(p[k + 1]) || p[k + 1] == '<');
}

size_t ScanTextPortable(const Byte* p, size_t n) {
  if (n == 0) return 0;
  size_t k = 0;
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
  return k + ScanTextPortable(p + k, n - k);
}
#endif

TextScan ChosenTextScan(FilterKernel kernel) {
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
  if (kernel == FilterKernel::kAvx2 && KernelSupported(kernel)) return ScanTextAvx2;
#endif
  return ScanTextPortable;
}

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

// What stands on one side of a whitespace run in text.
// Packed in one word: a side is read right after it is made, and a word written
// byte by byte but read at once waits for every byte to reach the cache.
class Side {
 public:
  enum Kind : uint8_t { kEdge, kText, kOther, kStart, kEnd };
  constexpr Side() = default;
  constexpr explicit Side(Kind kind, uint16_t tag = 0) : word_(kind | uint32_t{tag} << 8) {}

  Kind kind() const { return static_cast<Kind>(word_ & 0xFF); }
  void set_kind(Kind kind) { word_ = (word_ & ~uint32_t{0xFF}) | kind; }
  uint16_t tag() const { return static_cast<uint16_t>(word_ >> 8); }  // TagBits of the tag
  // A rule may show it other than as a block.
  bool risky() const { return (word_ & kRisky) != 0; }
  void set_risky(bool on) { Set(kRisky, on); }
  bool content_before() const { return (word_ & kBefore) != 0; }
  void set_content_before(bool on) { Set(kBefore, on); }
  bool content_after() const { return (word_ & kAfter) != 0; }
  void set_content_after(bool on) { Set(kAfter, on); }

 private:
  static constexpr uint32_t kRisky = 1u << 24, kBefore = 1u << 25, kAfter = 1u << 26;
  void Set(uint32_t bit, bool on) { word_ = on ? word_ | bit : word_ & ~bit; }
  uint32_t word_ = 0;
};

struct OpenElement {
  ShortName name;  // kept for tags not in kTags only
  TagId id = 0;
  uint16_t tag = 0;
  bool risky = false;
  bool content_after = false;
  bool untouched = false;
};

// Decodes the character references that matter in class, id, style and href values;
// false when one is left that is not known.
bool DecodeReferences(std::string& value) {
  if (value.find('&') == std::string::npos) return true;
  std::string decoded;
  bool known = true;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '&') {
      decoded += value[i++];
      continue;
    }
    size_t semicolon = value.find(';', i);
    std::string_view name = std::string_view(value).substr(
        i + 1, semicolon == std::string::npos ? 0 : semicolon - i - 1);
    uint32_t code = 0;
    bool numeric = false;
    if (name.size() > 1 && name[0] == '#') {
      numeric = true;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      for (size_t k = hex ? 2 : 1; k < name.size(); ++k) {
        char c = name[k];
        int digit = c >= '0' && c <= '9'                            ? c - '0'
                    : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                    : -1;
        if (digit < 0 || code > 0x10FFFF) {
          numeric = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"lt", "<"},
        {"gt", ">"},  {"colon", ":"}, {"semi", ";"}};
    std::string_view replacement;
    for (const auto& [named, text] : kNamed) {
      if (name == named) replacement = text;
    }
    if (!replacement.empty()) {
      decoded += replacement;
      i = semicolon + 1;
    } else if (numeric && code > 0 && code < 0x80) {
      decoded += static_cast<char>(code);
      i = semicolon + 1;
    } else {
      known = false;
      decoded += value[i++];
    }
  }
  value = std::move(decoded);
  return known;
}

void SplitClasses(std::string_view value, std::vector<std::string_view>& classes) {
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && IsTagSpace(static_cast<Byte>(value[i]))) ++i;
    size_t start = i;
    while (i < value.size() && !IsTagSpace(static_cast<Byte>(value[i]))) ++i;
    if (i > start) classes.push_back(value.substr(start, i - start));
  }
}

void LowerInPlace(std::string& text) {
  for (char& c : text) c = AsciiLower(c);
}

// A <script> of this type is run (not data such as JSON or a template).
bool RunsAsScript(std::string_view type) {
  std::string lower = LowerAscii(type);
  while (!lower.empty() && IsTagSpace(static_cast<Byte>(lower.back()))) lower.pop_back();
  if (lower.empty() || lower == "module") return true;
  return lower.find("javascript") != std::string::npos ||
         lower.find("ecmascript") != std::string::npos ||
         lower.find("jscript") != std::string::npos ||
         lower.find("livescript") != std::string::npos;
}

}  // namespace

// The tokenizer and the rules of the pass. In scan mode it writes nothing and
// collects the style sheets instead.
class ThoroughFilter::Machine {
 public:
  Machine(const StyleRules* rules, ByteSink* sink, StyleRules* collect, const SheetReader* read,
          FilterKernel kernel)
      : rules_(rules),
        sink_(sink),
        collect_(collect),
        read_(read),
        scan_(ChosenTextScan(kernel)),
        attributes_matter_(rules != nullptr && rules->MatchesAttributes()) {
    if (rules_ != nullptr && rules_->CopyAsIs()) started_ = passthrough_ = true;
    // A rule that preserves whitespace in the root or the body reaches the whole page,
    // whether its tags are written out or implied.
    if (rules_ != nullptr && rules_->HasEffects()) {
      const uint8_t root = rules_->EffectsOn(ElementView{"html", "", {}, {}}) |
                           rules_->EffectsOn(ElementView{"body", "", {}, {}});
      if (root & kPreserved) lost_ = true;
    }
    // The scan writes too, into a block that is thrown away.
    buffer_.reset(new char[kOutputBlock]);
    o_ = buffer_.get();
    end_ = o_ + kOutputBlock;
  }

  void Process(std::string_view input) {
    if (!started_) {
      // A byte order mark of UTF-16 makes every byte something else than it seems:
      // such a page is copied as it is.
      while (start_count_ < 2 && !input.empty()) {
        start_[start_count_++] = input.front();
        input.remove_prefix(1);
      }
      if (start_count_ < 2) return;
      started_ = true;
      const auto first = static_cast<Byte>(start_[0]), second = static_cast<Byte>(start_[1]);
      passthrough_ = (first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE);
      declared_ = passthrough_ || (first == 0xEF && second == 0xBB);
      Feed(std::string_view(start_, 2));
    }
    Feed(input);
  }

  void Feed(std::string_view input) {
    if (passthrough_) {
      Out(input);
      return;
    }
    const Byte* p = reinterpret_cast<const Byte*>(input.data());
    const size_t n = input.size();
    if (collect_ != nullptr && !non_ascii_) non_ascii_ = byte_words::HasHighByte(p, n);
    size_t i = 0;
    while (i < n) i = Step(p, n, i);
    consumed_ += n;
  }

  void Finish() {
    if (!started_) {
      started_ = true;
      Feed(std::string_view(start_, start_count_));
    }
    // A browser guesses the encoding of a page that declares none from its bytes,
    // and where they stand: moving them could change its guess.
    if (collect_ != nullptr && !declared_ && non_ascii_) collect_->MarkCopyAsIs();
    if (run_pending_) DecideRun(Side());
    if (state_ == State::kRawText && raw_style_) {
      // A <style> left open runs to the end of the page.
      if (collect_ != nullptr) CollectStyle(style_text_);
      if (!style_overflow_) Out(style_text_);
      style_text_.clear();
    }
    Flush();
  }

 private:
  enum class State {
    kText,
    kRun,
    kTagOpen,
    kEndTagOpen,
    kTagName,
    kBeforeAttribute,
    kAttributeName,
    kAfterAttributeName,
    kBeforeValue,
    kValueQuoted,
    kValueUnquoted,
    kAfterValue,
    kMarkup,
    kMarkupDash,
    kCdataStart,
    kComment,
    kBogus,
    kCdata,
    kRawText,
    kPlaintext,
  };

  // ---- output

  // Writes the block out. A run whose byte waits in it for the tag after it keeps its
  // byte: a tag that long is rare, and keeping whitespace is always safe.
  void Flush() {
    if (run_slot_written_) {
      run_slot_written_ = false;
      run_pending_ = false;
    }
    if (sink_ != nullptr && o_ != buffer_.get())
      sink_->Write(buffer_.get(), static_cast<size_t>(o_ - buffer_.get()));
    o_ = buffer_.get();
  }

  void Out(char c) {
    if (o_ == end_) Flush();
    *o_++ = c;
  }

  void Out(std::string_view text) {
    while (!text.empty()) {
      if (o_ == end_) Flush();
      size_t room = std::min(text.size(), static_cast<size_t>(end_ - o_));
      std::memcpy(o_, text.data(), room);
      o_ += room;
      text.remove_prefix(room);
    }
  }

  // Writes from[0, size) where the bytes up to `limit` may be read: most tags and
  // words are short, and copying a fixed 32 bytes where the block has room for them
  // costs less than choosing how to copy them.
  void OutFrom(const Byte* from, size_t size, const Byte* limit) {
    if (size <= 32 && limit - from >= 32 && end_ - o_ >= 32) {
      std::memcpy(o_, from, 32);
      o_ += size;
      return;
    }
    Out(std::string_view(reinterpret_cast<const char*>(from), size));
  }

  void Put(char c) { Out(c); }
  void Put(std::string_view text) { Out(text); }

  // ---- whitespace runs in text

  char RunByte() const { return run_line_break_ ? '\n' : ' '; }

  void EmitRun(bool keep) {
    if (!run_pending_) return;
    run_pending_ = false;
    if (run_slot_written_) {
      // The byte went out before the tag that decides it: take it back out.
      run_slot_written_ = false;
      if (!keep) {
        char* slot = buffer_.get() + run_slot_;
        // Usually a short tag: moved down a word at a time, front to back.
        char* const last = o_ - 1;
        for (; slot + 8 <= last; slot += 8) {
          uint64_t word;
          std::memcpy(&word, slot + 1, 8);
          std::memcpy(slot, &word, 8);
        }
        for (; slot < last; ++slot) slot[0] = slot[1];
        --o_;
      }
      return;
    }
    if (keep) Out(RunByte());
  }

  bool CanDrop(const Side& left, const Side& right) const {
    if (rules_ == nullptr || !rules_->AllKnown()) return false;
    if (rules_->TestsEmptiness() && left.kind() == Side::kStart && right.kind() == Side::kEnd)
      return false;
    auto is_tag = [](const Side& side) {
      return side.kind() == Side::kStart || side.kind() == Side::kEnd;
    };
    const bool left_block =
        is_tag(left) && (left.tag() & kBlock) && !left.risky() &&
        !(left.kind() == Side::kStart &&
          (left.content_before() || ((left.tag() & kListItem) && rules_->MarkersInside())));
    const bool right_block = is_tag(right) && (right.tag() & kBlock) && !right.risky() &&
                             !(right.kind() == Side::kEnd && right.content_after());
    if (!left_block && !right_block) return false;
    if ((is_tag(left) && left.risky()) || (is_tag(right) && right.risky())) return false;
    // Text that stands in a table's structure is moved out in front of the table, and
    // the whitespace with it.
    auto text_stays = [](const Side& tag, bool tag_on_left) {
      if (!(tag.tag() & kTableInner)) return true;
      if (tag.tag() & kCellLike) return tag_on_left == (tag.kind() == Side::kStart);
      const bool table = (tag.tag() & kScopeBoundary) != 0;  // the table itself
      return table && tag_on_left == (tag.kind() == Side::kEnd);
    };
    if (is_tag(left) && right.kind() == Side::kText && !text_stays(left, true)) return false;
    if (is_tag(right) && left.kind() == Side::kText && !text_stays(right, false)) return false;
    return true;
  }

  void DecideRun(const Side& right) {
    if (!run_pending_) return;
    EmitRun(!CanDrop(run_left_, right));
  }

  // ---- the states

  size_t Step(const Byte* p, size_t n, size_t i) {
    switch (state_) {
      case State::kText:
      case State::kRun:
        return Text(p, n, i);
      case State::kTagOpen:
        return TagOpen(p[i], i);
      case State::kEndTagOpen: {
        const Byte c = p[i];
        if (IsAsciiLetter(c)) {
          BeginTag(true);
          state_ = State::kTagName;
          return i;
        }
        OtherMarkup();
        Put(static_cast<char>(c));
        if (c == '>') {
          EndOther();
        } else {
          state_ = State::kBogus;
        }
        return i + 1;
      }
      case State::kTagName:
      case State::kBeforeAttribute:
      case State::kAttributeName:
      case State::kAfterAttributeName:
      case State::kBeforeValue:
      case State::kValueQuoted:
      case State::kValueUnquoted:
      case State::kAfterValue:
        return Tag(p, n, i, i);
      case State::kMarkup: {
        const Byte c = p[i];
        if (c == '-') {
          Put('-');
          state_ = State::kMarkupDash;
          return i + 1;
        }
        if (c == '[' && foreign_depth_ > 0) {
          Put('[');
          markup_match_ = 1;
          state_ = State::kCdataStart;
          return i + 1;
        }
        state_ = State::kBogus;
        return i;
      }
      case State::kMarkupDash: {
        if (p[i] == '-') {
          Put('-');
          comment_length_ = 0;
          comment_dashes_ = 0;
          comment_bang_ = false;
          comment_verbatim_ = verbatim();
          comment_space_ = false;
          state_ = State::kComment;
          return i + 1;
        }
        state_ = State::kBogus;
        return i;
      }
      case State::kCdataStart: {
        static constexpr std::string_view kCdata = "[CDATA[";
        if (static_cast<char>(p[i]) != kCdata[markup_match_]) {
          state_ = State::kBogus;
          return i;
        }
        Put(static_cast<char>(p[i]));
        if (++markup_match_ == kCdata.size()) {
          markup_match_ = 0;
          state_ = State::kCdata;
        }
        return i + 1;
      }
      case State::kComment:
        return Comment(p, n, i);
      case State::kBogus: {
        const void* found = std::memchr(p + i, '>', n - i);
        const size_t end = found ? static_cast<size_t>(static_cast<const Byte*>(found) - p) : n;
        Put(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
        if (end == n) return n;
        Put('>');
        EndOther();
        return end + 1;
      }
      case State::kCdata: {
        const Byte c = p[i];
        Put(static_cast<char>(c));
        if (c == ']') {
          markup_match_ = std::min<size_t>(markup_match_ + 1, 2);
        } else if (c == '>' && markup_match_ == 2) {
          EndOther();
        } else {
          markup_match_ = 0;
        }
        return i + 1;
      }
      case State::kRawText:
        return RawText(p, n, i);
      case State::kPlaintext:
        RawOut(std::string_view(reinterpret_cast<const char*>(p + i), n - i));
        return n;
    }
    return n;
  }

  bool verbatim() const { return untouched_depth_ > 0 || lost_; }

  // Text, its whitespace runs and the tags in it, for as long as the state stays there.
  size_t Text(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      if (state_ == State::kText) {
        i = TextStep(p, n, i);
      } else if (state_ == State::kRun) {
        i = RunStep(p, n, i);
      } else {
        break;
      }
    }
    return i;
  }

  // The rest of a whitespace run in text, up to what decides it.
  KNAPPWERK_INLINE size_t RunStep(const Byte* p, size_t n, size_t i) {
#ifdef __SSE2__
    // Indentation sixteen bytes at a time.
    while (i + 16 <= n) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i breaks = _mm_or_si128(Equal(bytes, '\n'), Equal(bytes, '\r'));
      const __m128i spaces =
          _mm_or_si128(breaks, _mm_or_si128(Equal(bytes, ' '), Equal(bytes, '\t')));
      const auto others = static_cast<unsigned>(~_mm_movemask_epi8(spaces) & 0xFFFF);
      const auto before = others == 0 ? 0xFFFFu : (others & -others) - 1;
      if (static_cast<unsigned>(_mm_movemask_epi8(breaks)) & before) run_line_break_ = true;
      if (others != 0) {
        i += static_cast<size_t>(std::countr_zero(others));
        break;
      }
      i += 16;
    }
#endif
    while (i < n && IsTextSpace(p[i])) {
      run_line_break_ = run_line_break_ || p[i] == '\n' || p[i] == '\r';
      ++i;
    }
    if (i == n) return i;
    // The tag decides whether the run goes.
    if (p[i] == '<') return OpenTag(p, n, i, true);
    DecideRun(Side(Side::kText));
    left_ = Side(Side::kText);
    state_ = State::kText;
    return i;
  }

  KNAPPWERK_INLINE size_t TextStep(const Byte* p, size_t n, size_t i) {
    // The scan looks at markup only.
    if (verbatim() || collect_ != nullptr) {
      const void* found = std::memchr(p + i, '<', n - i);
      const size_t end = found ? static_cast<size_t>(static_cast<const Byte*>(found) - p) : n;
      if (collect_ == nullptr) Out(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
      if (end == n) return n;
      return OpenTag(p, n, end, false);
    }
    if (left_.kind() != Side::kText) {
      // Right after a tag or at the start: a lone blank before a word is a run too,
      // since the tag may let it go.
      const Byte c = p[i];
      if (IsTextSpace(c)) return BeginRun(c, i);
      if (c == '<') return OpenTag(p, n, i, false);
      Out(static_cast<char>(c));
      left_ = Side(Side::kText);
      if (++i == n) return n;
    }
    const size_t special = i + scan_(p + i, n - i);
    OutFrom(p + i, special - i, p + n);
    const Byte c = p[special];
    if (c == '<') return OpenTag(p, n, special, false);
    if (IsTextSpace(c)) return BeginRun(c, special);
    Out(static_cast<char>(c));
    return special + 1;
  }

  // A run's byte written before the tag that decides it, taken out again at the
  // tag's end if the tag lets it go.
  void WriteRunSlot() {
    Out(RunByte());
    run_slot_ = static_cast<size_t>(o_ - buffer_.get()) - 1;
    run_slot_written_ = true;
  }

  // At a "<" (p[i]); `run_waits`: a whitespace run before it waits for what it opens.
  KNAPPWERK_INLINE size_t OpenTag(const Byte* p, size_t n, size_t i, bool run_waits) {
    tag_offset_ = consumed_ + i;
    // The scan's output is thrown away: its tags go to the start of the block.
    if (collect_ != nullptr) o_ = buffer_.get();
    // "<name" and "</name" go straight to the tag's states, the "<" copied with the tag.
    const bool end = i + 1 < n && p[i + 1] == '/';
    const size_t name = i + 1 + (end ? 1 : 0);
    if (name < n && IsAsciiLetter(p[name])) {
      BeginTag(end);
      const size_t name_end = NameEnd(p, n, name + 1, false);
      if (name_end == n) {
        if (run_waits) WriteRunSlot();
        state_ = State::kTagName;
        return Tag(p, n, name, i);
      }
      name_.AppendLower(p + name, p + name_end, p + n);
      if (p[name_end] == '>') {
        // A tag without attributes, the most common kind, goes out whole, after the
        // run's byte if the tag keeps it. When the byte and the tag would not fit in
        // the block together, the block's end keeps the run, as for a longer tag.
        const size_t size = name_end + 1 - i;
        const size_t room = (o_ == end_ ? kOutputBlock : static_cast<size_t>(end_ - o_)) - 1;
        if (run_waits && size > room) {
          WriteRunSlot();
          OutFrom(p + i, size, p + n);
          FinishTag();
        } else {
          FinishTag();
          OutFrom(p + i, size, p + n);
        }
        return name_end + 1;
      }
      if (run_waits) WriteRunSlot();
      state_ = State::kBeforeAttribute;
      return Tag(p, n, name_end, i);
    }
    if (run_waits) WriteRunSlot();
    Out('<');
    state_ = State::kTagOpen;
    return i + 1;
  }

  // The states of a start or end tag, for as long as the tag goes on in the piece.
  // Its bytes are copied as they stand from p[copy] on, in one go at the tag's end
  // or where whitespace between attributes folds; a run of such whitespace waits from
  // `space` on until what follows it decides whether it becomes a blank.
  size_t Tag(const Byte* p, size_t n, size_t i, size_t copy) {
    constexpr size_t kNone = ~size_t{0};
    size_t space = kNone;
    auto copy_to = [&](size_t to) KNAPPWERK_INLINE {
      if (to > copy) OutFrom(p + copy, to - copy, p + n);
      copy = to;
    };
    // Ends the whitespace before p[i], written as one blank when `blank`.
    auto end_space = [&](bool blank) KNAPPWERK_INLINE {
      if (!space_pending_) return;
      space_pending_ = false;
      if (space != kNone) {
        const size_t from = space;
        space = kNone;
        if (blank && i == from + 1 && p[from] == ' ') return;
        copy_to(from);
        copy = i;
      } else {
        copy_to(i);
      }
      if (blank) Out(' ');
    };
    // Tag whitespace at p[i]: copied in a verbatim tag, else held as described above.
    auto spaces = [&](bool hold) KNAPPWERK_INLINE {
      slash_ = false;
      const size_t from = i;
      while (i < n && IsTagSpace(p[i])) ++i;
      if (verbatim_tag_) return;
      if (hold && !space_pending_) {
        space_pending_ = true;
        space = from;
      } else if (space == kNone) {
        // Dropped, or part of a run whose start went in an earlier piece.
        copy_to(from);
        copy = i;
      }
    };
    auto finish = [&]() KNAPPWERK_INLINE {
      end_space(false);
      copy_to(i + 1);
      FinishTag();
      return i + 1;
    };
    // The tag's structure is the flow of the code; the state is kept only when the
    // piece ends inside the tag, to go on from there with the next one.
    switch (state_) {
      case State::kTagName:
        goto tag_name;
      case State::kBeforeAttribute:
        goto before_attribute;
      case State::kAttributeName:
        goto attribute_name;
      case State::kAfterAttributeName:
        goto after_attribute_name;
      case State::kBeforeValue:
        goto before_value;
      case State::kValueQuoted:
        goto value_quoted;
      case State::kValueUnquoted:
        goto value_unquoted;
      case State::kAfterValue:
        goto after_value;
      default:
        return i;
    }
  tag_name : {
    const size_t from = i;
    i = NameEnd(p, n, i, false);
    name_.AppendLower(p + from, p + i, p + n);
    if (i == n) goto out_of_piece;
  }
  before_attribute:
    state_ = State::kBeforeAttribute;
    if (i == n) goto out_of_piece;
    if (IsTagSpace(p[i])) {
      spaces(true);
      goto before_attribute;
    }
    if (p[i] == '/') {
      end_space(after_unquoted_);
      slash_ = true;
      ++i;
      goto before_attribute;
    }
    if (p[i] == '>') return finish();
    end_space(true);
    BeginAttribute();
  attribute_name : {
    state_ = State::kAttributeName;
    const size_t from = i;
    // A "=" that starts the name is part of it.
    if (!attribute_started_ && p[i] == '=') ++i;
    i = NameEnd(p, n, i, true);
    attribute_name_.AppendLower(p + from, p + i, p + n);
    if (i > from) attribute_started_ = true;
    if (i == n) goto out_of_piece;
    if (p[i] == '=') {
      ChooseCollector();
      ++i;
      goto before_value;
    }
    EndAttribute();
    if (!IsTagSpace(p[i])) {
      after_unquoted_ = false;
      goto before_attribute;
    }
    spaces(true);
  }
  after_attribute_name:
    state_ = State::kAfterAttributeName;
    if (i == n) goto out_of_piece;
    if (IsTagSpace(p[i])) {
      spaces(true);
      goto after_attribute_name;
    }
    if (p[i] != '=') goto before_attribute;
    // "name = value" and "name=value" are the same attribute.
    end_space(false);
    ChooseCollector();
    ++i;
  before_value:
    state_ = State::kBeforeValue;
    if (i == n) goto out_of_piece;
    if (IsTagSpace(p[i])) {
      spaces(false);
      goto before_value;
    }
    if (p[i] == '>') {
      EndAttribute();
      return finish();
    }
    if (p[i] != '"' && p[i] != '\'') goto value_unquoted;
    quote_ = static_cast<char>(p[i]);
    ++i;
  value_quoted : {
    state_ = State::kValueQuoted;
    const size_t end = QuoteEnd(p, n, i, quote_);
    CollectValue(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
    i = end;
    if (i == n) goto out_of_piece;
    EndAttribute();
    after_unquoted_ = false;
    ++i;
  }
  after_value:
    state_ = State::kAfterValue;
    if (i == n) goto out_of_piece;
    if (IsTagSpace(p[i]) || p[i] == '/' || p[i] == '>') goto before_attribute;
    // An attribute straight after a quoted value: copied as it stands.
    BeginAttribute();
    goto attribute_name;
  value_unquoted : {
    state_ = State::kValueUnquoted;
    const size_t from = i;
    i = UnquotedEnd(p, n, i);
    CollectValue(std::string_view(reinterpret_cast<const char*>(p + from), i - from));
    if (i == n) goto out_of_piece;
    EndAttribute();
    after_unquoted_ = true;
    goto before_attribute;
  }
  out_of_piece:
    // The piece ends inside the tag: what waits is written, a held run stays pending.
    copy_to(space != kNone ? space : n);
    return n;
  }

  size_t BeginRun(Byte c, size_t i) {
    run_pending_ = true;
    run_line_break_ = c == '\n' || c == '\r';
    run_left_ = left_;
    state_ = State::kRun;
    return i + 1;
  }

  size_t TagOpen(Byte c, size_t i) {
    if (IsAsciiLetter(c)) {
      BeginTag(false);
      state_ = State::kTagName;
      return i;
    }
    if (c == '/') {
      Put('/');
      state_ = State::kEndTagOpen;
      return i + 1;
    }
    if (c == '!' || c == '?') {
      OtherMarkup();
      Put(static_cast<char>(c));
      state_ = c == '!' ? State::kMarkup : State::kBogus;
      return i + 1;
    }
    // A "<" that opens nothing is text.
    if (run_pending_) DecideRun(Side(Side::kText));
    left_ = Side(Side::kText);
    state_ = State::kText;
    return i;
  }

  // Markup that is no element: a comment, a doctype, a bogus comment.
  void OtherMarkup() {
    if (run_pending_) DecideRun(Side(Side::kOther));
  }

  void EndOther() {
    left_ = Side(Side::kOther);
    state_ = State::kText;
  }

  size_t Comment(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      const Byte c = p[i];
      if (comment_length_ == 0 && c == '[') comment_verbatim_ = true;
      if (IsTagSpace(c) && !comment_verbatim_ && sink_ != nullptr) {
        // A run inside a comment becomes one byte.
        if (!comment_space_) {
          comment_space_ = true;
          comment_space_at_ = static_cast<size_t>(o_ - buffer_.get());
          if (o_ == end_) {
            Flush();
            comment_space_at_ = 0;
          }
          *o_++ = ' ';
        }
        if (c == '\n' || c == '\r') buffer_[comment_space_at_] = '\n';
        comment_dashes_ = 0;
        comment_bang_ = false;
        ++comment_length_;
        ++i;
        continue;
      }
      comment_space_ = false;
      Out(static_cast<char>(c));
      ++i;
      if (c == '>' && (comment_dashes_ >= 2 || comment_bang_ || comment_length_ == 0 ||
                       (comment_length_ == 1 && comment_dashes_ == 1))) {
        EndOther();
        return i;
      }
      ++comment_length_;
      if (c == '-') {
        ++comment_dashes_;
        comment_bang_ = false;
      } else if (c == '!' && comment_dashes_ >= 2) {
        comment_bang_ = true;
        comment_dashes_ = 0;
      } else {
        comment_dashes_ = 0;
        comment_bang_ = false;
      }
    }
    return i;
  }

  // ---- tags

  void BeginTag(bool end) {
    end_tag_ = end;
    name_.clear();
    slash_ = false;
    space_pending_ = false;
    after_unquoted_ = false;
    verbatim_tag_ = verbatim();
    attributes_lost_ = false;
    // Most tags have no value that is collected, and each read collects its own.
    if (values_collected_) {
      values_collected_ = false;
      if (collect_ == nullptr) {
        class_.clear();
        id_.clear();
        style_.clear();
        align_.clear();
      } else {
        rel_.clear();
        href_.clear();
        type_.clear();
        content_.clear();
      }
    }
    handler_ = false;
    shadow_root_ = false;
    has_charset_ = false;
    hidden_ = false;
    has_style_ = false;
    attribute_names_.clear();
  }

  void BeginAttribute() {
    after_unquoted_ = false;
    attribute_name_.clear();
    attribute_started_ = false;
    name_recorded_ = false;
    collecting_ = nullptr;
    slash_ = false;
  }

  // The name has ended at "=": picks where its value goes.
  void ChooseCollector() {
    RecordName();
    collecting_ = nullptr;
    if (end_tag_) return;
    // Every tag has attributes, few of them matter: told apart by length first. The
    // compaction looks at what styles the element, the scan at what links and declares.
    const std::string_view name = attribute_name_;
    const bool scan = collect_ != nullptr;
    switch (name.size()) {
      case 2:
        if (!scan && name == "id") collecting_ = &id_;
        break;
      case 3:
        if (scan && name == "rel") collecting_ = &rel_;
        break;
      case 4:
        if (scan && name == "href") {
          collecting_ = &href_;
        } else if (scan && name == "type") {
          collecting_ = &type_;
        }
        break;
      case 5:
        if (scan) break;
        if (name == "class") {
          collecting_ = &class_;
        } else if (name == "style") {
          collecting_ = &style_;
        } else if (name == "align") {
          collecting_ = &align_;
        }
        break;
      case 7:
        if (scan && name == "content") collecting_ = &content_;
        break;
      default:
        break;
    }
    if (collecting_ != nullptr) {
      collecting_->clear();
      values_collected_ = true;
    }
  }

  void CollectValue(std::string_view part) {
    if (collecting_ == nullptr) return;
    if (collecting_->size() + part.size() > kMaxAttributeValue) {
      attributes_lost_ = true;
      return;
    }
    collecting_->append(part);
  }

  void RecordName() {
    if (name_recorded_ || end_tag_) return;
    name_recorded_ = true;
    const std::string_view name = attribute_name_;
    if (name.empty()) return;
    if (name.size() == 6 && name == "hidden") hidden_ = true;
    if (name.size() == 5 && name == "style") has_style_ = true;
    if (collect_ != nullptr) {
      if (name.size() > 2 && name[0] == 'o' && name[1] == 'n') handler_ = true;
      if (name == "charset") has_charset_ = true;
      if (name.starts_with("shadowroot")) shadow_root_ = true;
    }
    if (!attributes_matter_) return;
    if (attribute_names_.size() < kMaxAttributes) {
      attribute_names_.push_back(attribute_name_);
    } else {
      attributes_lost_ = true;
    }
  }

  void EndAttribute() {
    RecordName();
    collecting_ = nullptr;
  }

  // The facts of the start tag just read.
  Side StartSide(TagId id, uint16_t bits) {
    Side side(Side::kStart, bits);
    preserved_ = false;
    if (collect_ != nullptr) return side;
    uint8_t effects = RuleEffects(id);
    if (has_style_) effects |= StyleEffects();
    if (attributes_lost_) effects |= kNotBlock | kPreserved;
    side.set_risky((effects & kNotBlock) || hidden_ || FloatedByAlign(id));
    side.set_content_before(effects & kContentBefore);
    side.set_content_after(effects & kContentAfter);
    preserved_ = effects & kPreserved;
    return side;
  }

  // What the style rules do to the start tag just read; class and id with references
  // not known count as doing everything.
  uint8_t RuleEffects(TagId id) {
    // Most elements have neither class nor id: what the rules do to them depends on
    // the tag alone and is remembered for the page.
    const bool plain = id != 0 && class_.empty() && id_.empty() && attribute_names_.empty();
    if (!plain) return MatchRules();
    if (effects_by_tag_[id] < 0) effects_by_tag_[id] = MatchRules();
    return static_cast<uint8_t>(effects_by_tag_[id]);
  }

  // What the style attribute just read does; a page's style attributes repeat, so the
  // last few are remembered.
  uint8_t StyleEffects() {
    for (const KnownStyle& known : known_styles_) {
      if (known.used && known.text == style_) return known.effects;
    }
    KnownStyle& known = known_styles_[next_style_++ % known_styles_.size()];
    known.text = style_;
    known.used = true;
    known.effects = DecodeReferences(style_) ? 0 : kNotBlock | kPreserved;
    known.effects |= StyleAttributeEffects(style_);
    return known.effects;
  }

  // The rules matched against the element's name, class, id and attribute names.
  uint8_t MatchRules() {
    bool lost = false;
    for (std::string* value : {&class_, &id_}) {
      if (!value->empty() && !DecodeReferences(*value)) lost = true;
    }
    uint8_t effects = 0;
    if (rules_ != nullptr && rules_->HasEffects()) {
      LowerInPlace(class_);
      LowerInPlace(id_);
      classes_.clear();
      SplitClasses(class_, classes_);
      attributes_.assign(attribute_names_.begin(), attribute_names_.end());
      effects = rules_->EffectsOn(ElementView{name_, id_, classes_, attributes_});
    }
    if (lost) effects |= kNotBlock | kPreserved;
    return effects;
  }

  // The HTML rendering rules float these elements when they are aligned left or right.
  bool FloatedByAlign(TagId id) {
    if (align_.empty()) return false;
    static constexpr TagId kFloating[] = {IdOf("table"), IdOf("img"),    IdOf("iframe"),
                                          IdOf("embed"), IdOf("object"), IdOf("input"),
                                          IdOf("applet")};
    if (std::find(std::begin(kFloating), std::end(kFloating), id) == std::end(kFloating))
      return false;
    LowerInPlace(align_);
    return align_.find("left") != std::string::npos || align_.find("right") != std::string::npos;
  }

  void Pop(size_t keep) {
    while (open_.size() > keep) {
      const OpenElement& top = open_.back();
      if (top.untouched) --untouched_depth_;
      if (top.tag & kForeign) --foreign_depth_;
      open_.pop_back();
    }
  }

  bool TopIs(TagId id) const { return !open_.empty() && open_.back().id == id; }

  // Closes what a start tag closes by the parser's rules, where it is plain to see.
  void CloseImplied(TagId id, uint16_t bits) {
    if (foreign_depth_ > 0 || open_.empty()) return;
    static constexpr TagId kLi = IdOf("li"), kDt = IdOf("dt"), kDd = IdOf("dd"),
                           kOption = IdOf("option"), kOptgroup = IdOf("optgroup"), kTd = IdOf("td"),
                           kTh = IdOf("th"), kTr = IdOf("tr"), kTbody = IdOf("tbody"),
                           kThead = IdOf("thead"), kTfoot = IdOf("tfoot"), kP = IdOf("p");
    static_assert(kOption != 0 && kOptgroup != 0 && kTfoot != 0);
    auto pop_top = [this] { Pop(open_.size() - 1); };
    if (id == kLi && TopIs(kLi)) pop_top();
    if ((id == kDt || id == kDd) && (TopIs(kDt) || TopIs(kDd))) pop_top();
    if ((id == kOption || id == kOptgroup) && TopIs(kOption)) pop_top();
    const bool section = id == kTbody || id == kThead || id == kTfoot;
    if (id == kTd || id == kTh || id == kTr || section) {
      if (TopIs(kTd) || TopIs(kTh)) pop_top();
      if (id != kTd && id != kTh && TopIs(kTr)) pop_top();
      if (section && (TopIs(kTbody) || TopIs(kThead) || TopIs(kTfoot))) pop_top();
    }
    if ((bits & kClosesParagraph) && TopIs(kP)) pop_top();
  }

  // The facts of the tag just read and what they decide.
  void FinishTag() {
    space_pending_ = false;
    state_ = State::kText;
    const std::string_view name = name_;
    const auto [id, bits] = kTagIndex.Find(name, name_.Key());
    Side side;
    if (end_tag_) {
      side = EndSide(name, id, bits);
    } else {
      if (collect_ != nullptr) Collect(id);
      side = StartSide(id, bits);
      const bool self_closed = slash_ && (foreign_depth_ > 0 || (bits & kForeign));
      if ((bits & kRawText) && !self_closed) {
        BeginRawText(name, side);
      } else if (!(bits & kVoid) && !self_closed) {
        static constexpr TagId kHtml = IdOf("html"), kBody = IdOf("body"), kHead = IdOf("head");
        static_assert(kHead != 0, "an unknown tag is no second head");
        if (!(id == kHtml || id == kBody || id == kHead) || !Contains(id)) {
          CloseImplied(id, bits);
          if (open_.size() >= kMaxDepth) {
            lost_ = true;
          } else {
            const bool untouched = (bits & kUntouched) || preserved_;
            OpenElement& open = open_.emplace_back();
            if (id == 0) open.name = name_;
            open.id = id;
            open.tag = bits;
            open.risky = side.risky();
            open.content_after = side.content_after();
            open.untouched = untouched;
            if (untouched) ++untouched_depth_;
            if (bits & kForeign) ++foreign_depth_;
          }
        }
      }
    }
    DecideRun(side);
    left_ = side;
  }

  bool Contains(TagId id) const {
    return std::any_of(open_.begin(), open_.end(),
                       [&](const OpenElement& open) { return open.id == id; });
  }

  // The element an end tag closes, found as the parser finds it, and its facts; an end
  // tag that closes nothing counts as risky.
  Side EndSide(std::string_view name, TagId id, uint16_t bits) {
    Side side(Side::kEnd, bits);
    side.set_risky(true);
    if (raw_end_) {
      raw_end_ = false;
      side = raw_side_;
      side.set_kind(Side::kEnd);
      return side;
    }
    size_t at = open_.size();
    bool crossed_block = false;
    while (at > 0) {
      const OpenElement& open = open_[at - 1];
      if (id != 0 ? open.id == id : std::string_view(open.name) == name) break;
      if ((open.tag & kScopeBoundary) && foreign_depth_ == 0) return side;
      if (open.tag & (kBlock | kUntouched)) crossed_block = true;
      --at;
    }
    if (at == 0) return side;
    const OpenElement& found = open_[at - 1];
    side.set_risky(found.risky);
    side.set_content_after(found.content_after);
    static constexpr TagId kBody = IdOf("body"), kHtml = IdOf("html"), kForm = IdOf("form");
    if (id == kBody || id == kHtml) return side;
    if (id == kForm) {
      if (at == open_.size()) Pop(at - 1);
      return side;
    }
    // A formatting element is closed around blocks by re-nesting, the blocks stay open.
    if ((bits & kFormatting) && crossed_block) {
      side.set_risky(true);
      return side;
    }
    Pop(at - 1);
    return side;
  }

  void Collect(TagId id) {
    static constexpr TagId kLink = IdOf("link"), kBase = IdOf("base"), kMeta = IdOf("meta");
    // The declarations a browser looks for in the first 1024 bytes.
    if (id == kMeta && tag_offset_ < 1024 &&
        (has_charset_ || LowerAscii(content_).find("charset") != std::string::npos))
      declared_ = true;
    if (id == kLink && RelHoldsStylesheet(LowerAscii(rel_))) {
      std::string href = href_;
      if (!DecodeReferences(href)) {
        collect_->MarkNotAllKnown();
      } else {
        collect_->AddLinkedSheet(href, *read_);
      }
    }
    // Links would be resolved against another address.
    if (id == kBase && !href_.empty()) collect_->MarkNotAllKnown();
    // A script may show any element inline or read the whitespace itself, and a
    // shadow root has style rules and a layout of its own.
    static constexpr TagId kScript = IdOf("script"), kTemplate = IdOf("template");
    if (handler_ || (id == kScript && RunsAsScript(type_)) || (id == kTemplate && shadow_root_))
      collect_->MarkNotAllKnown();
  }

  // ---- raw text

  void BeginRawText(std::string_view name, const Side& side) {
    raw_side_ = side;
    raw_name_ = "</";
    raw_name_ += name;
    raw_verbatim_ = verbatim();
    raw_style_ = name == "style";
    raw_script_ = name == "script";
    script_escaped_ = false;
    script_double_ = false;
    recent_.clear();
    style_text_.clear();
    style_overflow_ = false;
    state_ = name == "plaintext" ? State::kPlaintext : State::kRawText;
  }

  void RawOut(std::string_view text) {
    if (raw_style_ && state_ == State::kRawText) {
      if (collect_ != nullptr) {
        // A sheet longer than the page's sheets may be is not held: it makes them not
        // all known. The text holds the end tag's "</style" too.
        if (!style_overflow_ &&
            style_text_.size() + text.size() > collect_->SheetRoom() + raw_name_.size()) {
          style_overflow_ = true;
          style_text_ = std::string();
        }
        if (!style_overflow_) style_text_.append(text);
        return;
      }
      if (!style_overflow_ && style_text_.size() + text.size() > kMaxStyleText) {
        // Too long to hold: copied as it stands.
        style_overflow_ = true;
        Out(style_text_);
        style_text_.clear();
      }
      if (!style_overflow_) {
        style_text_.append(text);
        return;
      }
    }
    if (collect_ == nullptr) Out(text);
  }

  // The sheet of the <style> just read, for the scan.
  void CollectStyle(std::string_view css) {
    if (style_overflow_) {
      collect_->MarkNotAllKnown();
    } else {
      collect_->AddSheet(css, std::string(), *read_);
    }
  }

  // Raw text runs to "</name" followed by whitespace, "/" or ">". A script also knows
  // the "<!--" escapes in which a "<script>" hides its "</script>".
  size_t RawText(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      if (recent_.empty()) {
        const Byte* from = p + i;
        const void* lt = std::memchr(from, '<', n - i);
        size_t end = lt ? static_cast<size_t>(static_cast<const Byte*>(lt) - p) : n;
        if (script_escaped_) {
          const void* dash = std::memchr(from, '-', end - i);
          if (dash) end = static_cast<size_t>(static_cast<const Byte*>(dash) - p);
        }
        RawOut(std::string_view(reinterpret_cast<const char*>(from), end - i));
        i = end;
        if (i == n) return n;
      }
      const Byte c = p[i];
      recent_ += AsciiLower(static_cast<char>(c));
      if (recent_.size() > 16) recent_.erase(0, recent_.size() - 16);
      const bool terminator = IsTagSpace(c) || c == '/' || c == '>';
      const std::string_view before(recent_.data(), recent_.size() - 1);
      if (terminator && before.ends_with(raw_name_) && !script_double_) {
        // The end tag: what came before its "</name" is the raw text.
        FinishRawText();
        BeginTag(true);
        name_.Assign(std::string_view(raw_name_).substr(2));
        raw_end_ = true;
        state_ = State::kBeforeAttribute;
        return i;
      }
      RawOut(std::string_view(reinterpret_cast<const char*>(p + i), 1));
      ++i;
      if (raw_script_) {
        if (recent_.ends_with("<!--")) script_escaped_ = true;
        if (c == '>' && recent_.ends_with("-->")) script_escaped_ = script_double_ = false;
        if (script_escaped_ && terminator && before.ends_with("<script")) script_double_ = true;
        if (script_double_ && terminator && before.ends_with("</script")) script_double_ = false;
      }
      // Keep watching while a "<" or "-" is recent enough to start a match.
      const size_t lt = recent_.rfind('<');
      const bool near_lt = lt != std::string::npos && recent_.size() - lt <= raw_name_.size() + 1;
      const bool near_dash = script_escaped_ && recent_.ends_with("-");
      if (!near_lt && !near_dash && !(recent_.ends_with("--"))) recent_.clear();
    }
    return i;
  }

  void FinishRawText() {
    if (raw_style_ && collect_ != nullptr && style_overflow_) {
      CollectStyle({});
    } else if (raw_style_ && (collect_ != nullptr || !style_overflow_)) {
      // The text so far ends with the end tag's "</style", which is no CSS.
      const size_t css_size = style_text_.size() - raw_name_.size();
      const std::string_view css = std::string_view(style_text_).substr(0, css_size);
      if (collect_ != nullptr) {
        CollectStyle(css);
      } else {
        Out(raw_verbatim_ ? std::string(css) : CompactStyleSheet(css));
        Out(std::string_view(style_text_).substr(css_size));
      }
    }
    style_text_.clear();
    raw_style_ = false;
    raw_script_ = false;
    recent_.clear();
  }

  const StyleRules* rules_;
  ByteSink* sink_;
  StyleRules* collect_;
  const SheetReader* read_;
  TextScan scan_;

  std::unique_ptr<char[]> buffer_;
  char* o_ = nullptr;
  char* end_ = nullptr;

  bool started_ = false;
  bool passthrough_ = false;
  char start_[2] = {};
  size_t start_count_ = 0;

  State state_ = State::kText;
  Side left_;

  bool run_pending_ = false;
  bool run_line_break_ = false;
  Side run_left_;
  size_t run_slot_ = 0;
  bool run_slot_written_ = false;

  // The tag being read.
  bool end_tag_ = false;
  ShortName name_;
  bool slash_ = false;
  bool space_pending_ = false;
  bool after_unquoted_ = false;
  bool verbatim_tag_ = false;
  char quote_ = '"';
  ShortName attribute_name_;
  bool attribute_started_ = false;
  bool name_recorded_ = false;
  std::string* collecting_ = nullptr;
  bool attributes_lost_ = false;
  std::vector<ShortName> attribute_names_;
  // Only rules with attribute selectors look at attribute names.
  bool attributes_matter_ = false;
  std::string class_, id_, style_, rel_, href_, align_, type_;
  std::string content_;
  // One of the values above holds something.
  bool values_collected_ = false;
  struct KnownStyle {
    std::string text;
    uint8_t effects = 0;
    bool used = false;
  };
  std::array<KnownStyle, 4> known_styles_;

  size_t next_style_ = 0;
  bool handler_ = false;
  bool shadow_root_ = false;
  bool has_charset_ = false;
  // Where the tag being read began in the page, and what the page says of its encoding.
  size_t consumed_ = 0;
  size_t tag_offset_ = 0;
  bool declared_ = false;
  bool non_ascii_ = false;
  std::vector<std::string_view> classes_, attributes_;
  // RuleEffects of elements without class, id and attribute names by tag; -1: not
  // yet known.
  std::array<int16_t, kTags.size() + 1> effects_by_tag_ = [] {
    std::array<int16_t, kTags.size() + 1> unknown;
    unknown.fill(-1);
    return unknown;
  }();
  bool hidden_ = false;
  bool has_style_ = false;
  bool preserved_ = false;

  // Comments, CDATA.
  size_t markup_match_ = 0;
  size_t comment_length_ = 0;
  int comment_dashes_ = 0;
  bool comment_bang_ = false;
  bool comment_verbatim_ = false;
  bool comment_space_ = false;
  size_t comment_space_at_ = 0;

  // Raw text.
  std::string raw_name_;
  bool raw_verbatim_ = false;
  bool raw_style_ = false;
  bool raw_script_ = false;
  bool raw_end_ = false;
  bool script_escaped_ = false;
  bool script_double_ = false;
  Side raw_side_;
  std::string recent_;
  std::string style_text_;
  bool style_overflow_ = false;

  std::vector<OpenElement> open_;
  size_t untouched_depth_ = 0;
  size_t foreign_depth_ = 0;
  bool lost_ = false;
};

ThoroughFilter::ThoroughFilter(const StyleRules& rules, ByteSink& sink, FilterKernel kernel)
    : machine_(std::make_unique<Machine>(&rules, &sink, nullptr, nullptr, kernel)) {}

ThoroughFilter::~ThoroughFilter() = default;

void ThoroughFilter::Process(std::string_view input) { machine_->Process(input); }

void ThoroughFilter::Finish() { machine_->Finish(); }

namespace {

constexpr size_t kReadBlock = size_t{1} << 20;

class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void Write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

template <class Feed>
void ReadAll(ByteSource& source, Feed feed) {
  std::unique_ptr<char[]> block(new char[kReadBlock]);
  while (size_t got = source.Read(block.get(), kReadBlock))
    feed(std::string_view(block.get(), got));
}

}  // namespace

ExactSheetScan::ExactSheetScan(StyleRules& rules, const SheetReader& read)
    : machine_(std::make_unique<ThoroughFilter::Machine>(nullptr, nullptr, &rules, &read,
                                                         BestFilterKernel())) {}

ExactSheetScan::~ExactSheetScan() = default;

void ExactSheetScan::Process(std::string_view input) { machine_->Process(input); }

void ExactSheetScan::Finish() { machine_->Finish(); }

SheetReader SheetsOnDisk(Disk& disk, const Folder& folder, std::string beside) {
  return [&disk, &folder,
          beside = std::move(beside)](const std::string& path) -> std::optional<std::string> {
    std::string contents;
    if (!disk.ReadRegular(folder, beside + path, kPageSheetBytes, &contents)) return std::nullopt;
    return contents;
  };
}

void CompactThoroughly(Disk& disk, File& page, const SheetReader& read, ByteSink& sink,
                       FilterKernel kernel, SheetCache* cache) {
  DiskSource first(disk, page);
  const StyleRules rules = ScanStyleSheets(first, read, cache);
  disk.Rewind(page);
  DiskSource second(disk, page);
  RunThoroughPass(rules, second, sink, kernel);
}

StyleRules UnknownStyleSheets() {
  StyleRules rules;
  rules.MarkNotAllKnown();
  return rules;
}

void RunThoroughPass(const StyleRules& rules, ByteSource& source, ByteSink& sink,
                     FilterKernel kernel) {
  ThoroughFilter filter(rules, sink, kernel);
  ReadAll(source, [&](std::string_view block) { filter.Process(block); });
  filter.Finish();
}

std::string ThoroughPass(std::string_view page, const StyleRules& rules, FilterKernel kernel) {
  std::string output;
  output.reserve(page.size());
  StringSink sink(output);
  ThoroughFilter filter(rules, sink, kernel);
  filter.Process(page);
  filter.Finish();
  return output;
}

std::string ThoroughPass(std::string_view page, const SheetReader& read) {
  return ThoroughPass(page, ScanStyleSheets(page, read));
}

}  // namespace knappwerk
