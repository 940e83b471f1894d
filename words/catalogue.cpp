/*
 * Finds English texts by binary search in the sorted table; a miss, or German, gives back the
 * source text itself.
 */
#include <algorithm>
#include <cstring>
#include <iterator>

#include "words/catalogue_entry.h"
#include "words/translator.h"

namespace knappwerk {
namespace {

const CatalogueEntry* FindEnglish(const char* context, const char* source) {
  // Must order entries as the table is sorted, context first, then source by bytes, or the search
  // would miss entries that exist.
  const auto less = [](const CatalogueEntry& entry, std::pair<const char*, const char*> key) {
    const int by_context = std::strcmp(entry.context, key.first);
    return by_context != 0 ? by_context < 0 : std::strcmp(entry.source, key.second) < 0;
  };
  const CatalogueEntry* end = kEnglishEntries + kEnglishEntryCount;
  const CatalogueEntry* found =
      std::lower_bound(kEnglishEntries, end, std::pair(context, source), less);
  // lower_bound may stop at the end or at a neighbouring entry, so the end is ruled out before
  // found is read.
  if (found == end || std::strcmp(found->context, context) != 0 ||
      std::strcmp(found->source, source) != 0) {
    return nullptr;
  }
  return found;
}

}  // namespace

std::string Catalogue::Translate(const char* context, const char* source) const {
  return Find(context, source);
}

const char* Catalogue::Find(const char* context, const char* source) const {
  if (language_ == Language::kEnglish) {
    if (const CatalogueEntry* entry = FindEnglish(context, source)) return entry->translation;
  }
  return source;
}

}  // namespace knappwerk
