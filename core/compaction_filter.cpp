#include "core/compaction_filter.h"

namespace knappwerk {}  // namespace knappwerk
