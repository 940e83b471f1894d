// A site's workflow on the command line: the dry run and its figures, the check for
// CI, the JSON document, and the files that --include, --exclude, --hidden and
// --follow-links take.
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/byte_stream.h"
#include "core/passes/compressed_size.h"
#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"
#include "tests/core/byte_sources.h"

namespace knappwerk {
namespace {

constexpr char kCompactPage[] = "<p>schon knapp</p>";

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line's blank-separated words.
std::vector<std::string> Words_(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class SiteTest : public CliTest {
 protected:
  SiteTest() {
    temp_.MakeFolder("site/news");
    temp_.Write("site/index.html", kPage);
    temp_.Write("site/news/old.html", kCompactPage);
    std::filesystem::create_symlink("index.html", temp_.Path("site/link.html"));
  }

  // Every entry below the folder with its bytes, inode and modification time.
  std::map<std::string, std::string> Stamped() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.Path())) {
      struct stat st {};
      lstat(entry.path().c_str(), &st);
      entries[entry.path().string()] =
          (S_ISREG(st.st_mode) ? ReadFile(entry.path().string()) : std::string()) + "|" +
          std::to_string(st.st_ino) + "|" + std::to_string(st.st_mtim.tv_nsec);
    }
    return entries;
  }
};

// The dry run shows each page's bytes before and after, and after gzip and brotli,
// with the savings and a line of totals, tells the pages it leaves, and writes
// nothing: no page, backup, record, statistics or settings file.
TEST_F(SiteTest, TheDryRunTellsWhatARunWouldSaveAndWritesNothing) {
  const auto before = Stamped();
  Outcome dry = RunCli(
      {"compact", settings_arg_, "--backup", "--dry-run", "--folder", "site", "--recursive"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Stamped(), before);
  EXPECT_FALSE(temp_.Exists("settings/knappwerk.ini"));

  const std::vector<std::string> lines = Lines(dry.out);
  ASSERT_EQ(lines.size(), 5u) << dry.out;
  EXPECT_EQ(Words_(lines[0]),
            (std::vector<std::string>{"Vorher", "Nachher", "Ersparnis", "gzip", "nachher",
                                      "Ersparnis", "brotli", "nachher", "Ersparnis", "Datei"}));
  const std::string page = kPage, after = Compacted(kPage);
  const CompressedSizes page_before = Measured(page), page_after = Measured(after);
  EXPECT_EQ(Words_(lines[1]),
            (std::vector<std::string>{std::to_string(page.size()), std::to_string(after.size()),
                                      "22.81", "%", std::to_string(page_after.gzip), "16.67", "%",
                                      std::to_string(page_after.brotli), "18.64", "%",
                                      "site/index.html"}));
  EXPECT_TRUE(lines[2].ends_with("  site/news/old.html")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("  2 Dateien, 1 davon würden sich ändern")) << lines[3];
  EXPECT_EQ(lines[4], "site/link.html: eine symbolische Verknüpfung wird nicht verfolgt");
  EXPECT_EQ(page_before, Measured(page));

  // Other levels, as static hosts precompress with.
  Outcome high = RunCli(
      {"compact", settings_arg_, "--dry-run", "--levels", "gzip=9,brotli=11", "site/index.html"});
  ASSERT_EQ(high.status, 0) << high.err;
  const CompressedSizes highest = Measured(after, {9, 11});
  const std::vector<std::string> row = Words_(Lines(high.out).at(1));
  EXPECT_EQ(row.at(4), std::to_string(highest.gzip));
  EXPECT_EQ(row.at(7), std::to_string(highest.brotli));
}

// The check names the pages that would change and fails; once they are compacted it
// passes, and the run that compacted them changed nothing more.
TEST_F(SiteTest, TheCheckFailsWhileAPageWouldChangeAndPassesOnceNoneWould) {
  Outcome check = RunCli({"compact", settings_arg_, "--check", "--folder", "site", "--recursive"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "site/index.html\n1 von 2 Dateien würden sich ändern.\n");
  EXPECT_EQ(temp_.Read("site/index.html"), kPage);

  // The link is left and named, so the run's status is 1.
  ASSERT_EQ(
      RunCli({"compact", settings_arg_, "--no-backup", "--folder", "site", "--recursive"}).status,
      1);
  const auto compacted = Stamped();
  check = RunCli({"compact", settings_arg_, "--check", "--folder", "site", "--recursive"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "Alle 2 Dateien sind schon optimiert.\n");
  EXPECT_EQ(check.err,
            "knappwerk-cli: site/link.html: eine symbolische Verknüpfung wird nicht "
            "verfolgt\n");
  // A second run touches nothing.
  RunCli({"compact", settings_arg_, "--no-backup", "--folder", "site", "--recursive"});
  EXPECT_EQ(Stamped(), compacted);
}

// The JSON document has the form the README gives, for the dry run, the check and a
// real run alike, and stands alone on standard output.
TEST_F(SiteTest, TheJsonDocumentHasItsDocumentedForm) {
  const std::string page = kPage, after = Compacted(kPage);
  const CompressedSizes before_sizes = Measured(page), after_sizes = Measured(after);
  const CompressedSizes compact_sizes = Measured(kCompactPage);
  const auto sizes = [](const char* key, int64_t from, int64_t to) {
    return "      \"" + std::string(key) + "\": {\n        \"before\": " + std::to_string(from) +
           ",\n        \"after\": " + std::to_string(to) + "\n      }";
  };
  const auto totals = [](const char* key, int64_t from, int64_t to) {
    return "    \"" + std::string(key) + "\": {\n      \"before\": " + std::to_string(from) +
           ",\n      \"after\": " + std::to_string(to) + "\n    }";
  };
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"command\": \"dry-run\",\n"
      "  \"options\": {\n"
      "    \"space\": true,\n"
      "    \"thorough\": false,\n"
      "    \"gzip_level\": 6,\n"
      "    \"brotli_level\": 5\n"
      "  },\n"
      "  \"pages\": [\n"
      "    {\n"
      "      \"path\": \"site/index.html\",\n"
      "      \"changed\": true,\n" +
      sizes("raw", page.size(), after.size()) + ",\n" +
      sizes("gzip", before_sizes.gzip, after_sizes.gzip) + ",\n" +
      sizes("brotli", before_sizes.brotli, after_sizes.brotli) +
      "\n"
      "    },\n"
      "    {\n"
      "      \"path\": \"site/link.html\",\n"
      "      \"skipped\": \"link\",\n"
      "      \"reason\": \"eine symbolische Verknüpfung wird nicht verfolgt\"\n"
      "    },\n"
      "    {\n"
      "      \"path\": \"site/news/old.html\",\n"
      "      \"changed\": false,\n" +
      sizes("raw", 18, 18) + ",\n" + sizes("gzip", compact_sizes.gzip, compact_sizes.gzip) + ",\n" +
      sizes("brotli", compact_sizes.brotli, compact_sizes.brotli) +
      "\n"
      "    }\n"
      "  ],\n"
      "  \"totals\": {\n"
      "    \"pages\": 2,\n"
      "    \"changed\": 1,\n"
      "    \"skipped\": 1,\n" +
      totals("raw", page.size() + 18, after.size() + 18) + ",\n" +
      totals("gzip", before_sizes.gzip + compact_sizes.gzip,
             after_sizes.gzip + compact_sizes.gzip) +
      ",\n" +
      totals("brotli", before_sizes.brotli + compact_sizes.brotli,
             after_sizes.brotli + compact_sizes.brotli) +
      "\n"
      "  },\n"
      "  \"ended\": \"complete\"\n"
      "}\n";
  Outcome dry =
      RunCli({"compact", settings_arg_, "--dry-run", "--json", "--folder", "site", "--recursive"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, expected);

  // The check and the run say the same of the pages, the run's "changed" that it
  // replaced the page; neither prints anything else on standard output.
  std::string as_check = expected;
  as_check.replace(as_check.find("dry-run"), 7, "check");
  Outcome check =
      RunCli({"compact", settings_arg_, "--check", "--json", "--folder", "site", "--recursive"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, as_check);
  std::string as_run = expected;
  as_run.replace(as_run.find("dry-run"), 7, "compact");
  as_run.replace(as_run.find("\"thorough\": false,\n"), 19,
                 "\"thorough\": false,\n    \"backup\": false,\n");
  Outcome run = RunCli(
      {"compact", settings_arg_, "--no-backup", "--json", "--folder", "site", "--recursive"});
  EXPECT_EQ(run.status, 1);  // the link is left
  EXPECT_EQ(run.out, as_run);
  EXPECT_EQ(temp_.Read("site/index.html"), after);
}

// A run that an error ends still writes its document, which says so; the error
// follows on standard error and the status is 1.
TEST_F(SiteTest, AJsonDocumentTellsOfARunThatAnErrorEnded) {
  temp_.Write("settings/knappwerk.ini", "[Options]\r\n");
  ASSERT_EQ(chmod(settings_.c_str(), 0444), 0);  // read-only, for root too
  Outcome run = RunCli({"compact", settings_arg_, "--backup", "--json", "site/index.html"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"command\": \"compact\""), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("  \"ended\": \"failed\"\n}\n")) << run.out;
  EXPECT_NE(run.err.find("nach " + settings_ + " kann nicht geschrieben werden"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(temp_.Read("site/index.html"), kPage);
}

// Names that JSON cannot hold as they are come out as valid JSON: quotes, control
// characters and bytes that are no UTF-8.
TEST_F(SiteTest, OddNamesStayValidJson) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  temp_.MakeFolder("odd");
  for (const char* name : {"a \"quoted\" page.html", "tab\there.html", "back\\slash.html",
                           "latin1-\xE4.html", "\xC3\xA4rger.html"})
    temp_.Write(std::string("odd/") + name, kPage);
  Outcome dry = RunCli({"compact", settings_arg_, "--dry-run", "--json", "--folder", "odd"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  Outcome read = RunProgramIn(temp_.Path(), "/usr/bin/python3",
                              {"-c",
                               "import json,sys; d=json.load(sys.stdin); "
                               "print('|'.join(sorted(p['path'] for p in d['pages'])))"},
                              dry.out);
  ASSERT_EQ(read.status, 0) << read.err << dry.out;
  EXPECT_EQ(read.out,
            "odd/a \"quoted\" page.html|odd/back\\slash.html|odd/latin1-\xEF\xBF\xBD.html|"
            "odd/tab\there.html|odd/\xC3\xA4rger.html\n");
}

// Which files --folder takes: the HTML files by default, what --include names instead,
// not what --exclude names (nor the folders it names), hidden ones and links to
// folders inside only when asked for, and never a folder outside.
TEST_F(SiteTest, IncludeExcludeHiddenAndLinksChooseTheFiles) {
  temp_.MakeFolder("tree/news/2024");
  temp_.MakeFolder("tree/vendor");
  temp_.MakeFolder("tree/.git");
  temp_.MakeFolder("elsewhere");
  for (const char* name :
       {"tree/a.html", "tree/b.php", "tree/vendor/x.html", "tree/news/2024/n.html",
        "tree/.git/h.html", "tree/.hidden.html", "elsewhere/far.html"})
    temp_.Write(name, kPage);
  std::filesystem::create_directory_symlink("news", temp_.Path("tree/alias"));
  std::filesystem::create_directory_symlink("../elsewhere", temp_.Path("tree/outside"));
  struct Case {
    std::vector<std::string> options;
    std::set<std::string> taken;
  } cases[] = {
      {{}, {"a.html", "news/2024/n.html", "vendor/x.html"}},
      {{"--exclude", "vendor"}, {"a.html", "news/2024/n.html"}},
      {{"--exclude", "vendor/**"}, {"a.html", "news/2024/n.html"}},
      {{"--exclude", "**/2024/*.html"}, {"a.html", "vendor/x.html"}},
      {{"--include", "*.php"}, {"b.php"}},
      {{"--include", "*.php", "--include", "/*.html"}, {"a.html", "b.php"}},
      {{"--include", "news/**"}, {"news/2024/n.html"}},
      {{"--hidden"},
       {".hidden.html", ".git/h.html", "a.html", "news/2024/n.html", "vendor/x.html"}},
      // A link to a folder inside takes no file twice; one outside is never entered.
      {{"--follow-links"}, {"a.html", "news/2024/n.html", "vendor/x.html"}},
      {{"--follow-links", "--exclude", "news"}, {"a.html", "alias/2024/n.html", "vendor/x.html"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"compact",  settings_arg_, "--check",
                                     "--folder", "tree",        "--recursive"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(::testing::PrintToString(c.options));
    Outcome check = RunCli(args);
    EXPECT_EQ(check.status, 1) << check.err;
    std::vector<std::string> lines = Lines(check.out);
    ASSERT_FALSE(lines.empty());
    lines.pop_back();
    std::set<std::string> taken;
    for (const std::string& line : lines) taken.insert(line.substr(std::string("tree/").size()));
    EXPECT_EQ(taken, c.taken) << check.out;
  }
  EXPECT_EQ(temp_.Read("elsewhere/far.html"), kPage);
}

// The new options' mistakes are usage errors, before anything is read.
TEST_F(SiteTest, WrongPatternsAndLevelsAreUsageErrors) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--include", "[a-z.html", "--folder", "site"}, "--include [a-z.html: „[“ ohne „]“"},
      {{"--exclude", "a**", "--folder", "site"},
       "--exclude a**: „**“ nur als ganzer Name zwischen „/“"},
      {{"--include", "", "--folder", "site"}, "--include: leeres Muster"},
      {{"--include", "*.html", "site/index.html"}, "--include nur mit --folder"},
      {{"--hidden", "site/index.html"}, "--hidden nur mit --folder"},
      {{"--dry-run", "--check", "site/index.html"}, "--dry-run und --check schließen einander aus"},
      {{"--levels", "gzip=9", "site/index.html"},
       "--levels nur mit --dry-run, --check oder --json"},
      {{"--dry-run", "--levels", "gzip=10", "site/index.html"},
       "--levels verlangt gzip=N (1 bis 9) und/oder brotli=N (0 bis 11), etwa "
       "gzip=9,brotli=11"},
      {{"--dry-run", "--levels", "zstd=3", "site/index.html"},
       "--levels verlangt gzip=N (1 bis 9) und/oder brotli=N (0 bis 11), etwa "
       "gzip=9,brotli=11"},
  };
  for (const auto& [options, reason] : cases) {
    std::vector<std::string> args = {"compact", settings_arg_};
    args.insert(args.end(), options.begin(), options.end());
    Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.status, 2) << reason;
    EXPECT_EQ(Lines(outcome.err).at(0), std::string("knappwerk-cli: ") + reason);
  }
  EXPECT_EQ(temp_.Read("site/index.html"), kPage);
}

}  // namespace
}  // namespace knappwerk
