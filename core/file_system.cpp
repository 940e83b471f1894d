#include "core/file_system.h"

namespace knappwerk {}  // namespace knappwerk
