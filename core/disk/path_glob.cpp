#include "core/disk/path_glob.h"

namespace knappwerk {
namespace {

std::vector<std::string_view> SplitNames(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (slash != 0) names.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// Where the set that begins at `at` (after its "[") ends, at its "]"; npos when it
// does not. A "]" first in the set stands for itself.
size_t SetEnd(std::string_view pattern, size_t at) {
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  for (; at < pattern.size(); ++at) {
    if (pattern[at] == '\\') {
      ++at;
    } else if (pattern[at] == ']') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Whether `c` is in the set between `begin` and `end` (its "]").
bool InSet(std::string_view pattern, size_t begin, size_t end, char c) {
  bool negated = false;
  if (pattern[begin] == '!' || pattern[begin] == '^') {
    negated = true;
    ++begin;
  }
  bool found = false;
  for (size_t at = begin; at < end; ++at) {
    char low = pattern[at];
    if (low == '\\') low = pattern[++at];
    char high = low;
    if (at + 2 < end && pattern[at + 1] == '-') {
      high = pattern[at + 2];
      if (high == '\\') high = pattern[++at + 2];
      at += 2;
    }
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(low) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))
      found = true;
  }
  return found != negated;
}

// One name against one name of the pattern: "*", "?", sets and escapes.
bool NameMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = ++p;
        resume = n;
        continue;
      }
      if (c == '?') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        const size_t end = SetEnd(pattern, p + 1);
        if (InSet(pattern, p + 1, end, name[n])) {
          p = end + 1;
          ++n;
          continue;
        }
      } else {
        const char literal = c == '\\' ? pattern[p + 1] : c;
        if (literal == name[n]) {
          p += c == '\\' ? 2 : 1;
          ++n;
          continue;
        }
      }
    }
    // A mismatch: the last "*" takes one more character, if there was one.
    if (star == std::string_view::npos) return false;
    p = star;
    n = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The pattern's names from `p` against the path's names from `n`; "**" takes any
// number of them, at the end at least one: "news/**" is what lies in news.
bool NamesMatch(const std::vector<std::string>& pattern, size_t p,
                const std::vector<std::string_view>& path, size_t n) {
  if (p == pattern.size()) return n == path.size();
  if (pattern[p] == "**") {
    const bool last = p + 1 == pattern.size();
    for (size_t skip = last ? n + 1 : n; skip <= path.size(); ++skip) {
      if (NamesMatch(pattern, p + 1, path, skip)) return true;
    }
    return false;
  }
  return n < path.size() && NameMatches(pattern[p], path[n]) &&
         NamesMatch(pattern, p + 1, path, n + 1);
}

}  // namespace

std::optional<PathGlob> PathGlob::Parse(std::string_view text, Error* error) {
  PathGlob glob;
  glob.folders_only_ = text.size() > 1 && text.back() == '/';
  if (glob.folders_only_) text.remove_suffix(1);
  glob.anywhere_ = text.find('/') == std::string_view::npos;
  for (std::string_view name : SplitNames(text)) {
    for (size_t at = 0; at < name.size(); ++at) {
      if (name[at] == '\\') {
        if (++at == name.size()) return *error = Error::kTrailingEscape, std::nullopt;
      } else if (name[at] == '[') {
        const size_t end = SetEnd(name, at + 1);
        if (end == std::string_view::npos) return *error = Error::kUnclosedSet, std::nullopt;
        at = end;
      }
    }
    if (name != "**" && name.find("**") != std::string_view::npos)
      return *error = Error::kStarsInName, std::nullopt;
    glob.names_.emplace_back(name);
  }
  if (glob.names_.empty()) return *error = Error::kEmpty, std::nullopt;
  return glob;
}

bool PathGlob::Matches(std::string_view path, bool folder) const {
  if (folders_only_ && !folder) return false;
  const std::vector<std::string_view> names = SplitNames(path);
  if (anywhere_) return !names.empty() && NamesMatch(names_, 0, {names.back()}, 0);
  if (NamesMatch(names_, 0, names, 0)) return true;
  // "build/**" takes the folder build itself too: nothing of it is entered.
  return folder && names_.size() > 1 && names_.back() == "**" &&
         NamesMatch({names_.begin(), names_.end() - 1}, 0, names, 0);
}

bool PathGlob::MatchesFile(std::string_view path) const { return Matches(path, false); }
bool PathGlob::MatchesFolder(std::string_view path) const { return Matches(path, true); }

}  // namespace knappwerk
