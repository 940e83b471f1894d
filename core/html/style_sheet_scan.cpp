#include "core/html/style_sheet_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/disk/file_names.h"
#include "core/html/sheet_collector.h"
#include "core/html/tokenizer.h"
#include "core/kernels/byte_words.h"
#include "core/kernels/kernels.h"
#include "core/kernels/markup_bytes.h"
#include "core/kernels/scan_places.h"

namespace knappwerk {
namespace {

using Byte = unsigned char;
using html::EndsName;
using html::IdOf;
using html::Places;
using html::TagId;
using html::TagIdAt;
using html::Tokenizer;
using html::TokenizerState;

constexpr size_t kNone = static_cast<size_t>(-1);
// A page up to this size is read whole and searched; a longer one streams through the
// tokenizer, so that memory stays bounded.
constexpr size_t kWholePage = size_t{8} << 20;
constexpr size_t kReadBlock = size_t{64} << 10;
// The places are searched for and looked at in stretches of this size.
constexpr size_t kStretch = size_t{64} << 10;
// A <link> whose rel or href is longer, or whose href holds a character reference, is
// read by the tokenizer.
constexpr size_t kPlainValue = 1024;

// One start tag read on its own, as the tokenizer reads it from its "<" on: where it
// ends, what its rel and href say (the last value of each counts), and whether an
// attribute begins at a place asked about. One reader serves a page's tags in turn.
class TagReader : public Tokenizer<TagReader> {
 public:
  struct Read {
    size_t end = kNone;  // one past its ">"; kNone when the page ends first
    bool attribute_at = false;
    // Valid until the next read.
    std::string_view rel, href;
    // rel and href hold no character reference and are short enough to read here.
    bool plain = false;
  };

  // Reads the start tag whose "<" is at p[s], a letter after it; its rel and href are
  // collected for a <link>.
  Read At(const Byte* p, size_t n, size_t s, bool link, size_t attribute_at = kNone) {
    link_ = link;
    attribute_at_ = attribute_at;
    attribute_found_ = false;
    target_last_ = false;
    finished_ = false;
    Restart();
    Read read;
    const size_t end = OpenTag(p, n, s);
    // An attribute counts once it is read whole, with a byte after it, even in a tag
    // that the page ends in: there, the last one only when the page ends after its
    // value or a blank or "/" after that.
    read.attribute_at =
        attribute_found_ && (finished_ || !target_last_ || State() == TokenizerState::kAfterValue ||
                             State() == TokenizerState::kBeforeAttribute);
    if (!finished_) return read;
    read.end = end;
    read.rel = rel_;
    read.href = href_;
    read.plain = !ValuesLost() && Plain(rel_) && Plain(href_);
    return read;
  }

 private:
  friend class Tokenizer<TagReader>;

  static bool Plain(std::string_view value) {
    return value.size() <= kPlainValue && value.find('&') == std::string_view::npos;
  }

  // What the tag opens or closes is of no interest here.
  size_t ShortTag(const Byte*, size_t, size_t end, size_t) {
    finished_ = true;
    return end;
  }
  void TagRead() { finished_ = true; }
  void TagBegins() {
    rel_.clear();
    href_.clear();
  }
  std::string* ValueFor(std::string_view name) {
    if (!link_) return nullptr;
    if (name == "rel") return &rel_;
    if (name == "href") return &href_;
    return nullptr;
  }
  void AttributeAt(size_t i) {
    target_last_ = i == attribute_at_;
    attribute_found_ = attribute_found_ || target_last_;
  }

