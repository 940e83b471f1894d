#include "core/html/page_compactor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/disk/file_names.h"
#include "core/html/character_references.h"
#include "core/html/tokenizer.h"
#include "core/kernels/kernels.h"

namespace knappwerk::html {
namespace {

constexpr size_t kOutputBlock = size_t{256} << 10;
constexpr size_t kMaxAttributes = 64;
// A <style> element's text is compacted as a whole up to this size.
constexpr size_t kMaxStyleText = size_t{4} << 20;

// What stands on one side of a whitespace run in text.
// Packed in one word: a neighbour is read right after it is made, and a word written
// byte by byte but read at once waits for every byte to reach the cache.
class RunNeighbour {
 public:
  enum Kind : uint8_t { kEdge, kText, kOther, kStart, kEnd };
  constexpr RunNeighbour() = default;
  constexpr explicit RunNeighbour(Kind kind, uint16_t tag = 0) : word_(kind | uint32_t{tag} << 8) {}

  Kind kind() const { return static_cast<Kind>(word_ & 0xFF); }
  void set_kind(Kind kind) { word_ = (word_ & ~uint32_t{0xFF}) | kind; }
  uint16_t tag() const { return static_cast<uint16_t>(word_ >> 8); }  // TagBits of the tag
  bool is_tag() const { return kind() == kStart || kind() == kEnd; }
  // A rule may show it other than as a block.
  bool risky() const { return (word_ & kRiskyBit) != 0; }
  void set_risky(bool on) { Set(kRiskyBit, on); }
  bool content_before() const { return (word_ & kBeforeBit) != 0; }
  void set_content_before(bool on) { Set(kBeforeBit, on); }
  bool content_after() const { return (word_ & kAfterBit) != 0; }
  void set_content_after(bool on) { Set(kAfterBit, on); }

 private:
  static constexpr uint32_t kRiskyBit = 1u << 24, kBeforeBit = 1u << 25, kAfterBit = 1u << 26;
  void Set(uint32_t bit, bool on) { word_ = on ? word_ | bit : word_ & ~bit; }
  uint32_t word_ = 0;
};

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

}  // namespace

// Decides every whitespace run of the page and writes the page without the runs a
// browser does not show: runs in text fold to one byte, and go where the tags beside
// them are blocks that no rule can show otherwise; whitespace between attributes, in
// comments and in style sheets folds too. Verbatim places (pre, raw text, svg, what
// a rule keeps) are copied as they are.
class PageCompactor : public Tokenizer<PageCompactor> {
 public:
  PageCompactor(const StyleRules& rules, ByteSink& sink, FilterKernel kernel)
      : rules_(rules),
        sink_(sink),
        scan_text_(kernels::KernelsFor(kernel).scan_text),
        attributes_matter_(rules.MatchesAttributes()),
        buffer_(new char[kOutputBlock]) {
    if (rules_.CopyAsIs()) PassThrough();
    // A rule that preserves whitespace in the root or the body reaches the whole page,
    // whether its tags are written out or implied.
    if (rules_.HasEffects()) {
      const uint8_t root = rules_.EffectsOn(ElementView{"html", "", {}, {}}) |
                           rules_.EffectsOn(ElementView{"body", "", {}, {}});
      if (root & kPreserved) structure_lost_ = true;
    }
    out_ = buffer_.get();
    end_ = out_ + kOutputBlock;
  }

 private:
  friend class Tokenizer<PageCompactor>;

  // A run of whitespace in text, from its first byte to what decides it.
  enum class Run : uint8_t {
    kNone,
    kReading,  // its bytes are being read
    kWaiting,  // read; waits for the tag or markup after it
    kInBlock,  // waits, its byte written before the tag's into the block
  };

  // The text of a <style> element.
  enum class StyleText : uint8_t {
    kNone,    // no <style> is being read
    kHeld,    // held, to be compacted at its end tag
    kCopied,  // too long to hold: copied as it stands
  };

  // What becomes of the blanks in a comment.
  enum class CommentBlanks : uint8_t {
    kKept,     // copied as they are
    kFolded,   // a run becomes one byte
    kInBlank,  // folding, and the last byte written is a run's
  };

  // ---- the tokenizer's hooks

