// Message boxes for tests: confirmations are answered from a queue and every
// text is recorded, so no test waits on a modal loop.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/message_boxes.h"

namespace knappwerk {

struct ScriptedBoxes : MessageBoxes {
  // Answers for Confirm, front first; an empty queue answers true.
  std::deque<bool> answers;
  std::vector<std::string> plain, confirms, errors;
  // The confirmations asked with "&Nein" as the default, also in `confirms`.
  std::vector<std::string> confirms_default_no;
  // Runs at each confirmation before it is answered, with the count asked so far.
  std::function<void(size_t)> on_confirm;

  // Runs at each plain message, with its text, while it is up.
  std::function<void(const std::string&)> on_plain;

  void Plain(QWidget*, const std::string& text) override {
    plain.push_back(text);
    if (on_plain) on_plain(text);
  }
  bool Confirm(QWidget*, const std::string& text) override {
    confirms.push_back(text);
    if (on_confirm) on_confirm(confirms.size());
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Answers for Ask, front first; an empty queue answers No, the box's default.
  std::deque<Answer> asked_answers;
  std::vector<std::string> asked;
  // Runs at each question before it is answered, with the count asked so far.
  std::function<void(size_t)> on_ask;
  Answer Ask(QWidget*, const std::string& text) override {
    asked.push_back(text);
    if (on_ask) on_ask(asked.size());
    if (asked_answers.empty()) return Answer::kNo;
    const Answer answer = asked_answers.front();
    asked_answers.pop_front();
    return answer;
  }
  bool ConfirmDefaultNo(QWidget* parent, const std::string& text) override {
    confirms_default_no.push_back(text);
    return Confirm(parent, text);
  }
  void Error(QWidget*, const std::string& message) override { errors.push_back(message); }
  void Clear() {
    plain.clear();
    confirms.clear();
    asked.clear();
    confirms_default_no.clear();
    errors.clear();
  }
};

}  // namespace knappwerk