  bool link_ = false;
  size_t attribute_at_ = kNone;
  bool attribute_found_ = false;
  // The attribute asked about is the last one begun.
  bool target_last_ = false;
  bool finished_ = false;
  std::string rel_, href_;
};

bool EqualsLower(const Byte* p, std::string_view lower) {
  for (size_t k = 0; k < lower.size(); ++k) {
    if (AsciiLower(static_cast<char>(p[k])) != lower[k]) return false;
  }
  return true;
}

// Where the text of a raw text element `name` that begins at `from` ends: at the
// first "</name" in any case followed by tag space, "/" or ">"; n when there is none.
size_t RawTextEnd(const Byte* p, size_t n, size_t from, std::string_view name) {
  size_t i = from;
  while (i < n) {
    const void* found = std::memchr(p + i, '<', n - i);
    if (found == nullptr) return n;
    const size_t at = static_cast<size_t>(static_cast<const Byte*>(found) - p);
    const size_t after = at + 2 + name.size();
    if (after < n && p[at + 1] == '/' && EqualsLower(p + at + 2, name) && EndsName(p[after]))
      return at;
    i = at + 1;
  }
  return n;
}

enum class Name { kOther, kStyle, kScript, kLink, kBase, kTemplate, kMeta };

// The name of the start tag at p[s] as the tokenizer reads it, among those the scan
// looks at.
Name NameAt(const Byte* p, size_t n, size_t s) {
  static constexpr TagId kStyle = IdOf("style"), kScript = IdOf("script"), kLink = IdOf("link"),
                         kBase = IdOf("base"), kTemplate = IdOf("template"), kMeta = IdOf("meta");
  const TagId id = TagIdAt(p, n, s + 1);
  return id == kStyle      ? Name::kStyle
         : id == kScript   ? Name::kScript
         : id == kLink     ? Name::kLink
         : id == kBase     ? Name::kBase
         : id == kTemplate ? Name::kTemplate
         : id == kMeta     ? Name::kMeta
                           : Name::kOther;
}

// The places found handed to the tokenizer, each as it stands in the page, so that a
// <link>, <base>, <script>, <template> or <style> counts exactly as the tokenizer
// reads it. The tokenizer is made only for a page that has such a place.
class Handover {
 public:
  Handover(StyleRules& rules, const SheetReader& read) : rules_(rules), read_(read) {}

  void Process(std::string_view piece) { Scan().Process(piece); }
  void Finish() {
    if (scan_) scan_->Finish();
  }

 private:
  ExactSheetScan& Scan() {
    if (!scan_) {
      scan_.emplace(rules_, read_);
      // A byte order mark of UTF-8 declares the encoding: the pieces handed over never
      // make the page one to copy as it is, which is decided for the whole page.
      scan_->Process("\xEF\xBB");
    }
    return *scan_;
  }

  StyleRules& rules_;
  const SheetReader& read_;
  std::optional<ExactSheetScan> scan_;
};

// Whether `word` (in lower case) stands in `text` in any case.
bool Mentions(std::string_view text, std::string_view word) {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const auto first = static_cast<Byte>(word[0]);
  for (size_t k = 0; k + word.size() <= text.size(); ++k) {
    if ((p[k] | 0x20) == first && EqualsLower(p + k, word)) return true;
  }
  return false;
}

// What the tokenizer can take from a tag: a <base> counts only with an href, a
// <template> only with a shadow root, a <link> only when its rel names a sheet.
bool MayCount(Name name, std::string_view tag) {
  switch (name) {
    case Name::kLink:
      return Mentions(tag, "stylesheet");
    case Name::kBase:
      return Mentions(tag, "href");
    case Name::kTemplate:
      return Mentions(tag, "shadowroot");
    default:
      return true;
  }
}

// The bytes the scan may look at beyond the search, a few times the page's size: a
// page made to take longer, with places inside places, is copied as it is.
class ScanBudget {
 public:
  explicit ScanBudget(size_t n) : left_(8 * n + (size_t{1} << 20)) {}
  void Spend(size_t bytes) { left_ -= std::min(left_, bytes); }
  bool Exhausted() const { return left_ == 0; }

 private:
  size_t left_;
};

#ifdef __SSE2__
inline __m128i TagOrQuote(__m128i bytes) {
  return _mm_or_si128(_mm_or_si128(html::Equal(bytes, '<'), html::Equal(bytes, '"')),
                      html::Equal(bytes, '\''));
}
#endif

// Decides for each "on..." found whether some start tag may have it as an attribute
// name, however the page is read: a start tag that holds it began after the last ">"
// before it, or that ">" stands in a quoted value whose quote closes after it. Either
// is checked.
class HandlerCheck {
 public:
  HandlerCheck(const Byte* p, size_t n, ScanBudget& work, TagReader& tags)
      : p_(p), n_(n), work_(work), tags_(tags) {}

