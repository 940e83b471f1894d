/*
 * Reads CSS for the few declarations that change how whitespace around or inside an element
 * behaves, and separately shortens a sheet's own whitespace. SheetParser walks a sheet with one
 * shared position, reduces each selector to its last compound, and files compounds with their
 * effect bits in a StyleRules; EffectsOn later unites the bits of those matching an element.
 * Linked and imported files pass through AddFile, which resolves the path, reads or fetches the
 * parsed sheet, merges it and follows its imports. In doubt the reading leans one way: selectors
 * match too much, unfamiliar values count as having the effect, and a sheet that cannot be read
 * clears all_known_. CompactStyleSheet shares the tokenizer and a few helpers but none of that
 * state.
 */
#include "core/html/style_sheets.h"

#include <algorithm>
#include <array>

#include "core/html/css_tokenizer.h"

namespace knappwerk {
namespace {

using html::CssEscapeEnd;
using html::CssReading;
using html::CssToken;
using html::CssTokenizer;
using html::CssTokenKind;
using html::IsCssIdentChar;
using html::IsCssSpace;
using html::IsHexDigit;

// Internal declaration bits beside the StyleEffect ones.
constexpr uint8_t kDeclaresContent = 16;
// Shares one uint8_t with the StyleEffect bits, so a new effect must not reuse 16 or 32. Both are
// translated or masked off before effects are stored in a compound or returned for a style
// attribute.
constexpr uint8_t kDeclaresMarkersInside = 32;

// A linked sheet has depth 0 and its imports depth 1, so imports are followed down to depth 16;
// one at depth 17 makes the rules not all known.
constexpr int kMaxImportDepth = 16;
// The hrefs whose paths a SheetCache remembers.
constexpr size_t kRememberedPaths = 4096;

// The caller must have checked IsHexDigit: any other byte falls through to the upper-case formula
// and yields a meaningless number. 'B' gives 66 - 65 + 10 = 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Returns a view into the same bytes, so the text passed in must outlive the result.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsCssSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsCssSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The first of `stops` at the top level from `at` (outside strings, comments,
// escapes and brackets), or npos.
size_t FindTopLevel(std::string_view text, size_t at, std::string_view stops) {
  // Round and square brackets count, braces do not. Stops are tested before the depth changes, so
  // a search begun just after "(" can look for its own ")". In "a(b;c);d" the ";" at 3 has depth 1
  // and is passed over, and 6 is returned.
  int depth = 0;
  for (CssTokenizer tokens(text, CssReading{}, at); !tokens.AtEnd();) {
    const CssToken token = tokens.Next();
    if (token.kind != CssTokenKind::kByte) continue;
    const char c = token.First(text);
    if (depth == 0 && stops.find(c) != std::string_view::npos) return token.begin;
    if (c == '(' || c == '[') ++depth;
    // A stray closing bracket is ignored; a negative depth would hide all later stops.
    if ((c == ')' || c == ']') && depth > 0) --depth;
  }
  return std::string_view::npos;
}

// The text without comments (each one a blank), in lower case outside strings. A
// backslash is a byte like any other here.
std::string Plain(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (CssTokenizer tokens(text, CssReading{.escapes = false}); !tokens.AtEnd();) {
    const CssToken token = tokens.Next();
    if (token.kind == CssTokenKind::kComment) {
      plain += ' ';
    } else if (token.kind == CssTokenKind::kString) {
      // Strings keep their case, since a quoted file name or generated text may depend on it.
      plain.append(text.substr(token.begin, token.end - token.begin));
    } else {
      for (size_t k = token.begin; k < token.end; ++k) {
        const char c = text[k];
        plain += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
  }
  return plain;
}

void AppendUtf8(std::string& out, uint32_t code) {
  // Zero, surrogates and codes beyond Unicode's end become the replacement character, as CSS asks
  // for escapes. Otherwise 0xE9, for example, becomes the two bytes C3 A9.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads an identifier at `i` with its escapes decoded, in lower case.
std::string ReadIdent(std::string_view text, size_t& i) {
  // Leaves `i` on the first byte that is not part of the identifier. If there is none at `i`, the
  // result is empty and `i` does not move, so callers that loop must step past the byte
  // themselves.
  std::string ident;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      size_t end = CssEscapeEnd(text, i);
      if (i + 1 < text.size() && IsHexDigit(text[i + 1])) {
        uint32_t code = 0;
        // Stops at the last hex digit, because the escape's end may lie beyond it, past the blank
        // that closes a hex escape.
        for (size_t k = i + 1; k < end && IsHexDigit(text[k]); ++k) {
          code = code * 16 + static_cast<uint32_t>(HexValue(text[k]));
        }
        AppendUtf8(ident, code);
      } else {
        ident.append(text.substr(i + 1, end - i - 1));
      }
      i = end;
      continue;
    }
    if (!IsCssIdentChar(c)) break;
    ident += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    ++i;
  }
  return ident;
}

// The words of a declaration value, split at blanks, commas and slashes.
std::vector<std::string_view> Words(std::string_view value) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (IsCssSpace(value[i]) || value[i] == ',' || value[i] == '/')) ++i;
    size_t start = i;
    while (i < value.size() && !IsCssSpace(value[i]) && value[i] != ',' && value[i] != '/') ++i;
    // Runs of separators yield no empty words; "flex, grid" gives "flex" and "grid".
    if (i > start) words.push_back(value.substr(start, i - start));
  }
  return words;
}

