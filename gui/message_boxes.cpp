#include "gui/message_boxes.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextLine>
#include <QTextOption>
#include <cmath>

#include "core/platform_error.h"

namespace knappwerk {
namespace {

// Lines of the program's messages are joined by a carriage return alone.
QString BoxText(const std::string& text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

// The smallest whole-pixel tab stop distance at which the leading tab runs of all
// lines end at one column, every label at least a blank's width before it. Labels
// that end within half a pixel of a stop are avoided, so that the layout's own
// rounding cannot move them to another stop.
qreal AligningTabStop(const QStringList& lines, const QFontMetricsF& metrics) {
  struct TabRun {
    qreal label;
    int tabs;
  };
  std::vector<TabRun> runs;
  for (const QString& line : lines) {
    const qsizetype first = line.indexOf(QLatin1Char('\t'));
    if (first < 0) continue;
    qsizetype end = first;
    while (end < line.size() && line[end] == QLatin1Char('\t')) ++end;
    runs.push_back({metrics.horizontalAdvance(line.left(first)), static_cast<int>(end - first)});
  }
  const qreal gap = metrics.horizontalAdvance(QLatin1Char(' '));
  for (int stop = 1; stop <= 1000 && !runs.empty(); ++stop) {
    qreal column = -1;
    bool aligned = true;
    for (const TabRun& run : runs) {
      const qreal passed = std::floor(run.label / stop);
      const qreal into = run.label - passed * stop;
      const qreal at = (passed + run.tabs) * stop;
      if (into < 0.5 || into > stop - 0.5 || at - run.label < gap ||
          (column >= 0 && at != column)) {
        aligned = false;
        break;
      }
      column = at;
    }
    if (aligned) return stop;
  }
  return 8 * metrics.horizontalAdvance(QLatin1Char('x'));
}

// Shows `text` in the box; a text with tabs is shown by MessageText in the place of
// the box's own label, whose tab stops are fixed.
void SetBoxText(QMessageBox& box, const std::string& text) {
  const QString shown = BoxText(text);
  box.setText(shown);
  if (!shown.contains(QLatin1Char('\t'))) return;
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  const int index = label && grid ? grid->indexOf(label) : -1;
  if (index < 0) return;
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(index, &row, &column, &rows, &columns);
  label->hide();
  auto* tabbed = new MessageText(shown, &box);
  tabbed->setObjectName(QStringLiteral("MessageText"));
  grid->addWidget(tabbed, row, column, rows, columns, Qt::AlignLeft | Qt::AlignTop);
}

// A box with `text` as plain text and no buttons yet.
std::unique_ptr<QMessageBox> TextBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const std::string& text) {
  auto box = std::make_unique<QMessageBox>(icon, title, QString(), QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  SetBoxText(*box, text);
  return box;
}

std::unique_ptr<QMessageBox> OkBox(QWidget* parent, QMessageBox::Icon icon,
                                   const std::string& text) {
  auto box = TextBox(parent, icon, QStringLiteral("Knappwerk"), text);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  return box;
}

}  // namespace

MessageText::MessageText(const QString& text, QWidget* parent)
    : QWidget(parent), lines_(text.split(QLatin1Char('\n'))) {
  Lay();
}

void MessageText::Lay() {
  tab_stop_ = AligningTabStop(lines_, QFontMetricsF(font()));
  QTextOption option;
  option.setTabStopDistance(tab_stop_);
  option.setWrapMode(QTextOption::NoWrap);
  layouts_.clear();
  qreal y = 0, width = 0;
  for (const QString& text : lines_) {
    auto layout = std::make_unique<QTextLayout>(text, font());
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setPosition(QPointF(0, y));
    layout->endLayout();
    y += line.height();
    width = std::max(width, line.naturalTextWidth());
    layouts_.push_back(std::move(layout));
  }
  size_ = QSizeF(width, y);
  updateGeometry();
  update();
}

QSize MessageText::sizeHint() const { return size_.toSize() + QSize(1, 1); }

qreal MessageText::CharacterX(int line, int position) const {
  return layouts_[static_cast<size_t>(line)]->lineAt(0).cursorToX(position);
}

void MessageText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) Lay();
}

void MessageText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  for (const auto& layout : layouts_) layout->draw(&painter, QPointF(0, 0));
}

std::unique_ptr<QMessageBox> PlainBox(QWidget* parent, const std::string& text) {
  return OkBox(parent, QMessageBox::NoIcon, text);
}

void QtMessageBoxes::Plain(QWidget* parent, const std::string& text) {
  PlainBox(parent, text)->exec();
}

std::unique_ptr<QMessageBox> ConfirmBox(QWidget* parent, const std::string& text,
                                        bool yes_default) {
  auto box = TextBox(parent, QMessageBox::Question, QStringLiteral("Bestätigen"), text);
  QPushButton* yes = box->addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
  QPushButton* no = box->addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
  box->setDefaultButton(yes_default ? yes : no);
  box->setEscapeButton(no);
  return box;
}

namespace {

bool AnsweredYes(std::unique_ptr<QMessageBox> box) {
  box->exec();
  return box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::YesRole;
}

}  // namespace

bool QtMessageBoxes::Confirm(QWidget* parent, const std::string& text) {
  return AnsweredYes(ConfirmBox(parent, text, true));
}

bool QtMessageBoxes::ConfirmDefaultNo(QWidget* parent, const std::string& text) {
  return AnsweredYes(ConfirmBox(parent, text, false));
}

std::unique_ptr<QMessageBox> QuestionBox(QWidget* parent, const std::string& text,
                                         std::vector<std::pair<Answer, QPushButton*>>* answers) {
  auto box = TextBox(parent, QMessageBox::Question, QStringLiteral("Bestätigen"), text);
  const std::pair<Answer, const char*> buttons[] = {
      {Answer::kYes, "&Ja"},
      {Answer::kNo, "&Nein"},
      {Answer::kYesToAll, "Ja, &alle"},
      {Answer::kNoToAll, "Nein, a&lle"},
      {Answer::kStop, "&Stopp"},
  };
  for (const auto& [answer, caption] : buttons) {
    const QMessageBox::ButtonRole role = answer == Answer::kYes || answer == Answer::kYesToAll
                                             ? QMessageBox::YesRole
                                         : answer == Answer::kStop ? QMessageBox::RejectRole
                                                                   : QMessageBox::NoRole;
    QPushButton* button = box->addButton(QString::fromUtf8(caption), role);
    answers->emplace_back(answer, button);
    // The safe answer is the one that Return and Escape give.
    if (answer == Answer::kNo) {
      box->setDefaultButton(button);
      box->setEscapeButton(button);
    }
  }
  return box;
}

Answer QtMessageBoxes::Ask(QWidget* parent, const std::string& text) {
  std::vector<std::pair<Answer, QPushButton*>> answers;
  const auto box = QuestionBox(parent, text, &answers);
  box->exec();
  for (const auto& [answer, button] : answers) {
    if (box->clickedButton() == button) return answer;
  }
  return Answer::kNo;
}

void QtMessageBoxes::Error(QWidget* parent, const std::string& message) {
  OkBox(parent, QMessageBox::Critical, ErrorBoxText(message))->exec();
}

}  // namespace knappwerk
