// The HTML tokenizer of the thorough pass, the one reader of tags for both of its
// reads. It reads a page in pieces of any size: text, tags with their attributes,
// comments, doctypes, CDATA and raw text, and follows the open elements as far as
// tags alone tell them. What it reads goes to its consumer, the class derived from
// it (Tokenizer<Consumer>), through calls resolved at compile time: a consumer hides
// the hooks below that it needs, and the others cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/disk/file_names.h"
#include "core/html/open_elements.h"
#include "core/html/tag_names.h"
#include "core/kernels/markup_bytes.h"

namespace knappwerk::html {

// An attribute value is collected up to this size; a longer one is lost.
inline constexpr size_t kMaxAttributeValue = 4096;

// The tag whose name begins at p[name], read as the tokenizer reads a tag's name.
inline TagId TagIdAt(const Byte* p, size_t n, size_t name) {
  if (name >= n) return 0;
  ShortName lower;
  lower.AppendLower(p + name, p + NameEnd(p, n, name, false), p + n);
  return kTagIndex.Find(lower, lower.Key()).id;
}

// Where the tokenizer stands between two pieces of the page.
enum class TokenizerState : uint8_t {
  kData,  // text, read by the consumer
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
  kMarkup,      // after "<!"
  kMarkupDash,  // after "<!-"
  kCdataStart,
  kComment,
  kBogus,  // a bogus comment or a doctype, up to ">"
  kCdata,
  kRawText,
  kPlaintext,
};

// What kind of element raw text belongs to.
enum class RawKind : uint8_t { kStyle, kScript, kOther };

// Where a script's text stands with respect to the "<!--" escapes that hide a
// "</script>" inside a "<script>".
enum class ScriptEscape : uint8_t { kNone, kEscaped, kDoubleEscaped };

template <class Consumer>
class Tokenizer {
 public:
  void Process(std::string_view input) {
    if (page_ == PageStart::kFirstBytes) {
      // The first two bytes tell whether the page is read at all.
      while (first_count_ < 2 && !input.empty()) {
        first_bytes_[first_count_++] = input.front();
        input.remove_prefix(1);
      }
      if (first_count_ < 2) return;
      page_ = consumer().PageStarts(static_cast<Byte>(first_bytes_[0]),
                                    static_cast<Byte>(first_bytes_[1]))
                  ? PageStart::kAsIs
                  : PageStart::kRead;
      Feed(std::string_view(first_bytes_, 2));
    }
    Feed(input);
  }

  // Hands over what is left; the tokenizer is spent afterwards.
  void Finish() {
    if (page_ == PageStart::kFirstBytes) {
      page_ = PageStart::kRead;
      Feed(std::string_view(first_bytes_, first_count_));
    }
    consumer().PageEnds();
  }

 protected:
  // ---- the consumer's hooks, hidden by a consumer that needs them

