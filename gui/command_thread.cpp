#include "gui/command_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace knappwerk {

void GuiThreadHost::ShowBusyCursor() {
  Call([this] { target_.ShowBusyCursor(); });
}

void GuiThreadHost::ShowDefaultCursor() {
  Call([this] { target_.ShowDefaultCursor(); });
}

Answer GuiThreadHost::Ask(const Question& question) {
  Answer answer = Answer::kNo;
  Call([&] { answer = target_.Ask(question); });
  return answer;
}

void GuiThreadHost::RunEnded(const RunResult& result, bool bak) {
  Call([&] { target_.RunEnded(result, bak); });
}

void GuiThreadHost::RestoreEnded(const RestoreResult& result) {
  Call([&] { target_.RestoreEnded(result); });
}

void GuiThreadHost::DeleteEnded(bool deleted) {
  Call([&] { target_.DeleteEnded(deleted); });
}

void GuiThreadHost::ShowLeft(Command command, const std::vector<LeftFile>& left) {
  Call([&] { target_.ShowLeft(command, left); });
}

void GuiThreadHost::WaitingForFolder(const std::string& folder) {
  Call([&] { target_.WaitingForFolder(folder); });
}

void GuiThreadHost::FilesChanged(const std::vector<std::string>& not_reached) {
  Call([&] { target_.FilesChanged(not_reached); });
}

void GuiThreadHost::ItemStarted(int done, int total, const std::string& name) {
  if (QThread::currentThread() == receiver_.thread()) {
    target_.ItemStarted(done, total, name);
    return;
  }
  // A wait for the GUI thread at every item costs the run more than its items do.
  std::lock_guard lock(progress_mutex_);
  progress_ = {done, total, name};
  if (progress_posted_) return;
  progress_posted_ = true;
  QMetaObject::invokeMethod(
      &receiver_,
      [this] {
        Progress latest;
        {
          std::lock_guard taken(progress_mutex_);
          latest = progress_;
          progress_posted_ = false;
        }
        target_.ItemStarted(latest.done, latest.total, latest.name);
      },
      Qt::QueuedConnection);
}

void GuiThreadHost::Call(const std::function<void()>& call) {
  if (QThread::currentThread() == receiver_.thread()) {
    call();
    return;
  }
  // An exception must not cross Qt's event dispatch: it is carried back here.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      &receiver_,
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

void RunOffGuiThread(Host& host, const std::function<void(Host&)>& command) {
  GuiThreadHost gui_host(host);
  QEventLoop loop;
  std::exception_ptr error;
  std::atomic<bool> done = false;
  auto work = [&] {
    try {
      command(gui_host);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    // Posted, not called: a quit before exec() starts would be forgotten.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  };
  std::thread worker;
  try {
    worker = std::thread(work);
  } catch (const std::system_error&) {
    // No thread to be had: the command runs here, and the window waits for it.
    command(host);
    return;
  }
  loop.exec();
  // The loop also ends when the application quits; the command may still wait for
  // an answer here, so its calls are taken until it has ended.
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace knappwerk
