/*
 * Reads memory as a stream, and compares two streams holding one block of each.
 */
#include "core/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace knappwerk {

size_t MemorySource::Read(char* buffer, size_t size) {
  const size_t count = std::min(size, bytes_.size());
  std::memcpy(buffer, bytes_.data(), count);
  // The view itself is the position: 10 bytes read by 4 give 4, 4, 2, then 0.
  bytes_.remove_prefix(count);
  return count;
}

bool SameBytes(ByteSource& a, ByteSource& b) {
  constexpr size_t kBlock = 64 * 1024;
  std::vector<char> from_a(kBlock), from_b(kBlock);
  while (true) {
    const size_t got = a.Read(from_a.data(), kBlock);
    size_t have = 0;
    // Reads may come up short, so b is read until it matches a's count.
    while (have < got) {
      const size_t more = b.Read(from_b.data() + have, got - have);
      if (more == 0) return false;
      have += more;
    }
    // a has ended; one more byte in b makes them differ.
    if (got == 0) return b.Read(from_b.data(), 1) == 0;
    if (std::memcmp(from_a.data(), from_b.data(), got) != 0) return false;
  }
}

}  // namespace knappwerk