  // The page's first two bytes; true when the page is to be handed over as it is.
  bool PageStarts(Byte, Byte) { return false; }
  void PageEnds() {}
  // Every piece read, before it is read.
  void OnPiece(const Byte*, size_t) {}
  // Whether the consumer has learnt what it reads for: the rest goes unread.
  bool Stops() const { return false; }
  // The bytes of a page handed over as it is.
  void AsIs(std::string_view) {}
  // Text from p[i] on, in the data state: reads it up to a "<", hands that to
  // OpenTag, and goes on while the state stays kData; returns where it stopped.
  size_t Text(const Byte* p, size_t n, size_t i) {
    const void* found = std::memchr(p + i, '<', n - i);
    if (found == nullptr) return n;
    return OpenTag(p, n, static_cast<size_t>(static_cast<const Byte*>(found) - p));
  }
  // A tag's or other markup's "<" was read and its bytes follow.
  void TagOpened() {}
  // The tag p[from, end) without attributes, read whole in the piece; calls
  // FinishTag and returns `end`.
  size_t ShortTag(const Byte*, size_t, size_t end, size_t) {
    FinishTag();
    return end;
  }
  // A tag with attributes has been read to its ">" and handed over; calls FinishTag.
  void TagRead() { FinishTag(); }
  // Bytes of a tag, copied as they stand; bytes up to `limit` may be read.
  void TagBytes(const Byte*, size_t, const Byte*) {}
  // A blank between attributes in place of the whitespace there.
  void TagBlank() {}
  // Whether whitespace between attributes is told apart (TagBytes skips it and a
  // TagBlank may stand for it) or copied with the other bytes.
  bool FoldsTagSpace() const { return false; }
  // A new tag begins: its facts so far are forgotten.
  void TagBegins() {}
  // Where the value of the start tag's attribute `name` is collected; nullptr for
  // none.
  std::string* ValueFor(std::string_view) { return nullptr; }
  // An attribute's name has been read (lower case, at most kMaxNameLength bytes).
  void AttributeNamed(std::string_view) {}
  // An attribute begins at p[i].
  void AttributeAt(size_t) {}
  // A start tag has been read; returns the ElementFacts its element is opened with.
  uint8_t StartTag(TagId, uint16_t) { return 0; }
  // An end tag has been read and closed what `closed` says.
  void EndTag(TagId, uint16_t, Closed) {}
  // The start tag just read opens raw text that runs to its end tag.
  void RawTextBegins(std::string_view, RawKind) {}
  void RawText(std::string_view) {}
  // The end tag's "</name" has been read; what came before it was the raw text.
  void RawTextEnds() {}
  // Nesting too deep to follow: no element opens from here on.
  void TooDeep() {}
  // Bytes of markup that is no element's tag, and of an element tag's "<" and "/".
  void MarkupBytes(std::string_view) {}
  // A comment, doctype, bogus comment or CDATA section begins, and ends.
  void OtherMarkupBegins() {}
  void OtherMarkupEnds() {}
  // A "<" that opens nothing: it is text.
  void LoneLessThan() {}
  void CommentBegins() {}
  // A "[" opens the comment: a conditional comment.
  void ConditionalComment() {}
  // Whether blanks in a comment go to CommentSpace (else CommentByte).
  bool FoldsCommentSpace() const { return false; }
  void CommentSpace(Byte) {}
  void CommentByte(Byte) {}

  // ---- for the consumer

  // The page is handed over as it is, from its first byte.
  void PassThrough() { page_ = PageStart::kAsIs; }
  // Back in the data state with no element open, to read a tag on its own.
  void Restart() {
    state_ = TokenizerState::kData;
    open_.Clear();
  }

  TokenizerState State() const { return state_; }
  bool InData() const { return state_ == TokenizerState::kData; }
  const OpenElements& Open() const { return open_; }
  // Where the tag being read began in the page.
  size_t TagOffset() const { return tag_offset_; }
  // The tag being read or just read.
  bool EndTagRead() const { return end_tag_; }
  const ShortName& TagName() const { return name_; }
  // A value of the tag was longer than kMaxAttributeValue.
  bool ValuesLost() const { return values_lost_; }
  // "</" and the raw text element's name.
  const std::string& RawEndName() const { return raw_name_; }

  // At a "<" (p[i]): a tag, other markup, or text.
  KNAPPWERK_INLINE size_t OpenTag(const Byte* p, size_t n, size_t i) {
    tag_offset_ = consumed_ + i;
    // "<name" and "</name" go straight to the tag's states, the "<" handed over with
    // the tag.
    const bool end = i + 1 < n && p[i + 1] == '/';
    const size_t name = i + 1 + (end ? 1 : 0);
    if (name < n && IsAsciiLetter(p[name])) {
      BeginTag(end);
      const size_t name_end = NameEnd(p, n, name + 1, false);
      if (name_end == n) {
        consumer().TagOpened();
        state_ = TokenizerState::kTagName;
        return Tag(p, n, name, i);
      }
      name_.AppendLower(p + name, p + name_end, p + n);
      // A tag without attributes, the most common kind.
      if (p[name_end] == '>') return consumer().ShortTag(p, i, name_end + 1, n);
      consumer().TagOpened();
      state_ = TokenizerState::kBeforeAttribute;
      return Tag(p, n, name_end, i);
    }
    consumer().TagOpened();
    consumer().MarkupBytes("<");
    state_ = TokenizerState::kTagOpen;
    return i + 1;
  }

