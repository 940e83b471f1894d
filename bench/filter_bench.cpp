// Speed of the two compaction passes on generated HTML, fed to the incremental
// filters in 1 MiB pieces and streamed from memory to memory through both at once,
// against a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "core/html/thorough_pass.h"
#include "core/kernels/byte_words.h"
#include "core/passes/compaction_filter.h"

namespace knappwerk {
namespace {

// Times the compaction filters and several reference loops on two inputs: about 64 MiB of
// generated HTML, and the documentation pages installed on the machine. Inputs and output buffers
// are function-local statics, built on first use and shared from then on, and each benchmark
// overwrites its output buffer from the start. Small driver functions feed the filters piece by
// piece, and the BM_ functions wrap them in the timing loop and report the input bytes handled.
// From those byte counts the library derives the rates that main prints as a share of the matching
// memcpy run.
constexpr size_t kMinimumSize = size_t{64} << 20;
constexpr size_t kPiece = size_t{1} << 20;

// Tab-indented, CR LF HTML with German text (UTF-8) and a few "> <" gaps.
std::string GenerateHtml() {
  static const char* const kWords[] = {
      "Größe",    "Übersicht", "Änderung", "für",       "über",        "Straße", "schön",
      "Zugriff",  "Datei",     "Ordner",   "und",       "der",         "die",    "das",
      "mit",      "Einträge",  "Café",     "Menü",      "Qualität",    "Wörter", "sehr",
      "einfache", "Lösung",    "Prüfung",  "Schlüssel", "Verzeichnis", "zwölf",  "Müller"};
  // The fixed seed gives the same sequence of numbers each time, so repeated runs of one build
  // measure the same bytes.
  std::mt19937 rng(1);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  auto sentence = [&] {
    std::string text = word();
    // Works on one byte, not on one letter. In the C locale "der" becomes "Der", while "über"
    // keeps its two-byte first letter unchanged and stays valid UTF-8. The cast is needed because
    // toupper is undefined for negative char values.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // Adds 4 to 13 words to the first, so a sentence has 5 to 14.
    for (size_t k = 4 + rng() % 10; k > 0; --k) text += ' ' + word();
    return text + (rng() % 4 == 0 ? ", § 12." : ".");
  };

  std::string html;
  // The loop tests the size only between whole documents, so the last one runs past the minimum;
  // the extra 1 MiB takes that overshoot without a reallocation.
  html.reserve(kMinimumSize + (1 << 20));
  while (html.size() < kMinimumSize) {
    html +=
        "<!DOCTYPE html>\r\n<html lang=\"de\">\r\n<head>\r\n\t<meta charset=\"utf-8\">\r\n"
        "\t<title>" +
        sentence() +
        "</title>\r\n\t<link rel=\"stylesheet\" href=\"style.css\">\r\n</head>\r\n<body>\r\n";
    for (int section = 0; section < 40; ++section) {
      html += "\t<div class=\"abschnitt\" id=\"s" + std::to_string(section) + "\">\r\n";
      html += "\t\t<h2>" + sentence() + "</h2>\r\n\t\t<p>\r\n";
      for (size_t line = 2 + rng() % 5; line > 0; --line) {
        html += "\t\t\t" + sentence() + " " + sentence() + "\r\n";
      }
      html += "\t\t</p>\r\n\t\t<table>\r\n";
      for (size_t row = 1 + rng() % 4; row > 0; --row) {
        // Each row holds two "</td> <td>" gaps, the case the tag-gap pass looks for. The list
        // items below have a space after "</b>" that is followed by text instead of a tag.
        html += "\t\t\t<tr><td>" + word() + "</td> <td>" + word() + "</td> <td><a href=\"" +
                std::to_string(rng() % 1000) + ".html\">" + word() + "</a></td></tr>\r\n";
      }
      html += "\t\t</table>\r\n\t\t<ul>\r\n";
      for (size_t item = 1 + rng() % 5; item > 0; --item) {
        html += "\t\t\t<li><b>" + word() + "</b> " + sentence() + "</li>\r\n";
      }
      html += "\t\t</ul>\r\n\t</div>\r\n";
    }
    html += "</body>\r\n</html>\r\n";
  }
  return html;
}

const std::string& Html() {
  static const std::string html = GenerateHtml();
  return html;
}

const std::string& FirstPassOutput() {
  // The tag-gap pass is measured on what the whitespace pass leaves, the same kind of input it
  // gets when both run in a chain.
  static const std::string output = WhitespacePass(Html());
  return output;
}

// An output buffer of the input's size with room for the held-back bytes,
// touched once so page faults stay out of the measurement.
std::vector<char>& OutputBuffer() {
  static std::vector<char> buffer(Html().size() + 2, 'x');
  return buffer;
}

// Runs one pass over the input and returns the bytes written. The output pointer moves on by what
// each call returned, so the pieces join without gaps. Finish has to come last, since the filter
// may still hold bytes back after the final piece.
size_t FilterInPieces(Pass pass, FilterKernel kernel, const std::string& input, char* out) {
  PassFilter filter(pass, kernel);
  size_t written = 0;
  for (size_t at = 0; at < input.size(); at += kPiece) {
    // substr cuts the length at the end of the input, so an input of 2.5 MiB goes in as pieces of
    // 1, 1 and 0.5 MiB.
    written += filter.Process(std::string_view(input).substr(at, kPiece), out + written);
  }
  return written + filter.Finish(out + written);
}

// Chains the two filters without ever storing the whole first-pass result: `middle` holds the
// output of one piece and is refilled for the next. It must have room for one piece plus the
// held-back bytes.
size_t BothInPieces(FilterKernel kernel, const std::string& input, char* middle, char* out) {
  PassFilter whitespace(Pass::kWhitespace, kernel);
  PassFilter tag_gap(Pass::kTagGap, kernel);
  size_t written = 0;
  for (size_t at = 0; at < input.size(); at += kPiece) {
    size_t first = whitespace.Process(std::string_view(input).substr(at, kPiece), middle);
    written += tag_gap.Process(std::string_view(middle, first), out + written);
  }
  // The order matters here. The tail of the first filter is still input for the second, so it has
  // to go through tag_gap.Process before tag_gap.Finish closes the output.
  size_t first = whitespace.Finish(middle);
  written += tag_gap.Process(std::string_view(middle, first), out + written);
  return written + tag_gap.Finish(out + written);
}

// On false the run is already marked as skipped, and the caller must return before its timing
// loop. RecordingReporter leaves out runs with an error, so a skipped kernel has no row in the
// final table.
bool UseKernel(benchmark::State& state, FilterKernel kernel) {
  if (KernelSupported(kernel)) return true;
  state.SkipWithError("kernel not supported by this processor");
  return false;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& input = Html();
  char* out = OutputBuffer().data();
  for (auto _ : state) {
    std::memcpy(out, input.data(), input.size());
    // Nothing reads the copied bytes. These two calls make the compiler treat the buffer as used,
    // or it could drop the copy and time an empty loop.
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // Counts input bytes, not output bytes. The library turns the total into the bytes_per_second
  // counter that main looks up.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_WhitespacePass(benchmark::State& state, FilterKernel kernel) {
  if (!UseKernel(state, kernel)) return;
  const std::string& input = Html();
  char* out = OutputBuffer().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FilterInPieces(Pass::kWhitespace, kernel, input, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_TagGapPass(benchmark::State& state, FilterKernel kernel) {
  if (!UseKernel(state, kernel)) return;
  // The rate of this benchmark refers to the first pass's output, while the whitespace and
  // combined runs count the full generated text. Their MB/s therefore have different byte counts
  // beneath them.
  const std::string& input = FirstPassOutput();
  char* out = OutputBuffer().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FilterInPieces(Pass::kTagGap, kernel, input, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_BothPasses(benchmark::State& state, FilterKernel kernel) {
  if (!UseKernel(state, kernel)) return;
  const std::string& input = Html();
  // Allocated and touched before the loop, so neither the allocation nor its page faults are
  // timed. One piece is enough whatever the input's size, because BothInPieces passes the content
  // on before it refills the buffer.
  std::vector<char> middle(kPiece + 2, 'x');
  char* out = OutputBuffer().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(BothInPieces(kernel, input, middle.data(), out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Appends to a buffer of the input's size, as a file in memory takes the output.
class MemorySink : public ByteSink {
 public:
  explicit MemorySink(char* out) : out_(out) {}
  // Makes no bounds check: everything written to one sink together has to fit the buffer given to
  // the constructor, which the sink does not own.
  void Write(const char* data, size_t size) override {
    std::memcpy(out_ + size_, data, size);
    size_ += size;
  }
  size_t Size() const { return size_; }

 private:
  char* out_;
  size_t size_ = 0;
};

// The stream the run and the command line use, both passes at once, one stream kept
// from input to input.
void BM_Stream(benchmark::State& state, FilterKernel kernel) {
  if (!UseKernel(state, kernel)) return;
  const std::string& input = Html();
  char* out = OutputBuffer().data();
  // Lives outside the loop so that what it sets up once is not paid for in each iteration. Source
  // and sink are made anew inside, as each iteration reads from the start and writes to the front
  // of the buffer.
  FilterStream stream;
  for (auto _ : state) {
    MemorySource source(input);
    MemorySink sink(out);
    stream.Compact(source, sink, {.Space = true, .kernel = kernel});
    benchmark::DoNotOptimize(sink.Size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Real pages: the HTML of the documentation packages where they are installed,
// each with the style sheets that lie beside it (read once, held in memory).
struct RealPages {
  // pages[k] and folders[k] belong together, so both vectors must grow in step. The folder ends in
  // "/" so that a file name can be appended directly.
  std::vector<std::string> pages;
  std::vector<std::string> folders;
  // Keyed by full path, folder plus file name, because both folders may hold a sheet of the same
  // name.
  std::map<std::string, std::string> sheets;
  // The sum of the page sizes without the sheets. It sizes the output buffer and is the byte count
  // behind the rates of the page benchmarks.
  size_t bytes = 0;
};

// A file that cannot be opened gives an empty string and no exception.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const RealPages& Pages() {
  static const RealPages pages = [] {
    RealPages real;
    for (const char* folder :
         {"/usr/share/doc/postgresql-doc-15/html", "/usr/share/doc/debian-reference-en/docs"}) {
      std::error_code error;
      std::vector<std::filesystem::path> paths;
      // With the error code, a folder that does not exist gives an empty range instead of an
      // exception, so a machine may have one, both or neither of the packages. Subfolders are not
      // entered.
      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // is_regular_file follows links, so a link to a page would pass it; the second test keeps
        // such a page from being counted twice.
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        paths.push_back(entry.path());
      }
      // The directory iterator promises no order. Sorting gives the pages the same sequence, and
      // so the same memory access pattern, in each run.
      std::sort(paths.begin(), paths.end());
      for (const auto& path : paths) {
        const std::string name = path.filename().string();
        if (name.ends_with(".html")) {
          real.pages.push_back(ReadWhole(path));
          real.folders.push_back(std::string(folder) + "/");
          real.bytes += real.pages.back().size();
        } else if (name.ends_with(".css")) {
          real.sheets[std::string(folder) + "/" + name] = ReadWhole(path);
        }
      }
    }
    return real;
  }();
  return pages;
}

// Takes the output of all pages one behind the other, so it is as large as their sum.
std::vector<char>& PagesOutput() {
  static std::vector<char> buffer(Pages().bytes + 2, 'x');
  return buffer;
}

bool HavePages(benchmark::State& state) {
  if (!Pages().pages.empty()) return true;
  state.SkipWithError("no documentation pages installed");
  return false;
}

// The baseline for the page runs copies page by page instead of in one block, so it bears the same
// per-page call costs as the loops compared with it.
void BM_MemcpyPages(benchmark::State& state) {
  if (!HavePages(state)) return;
  char* out = PagesOutput().data();
  for (auto _ : state) {
    size_t at = 0;
    for (const std::string& page : Pages().pages) {
      std::memcpy(out + at, page.data(), page.size());
      at += page.size();
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pages().bytes));
}

void BM_BothPassesPages(benchmark::State& state, FilterKernel kernel) {
  if (!HavePages(state) || !UseKernel(state, kernel)) return;
  std::vector<char> middle(Pages().bytes + 2, 'x');
  char* out = PagesOutput().data();
  for (auto _ : state) {
    size_t at = 0;
    for (const std::string& page : Pages().pages) {
      // BothInPieces makes new filters for each call, so no state passes from one page to the
      // next, and `at` packs the results closely.
      at += BothInPieces(kernel, page, middle.data(), out + at);
    }
    benchmark::DoNotOptimize(at);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pages().bytes));
}

// Builds the callback through which a scan asks for the style sheets of page k. The path is
// appended to the page's folder and must match a key exactly: "style.css" is found if it lies
// beside the page, while "css/style.css" gives nullopt, as sheets from subfolders are not held.
// The sheet is returned as a copy, and that copy is part of the measured scan time.
SheetReader PageSheets(size_t k) {
  return [k](const std::string& path) -> std::optional<std::string> {
    const RealPages& real = Pages();
    auto found = real.sheets.find(real.folders[k] + path);
    if (found == real.sheets.end()) return std::nullopt;
    return found->second;
  };
}

#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
// Every tag of the page visited and the first letters of its name looked up, every
// "<" found 64 bytes at a time; the page copied in one go. Nothing else is decided:
// no read that looks at each tag's name can be faster.
__attribute__((target("avx2"))) size_t VisitTags(const std::string& page, char* out) {
  // What counts is the load from the table, not its content: entry k is k * 7 cut to a byte, so
  // entry 40 holds 280 - 256 = 24.
  static constexpr std::array<uint8_t, 256> kNames = [] {
    std::array<uint8_t, 256> names{};
    for (size_t k = 0; k < names.size(); ++k) names[k] = static_cast<uint8_t>(k * 7);
    return names;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(page.data());
  const size_t n = page.size();
  const __m256i lt = _mm256_set1_epi8('<');
  size_t seen = 0;
  // The 8 spare bytes cover the reads past a block. A "<" in its last byte, k + 63, followed by
  // "/" has its name looked at up to k + 68, which is still inside the page.
  for (size_t k = 0; k + 64 + 8 <= n; k += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 32));
    // Bit j of `tags` stands for byte k + j. Each mask passes through uint32_t before it is
    // widened, because movemask returns an int, and a set top bit would otherwise spread over the
    // upper 32 bits.
    uint64_t tags =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lt))) |
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lt)))} << 32;
    // Clears the lowest set bit each round, so the loop runs once per "<" and not once per byte:
    // 10100 becomes 10000, then 0.
    for (; tags != 0; tags &= tags - 1) {
      const size_t at = k + static_cast<size_t>(std::countr_zero(tags));
      // Skips the slash, so "<td>" and "</td>" lead to the same name.
      const size_t name = at + 1 + (p[at + 1] == '/');
      uint32_t key = 0;
      // Folds up to four letters to lower case and stops at ">", a space or a digit, which stay
      // below 'a' even with the bit set. For "td>" the key is 116 * 31 + 100 = 3696.
      for (size_t c = name; c < name + 4 && (p[c] | 0x20) >= 'a'; ++c)
        key = key * 31 + (p[c] | 0x20);
      // The product wraps at 32 bits, and its top 8 bits give an index from 0 to 255, which fits
      // the table without a check.
      seen += kNames[(key * 2654435761u) >> 24];
    }
  }
  std::memcpy(out, page.data(), n);
  return seen;
}

void BM_TagVisitPages(benchmark::State& state) {
  if (!HavePages(state) || !UseKernel(state, FilterKernel::kAvx2)) return;
  char* out = PagesOutput().data();
  for (auto _ : state) {
    size_t at = 0, seen = 0;
    for (const std::string& page : Pages().pages) {
      seen += VisitTags(page, out + at);
      at += page.size();
    }
    benchmark::DoNotOptimize(seen);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pages().bytes));
}
#endif

// The second read alone, with the rules of the first made beforehand.
void BM_ThoroughCompactionPages(benchmark::State& state, FilterKernel kernel) {
  if (!HavePages(state) || !UseKernel(state, kernel)) return;
  const RealPages& real = Pages();
  // Filled before the timing loop, so only the compaction is measured. rules[k] belongs to
  // pages[k].
  std::vector<StyleRules> rules;
  for (size_t k = 0; k < real.pages.size(); ++k)
    rules.push_back(ScanStyleSheets(real.pages[k], PageSheets(k)));
  char* out = PagesOutput().data();
  for (auto _ : state) {
    MemorySink sink(out);
    for (size_t k = 0; k < real.pages.size(); ++k) {
      // Each page needs a filter of its own with its own rules, while the sink runs on through all
      // pages and packs their output.
      ThoroughFilter filter(rules[k], sink, kernel);
      const std::string& page = real.pages[k];
      for (size_t at = 0; at < page.size(); at += kPiece) {
        filter.Process(std::string_view(page).substr(at, kPiece));
      }
      filter.Finish();
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * real.bytes));
}

// The first read alone: the scan of every page for its style sheets.
void BM_ThoroughScanPages(benchmark::State& state) {
  if (!HavePages(state)) return;
  const RealPages& real = Pages();
  for (auto _ : state) {
    // New in each iteration, so each one pays for the first look at a folder's sheets. Within an
    // iteration, pages of the same folder share one cache.
    std::map<std::string, SheetCache> caches;
    for (size_t k = 0; k < real.pages.size(); ++k) {
      const StyleRules rules =
          ScanStyleSheets(real.pages[k], PageSheets(k), &caches[real.folders[k]]);
      benchmark::DoNotOptimize(rules.AllKnown());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * real.bytes));
}

// Both reads of every page: the scan for its style sheets, then the compaction.
void BM_ThoroughPassPages(benchmark::State& state, FilterKernel kernel) {
  if (!HavePages(state) || !UseKernel(state, kernel)) return;
  const RealPages& real = Pages();
  char* out = PagesOutput().data();
  // Outlives the loop because the counter is set after it, from the last iteration's value.
  size_t saved = 0;
  for (auto _ : state) {
    MemorySink sink(out);
    // As a run over a folder holds one for its pages.
    std::map<std::string, SheetCache> caches;
    for (size_t k = 0; k < real.pages.size(); ++k) {
      const std::string& page = real.pages[k];
      const StyleRules rules = ScanStyleSheets(page, PageSheets(k), &caches[real.folders[k]]);
      ThoroughFilter filter(rules, sink, kernel);
      for (size_t at = 0; at < page.size(); at += kPiece) {
        filter.Process(std::string_view(page).substr(at, kPiece));
      }
      filter.Finish();
    }
    saved = real.bytes - sink.Size();
    benchmark::ClobberMemory();
  }
  // With 1000 bytes read and 800 written, 200 are saved and the counter shows 20.
  state.counters["saved_percent"] =
      100.0 * static_cast<double>(saved) / static_cast<double>(real.bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * real.bytes));
}

