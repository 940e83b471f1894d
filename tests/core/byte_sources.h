// Bytes for the tests of streams: a source that hands its bytes out in pieces of
// every size, and the compressed sizes of bytes in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/base/byte_stream.h"
#include "core/passes/compressed_size.h"

namespace knappwerk {

// Hands its bytes out in pieces of every size from one byte up, as reads of a file
// may come, so that a stream is fed across every boundary.
class PieceSource : public ByteSource {
 public:
  explicit PieceSource(const std::string& bytes) : bytes_(bytes) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t count = std::min({size, bytes_.size() - at_, size_t{1 + (at_ * 7) % 70001}});
    std::copy_n(bytes_.data() + at_, count, buffer);
    at_ += count;
    return count;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// The compressed sizes of `bytes`, measured at once.
inline CompressedSizes Measured(const std::string& bytes, const CompressionLevels& levels = {}) {
  Compressors compressors(levels);
  MemorySource source(bytes);
  return compressors.Measure(source, bytes.size());
}

}  // namespace knappwerk
