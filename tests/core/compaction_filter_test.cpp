/*
 * Checks the two whitespace-removing passes against hand-written examples and against slow
 * whole-input versions of the same rules in the reference namespace. The rules look a byte or two
 * ahead, so most of the work is in cutting inputs at awkward places: Feed drives a PassFilter
 * piece by piece, and the FilterStream tests place the critical bytes around a block's edge.
 * Random inputs come from generators with fixed seeds, so a failure can be repeated. The stream
 * tests run between a source and a sink in memory, which can read short, run full and count the
 * writes. Tests that depend on the vector code go through ForEachKernel.
 */
#include "core/passes/compaction_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/base/platform_error.h"
#include "tests/core/reference_passes.h"
#include "tests/core/said.h"

namespace knappwerk {
namespace {

// The tests take this as the block size of FilterStream: inputs are built around it and the size
// of a write is measured against it. If the stream's block changes, this has to follow, or the
// edge cases no longer lie on an edge.
constexpr size_t kBlock = size_t{1} << 20;

// Different inputs give different texts, since a backslash is itself written as \x5C and hex
// escapes have two digits. Comparing two printed strings is therefore as strict as comparing the
// bytes, and a failure stays readable.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xC4 would be negative and print as FFFFFFC4 instead of
    // C4.
    auto b = static_cast<unsigned char>(ch);
    if (b == '\r') {
      text += "\\r";
    } else if (b == '\n') {
      text += "\\n";
    } else if (b == '\t') {
      text += "\\t";
    } else if (b < 0x20 || b >= 0x7F || b == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    } else {
      text += ch;
    }
  }
  return '"' + text + '"';
}

const char* KernelName(FilterKernel kernel) {
  return kernel == FilterKernel::kAvx2 ? "AVX2 kernel" : "portable kernel";
}

// Runs `body` once with each kernel this machine can run.
template <class Body>
void ForEachKernel(Body body) {
  for (FilterKernel kernel : {FilterKernel::kPortable, FilterKernel::kAvx2}) {
    // Running AVX2 code on a processor without it would kill the test program, so there only the
    // portable kernel is tested.
    if (!KernelSupported(kernel)) continue;
    SCOPED_TRACE(KernelName(kernel));
    // An ASSERT that fails inside the body returns from the body alone, so the other kernel still
    // gets its turn.
    body(kernel);
  }
}

// Feeds `input` to a fresh filter in pieces of the given sizes (the last piece
// takes the rest) and checks that no call writes beyond the room it promises.
std::string Feed(Pass pass, FilterKernel kernel, const std::string& input,
                 const std::vector<size_t>& sizes) {
  // Wider than one 32-byte AVX2 register, so a whole vector stored just past the promised room
  // lands inside the guard.
  constexpr size_t kGuard = 40;
  constexpr char kUntouched = '\x5A';
  PassFilter filter(pass, kernel);
  std::string output;
  std::vector<char> buffer;
  size_t at = 0;
  // One round more than there are sizes, for the rest. Ten bytes with sizes {4} are fed as 4 and
  // 6; with sizes {10} the last piece is empty, which Process must accept too.
  for (size_t k = 0; k <= sizes.size(); ++k) {
    // Sizes may add up to more than the input, as those of RandomPieces do; the surplus is cut off
    // here and later pieces come out empty.
    size_t size = k < sizes.size() ? std::min(sizes[k], input.size() - at) : input.size() - at;
    // A piece of its own, so a sanitizer sees any read beyond it.
    const std::vector<char> piece(input.begin() + at, input.begin() + at + size);
    // A call may put out its whole piece and, before it, up to two bytes held back from earlier
    // calls because their look-ahead was missing.
    buffer.assign(size + 2 + kGuard, kUntouched);
    size_t written = filter.Process(std::string_view(piece.data(), size), buffer.data());
    EXPECT_LE(written, size + 2);
    EXPECT_TRUE(std::all_of(buffer.begin() + size + 2, buffer.end(),
                            [](char ch) { return ch == kUntouched; }))
        << "Process wrote beyond its room at offset " << at;
    output.append(buffer.data(), written);
    at += size;
  }
  buffer.assign(2 + kGuard, kUntouched);
  // No more input will come, so the bytes still held back are decided now; there can be at most
  // two.
  size_t written = filter.Finish(buffer.data());
  EXPECT_LE(written, 2u);
  output.append(buffer.data(), written);
  return output;
}

