#include "core/html/sheet_collector.h"

#include <algorithm>
#include <string>

#include "core/disk/file_names.h"
#include "core/html/character_references.h"
#include "core/html/tokenizer.h"
#include "core/kernels/byte_words.h"

namespace knappwerk::html {

// A browser looks for the encoding declaration in the first 1024 bytes.
constexpr size_t kDeclarationReach = 1024;

namespace {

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

// What a tag says of the page's encoding: a <meta> with a charset, or with a content
// that names one, within a browser's reach.
class CharsetDeclaration {
 public:
  void TagBegins() {
    content_.clear();
    has_charset_ = false;
  }
  std::string* ValueFor(std::string_view name) { return name == "content" ? &content_ : nullptr; }
  void AttributeNamed(std::string_view name) {
    if (name == "charset") has_charset_ = true;
  }
  bool Declares(TagId id, size_t tag_offset) const {
    static constexpr TagId kMeta = IdOf("meta");
    return id == kMeta && tag_offset < kDeclarationReach && (has_charset_ || NamesCharset());
  }

 private:
  // Whether "charset" stands in the content, in any case.
  bool NamesCharset() const {
    constexpr std::string_view kCharset = "charset";
    for (size_t k = 0; k + kCharset.size() <= content_.size(); ++k) {
      size_t same = 0;
      while (same < kCharset.size() && AsciiLower(content_[k + same]) == kCharset[same]) ++same;
      if (same == kCharset.size()) return true;
    }
    return false;
  }

  std::string content_;
  bool has_charset_ = false;
};

// A byte order mark of UTF-16 makes every byte something else than it seems: such
// a page is copied as it is, and nothing in it counts.
bool Utf16(Byte first, Byte second) {
  return (first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE);
}

// The tokenizer's reading of what the page declares of its encoding, and no more.
class DeclarationReader : public Tokenizer<DeclarationReader> {
 public:
  bool Declared() const { return declared_; }
  // Whether a tag that began within reach is being read, and could still declare.
  bool InTagInReach() const {
    return State() != TokenizerState::kData && State() < TokenizerState::kMarkup &&
           TagOffset() < kDeclarationReach;
  }

 private:
  friend class Tokenizer<DeclarationReader>;

  bool PageStarts(Byte first, Byte second) {
    declared_ = Utf16(first, second) || (first == 0xEF && second == 0xBB);
    return Utf16(first, second);
  }
  bool Stops() const { return declared_; }
  void TagBegins() { charset_.TagBegins(); }
  std::string* ValueFor(std::string_view name) { return charset_.ValueFor(name); }
  void AttributeNamed(std::string_view name) { charset_.AttributeNamed(name); }
  uint8_t StartTag(TagId id, uint16_t bits) {
    if (charset_.Declares(id, TagOffset())) declared_ = true;
    return (bits & kUntouched) ? kFactVerbatim : 0;
  }

  CharsetDeclaration charset_;
  bool declared_ = false;
};

}  // namespace

class SheetCollector : public Tokenizer<SheetCollector> {
 public:
  SheetCollector(StyleRules& rules, const SheetReader& read) : rules_(rules), read_(read) {}

 private:
  friend class Tokenizer<SheetCollector>;

  // ---- the tokenizer's hooks

  // A byte order mark of UTF-16 makes every byte something else than it seems: such
  // a page is copied as it is, and nothing in it counts. One of UTF-8 declares the
  // encoding.
  bool PageStarts(Byte first, Byte second) {
    declared_ = Utf16(first, second) || (first == 0xEF && second == 0xBB);
    return Utf16(first, second);
  }

  void PageEnds() {
    // A browser guesses the encoding of a page that declares none from its bytes,
    // and where they stand: moving them could change its guess.
    if (!declared_ && non_ascii_) rules_.MarkCopyAsIs();
    // A <style> left open runs to the end of the page.
    if (State() == TokenizerState::kRawText && style_ != StyleText::kNone)
      CollectStyle(style_text_);
  }

  void OnPiece(const Byte* p, size_t n) {
    if (!non_ascii_) non_ascii_ = byte_words::HasHighByte(p, n);
  }

  void TagBegins() {
    // Most tags have no value that is collected.
    if (values_collected_) {
      values_collected_ = false;
      rel_.clear();
      href_.clear();
      type_.clear();
    }
    charset_.TagBegins();
    handler_ = false;
    shadow_root_ = false;
  }

  // What links and declares is collected.
  std::string* ValueFor(std::string_view name) {
    std::string* value = nullptr;
    switch (name.size()) {
      case 3:
        if (name == "rel") value = &rel_;
        break;
      case 4:
        if (name == "href") {
          value = &href_;
        } else if (name == "type") {
          value = &type_;
        }
        break;
      case 7:
        return charset_.ValueFor(name);
      default:
        break;
    }
    if (value != nullptr) values_collected_ = true;
    return value;
  }

