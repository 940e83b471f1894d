#include "core/html/style_sheet_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/html/thorough_pass.h"
#include "tests/core/html/memory_sheets.h"

namespace knappwerk {
namespace {

// The sheets beside the fixtures: list items shown inline, a class that keeps its
// whitespace, and one imported by another.
const SheetReader& SiteSheets() {
  static const SheetReader read = Sheets({
      {"site.css", "li { display: inline } .p { white-space: pre }"},
      {"imp.css", "@import 'inner.css';"},
      {"inner.css", "p.x { display: inline }"},
  });
  return read;
}

// The rules of the tokenizer's own reading.
StyleRules Exact(std::string_view page, const SheetReader& read) {
  StyleRules rules;
  ExactSheetScan scan(rules, read);
  scan.Process(page);
  scan.Finish();
  return rules;
}

// What the pass makes of the page with the rules of either scan.
struct Outputs {
  std::string fast, exact;
};

Outputs BothScans(const std::string& page, const SheetReader& read) {
  return {ThoroughPass(page, ScanStyleSheets(page, read)), ThoroughPass(page, Exact(page, read))};
}

// Hands out the page in pieces of `piece` bytes.
class PieceSource : public ByteSource {
 public:
  PieceSource(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t got = std::min({size, piece_, text_.size()});
    std::copy_n(text_.data(), got, buffer);
    text_.remove_prefix(got);
    return got;
  }

