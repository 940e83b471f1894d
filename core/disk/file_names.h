// Names as the program forms them: the extension rule, backup names, record keys,
// paths in the shown folder, and the wildcard patterns of masks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace knappwerk {

// The extension begins at the last "." that no "/" follows; empty when there is none.
std::string_view ExtensionOf(std::string_view name);
// `name` without its extension.
std::string_view BaseNameOf(std::string_view name);
// Replaces the extension, or appends `extension` to a name without one.
std::string ChangeExtension(std::string_view name, std::string_view extension);
// "index.html" gives "index.bak".
std::string BackupName(std::string_view item);
// folder + "/" + name; in the root folder "/" this gives "//name", as the records hold it.
std::string JoinPath(std::string_view folder, std::string_view name);
// A path's folder and its last name: "a/b.html" gives "a" and "b.html", "/b.html"
// gives "/" and "b.html", and a bare name lies in ".".
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts SplitPath(std::string_view path);
// The key of an item's backup record: JoinPath(folder, BackupName(item)).
std::string BackupRecordKey(std::string_view folder, std::string_view item);

// A file-name pattern with "*" and "?" wildcards, matched ignoring ASCII letter case.
// Parts added with Literal() match only themselves, whatever characters they hold,
// and in their own letter case: names that differ in case are different files here.
class NamePattern {
 public:
  NamePattern() = default;
  static NamePattern Wildcards(std::string_view text);
  static NamePattern Literal(std::string_view text);
  NamePattern& Append(const NamePattern& other);

  bool Matches(std::string_view name) const;

 private:
  enum class Kind : unsigned char { kChar, kExactChar, kAnyOne, kAnyRun };
  struct Token {
    Kind kind;
    char c;
  };
  static bool Accepts(const Token& token, char c);

  std::vector<Token> tokens_;
};

// The order of the file and folder lists: by name ignoring ASCII letter case, names
// that differ only in case in byte order.
bool NameLess(std::string_view a, std::string_view b);

// A mask of ";"-separated wildcard patterns such as "*.htm*;*.shtm*".
bool MatchesMask(std::string_view name, std::string_view mask);
// The masks of the file list's "HTML-Dateien" and "Bak-Dateien".
inline constexpr char kHtmlMask[] = "*.htm*;*.shtm*";
inline constexpr char kBackupMask[] = "*.bak";

// ASCII lower case, as record keys, file names and markup names are compared
// ignoring letter case.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string LowerAscii(std::string_view text);

}  // namespace knappwerk
