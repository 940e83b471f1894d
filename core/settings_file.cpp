#include "core/settings_file.h"

namespace knappwerk {}  // namespace knappwerk
