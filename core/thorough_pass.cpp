/*
 * An HTML page goes in here in pieces of varying size, and the same page comes out with its
 * whitespace runs cut to one byte or dropped where a block edge hides them. One state machine does
 * this in two modes: given a collector it only gathers style sheets and facts that forbid changes,
 * given rules and a sink it writes. The rules must be complete before writing starts, so a page is
 * read twice. Input passes from Process through Feed to Step; tags update a stack of open
 * elements, whose facts decide the run beside them. Finish must come last, since it delivers what
 * is still held back.
 */
#include "core/thorough_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_words.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only says that the AVX2 scan is compiled in; whether the running processor can use it is asked
// in ChosenTextScan.
#define KNAPPWERK_HAVE_AVX2_KERNEL 1
#endif

namespace knappwerk {
namespace {

using Byte = unsigned char;

// WholeTag works only while 4098 bytes are free in the block, so a much smaller block would send
// nearly every tag through the slower states.
constexpr size_t kOutputBlock = size_t{256} << 10;
// Limit for one collected value. In the writing pass a value that passes it makes its tag count as
// no block and as preserving whitespace.
constexpr size_t kMaxAttributeValue = 4096;
// Limit on the attribute names recorded for one tag, and they are recorded only when the rules
// have attribute selectors. A further name sets attributes_lost_.
constexpr size_t kMaxAttributes = 64;
// ShortName counts its bytes in a uint8_t, so this must stay below 256. Two longer names that
// agree in their first 32 bytes compare as equal.
constexpr size_t kMaxNameLength = 32;
// A <style> element's text is compacted as a whole up to this size.
constexpr size_t kMaxStyleText = size_t{4} << 20;
// Deeper nesting is not followed: the rest of the page is copied as it is.
constexpr size_t kMaxDepth = 1024;

// A form feed is left out here but counts as space inside tags: in text it ends a run and is
// copied like a letter.
inline bool IsTextSpace(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsTagSpace(Byte c) { return IsTextSpace(c) || c == '\f'; }
// Setting bit 0x20 folds upper case onto lower case: "Z" (0x5A) becomes "z" (0x7A), while "@"
// (0x40) becomes 0x60, just below "a". Bytes from 0x80 up keep their high bit and fall outside the
// range.
inline bool IsAsciiLetter(Byte c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
// Touches ASCII capitals only, so the bytes of a UTF-8 sequence come through unchanged.
inline char Lower(Byte c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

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
  // A start tag with this bit closes a "p" that is on top of the stack, see CloseImplied.
  kClosesParagraph = 256,
  kFormatting = 512,  // formatting elements the parser re-nests
  // The search for the element of an end tag stops at such an element, unless svg or math is open.
  // Together with kTableInner but without kCellLike it also tells the table itself from its rows
  // and sections.
  kScopeBoundary = 1024,
};

struct TagInfo {
  std::string_view name;
  uint16_t bits;
};

constexpr uint16_t kB = kBlock | kClosesParagraph;
// Names must be lower case, in strictly rising order and at most 15 letters long, because TagIndex
// uses the length as an index into 16 lists. There may be at most 255 entries, since a TagId is
// one byte and 0 is taken. A tag that is not listed behaves as an inline element with no bits set.
constexpr std::array<TagInfo, 131> kTags = {{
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
    // The comparison is strict, so a name entered twice stops the build as well.
    if (!(kTags[i - 1].name < kTags[i].name)) return false;
  }
  return true;
}
static_assert(Sorted(), "kTags is searched by halves");

// A tag's place in kTags plus one; 0 for a tag not in it.
using TagId = uint8_t;

// Meant for constants worked out at compile time: "a" gives 1, "abbr" gives 2. A misspelled name
// gives 0 without complaint, and 0 is the id that all unlisted tags share.
constexpr TagId IdOf(std::string_view name) {
  for (size_t k = 0; k < kTags.size(); ++k) {
    if (kTags[k].name == name) return static_cast<TagId>(k + 1);
  }
  return 0;
}

// The first eight bytes of a name as one number, byte k in bits 8k to 8k + 7.
inline uint64_t Packed(std::string_view name) {
  // For "li" the key is 0x696C: "l" (0x6C) in the low byte, "i" (0x69) above it. AddToName builds
  // the same number letter by letter, so both must keep this byte order.
  uint64_t key = 0;
  for (size_t k = 0; k < name.size() && k < 8; ++k)
    key |= uint64_t{static_cast<Byte>(name[k])} << (8 * k);
  return key;
}

// kTags by name length, each name's first eight bytes as one number: a tag is looked
// up for every tag of the page.
class TagIndex {
 public:
  TagIndex() {
    for (size_t k = 0; k < kTags.size(); ++k) {
      by_length_[kTags[k].name.size()].push_back(
          {Packed(kTags[k].name), static_cast<TagId>(k + 1)});
    }
  }
  // `key` is Packed(name), built while the name was read.
  TagId Find(std::string_view name, uint64_t key) const {
    // No listed name has 16 letters or more, and the check keeps the index inside the array.
    if (name.size() >= by_length_.size()) return 0;
    for (const Entry& entry : by_length_[name.size()]) {
      // With equal lengths the key alone settles names of up to eight letters. Longer ones can
      // share a key, as "blockquote" and "blockquot2" would, so those are compared in full.
      if (entry.key == key && (name.size() <= 8 || kTags[entry.id - 1].name == name))
        return entry.id;
    }
    return 0;
  }

 private:
  struct Entry {
    uint64_t key;
    TagId id;
  };
  std::array<std::vector<Entry>, 16> by_length_;
};

// Fills itself while the program starts and is only read afterwards. A filter must not run from
// another source file's static initialisers, where this may still be empty.
const TagIndex kTagIndex;

inline uint16_t BitsOfId(TagId id) { return id == 0 ? 0 : kTags[id - 1].bits; }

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
  // Reads the byte after a blank, so callers stop one short of the end.
  return c == ' ' && (IsTextSpace(p[k + 1]) || p[k + 1] == '<');
}

// Finds the first special byte eight at a time. In "ab  c" it returns 2, the first of two blanks;
// in "ab c" the lone blank is passed over and the result is 3, the last byte, which is returned
// whatever it is because its successor is not in the piece.
size_t ScanTextPortable(const Byte* p, size_t n) {
  if (n == 0) return 0;
  size_t k = 0;
  // The second load covers bytes k + 1 to k + 8, so nine bytes must be there, not eight.
  while (k + 9 <= n) {
    const uint64_t c = Load64(p + k);
    const uint64_t a = Load64(p + k + 1);
    // The load is shifted by one byte, so a flag at place j here speaks of the byte after place j
    // in c, and the two can be combined with a plain AND.
    const uint64_t spaces_next = EqualBytes(a, ' ') | EqualBytes(a, '\t') | EqualBytes(a, '\n') |
                                 EqualBytes(a, '\r') | EqualBytes(a, '<');
    const uint64_t hits = EqualBytes(c, '<') | EqualBytes(c, '\t') | EqualBytes(c, '\n') |
                          EqualBytes(c, '\r') | (EqualBytes(c, ' ') & spaces_next);
    if (hits != 0) return k + FirstFlagged(hits);
    k += 8;
  }
  // The remaining bytes are tested one by one, ending before n - 1 so that SpecialAt can look one
  // byte ahead.
  for (; k + 1 < n; ++k) {
    if (SpecialAt(p, k)) return k;
  }
  return n - 1;
}

#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
// The target attribute lets this one function use AVX2 while the rest is built without it. It must
// be reached only after KernelSupported has agreed.
__attribute__((target("avx2"))) size_t ScanTextAvx2(const Byte* p, size_t n) {
  size_t k = 0;
  const __m256i lt = _mm256_set1_epi8('<');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i blank = _mm256_set1_epi8(' ');
  // 32 bytes plus the one that follows them, which the shifted load reads.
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
    // Bit j of the mask belongs to byte j, so the count of trailing zero bits is the distance to
    // the first hit.
    if (mask != 0) return k + static_cast<size_t>(std::countr_zero(mask));
    k += 32;
  }
  // The loop takes 32 bytes only when at least 33 are left, so for n above 0 at least one byte
  // remains here and the result stays below n.
  return k + ScanTextPortable(p + k, n - k);
}
#endif

// Asking for the AVX2 kernel on a processor without it quietly gives the portable scan; both
// return the same positions.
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
  void Add(char c) {
    if (size_ < kMaxNameLength) bytes_[size_++] = c;
  }
  void AssignLower(const Byte* from, const Byte* to) {
    size_ = static_cast<uint8_t>(std::min<size_t>(static_cast<size_t>(to - from), kMaxNameLength));
    for (size_t k = 0; k < size_; ++k) bytes_[k] = Lower(from[k]);
  }
  // Copies the text as it is, without lowering it; the caller passes a name that is in lower case
  // already.
  void Assign(std::string_view text) {
    size_ = static_cast<uint8_t>(std::min(text.size(), kMaxNameLength));
    std::memcpy(bytes_, text.data(), size_);
  }
  // The view points into this object: it must not outlive it, nor be used after the name is
  // cleared or assigned again.
  operator std::string_view() const { return {bytes_, size_}; }

