// Every box the window shows goes through MessageBoxes, so tests answer them
// without a modal loop.
#pragma once

#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/host.h"

class QMessageBox;
class QPushButton;

namespace knappwerk {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Text and "OK", no icon, caption "Knappwerk". Lines are joined by "\r".
  virtual void Plain(QWidget* parent, const std::string& text) = 0;
  // Caption "Bestätigen", question icon, "&Ja" (default) and "&Nein" (Escape,
  // close box); true for Yes.
  virtual bool Confirm(QWidget* parent, const std::string& text) = 0;
  // Caption "Bestätigen", question icon, "&Ja", "&Nein" (the default, Escape and
  // the close box), "Ja, &alle", "Nein, a&lle" and "&Stopp".
  virtual Answer Ask(QWidget* parent, const std::string& text) = 0;
  // The same with "&Nein" as the default, for a question whose Yes loses something.
  virtual bool ConfirmDefaultNo(QWidget* parent, const std::string& text) = 0;
  // Caption "Knappwerk", stop icon; `message` is shown as ErrorBoxText(message).
  virtual void Error(QWidget* parent, const std::string& message) = 0;
};

class QtMessageBoxes : public MessageBoxes {
 public:
  void Plain(QWidget* parent, const std::string& text) override;
  bool Confirm(QWidget* parent, const std::string& text) override;
  Answer Ask(QWidget* parent, const std::string& text) override;
  bool ConfirmDefaultNo(QWidget* parent, const std::string& text) override;
  void Error(QWidget* parent, const std::string& message) override;
};

// The question box as Ask shows it, not yet shown, with its buttons in the order of
// `answers`.
std::unique_ptr<QMessageBox> QuestionBox(QWidget* parent, const std::string& text,
                                         std::vector<std::pair<Answer, QPushButton*>>* answers);

// The plain box as Plain shows it, not yet shown.
std::unique_ptr<QMessageBox> PlainBox(QWidget* parent, const std::string& text);
// The confirmation as Confirm (Yes by default) or ConfirmDefaultNo shows it, not yet shown.
std::unique_ptr<QMessageBox> ConfirmBox(QWidget* parent, const std::string& text, bool yes_default);

// The text of a box, one line per "\r" or "\n". Its tab stops are spaced so that
// the text after the leading run of tabs of every line that has one begins at one
// column: "Vorher:\t\t", "Nachher:\t" and "Ersparnis:\t" meet.
class MessageText : public QWidget {
 public:
  MessageText(const QString& text, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Where the character at `position` of line `line` begins, in pixels from the left.
  qreal CharacterX(int line, int position) const;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Lay();

  QStringList lines_;
  std::vector<std::unique_ptr<QTextLayout>> layouts_;
  QSizeF size_;
};

}  // namespace knappwerk
