#include "core/passes/stream_check.h"

#include <gtest/gtest.h>

#include <string>

#include "core/passes/compaction_filter.h"
#include "core/passes/compressed_size.h"
#include "tests/core/byte_sources.h"

namespace knappwerk {
namespace {

// The passes streamed through the check: the output reaches its sink whole, both
// sides reach their compressors, and the check knows whether anything changed.
TEST(StreamCheck, TellsWhetherTheCompactionChangedAnythingAndPassesItAllOn) {
  std::string compact_large, large;
  while (compact_large.size() < (3 << 20)) compact_large += "<p>knapp</p><br>";
  large = compact_large + "<p>\r\n\tzuletzt</p>";
  const std::string inputs[] = {"",
                                "<p>schon knapp</p>",
                                "<ul>\r\n\t<li>eins</li>\r\n</ul>",
                                "<p>a\tb</p>",  // the same size, a byte changed
                                compact_large,
                                large,
                                "\t" + compact_large};
  Compressors before{CompressionLevels{}}, after{CompressionLevels{}};
  FilterStream filter;
  std::string pending;  // kept from one stream to the next, as the run keeps it
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40) + " (" + std::to_string(input.size()) + " bytes)");
    const std::string expected = TagGapPass(WhitespacePass(input));
    std::string output;
    StringSink sink(output);
    PieceSource source(input);
    before.Begin(input.size());
    after.Begin(input.size());
    StreamCheck check(source, &sink, &before, &after, pending);
    filter.Compact(check.Source(), check.Sink(), {});
    EXPECT_EQ(output, expected);
    EXPECT_EQ(check.Written(), int64_t(expected.size()));
    EXPECT_EQ(check.Unchanged(), expected == input);
    EXPECT_EQ(before.End(), Measured(input));
    EXPECT_EQ(after.End(), Measured(expected));
  }
}

// Output that differs once stays different, whatever follows; output that stops
// short of the input is no copy of it.
TEST(StreamCheck, ADifferenceOrAShortOutputIsAChange) {
  const std::string input = "abcdef";
  char buffer[16];
  std::string pending = "left from another stream";
  {
    MemorySource source(input);
    StreamCheck check(source, nullptr, nullptr, nullptr, pending);
    check.Source().Read(buffer, 3);
    check.Sink().Write("abX", 3);
    check.Source().Read(buffer, 3);
    check.Sink().Write("def", 3);
    EXPECT_FALSE(check.Unchanged());
  }
  {
    MemorySource source(input);
    StreamCheck check(source, nullptr, nullptr, nullptr, pending);
    check.Source().Read(buffer, 6);
    check.Sink().Write("abcde", 5);
    EXPECT_FALSE(check.Unchanged());
    check.Sink().Write("f", 1);
    EXPECT_TRUE(check.Unchanged());
  }
}

}  // namespace
}  // namespace knappwerk
