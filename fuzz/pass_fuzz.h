// The body shared by both pass targets: the whole-input function, the incremental
// filter fed in pieces that the input itself chooses, on every kernel the processor
// runs, and the stream with short reads must all give what the rules give.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/passes/compaction_filter.h"

namespace knappwerk::fuzzing {

// Hands out the input in pieces of the sizes given, round and round.
class PiecewiseSource : public ByteSource {
 public:
  PiecewiseSource(std::string_view data, std::vector<size_t> pieces)
      : data_(data), pieces_(std::move(pieces)) {}
  size_t Read(char* buffer, size_t size) override {
    size_t want = pieces_.empty() ? size : std::min(size, pieces_[next_++ % pieces_.size()]);
    want = std::min(want, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, want);
    at_ += want;
    return want;
  }

 private:
  std::string_view data_;
  std::vector<size_t> pieces_;
  size_t next_ = 0;
  size_t at_ = 0;
};

class StringSink : public ByteSink {
 public:
  void Write(const char* data, size_t size) override { text.append(data, size); }
  std::string text;
};

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// The input's first byte, when there is one, seeds the piece sizes (1 to 64 bytes,
// or whole reads when it is 0); the rest is the document. `streamed` is what the
// stream over the document must give with `options`.
inline void FuzzPass(const uint8_t* data, size_t size, Pass pass,
                     std::string (*whole)(std::string_view), std::string (*rules)(std::string_view),
                     FilterOptions options, std::string (*streamed)(std::string_view)) {
  if (size == 0) return;
  const unsigned seed = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string expected = rules(input);
  Check(expected.size() <= input.size());
  Check(whole(input) == expected);

  std::vector<size_t> pieces;
  for (unsigned i = 0; seed != 0 && i < 7; ++i) pieces.push_back(1 + ((seed * (i + 3)) >> i) % 64);

  for (FilterKernel kernel : {FilterKernel::kPortable, FilterKernel::kAvx2}) {
    if (!KernelSupported(kernel)) continue;
    PassFilter filter(pass, kernel);
    std::string incremental;
    std::vector<char> out;
    size_t at = 0;
    size_t turn = 0;
    while (at < input.size()) {
      size_t piece = pieces.empty() ? input.size() : pieces[turn++ % pieces.size()];
      piece = std::min(piece, input.size() - at);
      out.resize(piece + 2);
      size_t written = filter.Process(input.substr(at, piece), out.data());
      Check(written <= piece + 2);
      incremental.append(out.data(), written);
      at += piece;
    }
    out.resize(2);
    size_t tail = filter.Finish(out.data());
    Check(tail <= 2);
    incremental.append(out.data(), tail);
    Check(incremental == expected);

    PiecewiseSource source(input, pieces);
    StringSink sink;
    options.kernel = kernel;
    // One stream for every input, as a run keeps it from file to file.
    static FilterStream stream;
    stream.Compact(source, sink, options);
    Check(sink.text == streamed(input));
  }
}

}  // namespace knappwerk::fuzzing
