// Prepares the items of a command ahead of the one thread that commits them in
// order, on as many workers as can be had, within a window that bounds what is
// held open at once.
#pragma once

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/disk/disk.h"

namespace knappwerk {

// The protocol, all of it under `mutex_`:
// - Items are claimed in index order at `next_`, by the workers and by the
//   committing thread alike; whoever claims an item prepares it. A worker puts
//   what it prepared in the item's slot.
// - A worker claims an item only inside the window: next_ < taken_ + window_,
//   taken_ being the next item the committing thread takes. So the claimed items
//   not yet taken have slots of their own, and at most `window_` are held at once.
// - The committing thread takes items in index order. Take(k) claims item k itself
//   when no one has: it waits only for an item that a worker has claimed, and a
//   worker always finishes and publishes what it claimed.
// Invariant: whenever the committing thread waits for item k, item k is claimed
// (k < next_) and its claimer is a worker that will publish it. Hence no hang, with
// any window (one included) and any number of workers (none included).
// Waking: whenever a take makes room in the window and a worker is idle, one is
// woken; a worker that claims an item and sees room for more wakes the next.
// Items done with are handed back with Finished, and the workers close them (first,
// before they claim more), so that the committing thread spends its time committing.
template <typename Item>
class PrepareQueue {
 public:
  // Prepares item `index` on worker `worker` (0 for the committing thread itself).
  using Prepare = std::function<Item(size_t index, size_t worker)>;

  // Items [0, count); up to `workers` threads from `disk`, fewer when the system
  // gives fewer.
  PrepareQueue(Disk& disk, size_t count, size_t window, size_t workers, Prepare prepare)
      : count_(count), window_(std::max<size_t>(1, window)), prepare_(std::move(prepare)) {
    slots_.resize(window_);
    for (size_t worker = 1; worker <= workers; ++worker) {
      std::optional<std::jthread> thread =
          disk.StartThread([this, worker] { PrepareAhead(worker); });
      if (!thread) break;
      workers_.push_back(std::move(*thread));
    }
  }
  // Ends the workers; what they prepared and nobody took goes with the slots.
  ~PrepareQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    workers_.clear();  // joins them
  }
  PrepareQueue(const PrepareQueue&) = delete;
  PrepareQueue& operator=(const PrepareQueue&) = delete;

  size_t Workers() const { return workers_.size(); }

  // Item `index`, the one after the last taken.
  Item Take(size_t index) {
    std::unique_lock lock(mutex_);
    assert(index == taken_);
    if (next_ == index) {
      ++next_;
      lock.unlock();
      Item item = prepare_(index, 0);
      lock.lock();
      Taken(index);
      return item;
    }
    Slot& slot = slots_[index % window_];
    ready_.wait(lock, [&] { return slot.ready; });
    Item item = std::move(*slot.item);
    slot.item.reset();
    slot.ready = false;
    Taken(index);
    return item;
  }

  // An item done with, for a worker to let go of.
  void Finished(Item item) {
    std::unique_lock lock(mutex_);
    // Without a worker, or with the workers far behind, it goes here and now.
    if (workers_.empty() || finished_.size() >= window_) {
      lock.unlock();
      return;
    }
    finished_.push_back(std::move(item));
    if (idle_ > 0) room_.notify_one();
  }

 private:
  struct Slot {
    bool ready = false;
    std::optional<Item> item;
  };

  bool RoomToClaim() const { return next_ < std::min(count_, taken_ + window_); }

  void Taken(size_t index) {
    taken_ = index + 1;
    if (idle_ > 0 && RoomToClaim()) room_.notify_one();
  }

  // A worker's loop until the queue ends: lets go of finished items, and prepares
  // the next unclaimed item within the window ahead of the committing thread.
  void PrepareAhead(size_t worker) {
    std::deque<Item> letting_go;
    std::unique_lock lock(mutex_);
    while (true) {
      if (!finished_.empty()) {
        // A share at a time, so that at the end of a run the workers go in parallel.
        const size_t share = std::min<size_t>(finished_.size(), 16);
        for (size_t i = 0; i < share; ++i) {
          letting_go.push_back(std::move(finished_.front()));
          finished_.pop_front();
        }
        lock.unlock();
        letting_go.clear();
        lock.lock();
        continue;
      }
      if (stopping_) return;
      if (!RoomToClaim()) {
        ++idle_;
        room_.wait(lock);
        --idle_;
        continue;
      }
      const size_t index = next_++;
      const bool more = idle_ > 0 && RoomToClaim();
      lock.unlock();
      if (more) room_.notify_one();
      Item item = prepare_(index, worker);
      lock.lock();
      Slot& slot = slots_[index % window_];
      slot.item.emplace(std::move(item));
      slot.ready = true;
      if (index == taken_) ready_.notify_one();
    }
  }

  const size_t count_;
  const size_t window_;
  const Prepare prepare_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the item the committing thread waits for is ready
  std::condition_variable room_;   // room to claim, an item to let go of, or the end
  std::vector<Slot> slots_;
  size_t next_ = 0;
  size_t taken_ = 0;
  size_t idle_ = 0;  // workers waiting on room_
  bool stopping_ = false;
  std::deque<Item> finished_;
  std::vector<std::jthread> workers_;  // last: they end before the rest goes
};

}  // namespace knappwerk
