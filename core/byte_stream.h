// Where bytes are read from and written to in blocks: the compaction filter streams
// from a source into a sink, and an open file is both.
#pragma once

#include <cstddef>

namespace knappwerk {

// A failing Read throws.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end of the input.
  virtual size_t Read(char* buffer, size_t size) = 0;
};

// A failing Write throws; a Write that returns has taken all of `data`.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, size_t size) = 0;
};

}  // namespace knappwerk