  // The facts of the tag just read and what they open and close.
  void FinishTag() {
    space_pending_ = false;
    state_ = TokenizerState::kData;
    const std::string_view name = name_;
    const auto [id, bits] = kTagIndex.Find(name, name_.Key());
    if (end_tag_) {
      if (raw_end_) {
        raw_end_ = false;
        consumer().EndTag(id, bits, Closed{Closed::Kind::kRawText, 0});
      } else {
        consumer().EndTag(id, bits, open_.Close(name, id, bits));
      }
      return;
    }
    const uint8_t facts = consumer().StartTag(id, bits);
    const bool self_closed = slash_ && (open_.ForeignDepth() > 0 || (bits & kForeign));
    if ((bits & kRawText) && !self_closed) {
      BeginRawText(name);
    } else if (!(bits & kVoid) && !self_closed) {
      if (!open_.Open(name_, id, bits, facts)) consumer().TooDeep();
    }
  }

 private:
  Consumer& consumer() { return static_cast<Consumer&>(*this); }
  const Consumer& consumer() const { return static_cast<const Consumer&>(*this); }

  void Feed(std::string_view input) {
    if (page_ == PageStart::kAsIs) {
      consumer().AsIs(input);
      return;
    }
    const Byte* p = reinterpret_cast<const Byte*>(input.data());
    const size_t n = input.size();
    consumer().OnPiece(p, n);
    size_t i = 0;
    while (i < n && !consumer().Stops()) i = Step(p, n, i);
    consumed_ += n;
  }

  size_t Step(const Byte* p, size_t n, size_t i) {
    switch (state_) {
      case TokenizerState::kData:
        return consumer().Text(p, n, i);
      case TokenizerState::kTagOpen:
        return TagOpen(p[i], i);
      case TokenizerState::kEndTagOpen:
        return EndTagOpen(p[i], i);
      case TokenizerState::kTagName:
      case TokenizerState::kBeforeAttribute:
      case TokenizerState::kAttributeName:
      case TokenizerState::kAfterAttributeName:
      case TokenizerState::kBeforeValue:
      case TokenizerState::kValueQuoted:
      case TokenizerState::kValueUnquoted:
      case TokenizerState::kAfterValue:
        return Tag(p, n, i, i);
      case TokenizerState::kMarkup:
        return Markup(p[i], i);
      case TokenizerState::kMarkupDash:
        return MarkupDash(p[i], i);
      case TokenizerState::kCdataStart:
        return CdataStart(p[i], i);
      case TokenizerState::kComment:
        return Comment(p, n, i);
      case TokenizerState::kBogus:
        return Bogus(p, n, i);
      case TokenizerState::kCdata:
        return Cdata(p[i], i);
      case TokenizerState::kRawText:
        return RawTextUntilEnd(p, n, i);
      case TokenizerState::kPlaintext:
        consumer().RawText(std::string_view(reinterpret_cast<const char*>(p + i), n - i));
        return n;
    }
    return n;
  }

  void MarkupByte(Byte c) {
    const char byte = static_cast<char>(c);
    consumer().MarkupBytes(std::string_view(&byte, 1));
  }

  // ---- markup that is no element

  size_t TagOpen(Byte c, size_t i) {
    if (IsAsciiLetter(c)) {
      BeginTag(false);
      state_ = TokenizerState::kTagName;
      return i;
    }
    if (c == '/') {
      consumer().MarkupBytes("/");
      state_ = TokenizerState::kEndTagOpen;
      return i + 1;
    }
    if (c == '!' || c == '?') {
      consumer().OtherMarkupBegins();
      MarkupByte(c);
      state_ = c == '!' ? TokenizerState::kMarkup : TokenizerState::kBogus;
      return i + 1;
    }
    consumer().LoneLessThan();
    state_ = TokenizerState::kData;
    return i;
  }

