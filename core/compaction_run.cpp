#include "core/compaction_run.h"

namespace knappwerk {}  // namespace knappwerk
