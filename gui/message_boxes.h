// Every box the window shows goes through MessageBoxes, so tests answer them
// without a modal loop.
#pragma once

#include <string>

class QWidget;

namespace knappwerk {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Text and "OK", no icon, caption "Knappwerk". Lines are joined by "\r".
  virtual void Plain(QWidget* parent, const std::string& text) = 0;
  // Caption "Bestätigen", question icon, "&Ja" (default) and "&Nein" (Escape,
  // close box); true for Yes.
  virtual bool Confirm(QWidget* parent, const std::string& text) = 0;
  // Caption "Knappwerk", stop icon; `message` is shown as ErrorBoxText(message).
  virtual void Error(QWidget* parent, const std::string& message) = 0;
};

class QtMessageBoxes : public MessageBoxes {
 public:
  void Plain(QWidget* parent, const std::string& text) override;
  bool Confirm(QWidget* parent, const std::string& text) override;
  void Error(QWidget* parent, const std::string& message) override;
};

}  // namespace knappwerk