  size_t EndTagOpen(Byte c, size_t i) {
    if (IsAsciiLetter(c)) {
      BeginTag(true);
      state_ = TokenizerState::kTagName;
      return i;
    }
    consumer().OtherMarkupBegins();
    MarkupByte(c);
    if (c == '>') {
      EndOther();
    } else {
      state_ = TokenizerState::kBogus;
    }
    return i + 1;
  }

  size_t Markup(Byte c, size_t i) {
    if (c == '-') {
      MarkupByte(c);
      state_ = TokenizerState::kMarkupDash;
      return i + 1;
    }
    if (c == '[' && open_.ForeignDepth() > 0) {
      MarkupByte(c);
      cdata_match_ = 1;
      state_ = TokenizerState::kCdataStart;
      return i + 1;
    }
    state_ = TokenizerState::kBogus;
    return i;
  }

  size_t MarkupDash(Byte c, size_t i) {
    if (c == '-') {
      MarkupByte(c);
      comment_length_ = 0;
      comment_dashes_ = 0;
      comment_bang_ = false;
      consumer().CommentBegins();
      state_ = TokenizerState::kComment;
      return i + 1;
    }
    state_ = TokenizerState::kBogus;
    return i;
  }

  size_t CdataStart(Byte c, size_t i) {
    static constexpr std::string_view kCdata = "[CDATA[";
    if (static_cast<char>(c) != kCdata[cdata_match_]) {
      state_ = TokenizerState::kBogus;
      return i;
    }
    MarkupByte(c);
    if (++cdata_match_ == kCdata.size()) {
      cdata_match_ = 0;
      state_ = TokenizerState::kCdata;
    }
    return i + 1;
  }

