#include "core/disk/path_glob.h"

#include <gtest/gtest.h>

namespace knappwerk {
namespace {

PathGlob Glob(std::string_view text) {
  PathGlob::Error error{};
  std::optional<PathGlob> glob = PathGlob::Parse(text, &error);
  EXPECT_TRUE(glob) << text;
  return glob ? *glob : *PathGlob::Parse("?", &error);
}

TEST(PathGlob, MatchesThePathsBelowTheFolder) {
  struct Case {
    const char* pattern;
    const char* path;
    bool file;    // MatchesFile
    bool folder;  // MatchesFolder for the same path
  } cases[] = {
      // Without "/", the name alone, in any folder.
      {"*.html", "a.html", true, true},
      {"*.html", "news/2024/a.html", true, true},
      {"*.html", "a.htm", false, false},
      {"*.html", "A.HTML", false, false},
      {"draft-?.htm", "old/draft-1.htm", true, true},
      {"draft-?.htm", "old/draft-10.htm", false, false},
      {"[a-c]*.html", "news/b.html", true, true},
      {"[!a-c]*.html", "news/b.html", false, false},
      {"[!a-c]*.html", "news/d.html", true, true},
      {"\\[1\\].html", "[1].html", true, true},
      {"\\*.html", "x.html", false, false},
      // With "/", the path from the folder on; "*" stays within one name.
      {"news/*.html", "news/a.html", true, true},
      {"news/*.html", "news/2024/a.html", false, false},
      {"news/*.html", "old/news/a.html", false, false},
      {"/index.html", "index.html", true, true},
      {"/index.html", "en/index.html", false, false},
      // "**" takes any number of folders, none included.
      {"news/**/*.html", "news/a.html", true, true},
      {"news/**/*.html", "news/2024/05/a.html", true, true},
      {"**/drafts/**", "site/drafts/x/a.html", true, true},
      {"**/drafts/**", "drafts/a.html", true, true},
      {"**", "a/b/c.html", true, true},
      // "dir/**" takes the folder itself too, so that it is not entered at all.
      {"build/**", "build", false, true},
      {"build/**", "builds", false, false},
      {"build/**", "src/build", false, false},
      // A trailing "/" matches folders only, in any folder when that is all.
      {"vendor/", "vendor", false, true},
      {"vendor/", "lib/vendor", false, true},
      {"vendor/", "vendor.html", false, false},
  };
  for (const Case& c : cases) {
    const PathGlob glob = Glob(c.pattern);
    EXPECT_EQ(glob.MatchesFile(c.path), c.file) << c.pattern << " on " << c.path;
    EXPECT_EQ(glob.MatchesFolder(c.path), c.folder) << c.pattern << " on folder " << c.path;
  }
}

TEST(PathGlob, APatternThatIsNotWellFormedSaysWhy) {
  const std::pair<const char*, PathGlob::Error> cases[] = {
      {"", PathGlob::Error::kEmpty},
      {"/", PathGlob::Error::kEmpty},
      {"//", PathGlob::Error::kEmpty},
      {"[a-z.html", PathGlob::Error::kUnclosedSet},
      {"news/[!", PathGlob::Error::kUnclosedSet},
      {"a**/x", PathGlob::Error::kStarsInName},
      {"news/**.html", PathGlob::Error::kStarsInName},
      {"page\\", PathGlob::Error::kTrailingEscape},
  };
  for (const auto& [text, expected] : cases) {
    PathGlob::Error error{};
    EXPECT_FALSE(PathGlob::Parse(text, &error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
  // A "]" first in a set stands for itself.
  EXPECT_TRUE(Glob("[]x].html").MatchesFile("].html"));
}

}  // namespace
}  // namespace knappwerk