bool AllWordsIn(std::string_view value, std::initializer_list<std::string_view> known) {
  std::vector<std::string_view> words = Words(value);
  // An empty value is not a known one. Callers treat false as "has the effect", so "display:" with
  // nothing after it counts against the element.
  if (words.empty()) return false;
  return std::all_of(words.begin(), words.end(), [&](std::string_view word) {
    return std::find(known.begin(), known.end(), word) != known.end();
  });
}

// The bits of one declaration "name: value" (comments removed, lower case).
uint8_t DeclarationBits(std::string_view declaration) {
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view name = Trim(declaration.substr(0, colon));
  std::string_view value = Trim(declaration.substr(colon + 1));
  // Takes off "!important" so that "block !important" is compared as "block". Priority itself
  // plays no part, because bits are united rather than overridden.
  if (size_t bang = value.rfind('!');
      bang != std::string_view::npos && Trim(value.substr(bang + 1)) == "important") {
    value = Trim(value.substr(0, bang));
  }
  // A value from a variable could be anything.
  const bool computed = value.find("var(") != std::string_view::npos ||
                        value.find("env(") != std::string_view::npos ||
                        value.find("attr(") != std::string_view::npos;
  // The list names the values that keep the element a block; whatever is not on it, such as
  // "inline", "none" or "inherit", sets kNotBlock. "inline flex" fails as well, because each word
  // must be known.
  if (name == "display") {
    if (computed || !AllWordsIn(value, {"block", "list-item", "flex", "grid", "table", "flow-root",
                                        "flow", "-webkit-box", "-moz-box", "-ms-flexbox",
                                        "-webkit-flex", "-ms-grid"})) {
      return kNotBlock;
    }
    return 0;
  }
  if (name == "float")
    return computed || !AllWordsIn(value, {"none", "initial", "unset"}) ? kNotBlock : 0;
  if (name == "position") {
    return computed || !AllWordsIn(value, {"static", "relative", "sticky", "-webkit-sticky",
                                           "initial", "unset"})
               ? kNotBlock
               : 0;
  }
  // "all" resets or inherits display along with the rest, so it counts as not block whatever its
  // value.
  if (name == "all") return kNotBlock;
  // Unlike display and position, "inherit" is accepted here: it adds no preserving of its own.
  // "pre", "pre-wrap" and any unfamiliar word set kPreserved.
  if (name == "white-space") {
    return computed || !AllWordsIn(value, {"normal", "nowrap", "collapse", "wrap", "initial",
                                           "unset", "inherit"})
               ? kPreserved
               : 0;
  }
  if (name == "white-space-collapse" || name == "text-space-collapse" ||
      name == "white-space-trim") {
    return computed || !AllWordsIn(value, {"collapse", "initial", "unset", "inherit"}) ? kPreserved
                                                                                       : 0;
  }
  // No test of `computed` is needed: "var(--x)" is not one of the two known words, so it already
  // counts as content.
  if (name == "content") return AllWordsIn(value, {"none", "normal"}) ? 0 : kDeclaresContent;
  if (name == "list-style" || name == "list-style-position") {
    // A plain substring test, so "square inside" sets the bit, and so does a marker image whose
    // name contains "inside".
    return computed || value.find("inside") != std::string_view::npos ? kDeclaresMarkersInside : 0;
  }
  return 0;
}

// DeclarationBits of a declaration as written. Most declarations set properties
// that do not matter here, told by their name before any copy is made.
uint8_t RawDeclarationBits(std::string_view declaration) {
  const size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view name = Trim(declaration.substr(0, colon));
  const bool plain_name =
      std::all_of(name.begin(), name.end(), [](char c) { return IsCssIdentChar(c); });
  if (plain_name) {
    // Must hold each property name that DeclarationBits tests. One added there but not here would
    // be dropped by the early return and have no effect.
    static constexpr std::string_view kNames[] = {"display",
                                                  "float",
                                                  "position",
                                                  "all",
                                                  "white-space",
                                                  "white-space-collapse",
                                                  "text-space-collapse",
                                                  "white-space-trim",
                                                  "content",
                                                  "list-style",
                                                  "list-style-position"};
    const std::string lower = LowerAscii(name);
    if (std::find(std::begin(kNames), std::end(kNames), lower) == std::end(kNames)) return 0;
  }
  return DeclarationBits(Plain(declaration));
}

// The bits of a declaration list, nested rules left out.
uint8_t DeclarationListBits(std::string_view declarations) {
  uint8_t bits = 0;
  size_t i = 0;
  while (i < declarations.size()) {
    size_t end = FindTopLevel(declarations, i, ";");
    if (end == std::string_view::npos) end = declarations.size();
    // Bits are gathered, not overridden: "display:inline;display:block" still yields kNotBlock,
    // although the later declaration wins in a browser.
    bits |= RawDeclarationBits(declarations.substr(i, end - i));
    // Steps past the ";". After the last declaration this is one beyond the size, which ends the
    // loop.
    i = end + 1;
  }
  return bits;
}

