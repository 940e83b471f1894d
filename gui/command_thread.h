// Runs a command of the core on a worker thread while the GUI thread goes on
// handling events, so that the window stays responsive during long runs. The
// command's calls on its Host come to the GUI thread one at a time, in order.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/host.h"

namespace knappwerk {

// Passes every call to `target` on the thread that makes it (the GUI thread),
// waiting for it to end there (and for the answer); from that thread itself it
// calls directly. ItemStarted does not wait: the GUI thread shows the latest item
// when it comes to it, before any later call. StopRequested is asked of `target`
// directly, so it must be safe on any thread.
class GuiThreadHost : public Host {
 public:
  explicit GuiThreadHost(Host& target) : target_(target) {}

  void ShowBusyCursor() override;
  void ShowDefaultCursor() override;
  Answer Ask(const Question& question) override;
  void RunEnded(const RunResult& result, bool bak) override;
  void RestoreEnded(const RestoreResult& result) override;
  void DeleteEnded(bool deleted) override;
  void ShowLeft(Command command, const std::vector<LeftFile>& left) override;
  void WaitingForFolder(const std::string& folder) override;
  void ItemStarted(int done, int total, const std::string& name) override;
  void FilesChanged(const std::vector<std::string>& not_reached) override;
  bool StopRequested() const override { return target_.StopRequested(); }

 private:
  void Call(const std::function<void()>& call);

  struct Progress {
    int done = 0;
    int total = 0;
    std::string name;
  };

  Host& target_;
  // Receives the calls on the GUI thread; what is still posted to it when the
  // command has ended goes with it.
  QObject receiver_;
  std::mutex progress_mutex_;
  Progress progress_;
  bool progress_posted_ = false;
};

// Runs `command` on a worker thread with a GuiThreadHost over `host` and returns
// when it has ended; meanwhile this (the GUI) thread handles its events. What the
// command throws is thrown here.
void RunOffGuiThread(Host& host, const std::function<void(Host&)>& command);

}  // namespace knappwerk
