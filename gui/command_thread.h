// Runs a command of the core on a worker thread while the GUI thread goes on
// handling events, so that the window stays responsive during long runs. The
// command's calls on its Host come to the GUI thread one at a time, in order.
#pragma once

#include <QObject>
#include <functional>

#include "core/host.h"

namespace knappwerk {

// Passes every call to `target` on the thread of `context`, waiting for it to end
// there (and for the answer); from that thread itself it calls directly.
// StopRequested is asked of `target` directly, so it must be safe on any thread.
class GuiThreadHost : public Host {
 public:
  GuiThreadHost(Host& target, QObject* context) : target_(target), context_(context) {}

  void ShowBusyCursor() override;
  void ShowDefaultCursor() override;
  bool Confirm(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ItemStarted(int done, int total, const std::string& name) override;
  bool StopRequested() const override { return target_.StopRequested(); }

 private:
  void Call(const std::function<void()>& call);

  Host& target_;
  QObject* context_;
};

// Runs `command` on a worker thread with a GuiThreadHost over `host` and returns
// when it has ended; meanwhile this (the GUI) thread handles its events. What the
// command throws is thrown here.
void RunOffGuiThread(Host& host, QObject* context, const std::function<void(Host&)>& command);

}  // namespace knappwerk