// Mostly the bytes the passes look at and the edges of the word-start set, with
// runs of plain text so the vector loops see long stretches too.
std::string RandomInput(std::mt19937& rng, size_t size) {
  static const unsigned char kEdges[] = {0x00, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1F, 0x20, 0x21,
                                         0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x5B, 0x5C, 0x5D, 0x5E,
                                         0x5F, 0x60, 0x61, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
                                         0x80, 0xA6, 0xA7, 0xA8, 0xC3, 0xC4, 0xFF};
  static const char* const kFragments[] = {"\r\n",  "\r\n\t\t", "\n\t<", "> <",    ">  <",
                                           "> > <", "> <<",     ">\t<",  "\t\xA7", "\r\n\r\n\t"};
  // Drawn once per input, so some inputs are nearly all plain letters and others nearly all
  // special bytes. At 0.5, a roll below 0.15 adds a fragment, below 0.5 a single edge byte, below
  // 0.55 a byte of any value, and the rest a lower-case letter.
  const double density = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::string input;
  while (input.size() < size) {
    double roll = chance(rng);
    if (roll < density * 0.3) {
      input += kFragments[rng() % std::size(kFragments)];
    } else if (roll < density) {
      input += static_cast<char>(kEdges[rng() % std::size(kEdges)]);
    } else if (roll < density + (1 - density) * 0.1) {
      input += static_cast<char>(rng() % 256);
    } else {
      input += static_cast<char>('a' + rng() % 26);
    }
  }
  // The last fragment may overshoot the size; cutting it also makes inputs that end in the middle
  // of a pattern.
  input.resize(size);
  return input;
}

// Mixes four kinds of piece with equal chance: 0 to 3 bytes, 4 to 43, 28 to 107, and anything up
// to the whole input. The sum may pass the total, which Feed allows for; a total of 0 gives no
// sizes, and Feed then sends one empty piece.
std::vector<size_t> RandomPieces(std::mt19937& rng, size_t total) {
  std::vector<size_t> sizes;
  size_t sum = 0;
  while (sum < total) {
    size_t size = 0;
    switch (rng() % 4) {
      case 0:
        size = rng() % 4;
        break;
      case 1:
        size = 4 + rng() % 40;
        break;
      case 2:
        size = 28 + rng() % 80;
        break;
      default:
        size = rng() % (total + 1);
    }
    sizes.push_back(size);
    sum += size;
  }
  return sizes;
}

struct PassCase {
  std::string input;
  std::string output;
};

// In these cases a break or tab turns into a blank if a word-start byte and one more byte follow,
// and otherwise goes: "x\r\nyz" gives "x yz", but "x\r\ny" gives "xy" because y is the last byte.
// A tab straight after a line break becomes a blank even before a tag or a last byte, hence "Text
// <br>" from two tabs.
TEST(WhitespacePass, Examples) {
  const PassCase kCases[] = {
      {"a\r\nb c", "a b c"},
      {"a\r\n\r\nb c", "a b c"},
      {"a\rbc", "a bc"},
      {"a\nbc", "a bc"},
      {"<p>\r\n<b>x</b>", "<p><b>x</b>"},
      {"Text\r\n\tmehr", "Text mehr"},
      {"Text\r\n\t\tmehr", "Text  mehr"},
      {"Text\r\n\t\t<br>", "Text <br>"},
      {"a\r\n\t\r\n\tb", "a  b"},
      {"a\tbc", "a bc"},
      {"a\t bc", "a bc"},
      {"a\t<b>x", "a<b>x"},
      {"a   b", "a   b"},
      {"Hallo\r\n\xC4rger", "Hallo\xC4rger"},
      {"Hallo\r\n\xA7 1", "Hallo \xA7 1"},
      {"1\r\n_x", "1_x"},
      {"\n\n\nwort", " wort"},
      {"</html>\r\n", "</html>"},
      {"x\r\nyz", "x yz"},
      {"x\r\ny", "xy"},
      {"\txy", " xy"},
      {"\tx", "x"},
      {"\r\n", ""},
      {"", ""},
      {std::string("a\0\f\v\x1F\x7F", 6) + "b", std::string("a\0\f\v\x1F\x7F", 6) + "b"},
  };
  ForEachKernel([&](FilterKernel kernel) {
    for (const PassCase& c : kCases) {
      EXPECT_EQ(Printable(WhitespacePass(c.input, kernel)), Printable(c.output))
          << "input: " << Printable(c.input);
    }
  });
}

