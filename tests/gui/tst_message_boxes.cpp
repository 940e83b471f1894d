// The boxes as the window shows them, built but not shown: the summary's columns
// and the plain box's caption, button and text.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

#include "core/messages.h"
#include "gui/message_boxes.h"

namespace knappwerk {

class TstMessageBoxes : public QObject {
  Q_OBJECT

 private slots:
  void summaryNumbersLineUp_data();
  void summaryNumbersLineUp();
  void textWithoutTabsKeepsTheLabel();
};

void TstMessageBoxes::summaryNumbersLineUp_data() {
  QTest::addColumn<QString>("family");
  QTest::addColumn<int>("pixels");
  QTest::newRow("sans 11") << "DejaVu Sans" << 11;
  QTest::newRow("sans 13") << "DejaVu Sans" << 13;
  QTest::newRow("serif 20") << "DejaVu Serif" << 20;
  QTest::newRow("mono 12") << "DejaVu Sans Mono" << 12;
}

void TstMessageBoxes::summaryNumbersLineUp() {
  QFETCH(QString, family);
  QFETCH(int, pixels);
  const std::string summary = SummaryText(12, 1234567, 890123, true, NumberLocale::German());
  std::unique_ptr<QMessageBox> box = PlainBox(nullptr, summary);
  QFont font(family);
  font.setPixelSize(pixels);
  box->setFont(font);
  auto* text = box->findChild<MessageText*>("MessageText");
  QVERIFY(text);
  QVERIFY(!box->findChild<QLabel*>("qt_msgbox_label")->isVisibleTo(box.get()));

  // The column where each line's text after its tabs begins, and where its label ends.
  const QStringList lines = QString::fromStdString(summary).split(QLatin1Char('\r'));
  QList<qreal> columns;
  for (const char* label : {"Vorher:", "Nachher:", "Ersparnis:"}) {
    qsizetype line = 0;
    while (line < lines.size() && !lines[line].startsWith(QString("%1\t").arg(label))) ++line;
    QVERIFY2(line < lines.size(), label);
    const QString& shown = lines[line];
    qsizetype after = shown.indexOf(QLatin1Char('\t'));
    const qreal label_end = text->CharacterX(int(line), int(after));
    while (shown[after] == QLatin1Char('\t')) ++after;
    columns << text->CharacterX(int(line), int(after));
    QVERIFY2(columns.back() > label_end, label);
  }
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
  QCOMPARE(box->text(), QString("Eins\nZwei"));
  QVERIFY(!box->findChild<MessageText*>("MessageText"));
}

}  // namespace knappwerk

QTEST_MAIN(knappwerk::TstMessageBoxes)
#include "tst_message_boxes.moc"