  bool MayBeHandler(size_t c) {
    const size_t gt = LastBefore('>', c, last_gt_);
    const size_t from = gt == kNone ? 0 : gt + 1;
    // Mostly text with neither a "<" nor a quote since the ">": neither case can hold.
    if (!TagOrQuoteIn(from, c)) {
      Spend((gt == kNone ? 1 : 3) * (c - from));
      return false;
    }
    // A start tag that begins between that ">" and the name.
    for (size_t s = from; s < c;) {
      const void* lt = std::memchr(p_ + s, '<', c - s);
      Spend(lt == nullptr ? c - s : static_cast<size_t>(static_cast<const Byte*>(lt) - p_) - s);
      if (lt == nullptr) break;
      s = static_cast<size_t>(static_cast<const Byte*>(lt) - p_);
      if (IsAsciiLetter(p_[s + 1])) {
        const TagReader::Read tag = tags_.At(p_, n_, s, false, c);
        Spend((tag.end == kNone ? n_ : tag.end) - s);
        if (tag.attribute_at) return true;
      }
      ++s;
    }
    if (gt == kNone) return false;
    // A quoted value that holds the ">": its quote is the last one before the ">", it
    // follows an "=", and the same quote closes it before the name.
    for (const Byte quote : {Byte{'"'}, Byte{'\''}}) {
      Spend(c - from);
      if (std::memchr(p_ + from, quote, c - from) == nullptr) continue;
      const size_t open = LastBefore(quote, gt, quote == '"' ? last_double_ : last_single_);
      if (open == kNone) continue;
      size_t k = open;
      while (k > 0 && IsTagSpace(p_[k - 1])) --k;
      Spend(open - k);
      if (k > 0 && p_[k - 1] == '=') return true;
    }
    return false;
  }

 private:
  // Whether p[from, to) holds a "<" or a quote. The stretch is mostly short: sixteen
  // bytes are looked at in one go wherever the page has them, also past `to`.
  bool TagOrQuoteIn(size_t from, size_t to) const {
    auto tag_or_quote = [](Byte b) { return b == '<' || b == '"' || b == '\''; };
#ifdef __SSE2__
    for (size_t i = from; i < to; i += 16) {
      if (i + 16 > n_) return std::any_of(p_ + i, p_ + to, tag_or_quote);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + i));
      auto hits = static_cast<unsigned>(_mm_movemask_epi8(TagOrQuote(bytes)));
      if (to - i < 16) hits &= (1u << (to - i)) - 1;
      if (hits != 0) return true;
    }
    return false;
#else
    return std::any_of(p_ + from, p_ + to, tag_or_quote);
#endif
  }

  // The last `c` before `end`, for `end` that never decreases from call to call.
  struct Last {
    size_t searched = 0;
    size_t at = kNone;
  };
  size_t LastBefore(Byte c, size_t end, Last& last) {
    if (end > last.searched) {
      const void* found = memrchr(p_ + last.searched, c, end - last.searched);
      if (found != nullptr) last.at = static_cast<size_t>(static_cast<const Byte*>(found) - p_);
      last.searched = end;
    }
    return last.at != kNone && last.at < end ? last.at : kNone;
  }
  void Spend(size_t bytes) { work_.Spend(bytes); }

  const Byte* p_;
  size_t n_;
  ScanBudget& work_;
  TagReader& tags_;
  Last last_gt_, last_double_, last_single_;
};

