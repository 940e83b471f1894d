#include "core/compaction_filter.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/byte_words.h"

namespace knappwerk {
namespace {

using Byte = unsigned char;

constexpr Byte kTab = 0x09;
constexpr Byte kLineFeed = 0x0A;
constexpr Byte kCarriageReturn = 0x0D;
constexpr Byte kSpace = 0x20;
constexpr Byte kTagOpen = '<';
constexpr Byte kTagClose = '>';

constexpr std::array<bool, 256> MakeWordStartSet() {
  std::array<bool, 256> set{};
  auto add = [&set](int first, int last) {
    for (int b = first; b <= last; ++b) set[b] = true;
  };
  add(0x21, 0x3B);
  add(0x3D, 0x3D);
  add(0x3F, 0x5B);
  add(0x5D, 0x5D);
  add(0x61, 0x7B);
  add(0x7D, 0x7D);
  add(0xA7, 0xA7);
  return set;
}
constexpr std::array<bool, 256> kWordStartSet = MakeWordStartSet();

inline bool IsWhitespace(Byte c) { return c == kTab || c == kLineFeed || c == kCarriageReturn; }

// One byte of each pass: writes 0 or 1 byte at `out` and returns how many. `p` is
// the input byte before `c`, `a` the next byte of the look-ahead window.
inline size_t WhitespaceStep(Byte p, Byte c, Byte a, Byte* out) {
  if ((p == kLineFeed || p == kCarriageReturn) && c == kTab) {
    *out = kSpace;
    return 1;
  }
  if (IsWhitespace(c)) {
    *out = kSpace;
    return kWordStartSet[a] ? 1 : 0;
  }
  *out = c;
  return 1;
}

inline size_t TagGapStep(Byte p, Byte c, Byte a, Byte* out) {
  *out = c;
  return (p == kTagClose && c == kSpace && a == kTagOpen) ? 0 : 1;
}

// A kernel decides the bytes in[0..count) of a piece whose look-ahead is real,
// so in[count] and in[count + 1] exist; `previous` is the input byte before
// in[0]. It writes only within out[0..count): the plain runs are copied a whole
// word at a time ahead of the output position and overwritten where a byte is
// dropped.
using Kernel = size_t (*)(const Byte* in, size_t count, Byte previous, Byte* out);

using byte_words::EqualBytes;
using byte_words::FirstFlagged;
using byte_words::Load64;
using byte_words::Store64;

size_t WhitespacePortable(const Byte* in, size_t count, Byte previous, Byte* out) {
  size_t i = 0;
  Byte* o = out;
  while (i < count) {
    if (i + 8 <= count) {
      uint64_t word = Load64(in + i);
      Store64(o, word);
      uint64_t hits =
          EqualBytes(word, kTab) | EqualBytes(word, kLineFeed) | EqualBytes(word, kCarriageReturn);
      if (hits == 0) {
        i += 8;
        o += 8;
        continue;
      }
      size_t skip = FirstFlagged(hits);
      i += skip;
      o += skip;
    } else if (!IsWhitespace(in[i])) {
      *o++ = in[i++];
      continue;
    }
    // Whitespace comes in runs (a line break and the indentation after it).
    do {
      o += WhitespaceStep(i > 0 ? in[i - 1] : previous, in[i], in[i + 1], o);
      ++i;
    } while (i < count && IsWhitespace(in[i]));
  }
  return static_cast<size_t>(o - out);
}

size_t TagGapPortable(const Byte* in, size_t count, Byte previous, Byte* out) {
  if (count == 0) return 0;
  Byte* o = out;
  o += TagGapStep(previous, in[0], in[1], o);
  size_t i = 1;
  while (i < count) {
    if (i + 8 <= count) {
      uint64_t word = Load64(in + i);
      Store64(o, word);
      // Every byte flagged here is a gap's space, so it is dropped.
      uint64_t gaps = EqualBytes(word, kSpace) & EqualBytes(Load64(in + i - 1), kTagClose) &
                      EqualBytes(Load64(in + i + 1), kTagOpen);
      if (gaps == 0) {
        i += 8;
        o += 8;
        continue;
      }
      size_t skip = FirstFlagged(gaps);
      i += skip + 1;
      o += skip;
      continue;
    }
    o += TagGapStep(in[i - 1], in[i], in[i + 1], o);
    ++i;
  }
  return static_cast<size_t>(o - out);
}

#ifdef KNAPPWERK_HAVE_AVX2_KERNEL

// The word-start set as two 16-entry tables for a byte's low and high half: each
// high half that occurs in the set owns one bit, and the low-half entry holds the
// bits of the high halves it pairs with. A byte is in the set when the two
// entries share a bit.
struct NibbleTables {
  alignas(16) Byte low[16];
  alignas(16) Byte high[16];
};

constexpr NibbleTables MakeWordStartNibbles() {
  NibbleTables tables{};
  Byte next_bit = 1;
  for (int high = 0; high < 16; ++high) {
    bool used = false;
    for (int low = 0; low < 16; ++low) used = used || kWordStartSet[high * 16 + low];
    if (!used) continue;
    tables.high[high] = next_bit;
    for (int low = 0; low < 16; ++low) {
      if (kWordStartSet[high * 16 + low]) tables.low[low] |= next_bit;
    }
    next_bit = static_cast<Byte>(next_bit << 1);
  }
  return tables;
}
constexpr NibbleTables kWordStartNibbles = MakeWordStartNibbles();
static_assert(kWordStartNibbles.high[0xA] != 0, "at most eight high halves fit the bits");

// For each 8-bit mask of kept bytes, the shuffle indexes that move them to the front.
constexpr std::array<uint64_t, 256> MakePackIndexes() {
  std::array<uint64_t, 256> indexes{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned slot = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (mask & (1u << k)) indexes[mask] |= uint64_t{k} << (8 * slot++);
    }
  }
  return indexes;
}
constexpr std::array<uint64_t, 256> kPackIndexes = MakePackIndexes();

__attribute__((target("avx2"))) inline __m256i Load256(const Byte* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Writes the kept bytes of one 16-byte lane, 8 at a time; returns the new end.
__attribute__((target("avx2"))) inline Byte* PackLane(__m128i lane, uint32_t keep, Byte* o) {
  const __m128i low_indexes = _mm_cvtsi64_si128(static_cast<long long>(kPackIndexes[keep & 0xFF]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lane, low_indexes));
  o += std::popcount(keep & 0xFF);
  const __m128i high_indexes =
      _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(kPackIndexes[(keep >> 8) & 0xFF])),
                   _mm_set1_epi8(8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lane, high_indexes));
  return o + std::popcount((keep >> 8) & 0xFF);
}