  size_t Bogus(const Byte* p, size_t n, size_t i) {
    const void* found = std::memchr(p + i, '>', n - i);
    const size_t end = found ? static_cast<size_t>(static_cast<const Byte*>(found) - p) : n;
    consumer().MarkupBytes(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
    if (end == n) return n;
    consumer().MarkupBytes(">");
    EndOther();
    return end + 1;
  }

  size_t Cdata(Byte c, size_t i) {
    MarkupByte(c);
    if (c == ']') {
      cdata_match_ = std::min<size_t>(cdata_match_ + 1, 2);
    } else if (c == '>' && cdata_match_ == 2) {
      EndOther();
    } else {
      cdata_match_ = 0;
    }
    return i + 1;
  }

  void EndOther() {
    consumer().OtherMarkupEnds();
    state_ = TokenizerState::kData;
  }

  size_t Comment(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      const Byte c = p[i];
      if (comment_length_ == 0 && c == '[') consumer().ConditionalComment();
      if (IsTagSpace(c) && consumer().FoldsCommentSpace()) {
        consumer().CommentSpace(c);
        comment_dashes_ = 0;
        comment_bang_ = false;
        ++comment_length_;
        ++i;
        continue;
      }
      consumer().CommentByte(c);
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
    values_lost_ = false;
    consumer().TagBegins();
  }

  void BeginAttribute(size_t i) {
    after_unquoted_ = false;
    attribute_name_.clear();
    attribute_started_ = false;
    name_recorded_ = false;
    collecting_ = nullptr;
    slash_ = false;
    consumer().AttributeAt(i);
  }

  // The name has ended at "=": picks where its value goes.
  void ChooseCollector() {
    RecordName();
    collecting_ = end_tag_ ? nullptr : consumer().ValueFor(attribute_name_);
    if (collecting_ != nullptr) collecting_->clear();
  }

  void CollectValue(std::string_view part) {
    if (collecting_ == nullptr) return;
    if (collecting_->size() + part.size() > kMaxAttributeValue) {
      values_lost_ = true;
      return;
    }
    collecting_->append(part);
  }

  void RecordName() {
    if (name_recorded_ || end_tag_) return;
    name_recorded_ = true;
    const std::string_view name = attribute_name_;
    if (!name.empty()) consumer().AttributeNamed(name);
  }

  void EndAttribute() {
    RecordName();
    collecting_ = nullptr;
  }

  // The states of a start or end tag, for as long as the tag goes on in the piece.
  // Its bytes are handed over as they stand from p[copy] on, in one go at the tag's
  // end or where whitespace between attributes folds; a run of such whitespace waits
  // from `space` on until what follows it decides whether it becomes a blank.
  size_t Tag(const Byte* p, size_t n, size_t i, size_t copy) {
    constexpr size_t kNone = ~size_t{0};
    size_t space = kNone;
    auto copy_to = [&](size_t to) KNAPPWERK_INLINE {
      if (to > copy) consumer().TagBytes(p + copy, to - copy, p + n);
      copy = to;
    };
    // Ends the whitespace before p[i], handed over as one blank when `blank`.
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
      if (blank) consumer().TagBlank();
    };
    // Tag whitespace at p[i]: handed over with the other bytes where the consumer
    // does not fold it, else held as described above.
    auto spaces = [&](bool hold) KNAPPWERK_INLINE {
      slash_ = false;
      const size_t from = i;
      while (i < n && IsTagSpace(p[i])) ++i;
      if (!consumer().FoldsTagSpace()) return;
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
      consumer().TagRead();
      return i + 1;
    };
    // The tag's structure is the flow of the code; the state is kept only when the
    // piece ends inside the tag, to go on from there with the next one.
    switch (state_) {
      case TokenizerState::kTagName:
        goto tag_name;
      case TokenizerState::kBeforeAttribute:
        goto before_attribute;
      case TokenizerState::kAttributeName:
        goto attribute_name;
      case TokenizerState::kAfterAttributeName:
        goto after_attribute_name;
      case TokenizerState::kBeforeValue:
        goto before_value;
      case TokenizerState::kValueQuoted:
        goto value_quoted;
      case TokenizerState::kValueUnquoted:
        goto value_unquoted;
      case TokenizerState::kAfterValue:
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
    state_ = TokenizerState::kBeforeAttribute;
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
    BeginAttribute(i);
  attribute_name : {
    state_ = TokenizerState::kAttributeName;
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
    state_ = TokenizerState::kAfterAttributeName;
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
    state_ = TokenizerState::kBeforeValue;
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
    state_ = TokenizerState::kValueQuoted;
    const size_t end = QuoteEnd(p, n, i, quote_);
    CollectValue(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
    i = end;
    if (i == n) goto out_of_piece;
    EndAttribute();
    after_unquoted_ = false;
    ++i;
  }
  after_value:
    state_ = TokenizerState::kAfterValue;
    if (i == n) goto out_of_piece;
    if (IsTagSpace(p[i]) || p[i] == '/' || p[i] == '>') goto before_attribute;
    // An attribute straight after a quoted value: copied as it stands.
    BeginAttribute(i);
    goto attribute_name;
  value_unquoted : {
    state_ = TokenizerState::kValueUnquoted;
    const size_t from = i;
    i = UnquotedEnd(p, n, i);
    CollectValue(std::string_view(reinterpret_cast<const char*>(p + from), i - from));
    if (i == n) goto out_of_piece;
    EndAttribute();
    after_unquoted_ = true;
    goto before_attribute;
  }
  out_of_piece:
    // The piece ends inside the tag: what waits is handed over, a held run stays
    // pending.
    copy_to(space != kNone ? space : n);
    return n;
  }

  // ---- raw text

  void BeginRawText(std::string_view name) {
    raw_name_ = "</";
    raw_name_ += name;
    raw_kind_ = name == "style"    ? RawKind::kStyle
                : name == "script" ? RawKind::kScript
                                   : RawKind::kOther;
    script_escape_ = ScriptEscape::kNone;
    recent_.clear();
    consumer().RawTextBegins(name, raw_kind_);
    state_ = name == "plaintext" ? TokenizerState::kPlaintext : TokenizerState::kRawText;
  }

  // Raw text runs to "</name" followed by whitespace, "/" or ">". A script also knows
  // the "<!--" escapes in which a "<script>" hides its "</script>".
  size_t RawTextUntilEnd(const Byte* p, size_t n, size_t i) {
    while (i < n) {
      if (recent_.empty()) {
        const Byte* from = p + i;
        const void* lt = std::memchr(from, '<', n - i);
        size_t end = lt ? static_cast<size_t>(static_cast<const Byte*>(lt) - p) : n;
        if (script_escape_ != ScriptEscape::kNone) {
          const void* dash = std::memchr(from, '-', end - i);
          if (dash) end = static_cast<size_t>(static_cast<const Byte*>(dash) - p);
        }
        consumer().RawText(std::string_view(reinterpret_cast<const char*>(from), end - i));
        i = end;
        if (i == n) return n;
      }
      const Byte c = p[i];
      recent_ += AsciiLower(static_cast<char>(c));
      if (recent_.size() > 16) recent_.erase(0, recent_.size() - 16);
      const bool terminator = IsTagSpace(c) || c == '/' || c == '>';
      const std::string_view before(recent_.data(), recent_.size() - 1);
      if (terminator && before.ends_with(raw_name_) &&
          script_escape_ != ScriptEscape::kDoubleEscaped) {
        // The end tag: what came before its "</name" is the raw text.
        consumer().RawTextEnds();
        recent_.clear();
        BeginTag(true);
        name_.Assign(std::string_view(raw_name_).substr(2));
        raw_end_ = true;
        state_ = TokenizerState::kBeforeAttribute;
        return i;
      }
      consumer().RawText(std::string_view(reinterpret_cast<const char*>(p + i), 1));
      ++i;
      if (raw_kind_ == RawKind::kScript) FollowScriptEscapes(c, terminator, before);
      // Keep watching while a "<" or "-" is recent enough to start a match.
      const size_t lt = recent_.rfind('<');
      const bool near_lt = lt != std::string::npos && recent_.size() - lt <= raw_name_.size() + 1;
      const bool near_dash = script_escape_ != ScriptEscape::kNone && recent_.ends_with("-");
      if (!near_lt && !near_dash && !(recent_.ends_with("--"))) recent_.clear();
    }
    return i;
  }

  void FollowScriptEscapes(Byte c, bool terminator, std::string_view before) {
    if (recent_.ends_with("<!--") && script_escape_ == ScriptEscape::kNone)
      script_escape_ = ScriptEscape::kEscaped;
    if (c == '>' && recent_.ends_with("-->")) script_escape_ = ScriptEscape::kNone;
    if (script_escape_ == ScriptEscape::kEscaped && terminator && before.ends_with("<script"))
      script_escape_ = ScriptEscape::kDoubleEscaped;
    if (script_escape_ == ScriptEscape::kDoubleEscaped && terminator &&
        before.ends_with("</script"))
      script_escape_ = ScriptEscape::kEscaped;
  }

  // Whether the page is read, and its first two bytes until that is known.
  enum class PageStart : uint8_t { kFirstBytes, kRead, kAsIs };
  PageStart page_ = PageStart::kFirstBytes;
  char first_bytes_[2] = {};
  size_t first_count_ = 0;

  TokenizerState state_ = TokenizerState::kData;
  // Bytes of the page before the piece being read, and where the tag being read began.
  size_t consumed_ = 0;
  size_t tag_offset_ = 0;

  // The tag being read.
  bool end_tag_ = false;
  ShortName name_;
  bool slash_ = false;
  // Whitespace between attributes waits for what follows it.
  bool space_pending_ = false;
  bool after_unquoted_ = false;
  char quote_ = '"';
  ShortName attribute_name_;
  bool attribute_started_ = false;
  bool name_recorded_ = false;
  std::string* collecting_ = nullptr;
  bool values_lost_ = false;

  // Comments and CDATA.
  size_t cdata_match_ = 0;
  size_t comment_length_ = 0;
  int comment_dashes_ = 0;
  bool comment_bang_ = false;

  // Raw text.
  std::string raw_name_;
  RawKind raw_kind_ = RawKind::kOther;
  ScriptEscape script_escape_ = ScriptEscape::kNone;
  bool raw_end_ = false;
  std::string recent_;

  OpenElements open_;
};

}  // namespace knappwerk::html
