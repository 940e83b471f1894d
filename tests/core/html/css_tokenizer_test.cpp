#include "core/html/css_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace knappwerk::html {
namespace {

// The tokens as "kind:text", kinds by letter: s space, c comment, q string (Q when a
// line break ends it), e escape (E of nothing), u url, < "<!--", > "-->", b byte.
std::string Tokens(std::string_view css, CssReading reading) {
  std::string shown;
  for (CssTokenizer tokens(css, reading); !tokens.AtEnd();) {
    const CssToken token = tokens.Next();
    static constexpr char kLetters[] = {'s', 'c', 'q', 'e', 'u', '<', '>', 'b'};
    char letter = kLetters[static_cast<int>(token.kind)];
    if (token.open_ended) letter = static_cast<char>(letter - 'a' + 'A');
    if (!shown.empty()) shown += ' ';
    shown += letter;
    shown += ':';
    shown += css.substr(token.begin, token.end - token.begin);
  }
  return shown;
}

TEST(CssTokenizer, ReadsWhatEachReadingKnows) {
  const CssReading all{.urls = true, .cdo_cdc = true};
  struct Case {
    const char* css;
    CssReading reading;
    const char* tokens;
  };
  const Case cases[] = {
      {"a  /* x */b", all, "b:a s:   c:/* x */ b:b"},
      {"/* open", all, "c:/* open"},
      {"'a\\'b' \"c", all, "q:'a\\'b' s:  q:\"c"},
      {"'a\nb", all, "Q:'a s:\n b:b"},
      {"\\31 x\\\n\\", all, "e:\\31  b:x E:\\ s:\n E:\\"},
      {"\\41\r\ny", all, "e:\\41\r\n b:y"},
      {"url( a b )x URL(c) url('d')", all,
       "u:url( a b ) b:x s:  u:URL(c) s:  b:u b:r b:l b:( q:'d' b:)"},
      {"xurl(a)", all, "b:x b:u b:r b:l b:( b:a b:)"},
      {"<!--a-->", all, "<:<!-- b:a >:-->"},
      // What a reading does not know is bytes.
      {"/*\\'x'-->", CssReading{.comments = false, .escapes = false},
       "b:/ b:* b:\\ q:'x' b:- b:- b:>"},
      {"url(a)", CssReading{}, "b:u b:r b:l b:( b:a b:)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.css, c.reading), c.tokens) << "css: " << c.css;
  }
}

}  // namespace
}  // namespace knappwerk::html