// Decides 32 bytes at once and packs the kept ones together, without branches:
// line breaks and indentation come too often in HTML for a branch per stretch.
__attribute__((target("avx2"))) size_t WhitespaceAvx2(const Byte* in, size_t count, Byte previous,
                                                      Byte* out) {
  if (count == 0) return 0;
  const __m256i tab = _mm256_set1_epi8(static_cast<char>(kTab));
  const __m256i line_feed = _mm256_set1_epi8(static_cast<char>(kLineFeed));
  const __m256i carriage_return = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m256i space = _mm256_set1_epi8(static_cast<char>(kSpace));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low_table = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kWordStartNibbles.low)));
  const __m256i high_table = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kWordStartNibbles.high)));

  Byte* o = out;
  o += WhitespaceStep(previous, in[0], in[1], o);
  size_t i = 1;
  if (i + 32 <= count) {
    __m256i c = Load256(in + i), p = Load256(in + i - 1), a = Load256(in + i + 1);
    for (;;) {
      // The next stretch is loaded before this one is stored: input and output
      // often sit at the same offset in their pages, and a load behind a store to
      // such an address waits for it.
      const bool more = i + 64 <= count;
      __m256i next_c = c, next_p = p, next_a = a;
      if (more) {
        next_c = Load256(in + i + 32);
        next_p = Load256(in + i + 31);
        next_a = Load256(in + i + 33);
      }
      const __m256i is_tab = _mm256_cmpeq_epi8(c, tab);
      const __m256i whitespace = _mm256_or_si256(
          is_tab,
          _mm256_or_si256(_mm256_cmpeq_epi8(c, line_feed), _mm256_cmpeq_epi8(c, carriage_return)));
      const __m256i tab_after_line_break = _mm256_and_si256(
          is_tab,
          _mm256_or_si256(_mm256_cmpeq_epi8(p, line_feed), _mm256_cmpeq_epi8(p, carriage_return)));
      const __m256i classes = _mm256_and_si256(
          _mm256_shuffle_epi8(low_table, _mm256_and_si256(a, nibble)),
          _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble)));
      const __m256i word_start = _mm256_xor_si256(
          _mm256_cmpeq_epi8(classes, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
      const __m256i dropped =
          _mm256_andnot_si256(_mm256_or_si256(tab_after_line_break, word_start), whitespace);
      const __m256i bytes = _mm256_blendv_epi8(c, space, whitespace);
      const auto keep = ~static_cast<uint32_t>(_mm256_movemask_epi8(dropped));
      o = PackLane(_mm256_castsi256_si128(bytes), keep, o);
      o = PackLane(_mm256_extracti128_si256(bytes, 1), keep >> 16, o);
      i += 32;
      if (!more) break;
      c = next_c;
      p = next_p;
      a = next_a;
    }
  }
  size_t written = static_cast<size_t>(o - out);
  return written + WhitespacePortable(in + i, count - i, in[i - 1], o);
}