// Each byte value, placed after a tab, shows whether it starts a word.
TEST(WhitespacePass, WordStartSetHoldsExactlyTheListedBytes) {
  int members = 0;
  for (int b = 0; b < 256; ++b) {
    // The pass rewrites these three bytes themselves, so the tail would not come through unchanged
    // and the comparison below would mean nothing.
    if (b == 0x09 || b == 0x0A || b == 0x0D) continue;
    // Two more bytes follow the one under test, because a tab before the last byte is dropped
    // whatever that byte is.
    const std::string tail = std::string(1, static_cast<char>(b)) + "yz";
    const bool member = WhitespacePass("x\t" + tail) == "x " + tail;
    if (member) ++members;
    EXPECT_EQ(member, reference::InWordStartSet(static_cast<unsigned char>(b))) << "byte " << b;
    if (!member) {
      EXPECT_EQ(Printable(WhitespacePass("x\t" + tail)), Printable("x" + tail)) << "byte " << b;
    }
  }
  // Pins the size of the set on its own, so a byte added to both the pass and the reference is
  // still noticed.
  EXPECT_EQ(members, 87);
}

// One blank between > and < goes, provided another byte follows the <: "x> <y" loses it, "x> <"
// keeps it. Two blanks or a tab stay.
TEST(TagGapPass, Examples) {
  const PassCase kCases[] = {
      {"<a> <b>", "<a><b>"},
      {"<b> </b> <i>", "<b></b><i>"},
      {"<a>  <b>", "<a>  <b>"},
      {"a > < b", "a >< b"},
      {"x> <y", "x><y"},
      {"x> <", "x> <"},
      {"<a>\t<b>x", "<a>\t<b>x"},
      {"> <x", "><x"},
      {"", ""},
  };
  ForEachKernel([&](FilterKernel kernel) {
    for (const PassCase& c : kCases) {
      EXPECT_EQ(TagGapPass(c.input, kernel), c.output) << "input: " << Printable(c.input);
    }
  });
}

// The first pass drops four line breaks of two bytes each and turns both tabs into blanks, 45 - 8
// = 37; the second removes those two blanks, leaving 35.
TEST(TagGapPass, RunsOnTheFirstPassOutput) {
  const std::string input = "<ul>\r\n\t<li>eins</li>\r\n\t<li>zwei</li>\r\n</ul>\r\n";
  ASSERT_EQ(input.size(), 45u);
  ForEachKernel([&](FilterKernel kernel) {
    const std::string first = WhitespacePass(input, kernel);
    EXPECT_EQ(first, "<ul> <li>eins</li> <li>zwei</li></ul>");
    EXPECT_EQ(first.size(), 37u);
    const std::string second = TagGapPass(first, kernel);
    EXPECT_EQ(second, "<ul><li>eins</li><li>zwei</li></ul>");
    EXPECT_EQ(second.size(), 35u);
  });
}

using Reference = std::string (*)(std::string_view);
using InMemoryPass = std::string (*)(std::string_view, FilterKernel);

// Every way of cutting short inputs in two, around the widths of both kernels'
// words, must give the bytes of the whole-input rules.
void CheckEveryCutInTwo(Pass pass, Reference reference) {
  // The inputs are made before the kernels run, so both get the same ones: three of each length
  // from 0 to 100.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (size_t size = 0; size <= 100; ++size) {
    for (int k = 0; k < 3; ++k) inputs.push_back(RandomInput(rng, size));
  }
  ForEachKernel([&](FilterKernel kernel) {
    for (const std::string& input : inputs) {
      const std::string expected = Printable(reference(input));
      // Both ends are included, so an empty piece comes once before and once after the whole
      // input.
      for (size_t cut = 0; cut <= input.size(); ++cut) {
        ASSERT_EQ(Printable(Feed(pass, kernel, input, {cut})), expected)
            << "input: " << Printable(input) << " cut at " << cut;
      }
    }
  });
}

// Random inputs in random pieces, 0, 1 and 2 bytes included; the in-memory form
// and a second run over the output too.
void CheckRandomPieces(Pass pass, Reference reference, InMemoryPass in_memory) {
  // The generator runs on from one kernel to the next, so the second kernel gets other inputs than
  // the first.
  std::mt19937 rng(11);
  ForEachKernel([&](FilterKernel kernel) {
    for (int round = 0; round < 400; ++round) {
      const std::string input = RandomInput(rng, rng() % 3000);
      const std::string expected = reference(input);
      ASSERT_EQ(Printable(Feed(pass, kernel, input, RandomPieces(rng, input.size()))),
                Printable(expected))
          << "input: " << Printable(input);
      ASSERT_EQ(in_memory(input, kernel), expected) << "input: " << Printable(input);
      // A second run over compacted output changes nothing more.
      ASSERT_EQ(in_memory(expected, kernel), expected) << "input: " << Printable(input);
    }
  });
}

