// The two compaction passes. WhitespacePass folds tabs and line breaks away or
// into one space before a word; TagGapPass drops a single space between ">" and "<".
// Both work on bytes, stream in blocks with a two-byte look-ahead, and never write
// more bytes than they read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace knappwerk {

// Where a pass reads from and writes to; a failing Read or Write throws.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end of the input.
  virtual size_t Read(char* buffer, size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, size_t size) = 0;
};

// The incremental form of WhitespacePass: feed the input in pieces of any size,
// then Finish. The last two bytes seen are held back until it is known whether
// two more follow them.
class WhitespaceFilter {
 public:
  // Writes at most input.size() + 2 bytes to `out` and returns how many.
  size_t Process(std::string_view input, char* out);
  // Writes the held-back bytes (at most 2) and returns how many.
  size_t Finish(char* out);

 private:
  unsigned char previous_ = 0;
  unsigned char held_[2] = {};
  size_t held_count_ = 0;
};

// The incremental form of TagGapPass, used like WhitespaceFilter.
class TagGapFilter {
 public:
  size_t Process(std::string_view input, char* out);
  size_t Finish(char* out);

 private:
  unsigned char previous_ = 0;
  unsigned char held_[2] = {};
  size_t held_count_ = 0;
};

std::string WhitespacePass(std::string_view input);
std::string TagGapPass(std::string_view input);

enum class Pass { kWhitespace, kTagGap };

// Streams one pass from `source` into `sink` in blocks; memory does not depend on
// the input's size.
void RunPass(Pass pass, ByteSource& source, ByteSink& sink);

}  // namespace knappwerk
