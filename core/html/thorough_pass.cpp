/*
 * Runs the two reads of a page, from disk or from memory: ScanStyleSheets gathers the rules, then
 * a ThoroughFilter built on them writes the compacted page to a sink. Finish must follow the last
 * block, as the filter may still hold input.
 */
#include "core/html/thorough_pass.h"

#include <memory>

namespace knappwerk {
namespace {

constexpr size_t kReadBlock = size_t{1} << 20;

// The next read overwrites the block, so `feed` must not keep the view it is given. A read of zero
// bytes ends the loop.
template <class Feed>
void ReadAll(ByteSource& source, Feed feed) {
  std::unique_ptr<char[]> block(new char[kReadBlock]);
  while (size_t got = source.Read(block.get(), kReadBlock))
    feed(std::string_view(block.get(), got));
}

}  // namespace

// The lambda holds `disk` by reference too, so that must also outlive the reader.
SheetReader SheetsOnDisk(Disk& disk, const Folder& folder) {
  return [&disk, &folder](const std::string& path) -> std::optional<std::string> {
    std::string contents;
    if (!disk.ReadRegular(folder, path, kPageSheetBytes, &contents)) return std::nullopt;
    return contents;
  };
}

void CompactThoroughly(Disk& disk, File& page, const SheetReader& read, ByteSink& sink,
                       FilterKernel kernel, SheetCache* cache) {
  DiskSource first(disk, page);
  const StyleRules rules = ScanStyleSheets(first, read, cache);
  // The first read has moved the file's position; without this the compaction would not start at
  // the page's first byte.
  disk.Rewind(page);
  DiskSource second(disk, page);
  RunThoroughPass(rules, second, sink, kernel);
}

StyleRules UnknownStyleSheets() {
  StyleRules rules;
  rules.MarkNotAllKnown();
  return rules;
}

void RunThoroughPass(const StyleRules& rules, ByteSource& source, ByteSink& sink,
                     FilterKernel kernel) {
  ThoroughFilter filter(rules, sink, kernel);
  ReadAll(source, [&](std::string_view block) { filter.Process(block); });
  filter.Finish();
}

std::string ThoroughPass(std::string_view page, const StyleRules& rules, FilterKernel kernel) {
  std::string output;
  output.reserve(page.size());
  StringSink sink(output);
  ThoroughFilter filter(rules, sink, kernel);
  filter.Process(page);
  filter.Finish();
  return output;
}

std::string ThoroughPass(std::string_view page, const SheetReader& read) {
  return ThoroughPass(page, ScanStyleSheets(page, read));
}

}  // namespace knappwerk
