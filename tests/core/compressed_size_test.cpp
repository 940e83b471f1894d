#include "core/passes/compressed_size.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/byte_stream.h"
#include "tests/core/byte_sources.h"

namespace knappwerk {
namespace {

// zlib's and brotli's one-call forms, as an oracle for the streamed counts.
int64_t GzipInOneCall(const std::string& input, int level) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> out(deflateBound(&stream, input.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  const auto size = static_cast<int64_t>(stream.total_out);
  deflateEnd(&stream);
  return size;
}

int64_t BrotliInOneCall(const std::string& input, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    input.size(), reinterpret_cast<const uint8_t*>(input.data()),
                                    &size, out.data()));
  return static_cast<int64_t>(size);
}

TEST(Compressors, CountWhatEachCompressorWritesInOneCall) {
  std::mt19937 random(3);
  std::string noise, page;
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>(random());
  while (page.size() < 400000)
    page += "<li class=\"item\">Eintrag " + std::to_string(random()) + "</li>\n";
  const std::vector<std::string> inputs = {"", "x", "<p>Hallo Welt</p>", page, noise};
  // From quality 2 on, brotli's output does not depend on the pieces it is fed in, so
  // that its one-call form is an oracle; its two fastest qualities compress each
  // piece on its own.
  const CompressionLevels levels[] = {{1, 2}, {6, 5}, {9, 11}};
  for (const CompressionLevels& level : levels) {
    // One set of compressors for every input, as a worker keeps them.
    Compressors compressors(level);
    for (const std::string& input : inputs) {
      SCOPED_TRACE("gzip " + std::to_string(level.gzip) + ", brotli " +
                   std::to_string(level.brotli) + ", " + std::to_string(input.size()) + " bytes");
      const CompressedSizes expected{GzipInOneCall(input, level.gzip),
                                     BrotliInOneCall(input, level.brotli)};
      MemorySource whole(input);
      EXPECT_EQ(compressors.Measure(whole), expected);
      PieceSource pieces(input);
      EXPECT_EQ(compressors.Measure(pieces), expected);
    }
  }
}

}  // namespace
}  // namespace knappwerk
