#include "core/disk/background_close.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace knappwerk {
namespace {

// Enough threads that the waits of a disk told of freed blocks overlap well, batches
// large enough that handing them over costs little, and few enough waiting batches
// that the files held open (under 300) stay far below the process's usual limit.
constexpr size_t kCloseThreads = 8;
constexpr size_t kCloseBatch = 16;
constexpr size_t kMaxWaitingBatches = kCloseThreads;

}  // namespace

BackgroundClose::~BackgroundClose() {
  HandOver();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  batch_waiting_.notify_all();
  threads_.clear();  // joins them
}

void BackgroundClose::Close(File file) {
  batch_.push_back(std::move(file));
  if (batch_.size() >= kCloseBatch) HandOver();
}

void BackgroundClose::HandOver() {
  if (batch_.empty()) return;
  if (threads_.size() < kCloseThreads && !no_threads_) {
    if (std::optional<std::jthread> thread = disk_.StartThread([this] { CloseBatches(); })) {
      threads_.push_back(std::move(*thread));
    } else {
      no_threads_ = threads_.empty();
    }
  }
  if (threads_.empty()) {  // no thread at all: the batch closes here
    batch_.clear();
    return;
  }
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return waiting_.size() < kMaxWaitingBatches; });
  waiting_.push_back(std::move(batch_));
  lock.unlock();
  batch_waiting_.notify_one();
  batch_.clear();
}

void BackgroundClose::CloseBatches() {
  std::unique_lock lock(mutex_);
  while (true) {
    batch_waiting_.wait(lock, [&] { return finished_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::vector<File> batch = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    room_.notify_one();
    batch.clear();
    lock.lock();
  }
}

}  // namespace knappwerk
