// How many backup records a command writes or removes in one rewrite of the
// settings file: twice as many each time while rewrites come within a couple of
// seconds of each other, fewer again when they do not, so that the rewrites of a
// command cost time linear in its items and a crash never leaves more than a few
// seconds of records behind.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace knappwerk {

class RecordBatches {
 public:
  size_t Size() const { return size_; }
  // A batch was just written.
  void Written() {
    const auto now = std::chrono::steady_clock::now();
    size_ = now - last_ < kMaxInterval ? size_ * 2 : std::max<size_t>(1, size_ / 2);
    last_ = now;
  }

 private:
  static constexpr auto kMaxInterval = std::chrono::seconds(2);

  size_t size_ = 1;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace knappwerk
