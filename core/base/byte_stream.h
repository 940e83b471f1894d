// Where bytes are read from and written to in blocks: the compaction filter streams
// from a source into a sink, and an open file is both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Bytes in memory as a source; they must outlive it.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(char* buffer, size_t size) override;

 private:
  std::string_view bytes_;
};

// Appends what it is given to a string.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void Write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

}  // namespace knappwerk