TEST(PassFilter, EveryCutInTwoGivesTheSameBytes) {
  CheckEveryCutInTwo(Pass::kWhitespace, reference::WhitespacePass);
  CheckEveryCutInTwo(Pass::kTagGap, reference::TagGapPass);
}

TEST(PassFilter, RandomPiecesGiveTheSameBytes) {
  CheckRandomPieces(Pass::kWhitespace, reference::WhitespacePass, WhitespacePass);
  CheckRandomPieces(Pass::kTagGap, reference::TagGapPass, TagGapPass);
}

TEST(PassFilter, FinishStartsANewInput) {
  ForEachKernel([&](FilterKernel kernel) {
    PassFilter filter(Pass::kWhitespace, kernel);
    char out[16];
    size_t written = filter.Process("a\r", out);
    written += filter.Finish(out + written);
    EXPECT_EQ(std::string(out, written), "a");
    // The previous byte is 0 again, so this tab is not one after a line break.
    written = filter.Process("\tx", out);
    written += filter.Finish(out + written);
    // Had the \r of the first input been remembered, the tab would count as one after a line break
    // and the result would be " x".
    EXPECT_EQ(std::string(out, written), "x");
  });
}

// Hands out its bytes in the sizes asked for or, with short reads, in random
// shorter ones: single bytes, a few, up to most of a block.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string data, bool short_reads = false)
      : data_(std::move(data)), short_reads_(short_reads) {}

  size_t Read(char* buffer, size_t size) override {
    size_t count = std::min(size, data_.size() - at_);
    if (short_reads_ && count > 0) {
      // At least one byte is handed out while some remain, since a count of 0 means the end of the
      // input.
      count = std::min(count, rng_() % 3 == 0 ? 1 + rng_() % 3 : 1 + rng_() % 300000);
    }
    std::copy_n(data_.data() + at_, count, buffer);
    at_ += count;
    return count;
  }

 private:
  std::string data_;
  bool short_reads_;
  size_t at_ = 0;
  std::mt19937 rng_{5};
};

class MemorySink : public ByteSink {
 public:
  // Throws after `capacity` bytes, as a full disk does.
  explicit MemorySink(size_t capacity = SIZE_MAX) : capacity_(capacity) {}

  void Write(const char* data, size_t size) override {
    // A write that does not fit is refused whole. The contents never exceed the capacity, so the
    // subtraction cannot wrap, whereas adding the sizes could with the default capacity.
    if (size > capacity_ - contents.size()) ThrowSystemError(ENOSPC);
    largest_write = std::max(largest_write, size);
    ++writes;
    contents.append(data, size);
  }

  std::string contents;
  size_t largest_write = 0;
  int writes = 0;

 private:
  size_t capacity_;
};

// The bytes of both passes in a row, by the rules.
std::string BothPasses(std::string_view input) {
  // The order matters: "<ul>\r\n\t<li>" has a blank between its tags only after the first pass,
  // and the second then removes it. The other way round, that blank would stay.
  return reference::TagGapPass(reference::WhitespacePass(input));
}

std::string Through(const FilterOptions& options, std::string input, bool short_reads = false) {
  MemorySource source(std::move(input), short_reads);
  MemorySink sink;
  FilterStream().Compact(source, sink, options);
  return sink.contents;
}

// Bytes that need their look-ahead placed right at the end of the first block,
// with the input ending at or just after them.
TEST(FilterStream, BytesAtTheBlockEdge) {
  const std::string kPatterns[] = {"\r\n\tz", "> <", "x\n\xA7", "\t\t<", "a\r\n", ">\r\n <"};
  struct Case {
    std::string name, input, whitespace, both;
  };
  // The expected bytes are the same for both kernels, so they are worked out once, ahead of the
  // runs.
  std::vector<Case> cases;
  // Moves each pattern across the edge byte by byte. With "> <" at kBlock - 2 the blank is the
  // last byte of the first block, and the < that decides about it is the first of the next.
  for (size_t at = kBlock - 4; at <= kBlock + 1; ++at) {
    for (const std::string& pattern : kPatterns) {
      // With no tail the input ends with the pattern and the look-ahead meets the end; with one or
      // two bytes it finds something there.
      for (size_t tail : {0, 1, 2}) {
        std::string input = std::string(at, 'w') + pattern + std::string(tail, '<');
        cases.push_back({"pattern " + Printable(pattern) + " at " + std::to_string(at) + ", tail " +
                             std::to_string(tail),
                         input, reference::WhitespacePass(input), BothPasses(input)});
      }
    }
  }
  ForEachKernel([&](FilterKernel kernel) {
    for (const Case& c : cases) {
      // A plain comparison in ASSERT_TRUE keeps a failure from printing strings of a megabyte; the
      // case's name tells which one it was.
      ASSERT_TRUE(Through({.Space = false, .kernel = kernel}, c.input) == c.whitespace) << c.name;
      ASSERT_TRUE(Through({.Space = true, .kernel = kernel}, c.input) == c.both) << c.name;
    }
  });
}

