#include "core/passes/compaction_filter.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/kernels/pass_rules.h"

namespace knappwerk {
namespace {

using kernels::Byte;
using kernels::kSpace;
using kernels::TagGapStep;
using kernels::WhitespaceStep;
using Kernel = size_t (*)(const Byte* in, size_t count, Byte previous, Byte* out);

// Feeds one piece through a pass. The stream seen so far is the held-back bytes
// followed by `input`; every byte of it but the last two has its real look-ahead
// now, so it is decided, and the last two (or fewer) are held back.
template <size_t (*Step)(Byte, Byte, Byte, Byte*)>
size_t ProcessPiece(Kernel kernel, Byte& previous, Byte (&held)[2], size_t& held_count,
                    std::string_view input, char* out) {
  const auto* in = reinterpret_cast<const Byte*>(input.data());
  const size_t m = input.size();
  const size_t h = held_count;
  const size_t total = h + m;
  const size_t decided = total >= 2 ? total - 2 : 0;
  auto at = [&](size_t j) { return j < h ? held[j] : in[j - h]; };

  auto* o = reinterpret_cast<Byte*>(out);
  size_t j = 0;
  for (; j < h && j < decided; ++j) {
    o += Step(previous, at(j), at(j + 1), o);
    previous = at(j);
  }
  if (decided > h) {
    size_t count = decided - h;
    o += kernel(in, count, previous, o);
    previous = in[count - 1];
    j = decided;
  }
  Byte rest[2];
  size_t kept = 0;
  for (; j < total; ++j) rest[kept++] = at(j);
  for (size_t k = 0; k < kept; ++k) held[k] = rest[k];
  held_count = kept;
  return static_cast<size_t>(o - reinterpret_cast<Byte*>(out));
}

// The held-back bytes are the input's last: their next byte counts as a space.
// Leaves the state as at the start of a new input.
template <size_t (*Step)(Byte, Byte, Byte, Byte*)>
size_t FinishInput(Byte& previous, Byte (&held)[2], size_t& held_count, char* out) {
  auto* o = reinterpret_cast<Byte*>(out);
  for (size_t j = 0; j < held_count; ++j) {
    o += Step(previous, held[j], kSpace, o);
    previous = held[j];
  }
  previous = 0;
  held_count = 0;
  return static_cast<size_t>(o - reinterpret_cast<Byte*>(out));
}

constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kPageSize = 4096;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using PageBuffer = std::unique_ptr<char, FreeDeleter>;

// Page-aligned, which makes read() markedly faster than at malloc's offset.
PageBuffer AllocatePages(size_t size) {
  size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
  auto* p = static_cast<char*>(std::aligned_alloc(kPageSize, rounded));
  if (p == nullptr) throw std::bad_alloc();
  return PageBuffer(p);
}

std::string RunInMemory(Pass pass, FilterKernel kernel, std::string_view input) {
  std::string output(input.size() + 2, '\0');
  PassFilter filter(pass, kernel);
  size_t written = filter.Process(input, output.data());
  written += filter.Finish(output.data() + written);
  output.resize(written);
  return output;
}

}  // namespace

PassFilter::PassFilter(Pass pass, FilterKernel kernel) : pass_(pass) {
  const kernels::KernelSet& chosen = kernels::KernelsFor(kernel);
  kernel_ = pass == Pass::kWhitespace ? chosen.whitespace : chosen.tag_gap;
}

size_t PassFilter::Process(std::string_view input, char* out) {
  return pass_ == Pass::kWhitespace
             ? ProcessPiece<WhitespaceStep>(kernel_, previous_, held_, held_count_, input, out)
             : ProcessPiece<TagGapStep>(kernel_, previous_, held_, held_count_, input, out);
}

size_t PassFilter::Finish(char* out) {
  return pass_ == Pass::kWhitespace
             ? FinishInput<WhitespaceStep>(previous_, held_, held_count_, out)
             : FinishInput<TagGapStep>(previous_, held_, held_count_, out);
}

// Each pass writes at most two bytes more than it is given: the bytes it held back.
struct FilterStream::Buffers {
  PageBuffer input = AllocatePages(kBlockSize);
  PageBuffer middle = AllocatePages(kBlockSize + 2);
  PageBuffer output = AllocatePages(kBlockSize + 4);
};

FilterStream::FilterStream() : buffers_(std::make_unique<Buffers>()) {}

FilterStream::~FilterStream() = default;

void FilterStream::Compact(ByteSource& source, ByteSink& sink, const FilterOptions& options) {
  char* const input = buffers_->input.get();
  char* const middle = buffers_->middle.get();
  char* const output = buffers_->output.get();
  PassFilter whitespace(Pass::kWhitespace, options.kernel);
  PassFilter tag_gap(Pass::kTagGap, options.kernel);
  bool at_end = false;
  while (!at_end) {
    // Whole blocks, and the held-back bytes with the last one, keep the writes few:
    // a small file is read twice and written once.
    size_t filled = 0;
    while (filled < kBlockSize) {
      const size_t got = source.Read(input + filled, kBlockSize - filled);
      if (got == 0) {
        at_end = true;
        break;
      }
      filled += got;
    }
    size_t size = whitespace.Process(std::string_view(input, filled), middle);
    if (at_end) size += whitespace.Finish(middle + size);
    const char* result = middle;
    if (options.Space) {
      const size_t first = size;
      size = tag_gap.Process(std::string_view(middle, first), output);
      if (at_end) size += tag_gap.Finish(output + size);
      result = output;
    }
    if (size > 0) sink.Write(result, size);
  }
}

std::string WhitespacePass(std::string_view input) {
  return RunInMemory(Pass::kWhitespace, BestFilterKernel(), input);
}

std::string TagGapPass(std::string_view input) {
  return RunInMemory(Pass::kTagGap, BestFilterKernel(), input);
}

std::string WhitespacePass(std::string_view input, FilterKernel kernel) {
  return RunInMemory(Pass::kWhitespace, kernel, input);
}

std::string TagGapPass(std::string_view input, FilterKernel kernel) {
  return RunInMemory(Pass::kTagGap, kernel, input);
}

}  // namespace knappwerk