bool IsRemote(std::string_view href) {
  // A path from the site's root counts as remote too, since files are found relative to the page
  // and the root is not known.
  if (href.starts_with("/") || href.starts_with("\\")) return true;
  const size_t colon = href.find(':');
  const size_t slash = href.find('/');
  // A colon before the first slash ends a scheme: "data:text/css" has them at 4 and 9 and is
  // remote, while "img/a:b.css" has the slash first and is a relative path.
  return colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it stays as written: "a%20b" becomes "a b", while "%zz"
    // is unchanged.
    if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
        IsHexDigit(text[i + 2])) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// `relative` joined to the folder of `base` (a path relative to the page), with
// "." and ".." resolved as far as they go.
std::string JoinRelative(const std::string& base, std::string_view relative) {
  // The result doubles as the key of visited_ and of the cache, so different spellings of one file
  // must come out equal. "css/main.css" with "../img/a.css" is joined to "css/../img/a.css" and
  // reduced to "img/a.css".
  const size_t slash = base.rfind('/');
  std::string joined = (slash == std::string::npos ? std::string() : base.substr(0, slash + 1));
  joined.append(relative);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= joined.size()) {
    size_t end = joined.find('/', i);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(i, end - i);
    if (part == "..") {
      // A ".." with no folder left to cancel is kept, so a sheet above the page's folder keeps its
      // path: "../x.css" stays "../x.css".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

}  // namespace

// Reads the rules of one sheet into a StyleRules, and the hrefs of its @imports into
// `imports`, to be followed by the caller.
class SheetParser {
 public:
  // Both references are kept, so the rules and the import list must outlive the parser. Parse may
  // add to rules that already hold other sheets.
  SheetParser(StyleRules& rules, std::vector<std::string>& imports)
      : rules_(rules), imports_(imports) {}

  // `css` is viewed, not copied, and must stay valid until Parse returns. The methods below pass
  // one position `i` by reference, and each leaves it where the next is to go on.
  void Parse(std::string_view css) {
    css_ = css;
    size_t i = 0;
    ParseRuleList(i, false);
  }

 private:
  // The pseudo-element decides which bits count: the element itself takes display and whitespace
  // bits, kBefore and kAfter take generated content, and kOther takes nothing.
  enum class Pseudo { kNone, kBefore, kAfter, kOther };
  struct Target {
    StyleRules::Compound compound;
    Pseudo pseudo = Pseudo::kNone;
  };

  // At-rules whose block is a list of rules to read. Their conditions are not evaluated, so rules
  // under "@media print" count like any other. Blocks of other at-rules, such as @font-face or
  // @keyframes, are skipped whole.
  static bool HoldsRules(std::string_view at_name) {
    static constexpr std::array<std::string_view, 8> kNames = {
        "media",    "supports",      "layer", "container",
        "document", "-moz-document", "scope", "starting-style"};
    return std::find(kNames.begin(), kNames.end(), at_name) != kNames.end();
  }

  // Past whitespace, comments, "<!--" and "-->".
  void SkipSpaceAndComments(size_t& i) const {
    // The tokenizer may already have taken the first token that is not skipped, so `i` is set back
    // to its beginning for the caller.
    for (CssTokenizer tokens(css_, CssReading{.cdo_cdc = true}, i); !tokens.AtEnd();) {
      const CssToken token = tokens.Next();
      if (token.kind != CssTokenKind::kSpace && token.kind != CssTokenKind::kComment &&
          token.kind != CssTokenKind::kCdo && token.kind != CssTokenKind::kCdc) {
        i = token.begin;
        return;
      }
      i = token.end;
    }
  }

  // The end of the block whose "{" is at `at`.
  size_t BlockEnd(size_t at) const {
    // Returns the position after the matching "}", or the end of the sheet for an unclosed block.
    // For "{a{b}c}" the depth goes 2 at position 2, 1 at 4 and 0 at 6, so the result is 7.
    size_t i = at + 1;
    int depth = 1;
    while (i < css_.size()) {
      size_t next = FindTopLevel(css_, i, "{}");
      if (next == std::string_view::npos) return css_.size();
      depth += css_[next] == '{' ? 1 : -1;
      i = next + 1;
      if (depth == 0) return i;
    }
    return css_.size();
  }

  // With `nested`, the "}" that closes the enclosing group is consumed and ends the list; at the
  // top level a stray "}" is stepped over and reading goes on.
  void ParseRuleList(size_t& i, bool nested) {
    while (i < css_.size()) {
      SkipSpaceAndComments(i);
      if (i >= css_.size()) return;
      if (css_[i] == '}') {
        ++i;
        if (nested) return;
        continue;
      }
      if (css_[i] == '@') {
        size_t name_at = i + 1;
        const std::string name = ReadIdent(css_, name_at);
        // An at-rule ends at its ";" or its block, whichever comes first, and also at a "}" that
        // closes the group around it.
        size_t end = FindTopLevel(css_, name_at, ";{}");
        const std::string_view prelude =
            css_.substr(name_at, (end == std::string_view::npos ? css_.size() : end) - name_at);
        // Taken wherever it stands and whatever media condition follows it. A browser may ignore
        // such an import, but following it can merely add rules.
        if (name == "import") Import(prelude);
        if (end == std::string_view::npos) {
          i = css_.size();
        } else if (css_[end] == ';') {
          i = end + 1;
        } else if (css_[end] == '{') {
          if (HoldsRules(name)) {
            i = end + 1;
            ParseRuleList(i, true);
          } else {
            i = BlockEnd(end);
          }
        } else {
          // The "}" belongs to the enclosing group, so it is left for the loop's next turn, which
          // knows whether this list is nested.
          i = end;
        }
        continue;
      }
      size_t end = FindTopLevel(css_, i, "{}");
      if (end == std::string_view::npos) return;
      // A selector without a block, cut off by the group's "}". It is dropped and the brace is
      // left for the next turn.
      if (css_[end] == '}') {
        i = end;
        continue;
      }
      std::vector<Target> targets = Selectors(css_.substr(i, end - i), {});
      i = end + 1;
      ParseDeclarations(i, targets);
    }
  }

  // Starts after the "{" and leaves `i` past the matching "}" or at the end of the sheet. `bits`
  // holds this block's own declarations; nested blocks recurse and file theirs first, which is
  // harmless because the order of compounds does not affect the united effects.
  void ParseDeclarations(size_t& i, const std::vector<Target>& targets) {
    uint8_t bits = 0;
    while (i < css_.size()) {
      SkipSpaceAndComments(i);
      if (i >= css_.size()) break;
      if (css_[i] == '}') {
        ++i;
        break;
      }
      if (css_[i] == ';') {
        ++i;
        continue;
      }
      size_t end = FindTopLevel(css_, i, ";{}");
      if (end != std::string_view::npos && css_[end] == '{') {
        // A nested rule, or a conditional group holding declarations for the same
        // elements.
        const std::string_view prelude = css_.substr(i, end - i);
        i = end + 1;
        if (prelude.starts_with("@")) {
          // "@media" and the like inside a rule carry no selector, so the declarations within
          // apply to the same targets, with the condition taken as met.
          ParseDeclarations(i, targets);
        } else {
          std::vector<Target> nested = Selectors(prelude, targets);
          ParseDeclarations(i, nested);
        }
        continue;
      }
      if (end == std::string_view::npos) end = css_.size();
      bits |= RawDeclarationBits(css_.substr(i, end - i));
      // A ";" is stepped over, but a "}" is left in place so that the loop's next turn ends the
      // block.
      i = end < css_.size() && css_[end] == ';' ? end + 1 : end;
    }
    // A flag for the whole set of rules, raised whichever elements the rule selects.
    if (bits & kDeclaresMarkersInside) rules_.markers_inside_ = true;
    for (const Target& target : targets) {
      uint8_t effects = 0;
      switch (target.pseudo) {
        case Pseudo::kNone:
          effects = bits & (kNotBlock | kPreserved);
          break;
        // The effect is filed under the element that owns the pseudo-element:
        // "li::before{content:'x'}" becomes a compound for "li" with kContentBefore.
        case Pseudo::kBefore:
          effects = (bits & kDeclaresContent) ? kContentBefore : 0;
          break;
        case Pseudo::kAfter:
          effects = (bits & kDeclaresContent) ? kContentAfter : 0;
          break;
        case Pseudo::kOther:
          break;
      }
      if (effects != 0) {
        StyleRules::Compound compound = target.compound;
        compound.effects = effects;
        rules_.AddCompound(std::move(compound));
      }
    }
  }

  // Accepts both forms, url(...) and a bare string. With "\"a.css\" screen" the quote branch takes
  // a.css and leaves the media words out.
  void Import(std::string_view prelude) {
    std::string plain(Trim(prelude));
    std::string href;
    if (LowerAscii(plain).starts_with("url(")) {
      size_t close = plain.find(')');
      // Trim's view points into the temporary made by substr, which lives until the end of this
      // full expression. The std::string must therefore be built here; keeping the view would
      // leave it dangling.
      href = std::string(
          Trim(plain.substr(4, (close == std::string::npos ? plain.size() : close) - 4)));
    } else {
      href = plain;
    }
    if (!href.empty() && (href.front() == '"' || href.front() == '\'')) {
      size_t end = href.find(href.front(), 1);
      href = href.substr(1, (end == std::string::npos ? href.size() : end) - 1);
    } else if (size_t blank = href.find_first_of(" \t\r\n\f"); blank != std::string::npos) {
      href.resize(blank);
    }
    // AddFile passes over an empty href without a word, so an import whose target cannot be made
    // out has to be marked here.
    if (href.empty()) {
      rules_.MarkNotAllKnown();
      return;
    }
    imports_.push_back(std::move(href));
  }

  // The rightmost compound of each selector of the list; `parents` stand for "&".
  std::vector<Target> Selectors(std::string_view prelude, const std::vector<Target>& parents) {
    std::vector<Target> targets;
    // Lower-cases class names and ids as well, so the names in a compound are lower case for
    // comparison with those of an element.
    const std::string plain = Plain(prelude);
    // Looked for anywhere in the list, including inside :not() or an ancestor part, because
    // whitespace left or removed there can change what such a selector matches.
    if (plain.find(":empty") != std::string::npos || plain.find(":blank") != std::string::npos ||
        plain.find("only-whitespace") != std::string::npos) {
      rules_.tests_emptiness_ = true;
    }
    size_t i = 0;
    while (i <= plain.size()) {
      size_t end = FindTopLevel(plain, i, ",");
      if (end == std::string::npos) end = plain.size();
      std::string_view selector = Trim(std::string_view(plain).substr(i, end - i));
      if (!selector.empty()) Rightmost(selector, parents, targets);
      i = end + 1;
    }
    return targets;
  }

  void Rightmost(std::string_view selector, const std::vector<Target>& parents,
                 std::vector<Target>& targets) {
    // The start of the last compound: after the last combinator at the top level.
    size_t start = 0;
    // Blanks and combinators inside brackets do not split the selector, as in "a:not(b > c)". In
    // "ul li > a.x" the start moves past each blank and the ">" and ends at "a.x". Dropping the
    // ancestors makes the rule match more elements, not fewer.
    int depth = 0;
    // The selector has no comments left: a "/*" in it is bytes.
    for (CssTokenizer tokens(selector, CssReading{.comments = false}); !tokens.AtEnd();) {
      const CssToken token = tokens.Next();
      if (token.kind == CssTokenKind::kSpace) {
        if (depth == 0) start = token.end;
        continue;
      }
      if (token.kind != CssTokenKind::kByte) continue;
      const char c = token.First(selector);
      if (c == '(' || c == '[') ++depth;
      if ((c == ')' || c == ']') && depth > 0) --depth;
      if (depth > 0) continue;
      // "||" is the column combinator, while a single "|" separates a namespace from a name and
      // must stay in the compound.
      const bool column = c == '|' && token.end < selector.size() && selector[token.end] == '|';
      if (column) {
        // Consumes the second "|" so that it is not examined on its own; the compound starts one
        // byte after it.
        tokens.Next();
        start = token.end + 1;
      } else if (c == '>' || c == '+' || c == '~') {
        start = token.end;
      }
    }
    std::string_view compound_text = selector.substr(start);
    Target target;
    bool nesting = false;
    size_t i = 0;
    auto& compound = target.compound;
    if (i < compound_text.size() && (IsCssIdentChar(compound_text[i]) || compound_text[i] == '*' ||
                                     compound_text[i] == '\\' || compound_text[i] == '|')) {
      std::string type =
          compound_text[i] == '*' ? (++i, std::string("*")) : ReadIdent(compound_text, i);
      // What was read so far was a namespace prefix: "svg|a" keeps the type "a". The namespace is
      // not compared, so the rule covers that type in any of them.
      if (i < compound_text.size() && compound_text[i] == '|') {
        ++i;
        type = compound_text.substr(i).starts_with("*") ? (++i, std::string("*"))
                                                        : ReadIdent(compound_text, i);
      }
      // An empty type stands for any element, which is how Matches reads it.
      if (type != "*") compound.type = type;
    }
    while (i < compound_text.size()) {
      char c = compound_text[i];
      if (c == '.') {
        ++i;
        compound.classes.push_back(ReadIdent(compound_text, i));
      } else if (c == '#') {
        ++i;
        compound.id = ReadIdent(compound_text, i);
      } else if (c == '[') {
        ++i;
        while (i < compound_text.size() && IsCssSpace(compound_text[i])) ++i;
        std::string name = ReadIdent(compound_text, i);
        // Tells a namespace from the "|=" operator: "[svg|href]" takes "href", while "[lang|=en]"
        // keeps "lang".
        if (i < compound_text.size() && compound_text[i] == '|' &&
            !(i + 1 < compound_text.size() && compound_text[i + 1] == '=')) {
          ++i;
          name = ReadIdent(compound_text, i);
        }
        if (!name.empty()) compound.attributes.push_back(name);
        // The operator and value are skipped, so "[type=text]" asks merely for the presence of
        // "type" and matches more than it says.
        size_t close = FindTopLevel(compound_text, i, "]");
        i = close == std::string_view::npos ? compound_text.size() : close + 1;
      } else if (c == ':') {
        const bool element = compound_text.substr(i).starts_with("::");
        i += element ? 2 : 1;
        const std::string name = ReadIdent(compound_text, i);
        if (i < compound_text.size() && compound_text[i] == '(') {
          // Arguments of functions such as :not(.x) are skipped. The condition is lost, so the
          // compound matches at least what the selector does.
          size_t close = FindTopLevel(compound_text, i + 1, ")");
          i = close == std::string_view::npos ? compound_text.size() : close + 1;
        }
        if (name == "slotted" || name == "host" || name == "part" || name == "host-context") {
          // Rules of a shadow tree reach elements the selector does not name.
          targets.push_back(Target{StyleRules::Compound{}, Pseudo::kNone});
          return;
        }
        // Also reached with a single colon, since ":before" and ":after" are the older spelling of
        // the same pseudo-elements.
        if (name == "before") {
          target.pseudo = Pseudo::kBefore;
        } else if (name == "after") {
          target.pseudo = Pseudo::kAfter;
        } else if (element || name == "first-line" || name == "first-letter") {
          target.pseudo = Pseudo::kOther;
        }
      } else if (c == '&') {
        nesting = true;
        ++i;
      } else {
        // Not understood: the rule may match anything.
        targets.push_back(Target{StyleRules::Compound{}, target.pseudo});
        return;
      }
    }
    // The parent's compound stands in for the whole one, so "&.x" inside ".a" is filed as ".a"
    // without "x", which is wider. Parents that are pseudo-elements are passed over, as "&" cannot
    // stand for those.
    if (nesting && !parents.empty()) {
      for (const Target& parent : parents) {
        if (parent.pseudo != Pseudo::kNone) continue;
        targets.push_back(Target{parent.compound, target.pseudo});
      }
      return;
    }
    // With no parent to stand for, "&" may be any element, so the other conditions are dropped and
    // the compound matches all.
    if (nesting) target.compound = StyleRules::Compound{};
    targets.push_back(std::move(target));
  }

  StyleRules& rules_;
  std::vector<std::string>& imports_;
  std::string_view css_;
};

// Each compound goes into exactly one index, keyed by something an element must have to match: the
// id, else the first class, the type, the first attribute. "p.note" is filed under "note". Indexes
// hold positions in compounds_, so entries there must not be removed or reordered.
void StyleRules::AddCompound(Compound compound) {
  const auto index = static_cast<uint32_t>(compounds_.size());
  if (!compound.attributes.empty()) matches_attributes_ = true;
  if (!compound.id.empty()) {
    by_id_[compound.id].push_back(index);
  } else if (!compound.classes.empty()) {
    by_class_[compound.classes.front()].push_back(index);
  } else if (!compound.type.empty()) {
    by_type_[compound.type].push_back(index);
  } else if (!compound.attributes.empty()) {
    by_attribute_[compound.attributes.front()].push_back(index);
  } else {
    universal_.push_back(index);
  }
  compounds_.push_back(std::move(compound));
}

// An empty field sets no condition. Names are compared byte for byte, so the ElementView must
// carry them in lower case, as the parser stores them.
bool StyleRules::Matches(const Compound& compound, const ElementView& element) const {
  if (!compound.type.empty() && compound.type != element.type) return false;
  if (!compound.id.empty() && compound.id != element.id) return false;
  for (const std::string& name : compound.classes) {
    if (std::find(element.classes.begin(), element.classes.end(), name) == element.classes.end())
      return false;
  }
  for (const std::string& name : compound.attributes) {
    if (std::find(element.attributes.begin(), element.attributes.end(), name) ==
        element.attributes.end())
      return false;
  }
  return true;
}

// Collects candidates from the indexes that the element's own names lead to. AddCompound files a
// compound under one of the names it requires, so no matching compound is missed.
uint8_t StyleRules::EffectsOn(const ElementView& element) const {
  if (compounds_.empty()) return 0;
  uint8_t effects = 0;
  auto check = [&](const std::vector<uint32_t>& candidates) {
    for (uint32_t index : candidates) {
      const Compound& compound = compounds_[index];
      // The cheap test comes first: a compound that would add no new bit is not matched at all.
      if ((effects | compound.effects) != effects && Matches(compound, element))
        effects |= compound.effects;
    }
  };
  auto look_up = [&](const Index& map, std::string_view key) {
    if (map.empty() || key.empty()) return;
    auto found = map.find(key);
    if (found != map.end()) check(found->second);
  };
  check(universal_);
  look_up(by_id_, element.id);
  look_up(by_type_, element.type);
  for (std::string_view name : element.classes) look_up(by_class_, name);
  for (std::string_view name : element.attributes) look_up(by_attribute_, name);
  return effects;
}

bool StyleRules::TakeRoom(size_t bytes) {
  if (bytes > SheetRoom()) {
    // Not read: what it holds is not known.
    all_known_ = false;
    return false;
  }
  // Charged once the sheet is accepted; a refused sheet takes no room, so a smaller one after it
  // can still be read.
  sheet_bytes_ += bytes;
  return true;
}

// For CSS in the page itself: `path` is the base for its imports, which are followed after the
// whole text is parsed and start at depth 1.
void StyleRules::AddSheet(std::string_view css, const std::string& path, const SheetReader& read) {
  if (!TakeRoom(css.size())) return;
  std::vector<std::string> imports;
  SheetParser(*this, imports).Parse(css);
  for (const std::string& href : imports) AddFile(href, path, read, 1);
}

ParsedSheet ReadSheet(const std::string& path, const SheetReader& read) {
  ParsedSheet sheet;
  std::optional<std::string> css = read ? read(path) : std::nullopt;
  // A sheet over the limit is returned before `readable` is set, just like a missing file, and
  // AddFile then marks the rules as not all known.
  if (!css || css->size() > kPageSheetBytes) return sheet;
  sheet.readable = true;
  sheet.size = css->size();
  // Imports are listed but not followed here. That keeps the result independent of the page, so it
  // can be shared through a cache.
  SheetParser(sheet.rules, sheet.imports).Parse(*css);
  return sheet;
}

void StyleRules::AddFile(std::string_view href, const std::string& base, const SheetReader& read,
                         int depth) {
  const auto query =
      std::find_if(href.begin(), href.end(), [](char c) { return c == '?' || c == '#'; });
  // The query and fragment are cut off before percent-decoding, so an encoded "?" in a file name
  // ("%3F") remains part of the path.
  std::string_view bare = href.substr(0, static_cast<size_t>(query - href.begin()));
  if (bare.empty() && href.empty()) return;
  // An href with nothing but a query or fragment names no separate file that could be read, so it
  // counts as unknown, like a remote one.
  if (IsRemote(href) || bare.empty() || depth > kMaxImportDepth) {
    all_known_ = false;
    return;
  }
  // The cache remembers paths by href alone, so it may be asked only when the base is empty; under
  // another base the same href can name a different file.
  const std::string path = cache_ != nullptr && base.empty()
                               ? cache_->PathOf(bare)
                               : JoinRelative(base, PercentDecoded(bare));
  // A sheet imported twice adds nothing new, and a cycle of imports ends here.
  if (!visited_.insert(path).second) return;
  std::shared_ptr<const ParsedSheet> sheet =
      cache_ != nullptr ? cache_->Sheet(path, read)
                        : std::make_shared<const ParsedSheet>(ReadSheet(path, read));
  if (!sheet->readable) {
    all_known_ = false;
    return;
  }
  // The room is charged per page even when the sheet comes from the cache. If it does not fit, its
  // imports are not followed either.
  if (!TakeRoom(sheet->size)) return;
  Merge(sheet->rules);
  for (const std::string& import : sheet->imports) AddFile(import, path, read, depth + 1);
}

void StyleRules::Merge(const StyleRules& other) {
  // Compounds are added one by one because their positions change here; copying the other's
  // indexes would point at the wrong entries. AddCompound also carries matches_attributes_ over.
  for (const Compound& compound : other.compounds_) AddCompound(compound);
  all_known_ = all_known_ && other.all_known_;
  tests_emptiness_ = tests_emptiness_ || other.tests_emptiness_;
  markers_inside_ = markers_inside_ || other.markers_inside_;
}

std::shared_ptr<const ParsedSheet> SheetCache::Sheet(const std::string& path,
                                                     const SheetReader& read) {
  // The mutex guards the maps and the byte count and is not held while a sheet is read, so a slow
  // file holds up just the threads that want that same path.
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = slots_.find(path);
    // A known path is served even when the cache is full; the limit stops new slots, and a path
    // without one is read afresh for each request.
    if (found != slots_.end()) {
      slot = found->second;
    } else if (bytes_ < kCachedSheetBytes) {
      slot = slots_.emplace(path, std::make_shared<Slot>()).first->second;
    }
  }
  if (!slot) return std::make_shared<const ParsedSheet>(ReadSheet(path, read));
  // One thread reads while others wanting the path wait for its result. If the read throws,
  // std::call_once leaves the slot open and the next caller tries again.
  std::call_once(slot->once, [&] {
    slot->sheet = std::make_shared<const ParsedSheet>(ReadSheet(path, read));
    // Locked after the read and inside call_once. Nothing may wait on a slot while holding mutex_,
    // or the two would deadlock here.
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += slot->sheet->size;
  });
  return slot->sheet;
}