// The registered names matter to main: it looks up "BM_Memcpy" and "BM_MemcpyPages" exactly, and a
// name containing "Pages" selects the page baseline. UseRealTime would append "/real_time" to a
// baseline's name, and the lookup would miss it.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WhitespacePass, avx2, FilterKernel::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagGapPass, avx2, FilterKernel::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BothPasses, avx2, FilterKernel::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, avx2, FilterKernel::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WhitespacePass, portable, FilterKernel::kPortable)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagGapPass, portable, FilterKernel::kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BothPasses, portable, FilterKernel::kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, portable, FilterKernel::kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPages)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BothPassesPages, avx2, FilterKernel::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThoroughPassPages, avx2, FilterKernel::kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThoroughCompactionPages, avx2, FilterKernel::kAvx2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThoroughScanPages)->Unit(benchmark::kMillisecond);
#ifdef KNAPPWERK_HAVE_AVX2_KERNEL
BENCHMARK(BM_TagVisitPages)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_CAPTURE(BM_ThoroughPassPages, portable, FilterKernel::kPortable)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace knappwerk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Evaluating the arguments also generates the HTML and runs the first pass once, before any
  // benchmark starts.
  std::printf(
      "input: %zu bytes of HTML, first pass leaves %zu, AVX2 %s\n", knappwerk::Html().size(),
      knappwerk::FirstPassOutput().size(),
      knappwerk::KernelSupported(knappwerk::FilterKernel::kAvx2) ? "available" : "not available");
  knappwerk::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::map<std::string, double> rates = reporter.Counter("bytes_per_second");
  auto copy = rates.find("BM_Memcpy");
  // The ratios need the baseline. If a filter on the command line left it out, the program ends
  // normally with the library's own output.
  if (copy == rates.end()) return 0;
  // Runs over the real pages compare with the copy of the same pages.
  auto page_copy = rates.find("BM_MemcpyPages");
  std::printf("\n%-32s %10s %10s\n", "benchmark", "MB/s", "of memcpy");
  for (const auto& [name, rate] : rates) {
    // Without a page baseline, page runs fall back to the copy of the generated text.
    const bool on_pages = name.find("Pages") != std::string::npos && page_copy != rates.end();
    const double baseline = on_pages ? page_copy->second : copy->second;
    // MB are 10^6 bytes. A rate of 5e9 against a baseline of 1e10 prints as 5000 and 50 %.
    std::printf("%-32s %10.0f %9.0f %%\n", name.c_str(), rate / 1e6, 100 * rate / baseline);
  }
  return 0;
}
