/*
 * Feeds small style sheets to StyleRules and checks which effects they have on an element, whether
 * every sheet the page needs was known, and how often the reader was asked for a file. Sheets come
 * in as text through AddSheet or by path through AddLinkedSheet, which follows imports through a
 * SheetReader, and EffectsOn then answers with a bit mask for one ElementView. The readers record
 * their calls, so caching and import cycles show up as counts and not just as results. The last
 * test covers CompactStyleSheet, which shares no state with the rest.
 */
#include "core/html/style_sheets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/core/html/memory_sheets.h"

namespace knappwerk {
namespace {

uint8_t Effects(const std::string& css, std::string_view type, std::string_view id = "",
                std::vector<std::string_view> classes = {},
                std::vector<std::string_view> attributes = {}) {
  // The null reader is enough here because no sheet passed to this helper contains an @import.
  StyleRules rules;
  rules.AddSheet(css, "", nullptr);
  return rules.EffectsOn(ElementView{type, id, std::move(classes), std::move(attributes)});
}

// Only the last compound of a selector is compared with the element, since an ElementView carries
// no ancestors. The rule may therefore count for more elements than it would in a browser, which
// keeps whitespace rather than losing it.
TEST(StyleRules, MatchesTheRightmostCompoundByTypeClassIdAndAttribute) {
  const std::string css =
      "div.related li { display: inline }\n"
      "p.admonition-title, #nav > a.x { display: inline-block }\n"
      "[hidden] { display: none }\n"
      "pre.code span, .Listing { white-space: pre-wrap }\n";
  EXPECT_EQ(Effects(css, "li"), kNotBlock);
  // div.related stands left of the combinator, so the declaration belongs to the li and not to
  // this element.
  EXPECT_EQ(Effects(css, "div", "", {"related"}), 0);
  EXPECT_EQ(Effects(css, "p", "", {"admonition-title"}), kNotBlock);
  EXPECT_EQ(Effects(css, "p"), 0);
  // Type and class must both fit: the class alone on a div does not match p.admonition-title.
  EXPECT_EQ(Effects(css, "div", "", {"admonition-title"}), 0);
  EXPECT_EQ(Effects(css, "a", "", {"x"}), kNotBlock);
  EXPECT_EQ(Effects(css, "a"), 0);
  EXPECT_EQ(Effects(css, "div", "", {}, {"hidden"}), kNotBlock);
  EXPECT_EQ(Effects(css, "div", "", {}, {"title"}), 0);
  EXPECT_EQ(Effects(css, "span"), kPreserved);
  // The sheet writes .Listing and the element has listing: a difference in case does not prevent
  // the match.
  EXPECT_EQ(Effects(css, "div", "", {"listing"}), kPreserved);
}

// Zero means that the element still lays out as a block. Values that cannot be resolved from the
// declaration, such as var(--d) or inherit, count as kNotBlock, and so does display: none, because
// the text on both sides of a hidden element then meets.
TEST(StyleRules, KnowsWhichValuesKeepABlockABlock) {
  struct Case {
    const char* declaration;
    uint8_t effects;
  };
  const Case cases[] = {
      {"display: block", 0},
      {"display: flex !important", 0},
      {"display: grid", 0},
      {"display: list-item", 0},
      {"display: block flow-root", 0},
      {"display: inline", kNotBlock},
      {"display: inline-flex", kNotBlock},
      {"display: contents", kNotBlock},
      {"display: none", kNotBlock},
      {"display: table-cell", kNotBlock},
      {"display: var(--d)", kNotBlock},
      {"display: inherit", kNotBlock},
      {"float: none", 0},
      {"float: left", kNotBlock},
      {"position: relative", 0},
      {"position: sticky", 0},
      {"position: absolute", kNotBlock},
      {"position: fixed", kNotBlock},
      {"all: unset", kNotBlock},
      {"white-space: nowrap", 0},
      {"white-space: normal", 0},
      {"white-space: pre", kPreserved},
      {"white-space: pre-line", kPreserved},
      {"white-space: break-spaces", kPreserved},
      {"white-space: -moz-pre-wrap", kPreserved},
      {"white-space-collapse: preserve-breaks", kPreserved},
      {"color: red; margin: 0", 0},
      {"/* display: inline */ color: red", 0},
      {"DISPLAY: INLINE", kNotBlock},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Effects(std::string("p{") + c.declaration + "}", "p"), c.effects)
        << "declaration: " << c.declaration;
    // The same declaration in a style attribute goes through another entry point and must give the
    // same bits, or a page would be treated differently depending on where its CSS stands.
    EXPECT_EQ(StyleAttributeEffects(c.declaration), c.effects) << "style: " << c.declaration;
  }
}

TEST(StyleRules, CountsRulesEverywhereTheyMayApply) {
  // Conditional groups, nesting and selectors it does not understand all count.
  EXPECT_EQ(Effects("@media (max-width: 600px) { @supports (x:y) { li { float: left } } }", "li"),
            kNotBlock);
  EXPECT_EQ(Effects(".menu { & li { display: inline } }", "li"), kNotBlock);
  // The element has the class menu but not open, and the nested rule counts for it all the same.
  EXPECT_EQ(Effects(".menu { &.open { display: inline } }", "ul", "", {"menu"}), kNotBlock);
  // The p has neither class: the arguments of :is() are not used to narrow the match.
  EXPECT_EQ(Effects(":is(.a, .b) { display: inline }", "p"), kNotBlock);
  EXPECT_EQ(Effects("* { display: inline }", "p"), kNotBlock);
  // The sheet text is .a\:b, whose escaped colon is part of the class name and does not start a
  // pseudo-class.
  EXPECT_EQ(Effects(".a\\:b { display: inline }", "p", "", {"a:b"}), kNotBlock);
  EXPECT_EQ(Effects("svg|p { display: inline }", "p"), kNotBlock);
  EXPECT_EQ(Effects("::slotted(span) { display: inline }", "p"), kNotBlock);
  EXPECT_EQ(Effects(":host { display: inline }", "div"), kNotBlock);
  // Not rules for elements: their declarations count for nothing here.
  EXPECT_EQ(Effects("@font-face { font-family: x; display: inline }", "p"), 0);
  EXPECT_EQ(Effects("@keyframes k { from { display: inline } }", "p"), 0);
  // The float applies to the first letter's own box, so p itself remains a block.
  EXPECT_EQ(Effects("p::first-letter { float: left }", "p"), 0);
  EXPECT_EQ(Effects("p::marker { content: 'x' }", "p"), 0);
  EXPECT_EQ(Effects("p a { display: inline }", "p"), 0);
  EXPECT_EQ(Effects("p::before { content: 'x' } p::after { content: '' }", "p"),
            kContentBefore | kContentAfter);
  // Without a content property the pseudo-element generates no box, so neither content bit is set.
  EXPECT_EQ(Effects("p:before { color: red }", "p"), 0);

  // These two answers hold for the whole page instead of one element. Removing the blank from an
  // li that holds nothing else could make li:empty match, and a marker placed inside shares the
  // line with the item's first text.
  StyleRules rules;
  rules.AddSheet("li:empty { display: none } ol { list-style: decimal inside }", "", nullptr);
  EXPECT_TRUE(rules.TestsEmptiness());
  EXPECT_TRUE(rules.MarkersInside());
  EXPECT_TRUE(rules.AllKnown());
}

TEST(StyleRules, FollowsImportsRelativeToTheirSheet) {
  std::vector<std::string> asked;
  std::map<std::string, std::string> files = {
      {"css/site.css", "@import url(parts/a.css) screen; @import \"../b.css\";"},
      {"css/parts/a.css", "@import '../site.css'; li{display:inline}"},
      {"b.css", "p{float:left}"},
  };
  SheetReader read = [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  StyleRules rules;
  rules.AddLinkedSheet("./css/site.css#top", read);
  EXPECT_TRUE(rules.AllKnown());
  // The leading ./ and the #top fragment are gone from the path asked for, and the cycle causes no
  // second request for css/site.css.
  EXPECT_EQ(asked, (std::vector<std::string>{"css/site.css", "css/parts/a.css", "b.css"}));
  EXPECT_EQ(rules.EffectsOn(ElementView{"li", "", {}, {}}), kNotBlock);
  EXPECT_EQ(rules.EffectsOn(ElementView{"p", "", {}, {}}), kNotBlock);

  for (const char* href :
       {"missing.css", "http://example.org/a.css", "/abs.css", "data:text/css,"}) {
    // A new object for each href, so that one unknown sheet cannot hide that the next was wrongly
    // taken as known.
    StyleRules other;
    other.AddLinkedSheet(href, read);
    EXPECT_FALSE(other.AllKnown()) << "href: " << href;
  }
}

TEST(StyleRules, ParsesASheetOnceForThePagesThatShareIt) {
  std::map<std::string, std::string> files = {
      {"site.css", "@import 'parts.css'; @import 'gone.css'; li{display:inline}"},
      {"parts.css", "p{white-space:pre}"},
  };
  std::vector<std::string> asked;
  SheetReader read = [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  SheetCache cache;
  auto scan = [&] {
    StyleRules rules;
    // The cache is attached before the first sheet is added, so that this read already goes
    // through it.
    rules.UseCache(&cache);
    rules.AddLinkedSheet("site.css", read);
    return rules;
  };
  const StyleRules first = scan();
  // If the second page read the file again, li would have no effect and p would get kNotBlock,
  // which the checks below would notice.
  files["site.css"] = "p{float:left}";
  const StyleRules second = scan();
  // The run reads each sheet once: the second page asks for nothing, and a sheet that
  // changes meanwhile is not read again.
  EXPECT_EQ(asked, (std::vector<std::string>{"site.css", "parts.css", "gone.css"}));
  for (const StyleRules* rules : {&first, &second}) {
    // gone.css cannot be read, and the second page learns this from the cache: the path appears
    // once in the list of requests.
    EXPECT_FALSE(rules->AllKnown());
    EXPECT_EQ(rules->EffectsOn(ElementView{"li", "", {}, {}}), kNotBlock);
    EXPECT_EQ(rules->EffectsOn(ElementView{"p", "", {}, {}}), kPreserved);
  }
}

TEST(StyleRules, ReadsEachSheetOnceHoweverOftenItIsImported) {
  const std::map<std::string, std::string> files = ImportLattice();
  std::map<std::string, int> reads;
  SheetReader read = [&](const std::string& path) -> std::optional<std::string> {
    ++reads[path];
    // An unexpected path throws here instead of counting as a missing sheet, so a wrongly resolved
    // import cannot pass unnoticed.
    return files.at(path);
  };
  auto scan = [&](SheetCache* cache) {
    reads.clear();
    StyleRules rules;
    rules.UseCache(cache);
    for (const char* href : {"l0_0.css", "l0_1.css", "l0_2.css"}) rules.AddLinkedSheet(href, read);
    EXPECT_TRUE(rules.AllKnown());
    // This class is styled only on the last level, so finding it proves that the chain of 15
    // imports was followed to its end.
    const std::string_view deepest[] = {"c15_2"};
    EXPECT_EQ(rules.EffectsOn(ElementView{"p", "", deepest, {}}), kNotBlock);
  };
  auto each_read_once = [&] {
    EXPECT_EQ(reads.size(), files.size());
    for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
  };
  // With no cache, the rules of a single page must themselves remember which sheets they have
  // read.
  scan(nullptr);
  each_read_once();
  SheetCache cache;
  scan(&cache);
  each_read_once();
  // The next page of the run reads none again.
  scan(&cache);
  EXPECT_TRUE(reads.empty());
}

TEST(StyleRules, SheetsBeyondThePagesBoundAreNotAllKnown) {
  const std::string rule = "li{display:inline}";
  // Two of them and a little more fit in the bound.
  const std::string near_half = std::string(kPageSheetBytes / 2 - 32 - rule.size(), ' ') + rule;
  const std::map<std::string, std::string> files = {
      {"a.css", near_half},
      {"b.css", near_half},
      {"c.css", std::string(100, ' ')},
      {"all.css", "@import 'a.css'; @import 'b.css';"}};
  struct Case {
    std::vector<std::string> inline_sheets, links;
    bool all_known;
  };
  const Case cases[] = {
      {{}, {"a.css", "b.css"}, true},
      // The same sheet counts once, however it is reached.
      {{}, {"a.css", "all.css", "a.css", "b.css"}, true},
      {{}, {"a.css", "b.css", "c.css"}, false},
      {{near_half}, {"a.css", "b.css"}, false},
      {{std::string(kPageSheetBytes + 1, ' ')}, {}, false},
      {{std::string(kPageSheetBytes, ' ')}, {}, true},
  };
  for (const Case& c : cases) {
    StyleRules rules;
    for (const std::string& css : c.inline_sheets) rules.AddSheet(css, "", Sheets(files));
    for (const std::string& href : c.links) rules.AddLinkedSheet(href, Sheets(files));
    // Only the number of inline sheets is shown, as their text is far too long for a message.
    const std::string shown = ::testing::PrintToString(c.links) + " after " +
                              std::to_string(c.inline_sheets.size()) + " <style>";
    EXPECT_EQ(rules.AllKnown(), c.all_known) << shown;
    // What was read before the bound still counts.
    if (!c.links.empty()) {
      // a.css comes first among the links and holds the li rule, so the effect must be there even
      // where a later sheet exceeds the bound.
      EXPECT_EQ(rules.EffectsOn(ElementView{"li", "", {}, {}}), kNotBlock) << shown;
    }
  }
}

TEST(CompactStyleSheet, DropsWhitespaceOnlyWhereCssIgnoresIt) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"\n  a , b {\n    color : red ;\n    margin: 0  auto ;\n  }\n",
       "a,b{color:red;margin:0 auto;}"},
      {"@media screen and (min-width : 1px) {\n a { b : c }\n}",
       "@media screen and (min-width : 1px){a{b:c}}"},
      // A space before a colon in a selector is a descendant combinator.
      {"a :hover { x : y }", "a :hover{x:y}"},
      {".a { & :hover { color : red } }", ".a{& :hover{color:red}}"},
      {".a { b :hover { c : d } }", ".a{b :hover{c:d}}"},
      // Strings, comments, url() and escapes keep their whitespace.
      {"a { content : \"a  ,  b\" ; }", "a{content:\"a  ,  b\";}"},
      {"a /* x  ,  y */ b { }", "a /* x  ,  y */ b{}"},
      {"a { background : url( a  b.png ) }", "a{background:url( a  b.png )}"},
      {".a\\, .b { }", ".a\\, .b{}"},
      {".\\31  a { }", ".\\31  a{}"},
      {".\\31\r\n  a { }", ".\\31\r\n a{}"},
      // The line break that ends an unclosed string, or follows a lone backslash,
      // belongs to it.
      {"a { b : 'x\n  c }", "a{b:'x\n  c}"},
      {"a\\\n  { }", "a\\\n  {}"},
      // Custom property values are only folded.
      {"a { --x : a  ,  b ; color : red }", "a{--x : a , b ;color:red}"},
      {"a{x:y}", "a{x:y}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompactStyleSheet(c.input), c.expected) << "input: " << c.input;
    // Compacting a compacted sheet must change nothing. For instance, --x : a , b ; keeps its
    // single blanks on the second run too.
    EXPECT_EQ(CompactStyleSheet(c.expected), c.expected) << "again: " << c.expected;
  }
}

}  // namespace
}  // namespace knappwerk