// Returns a copy, because a reference into the map would be used after the lock is released.
std::string SheetCache::PathOf(std::string_view href) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = paths_.find(href);
  if (found != paths_.end()) return found->second;
  std::string path = JoinRelative(std::string(), PercentDecoded(href));
  // As many as the run's pages name, up to a bound.
  if (paths_.size() < kRememberedPaths) paths_.emplace(std::string(href), path);
  return path;
}

void StyleRules::AddLinkedSheet(std::string_view href, const SheetReader& read) {
  // Blanks around the attribute's value are not part of the address, and an href left empty names
  // no sheet, so it adds nothing and leaves all_known_ as it is.
  href = Trim(href);
  if (href.empty()) return;
  AddFile(href, std::string(), read, 0);
}

uint8_t StyleAttributeEffects(std::string_view declarations) {
  // The mask drops the internal content and marker bits, which could otherwise be mistaken for
  // effects by the caller.
  return DeclarationListBits(declarations) & (kNotBlock | kPreserved);
}

// Whitespace runs are dropped beside punctuation and shortened to one byte elsewhere; other tokens
// are copied unchanged. "a , b { color : red ; }" becomes "a,b{color:red;}", whereas "a :hover"
// keeps its blank, because without it the selector would mean something else.
std::string CompactStyleSheet(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  // One entry per open block: true for a block of declarations.
  std::vector<bool> blocks;
  // Start of the current selector, declaration or at-rule: just after the last "{", "}" or ";".
  // The text from here to a colon is the candidate property name.
  size_t item_start = 0;
  // The first colon of an item can end a property name; later ones belong to the value, so blanks
  // beside them are treated as ordinary ones.
  bool colon_seen = false;
  // Inside the value of a custom property, which scripts can read as text. Runs there are
  // shortened but not removed beside punctuation.
  bool custom_value = false;
  bool after_declaration_colon = false;
  // The last byte written was "{", "}", ";" or "," as CSS punctuation, not in a
  // string, comment or escape.
  bool after_punctuation = false;
  bool keep_next_run = false;

  auto in_declarations = [&] { return !blocks.empty() && blocks.back(); };
  auto item_has_block = [&](size_t from) {
    // In a nested list, "a:hover{" and "color:red;" look alike up to the colon; which of "{", "}"
    // or ";" comes first afterwards tells a rule from a declaration.
    size_t stop = FindTopLevel(css, from, "{};");
    return stop != std::string_view::npos && css[stop] == '{';
  };
  // Whether the ":" at `at` ends a plain property name of a declaration.
  auto declaration_colon = [&](size_t at, std::string_view name) {
    if (!in_declarations() || colon_seen) return false;
    name = Trim(name);
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
        }))
      return false;
    return !item_has_block(at + 1);
  };
  auto punctuation = [](char c) { return c == '{' || c == '}' || c == ';' || c == ','; };

  // With `urls`, an unquoted url() arrives as one token, so a ";" or "," in the address is not
  // taken for punctuation.
  for (CssTokenizer tokens(css, CssReading{.urls = true}); !tokens.AtEnd();) {
    const CssToken token = tokens.Next();
    const size_t i = token.begin;
    const std::string_view text = css.substr(i, token.end - i);
    if (token.kind == CssTokenKind::kSpace) {
      const size_t end = token.end;
      if (keep_next_run) {
        // The line break ends a string that lacks its closing quote, or stands after a
        // lone backslash: it stays as it is.
        keep_next_run = false;
        out.append(text);
        continue;
      }
      // A run containing a line break becomes a line feed, any other a single blank.
      const bool line_break = text.find_first_of("\n\r\f") != std::string_view::npos;
      const char next = end < css.size() ? css[end] : '\0';
      // Runs at the very start and end of the sheet separate nothing.
      bool drop = out.empty() || end == css.size();
      if (!custom_value) {
        drop = drop || after_punctuation || punctuation(next) || after_declaration_colon;
        // The blank before a colon goes only if that colon ends a property name. A custom property
        // keeps it, since the test for "--" excludes it.
        if (next == ':' && declaration_colon(end, css.substr(item_start, i - item_start)) &&
            !Trim(css.substr(item_start, i - item_start)).starts_with("--")) {
          drop = true;
        }
      }
      if (!drop) out += line_break ? '\n' : ' ';
      continue;
    }
    // Both flags describe the token just before a run, so any other token clears them; the code
    // below sets them again where they apply.
    after_declaration_colon = false;
    after_punctuation = false;
    if (token.kind != CssTokenKind::kByte) {
      // Comments, strings, escapes and unquoted url()s stay as they are.
      out.append(text);
      if (token.kind == CssTokenKind::kString || token.kind == CssTokenKind::kEscape)
        keep_next_run = token.open_ended;
      continue;
    }
    const char c = text[0];
    switch (c) {
      case '{': {
        const std::string_view prelude = Trim(css.substr(item_start, i - item_start));
        bool declarations = true;
        // At the level of rules, these at-rules and the keyframes kinds hold rules, so a colon
        // inside belongs to a selector. Inside a declaration block the same at-rules hold
        // declarations, as in "a{@media print{color:red}}", and the flag stays true. An at-rule
        // added to HoldsRules belongs here as well.
        if (!in_declarations() && prelude.starts_with("@")) {
          size_t name_at = 1;
          const std::string name = ReadIdent(prelude, name_at);
          declarations =
              !(name == "media" || name == "supports" || name == "layer" || name == "container" ||
                name == "document" || name == "-moz-document" || name == "scope" ||
                name == "starting-style" || name.ends_with("keyframes"));
        }
        blocks.push_back(declarations);
        item_start = i + 1;
        colon_seen = false;
        custom_value = false;
        break;
      }
      case '}':
        // A "}" without an open block is copied but closes nothing.
        if (!blocks.empty()) blocks.pop_back();
        item_start = i + 1;
        colon_seen = false;
        custom_value = false;
        break;
      case ';':
        item_start = i + 1;
        colon_seen = false;
        custom_value = false;
        break;
      case ':':
        // Must run before colon_seen is set, because declaration_colon refuses any colon after the
        // first.
        if (declaration_colon(i, css.substr(item_start, i - item_start))) {
          custom_value = Trim(css.substr(item_start, i - item_start)).starts_with("--");
          after_declaration_colon = !custom_value;
        }
        if (in_declarations()) colon_seen = true;
        break;
      default:
        break;
    }
    // Set after the switch and the clearing above, so it describes the byte about to be written
    // when the next run is judged.
    after_punctuation = punctuation(c);
    out += c;
  }
  return out;
}

}  // namespace knappwerk
