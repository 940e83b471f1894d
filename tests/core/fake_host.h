// A Host over a plain list of items in the current folder, with scripted answers
// to the confirmation box and a record of every text shown.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/file_system.h"
#include "core/host.h"

namespace knappwerk {

class FakeHost : public Host {
 public:
  explicit FakeHost(std::string settings_path) : settings_(std::move(settings_path)) {}

  // Lists the current folder's files that match `list_mask` as the file list does, with
  // nothing selected.
  void ListFiles(const std::string& list_mask = "*.*") {
    items = knappwerk::ListFiles(CurrentFolder(), list_mask);
    selected.assign(items.size(), false);
    item_index = items.empty() ? -1 : 0;
  }
  void SelectAll() { selected.assign(items.size(), true); }
  void Select(const std::string& name) {
    auto at = std::find(items.begin(), items.end(), name);
    if (at != items.end()) selected[at - items.begin()] = true;
  }

  int ItemCount() const override { return static_cast<int>(items.size()); }
  std::string ItemText(int index) const override { return items.at(index); }
  bool ItemSelected(int index) const override { return selected.at(index); }
  int ItemIndex() const override { return item_index; }
  void SetItemIndex(int index) override { item_index = index; }
  std::string ListFolder() const override { return folder.empty() ? CurrentFolder() : folder; }
  std::string DirFolder() const override { return ListFolder(); }
  const OptionFlags& Options() const override { return options; }
  SettingsFile& Settings() override { return settings_; }
  void Refresh() override {
    ++refreshes;
    ListFiles(mask);
  }
  void ShowBusyCursor() override { busy = true; }
  void ShowDefaultCursor() override { busy = false; }
  bool Confirm(const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  std::vector<std::string> items;
  std::vector<bool> selected;
  int item_index = -1;
  std::string folder;  // empty: the current folder
  std::string mask = "*.*";
  OptionFlags options;
  std::deque<bool> answers;
  std::vector<std::string> questions;
  std::vector<std::string> messages;
  int refreshes = 0;
  bool busy = false;

 private:
  SettingsFile settings_;
};

}  // namespace knappwerk
