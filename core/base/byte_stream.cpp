/*
 * Serves bytes from memory in blocks, shortening its view with each Read until 0 remain.
 */
#include "core/base/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace knappwerk {

size_t MemorySource::Read(char* buffer, size_t size) {
  const size_t count = std::min(size, bytes_.size());
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return count;
}

}  // namespace knappwerk
