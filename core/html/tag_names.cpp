/*
 * Defines the one tag lookup table, which its constructor fills from kTags.
 */
#include "core/html/tag_names.h"

namespace knappwerk::html {

const TagIndex kTagIndex;

}  // namespace knappwerk::html
