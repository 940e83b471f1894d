#include "core/number_format.h"

namespace knappwerk {}  // namespace knappwerk
