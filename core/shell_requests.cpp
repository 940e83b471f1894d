#include "core/shell_requests.h"

namespace knappwerk {}  // namespace knappwerk