 private:
  char bytes_[kMaxNameLength];
  uint8_t size_ = 0;
};

// What stands on one side of a whitespace run in text.
struct Side {
  // kEdge is the beginning or end of the page and kOther a comment, doctype or similar markup.
  // Neither counts as a block, so a run beside one goes only when its other side is a block.
  enum Kind : uint8_t { kEdge, kText, kOther, kStart, kEnd };
  Kind kind = kEdge;
  uint16_t tag = 0;    // TagBits of the tag
  bool risky = false;  // a rule may show it other than as a block
  // Rules can show content inside an element before its first child or after its last. Whitespace
  // next to such content is no longer at the edge of the block, so CanDrop then does not treat
  // that edge as one.
  bool content_before = false;
  bool content_after = false;
};

// What an end tag will need to know about its element. The facts are worked out once, at the start
// tag with its attributes, and kept here because the end tag carries none of them.
struct OpenElement {
  ShortName name;  // kept for tags not in kTags only
  TagId id = 0;
  uint16_t tag = 0;
  bool risky = false;
  bool content_after = false;
  // Set when this element raised untouched_depth_, so that Pop lowers it exactly once.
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
    // Without a semicolon the name is empty and the reference counts as unknown. So "?a=1&b=2"
    // yields false, although its text is left as it was.
    std::string_view name = std::string_view(value).substr(
        i + 1, semicolon == std::string::npos ? 0 : semicolon - i - 1);
    uint32_t code = 0;
    bool numeric = false;
    // A digit loop for "#65" or "#x41", both of which give 65, the letter "A". "#x" without digits
    // leaves code at 0, which is refused further down.
    if (name.size() > 1 && name[0] == '#') {
      numeric = true;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      for (size_t k = hex ? 2 : 1; k < name.size(); ++k) {
        char c = name[k];
        int digit = c >= '0' && c <= '9'                            ? c - '0'
                    : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                    : -1;
        // Stopping once code has passed 0x10FFFF keeps the next multiplication by 16 within 32
        // bits, however many digits follow.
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
      // Only the "&" is copied here; the rest of the reference goes through the loop as ordinary
      // text. Decoding goes on, so the caller gets a changed value even when the result is false.
      known = false;
      decoded += value[i++];
    }
  }
  value = std::move(decoded);
  return known;
}

// The views point into the text behind `value` and are added to the list without clearing it
// first. Repeated class names stay repeated.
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
  for (char& c : text) c = Lower(static_cast<Byte>(c));
}

bool HasHighByte(const Byte* p, size_t n) {
  // All bytes are gathered with OR, so a single one from 0x80 up leaves its high bit set in the
  // end, wherever it stood in its word.
  uint64_t any = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) any |= Load64(p + k);
  for (; k < n; ++k) any |= p[k];
  return (any & 0x8080808080808080u) != 0;
}