  // A byte order mark of UTF-16 makes every byte something else than it seems: such
  // a page is copied as it is.
  bool PageStarts(Byte first, Byte second) {
    return (first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE);
  }

  void PageEnds() {
    if (run_ != Run::kNone) DecideRun(RunNeighbour());
    if (State() == TokenizerState::kRawText && style_element_ != StyleText::kNone) {
      // A <style> left open runs to the end of the page.
      if (style_element_ == StyleText::kHeld) Out(style_text_);
      style_text_.clear();
    }
    Flush();
  }

  void AsIs(std::string_view text) { Out(text); }

  // Text, its whitespace runs and the tags in it, for as long as the state stays there.
  size_t Text(const Byte* p, size_t n, size_t i) {
    while (i < n && InData()) i = run_ == Run::kReading ? RunStep(p, n, i) : TextStep(p, n, i);
    return i;
  }

  void TagOpened() {
    if (run_ != Run::kNone) WriteRunSlot();
  }

  // A tag without attributes goes out whole, after the run's byte if the tag keeps
  // it. When the byte and the tag would not fit in the block together, the block's
  // end keeps the run, as for a longer tag.
  KNAPPWERK_INLINE size_t ShortTag(const Byte* p, size_t from, size_t end, size_t n) {
    const size_t size = end - from;
    const size_t room = (out_ == end_ ? kOutputBlock : static_cast<size_t>(end_ - out_)) - 1;
    if (run_ != Run::kNone && size > room) {
      WriteRunSlot();
      OutFrom(p + from, size, p + n);
      FinishTag();
    } else {
      FinishTag();
      OutFrom(p + from, size, p + n);
    }
    return end;
  }

  void TagBytes(const Byte* from, size_t size, const Byte* limit) { OutFrom(from, size, limit); }
  void TagBlank() { Out(' '); }
  bool FoldsTagSpace() const { return !verbatim_tag_; }

  void TagBegins() {
    verbatim_tag_ = verbatim();
    names_lost_ = false;
    // Most tags have no value that is collected.
    if (values_collected_) {
      values_collected_ = false;
      class_.clear();
      id_.clear();
      style_.clear();
      align_.clear();
    }
    hidden_ = false;
    has_style_ = false;
    attribute_names_.clear();
  }

  // Every tag has attributes, few of them matter: told apart by length first. What
  // styles the element is collected.
  std::string* ValueFor(std::string_view name) {
    std::string* value = nullptr;
    switch (name.size()) {
      case 2:
        if (name == "id") value = &id_;
        break;
      case 5:
        if (name == "class") {
          value = &class_;
        } else if (name == "style") {
          value = &style_;
        } else if (name == "align") {
          value = &align_;
        }
        break;
      default:
        break;
    }
    if (value != nullptr) values_collected_ = true;
    return value;
  }

  void AttributeNamed(std::string_view name) {
    if (name.size() == 6 && name == "hidden") hidden_ = true;
    if (name.size() == 5 && name == "style") has_style_ = true;
    // Only rules with attribute selectors look at attribute names.
    if (!attributes_matter_) return;
    if (attribute_names_.size() < kMaxAttributes) {
      attribute_names_.emplace_back().Assign(name);
    } else {
      names_lost_ = true;
    }
  }

  // The facts of the start tag just read and what they decide.
  KNAPPWERK_INLINE uint8_t StartTag(TagId id, uint16_t bits) {
    RunNeighbour side(RunNeighbour::kStart, bits);
    uint8_t effects = RuleEffects(id);
    if (has_style_) effects |= StyleEffects();
    if (ValuesLost() || names_lost_) effects |= kNotBlock | kPreserved;
    side.set_risky((effects & kNotBlock) || hidden_ || FloatedByAlign(id));
    side.set_content_before(effects & kContentBefore);
    side.set_content_after(effects & kContentAfter);
    const bool verbatim = (bits & kUntouched) || (effects & kPreserved);
    tag_side_ = side;
    DecideRun(side);
    left_ = side;
    return static_cast<uint8_t>((side.risky() ? kFactRisky : 0) |
                                (side.content_after() ? kFactContentAfter : 0) |
                                (verbatim ? kFactVerbatim : 0));
  }

