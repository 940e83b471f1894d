// How many backup records a command writes or removes in one rewrite of the
// settings file, so that the rewrites of a command stay linear in its items.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace knappwerk {

// Twice as many each time while rewrites come within a couple of seconds of each
// other, fewer again when they do not, and never fewer than a quarter of the
// records the file holds: a rewrite costs time in the size of the file, so each
// record of a batch then pays no more than a few entries' worth.
class RecordBatches {
 public:
  // `first`: the size of the first batch.
  explicit RecordBatches(size_t first) : size_(first) {}

  // The size of the next batch when the file holds `records` records.
  size_t Size(size_t records) const { return std::max(size_, records / 4); }
  // A batch was just written.
  void Written() {
    const auto now = std::chrono::steady_clock::now();
    size_ = now - last_ < kMaxInterval ? size_ * 2 : std::max<size_t>(1, size_ / 2);
    last_ = now;
  }

 private:
  static constexpr auto kMaxInterval = std::chrono::seconds(2);

  size_t size_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace knappwerk
