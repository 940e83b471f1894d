// A compaction watched as it streams from a page to its compacted form: what it
// reads and what it writes go on to compressors, and whether the output is the input
// byte for byte is found out on the way, so that a page already compact is known as
// such without a second read and without being held in memory. Only the input that
// the output has not yet reached is held, and only while the two agree: the passes
// never write ahead of what they have read.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/byte_stream.h"
#include "core/passes/compressed_size.h"

namespace knappwerk {

class StreamCheck {
 public:
  // Reads from `input` and writes on to `output` (nowhere when null); the bytes read
  // go to `before`, those written to `after`, where they are not null, between their
  // Begin and End. `pending` holds the input not yet matched: the caller's, so that
  // its room serves one stream after the other.
  StreamCheck(ByteSource& input, ByteSink* output, Compressors* before, Compressors* after,
              std::string& pending);

  ByteSource& Source() { return source_; }
  ByteSink& Sink() { return sink_; }

  // Once the compaction is done: what it wrote, and whether that was its input.
  int64_t Written() const { return written_; }
  bool Unchanged() const { return !differs_ && matched_ == pending_.size() && read_ == written_; }

 private:
  class Tee : public ByteSource {
   public:
    explicit Tee(StreamCheck& check) : check_(check) {}
    size_t Read(char* buffer, size_t size) override;

   private:
    StreamCheck& check_;
  };
  class Watch : public ByteSink {
   public:
    explicit Watch(StreamCheck& check) : check_(check) {}
    void Write(const char* data, size_t size) override;

   private:
    StreamCheck& check_;
  };

  ByteSource& input_;
  ByteSink* output_;
  Compressors* before_;
  Compressors* after_;
  Tee source_{*this};
  Watch sink_{*this};
  std::string& pending_;  // input read that may still have to be matched
  size_t matched_ = 0;   // of it, how much the output has matched
  bool differs_ = false;
  int64_t read_ = 0;
  int64_t written_ = 0;
};

}  // namespace knappwerk