  // An end tag that closes nothing counts as risky.
  KNAPPWERK_INLINE void EndTag(TagId, uint16_t bits, Closed closed) {
    RunNeighbour side(RunNeighbour::kEnd, bits);
    side.set_risky(true);
    switch (closed.kind) {
      case Closed::Kind::kNothing:
        break;
      case Closed::Kind::kRawText:
        side = raw_side_;
        side.set_kind(RunNeighbour::kEnd);
        break;
      case Closed::Kind::kElement:
      case Closed::Kind::kRenested:
        side.set_risky((closed.facts & kFactRisky) || closed.kind == Closed::Kind::kRenested);
        side.set_content_after(closed.facts & kFactContentAfter);
        break;
    }
    DecideRun(side);
    left_ = side;
  }

  void TooDeep() { structure_lost_ = true; }

  void RawTextBegins(std::string_view, RawKind kind) {
    raw_side_ = tag_side_;
    raw_verbatim_ = verbatim();
    style_element_ = kind == RawKind::kStyle ? StyleText::kHeld : StyleText::kNone;
    style_text_.clear();
  }

  void RawText(std::string_view text) {
    if (style_element_ != StyleText::kNone && State() == TokenizerState::kRawText) {
      if (style_element_ == StyleText::kHeld && style_text_.size() + text.size() > kMaxStyleText) {
        // Too long to hold: copied as it stands.
        style_element_ = StyleText::kCopied;
        Out(style_text_);
        style_text_.clear();
      }
      if (style_element_ == StyleText::kHeld) {
        style_text_.append(text);
        return;
      }
    }
    Out(text);
  }

  void RawTextEnds() {
    if (style_element_ == StyleText::kHeld) {
      // The text so far ends with the end tag's "</style", which is no CSS.
      const size_t css_size = style_text_.size() - RawEndName().size();
      const std::string_view css = std::string_view(style_text_).substr(0, css_size);
      Out(raw_verbatim_ ? std::string(css) : CompactStyleSheet(css));
      Out(std::string_view(style_text_).substr(css_size));
    }
    style_text_.clear();
    style_element_ = StyleText::kNone;
  }

  void MarkupBytes(std::string_view bytes) { Out(bytes); }

  // Markup that is no element: a comment, a doctype, a bogus comment.
  void OtherMarkupBegins() {
    if (run_ != Run::kNone) DecideRun(RunNeighbour(RunNeighbour::kOther));
  }
  void OtherMarkupEnds() { left_ = RunNeighbour(RunNeighbour::kOther); }

  void LoneLessThan() {
    if (run_ != Run::kNone) DecideRun(RunNeighbour(RunNeighbour::kText));
    left_ = RunNeighbour(RunNeighbour::kText);
  }

  void CommentBegins() { comment_ = verbatim() ? CommentBlanks::kKept : CommentBlanks::kFolded; }
  void ConditionalComment() { comment_ = CommentBlanks::kKept; }
  bool FoldsCommentSpace() const { return comment_ != CommentBlanks::kKept; }

  // A run inside a comment becomes one byte: a line feed when it holds a line break.
  void CommentSpace(Byte c) {
    if (comment_ != CommentBlanks::kInBlank) {
      comment_ = CommentBlanks::kInBlank;
      comment_space_at_ = static_cast<size_t>(out_ - buffer_.get());
      if (out_ == end_) {
        Flush();
        comment_space_at_ = 0;
      }
      *out_++ = ' ';
    }
    if (c == '\n' || c == '\r') buffer_[comment_space_at_] = '\n';
  }

  void CommentByte(Byte c) {
    if (comment_ == CommentBlanks::kInBlank) comment_ = CommentBlanks::kFolded;
    Out(static_cast<char>(c));
  }

  // ---- output

  // Writes the block out. A run whose byte waits in it for the tag after it keeps its
  // byte: a tag that long is rare, and keeping whitespace is always safe.
  void Flush() {
    if (run_ == Run::kInBlock) run_ = Run::kNone;
    if (out_ != buffer_.get())
      sink_.Write(buffer_.get(), static_cast<size_t>(out_ - buffer_.get()));
    out_ = buffer_.get();
  }

  void Out(char c) {
    if (out_ == end_) Flush();
    *out_++ = c;
  }

