// The two compaction passes. WhitespacePass folds tabs and line breaks away or
// into one space before a word; TagGapPass drops a single space between ">" and "<".
// Both work on bytes, stream in blocks with a two-byte look-ahead, and never write
// more bytes than they read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/byte_stream.h"
#include "core/kernels/kernels.h"

namespace knappwerk {

enum class Pass { kWhitespace, kTagGap };

// The incremental form of one pass: feed the input in pieces of any size, then
// Finish. The last two bytes seen are held back until it is known whether two more
// follow them. A kernel the processor cannot run is replaced by the portable one.
class PassFilter {
 public:
  PassFilter(Pass pass, FilterKernel kernel);

  // Writes at most input.size() + 2 bytes to `out` and returns how many.
  size_t Process(std::string_view input, char* out);
  // Writes the held-back bytes (at most 2) and returns how many; the filter is then
  // ready for a new input.
  size_t Finish(char* out);

 private:
  using Kernel = size_t (*)(const unsigned char* in, size_t count, unsigned char previous,
                            unsigned char* out);

  Pass pass_;
  Kernel kernel_;
  unsigned char previous_ = 0;
  unsigned char held_[2] = {};
  size_t held_count_ = 0;
};

// What a compaction stream runs: WhitespacePass always, TagGapPass after it with
// `Space`, on the kernel the caller chose (BestFilterKernel() for speed).
struct FilterOptions {
  bool Space = true;
  FilterKernel kernel = FilterKernel::kPortable;
};

// Streams a source through the passes into a sink in blocks of 1 MiB, through both
// passes at once; memory does not depend on the input's size. Keeps its buffers from
// one stream to the next, so a run over many files allocates them once.
class FilterStream {
 public:
  FilterStream();
  ~FilterStream();
  FilterStream(const FilterStream&) = delete;
  FilterStream& operator=(const FilterStream&) = delete;

  // Reads `source` to its end and writes its compacted form to `sink`. An exception
  // of either ends the stream; `sink` then holds part of the output.
  void Compact(ByteSource& source, ByteSink& sink, const FilterOptions& options);

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// The passes over a whole input in memory, on BestFilterKernel() or the kernel given.
std::string WhitespacePass(std::string_view input);
std::string TagGapPass(std::string_view input);
std::string WhitespacePass(std::string_view input, FilterKernel kernel);
std::string TagGapPass(std::string_view input, FilterKernel kernel);

}  // namespace knappwerk
