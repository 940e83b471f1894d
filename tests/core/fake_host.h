// A Host with scripted answers to the confirmation box and a record of every text
// shown, holding what a window hands the commands: a list of items in its folder
// with selected flags, the option flags and the settings file.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/compaction_run.h"
#include "core/commands/deletion.h"
#include "core/commands/host.h"
#include "core/commands/restore.h"
#include "core/disk/disk.h"
#include "core/disk/file_names.h"
#include "core/disk/file_system.h"
#include "core/settings/settings_file.h"
#include "tests/core/temp_folder.h"
#include "words/translator.h"
#include "words/words.h"

namespace knappwerk {

inline void PrintTo(const LeftFile& left, std::ostream* out) {
  *out << "{" << left.name << ", reason " << static_cast<int>(left.reason) << ", \"" << left.other
       << "\", problem " << static_cast<int>(left.problem.kind) << "/" << left.problem.error << "}";
}

// A trash that is a folder of its own, reached by rename as the desktop's is;
// without a folder there is no trash.
struct FolderTrash : Trash {
  std::string folder;
  bool MoveToTrash(const Folder& from, const std::string& name) override {
    if (folder.empty()) return false;
    return std::rename(JoinPath(from.Path(), name).c_str(), (folder + "/" + name).c_str()) == 0;
  }
};

// The settings file at the full path `path`, its folder opened through `disk`.
inline SettingsFile SettingsAt(Disk& disk, const std::string& path) {
  const PathParts parts = SplitPath(path);
  return SettingsFile(disk, disk.OpenFolder(parts.folder), parts.name);
}

class FakeHost : public Host {
 public:
  // The items are files of `folder`, and the settings file is `settings` in it (or
  // wherever a full path names it); the settings file and every command go through
  // `disk`, which a test may make fail. The list is read as the window reads it, apart
  // from the command, on the system's disk.
  FakeHost(Disk& disk, Folder items_folder, std::string settings)
      : disk_(disk), folder_(items_folder), settings_(disk, items_folder, std::move(settings)) {}
  FakeHost(Disk& disk, const TempFolder& items_folder, std::string settings)
      : FakeHost(disk, disk.OpenFolder(items_folder.Path()), std::move(settings)) {}

  // Lists the folder's files that match `list_mask` as the file list does, with
  // nothing selected.
  void ListFiles(const std::string& list_mask = "*.*") {
    items = knappwerk::ListFiles(list_disk_, folder_, list_mask);
    selected.assign(items.size(), false);
  }
  void SelectAll() { selected.assign(items.size(), true); }
  void Select(const std::string& name) {
    auto at = std::find(items.begin(), items.end(), name);
    if (at != items.end()) selected[at - items.begin()] = true;
  }
  std::vector<std::string> Selection() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < items.size(); ++i) {
      if (selected.at(i)) names.push_back(items[i]);
    }
    return names;
  }
  // The folder, shown as `folder` when that is set.
  Folder OpenFolder() const {
    return folder.empty() ? folder_ : disk_.OpenFolder(folder_, ".", folder);
  }

  // The commands over the selection as the window runs them, with the refresh of
  // the list after a command that ends normally.
  RunResult Compact(const NumberLocale& locale, int jobs = 1) {
    words_.emplace(catalogue_, locale);
    const Folder open = OpenFolder();
    RunResult result =
        CompactSelected(*this, disk_, open, Selection(), options, settings_, locale, jobs);
    Refresh();
    return result;
  }
  RestoreResult Restore() {
    const Folder open = OpenFolder();
    RestoreResult result = RestoreSelected(*this, disk_, open, Selection(), settings_);
    Refresh();
    return result;
  }
  int RestoreCount() { return static_cast<int>(Restore().restored.size()); }
  // The delete with `trash`, the trash below (none when its folder is empty).
  void Delete() {
    const Folder open = OpenFolder();
    if (DeleteSelected(*this, disk_, trash, open, Selection())) Refresh();
  }

  SettingsFile& Settings() { return settings_; }
  void Refresh() {
    ++refreshes;
    ListFiles(mask);
  }

  void ShowBusyCursor() override { busy = true; }
  void ShowDefaultCursor() override { busy = false; }
  // The questions' texts go into `questions` (those of the delete into `default_no`
  // too); the answer is the first of `replies`, else of `answers` (Yes or No), else No.
  Answer Ask(const Question& question) override {
    questions.push_back(Words_().Ask(question));
    if (question.kind == Question::Kind::kMoveToTrash ||
        question.kind == Question::Kind::kDeleteForGood) {
      default_no.push_back(questions.back());
    }
    if (!replies.empty()) {
      const Answer reply = replies.front();
      replies.pop_front();
      return reply;
    }
    if (answers.empty()) return Answer::kNo;
    const bool answer = answers.front();
    answers.pop_front();
    return answer ? Answer::kYes : Answer::kNo;
  }
  // The closing messages as the window words them, in German.
  void RunEnded(const RunResult& result, bool bak) override {
    messages.push_back(Words_().RunSummary(result, bak));
  }
  void RestoreEnded(const RestoreResult& result) override {
    messages.push_back(Words_().RestoreSummary(result));
  }
  void DeleteEnded(bool deleted) override { messages.push_back(Words_().DeleteOutcome(deleted)); }
  void ShowLeft(Command, const std::vector<LeftFile>& files) override {
    left.insert(left.end(), files.begin(), files.end());
  }
  void WaitingForFolder(const std::string& held) override { waited_for.push_back(held); }
  void FilesChanged(const std::vector<std::string>& names) override {
    ++files_changed;
    not_reached = names;
  }
  void ItemStarted(int, int, const std::string& name) override { started.push_back(name); }
  bool StopRequested() const override {
    return stop_after >= 0 && static_cast<int>(started.size()) >= stop_after;
  }

  std::vector<std::string> items;
  std::vector<bool> selected;
  std::string folder;  // empty: the folder as the system shows it
  std::string mask = "*.*";
  OptionFlags options;
  std::deque<bool> answers;
  std::deque<Answer> replies;
  std::vector<std::string> questions;
  std::vector<LeftFile> left;
  std::vector<std::string> waited_for;
  std::vector<std::string> not_reached;
  int files_changed = 0;
  std::vector<std::string> default_no;  // the questions asked with No as the default
  std::vector<std::string> messages;
  std::vector<std::string> started;
  FolderTrash trash;
  int stop_after = -1;  // asks to stop once this many items were started
  int refreshes = 0;
  bool busy = false;

 private:
  const Words& Words_() {
    if (!words_) words_.emplace(catalogue_, NumberLocale::German());
    return *words_;
  }

  Disk& disk_;
  LinuxDisk list_disk_;
  Folder folder_;
  SettingsFile settings_;
  Catalogue catalogue_{Language::kGerman};
  std::optional<Words> words_;
};

}  // namespace knappwerk