  void Out(std::string_view text) {
    while (!text.empty()) {
      if (out_ == end_) Flush();
      size_t room = std::min(text.size(), static_cast<size_t>(end_ - out_));
      std::memcpy(out_, text.data(), room);
      out_ += room;
      text.remove_prefix(room);
    }
  }

  // Writes from[0, size) where the bytes up to `limit` may be read: most tags and
  // words are short, and copying a fixed 32 bytes where the block has room for them
  // costs less than choosing how to copy them.
  void OutFrom(const Byte* from, size_t size, const Byte* limit) {
    if (size <= 32 && limit - from >= 32 && end_ - out_ >= 32) {
      std::memcpy(out_, from, 32);
      out_ += size;
      return;
    }
    Out(std::string_view(reinterpret_cast<const char*>(from), size));
  }

  // ---- whitespace runs in text

  bool verbatim() const { return Open().VerbatimDepth() > 0 || structure_lost_; }

  char RunByte() const { return run_line_break_ ? '\n' : ' '; }

  void EmitRun(bool keep) {
    if (run_ == Run::kNone) return;
    const bool in_block = run_ == Run::kInBlock;
    run_ = Run::kNone;
    if (in_block) {
      // The byte went out before the tag that decides it: take it back out.
      if (!keep) {
        char* slot = buffer_.get() + run_slot_;
        // Usually a short tag: moved down a word at a time, front to back.
        char* const last = out_ - 1;
        for (; slot + 8 <= last; slot += 8) {
          uint64_t word;
          std::memcpy(&word, slot + 1, 8);
          std::memcpy(slot, &word, 8);
        }
        for (; slot < last; ++slot) slot[0] = slot[1];
        --out_;
      }
      return;
    }
    if (keep) Out(RunByte());
  }

  bool CanDrop(const RunNeighbour& left, const RunNeighbour& right) const {
    if (!rules_.AllKnown()) return false;
    if (rules_.TestsEmptiness() && left.kind() == RunNeighbour::kStart &&
        right.kind() == RunNeighbour::kEnd)
      return false;
    const bool left_block =
        left.is_tag() && (left.tag() & kBlock) && !left.risky() &&
        !(left.kind() == RunNeighbour::kStart &&
          (left.content_before() || ((left.tag() & kListItem) && rules_.MarkersInside())));
    const bool right_block = right.is_tag() && (right.tag() & kBlock) && !right.risky() &&
                             !(right.kind() == RunNeighbour::kEnd && right.content_after());
    if (!left_block && !right_block) return false;
    if ((left.is_tag() && left.risky()) || (right.is_tag() && right.risky())) return false;
    // Text that stands in a table's structure is moved out in front of the table, and
    // the whitespace with it.
    auto text_stays = [](const RunNeighbour& tag, bool tag_on_left) {
      if (!(tag.tag() & kTableInner)) return true;
      if (tag.tag() & kCellLike) return tag_on_left == (tag.kind() == RunNeighbour::kStart);
      const bool table = (tag.tag() & kScopeBoundary) != 0;  // the table itself
      return table && tag_on_left == (tag.kind() == RunNeighbour::kEnd);
    };
    if (left.is_tag() && right.kind() == RunNeighbour::kText && !text_stays(left, true))
      return false;
    if (right.is_tag() && left.kind() == RunNeighbour::kText && !text_stays(right, false))
      return false;
    return true;
  }

  void DecideRun(const RunNeighbour& right) {
    if (run_ == Run::kNone) return;
    EmitRun(!CanDrop(run_left_, right));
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
    run_ = Run::kWaiting;
    if (p[i] == '<') return OpenTag(p, n, i);
    DecideRun(RunNeighbour(RunNeighbour::kText));
    left_ = RunNeighbour(RunNeighbour::kText);
    return i;
  }