TEST(FilterStream, ShortReadsGiveTheSameBytesInBoundedWrites) {
  std::mt19937 rng(13);
  // Two full blocks and a partial one of odd length.
  const std::string input = RandomInput(rng, 5 * kBlock / 2 + 3);
  const std::string whitespace = reference::WhitespacePass(input);
  const std::string both = BothPasses(input);
  ForEachKernel([&](FilterKernel kernel) {
    for (bool short_reads : {false, true}) {
      SCOPED_TRACE(short_reads ? "short reads" : "full reads");
      for (bool space : {false, true}) {
        MemorySource source(input, short_reads);
        MemorySink sink;
        FilterStream().Compact(source, sink, {.Space = space, .kernel = kernel});
        EXPECT_TRUE(sink.contents == (space ? both : whitespace)) << "Space " << space;
        // Each pass adds at most the two bytes it held back to a block.
        EXPECT_LE(sink.largest_write, kBlock + (space ? 4 : 2)) << "Space " << space;
      }
    }
  });
}

// The buffers are kept from one input to the next, the passes' state is not.
TEST(FilterStream, EachInputStartsAfresh) {
  std::mt19937 rng(17);
  const std::string large = RandomInput(rng, kBlock + 5) + "\r";
  // The order is chosen to show leftovers: the large input ends in \r, so a remembered previous
  // byte would turn the following "\tx" into " x" instead of "x", and the empty input after
  // "a\r\n" must put out nothing.
  const std::string inputs[] = {large, "\tx", "a\r\n", "", "> <b>", large.substr(7)};
  FilterStream stream;
  for (bool space : {false, true}) {
    for (const std::string& input : inputs) {
      MemorySource source(input);
      MemorySink sink;
      stream.Compact(source, sink, {.Space = space, .kernel = BestFilterKernel()});
      ASSERT_TRUE(sink.contents == (space ? BothPasses(input) : reference::WhitespacePass(input)))
          << "input of " << input.size() << " bytes, Space " << space;
    }
  }
}

// Each write is a system call for a file: an input that fits one block takes one.
TEST(FilterStream, AnInputWithinABlockIsWrittenAtOnce) {
  // Bytes held back until the end of the input must go out in the same write as the rest, and an
  // input that compacts to nothing causes no write, not even an empty one.
  const struct {
    std::string input;
    int writes;
  } kCases[] = {
      {"", 0}, {"\r\n", 0}, {"a", 1}, {"<a> <b>\r\n", 1}, {std::string(kBlock - 1, 'x'), 1}};
  for (const auto& c : kCases) {
    for (bool space : {false, true}) {
      MemorySource source(c.input);
      MemorySink sink;
      FilterStream().Compact(source, sink, {.Space = space});
      EXPECT_EQ(sink.writes, c.writes)
          << "input of " << c.input.size() << " bytes, Space " << space;
    }
  }
}

TEST(FilterStream, FailingWritePropagates) {
  const std::string input(3 * kBlock, 'x');
  // The passes leave a run of x as it is, so three blocks come out and none of these capacities is
  // enough. They make the error come at the very start, within the first block, and after one or
  // two blocks.
  for (size_t capacity : {size_t{0}, size_t{1000}, kBlock, 2 * kBlock + 1}) {
    for (bool space : {false, true}) {
      MemorySource source(input);
      MemorySink sink(capacity);
      try {
        FilterStream().Compact(source, sink, {.Space = space});
        ADD_FAILURE() << "no error with room for " << capacity << " bytes";
      } catch (const PlatformError& error) {
        EXPECT_EQ(error.Errno(), ENOSPC);
      }
    }
  }
}

TEST(FilterStream, FailingReadPropagates) {
  class FailingSource : public ByteSource {
   public:
    size_t Read(char* buffer, size_t size) override {
      // The first read succeeds with a few bytes, so the error arrives when the stream already has
      // input in hand.
      if (reads_++ > 0) ThrowSystemError(EACCES);
      std::fill_n(buffer, std::min<size_t>(size, 10), 'x');
      return std::min<size_t>(size, 10);
    }

   private:
    int reads_ = 0;
  };
  for (bool space : {false, true}) {
    FailingSource source;
    MemorySink sink;
    EXPECT_THROW(FilterStream().Compact(source, sink, {.Space = space}), PlatformError);
  }
}

}  // namespace
}  // namespace knappwerk
