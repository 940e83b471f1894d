#include "gui/command_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <thread>

namespace knappwerk {

void GuiThreadHost::ShowBusyCursor() {
  Call([this] { target_.ShowBusyCursor(); });
}

void GuiThreadHost::ShowDefaultCursor() {
  Call([this] { target_.ShowDefaultCursor(); });
}

bool GuiThreadHost::Confirm(const std::string& text) {
  bool answer = false;
  Call([&] { answer = target_.Confirm(text); });
  return answer;
}

void GuiThreadHost::ShowMessage(const std::string& text) {
  Call([&] { target_.ShowMessage(text); });
}

void GuiThreadHost::ItemStarted(int done, int total, const std::string& name) {
  Call([&] { target_.ItemStarted(done, total, name); });
}

void GuiThreadHost::Call(const std::function<void()>& call) {
  if (QThread::currentThread() == context_->thread()) {
    call();
    return;
  }
  // An exception must not cross Qt's event dispatch: it is carried back here.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      context_,
      [&] {
        try {
          call();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void RunOffGuiThread(Host& host, QObject* context, const std::function<void(Host&)>& command) {
  GuiThreadHost gui_host(host, context);
  QEventLoop loop;
  std::exception_ptr error;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    try {
      command(gui_host);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    // Posted, not called: a quit before exec() starts would be forgotten.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop also ends when the application quits; the command may still wait for
  // an answer here, so its calls are taken until it has ended.
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace knappwerk
