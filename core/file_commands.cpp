#include "core/file_commands.h"

namespace knappwerk {}  // namespace knappwerk
