// knappwerk-cli's Host: the named files of one folder, all selected, with the option
// flags of this run, questions on the terminal and a progress line on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/commands/compaction_run.h"
#include "core/commands/host.h"
#include "core/disk/disk.h"
#include "words/words.h"

namespace knappwerk {

// The one-line progress of a whole command, over all of its folder runs: files done
// of total, bytes done and the current file, redrawn in place on standard error.
class ProgressLine {
 public:
  // Draws only when standard error is a terminal and more than a few files are due;
  // the files' sizes come from `disk`.
  ProgressLine(Disk& disk, int total_files, const Words& words);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // The files of `folder` are worked on next.
  void SetFolder(const Folder* folder) { folder_ = folder; }
  // `name` in that folder is about to be worked on.
  void FileStarted(const std::string& name);
  // Wipes the line, so that other output starts on a clean line.
  void Clear();

 private:
  void Draw(const std::string& name);

  Disk& disk_;
  const Words& words_;
  const Folder* folder_ = nullptr;
  bool enabled_ = false;
  bool shown_ = false;
  int total_files_ = 0;
  int files_started_ = 0;
  int64_t bytes_done_ = 0;
  int64_t pending_bytes_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
};

class TerminalHost : public Host {
 public:
  // `progress` may be null.
  TerminalHost(ProgressLine* progress, const Words& words) : progress_(progress), words_(words) {}

  // The folder whose files the next command works on, and each of its names as the
  // user gave it.
  void SetFolder(const Folder* folder, const std::unordered_map<std::string, std::string>* given);
  void ShowBusyCursor() override {}
  void ShowDefaultCursor() override {}
  // Asks on the terminal; without one the answer is No.
  Answer Ask(const Question& question) override;
  // The summaries on standard output, one line per "\r"-separated line.
  void RunEnded(const RunResult& result, bool bak) override;
  void RestoreEnded(const RestoreResult& result) override;
  void DeleteEnded(bool deleted) override;
  // One line each on standard error.
  void ShowLeft(Command command, const std::vector<LeftFile>& left) override;
  void WaitingForFolder(const std::string& folder) override;
  void ItemStarted(int done, int total, const std::string& name) override;

  // Some file of the command was left as it was.
  bool AnyLeft() const { return any_left_; }
  // Whether a run's summary is shown: not where another report takes its place.
  void ShowSummaries(bool shown) { summaries_ = shown; }
  // The result of the last run that ended, once: a run that ends in an error tells it
  // before the error is thrown.
  std::optional<RunResult> TakeLastRun() { return std::exchange(last_run_, std::nullopt); }

 private:
  void ShowMessage(const std::string& text);
  // The answer on the terminal: its first letter, or nothing.
  std::optional<char> Answered(const std::string& question, const std::string& choices);
  const std::string& Given(const std::string& name) const;

  ProgressLine* progress_;
  const Words& words_;
  const std::unordered_map<std::string, std::string>* given_ = nullptr;
  bool legend_shown_ = false;
  bool any_left_ = false;
  bool summaries_ = true;
  std::optional<RunResult> last_run_;
};

// Standard input is a terminal, so a question can be answered.
bool CanAsk();

}  // namespace knappwerk