  KNAPPWERK_INLINE size_t TextStep(const Byte* p, size_t n, size_t i) {
    if (verbatim()) {
      const void* found = std::memchr(p + i, '<', n - i);
      const size_t end = found ? static_cast<size_t>(static_cast<const Byte*>(found) - p) : n;
      Out(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
      if (end == n) return n;
      return OpenTag(p, n, end);
    }
    if (left_.kind() != RunNeighbour::kText) {
      // Right after a tag or at the start: a lone blank before a word is a run too,
      // since the tag may let it go.
      const Byte c = p[i];
      if (IsTextSpace(c)) return BeginRun(c, i);
      if (c == '<') return OpenTag(p, n, i);
      Out(static_cast<char>(c));
      left_ = RunNeighbour(RunNeighbour::kText);
      if (++i == n) return n;
    }
    const size_t special = i + scan_text_(p + i, n - i);
    OutFrom(p + i, special - i, p + n);
    const Byte c = p[special];
    if (c == '<') return OpenTag(p, n, special);
    if (IsTextSpace(c)) return BeginRun(c, special);
    Out(static_cast<char>(c));
    return special + 1;
  }

  // A run's byte written before the tag that decides it, taken out again at the
  // tag's end if the tag lets it go.
  void WriteRunSlot() {
    Out(RunByte());
    run_slot_ = static_cast<size_t>(out_ - buffer_.get()) - 1;
    run_ = Run::kInBlock;
  }

  size_t BeginRun(Byte c, size_t i) {
    run_ = Run::kReading;
    run_line_break_ = c == '\n' || c == '\r';
    run_left_ = left_;
    return i + 1;
  }

  // ---- what the style rules do to an element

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
    if (rules_.HasEffects()) {
      LowerInPlace(class_);
      LowerInPlace(id_);
      classes_.clear();
      SplitClasses(class_, classes_);
      attributes_.assign(attribute_names_.begin(), attribute_names_.end());
      effects = rules_.EffectsOn(ElementView{TagName(), id_, classes_, attributes_});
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

  const StyleRules& rules_;
  ByteSink& sink_;
  // The first byte that ends a plain run of text.
  size_t (*const scan_text_)(const Byte* p, size_t n);
  // Only rules with attribute selectors look at attribute names.
  const bool attributes_matter_;

  // The output block.
  std::unique_ptr<char[]> buffer_;
  char* out_ = nullptr;
  char* end_ = nullptr;

  // Deeper nesting than is followed, or a rule that keeps the whole page: the rest is
  // copied as it is.
  bool structure_lost_ = false;

  // What stands left of the place being read, and the run that waits there.
  RunNeighbour left_;
  Run run_ = Run::kNone;
  bool run_line_break_ = false;
  RunNeighbour run_left_;
  // Where the run's byte waits in the block, when it went out before its tag.
  size_t run_slot_ = 0;

  // The tag being read: what styles it.
  RunNeighbour tag_side_;
  bool verbatim_tag_ = false;
  std::string class_, id_, style_, align_;
  bool values_collected_ = false;
  bool hidden_ = false;
  bool has_style_ = false;
  std::vector<ShortName> attribute_names_;
  bool names_lost_ = false;
  std::vector<std::string_view> classes_, attributes_;
  struct KnownStyle {
    std::string text;
    uint8_t effects = 0;
    bool used = false;
  };
  std::array<KnownStyle, 4> known_styles_;
  size_t next_style_ = 0;
  // RuleEffects of elements without class, id and attribute names by tag; -1: not
  // yet known.
  std::array<int16_t, kTags.size() + 1> effects_by_tag_ = [] {
    std::array<int16_t, kTags.size() + 1> unknown;
    unknown.fill(-1);
    return unknown;
  }();

  // A comment's blanks; the last one written stands at `comment_space_at_`.
  CommentBlanks comment_ = CommentBlanks::kFolded;
  size_t comment_space_at_ = 0;

  // Raw text: a <style>'s text is held to be compacted at its end tag.
  RunNeighbour raw_side_;
  bool raw_verbatim_ = false;
  StyleText style_element_ = StyleText::kNone;
  std::string style_text_;
};

}  // namespace knappwerk::html

namespace knappwerk {

ThoroughFilter::ThoroughFilter(const StyleRules& rules, ByteSink& sink, FilterKernel kernel)
    : compactor_(std::make_unique<html::PageCompactor>(rules, sink, kernel)) {}

ThoroughFilter::~ThoroughFilter() = default;

void ThoroughFilter::Process(std::string_view input) { compactor_->Process(input); }

void ThoroughFilter::Finish() { compactor_->Finish(); }

}  // namespace knappwerk
