// The tokens of CSS as the style sheet parser and the style sheet compaction tell them
// apart: runs of whitespace, comments, strings, escapes, unquoted url()s, "<!--" and
// "-->", and single bytes for the rest. Each reading says which of them it knows;
// what it does not know it reads as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace knappwerk::html {

constexpr bool IsCssSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr bool IsCssIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of an escape whose backslash is at `at`: up to six hex digits and one
// whitespace after them (CR LF counting as one), or one other character; nothing
// after a backslash at the end or before a line break.
inline size_t CssEscapeEnd(std::string_view text, size_t at) {
  size_t i = at + 1;
  if (i >= text.size()) return i;
  if (!IsHexDigit(text[i]))
    return (text[i] == '\n' || text[i] == '\r' || text[i] == '\f') ? i : i + 1;
  size_t digits = 0;
  while (i < text.size() && digits < 6 && IsHexDigit(text[i])) ++i, ++digits;
  if (i < text.size() && IsCssSpace(text[i])) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++i;
  }
  return i;
}

enum class CssTokenKind : uint8_t {
  kSpace,    // a run of whitespace
  kComment,  // "/*" to "*/", or to the end
  kString,   // a quote to its closing quote, or to an unescaped line break
  kEscape,
  kUrl,  // url( with an unquoted address, to its ")" or the end
  kCdo,  // "<!--"
  kCdc,  // "-->"
  kByte,
};

struct CssToken {
  CssTokenKind kind;
  size_t begin, end;
  // A string that a line break ended, or an escape of nothing: the line break after
  // it belongs to it.
  bool open_ended = false;

  char First(std::string_view css) const { return css[begin]; }
};

// Which tokens a reading tells apart.
struct CssReading {
  bool comments = true;
  bool escapes = true;
  bool urls = false;
  bool cdo_cdc = false;
};

class CssTokenizer {
 public:
  CssTokenizer(std::string_view css, CssReading reading, size_t at = 0)
      : css_(css), reading_(reading), at_(at) {}

  bool AtEnd() const { return at_ >= css_.size(); }
  size_t At() const { return at_; }

  CssToken Next() {
    const size_t begin = at_;
    const char c = css_[at_];
    CssToken token{CssTokenKind::kByte, begin, begin + 1};
    if (IsCssSpace(c)) {
      size_t end = begin + 1;
      while (end < css_.size() && IsCssSpace(css_[end])) ++end;
      token = {CssTokenKind::kSpace, begin, end};
    } else if (reading_.comments && c == '/' && Follows(begin + 1, "*")) {
      const size_t close = css_.find("*/", begin + 2);
      token = {CssTokenKind::kComment, begin,
               close == std::string_view::npos ? css_.size() : close + 2};
    } else if (c == '"' || c == '\'') {
      token = String(begin);
    } else if (reading_.escapes && c == '\\') {
      const size_t end = CssEscapeEnd(css_, begin);
      token = {CssTokenKind::kEscape, begin, end, end == begin + 1};
    } else if (reading_.urls && (c == 'u' || c == 'U') && UrlAt(begin, token)) {
    } else if (reading_.cdo_cdc && c == '<' && Follows(begin + 1, "!--")) {
      token = {CssTokenKind::kCdo, begin, begin + 4};
    } else if (reading_.cdo_cdc && c == '-' && Follows(begin + 1, "->")) {
      token = {CssTokenKind::kCdc, begin, begin + 3};
    }
    at_ = token.end;
    return token;
  }

 private:
  bool Follows(size_t at, std::string_view text) const { return css_.substr(at).starts_with(text); }

  // After its closing quote, or at an unescaped line break, which ends a bad string.
  CssToken String(size_t begin) const {
    const char quote = css_[begin];
    size_t i = begin + 1;
    while (i < css_.size()) {
      const char c = css_[i];
      if (c == quote) return {CssTokenKind::kString, begin, i + 1};
      if (c == '\n' || c == '\r' || c == '\f') return {CssTokenKind::kString, begin, i, true};
      i += c == '\\' ? 2 : 1;
    }
    return {CssTokenKind::kString, begin, css_.size()};
  }

  // An unquoted url() is one token, whitespace and all.
  bool UrlAt(size_t begin, CssToken& token) const {
    if (begin > 0 && IsCssIdentChar(css_[begin - 1])) return false;
    if (css_.size() - begin < 4) return false;
    for (size_t k = 0; k < 4; ++k) {
      const char c = css_[begin + k];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != "url("[k]) return false;
    }
    size_t j = begin + 4;
    while (j < css_.size() && IsCssSpace(css_[j])) ++j;
    if (j >= css_.size() || css_[j] == '"' || css_[j] == '\'') return false;
    const size_t close = css_.find(')', j);
    token = {CssTokenKind::kUrl, begin, close == std::string_view::npos ? css_.size() : close + 1};
    return true;
  }

  std::string_view css_;
  CssReading reading_;
  size_t at_;
};

}  // namespace knappwerk::html
