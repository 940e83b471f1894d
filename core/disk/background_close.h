// Closes files on threads of its own, so that the waits of closing deleted files
// overlap each other and the command's work.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/disk/disk.h"

namespace knappwerk {

// A deleted file's contents go back to the disk when its last holder lets go, and a
// disk told of every freed block makes each such close wait for it. Files are handed
// over in batches, since waking a thread costs more than most closes. The destructor
// waits until every file is closed.
//
// The protocol: one thread, the command's, calls Close() and the destructor; it alone
// touches `batch_`, `threads_` and `no_threads_`. Batches pass to the closing threads
// through `waiting_`, under `mutex_`, as do `finished_` and the two signals. The
// invariant: `waiting_` never holds more than kMaxWaitingBatches batches, and a
// closing thread returns only once `finished_` is set and `waiting_` is empty. So the
// command waits for room only while threads are there to make it, and every file
// handed over is closed before the destructor returns.
class BackgroundClose {
 public:
  // Its threads come from `disk`; without any, each file closes at once.
  explicit BackgroundClose(Disk& disk) : disk_(disk) {}
  BackgroundClose(const BackgroundClose&) = delete;
  BackgroundClose& operator=(const BackgroundClose&) = delete;
  ~BackgroundClose();

  // Waits while many files are still waiting to be closed, so that the process stays
  // well under its limit of open files.
  void Close(File file);

 private:
  void HandOver();
  // A closing thread's loop: closes the batches handed over until the end comes.
  void CloseBatches();

  Disk& disk_;
  std::vector<File> batch_;  // not yet handed over
  std::mutex mutex_;
  std::condition_variable batch_waiting_;  // a batch is waiting, or the end came
  std::condition_variable room_;           // a batch was taken
  std::deque<std::vector<File>> waiting_;
  std::vector<std::jthread> threads_;
  bool finished_ = false;
  bool no_threads_ = false;
};

}  // namespace knappwerk