__attribute__((target("avx2"))) size_t TagGapAvx2(const Byte* in, size_t count, Byte previous,
                                                  Byte* out) {
  if (count == 0) return 0;
  const __m256i space = _mm256_set1_epi8(static_cast<char>(kSpace));
  const __m256i tag_close = _mm256_set1_epi8(static_cast<char>(kTagClose));
  const __m256i tag_open = _mm256_set1_epi8(static_cast<char>(kTagOpen));
  Byte* o = out;
  o += TagGapStep(previous, in[0], in[1], o);
  size_t i = 1;
  if (i + 32 <= count) {
    __m256i c = Load256(in + i), p = Load256(in + i - 1), a = Load256(in + i + 1);
    for (;;) {
      // Loaded ahead of the stores, as in WhitespaceAvx2.
      const bool more = i + 64 <= count;
      __m256i next_c = c, next_p = p, next_a = a;
      if (more) {
        next_c = Load256(in + i + 32);
        next_p = Load256(in + i + 31);
        next_a = Load256(in + i + 33);
      }
      const __m256i gaps = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(c, space), _mm256_cmpeq_epi8(p, tag_close)),
          _mm256_cmpeq_epi8(a, tag_open));
      const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(gaps));
      if (mask == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), c);
        o += 32;
      } else {
        o = PackLane(_mm256_castsi256_si128(c), ~mask, o);
        o = PackLane(_mm256_extracti128_si256(c, 1), ~mask >> 16, o);
      }
      i += 32;
      if (!more) break;
      c = next_c;
      p = next_p;
      a = next_a;
    }
  }
  size_t written = static_cast<size_t>(o - out);
  return written + TagGapPortable(in + i, count - i, in[i - 1], o);
}

#endif

bool DetectAvx2() {
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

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

bool KernelSupported(FilterKernel kernel) {
  return kernel == FilterKernel::kPortable || DetectAvx2();
}

FilterKernel BestFilterKernel() {
  return KernelSupported(FilterKernel::kAvx2) ? FilterKernel::kAvx2 : FilterKernel::kPortable;
}

PassFilter::PassFilter(Pass pass, FilterKernel kernel) : pass_(pass) {
  const bool whitespace = pass == Pass::kWhitespace;
  kernel_ = whitespace ? WhitespacePortable : TagGapPortable;
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
  if (kernel == FilterKernel::kAvx2 && DetectAvx2()) {
    kernel_ = whitespace ? WhitespaceAvx2 : TagGapAvx2;
  }
#else
  (void)kernel;
#endif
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
