// The character references of attribute values, as far as the thorough pass reads
// them: the few that can change what a class, id, style or href says.
#pragma once

#include <string>

namespace knappwerk::html {

// Decodes the character references that matter in class, id, style and href values;
// false when one is left that is not known.
bool DecodeReferences(std::string& value);

}  // namespace knappwerk::html
