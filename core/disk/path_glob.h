// The patterns of --include and --exclude, over the paths below the folder a
// command is given ("site/news/a.html" is "news/a.html" below "site"): "*" and "?"
// within one name, "[a-z]" and "[!0-9]" sets of characters, "\" before a character
// that is to stand for itself, and "**" as a whole name for any number of folders,
// none included. A pattern without "/" is matched against the names alone, in any
// folder; one that begins with "/" against the paths from the folder on; one that
// ends with "/" matches folders only. Letter case counts, as it does for names here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace knappwerk {

class PathGlob {
 public:
  enum class Error {
    kEmpty,           // nothing to match
    kUnclosedSet,     // a "[" without its "]"
    kStarsInName,     // "**" next to other characters of a name
    kTrailingEscape,  // a "\" with nothing after it
  };

  // The pattern of `text`, or what is wrong with it.
  static std::optional<PathGlob> Parse(std::string_view text, Error* error);

  // Whether the file at `path` matches.
  bool MatchesFile(std::string_view path) const;
  // Whether the folder at `path` matches, or everything below it does ("build/**"):
  // an excluded folder is not entered.
  bool MatchesFolder(std::string_view path) const;

 private:
  bool Matches(std::string_view path, bool folder) const;

  std::vector<std::string> names_;  // the pattern's names between its "/"s
  bool anywhere_ = false;           // no "/": the last name of a path alone
  bool folders_only_ = false;
};

}  // namespace knappwerk
