// A limit on how many threads do one thing at once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace knappwerk {

// Lets `count` threads at most hold it at once; a lock for std::lock_guard. Not a
// std::counting_semaphore: the one of this compiler's library can miss a release and
// leave a waiting thread asleep for good (GCC bug 104928), which hung runs.
class ConcurrencyLimit {
 public:
  explicit ConcurrencyLimit(int count) : free_(count) {}
  void lock() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int free_;
};

}  // namespace knappwerk
