/*
 * Pins the pure name rules that the commands build on: extension and backup name, record key, path
 * splitting, masks, sort order and literal patterns. The functions get strings and the tests touch
 * no disk, so most are tables of inputs and expected results. Records are found by exact key, so a
 * change to the backup or key rule would cut existing records off from their backups.
 */
#include "core/disk/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace knappwerk {
namespace {

// The extension starts at the last dot of the last path component. The dot in dir.d/page therefore
// does not count, and .profile is all extension, which leaves .bak as its backup name.
TEST(FileNames, ExtensionRuleAndBackupNames) {
  struct Case {
    const char* name;
    const char* extension;
    const char* backup;
  } cases[] = {
      {"index.html", ".html", "index.bak"},
      {"a.b.htm", ".htm", "a.b.bak"},
      {"README", "", "README.bak"},
      {".profile", ".profile", ".bak"},
      {"dir.d/page", "", "dir.d/page.bak"},
      {"name.", ".", "name.bak"},
      {"my page.shtml", ".shtml", "my page.bak"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionOf(c.name), c.extension) << c.name;
    EXPECT_EQ(BackupName(c.name), c.backup) << c.name;
  }
}

TEST(FileNames, RecordKeysKeepTheRootsDoubleSlash) {
  EXPECT_EQ(BackupRecordKey("/home/u/web", "index.html"), "/home/u/web/index.bak");
  // Folder, slash and backup name are joined without merging slashes: "/" + "/" + "start.bak".
  EXPECT_EQ(BackupRecordKey("/", "start.htm"), "//start.bak");
}

// A bare name lies in ".", and a name directly under the root keeps "/" as its folder rather than
// an empty string.
TEST(FileNames, SplitPathGivesTheFolderAndTheLastName) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"page.html", ".", "page.html"},     {"web/page.html", "web", "page.html"},
      {"/page.html", "/", "page.html"},    {"/a/b/page.html", "/a/b", "page.html"},
      {"../page.html", "..", "page.html"},
  };
  for (const auto& [path, folder, name] : cases) {
    const PathParts parts = SplitPath(path);
    EXPECT_EQ(parts.folder, folder) << path;
    EXPECT_EQ(parts.name, name) << path;
  }
}

// One matching mask of those between the semicolons is enough, and it must cover the whole name,
// so page.bak.txt fails *.bak. A ? takes exactly one character, and *.* also accepts names without
// a dot.
TEST(FileNames, MasksMatchIgnoringAsciiCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"index.html", "*.htm*;*.shtm*", true},
      {"INDEX.HTM", "*.htm*;*.shtm*", true},
      {"page.shtml", "*.htm*;*.shtm*", true},
      {"page.txt", "*.htm*;*.shtm*", false},
      {"~~~~~~~1.html", "*.htm*;*.shtm*", true},
      {"README", "*.*", true},
      {"a.b", "*.*", true},
      {"page.bak", "*.bak", true},
      {"page.bak.txt", "*.bak", false},
      {"ab.bak", "a?.bak", true},
      {"abc.bak", "a?.bak", false},
      {"\xc4rger.html", "\xe4rger.html", false},  // only ASCII letters fold
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name;
}

TEST(FileNames, ListsSortIgnoringCaseWithByteOrderForTies) {
  std::vector<std::string> names = {"b.html", "Index.htm", "A.html", "a.html", "index.htm", "a"};
  // The byte order for ties makes the result unique, which std::sort needs here because it does
  // not keep equal elements in their order. A.html comes before a.html because A is the smaller
  // byte.
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return NameLess(x, y); });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "A.html", "a.html", "b.html", "Index.htm",
                                             "index.htm"}));
}

TEST(FileNames, LiteralPartsMatchOnlyThemselves) {
  NamePattern star = NamePattern::Literal("*").Append(NamePattern::Wildcards(".htm*"));
  EXPECT_TRUE(star.Matches("*.html"));
  EXPECT_FALSE(star.Matches("index.html"));
  NamePattern question = NamePattern::Literal("a?.bak");
  EXPECT_TRUE(question.Matches("a?.bak"));
  EXPECT_FALSE(question.Matches("ab.bak"));
  // Another letter case is another file, which making room must not delete.
  EXPECT_FALSE(question.Matches("A?.BAK"));
  // Letter case counts in literal parts only; the wildcard part still ignores it.
  EXPECT_TRUE(
      NamePattern::Literal("page").Append(NamePattern::Wildcards(".htm*")).Matches("page.HTML"));
  EXPECT_FALSE(NamePattern::Literal("[ab].bak").Matches("a.bak"));
}

}  // namespace
}  // namespace knappwerk
