#include "gui/message_boxes.h"

#include <QCoreApplication>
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
#include <optional>
#include <vector>

#include "words/words.h"

namespace knappwerk {
namespace {

// A caption or button of the boxes in the user's language.
QString Caption(const char* source) { return QCoreApplication::translate("MessageBoxes", source); }

// Lines of the program's messages are joined by a carriage return alone.
QString BoxText(const std::string& text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

// A line's leading run of tabs: how wide the label before it is, how many tabs.
struct TabRun {
  qreal label = 0;
  int tabs = 0;
};

std::optional<TabRun> LeadingTabs(const QString& line, const QFontMetricsF& metrics) {
  const qsizetype first = line.indexOf(QLatin1Char('\t'));
  if (first < 0) return std::nullopt;
  qsizetype end = first;
  while (end < line.size() && line[end] == QLatin1Char('\t')) ++end;
  return TabRun{metrics.horizontalAdvance(line.left(first)), static_cast<int>(end - first)};
}

// The smallest whole-pixel tab stop distance at which the leading tab runs of all
// lines end at one column, every label at least a blank's width before it. Labels
// that end within half a pixel of a stop are avoided, so that the layout's own
// rounding cannot move them to another stop. None where no distance does it: the
// labels of a translation need not fit the tabs the texts were written with.
std::optional<qreal> AligningTabStop(const std::vector<TabRun>& runs, qreal gap) {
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
  return std::nullopt;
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
  QPushButton* ok =
      box->addButton(Caption(QT_TRANSLATE_NOOP("MessageBoxes", "OK")), QMessageBox::AcceptRole);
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
  const QFontMetricsF metrics(font());
  std::vector<std::optional<TabRun>> runs;
  std::vector<TabRun> present;
  for (const QString& text : lines_) {
    runs.push_back(LeadingTabs(text, metrics));
    if (runs.back()) present.push_back(*runs.back());
  }
  const qreal gap = metrics.horizontalAdvance(QLatin1Char(' '));
  const std::optional<qreal> stop = AligningTabStop(present, gap);
  const qreal tab_stop = stop.value_or(8 * metrics.horizontalAdvance(QLatin1Char('x')));
  // Without a common distance every run ends one blank past the widest label, its
  // tabs spread over the way there.
  qreal column = 0;
  for (const TabRun& run : present) column = std::max(column, std::ceil(run.label + gap));

  qreal y = 0, width = 0;
  layouts_.clear();
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tab_stop);
    const std::optional<TabRun>& run = runs[static_cast<size_t>(i)];
    if (!stop && run) {
      QList<QTextOption::Tab> tabs;
      for (int tab = 1; tab <= run->tabs; ++tab)
        tabs << QTextOption::Tab(run->label + (column - run->label) * tab / run->tabs,
                                 QTextOption::LeftTab);
      option.setTabs(tabs);
    }
    auto layout = std::make_unique<QTextLayout>(lines_[i], font());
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
  auto box = TextBox(parent, QMessageBox::Question,
                     Caption(QT_TRANSLATE_NOOP("MessageBoxes", "Bestätigen")), text);
  QPushButton* yes =
      box->addButton(Caption(QT_TRANSLATE_NOOP("MessageBoxes", "&Ja")), QMessageBox::YesRole);
  QPushButton* no =
      box->addButton(Caption(QT_TRANSLATE_NOOP("MessageBoxes", "&Nein")), QMessageBox::NoRole);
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
  auto box = TextBox(parent, QMessageBox::Question,
                     Caption(QT_TRANSLATE_NOOP("MessageBoxes", "Bestätigen")), text);
  const std::pair<Answer, const char*> buttons[] = {
      {Answer::kYes, QT_TRANSLATE_NOOP("MessageBoxes", "&Ja")},
      {Answer::kNo, QT_TRANSLATE_NOOP("MessageBoxes", "&Nein")},
      {Answer::kYesToAll, QT_TRANSLATE_NOOP("MessageBoxes", "Ja, &alle")},
      {Answer::kNoToAll, QT_TRANSLATE_NOOP("MessageBoxes", "Nein, a&lle")},
      {Answer::kStop, QT_TRANSLATE_NOOP("MessageBoxes", "&Stopp")},
  };
  for (const auto& [answer, caption] : buttons) {
    const QMessageBox::ButtonRole role = answer == Answer::kYes || answer == Answer::kYesToAll
                                             ? QMessageBox::YesRole
                                         : answer == Answer::kStop ? QMessageBox::RejectRole
                                                                   : QMessageBox::NoRole;
    QPushButton* button = box->addButton(Caption(caption), role);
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
