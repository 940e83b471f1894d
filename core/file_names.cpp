#include "core/file_names.h"

namespace knappwerk {}  // namespace knappwerk