 private:
  std::string_view text_;
  size_t piece_;
};

// Whitespace that the rules of each head decide: runs at list items and paragraphs,
// a class that keeps its whitespace, a class that a sheet shows inline.
constexpr std::string_view kBody =
    "\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p class=x>c</p>\n<p>d</p>\n<div class=p>  e  </div>";

// Heads that both scans read alike: the pass gives the same bytes with either.
TEST(StyleSheetScan, FindsWhatTheTokenizerFinds) {
  std::string many_places;
  for (int k = 0; k < 700; ++k) many_places += "<li>";
  const std::string heads[] = {
      "<style>li{display:inline}</style>",
      "<STYLE type=text/css>li{display:inline}</STYLE >",
      "<style media=\"a>b\">li{display:inline}</style/x>",
      "<style>/* </styles> <style> */ li{display:inline}</style\n>",
      "<style>li{display:inline}",
      "<style>@import 'inner.css';</style>",
      "<link rel=\"alternate stylesheet\" href=site.css>",
      "<LINK REL='Stylesheet' HREF='site.css'>",
      "<link href=site.css rel=stylesheet/>",
      "<link title=\"a > b\" rel=stylesheet href=site.css>",
      "<link rel=stylesheet href=\"s&#105;te.css\">",
      "<link rel=stylesheet href=imp.css>",
      "<link rel=icon href=site.css><link rel=stylesheet href=missing.css>",
      "<link rel=stylesheet href=https://example.org/site.css>",
      "<base href=x/>",
      "<script>go()</script>",
      "<script type=application/ld+json>{}</script>",
      "<div><template shadowrootmode=open></template></div>",
      "<body onload=go()>",
      "<p title='x' ONCLICK=go()>t</p>",
      "<p title=\"x>y\" onmouseover=go()>t</p>",
      "<a/onclick=go()>t</a>",
      "<p title=\"it's\">don't only one</p> <p>'on' \"once\"</p>",
      "<p>one<br>only<br/>online</p><img alt=\"x\" on>",
      "<p data-on=\"1\" one=\"1\">t</p>",
      "<stylesheet>li{display:inline}</stylesheet><links rel=stylesheet href=site.css>",
      // More places than the search holds at once: it goes on after them.
      many_places + "<style>li{display:inline}</style><p onclick=go()>",
  };
  for (const std::string& head : heads) {
    const std::string page = head + std::string(kBody);
    const Outputs out = BothScans(page, SiteSheets());
    EXPECT_EQ(out.fast, out.exact) << "head: " << head;
    EXPECT_EQ(ScanStyleSheets(page, SiteSheets()).AllKnown(), Exact(page, SiteSheets()).AllKnown())
        << "head: " << head;
  }
}

// Places the tokenizer skips (comments, scripts, attribute values, raw text) count
// for the scan: the pass keeps more whitespace, never less.
TEST(StyleSheetScan, CountsWhatItCannotTellFromMarkupAndKeepsMore) {
  const char* const heads[] = {
      "<!-- <link rel=stylesheet href=site.css> -->",
      "<script type=application/json>\"<style>li{display:inline}</style>\"</script>",
      "<script type=application/json>'<link rel=stylesheet href=missing.css>'</script>",
      "<p title=\"<link rel=stylesheet href=site.css>\">t</p>",
      "<textarea><style>li{display:inline}</style></textarea>",
      "<svg><style/>li{display:inline}</svg>",
      "<!-- <script>go()</script> -->",
      "<!-- <p onclick=go()> -->",
  };
  for (const char* head : heads) {
    const std::string page = head + std::string(kBody);
    const Outputs out = BothScans(page, SiteSheets());
    EXPECT_GT(out.fast.size(), out.exact.size()) << "head: " << head;
  }
}

// Whether the page declares its encoding decides whether it is copied as it is: a
// declaration that the tokenizer does not see must not count.
TEST(StyleSheetScan, SeesAnEncodingDeclarationOnlyWhereTheTokenizerDoes) {
  const std::string text = "<p>a</p>  \n<p>Gr\xFC\xDF  e</p>";
  const char* const heads[] = {
      "<meta charset=utf-8>",
      "<META http-equiv=Content-Type content=\"text/html; CHARSET=utf-8\">",
      "<!-- <meta charset=utf-8> -->",
      "<title><meta charset=utf-8></title>",
      "<p title=\"<meta charset=utf-8>\">",
      "<script>'<meta charset=utf-8>'</script>",
      "<?xml version=\"1.0\"?><!DOCTYPE html><html><head><meta charset=utf-8>",
      "<p title='>'><meta charset=utf-8>",
      "</p x='>'><meta charset=utf-8>",
      "<!x '>' <meta charset=utf-8>",
      "<a <meta charset=utf-8>",
      "<meta content=charset><meta charset>",
      "< p><//p><meta charset=utf-8>",
      "\xEF\xBB\xBF",
      "",
  };
  for (const char* head : heads) {
    const std::string page = head + text;
    EXPECT_EQ(ScanStyleSheets(page, SiteSheets()).CopyAsIs(), Exact(page, SiteSheets()).CopyAsIs())
        << "head: " << head;
  }
  const std::string late = std::string(1100, 'x') + "<meta charset=utf-8>" + text;
  EXPECT_TRUE(ScanStyleSheets(late, SiteSheets()).CopyAsIs());
  EXPECT_FALSE(
      ScanStyleSheets(std::string("\xFF\xFE<\0p\0>\0\xE4\0", 10), SiteSheets()).CopyAsIs());
}

// A page read from a source in pieces of any size, and one too long to hold whole,
// gives the rules of the page in memory.
TEST(StyleSheetScan, ReadsASourceInPiecesOfAnySize) {
  const std::string page =
      "<html><head><style>\nli {\n display: inline }\n</style><link rel=stylesheet "
      "href=inner.css></head>" +
      std::string(kBody);
  const std::string expected = ThoroughPass(page, ScanStyleSheets(page, SiteSheets()));
  ASSERT_EQ(expected, ThoroughPass(page, Exact(page, SiteSheets())));
  for (size_t piece = 1; piece <= page.size(); ++piece) {
    PieceSource source(page, piece);
    ASSERT_EQ(ThoroughPass(page, ScanStyleSheets(source, SiteSheets())), expected)
        << "pieces of " << piece;
  }
  // Longer than a page held whole: the style element stands past the first blocks.
  const std::string filler = "<p>" + std::string(9 << 20, 'x') + "</p>";
  const std::string long_page = filler + "<style>li{display:inline}</style>" + std::string(kBody);
  PieceSource source(long_page, 1 << 16);
  const StyleRules streamed = ScanStyleSheets(source, SiteSheets());
  EXPECT_EQ(ThoroughPass(kBody, streamed), ThoroughPass(kBody, Exact(long_page, SiteSheets())));
  EXPECT_NE(ThoroughPass(kBody, streamed), ThoroughPass(kBody, Exact(kBody, SiteSheets())));
}

// A <style> longer than the page's sheets may be is not held, in a page in memory or
// streamed: the sheets are not all known. Up to the bound it counts as usual. One
// left open runs to the page's end.
TEST(StyleSheetScan, AStyleElementBeyondTheBoundMakesTheSheetsNotAllKnown) {
  const std::string rule = "li{display:inline}";
  for (const size_t size : {kPageSheetBytes, kPageSheetBytes + 1}) {
    for (const bool closed : {true, false}) {
      const std::string page = "<style>" + std::string(size - rule.size(), ' ') + rule +
                               (closed ? "</style>" + std::string(kBody) : "");
      const bool known = size <= kPageSheetBytes;
      const std::string shown = std::to_string(size) + (closed ? " closed" : " open");
      EXPECT_EQ(ScanStyleSheets(page, SiteSheets()).AllKnown(), known) << shown;
      EXPECT_EQ(Exact(page, SiteSheets()).AllKnown(), known) << shown;
      PieceSource source(page, 1 << 16);
      EXPECT_EQ(ScanStyleSheets(source, SiteSheets()).AllKnown(), known) << shown;
    }
  }
}

// Places inside places, each of which would be read to the page's end: such a page
// takes a few times its size to scan and is then copied as it is.
TEST(StyleSheetScan, CopiesPagesMadeToTakeLongAsTheyAre) {
  std::string styles, links = "<p title=\"", handlers = "<p>";
  for (int k = 0; k < 100000; ++k) {
    styles += "<style>";
    links += "<link ";
    handlers += "<b c=' only' ";
  }
  for (const std::string& page : {styles, links + "\">", handlers}) {
    const StyleRules rules = ScanStyleSheets(page, SiteSheets());
    EXPECT_TRUE(rules.CopyAsIs());
    EXPECT_FALSE(rules.AllKnown());
    EXPECT_EQ(ThoroughPass(page, rules), page);
  }
}

// Random pages full of the patterns the search looks for: both kernels give the same
// rules, and the pass never keeps less whitespace than with the tokenizer's rules.
TEST(StyleSheetScan, KernelsAgreeAndNeverFindLessThanTheTokenizer) {
  const char* const pieces[] = {"<style>",
                                "</style>",
                                "<link rel=stylesheet href=site.css>",
                                " onclick=",
                                " on",
                                "<!--",
                                "-->",
                                "<script>",
                                "</script>",
                                "<li>",
                                "</li>",
                                "<p class=p>",
                                "<svg>",
                                "=\"",
                                "'",
                                "\"",
                                ">",
                                "<",
                                "  ",
                                "\n",
                                "li{display:inline}",
                                "on",
                                "<meta charset=utf-8>",
                                "\xC3\xA4",
                                "<base href=x>",
                                "/",
                                "x"};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    const size_t count = rng() % 60;
    for (size_t k = 0; k < count; ++k) page += pieces[rng() % std::size(pieces)];
    const StyleRules portable =
        ScanStyleSheets(page, SiteSheets(), nullptr, FilterKernel::kPortable);
    const std::string fast = ThoroughPass(page, portable);
    if (KernelSupported(FilterKernel::kAvx2)) {
      const StyleRules avx2 = ScanStyleSheets(page, SiteSheets(), nullptr, FilterKernel::kAvx2);
      ASSERT_EQ(ThoroughPass(page, avx2), fast) << "page: " << page;
      ASSERT_EQ(avx2.AllKnown(), portable.AllKnown()) << "page: " << page;
      ASSERT_EQ(avx2.CopyAsIs(), portable.CopyAsIs()) << "page: " << page;
    }
    const StyleRules exact = Exact(page, SiteSheets());
    ASSERT_GE(fast.size(), ThoroughPass(page, exact).size()) << "page: " << page;
    ASSERT_TRUE(exact.AllKnown() || !portable.AllKnown()) << "page: " << page;
    ASSERT_EQ(exact.CopyAsIs(), portable.CopyAsIs()) << "page: " << page;
  }
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The documentation pages installed by the set-up, with the sheets beside them: the
// pass gives the same bytes with the rules of either scan.
TEST(StyleSheetScan, RealPagesGiveWhatTheTokenizerGives) {
  size_t pages = 0;
  for (const char* folder :
       {"/usr/share/doc/postgresql-doc-15/html", "/usr/share/doc/debian-reference-en/docs"}) {
    std::error_code error;
    const SheetReader beside = [folder](const std::string& path) -> std::optional<std::string> {
      const std::filesystem::path file = std::filesystem::path(folder) / path;
      if (!std::filesystem::is_regular_file(file)) return std::nullopt;
      return ReadWhole(file);
    };
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
      const std::string page = ReadWhole(entry.path());
      const Outputs out = BothScans(page, beside);
      EXPECT_EQ(out.fast, out.exact) << entry.path();
      ++pages;
    }
  }
  if (pages == 0) GTEST_SKIP() << "no documentation pages installed";
}

}  // namespace
}  // namespace knappwerk
