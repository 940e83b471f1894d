// A system that gives threads up to the `failing`-th start and none from it on, for
// the tests of what runs without threads.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "core/disk/disk.h"

namespace knappwerk {

class FewThreads : public LinuxDisk {
 public:
  explicit FewThreads(int failing) : failing_(failing) {}
  std::optional<std::jthread> StartThread(std::function<void()> work) override {
    if (++started_ >= failing_) return std::nullopt;
    return LinuxDisk::StartThread(std::move(work));
  }

 private:
  int failing_;
  std::atomic<int> started_ = 0;
};

}  // namespace knappwerk