void Scan(std::string_view page, const SheetReader& read, FilterKernel kernel, StyleRules& rules) {
  const Byte* p = reinterpret_cast<const Byte*>(page.data());
  const size_t n = page.size();
  // A byte order mark of UTF-16 makes the page one to copy as it is.
  if (n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) return;
  const auto search = kernels::KernelsFor(kernel).search_places;
  Handover handover(rules, read);
  ScanBudget work(n);
  TagReader reader;
  HandlerCheck handlers(p, n, work, reader);
  bool handler = false;
  // The text of the last <style>: one that starts inside it ends where it ends.
  size_t text_start = kNone, text_end = kNone;
  Places places;
  for (size_t from = 0; from < n && !work.Exhausted();) {
    places.Clear();
    const size_t searched = search(p, from, std::min(n, from + kStretch), n, places);
    const std::span<const size_t> tags(places.tags, places.tag_count);
    for (const size_t s : tags) {
      if (work.Exhausted()) break;
      const Name name = NameAt(p, n, s);
      // A <meta> counts only for the encoding, which is seldom asked.
      if (name == Name::kOther || name == Name::kMeta) continue;
      const TagReader::Read read_tag = reader.At(p, n, s, name == Name::kLink);
      const size_t end = read_tag.end;
      work.Spend((end == kNone ? n : end) - s);
      if (end == kNone) continue;
      const std::string_view tag = page.substr(s, end - s);
      switch (name) {
        case Name::kStyle: {
          if (!(text_start <= end && end <= text_end)) text_end = RawTextEnd(p, n, end, "style");
          text_start = end;
          work.Spend(text_end - end);
          handover.Process(tag);
          handover.Process(page.substr(end, text_end - end));
          handover.Process("</style>");
          break;
        }
        case Name::kScript:
          handover.Process(tag);
          handover.Process("</script>");
          break;
        case Name::kLink:
          if (!read_tag.plain) {
            if (MayCount(name, tag)) handover.Process(tag);
          } else if (RelHoldsStylesheet(read_tag.rel)) {
            rules.AddLinkedSheet(read_tag.href, read);
          }
          break;
        default:
          if (MayCount(name, tag)) handover.Process(tag);
          break;
      }
    }
    for (const size_t c : std::span<const size_t>(places.handlers, places.handler_count)) {
      if (handler || work.Exhausted()) break;
      handler = handlers.MayBeHandler(c);
    }
    from = searched;
  }
  handover.Finish();
  if (work.Exhausted()) {
    // Not all of it was looked at: what was left may hold more.
    rules.MarkNotAllKnown();
    rules.MarkCopyAsIs();
    return;
  }
  if (handler) rules.MarkNotAllKnown();
  // A browser guesses the encoding of a page that declares none from its bytes, and
  // where they stand: moving them could change its guess.
  // Whether it has a byte above 0x7F is only asked of a page that declares none.
  if (!DeclaresEncoding(page) && byte_words::HasHighByte(p, n)) rules.MarkCopyAsIs();
}

}  // namespace

StyleRules ScanStyleSheets(std::string_view page, const SheetReader& read, SheetCache* cache,
                           FilterKernel kernel) {
  StyleRules rules;
  rules.UseCache(cache);
  Scan(page, read, kernel, rules);
  rules.UseCache(nullptr);
  return rules;
}

StyleRules ScanStyleSheets(std::string_view page, const SheetReader& read, SheetCache* cache) {
  return ScanStyleSheets(page, read, cache, BestFilterKernel());
}

StyleRules ScanStyleSheets(ByteSource& page, const SheetReader& read, SheetCache* cache) {
  std::string whole;
  const std::unique_ptr<char[]> block(new char[kReadBlock]);
  while (size_t got = page.Read(block.get(), kReadBlock)) {
    if (whole.size() + got > kWholePage) {
      // Too long to hold: the tokenizer reads it in blocks.
      StyleRules rules;
      rules.UseCache(cache);
      ExactSheetScan scan(rules, read);
      scan.Process(whole);
      whole = std::string();
      do {
        scan.Process(std::string_view(block.get(), got));
      } while ((got = page.Read(block.get(), kReadBlock)) != 0);
      scan.Finish();
      rules.UseCache(nullptr);
      return rules;
    }
    whole.append(block.get(), got);
  }
  return ScanStyleSheets(whole, read, cache);
}

}  // namespace knappwerk
