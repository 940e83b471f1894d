/*
 * Measures how many bytes a source takes as gzip and as brotli, in one pass and without keeping
 * the compressed data. Measure reads block by block, hands each block to both encoders and adds up
 * what they write; both write into one output buffer that each round overwrites. The gzip stream
 * lives as long as the object and is reset per measurement, while brotli gets a new encoder. This
 * shared state allows one Measure at a time per object.
 */
#include "core/compressed_size.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <new>
#include <vector>

namespace knappwerk {
namespace {

constexpr size_t kBlock = 64 * 1024;

struct BrotliDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

}  // namespace

struct Compressors::State {
  CompressionLevels levels;
  z_stream gzip{};
  bool gzip_ready = false;
  std::vector<char> input = std::vector<char>(kBlock);
  std::vector<unsigned char> output = std::vector<unsigned char>(kBlock);

  ~State() {
    // Stays false when deflateInit2 fails: the constructor then throws, and State is destroyed
    // without a stream to end.
    if (gzip_ready) deflateEnd(&gzip);
  }

  // Runs deflate over what `gzip` holds; returns the bytes it wrote.
  int64_t Deflate(int flush) {
    int64_t written = 0;
    // A full output buffer may mean that more is waiting, so deflate runs again: 150000 pending
    // bytes come out as 65536, 65536 and 18928.
    do {
      gzip.next_out = output.data();
      gzip.avail_out = static_cast<uInt>(output.size());
      const int result = deflate(&gzip, flush);
      // Z_BUF_ERROR passes: after a round that filled the buffer exactly, the next may find
      // nothing to do and adds 0.
      if (result == Z_STREAM_ERROR) throw std::bad_alloc();
      written += static_cast<int64_t>(output.size() - gzip.avail_out);
      if (result == Z_STREAM_END) break;
    } while (gzip.avail_out == 0 || flush == Z_FINISH);
    return written;
  }

  // Runs brotli over `size` bytes at `data`; returns the bytes it wrote.
  int64_t Encode(BrotliEncoderState* brotli, const char* data, size_t size,
                 BrotliEncoderOperation operation) {
    int64_t written = 0;
    size_t available_in = size;
    const auto* next_in = reinterpret_cast<const uint8_t*>(data);
    while (true) {
      size_t available_out = output.size();
      uint8_t* next_out = output.data();
      if (!BrotliEncoderCompressStream(brotli, operation, &available_in, &next_in, &available_out,
                                       &next_out, nullptr))
        throw std::bad_alloc();
      written += static_cast<int64_t>(output.size() - available_out);
      // While processing, the block must be used up before returning, since the next Read
      // overwrites it.
      const bool done = operation == BROTLI_OPERATION_FINISH
                            ? BrotliEncoderIsFinished(brotli) != 0
                            : available_in == 0 && BrotliEncoderHasMoreOutput(brotli) == 0;
      if (done) return written;
    }
  }
};

Compressors::Compressors(const CompressionLevels& levels) : state_(std::make_unique<State>()) {
  state_->levels = levels;
  // 15 bits of window, plus 16 for the gzip wrapper that servers send.
  if (deflateInit2(&state_->gzip, levels.gzip, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  state_->gzip_ready = true;
}

Compressors::~Compressors() = default;

CompressedSizes Compressors::Measure(ByteSource& source, uint64_t size) {
  State& state = *state_;
  if (deflateReset(&state.gzip) != Z_OK) throw std::bad_alloc();
  std::unique_ptr<BrotliEncoderState, BrotliDeleter> brotli(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!brotli) throw std::bad_alloc();
  BrotliEncoderSetParameter(brotli.get(), BROTLI_PARAM_QUALITY,
                            static_cast<uint32_t>(state.levels.brotli));
  // Only a hint: the loop below reads until the source returns 0, whatever `size` says.
  if (size > 0 && size < (1u << 30))
    BrotliEncoderSetParameter(brotli.get(), BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(size));

  CompressedSizes sizes;
  while (const size_t got = source.Read(state.input.data(), state.input.size())) {
    state.gzip.next_in = reinterpret_cast<Bytef*>(state.input.data());
    state.gzip.avail_in = static_cast<uInt>(got);
    sizes.gzip += state.Deflate(Z_NO_FLUSH);
    sizes.brotli += state.Encode(brotli.get(), state.input.data(), got, BROTLI_OPERATION_PROCESS);
  }
  state.gzip.next_in = nullptr;
  state.gzip.avail_in = 0;
  // Writes what deflate still holds back and the gzip trailer, so even an empty source counts some
  // bytes.
  sizes.gzip += state.Deflate(Z_FINISH);
  sizes.brotli += state.Encode(brotli.get(), nullptr, 0, BROTLI_OPERATION_FINISH);
  return sizes;
}

}  // namespace knappwerk
