#include "core/html/thorough_pass.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/core/html/memory_sheets.h"

namespace knappwerk {
namespace {

// The page with its CSS in one <style> element, compacted; the style element is
// taken off the result again.
std::string WithCss(const std::string& css, const std::string& body) {
  const std::string head = "<style>" + css + "</style>";
  std::string out = ThoroughPass(head + body, Sheets({}));
  const size_t end = out.find("</style>");
  return end == std::string::npos ? out : out.substr(end + 8);
}

std::string Unknown(const std::string& page) { return ThoroughPass(page, UnknownStyleSheets()); }

bool Supported(FilterKernel kernel) { return KernelSupported(kernel); }

// The page fed to the filter in pieces of `piece` bytes.
std::string InPieces(const std::string& page, const StyleRules& rules, FilterKernel kernel,
                     size_t piece) {
  std::string out;
  class Sink : public ByteSink {
   public:
    explicit Sink(std::string& text) : text_(text) {}
    void Write(const char* data, size_t size) override { text_.append(data, size); }
    std::string& text_;
  } sink(out);
  ThoroughFilter filter(rules, sink, kernel);
  for (size_t at = 0; at < page.size(); at += piece) {
    filter.Process(std::string_view(page).substr(at, piece));
  }
  filter.Finish();
  return out;
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(ThoroughPass, FoldsRunsInTextAndTagsWithoutStyleSheets) {
  const Case cases[] = {
      {"a  \t b", "a b"},
      {"a \r\n  b", "a\nb"},
      {"a\rb", "a\nb"},
      {"<p>x</p>\r\n\r\n<p>y</p>", "<p>x</p>\n<p>y</p>"},
      {"<div   id=\"a\"\n  class = \"b\"  >x</div >", "<div id=\"a\" class=\"b\">x</div>"},
      {"<a title=\"a   b\" alt='c  d'>", "<a title=\"a   b\" alt='c  d'>"},
      {"<br />", "<br/>"},
      {"<img src=\"x\" />", "<img src=\"x\"/>"},
      // The blank keeps the slash out of an unquoted value.
      {"<a href=x />", "<a href=x />"},
      {"<input disabled  >", "<input disabled>"},
      // A missing blank after a quoted value is left as it stands.
      {"<a b=\"1\"c=\"2\">", "<a b=\"1\"c=\"2\">"},
      {"a  <  b", "a < b"},
      {"a &nbsp;  &#32;  b", "a &nbsp; &#32; b"},
      {"Grüße  \n  dich", "Grüße\ndich"},
      {"a\xE2\x80\x8B\n  b", "a\xE2\x80\x8B\nb"},
      {"x\f\fy", "x\f\fy"},
      {"<!--  a  \n b  -->", "<!-- a\nb -->"},
      {"<!--[if IE]>  x  <![endif]-->", "<!--[if IE]>  x  <![endif]-->"},
      {"<!-->  a  b", "<!--> a b"},
      {"<!--->  a", "<!---> a"},
      {"<!-- a -- >  b -->  c", "<!-- a -- > b --> c"},
      {"<!DOCTYPE  html>  x", "<!DOCTYPE  html> x"},
      {"<?xml  version='1.0'?>", "<?xml  version='1.0'?>"},
      // Without the style sheets, whitespace at block tags stays.
      {"<div>\n  <p>x</p>\n</div>", "<div>\n<p>x</p>\n</div>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unknown(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(ThoroughPass, NeverTouchesPreformattedRawTextSvgOrMath) {
  const char* const kept[] = {
      "<pre>  a\n\n  b </pre>",
      "<pre><b>x</b>  <span  class=\"y\">  y</span>\n\n</pre>",
      "<listing>  a  </listing>",
      "<textarea>  a\n\n b  </textarea>",
      "<title>  a  b  </title>",
      "<script>if (a  <  b) s = '</div>  <p>';</script>",
      "<script><!--<script>x  y</script>  z--></script>",
      "<xmp>  <b>  </b>  </xmp>",
      "<noscript>  <p>  x  </p>  </noscript>",
      "<svg>  <text>a  b</text>  <style>a  { }</style></svg>",
      "<math>  <mi>x</mi>  </math>",
      "<template>  <p>  x  </p>  </template>",
      "<svg><![CDATA[  </svg>  ]]>  </svg>",
      // Mis-nested markup leaves the block open, and the pre with it.
      "<b><pre>x</b>  a  b</pre>",
      "<pre>a</body>  b</pre>",
      "<pre><form></form>  a</pre>",
  };
  for (const char* input : kept) {
    EXPECT_EQ(Unknown(input), input) << "input: " << input;
    EXPECT_EQ(WithCss("", input), input) << "input: " << input;
  }
  EXPECT_EQ(Unknown("<pre>a</pre>  b"), "<pre>a</pre> b");
  EXPECT_EQ(Unknown("<script>a  b</script  >  c"), "<script>a  b</script> c");
  EXPECT_EQ(Unknown("<SCRIPT>a  b</Script>  c"), "<SCRIPT>a  b</Script> c");
  EXPECT_EQ(Unknown("<plaintext>  a  </plaintext>  b"), "<plaintext>  a  </plaintext>  b");
}

TEST(ThoroughPass, KeepsWhitespaceThatAStyleSheetPreserves) {
  // Each page is the preserved element alone, so it must come out as it went in.
  const Case cases[] = {
      {".code{white-space:pre}", "<div class=\"code\">  a\n\n <span>  b</span>  </div>"},
      {".Code{white-space:pre-wrap}", "<div class=\"code x\">  a  </div>"},
      {"div p{white-space:pre-line}", "<p>  a\n\n b</p>"},
      {"[data-raw]{white-space:break-spaces}", "<p data-raw>  a  </p>"},
      {"*{white-space:pre}", "<span>  a  </span>"},
      {"p{white-space:var(--w)}", "<p>  a  </p>"},
      {"p{white-space-collapse:preserve}", "<p>  a  </p>"},
      // The body's tags may be left out: the rule still reaches the whole page.
      {"body{white-space:pre-wrap}", "a  b\n\n<p>  c  </p>  "},
      {":root{white-space:pre-line}", "a  b\n\n<p>  c  </p>  "},
      {"", "<p style=\"white-space: pre\">  a  </p>"},
      {"", "<p style=\"white-space&colon;pre\">  a  </p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithCss(c.input, c.expected), c.expected) << "css: " << c.input;
  }
  // After the element the text is folded again.
  EXPECT_EQ(WithCss(".code{white-space:pre}", "<span class=\"code\"> a </span>  c"),
            "<span class=\"code\"> a </span> c");
  EXPECT_EQ(WithCss("p{white-space:nowrap}", "<p>a  b</p>"), "<p>a b</p>");
}

TEST(ThoroughPass, DropsWhitespaceAtBlocksThatNoRuleShowsOtherwise) {
  const Case cases[] = {
      {"<div>\n  <p>x</p>\n</div>\n", "<div><p>x</p></div>"},
      {"<ul>\n\t<li>a</li>\n\t<li>b</li>\n</ul>", "<ul><li>a</li><li>b</li></ul>"},
      {"a <span>x</span> <div>y</div> b", "a <span>x</span><div>y</div>b"},
      {"<p>a\n<br>\n<div>b</div>", "<p>a\n<br><div>b</div>"},
      {"<table>\n<tr>\n<td> a </td>\n</tr>\n</table>", "<table><tr><td>a</td></tr></table>"},
      {"<h1> Title </h1>\n<p> Text <b>fett</b> </p>", "<h1>Title</h1><p>Text <b>fett</b></p>"},
      // Custom elements nest like any other, so their end tags are known.
      {"<x-a><x-b>t</x-b>\n<div>u</div></x-a>", "<x-a><x-b>t</x-b><div>u</div></x-a>"},
      {"<!DOCTYPE "
       "html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<p>x</p>\n</body>\n</html>\n",
       "<!DOCTYPE html><html><head>\n<title>t</title>\n</head><body><p>x</p></body></html>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithCss("p{color:red}", c.input), c.expected) << "input: " << c.input;
  }
}

TEST(ThoroughPass, KeepsWhitespaceAtBlocksThatARuleMayShowInline) {
  const Case cases[] = {
      {"div.related li{display:inline}",
       "<div class=\"related\"><ul><li>a</li> <li>b</li></ul></div>"},
      {"p.admonition-title{display:inline}", "<p class=\"admonition-title\">Note</p> <p>text</p>"},
      {"div{display:inline}", "a <div>b</div> c"},
      {"span.x{display:inline-block}", "<div>a</div> <span class=\"x\">b</span>"},
      {".box{display:contents}", "a <div class=\"box\">b</div>"},
      {"#nav{display:none}", "a <div id=\"nav\">b</div> c"},
      {"li{float:left}", "<li>a</li> <li>b</li>"},
      {"li{position:absolute}", "<li>a</li> <li>b</li>"},
      {"@media screen{li{display:inline}}", "<li>a</li> <li>b</li>"},
      {"ul{ li{display:inline} }", "<li>a</li> <li>b</li>"},
      {"li{display:table-cell}", "<li>a</li> <li>b</li>"},
      {"p{all:unset}", "a <p>b</p>"},
      // An element hidden by its attribute joins the text around it.
      {"", "a <div hidden>b</div> c"},
      {"div::before{content:\"X\"}", "<div> a</div>"},
      {"div:after{content:'X'}", "<div>a </div>"},
      {"div:empty{height:1em}", "<div> </div>"},
      {"ul{list-style:square inside}", "<ul><li> a</li></ul>"},
      // The HTML rendering rules float these.
      {"", "a <img align=\"left\" src=\"x\">\n<p>b</p>"},
      {"", "<table align=RIGHT><tr><td>a</td></tr></table>\n<p>b</p>"},
      // Text inside a table's structure is moved out of it, with its whitespace.
      {"", "<table>\nx<tr><td>a</td></tr></table>"},
      {"", "<table><tr><td>a</td>\nx</tr></table>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithCss(c.input, c.expected), c.expected) << "css: " << c.input;
  }
  EXPECT_EQ(WithCss("", "<div style=\"display: inline-block\">a</div> <div>b</div>"),
            "<div style=\"display: inline-block\">a</div> <div>b</div>");
  EXPECT_EQ(WithCss("", "<div style=\"float:left\">a</div>\n<p>b</p>"),
            "<div style=\"float:left\">a</div>\n<p>b</p>");
  // The rule for one class leaves the others alone.
  EXPECT_EQ(WithCss("p.x{display:inline}", "<p class=\"x\">a</p> <p>b</p>\n<p>c</p>"),
            "<p class=\"x\">a</p> <p>b</p><p>c</p>");
}

TEST(ThoroughPass, ReadsLinkedSheetsAndTheirImportsRelativeToThePage) {
  const std::string page =
      "<link rel=\"stylesheet\" href=\"css/site.css?v=2\">\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>";
  const std::string inline_items =
      "<link rel=\"stylesheet\" href=\"css/site.css?v=2\"><ul>\n<li>a</li>\n<li>b</li>\n</ul>";
  // The imported sheet makes the items inline, so the whitespace between them stays.
  EXPECT_EQ(
      ThoroughPass(page, Sheets({{"css/site.css", "@import url(\"../base.css\"); ul{margin:0}"},
                                 {"base.css", "li{display:inline}"}})),
      inline_items);
  EXPECT_EQ(ThoroughPass(page, Sheets({{"css/site.css", "@import 'base.css';"},
                                       {"css/base.css", "@import 'site.css'; p{color:red}"}})),
            "<link rel=\"stylesheet\" href=\"css/site.css?v=2\"><ul><li>a</li><li>b</li></ul>");
  const char* const not_known[] = {
      "<link rel=\"stylesheet\" href=\"missing.css\">",
      "<link rel=\"stylesheet\" href=\"https://example.org/site.css\">",
      "<link rel=\"stylesheet\" href=\"//example.org/site.css\">",
      "<link rel=\"stylesheet\" href=\"/site.css\">",
      "<style>@import url(gone.css);</style>",
      "<base href=\"https://example.org/\">",
      // Scripts may show anything inline, and shadow roots bring rules of their own.
      "<script>show()</script>",
      "<script type=\"module\" src=\"m.js\"></script>",
      "<body onload=\"show()\">",
      "<div><template shadowrootmode=\"open\"><slot></slot></template></div>",
  };
  for (const char* head : not_known) {
    const std::string body = "\n<ul>\n<li>a</li>\n</ul>";
    EXPECT_EQ(ThoroughPass(head + body, Sheets({})).substr(std::string(head).size()), body)
        << "head: " << head;
  }
  // A sheet that stands after the content still counts: the page is scanned first.
  EXPECT_EQ(ThoroughPass("<li>a</li> <li>b</li><style>li{display:inline}</style>", Sheets({})),
            "<li>a</li> <li>b</li><style>li{display:inline}</style>");
  // A <link> that is only text inside a script is no link for the tokenizer; the scan
  // for style sheets reads it all the same, which keeps whitespace.
  EXPECT_EQ(
      ThoroughPass(
          "<script type=application/json>'<link rel=stylesheet href=x.css>'</script><p>a</p> "
          "<p>b</p>",
          Sheets({})),
      "<script type=application/json>'<link rel=stylesheet href=x.css>'</script><p>a</p> <p>b</p>");
}

TEST(ThoroughPass, CopiesUtf16PagesAsTheyAre) {
  const std::string page("\xFF\xFE<\0p\0>\0 \0 \0a\0\n\0", 14);
  EXPECT_EQ(ThoroughPass(page, Sheets({})), page);
  EXPECT_EQ(Unknown(std::string("\xFE\xFF\0<\0p\0>\0 \0 ", 12)),
            std::string("\xFE\xFF\0<\0p\0>\0 \0 ", 12));
  EXPECT_EQ(Unknown("\xFF"), "\xFF");
}

TEST(ThoroughPass, CopiesPagesWhoseEncodingABrowserWouldGuess) {
  // Windows-1252 or ISO-8859-2? A browser decides by the bytes, and where they lie.
  const std::string undeclared = "<p>a</p>   \n<p>Micha\xBF  G\xF3rny</p>";
  EXPECT_EQ(ThoroughPass(undeclared, Sheets({})), undeclared);
  const char* const declared[] = {
      "<meta charset=\"windows-1250\">",
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">", "\xEF\xBB\xBF"};
  for (const char* head : declared) {
    EXPECT_EQ(ThoroughPass(head + undeclared, Sheets({})),
              head + std::string("<p>a</p><p>Micha\xBF G\xF3rny</p>"))
        << "head: " << head;
  }
  // Past the first 1024 bytes a declaration comes too late.
  const std::string late = std::string(1100, 'x') + "<meta charset=utf-8>" + undeclared;
  EXPECT_EQ(ThoroughPass(late, Sheets({})), late);
  EXPECT_EQ(ThoroughPass("<p>a</p>  \n<p>b  c</p>", Sheets({})), "<p>a</p><p>b c</p>");
}

TEST(ThoroughPass, CompactsStyleElementsButNotInsideUntouchedElements) {
  EXPECT_EQ(Unknown("<style>\n  a , b {\n    color : red ;\n  }\n</style>"),
            "<style>a,b{color:red;}</style>");
  EXPECT_EQ(Unknown("<svg><style>a , b { }</style></svg>"), "<svg><style>a , b { }</style></svg>");
}

TEST(ThoroughPass, FallsBackToKeepingWhitespaceWhereItStopsFollowing) {
  // The whitespace before a tag longer than an output block stays.
  const std::string long_value(300 << 10, 'a');
  const std::string page = "<div>x</div>\n<p title=\"" + long_value + "\">y</p>";
  EXPECT_EQ(WithCss("", page), page);
  EXPECT_EQ(WithCss("", "<div>x</div>\n<p title=\"a\">y</p>"), "<div>x</div><p title=\"a\">y</p>");
  // Nesting deeper than it follows: the rest of the page is copied as it is.
  std::string deep;
  for (int k = 0; k < 1100; ++k) deep += "<span>";
  EXPECT_EQ(Unknown(deep + "a  b"), deep + "a  b");
  EXPECT_EQ(Unknown("<span><span>a  b"), "<span><span>a b");
}

// A page that exercises every state, fed in pieces of every size, with each kernel,
// gives what the whole page gives.
TEST(ThoroughPass, StreamsInPiecesOfAnySize) {
  const std::string page =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<style>\r\n  li.x { display : inline "
      "}\r\n</style>\r\n"
      "<title> T  t </title></head>\r\n<body>\r\n\t<ul>\r\n\t\t<li class=\"x\">a</li> "
      "<li>b</li>\r\n"
      "\t</ul>\r\n<!--  note  \r\n -->\r\n<p  id = 'p'   >Text   mit  <b>fett</b>  und\r\n\r\n"
      "Grüße.</p>\r\n<pre>  a\r\n\r\n b  </pre>\r\n<script>x  =  '</p>  ';</script>\r\n"
      "<svg> <a/>  </svg>  <textarea> t  </textarea>\r\n<br />  <a href=x "
      "/>\r\n</body>\r\n</html>\r\n";
  const SheetReader none = Sheets({});
  const StyleRules rules = ScanStyleSheets(page, none);
  for (FilterKernel kernel : {FilterKernel::kPortable, FilterKernel::kAvx2}) {
    if (!Supported(kernel)) continue;
    const std::string whole = ThoroughPass(page, rules, kernel);
    for (size_t piece = 1; piece <= page.size(); ++piece) {
      ASSERT_EQ(InPieces(page, rules, kernel, piece), whole) << "pieces of " << piece;
    }
  }
}

// A tag read whole decides the run before it before the run's byte goes out, a tag
// split between pieces after: both agree where run and tag meet the end of the
// filter's output block (256 KiB), which keeps the run.
TEST(ThoroughPass, RunsBeforeTagsAgreeAtTheEndOfAnOutputBlock) {
  const StyleRules rules = ScanStyleSheets("<style></style>", Sheets({}));
  size_t kept = 0;
  for (size_t text = (size_t{256} << 10) - 16; text < (size_t{256} << 10); ++text) {
    const std::string page = "<div>" + std::string(text, 'x') + "\n</div> <p>y</p>";
    const std::string whole = ThoroughPass(page, rules);
    ASSERT_EQ(InPieces(page, rules, BestFilterKernel(), 1), whole) << text;
    if (whole.find('\n') != std::string::npos) ++kept;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 16u);
}

// The vector scan and the portable one agree on random text around their strides.
TEST(ThoroughPass, KernelsAgreeOnRandomText) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', ' ', ' ', '\t',   '\n',   '\r', '<',
                           '>', '/', 'p', '"', '\xC3', '\xA4', '-',  '!'};
  for (int round = 0; round < 300; ++round) {
    std::string page;
    const size_t size = rng() % 300;
    for (size_t k = 0; k < size; ++k) page += alphabet[rng() % sizeof alphabet];
    const std::string portable = ThoroughPass(page, UnknownStyleSheets(), FilterKernel::kPortable);
    if (Supported(FilterKernel::kAvx2)) {
      ASSERT_EQ(ThoroughPass(page, UnknownStyleSheets(), FilterKernel::kAvx2), portable)
          << "page: " << page;
    }
    ASSERT_LE(portable.size(), page.size());
  }
}

}  // namespace
}  // namespace knappwerk
