// The boxes as the window shows them, built but not shown: the summary's columns
// and the plain box's caption, button and text.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

#include "gui/message_boxes.h"
#include "gui/translation.h"
#include "tests/core/said.h"

namespace knappwerk {

// Builds boxes through PlainBox and QuestionBox and reads their widgets back by object name, type
// or button list. A summary, whose lines hold tabs, must appear in a MessageText while Qt's own
// label is hidden; text without tabs must stay in that label. The summary test runs once for each
// row of its _data slot. The slots share nothing except the application, where the last one
// installs a translator and takes it out again.
class TstMessageBoxes : public QObject {
  Q_OBJECT

 private slots:
  void summaryNumbersLineUp_data();
  void summaryNumbersLineUp();
  void textWithoutTabsKeepsTheLabel();
  void questionInEnglish();
};

void TstMessageBoxes::summaryNumbersLineUp_data() {
  QTest::addColumn<QString>("family");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<bool>("english");
  QTest::newRow("sans 11") << "DejaVu Sans" << 11 << false;
  QTest::newRow("sans 13") << "DejaVu Sans" << 13 << false;
  QTest::newRow("serif 20") << "DejaVu Serif" << 20 << false;
  QTest::newRow("mono 12") << "DejaVu Sans Mono" << 12 << false;
  // English labels have other widths than German ones, so the column must not depend on one set of
  // words.
  QTest::newRow("english sans 13") << "DejaVu Sans" << 13 << true;
}

void TstMessageBoxes::summaryNumbersLineUp() {
  QFETCH(QString, family);
  QFETCH(int, pixels);
  QFETCH(bool, english);
  const Catalogue catalogue(english ? Language::kEnglish : Language::kGerman);
  // Only the words follow the row's language; the numbers keep the German form in every row.
  const std::string summary =
      Words(catalogue, NumberLocale::German()).Summary(12, 1234567, 890123, true);
  std::unique_ptr<QMessageBox> box = PlainBox(nullptr, summary);
  QFont font(family);
  font.setPixelSize(pixels);
  // The font changes after the box is built, so the positions read below must follow the new font.
  box->setFont(font);
  auto* text = box->findChild<MessageText*>("MessageText");
  QVERIFY(text);
  // isVisibleTo asks whether the label would show if the box did; isVisible is false for every
  // child of a box not yet shown.
  QVERIFY(!box->findChild<QLabel*>("qt_msgbox_label")->isVisibleTo(box.get()));

  // The column where each line's text after its tabs begins, and where its label
  // ("Vorher:", "Nachher:", "Ersparnis:") ends.
  const QStringList lines = QString::fromStdString(summary).split(QLatin1Char('\r'));
  QList<qreal> columns;
  for (qsizetype line = 0; line < lines.size(); ++line) {
    const QString& shown = lines[line];
    qsizetype after = shown.indexOf(QLatin1Char('\t'));
    // Lines without a tab have no column; the count of three below catches a label line that lost
    // its tabs.
    if (after < 0) continue;
    // The first tab starts where the label ends: for "Vorher:" that is index 7, and with two tabs
    // the number would start at index 9.
    const qreal label_end = text->CharacterX(int(line), int(after));
    while (shown[after] == QLatin1Char('\t')) ++after;
    columns << text->CharacterX(int(line), int(after));
    QVERIFY2(columns.back() > label_end, qPrintable(shown));
  }
  QCOMPARE(columns.size(), 3);
  // Compared without tolerance: all three numbers must start at the very same position. The size
  // check above returns on failure, so the indexes are valid here.
  QVERIFY2(columns[0] == columns[1] && columns[1] == columns[2],
           qPrintable(QString("columns %1 %2 %3").arg(columns[0]).arg(columns[1]).arg(columns[2])));
  QVERIFY(text->sizeHint().width() >= text->CharacterX(int(lines.size()) - 1, 0));
  QVERIFY(text->sizeHint().height() >= lines.size() * QFontMetrics(font).height());
}

void TstMessageBoxes::textWithoutTabsKeepsTheLabel() {
  std::unique_ptr<QMessageBox> box = PlainBox(nullptr, "Eins\rZwei");
  QCOMPARE(box->windowTitle(), QString("Knappwerk"));
  QCOMPARE(box->icon(), QMessageBox::NoIcon);
  QCOMPARE(box->buttons().size(), 1);
  QCOMPARE(box->buttons()[0]->text(), QString("OK"));
  // The carriage return must arrive as a newline, the break a QLabel shows.
  QCOMPARE(box->text(), QString("Eins\nZwei"));
  QVERIFY(!box->findChild<MessageText*>("MessageText"));
}

// With the English translation installed the question box speaks English, its
// access keys unchanged where the words allow.
void TstMessageBoxes::questionInEnglish() {
  QTranslator english;
  QVERIFY(InstallTranslation(Language::kEnglish, english));
  std::vector<std::pair<Answer, QPushButton*>> answers;
  std::unique_ptr<QMessageBox> box = QuestionBox(nullptr, "?", &answers);
  // The captions were set while the translator was installed and must stay English without it. The
  // plain box at the end is built after the removal.
  QCoreApplication::removeTranslator(&english);
  QCOMPARE(box->windowTitle(), QString("Confirm"));
  QStringList captions;
  for (const auto& [answer, button] : answers) captions << button->text();
  // The letter after each & is the access key: Y, N, A, L and S. "No to all" takes its first l
  // because "Yes to all" already has the a.
  QCOMPARE(captions, QStringList({"&Yes", "&No", "Yes to &all", "No to a&ll", "&Stop"}));
  QCOMPARE(PlainBox(nullptr, "x")->buttons()[0]->text(), QString("OK"));
}

}  // namespace knappwerk

QTEST_MAIN(knappwerk::TstMessageBoxes)
#include "tst_message_boxes.moc"
