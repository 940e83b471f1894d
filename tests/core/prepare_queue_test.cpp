#include "core/commands/prepare_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/core/few_threads.h"

namespace knappwerk {
namespace {

// An item that counts the items let go of, so that none is held past the queue.
struct Item {
  size_t index = 0;
  std::shared_ptr<std::atomic<int>> alive;
  Item() = default;
  Item(size_t i, std::shared_ptr<std::atomic<int>> count) : index(i), alive(std::move(count)) {
    ++*alive;
  }
  Item(Item&& other) noexcept : index(other.index), alive(std::move(other.alive)) {}
  Item& operator=(Item&& other) noexcept {
    Release();
    index = other.index;
    alive = std::move(other.alive);
    return *this;
  }
  ~Item() { Release(); }
  void Release() {
    if (alive) --*alive;
    alive.reset();
  }
};

// Every item is prepared once and taken in order, and the queue ends, with any
// window and any number of workers: none, and more than the window holds.
TEST(PrepareQueue, TakesEveryItemInOrderWhateverTheWindowAndTheWorkers) {
  struct Case {
    size_t workers, window;
    int failing;  // the thread start that fails first; 0 for none
  } cases[] = {{0, 1, 0},   {1, 1, 0},  {32, 1, 0}, {32, 2, 0}, {4, 3, 0},
               {8, 128, 0}, {8, 16, 1}, {8, 16, 2}, {8, 16, 5}, {64, 4, 0}};
  constexpr size_t kItems = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, window " + std::to_string(c.window) +
                 (c.failing ? ", thread start " + std::to_string(c.failing) + " fails" : ""));
    FewThreads disk(c.failing ? c.failing : 1 << 30);
    auto alive = std::make_shared<std::atomic<int>>(0);
    std::vector<std::atomic<int>> prepared(kItems);
    std::atomic<size_t> held_most = 0;
    {
      PrepareQueue<Item> queue(disk, kItems, c.window, c.workers, [&](size_t index, size_t) {
        ++prepared[index];
        thread_local std::mt19937 random(static_cast<unsigned>(index));
        if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        return Item(index, alive);
      });
      EXPECT_LE(queue.Workers(), c.workers);
      for (size_t i = 0; i < kItems; ++i) {
        Item item = queue.Take(i);
        ASSERT_EQ(item.index, i);
        const size_t held = static_cast<size_t>(alive->load());
        held_most = std::max(held_most.load(), held);
        queue.Finished(std::move(item));
      }
    }
    for (size_t i = 0; i < kItems; ++i) ASSERT_EQ(prepared[i], 1) << "item " << i;
    EXPECT_EQ(*alive, 0) << "items held past the queue";
    // The window and the items waiting to be let go of bound what is held at once.
    EXPECT_LE(held_most, 2 * c.window + c.workers + 1);
  }
}

// The queue may end before its last item: what was prepared and not taken goes.
TEST(PrepareQueue, EndingEarlyLetsGoOfWhatWasPrepared) {
  LinuxDisk disk;
  auto alive = std::make_shared<std::atomic<int>>(0);
  {
    PrepareQueue<Item> queue(disk, 1000, 64, 8,
                             [&](size_t index, size_t) { return Item(index, alive); });
    for (size_t i = 0; i < 10; ++i) queue.Finished(queue.Take(i));
  }
  EXPECT_EQ(*alive, 0);
}

}  // namespace
}  // namespace knappwerk