  void AttributeNamed(std::string_view name) {
    if (name.size() > 2 && name[0] == 'o' && name[1] == 'n') handler_ = true;
    charset_.AttributeNamed(name);
    if (name.starts_with("shadowroot")) shadow_root_ = true;
  }

  uint8_t StartTag(TagId id, uint16_t bits) {
    static constexpr TagId kLink = IdOf("link"), kBase = IdOf("base");
    if (charset_.Declares(id, TagOffset())) declared_ = true;
    if (id == kLink && RelHoldsStylesheet(LowerAscii(rel_))) {
      std::string href = href_;
      if (!DecodeReferences(href)) {
        rules_.MarkNotAllKnown();
      } else {
        rules_.AddLinkedSheet(href, read_);
      }
    }
    // Links would be resolved against another address.
    if (id == kBase && !href_.empty()) rules_.MarkNotAllKnown();
    // A script may show any element inline or read the whitespace itself, and a
    // shadow root has style rules and a layout of its own.
    static constexpr TagId kScript = IdOf("script"), kTemplate = IdOf("template");
    if (handler_ || (id == kScript && RunsAsScript(type_)) || (id == kTemplate && shadow_root_))
      rules_.MarkNotAllKnown();
    return (bits & kUntouched) ? kFactVerbatim : 0;
  }

  void RawTextBegins(std::string_view, RawKind kind) {
    style_ = kind == RawKind::kStyle ? StyleText::kHeld : StyleText::kNone;
    style_text_.clear();
  }

  void RawText(std::string_view text) {
    if (style_ == StyleText::kNone || State() != TokenizerState::kRawText) return;
    // A sheet longer than the page's sheets may be is not held: it makes them not all
    // known. The text holds the end tag's "</style" too.
    if (style_ == StyleText::kHeld &&
        style_text_.size() + text.size() > rules_.SheetRoom() + RawEndName().size()) {
      style_ = StyleText::kTooLong;
      style_text_ = std::string();
    }
    if (style_ == StyleText::kHeld) style_text_.append(text);
  }

  void RawTextEnds() {
    if (style_ != StyleText::kNone) {
      // The text so far ends with the end tag's "</style", which is no CSS.
      const std::string_view css =
          style_ == StyleText::kTooLong
              ? std::string_view()
              : std::string_view(style_text_).substr(0, style_text_.size() - RawEndName().size());
      CollectStyle(css);
    }
    style_text_.clear();
    style_ = StyleText::kNone;
  }

  // ---- the sheets

  void CollectStyle(std::string_view css) {
    if (style_ == StyleText::kTooLong) {
      rules_.MarkNotAllKnown();
    } else {
      rules_.AddSheet(css, std::string(), read_);
    }
  }

  StyleRules& rules_;
  const SheetReader& read_;

  // The tag being read: what links, declares or runs.
  std::string rel_, href_, type_;
  bool values_collected_ = false;
  CharsetDeclaration charset_;
  bool handler_ = false;
  bool shadow_root_ = false;

  // What the page says of its encoding.
  bool declared_ = false;
  bool non_ascii_ = false;

  // A <style>'s text, held up to the room the page's sheets have left.
  enum class StyleText : uint8_t { kNone, kHeld, kTooLong };
  StyleText style_ = StyleText::kNone;
  std::string style_text_;
};

}  // namespace knappwerk::html

namespace knappwerk {

ExactSheetScan::ExactSheetScan(StyleRules& rules, const SheetReader& read)
    : collector_(std::make_unique<html::SheetCollector>(rules, read)) {}

ExactSheetScan::~ExactSheetScan() = default;

void ExactSheetScan::Process(std::string_view input) { collector_->Process(input); }

void ExactSheetScan::Finish() { collector_->Finish(); }

bool DeclaresEncoding(std::string_view page) {
  // Read up to the declaration, within reach, and further only while a tag that
  // began within reach is still read.
  constexpr size_t kPiece = 256;
  html::DeclarationReader reader;
  size_t at = std::min(page.size(), html::kDeclarationReach);
  reader.Process(page.substr(0, at));
  while (at < page.size() && !reader.Declared() && reader.InTagInReach()) {
    reader.Process(page.substr(at, kPiece));
    at += kPiece;
  }
  if (at >= page.size()) reader.Finish();
  return reader.Declared();
}

bool RelHoldsStylesheet(std::string_view rel) {
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && IsTagSpace(static_cast<unsigned char>(rel[i]))) ++i;
    const size_t word = i;
    while (i < rel.size() && !IsTagSpace(static_cast<unsigned char>(rel[i]))) ++i;
    constexpr std::string_view kStylesheet = "stylesheet";
    if (i - word == kStylesheet.size() && LowerAscii(rel.substr(word, i - word)) == kStylesheet)
      return true;
  }
  return false;
}

}  // namespace knappwerk
