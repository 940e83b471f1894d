// How many bytes a page takes once a web server compresses it: gzip (zlib's deflate
// in the gzip format) and brotli, at the levels asked for. The bytes are counted as
// they stream through; the compressed bytes themselves are thrown away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/byte_stream.h"

namespace knappwerk {

struct CompressionLevels {
  // The levels web servers use when they compress on the fly.
  int gzip = 6;    // 1 to 9
  int brotli = 5;  // 0 to 11
  bool operator==(const CompressionLevels&) const = default;
};

struct CompressedSizes {
  int64_t gzip = 0;
  int64_t brotli = 0;
  bool operator==(const CompressedSizes&) const = default;
};

// Compresses streams one after the other with both compressors, keeping zlib's state
// and the buffers from one stream to the next. One per thread. Throws std::bad_alloc
// where a compressor's memory cannot be had.
class Compressors {
 public:
  explicit Compressors(const CompressionLevels& levels);
  ~Compressors();
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  // One stream: Begin, Add its bytes as they come, End for its sizes. `size`, when
  // known, helps brotli choose its window.
  void Begin(uint64_t size = 0);
  void Add(const char* data, size_t size);
  CompressedSizes End();

  // The compressed sizes of everything `source` gives up to its end; throws what
  // `source` throws too.
  CompressedSizes Measure(ByteSource& source, uint64_t size = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace knappwerk
