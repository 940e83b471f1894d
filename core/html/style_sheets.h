// What a page's style sheets can do to the whitespace beside and inside its elements,
// learnt over-approximately from the CSS: a rule counts for an element whenever its
// rightmost compound selector could match it. Also the CSS whitespace compaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/disk/file_names.h"

namespace knappwerk {

// Reads a file named by a path relative to the page ("css/site.css", "../base.css");
// nullopt when it cannot be read.
using SheetReader = std::function<std::optional<std::string>(const std::string& path)>;

// What rules can do to an element, as bits.
enum StyleEffect : uint8_t {
  // Shown other than as a block: inline, inline-block, contents, none, floated,
  // absolutely placed, or a display value not known to be block-level.
  kNotBlock = 1,
  // Given white-space pre, pre-wrap, pre-line, break-spaces or a value not known.
  kPreserved = 2,
  // Generated content before or after its contents.
  kContentBefore = 4,
  kContentAfter = 8,
};

// An element as the selectors see it: tag name, id, classes and attribute names, all
// in lower case (class and id compare without case, which over-matches).
struct ElementView {
  std::string_view type;
  std::string_view id;
  std::span<const std::string_view> classes;
  std::span<const std::string_view> attributes;
};

class SheetCache;
struct ParsedSheet;

// The most bytes of CSS that one page's style sheets hold together (its <style>
// elements, its linked sheets and their imports, each sheet counted once): sheets
// beyond it are not read, and the page's sheets count as not all known.
inline constexpr size_t kPageSheetBytes = size_t{1} << 20;

// Hashes strings so that maps keyed by them are looked up by string_view without
// building a string.
struct StringViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

class StyleRules {
 public:
  // Sheets read through `cache` are parsed once for all pages that use them.
  void UseCache(SheetCache* cache) { cache_ = cache; }

  // Adds the rules of one style sheet; `path` is where the sheet lies relative to the
  // page (empty for a <style> element), so that its @imports are found through `read`.
  // A sheet longer than SheetRoom() is not read and marks the sheets as not all known.
  void AddSheet(std::string_view css, const std::string& path, const SheetReader& read);
  // The bytes of CSS the page's sheets may still take.
  size_t SheetRoom() const { return kPageSheetBytes - sheet_bytes_; }
  // Adds the sheet `href` (as written in a <link>, relative to the page) or marks the
  // style sheets as not all known when it is remote or cannot be read.
  void AddLinkedSheet(std::string_view href, const SheetReader& read);
  void MarkNotAllKnown() { all_known_ = false; }
  // The page is to be copied as it is: its bytes are not what they seem (UTF-16), or
  // a browser would guess its encoding from them.
  void MarkCopyAsIs() { copy_as_is_ = true; }
  bool CopyAsIs() const { return copy_as_is_; }

  // False when a sheet was remote or missing: rules may exist that were not seen.
  bool AllKnown() const { return all_known_; }
  // A selector tests for empty elements, which whitespace inside an element changes.
  bool TestsEmptiness() const { return tests_emptiness_; }
  // Some rule puts list markers inside the list item, before its first text.
  bool MarkersInside() const { return markers_inside_; }

  // The effects of every rule that could match `element`.
  uint8_t EffectsOn(const ElementView& element) const;
  bool HasEffects() const { return !compounds_.empty(); }
  // Some rule's selector names attributes, so the element's attribute names count.
  bool MatchesAttributes() const { return matches_attributes_; }

 private:
  struct Compound {
    std::string type;  // empty: any
    std::string id;
    std::vector<std::string> classes;
    std::vector<std::string> attributes;
    uint8_t effects = 0;
  };
  friend class SheetParser;
  void AddCompound(Compound compound);
  // Adds everything `other` learnt.
  void Merge(const StyleRules& other);
  // Reads the sheet `href` relative to the sheet `base` (empty: the page), once for
  // the page, and its imports after it.
  void AddFile(std::string_view href, const std::string& base, const SheetReader& read, int depth);
  // Counts `bytes` of CSS against the page's bound; false, with the sheets marked as
  // not all known, when they do not fit.
  bool TakeRoom(size_t bytes);
  bool Matches(const Compound& compound, const ElementView& element) const;

  std::vector<Compound> compounds_;
  using Index =
      std::unordered_map<std::string, std::vector<uint32_t>, StringViewHash, std::equal_to<>>;
  Index by_id_, by_class_, by_type_, by_attribute_;
  std::vector<uint32_t> universal_;
  std::set<std::string> visited_;
  bool all_known_ = true;
  bool tests_emptiness_ = false;
  bool markers_inside_ = false;
  bool matches_attributes_ = false;
  bool copy_as_is_ = false;
  size_t sheet_bytes_ = 0;
  SheetCache* cache_ = nullptr;
};

// One style sheet file read and parsed on its own: its rules without those of its
// imports, which each page follows itself, so that a sheet imported many times over
// counts once and a cycle of imports ends.
struct ParsedSheet {
  bool readable = false;
  size_t size = 0;  // bytes of CSS
  StyleRules rules;
  std::vector<std::string> imports;  // the @import hrefs as written, relative to the sheet
};

// Reads and parses the sheet at `path`; not readable when `read` finds none or one
// longer than kPageSheetBytes.
ParsedSheet ReadSheet(const std::string& path, const SheetReader& read);

// The style sheets of one run's pages, each read and parsed once for the run, by its
// path; up to kCachedSheetBytes of CSS, beyond which further sheets are read for each
// page that links them. Safe to use from several threads.
class SheetCache {
 public:
  static constexpr size_t kCachedSheetBytes = size_t{4} << 20;

  // The sheet at `path`, read through `read` the first time any page asks for it.
  std::shared_ptr<const ParsedSheet> Sheet(const std::string& path, const SheetReader& read);
  // The path that an href of the page names (percent-decoded, "." and ".." resolved),
  // worked out once for all the pages that link it.
  std::string PathOf(std::string_view href);

 private:
  // Threads: `mutex_` guards the maps and `bytes_`; a slot, once in `slots_`, is
  // filled by the one thread that runs its `once`, and every other thread that asks
  // for the same path waits there for it. So each path is read at most once, and no
  // thread reads or parses while it holds `mutex_`.
  struct Slot {
    std::once_flag once;
    std::shared_ptr<const ParsedSheet> sheet;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
  size_t bytes_ = 0;  // the CSS bytes of the sheets in `slots_`, or on their way
  std::unordered_map<std::string, std::string, StringViewHash, std::equal_to<>> paths_;
};

// The effects (kNotBlock, kPreserved) of a style attribute's declarations.
uint8_t StyleAttributeEffects(std::string_view declarations);

// The sheet with whitespace runs folded to one byte (a line feed when the run held a
// line break) and dropped where CSS ignores them: next to "{", "}", ";" and ",", after
// a declaration's colon and between its property name and the colon, at the start and
// end. Strings, comments, url() and escapes stay as they are; custom property values
// are only folded.
std::string CompactStyleSheet(std::string_view css);

}  // namespace knappwerk
