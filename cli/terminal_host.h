// knappwerk-cli's Host: the named files of one folder, all selected, with the option
// flags of this run, questions on the terminal and a progress line on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/settings_file.h"

namespace knappwerk {

// The one-line progress of a whole command, over all of its folder runs: files done
// of total, bytes done and the current file, redrawn in place on standard error.
class ProgressLine {
 public:
  // Draws only when standard error is a terminal and more than a few files are due.
  explicit ProgressLine(int total_files);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // `name` in the current folder is about to be worked on.
  void FileStarted(const std::string& name);
  // Wipes the line, so that other output starts on a clean line.
  void Clear();

 private:
  void Draw(const std::string& name);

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
  // `names` are bare names in the current folder. `progress` may be null.
  TerminalHost(std::vector<std::string> names, const OptionFlags& options, SettingsFile& settings,
               ProgressLine* progress);

  int ItemCount() const override { return static_cast<int>(names_.size()); }
  std::string ItemText(int index) const override { return names_.at(index); }
  bool ItemSelected(int index) const override;
  int ItemIndex() const override { return item_index_; }
  void SetItemIndex(int index) override { item_index_ = index; }
  std::string ListFolder() const override { return folder_; }
  std::string DirFolder() const override { return folder_; }
  const OptionFlags& Options() const override { return options_; }
  SettingsFile& Settings() override { return settings_; }
  // The named files stay the items: there is no list to read again.
  void Refresh() override {}
  void ShowBusyCursor() override {}
  void ShowDefaultCursor() override {}
  // Asks on the terminal; without one the answer is No.
  bool Confirm(const std::string& text) override;
  // Prints the text on standard output, one line per "\r"-separated line.
  void ShowMessage(const std::string& text) override;
  void ItemStarted(int done, int total, const std::string& name) override;

 private:
  std::vector<std::string> names_;
  OptionFlags options_;
  SettingsFile& settings_;
  ProgressLine* progress_;
  std::string folder_;
  int item_index_ = -1;
};

// Standard input is a terminal, so a question can be answered.
bool CanAsk();

}  // namespace knappwerk
