#include "gui/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "core/platform_error.h"

namespace knappwerk {
namespace {

// Lines of the program's messages are joined by a carriage return alone.
QString BoxText(const std::string& text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QStringLiteral("Knappwerk"), BoxText(text), QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

void QtMessageBoxes::Plain(QWidget* parent, const std::string& text) {
  ShowBox(parent, QMessageBox::NoIcon, text);
}

bool QtMessageBoxes::Confirm(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigen"), BoxText(text),
                  QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void QtMessageBoxes::Error(QWidget* parent, const std::string& message) {
  ShowBox(parent, QMessageBox::Critical, ErrorBoxText(message));
}

}  // namespace knappwerk
