/*
 * Takes names and paths apart, builds backup names and record keys from them, and matches and
 * orders names. The extension rule in ExtensionOf carries BaseNameOf, ChangeExtension, BackupName
 * and BackupRecordKey, so a change there reaches the record keys too. Masks are split at ";" and
 * turned into token lists, which Matches walks along the name.
 */
#include "core/disk/file_names.h"

#include <algorithm>

namespace knappwerk {
namespace {

// Bytes from 0x80 up pass unchanged, so the two cases of a UTF-8 umlaut stay different letters.
unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  // Searching for both characters lets the later one decide: in "a.b/c" the "/" is found, so the
  // folder's dot starts no extension. ".bak" alone is all extension, with an empty base name.
  auto dot = name.find_last_of("./");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

std::string_view BaseNameOf(std::string_view name) {
  return name.substr(0, name.size() - ExtensionOf(name).size());
}

std::string ChangeExtension(std::string_view name, std::string_view extension) {
  std::string result(BaseNameOf(name));
  result += extension;
  return result;
}

// Only the last extension is replaced: "index.htm" and "index.html" both give "index.bak".
std::string BackupName(std::string_view item) { return ChangeExtension(item, ".bak"); }

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

PathParts SplitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  // A slash at position 0 is kept as the folder, which would otherwise come out empty. "a/b/"
  // gives "a/b" and an empty name.
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

std::string BackupRecordKey(std::string_view folder, std::string_view item) {
  return JoinPath(folder, BackupName(item));
}

NamePattern NamePattern::Wildcards(std::string_view text) {
  NamePattern pattern;
  for (char c : text) {
    Kind kind = c == '*' ? Kind::kAnyRun : c == '?' ? Kind::kAnyOne : Kind::kChar;
    pattern.tokens_.push_back({kind, c});
  }
  return pattern;
}

NamePattern NamePattern::Literal(std::string_view text) {
  NamePattern pattern;
  for (char c : text) pattern.tokens_.push_back({Kind::kExactChar, c});
  return pattern;
}

// Tokens keep their kind, so one pattern can mix both rules: Literal("A") with Wildcards(".htm*")
// appended matches "A.HTML" but not "a.html".
NamePattern& NamePattern::Append(const NamePattern& other) {
  tokens_.insert(tokens_.end(), other.tokens_.begin(), other.tokens_.end());
  return *this;
}

bool NamePattern::Accepts(const Token& token, char c) {
  switch (token.kind) {
    case Kind::kAnyOne:
      return true;
    case Kind::kExactChar:
      return token.c == c;
    case Kind::kChar:
      return FoldCase(token.c) == FoldCase(static_cast<unsigned char>(c));
    // Matches handles a run itself before it asks here, since a run may also take no character.
    case Kind::kAnyRun:
      break;
  }
  return false;
}

bool NamePattern::Matches(std::string_view name) const {
  // Iterative wildcard match with backtracking to the last "*": linear in practice.
  size_t t = 0, n = 0;
  size_t star_token = std::string::npos, star_name = 0;
  while (n < name.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Kind::kAnyRun) {
      // The run takes nothing at first; star_name remembers where it began, for the retry below.
      star_token = t++;
      star_name = n;
    } else if (t < tokens_.size() && Accepts(tokens_[t], name[n])) {
      ++t;
      ++n;
    } else if (star_token != std::string::npos) {
      // The latest run takes one more character and the tokens after it start over. With "*.bak"
      // on "a.b.bak", the try at the first dot fails at the second one, and the run grows until it
      // holds "a.b".
      t = star_token + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Kind::kAnyRun) ++t;
  // The name is used up here, so the pattern must be too, apart from the ending allowed below:
  // "index" under "*.*" stops with t at the dot. A dot from Literal() is kExactChar and does not
  // count for that.
  if (t == tokens_.size()) return true;
  // A mask ending in ".*" also matches a name without any extension, so that the
  // list's mask "*.*" shows every file.
  return t + 2 == tokens_.size() && tokens_[t].kind == Kind::kChar && tokens_[t].c == '.' &&
         tokens_[t + 1].kind == Kind::kAnyRun;
}

bool NameLess(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // A name that begins another comes first. The byte comparison settles names differing only in
  // case, "A.htm" before "a.htm", so that only identical names rank equal and the sorted order is
  // fixed.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  while (true) {
    auto end = mask.find(';');
    // Without a further ";", end is npos and substr takes the whole rest. An empty part has no
    // tokens and matches only an empty name.
    if (NamePattern::Wildcards(mask.substr(0, end)).Matches(name)) return true;
    if (end == std::string_view::npos) return false;
    mask.remove_prefix(end + 1);
  }
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

}  // namespace knappwerk
