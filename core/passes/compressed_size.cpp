#include "core/passes/compressed_size.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace knappwerk {
namespace {

constexpr size_t kBlock = 64 * 1024;

struct BrotliDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

// Keeps the blocks that brotli's encoder frees for the next stream's encoder: each
// stream needs an encoder of its own, and fresh memory for each one cost the system's
// page faults, a tenth of the dry run's time.
class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (const Kept& kept : kept_) std::free(kept.block);
  }

  static void* Allocate(void* pool, size_t size) {
    return static_cast<BlockPool*>(pool)->Take(size);
  }
  static void Free(void* pool, void* address) {
    if (address != nullptr) static_cast<BlockPool*>(pool)->Give(address);
  }

 private:
  // Each block begins with its size, the caller's part after it, aligned for anything.
  static constexpr size_t kHeader = alignof(std::max_align_t);
  // A few encoders' worth; beyond that a block goes back to the system.
  static constexpr size_t kMostKept = 64;
  struct Kept {
    size_t size;
    void* block;
  };

  void* Take(size_t size) {
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].size != size) continue;
      void* block = kept_[i].block;
      kept_[i] = kept_.back();
      kept_.pop_back();
      return static_cast<char*>(block) + kHeader;
    }
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) return nullptr;
    *static_cast<size_t*>(block) = size;
    return static_cast<char*>(block) + kHeader;
  }
  void Give(void* address) {
    void* block = static_cast<char*>(address) - kHeader;
    if (kept_.size() == kMostKept) {
      std::free(block);
      return;
    }
    kept_.push_back({*static_cast<size_t*>(block), block});
  }

  std::vector<Kept> kept_;
};

}  // namespace

struct Compressors::State {
  CompressionLevels levels;
  z_stream gzip{};
  bool gzip_ready = false;
  BlockPool pool;  // outlives the encoder, which frees into it
  std::unique_ptr<BrotliEncoderState, BrotliDeleter> brotli;
  CompressedSizes sizes;
  std::vector<char> input = std::vector<char>(kBlock);
  std::vector<unsigned char> output = std::vector<unsigned char>(kBlock);

  ~State() {
    if (gzip_ready) deflateEnd(&gzip);
  }

  // Runs deflate over what `gzip` holds, counting what it writes.
  void Deflate(int flush) {
    do {
      gzip.next_out = output.data();
      gzip.avail_out = static_cast<uInt>(output.size());
      const int result = deflate(&gzip, flush);
      if (result == Z_STREAM_ERROR) throw std::bad_alloc();
      sizes.gzip += static_cast<int64_t>(output.size() - gzip.avail_out);
      if (result == Z_STREAM_END) break;
    } while (gzip.avail_out == 0 || flush == Z_FINISH);
  }

  // Runs brotli over `size` bytes at `data`, counting what it writes.
  void Encode(const char* data, size_t size, BrotliEncoderOperation operation) {
    size_t available_in = size;
    const auto* next_in = reinterpret_cast<const uint8_t*>(data);
    while (true) {
      size_t available_out = output.size();
      uint8_t* next_out = output.data();
      if (!BrotliEncoderCompressStream(brotli.get(), operation, &available_in, &next_in,
                                       &available_out, &next_out, nullptr))
        throw std::bad_alloc();
      sizes.brotli += static_cast<int64_t>(output.size() - available_out);
      const bool done = operation == BROTLI_OPERATION_FINISH
                            ? BrotliEncoderIsFinished(brotli.get()) != 0
                            : available_in == 0 && BrotliEncoderHasMoreOutput(brotli.get()) == 0;
      if (done) return;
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

void Compressors::Begin(uint64_t size) {
  State& state = *state_;
  if (deflateReset(&state.gzip) != Z_OK) throw std::bad_alloc();
  // Brotli's encoder cannot be reset: each stream gets one of its own.
  state.brotli.reset();
  state.brotli.reset(
      BrotliEncoderCreateInstance(&BlockPool::Allocate, &BlockPool::Free, &state.pool));
  if (!state.brotli) throw std::bad_alloc();
  BrotliEncoderSetParameter(state.brotli.get(), BROTLI_PARAM_QUALITY,
                            static_cast<uint32_t>(state.levels.brotli));
  if (size > 0 && size < (1u << 30))
    BrotliEncoderSetParameter(state.brotli.get(), BROTLI_PARAM_SIZE_HINT,
                              static_cast<uint32_t>(size));
  state.sizes = {};
}

void Compressors::Add(const char* data, size_t size) {
  State& state = *state_;
  // zlib takes at most 4 GiB at once.
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(size - done, size_t{1} << 30);
    state.gzip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + done));
    state.gzip.avail_in = static_cast<uInt>(piece);
    state.Deflate(Z_NO_FLUSH);
    done += piece;
  }
  state.Encode(data, size, BROTLI_OPERATION_PROCESS);
}

CompressedSizes Compressors::End() {
  State& state = *state_;
  state.gzip.next_in = nullptr;
  state.gzip.avail_in = 0;
  state.Deflate(Z_FINISH);
  state.Encode(nullptr, 0, BROTLI_OPERATION_FINISH);
  state.brotli.reset();
  return state.sizes;
}

CompressedSizes Compressors::Measure(ByteSource& source, uint64_t size) {
  Begin(size);
  while (const size_t got = source.Read(state_->input.data(), state_->input.size()))
    Add(state_->input.data(), got);
  return End();
}

}  // namespace knappwerk