// A <script> of this type is run (not data such as JSON or a template).
bool RunsAsScript(std::string_view type) {
  std::string lower = LowerAscii(type);
  while (!lower.empty() && IsTagSpace(static_cast<Byte>(lower.back()))) lower.pop_back();
  // A script without a type runs, as does "module". For the rest a part of the name is enough:
  // "text/javascript" is found, "application/json" is not.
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
  // Works in one of two modes. Writing has rules and a sink, scanning has a collector and a sheet
  // reader, and the other two pointers are null. None of the four is owned, so the objects behind
  // them must outlive the machine.
  Machine(const StyleRules* rules, ByteSink* sink, StyleRules* collect, const SheetReader* read,
          FilterKernel kernel)
      : rules_(rules),
        sink_(sink),
        collect_(collect),
        read_(read),
        scan_(ChosenTextScan(kernel)),
        attributes_matter_(rules != nullptr && rules->MatchesAttributes()) {
    // Setting started_ as well skips the look at the first two bytes, so that passthrough_ is not
    // worked out anew and overwritten.
    if (rules_ != nullptr && rules_->CopyAsIs()) started_ = passthrough_ = true;
    // A rule that preserves whitespace in the root or the body reaches the whole page,
    // whether its tags are written out or implied.
    if (rules_ != nullptr && rules_->HasEffects()) {
      // The two elements are asked about without class, id or attributes, since their tags may
      // never appear. A rule that needs a class is met later, when the real tag is read.
      const uint8_t root = rules_->EffectsOn(ElementView{"html", "", {}, {}}) |
                           rules_->EffectsOn(ElementView{"body", "", {}, {}});
      if (root & kPreserved) lost_ = true;
    }
    // The scan writes too, into a block that is thrown away.
    buffer_.reset(new char[kOutputBlock]);
    o_ = buffer_.get();
    end_ = o_ + kOutputBlock;
  }

  // The first two bytes are held back until both are there, even if they come in separate calls. A
  // page of one byte is fed by Finish instead.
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
      // FE FF and FF FE are the two UTF-16 marks. EF BB begins the UTF-8 mark, and two bytes are
      // taken as enough to count the encoding as declared.
      passthrough_ = (first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE);
      declared_ = passthrough_ || (first == 0xEF && second == 0xBB);
      Feed(std::string_view(start_, 2));
    }
    Feed(input);
  }

  // Runs Step until the piece is used up. A step must either move forward or change to a state
  // that will, else this loops forever. All that is unfinished at the end of the piece stays in
  // the fields, so a page may be cut anywhere.
  void Feed(std::string_view input) {
    if (passthrough_) {
      Out(input);
      return;
    }
    const Byte* p = reinterpret_cast<const Byte*>(input.data());
    const size_t n = input.size();
    if (collect_ != nullptr && !non_ascii_) non_ascii_ = HasHighByte(p, n);
    size_t i = 0;
    while (i < n) i = Step(p, n, i);
    // Raised only after the loop: while a piece is being read, this is the place of its first byte
    // in the page, which OpenTag relies on.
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
    // The end of the page is a kEdge side, so trailing whitespace goes after a block tag, as in
    // "</p> ", and is kept as one byte after text.
    if (run_pending_) DecideRun(Side{});
    if (state_ == State::kRawText && raw_style_) {
      // A <style> left open runs to the end of the page.
      if (collect_ != nullptr) collect_->AddSheet(style_text_, std::string(), *read_);
      // After an overflow the text has already been written by RawOut and must not come twice.
      if (!style_overflow_) Out(style_text_);
      style_text_.clear();
    }
    Flush();
  }

 private:
  // Names what the next byte means. The value survives between calls of Process, so a tag or
  // comment may continue in the next piece.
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
    // run_slot_ is a place in the block and means nothing once o_ goes back to the start, so the
    // run has to be settled before that.
    if (run_slot_written_) {
      run_slot_written_ = false;
      run_pending_ = false;
    }
    // While scanning there is no sink and the block is simply emptied.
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

  void Put(char c) { Out(c); }
  void Put(std::string_view text) { Out(text); }

  // ---- whitespace runs in text

  char RunByte() const { return run_line_break_ ? '\n' : ' '; }

  // Settles the pending run, whose byte is either not written yet or already waiting in the block
  // in front of a tag.
  void EmitRun(bool keep) {
    if (!run_pending_) return;
    run_pending_ = false;
    if (run_slot_written_) {
      // The byte went out before the tag that decides it: take it back out.
      run_slot_written_ = false;
      if (!keep) {
        char* slot = buffer_.get() + run_slot_;
        // Closes the gap over the waiting byte. With "</p> <p>" in the block and the slot at 4,
        // the three bytes of "<p>" move down by one and leave "</p><p>".
        std::memmove(slot, slot + 1, static_cast<size_t>(o_ - slot - 1));
        --o_;
      }
      return;
    }
    if (keep) Out(RunByte());
  }

  // Decides whether a run between these two sides can go without a visible change. One side has to
  // be a dependable block edge and the other must not object. Doubt leads to false, which keeps
  // one byte.
  bool CanDrop(const Side& left, const Side& right) const {
    if (rules_ == nullptr || !rules_->AllKnown()) return false;
    // Dropping the run would leave an element that held only whitespace truly empty, and rules
    // that test for emptiness could then match it.
    if (rules_->TestsEmptiness() && left.kind == Side::kStart && right.kind == Side::kEnd)
      return false;
    auto is_tag = [](const Side& side) {
      return side.kind == Side::kStart || side.kind == Side::kEnd;
    };
    // The left edge is lost if shown content follows the start tag, or if a list marker stands
    // inside the item, since the whitespace then comes after something on the line.
    const bool left_block =
        is_tag(left) && (left.tag & kBlock) && !left.risky &&
        !(left.kind == Side::kStart &&
          (left.content_before || ((left.tag & kListItem) && rules_->MarkersInside())));
    const bool right_block = is_tag(right) && (right.tag & kBlock) && !right.risky &&
                             !(right.kind == Side::kEnd && right.content_after);
    // One block is enough: the run in "</p> text" can go, while the one in "</b> <i>" separates
    // inline content and stays.
    if (!left_block && !right_block) return false;
    // A risky tag on the other side still vetoes, because a rule may give it a place on the line
    // that the whitespace would touch.
    if ((is_tag(left) && left.risky) || (is_tag(right) && right.risky)) return false;
    // Text that stands in a table's structure is moved out in front of the table, and
    // the whitespace with it.
    auto text_stays = [](const Side& tag, bool tag_on_left) {
      if (!(tag.tag & kTableInner)) return true;
      // Text stays in a cell when it is inside: after the start tag or before the end tag. So
      // "<td> x" may lose its blank, but "<tr> x" may not.
      if (tag.tag & kCellLike) return tag_on_left == (tag.kind == Side::kStart);
      const bool table = (tag.tag & kScopeBoundary) != 0;  // the table itself
      // For the table itself it is the outside that counts: after its end tag or before its start
      // tag.
      return table && tag_on_left == (tag.kind == Side::kEnd);
    };
    if (is_tag(left) && right.kind == Side::kText && !text_stays(left, true)) return false;
    if (is_tag(right) && left.kind == Side::kText && !text_stays(right, false)) return false;
    return true;
  }

  void DecideRun(const Side& right) {
    // Flush may have settled the run already while its tag was being read; then it has been kept
    // and nothing is left to decide.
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
        // "</" before anything but a letter opens a bogus comment that runs to the next ">"; "</>"
        // ends at once.
        OtherMarkup();
        Put(static_cast<char>(c));
        if (c == '>') {
          EndOther();
        } else {
          state_ = State::kBogus;
        }
        return i + 1;
      }
      case State::kTagName: {
        while (i < n) {
          const Byte c = p[i];
          if (IsTagSpace(c) || c == '/' || c == '>') break;
          AddToName(c);
          Put(static_cast<char>(c));
          ++i;
        }
        // The name may go on in the next piece, so the state stays as it is.
        if (i == n) return i;
        state_ = State::kBeforeAttribute;
        return i;
      }
      case State::kBeforeAttribute: {
        const Byte c = p[i];
        if (IsTagSpace(c)) {
          TagSpace(c);
        } else if (c == '/') {
          // After an unquoted value the blank must stay: "<a href=x />" without it would read as
          // the value "x/". After a quoted value it can go.
          if (space_pending_ && after_unquoted_) Put(' ');
          space_pending_ = false;
          Put('/');
          slash_ = true;
        } else if (c == '>') {
          EndTag();
        } else {
          // However many whitespace bytes were read, one blank goes out, and only now that an
          // attribute follows. So "<p  >" comes out as "<p>".
          if (space_pending_) Put(' ');
          space_pending_ = false;
          BeginAttribute();
          state_ = State::kAttributeName;
          return i;
        }
        return i + 1;
      }
      case State::kAttributeName: {
        while (i < n) {
          const Byte c = p[i];
          // A "=" in first place belongs to the name, which is why attribute_started_ is asked;
          // later on it ends the name.
          if (IsTagSpace(c) || c == '/' || c == '>' || (c == '=' && attribute_started_)) break;
          attribute_started_ = true;
          attribute_name_.Add(Lower(c));
          Put(static_cast<char>(c));
          ++i;
        }
        if (i == n) return i;
        const Byte c = p[i];
        if (c == '=') {
          Put('=');
          ChooseCollector();
          state_ = State::kBeforeValue;
          return i + 1;
        }
        EndAttribute();
        if (IsTagSpace(c)) {
          TagSpace(c);
          state_ = State::kAfterAttributeName;
          return i + 1;
        }
        after_unquoted_ = false;
        state_ = State::kBeforeAttribute;
        return i;
      }
      case State::kAfterAttributeName: {
        const Byte c = p[i];
        if (IsTagSpace(c)) {
          TagSpace(c);
          return i + 1;
        }
        if (c == '=') {
          // "name = value" and "name=value" are the same attribute. A verbatim tag
          // has copied its spaces already and holds none back.
          space_pending_ = false;
          Put('=');
          ChooseCollector();
          state_ = State::kBeforeValue;
          return i + 1;
        }
        state_ = State::kBeforeAttribute;
        return i;
      }
      case State::kBeforeValue: {
        const Byte c = p[i];
        if (IsTagSpace(c)) {
          // Spaces between "=" and the value mean nothing and are left out, except in a tag copied
          // as it stands.
          if (verbatim_tag_) Put(static_cast<char>(c));
          return i + 1;
        }
        space_pending_ = false;
        if (c == '"' || c == '\'') {
          quote_ = static_cast<char>(c);
          Put(quote_);
          state_ = State::kValueQuoted;
          return i + 1;
        }
        if (c == '>') {
          EndAttribute();
          EndTag();
          return i + 1;
        }
        state_ = State::kValueUnquoted;
        return i;
      }
      case State::kValueQuoted: {
        const void* found = std::memchr(p + i, quote_, n - i);
        const size_t end = found ? static_cast<size_t>(static_cast<const Byte*>(found) - p) : n;
        const std::string_view part(reinterpret_cast<const char*>(p + i), end - i);
        // A value cut by the end of a piece arrives in several parts, which CollectValue joins.
        Put(part);
        CollectValue(part);
        if (end == n) return n;
        Put(quote_);
        EndAttribute();
        after_unquoted_ = false;
        state_ = State::kAfterValue;
        return end + 1;
      }
      case State::kValueUnquoted: {
        while (i < n) {
          const Byte c = p[i];
          // A "/" does not end an unquoted value: "<a href=x/>" has the value "x/" and is not
          // self-closed.
          if (IsTagSpace(c) || c == '>') break;
          Put(static_cast<char>(c));
          CollectValue(std::string_view(reinterpret_cast<const char*>(p + i), 1));
          ++i;
        }
        if (i == n) return i;
        EndAttribute();
        after_unquoted_ = true;
        state_ = State::kBeforeAttribute;
        return i;
      }
      case State::kAfterValue: {
        const Byte c = p[i];
        if (IsTagSpace(c) || c == '/' || c == '>') {
          state_ = State::kBeforeAttribute;
          return i;
        }
        // An attribute straight after a quoted value: copied as it stands.
        BeginAttribute();
        state_ = State::kAttributeName;
        return i;
      }
      case State::kMarkup: {
        const Byte c = p[i];
        if (c == '-') {
          Put('-');
          state_ = State::kMarkupDash;
          return i + 1;
        }
        // CDATA sections exist only inside svg and math. Elsewhere the same bytes are a bogus
        // comment that ends at the first ">".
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
          // From here on the counter is used for something else: the "]" bytes just read.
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
          // The count stops at 2, so "]]]>" ends the section just as "]]>" does.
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

  // True where text, tags and comments must be copied byte for byte. Tags, comments and raw text
  // ask once, when they begin, and keep the answer to their end.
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
  size_t RunStep(const Byte* p, size_t n, size_t i) {
    while (i < n && IsTextSpace(p[i])) {
      // A run that holds a line break anywhere comes out as a line break, any other as a blank; a
      // lone tab thus becomes a blank.
      run_line_break_ = run_line_break_ || p[i] == '\n' || p[i] == '\r';
      ++i;
    }
    // The piece ended inside the run, which stays pending and may grow in the next one.
    if (i == n) return i;
    if (p[i] == '<') {
      // The tag decides whether the run goes: its byte is written now and taken
      // out again at the tag's end if the tag lets it go.
      Out(RunByte());
      // Worked out after Out, which may have flushed the block first. run_slot_written_ also has
      // to wait until then, or that flush would settle the run too early.
      run_slot_ = static_cast<size_t>(o_ - buffer_.get()) - 1;
      run_slot_written_ = true;
      return OpenTag(p, n, i);
    }
    DecideRun(Side{Side::kText});
    left_ = Side{Side::kText};
    state_ = State::kText;
    return i;
  }

  size_t TextStep(const Byte* p, size_t n, size_t i) {
    // The scan looks at markup only.
    if (verbatim() || collect_ != nullptr) {
      // Copies straight up to the next "<" without looking for runs. While scanning, the text is
      // skipped and not written at all.
      const void* found = std::memchr(p + i, '<', n - i);
      const size_t end = found ? static_cast<size_t>(static_cast<const Byte*>(found) - p) : n;
      if (collect_ == nullptr) Out(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
      if (end == n) return n;
      return OpenTag(p, n, end);
    }
    if (left_.kind != Side::kText) {
      // Right after a tag or at the start: a lone blank before a word is a run too,
      // since the tag may let it go.
      const Byte c = p[i];
      if (IsTextSpace(c)) return BeginRun(c, i);
      if (c == '<') return OpenTag(p, n, i);
      Out(static_cast<char>(c));
      left_ = Side{Side::kText};
      return i + 1;
    }
    // left_ is text here, so a lone blank between words can be passed over at full speed.
    const size_t special = i + scan_(p + i, n - i);
    Out(std::string_view(reinterpret_cast<const char*>(p + i), special - i));
    const Byte c = p[special];
    if (c == '<') return OpenTag(p, n, special);
    // A blank in the last byte of the piece starts a run too, since what follows it is not known.
    // If a word follows, the blank is written after all.
    if (IsTextSpace(c)) return BeginRun(c, special);
    Out(static_cast<char>(c));
    return special + 1;
  }

  // At a "<" (p[i]): a tag that lies whole in the piece is read in one go, anything
  // else byte by byte through the states.
  size_t OpenTag(const Byte* p, size_t n, size_t i) {
    tag_offset_ = consumed_ + i;
    // The scan's output is thrown away: its tags go to the start of the block.
    if (collect_ != nullptr) o_ = buffer_.get();
    // The result is past the "<", so it cannot be 0 for a tag that was read; 0 means the states
    // take over.
    if (size_t end = WholeTag(p, n, i)) return end;
    Out('<');
    state_ = State::kTagOpen;
    return i + 1;
  }

  // The states' work for a whole tag, without going through them byte by byte;
  // 0 (and nothing written) when the tag does not end within the piece or is long.
  size_t WholeTag(const Byte* p, size_t n, size_t i) {
    constexpr size_t kLongest = 4096;
    const Byte* e = p + std::min(n, i + kLongest);
    // The tag is written through o_ directly, without a check for each byte. Its output is not
    // longer than its input, so this room is enough, and no flush can come in between that would
    // spoil `start` or the slot of a waiting run.
    if (static_cast<size_t>(end_ - o_) < kLongest + 2) return 0;
    const Byte* q = p + i + 1;
    const bool end = q < e && *q == '/';
    if (end) ++q;
    if (q >= e || !IsAsciiLetter(*q)) return 0;
    char* const start = o_;
    auto fail = [&] {
      // Takes back only the bytes written. The fields filled so far need no repair, as the slow
      // way calls BeginTag again and clears them.
      o_ = start;
      return size_t{0};
    };
    auto copy = [&](const Byte* from, const Byte* to) {
      std::memcpy(o_, from, static_cast<size_t>(to - from));
      o_ += to - from;
    };
    auto stop = [](Byte c) { return IsTagSpace(c) || c == '/' || c == '>'; };
    BeginTag(end);
    *o_++ = '<';
    if (end) *o_++ = '/';
    const Byte* name = q;
    while (q < e && !stop(*q)) ++q;
    if (q >= e) return fail();
    copy(name, q);
    SetName(name, q);
    bool space = false;
    for (;;) {
      if (q >= e) return fail();
      const Byte c = *q;
      if (IsTagSpace(c)) {
        slash_ = false;
        if (verbatim_tag_) {
          *o_++ = static_cast<char>(c);
        } else {
          space = true;
        }
        ++q;
        continue;
      }
      if (c == '>') {
        ++q;
        break;
      }
      if (c == '/') {
        if (space && after_unquoted_) *o_++ = ' ';
        space = false;
        *o_++ = '/';
        slash_ = true;
        ++q;
        continue;
      }
      if (space) *o_++ = ' ';
      space = false;
      BeginAttribute();
      // The first byte is taken without a test, so a leading "=" becomes part of the name just as
      // in State::kAttributeName.
      const Byte* attribute = q++;
      while (q < e && !stop(*q) && *q != '=') ++q;
      if (q >= e) return fail();
      copy(attribute, q);
      attribute_name_.AssignLower(attribute, q);
      // Looks beyond the spaces for a "=", since "name = value" has to be told from a name without
      // a value before either is written.
      const Byte* after = q;
      while (after < e && IsTagSpace(*after)) ++after;
      if (after >= e) return fail();
      if (*after != '=') {
        EndAttribute();
        if (after != q) {
          if (verbatim_tag_) {
            copy(q, after);
          } else {
            space = true;
          }
          slash_ = false;
        }
        q = after;
        continue;
      }
      if (verbatim_tag_) copy(q, after);
      *o_++ = '=';
      ChooseCollector();
      q = after + 1;
      while (q < e && IsTagSpace(*q)) {
        if (verbatim_tag_) *o_++ = static_cast<char>(*q);
        ++q;
      }
      if (q >= e) return fail();
      if (*q == '"' || *q == '\'') {
        const void* close = std::memchr(q + 1, *q, static_cast<size_t>(e - q - 1));
        if (close == nullptr) return fail();
        const Byte* closing = static_cast<const Byte*>(close);
        // Copies the value together with both quotes; only the part between them is collected.
        copy(q, closing + 1);
        CollectValue(std::string_view(reinterpret_cast<const char*>(q + 1),
                                      static_cast<size_t>(closing - q - 1)));
        EndAttribute();
        q = closing + 1;
        continue;
      }
      if (*q == '>') {
        EndAttribute();
        ++q;
        break;
      }
      const Byte* value = q;
      while (q < e && !IsTagSpace(*q) && *q != '>') ++q;
      if (q >= e) return fail();
      copy(value, q);
      CollectValue(
          std::string_view(reinterpret_cast<const char*>(value), static_cast<size_t>(q - value)));
      EndAttribute();
      after_unquoted_ = true;
    }
    *o_++ = '>';
    FinishTag();
    // The index just past the ">". FinishTag may have switched to raw text by now, so the caller's
    // loop looks at state_ again.
    return static_cast<size_t>(q - p);
  }

  size_t BeginRun(Byte c, size_t i) {
    run_pending_ = true;
    run_line_break_ = c == '\n' || c == '\r';
    // Nothing is written yet. The left side is kept until RunStep or the following markup supplies
    // the right one.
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
    if (run_pending_) DecideRun(Side{Side::kText});
    left_ = Side{Side::kText};
    state_ = State::kText;
    // The "<" is out already, but this byte is read again as text, so that in "<<b>" the second
    // "<" can still open a tag.
    return i;
  }

  // Markup that is no element: a comment, a doctype, a bogus comment.
  void OtherMarkup() {
    if (run_pending_) DecideRun(Side{Side::kOther});
  }

  void EndOther() {
    left_ = Side{Side::kOther};
    state_ = State::kText;
  }

  size_t Comment(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      const Byte c = p[i];
      // A comment that begins with "[" may be a conditional comment, whose text matters to some
      // readers, so its whitespace is kept.
      if (comment_length_ == 0 && c == '[') comment_verbatim_ = true;
      if (IsTagSpace(c) && !comment_verbatim_ && sink_ != nullptr) {
        // A run inside a comment becomes one byte.
        if (!comment_space_) {
          comment_space_ = true;
          comment_space_at_ = static_cast<size_t>(o_ - buffer_.get());
          if (o_ == end_) {
            Flush();
            // The flush has emptied the block, so the blank now goes to its very start.
            comment_space_at_ = 0;
          }
          *o_++ = ' ';
        }
        // Turns the blank already written into a line break. It is still in the block, because
        // nothing else is written until the run ends.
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
      // The four ways a comment ends: "-->" after two dashes or more, "--!>", and the short forms
      // "<!-->" (length 0) and "<!--->" (length 1, one dash).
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
    // Clears all that belongs to a single tag, so nothing leaks from the one before. A new field
    // filled by RecordName or ChooseCollector has to be reset here too.
    end_tag_ = end;
    name_.clear();
    name_key_ = 0;
    slash_ = false;
    space_pending_ = false;
    after_unquoted_ = false;
    // Taken before the tag changes the stack: a "<pre>" start tag is still tidied, its end tag is
    // copied as it stands.
    verbatim_tag_ = verbatim();
    attributes_lost_ = false;
    class_.clear();
    id_.clear();
    style_.clear();
    rel_.clear();
    href_.clear();
    align_.clear();
    type_.clear();
    handler_ = false;
    shadow_root_ = false;
    has_charset_ = false;
    content_.clear();
    hidden_ = false;
    has_style_ = false;
    attribute_names_.clear();
  }

  void SetName(const Byte* from, const Byte* to) {
    name_.AssignLower(from, to);
    name_key_ = Packed(name_);
  }

  void AddToName(Byte c) {
    const char lower = Lower(c);
    // Uses the size before Add as the place of this letter, so the two lines cannot change places.
    if (name_.size() < 8) name_key_ |= uint64_t{static_cast<Byte>(lower)} << (8 * name_.size());
    name_.Add(lower);
  }

  void TagSpace(Byte c) {
    // Only a "/" directly before ">" closes a tag, so a space after it cancels it.
    slash_ = false;
    if (verbatim_tag_) {
      Put(static_cast<char>(c));
    } else {
      space_pending_ = true;
    }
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
    // Every tag has attributes, few of them matter: told apart by length first.
    const std::string_view name = attribute_name_;
    switch (name.size()) {
      case 2:
        if (name == "id") collecting_ = &id_;
        break;
      case 3:
        if (name == "rel") collecting_ = &rel_;
        break;
      case 4:
        if (name == "href") {
          collecting_ = &href_;
        } else if (name == "type") {
          collecting_ = &type_;
        }
        break;
      case 5:
        if (name == "class") {
          collecting_ = &class_;
        } else if (name == "style") {
          collecting_ = &style_;
        } else if (name == "align") {
          collecting_ = &align_;
        }
        break;
      case 7:
        if (name == "content") collecting_ = &content_;
        break;
      default:
        break;
    }
    if (collecting_ != nullptr) collecting_->clear();
  }

  void CollectValue(std::string_view part) {
    if (collecting_ == nullptr) return;
    // The part that does not fit is left out whole. In the writing pass StartSide then assumes the
    // worst of the tag instead of trusting the shortened value.
    if (collecting_->size() + part.size() > kMaxAttributeValue) {
      attributes_lost_ = true;
      return;
    }
    collecting_->append(part);
  }

  void RecordName() {
    // Reached at the "=" and again at the end of the attribute; the flag makes the second call do
    // nothing.
    if (name_recorded_ || end_tag_) return;
    name_recorded_ = true;
    const std::string_view name = attribute_name_;
    if (name.empty()) return;
    if (name.size() == 6 && name == "hidden") hidden_ = true;
    if (name.size() == 5 && name == "style") has_style_ = true;
    // Any name that begins with "on" and goes on is taken for an event handler, such as "onclick".
    if (name.size() > 2 && name[0] == 'o' && name[1] == 'n') handler_ = true;
    if (name == "charset") has_charset_ = true;
    if (name.starts_with("shadowroot")) shadow_root_ = true;
    if (!attributes_matter_) return;
    if (attribute_names_.size() < kMaxAttributes) {
      attribute_names_.emplace_back(name);
    } else {
      attributes_lost_ = true;
    }
  }

  void EndAttribute() {
    RecordName();
    collecting_ = nullptr;
  }

  // The facts of the start tag just read.
  Side StartSide(uint16_t bits) {
    Side side{Side::kStart, bits};
    preserved_ = false;
    // The scan decides no runs, so the tag's bits will do.
    if (collect_ != nullptr) return side;
    bool lost = attributes_lost_;
    for (std::string* value : {&class_, &id_, &style_}) {
      // A reference that cannot be decoded could hide a class or style that matters, so it counts
      // as lost attributes.
      if (!value->empty() && !DecodeReferences(*value)) lost = true;
    }
    uint8_t effects = 0;
    if (rules_ != nullptr && rules_->HasEffects()) {
      LowerInPlace(class_);
      LowerInPlace(id_);
      classes_.clear();
      // The views in classes_ point into class_, hence the lowering before the split. They are
      // good until the next tag clears the string.
      SplitClasses(class_, classes_);
      attributes_.assign(attribute_names_.begin(), attribute_names_.end());
      effects = rules_->EffectsOn(ElementView{name_, id_, classes_, attributes_});
    }
    if (has_style_) effects |= StyleAttributeEffects(style_);
    // Without all its attributes the tag is taken to be both no block and a keeper of whitespace,
    // which leaves its contents untouched.
    if (lost) effects |= kNotBlock | kPreserved;
    side.risky = (effects & kNotBlock) || hidden_ || FloatedByAlign();
    side.content_before = effects & kContentBefore;
    side.content_after = effects & kContentAfter;
    preserved_ = effects & kPreserved;
    return side;
  }

  // The HTML rendering rules float these elements when they are aligned left or right.
  bool FloatedByAlign() {
    if (align_.empty()) return false;
    static constexpr TagId kFloating[] = {IdOf("table"), IdOf("img"),    IdOf("iframe"),
                                          IdOf("embed"), IdOf("object"), IdOf("input"),
                                          IdOf("applet")};
    const TagId id = kTagIndex.Find(name_, name_key_);
    if (std::find(std::begin(kFloating), std::end(kFloating), id) == std::end(kFloating))
      return false;
    LowerInPlace(align_);
    return align_.find("left") != std::string::npos || align_.find("right") != std::string::npos;
  }

  void Pop(size_t keep) {
    // Elements leave the stack only here, which keeps both depth counters in step with it. `keep`
    // is the number of elements that remain.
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
    // These rules hold for HTML only; inside svg and math a start tag closes nothing.
    if (foreign_depth_ > 0 || open_.empty()) return;
    static constexpr TagId kLi = IdOf("li"), kDt = IdOf("dt"), kDd = IdOf("dd"),
                           kOption = IdOf("option"), kOptgroup = IdOf("optgroup"), kTd = IdOf("td"),
                           kTh = IdOf("th"), kTr = IdOf("tr"), kTbody = IdOf("tbody"),
                           kThead = IdOf("thead"), kTfoot = IdOf("tfoot"), kP = IdOf("p");
    static_assert(kOption != 0 && kOptgroup != 0 && kTfoot != 0);
    auto pop_top = [this] { Pop(open_.size() - 1); };
    // Looks at the top of the stack only: "<li>a<li>" closes the first item, "<li><b>a<li>" leaves
    // both elements open.
    if (id == kLi && TopIs(kLi)) pop_top();
    if ((id == kDt || id == kDd) && (TopIs(kDt) || TopIs(kDd))) pop_top();
    if ((id == kOption || id == kOptgroup) && TopIs(kOption)) pop_top();
    const bool section = id == kTbody || id == kThead || id == kTfoot;
    // The order goes from the inside out. For "<tbody><tr><td>x<tbody>" the cell goes first, then
    // the row, then the section; in another order the later tests would not find their element on
    // top.
    if (id == kTd || id == kTh || id == kTr || section) {
      if (TopIs(kTd) || TopIs(kTh)) pop_top();
      if (id != kTd && id != kTh && TopIs(kTr)) pop_top();
      if (section && (TopIs(kTbody) || TopIs(kThead) || TopIs(kTfoot))) pop_top();
    }
    if ((bits & kClosesParagraph) && TopIs(kP)) pop_top();
  }

  void EndTag() {
    Put('>');
    FinishTag();
  }

  // The facts of the tag just read and what they decide.
  void FinishTag() {
    space_pending_ = false;
    // Set first, because BeginRawText below may replace it.
    state_ = State::kText;
    const std::string_view name = name_;
    const TagId id = kTagIndex.Find(name, name_key_);
    const uint16_t bits = BitsOfId(id);
    Side side;
    if (end_tag_) {
      side = EndSide(name, id, bits);
    } else {
      if (collect_ != nullptr) Collect(id);
      side = StartSide(bits);
      // A "/" closes only svg, math and what is inside them. "<div/>" opens a div like any other.
      const bool self_closed = slash_ && (foreign_depth_ > 0 || (bits & kForeign));
      if ((bits & kRawText) && !self_closed) {
        BeginRawText(name, side);
      } else if (!(bits & kVoid) && !self_closed) {
        static constexpr TagId kHtml = IdOf("html"), kBody = IdOf("body"), kHead = IdOf("head");
        // A second html, head or body tag adds nothing to the stack, as one is already open.
        if (!(id == kHtml || id == kBody || id == kHead) || !Contains(id)) {
          CloseImplied(id, bits);
          if (open_.size() >= kMaxDepth) {
            // Past the limit the stack no longer matches the page, so from here on everything is
            // copied as it is.
            lost_ = true;
          } else {
            const bool untouched = (bits & kUntouched) || preserved_;
            OpenElement& open = open_.emplace_back();
            if (id == 0) open.name = name_;
            open.id = id;
            open.tag = bits;
            open.risky = side.risky;
            open.content_after = side.content_after;
            open.untouched = untouched;
            if (untouched) ++untouched_depth_;
            if (bits & kForeign) ++foreign_depth_;
          }
        }
      }
    }
    // The tag is complete and stands in the block, so the byte waiting before it can now be kept
    // or taken out.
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
    Side side{Side::kEnd, bits};
    // Stands for the returns that find no element to close; a found one replaces it with its own
    // value.
    side.risky = true;
    // Elements with raw text are never put on the stack, so their end tag takes its facts from
    // raw_side_.
    if (raw_end_) {
      raw_end_ = false;
      side = raw_side_;
      side.kind = Side::kEnd;
      return side;
    }
    size_t at = open_.size();
    bool crossed_block = false;
    while (at > 0) {
      const OpenElement& open = open_[at - 1];
      if (id != 0 ? open.id == id : std::string_view(open.name) == name) break;
      // In "<div><table><tr><td></div>" the search meets the cell first and gives up: the end tag
      // closes nothing. The match is tested before this, so "</td>" still finds its own cell.
      if ((open.tag & kScopeBoundary) && foreign_depth_ == 0) return side;
      if (open.tag & (kBlock | kUntouched)) crossed_block = true;
      --at;
    }
    if (at == 0) return side;
    const OpenElement& found = open_[at - 1];
    side.risky = found.risky;
    side.content_after = found.content_after;
    static constexpr TagId kBody = IdOf("body"), kHtml = IdOf("html"), kForm = IdOf("form");
    // Content after these end tags still belongs to the body, so nothing is taken off the stack.
    if (id == kBody || id == kHtml) return side;
    if (id == kForm) {
      // A form that is not on top stays open along with what is in it.
      if (at == open_.size()) Pop(at - 1);
      return side;
    }
    // A formatting element is closed around blocks by re-nesting, the blocks stay open.
    if ((bits & kFormatting) && crossed_block) {
      // In "<b><p>x</b>" the paragraph stays open and bold goes on inside it, so the end tag marks
      // no clear edge.
      side.risky = true;
      return side;
    }
    // Also removes what was left open inside: "</ul>" takes an unclosed "li" with it.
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
        // One sheet that cannot be named is enough: CanDrop then refuses throughout the page,
        // though runs are still cut to one byte.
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
    // Kept for the end tag, which has no entry on the stack to ask.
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
    // The text of a style element is held back, as it can only be compacted once its end is found.
    if (raw_style_ && state_ == State::kRawText) {
      if (!style_overflow_ && style_text_.size() + text.size() > kMaxStyleText &&
          collect_ == nullptr) {
        // Too long to hold: copied as it stands.
        style_overflow_ = true;
        Out(style_text_);
        style_text_.clear();
      }
      // The scan has no size limit here, since it needs the whole sheet to know its rules.
      if (!style_overflow_ || collect_ != nullptr) {
        style_text_.append(text);
        return;
      }
    }
    if (collect_ == nullptr) Out(text);
  }

  // Raw text runs to "</name" followed by whitespace, "/" or ">". A script also knows
  // the "<!--" escapes in which a "<script>" hides its "</script>".
  size_t RawText(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      // An empty recent_ means that no match can be under way, so the search can leap to the next
      // "<", or also to the next "-" inside a script's escape.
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
      recent_ += Lower(c);
      // Sixteen bytes hold the longest text looked for: "</noscript" and the byte after it make
      // eleven.
      if (recent_.size() > 16) recent_.erase(0, recent_.size() - 16);
      const bool terminator = IsTagSpace(c) || c == '/' || c == '>';
      const std::string_view before(recent_.data(), recent_.size() - 1);
      if (terminator && before.ends_with(raw_name_) && !script_double_) {
        // The end tag: what came before its "</name" is the raw text.
        FinishRawText();
        BeginTag(true);
        // The "</name" has been written as raw text already, so the name is filled in here and
        // reading goes on at the byte after it, as in any other tag.
        name_.Assign(std::string_view(raw_name_).substr(2));
        name_key_ = Packed(name_);
        raw_end_ = true;
        state_ = State::kBeforeAttribute;
        return i;
      }
      RawOut(std::string_view(reinterpret_cast<const char*>(p + i), 1));
      ++i;
      if (raw_script_) {
        if (recent_.ends_with("<!--")) script_escaped_ = true;
        if (c == '>' && recent_.ends_with("-->")) script_escaped_ = script_double_ = false;
        // In "<!--<script>a</script>--></script>" the inner start tag sets script_double_, the
        // first end tag only clears it, and the last one ends the element.
        if (script_escaped_ && terminator && before.ends_with("<script")) script_double_ = true;
        if (script_double_ && terminator && before.ends_with("</script")) script_double_ = false;
      }
      // Keep watching while a "<" or "-" is recent enough to start a match.
      const size_t lt = recent_.rfind('<');
      // For "</style" the "<" must be among the last eight bytes. Further back it can no longer
      // begin the end tag, and clearing recent_ brings back the fast search.
      const bool near_lt = lt != std::string::npos && recent_.size() - lt <= raw_name_.size() + 1;
      const bool near_dash = script_escaped_ && recent_.ends_with("-");
      if (!near_lt && !near_dash && !(recent_.ends_with("--"))) recent_.clear();
    }
    return i;
  }

  void FinishRawText() {
    if (raw_style_ && (collect_ != nullptr || !style_overflow_)) {
      // The text so far ends with the end tag's "</style", which is no CSS.
      const size_t css_size = style_text_.size() - raw_name_.size();
      const std::string_view css = std::string_view(style_text_).substr(0, css_size);
      if (collect_ != nullptr) {
        collect_->AddSheet(css, std::string(), *read_);
      } else {
        // Inside an untouched element the sheet too is copied as it stands.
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
  // What was read last in the text: the left side of a run that begins now.
  Side left_;

  bool run_pending_ = false;
  bool run_line_break_ = false;
  Side run_left_;
  // Index in buffer_ of the waiting byte; it has a meaning only while run_slot_written_ is true.
  size_t run_slot_ = 0;
  bool run_slot_written_ = false;

  // The tag being read.
  bool end_tag_ = false;
  ShortName name_;
  uint64_t name_key_ = 0;
  bool slash_ = false;
  bool space_pending_ = false;
  bool after_unquoted_ = false;
  bool verbatim_tag_ = false;
  char quote_ = '"';
  ShortName attribute_name_;
  bool attribute_started_ = false;
  bool name_recorded_ = false;
  // Points to one of the value strings below, or is null when the value at hand is not wanted.
  std::string* collecting_ = nullptr;
  bool attributes_lost_ = false;
  std::vector<std::string> attribute_names_;
  // Only rules with attribute selectors look at attribute names.
  bool attributes_matter_ = false;
  std::string class_, id_, style_, rel_, href_, align_, type_;
  std::string content_;
  bool handler_ = false;
  bool shadow_root_ = false;
  bool has_charset_ = false;
  // Where the tag being read began in the page, and what the page says of its encoding.
  size_t consumed_ = 0;
  size_t tag_offset_ = 0;
  bool declared_ = false;
  bool non_ascii_ = false;
  std::vector<std::string_view> classes_, attributes_;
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
  // True from the moment RawText finds the end tag until EndSide has used it.
  bool raw_end_ = false;
  bool script_escaped_ = false;
  bool script_double_ = false;
  Side raw_side_;
  std::string recent_;
  std::string style_text_;
  bool style_overflow_ = false;

  std::vector<OpenElement> open_;
  // Number of elements in open_ marked untouched; above 0 everything is copied as it stands.
  size_t untouched_depth_ = 0;
  size_t foreign_depth_ = 0;
  // Never reset: once the nesting or the styles cannot be followed, the rest of the page stays as
  // it is.
  bool lost_ = false;
};

// Keeps the addresses of the rules and the sink, so both must live as long as the filter.
ThoroughFilter::ThoroughFilter(const StyleRules& rules, ByteSink& sink, FilterKernel kernel)
    : machine_(std::make_unique<Machine>(&rules, &sink, nullptr, nullptr, kernel)) {}

// Stands here because Machine is a complete type only in this file. It does not call Finish, so a
// filter destroyed without it loses what is still in the block.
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
  // A read of 0 bytes ends the loop. The view is good only until the next read fills the same
  // block again.
  while (size_t got = source.Read(block.get(), kReadBlock))
    feed(std::string_view(block.get(), got));
}

}  // namespace

// Without rules and sink the machine only collects. `rules` grows during Process and is complete
// after Finish, which adds a style element left open and judges the encoding. `read` is kept by
// address and must outlive the scan.
ExactSheetScan::ExactSheetScan(StyleRules& rules, const SheetReader& read)
    : machine_(std::make_unique<ThoroughFilter::Machine>(nullptr, nullptr, &rules, &read,
                                                         BestFilterKernel())) {}

ExactSheetScan::~ExactSheetScan() = default;

void ExactSheetScan::Process(std::string_view input) { machine_->Process(input); }

void ExactSheetScan::Finish() { machine_->Finish(); }

// The reader keeps references to the disk and the folder, which must outlive it, but has its own
// copy of `beside`. That is put straight before the path, so it must bring its own separator:
// "css/" and "a.css" give "css/a.css".
SheetReader SheetsOnDisk(Disk& disk, const Folder& folder, std::string beside) {
  return [&disk, &folder,
          beside = std::move(beside)](const std::string& path) -> std::optional<std::string> {
    std::string contents;
    if (!disk.ReadWhole(folder, beside + path, &contents)) return std::nullopt;
    return contents;
  };
}

void CompactThoroughly(Disk& disk, File& page, const SheetReader& read, ByteSink& sink,
                       FilterKernel kernel, SheetCache* cache) {
  DiskSource first(disk, page);
  const StyleRules rules = ScanStyleSheets(first, read, cache);
  // The first pass has read the page to its end; without this the second would find nothing left
  // to read.
  disk.Rewind(page);
  DiskSource second(disk, page);
  RunThoroughPass(rules, second, sink, kernel);
}

StyleRules UnknownStyleSheets() {
  StyleRules rules;
  // With this mark CanDrop always says no, so runs are shortened to one byte but none is dropped.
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
  // The last block reaches `output` only here, so it has to come before the return.
  filter.Finish();
  return output;
}

std::string ThoroughPass(std::string_view page, const SheetReader& read) {
  // The rules made here last until the inner call is done, which is as long as its filter needs
  // them.
  return ThoroughPass(page, ScanStyleSheets(page, read));
}

}  // namespace knappwerk
