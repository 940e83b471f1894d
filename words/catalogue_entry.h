// One text of the catalogue that is built from the translation file; the table is
// sorted by context, then by source, byte for byte.
#pragma once

#include <cstddef>

namespace knappwerk {

struct CatalogueEntry {
  const char* context;
  const char* source;
  const char* translation;
};

extern const CatalogueEntry kEnglishEntries[];
extern const size_t kEnglishEntryCount;

}  // namespace knappwerk
