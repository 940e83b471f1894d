/*
 * Drives the options dialog as a user would and checks its looks, its layout and what it leaves
 * behind. Tests that only inspect build a TFrmOptions directly; the others call Run, which hands
 * the fixture's flags, settings, message boxes and starter to RunOptionsDialog together with a
 * lambda. That lambda gets the dialog, clicks or reads controls found by object name, and returns
 * the dialog's result code. Afterwards the test compares the fixture's members with what that
 * result should have changed. The members are shared by the tests, so init() must reset them
 * before each one.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "core/base/platform_error.h"
#include "gui/frm_options.h"
#include "tests/core/said.h"
#include "tests/gui/scripted_boxes.h"

namespace knappwerk {
namespace {

// Keeps the requests in call order and starts nothing. The returned true tells the dialog that the
// start succeeded.
struct RecordingStarter : ProgramStarter {
  std::vector<ProgramRequest> requests;
  bool Start(const ProgramRequest& request) override {
    requests.push_back(request);
    return true;
  }
};

// Searches the whole tree below the dialog, so a control is found on any page or panel. A control
// of another type than Widget counts as missing. A miss ends the whole test program, which is why
// callers use the pointer without a null check.
template <typename Widget = QWidget>
Widget* Control(TFrmOptions& dialog, const char* name) {
  auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
  if (!widget) qFatal("no control %s", name);
  return widget;
}

QString Caption(TFrmOptions& dialog, const char* name) {
  return Control<QLabel>(dialog, name)->text();
}

// The tooltip the control shows when the mouse rests on it, empty for none.
QString ShownHint(QWidget* widget) {
  // hideText() only starts a timer; the tip must be gone before the event.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Qt's tooltip window carries this object name. Hiding it directly works at once, so a tip
    // from the previous control cannot be taken for one of this control.
    if (top->objectName() == QLatin1String("qtooltip_label")) top->hide();
  }
  // sendEvent delivers before it returns, so the tip can be read on the next line. A tooltip event
  // that the widget does not handle goes on to its parent, so a hint of the page would show up
  // here too.
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(widget, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Replaces an existing file; the data is on disk on return because the QFile closes at the end of
// the scope. A failed open marks the test as failed but leaves only this function, and the caller
// goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name without that ending, which then runs once per row.
class TstFrmOptions : public QObject {
  Q_OBJECT

 private:
  // One folder serves the whole run. init() removes only the settings file from it, so other files
  // a test creates stay until the fixture is destroyed.
  QTemporaryDir dir_;
  // Declared before settings_, which is built from it, so it is destroyed after it.
  LinuxDisk disk_;
  std::string settings_path_;
  // A pointer, because RunOptionsDialog takes it by reference, empties it while the dialog is open
  // and fills it again afterwards.
  std::unique_ptr<SettingsFile> settings_;
  OptionFlags flags_;
  ScriptedBoxes boxes_;
  RecordingStarter starter_;
  std::unique_ptr<QWidget> owner_;

  // The value returned by run decides what happens to flags_: QDialog::Accepted copies the ticks
  // into it, QDialog::Rejected leaves it as it was. An exception thrown by run comes out of this
  // call.
  void Run(const DialogRunner& run, const Words& words = GermanWords()) {
    RunOptionsDialog(owner_.get(), flags_, settings_, disk_, boxes_, starter_, words, run);
  }
  // The settings file in the test's folder, shown under the folder's path as given.
  SettingsFile Settings() {
    const std::string folder = dir_.path().toStdString();
    return SettingsFile(disk_, disk_.OpenFolder(folder, folder), "knappwerk.ini");
  }

 private slots:
  // Runs before each test function and each data row. If the check of the folder fails here, Qt
  // Test skips the test itself.
  void init() {
    QVERIFY(dir_.isValid());
    settings_path_ = QDir(dir_.path()).filePath(QStringLiteral("knappwerk.ini")).toStdString();
    // Without this, the counts and records of an earlier test would show up in the next one. It
    // comes before the new settings object is made. The result is ignored because a missing file
    // is the normal case.
    QFile::remove(QString::fromStdString(settings_path_));
    settings_ = std::make_unique<SettingsFile>(Settings());
    flags_ = OptionFlags{};
    boxes_.Clear();
    starter_.requests.clear();
    owner_ = std::make_unique<QWidget>();
  }

  void freshDialogLooksAndTicks() {
    // The constructor takes no flags, so the ticks checked below are the dialog's own defaults and
    // not those of flags_.
    TFrmOptions dialog(owner_.get(), boxes_, starter_, disk_, GermanWords(), Settings());
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Einstellungen"));
    // The designed 275 x 265, widened for the face and grown for "Gründlich".
    QVERIFY(dialog.width() >= 275 && dialog.height() >= 265);
    // Equal limits mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    auto* notebook = Control<QTabWidget>(dialog, "Notebook");
    QCOMPARE(notebook->count(), 3);
    QCOMPARE(notebook->tabText(0), QString::fromUtf8("&Infos"));
    QCOMPARE(notebook->tabText(1), QString::fromUtf8("&Optionen"));
    QCOMPARE(notebook->tabText(2), QString::fromUtf8("&Statistik"));
    QCOMPARE(notebook->currentIndex(), 0);

    struct Box {
      const char* name;
      const char* caption;
      bool ticked;
    };
    const Box boxes[] = {
        {"CbxBak", "&Backup-Datei erstellen", true},
        {"CbxDelBak", "Bestehende Backup-Datei immer übe&rschreiben", false},
        {"CbxShowAllHints", "&Hilfetexte anzeigen", true},
        {"CbxNoSpace", "&Leerzeichen zwischen Tags entfernen", false},
        {"CbxThorough", "&Gründlich", false},
    };
    // The box's name is the failure message, since the line number is the same for all rows.
    for (const Box& b : boxes) {
      auto* box = Control<QCheckBox>(dialog, b.name);
      QVERIFY2(box->text() == QString::fromUtf8(b.caption), b.name);
      QVERIFY2(box->isChecked() == b.ticked, b.name);
      QVERIFY2(box->isEnabled(), b.name);
    }
    QVERIFY(Control<QPushButton>(dialog, "BtnOk")->isDefault());
    QCOMPARE(Control<QPushButton>(dialog, "BtnOk")->text(), QString::fromUtf8("Ok"));
    QCOMPARE(Control<QPushButton>(dialog, "BtnClose")->text(), QString::fromUtf8("Abbrechen"));

    auto* product = Control<QLabel>(dialog, "LblProductName");
    QCOMPARE(product->text(), QString::fromUtf8("Knappwerk"));
    QCOMPARE(product->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x80));
    QCOMPARE(product->font().pixelSize(), 24);
    QVERIFY(product->font().bold() && product->font().italic());
    QCOMPARE(Caption(dialog, "LblVersion"), QString::fromUtf8("Version 1.0"));
    QCOMPARE(Control<QLabel>(dialog, "Label3")->palette().color(QPalette::WindowText),
             QColor(128, 0, 64));
    QCOMPARE(Caption(dialog, "LblMailTo"), QString::fromUtf8("mailto:  "));
    // Built without Run and without a call to ShowStatistics, the dialog still shows the raw
    // patterns in which the numbers are later filled.
    QCOMPARE(Caption(dialog, "LblHTML"), QString::fromUtf8("%d Dateien optimiert"));
    QCOMPARE(Caption(dialog, "LblkBytes"), QString::fromUtf8("%.2n kBytes eingespart."));
  }

  // The design widened by one factor for the wider face: every control keeps its
  // designed top and height, its left and right edges move by that factor, and
  // pictures keep their size. "Gründlich" has room below the note, and the page
  // "Optionen" and with it the dialog grow by that room.
  void placesAndSizes() {
    // The rectangle is in design pixels, relative to the control's parent. A picture is moved with
    // the design but not stretched.
    struct Case {
      const char* name;
      QRect rect;
      bool picture = false;
    };
    const Case cases[] = {
        {"PnlBottom", {0, 239, 275, 36}},
        {"BtnOk", {47, 6, 90, 25}},
        {"BtnClose", {145, 6, 90, 25}},
        {"Panel1", {5, 6, 257, 86}},
        {"Image", {12, 8, 32, 32}, true},
        {"LblProductName", {50, 6, 185, 28}},
        {"Panel2", {5, 92, 257, 46}},
        {"Panel3", {5, 138, 257, 68}},
        {"Bvl", {5, 7, 257, 155}},
        {"CbxBak", {9, 13, 163, 17}},
        {"CbxShowAllHints", {9, 58, 195, 17}},
        {"CbxNoSpace", {9, 81, 236, 17}},
        {"CbxThorough", {9, 140, 120, 17}},
        {"Bevel1", {5, 162, 257, 44}},
        {"BtnBrushUp", {15, 170, 25, 25}, true},
        {"Panel4", {5, 6, 257, 83}},
        {"Image2", {12, 8, 32, 32}, true},
    };
    TFrmOptions dialog(owner_.get(), boxes_, starter_, disk_, GermanWords(), Settings());
    // The factor is taken from the dialog as built, so the test holds for whatever face is in use.
    // All rows below must then agree with this one factor.
    const double factor = dialog.width() / 275.0;
    QVERIFY(factor >= 1);
    const int extra = dialog.height() - 265;
    QVERIFY(extra >= 0);
    for (const Case& c : cases) {
      const QRect shown = Control(dialog, c.name)->geometry();
      // Both edges are scaled and rounded on their own, and the width follows from them.
      // QRect::right() is the last column inside, hence the + 1 before scaling and the - 1 after
      // it. With a factor of 1.2, BtnOk goes from x 47 to 56 (56.4) and its outer edge from 137 to
      // 164 (164.4), which gives a right() of 163 and a width of 108.
      QRect expected(int(std::lround(c.rect.x() * factor)), c.rect.y(), 0, c.rect.height());
      expected.setRight(int(std::lround((c.rect.right() + 1) * factor)) - 1);
      // A picture keeps its size, so its centre is scaled instead of its edges. The centre is held
      // doubled until after rounding, to keep the half pixel of an odd width. With a factor of
      // 1.2, BtnBrushUp has 2 * 15 + 25 = 55, which becomes 66; half of that is 33, and 33 - 12
      // puts it at x 21.
      if (c.picture)
        expected =
            QRect(QPoint(0, 0), c.rect.size())
                .translated((int(std::lround((2 * c.rect.x() + c.rect.width()) * factor)) / 2) -
                                c.rect.width() / 2,
                            c.rect.y());
      // The bottom panel follows the notebook, whose height is checked below to be the same 229 +
      // extra. Its top therefore comes from here and not from its row in the table.
      if (QByteArray(c.name) == "PnlBottom") expected.moveTop(229 + extra);
      // One pixel of play is left for rounding at the left and right edges; top and height must
      // match exactly.
      QVERIFY2(std::abs(shown.x() - expected.x()) <= 1 &&
                   std::abs(shown.right() - expected.right()) <= 1 && shown.y() == expected.y() &&
                   shown.height() == expected.height(),
               qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                              .arg(c.name)
                              .arg(shown.x())
                              .arg(shown.y())
                              .arg(shown.width())
                              .arg(shown.height())));
    }
    QCOMPARE(Control(dialog, "Notebook")->height(), 229 + extra);
    for (const char* name : {"Label4", "LblHTML", "Label5", "LblkBytes"}) {
      QVERIFY2(Control(dialog, name)->x() == int(std::lround(64 * factor)) ||
                   Control(dialog, name)->x() == 64,
               name);
    }
    // Uses findChild directly because this control must be absent, and Control would end the
    // program.
    QVERIFY(!dialog.findChild<QWidget*>("Panel5"));
    // Every text in the face and size it was given: the dialog's, nowhere condensed.
    for (const char* name :
         {"CbxBak", "CbxDelBak", "CbxShowAllHints", "CbxNoSpace", "CbxThorough", "Label2", "Label1",
          "Label6", "LblDelIni", "LblVersion", "LblMailTo"}) {
      const QFont font = Control(dialog, name)->font();
      QVERIFY2(font.pixelSize() == 11 && font.stretch() == dialog.font().stretch() &&
                   font.family() == dialog.font().family(),
               name);
    }
    // "Gründlich" keeps at least 4 px from the note's last line and from the frame line.
    auto* note = Control<QLabel>(dialog, "Label2");
    // The height of the wrapped text at the label's real width, not the height of the label, which
    // may be larger. The sum is the first row below the text, so the difference to the top of the
    // tick box is the number of free rows.
    const int note_end = note->y() + note->heightForWidth(note->width());
    const QRect thorough = Control(dialog, "CbxThorough")->geometry();
    QVERIFY2(thorough.y() - note_end >= 4, qPrintable(QString::number(thorough.y() - note_end)));
    // contentsRect() counts from the frame's own corner. Adding the frame's position brings it
    // into the parent's coordinates, in which the geometry of the tick box is given as well.
    const QRect inside =
        Control<QFrame>(dialog, "Bvl")->contentsRect().translated(Control(dialog, "Bvl")->pos());
    // Both values are the last row inside, so a difference of 3 puts the first row outside the
    // contents 4 px below the box's last row.
    QVERIFY(inside.bottom() - thorough.bottom() >= 3);
  }

  // Every text of every page is shown uncut and inside its parent, panel or bevel.
  void nothingClipped() {
    TFrmOptions dialog(owner_.get(), boxes_, starter_, disk_, GermanWords(), Settings());
    // Long numbers with grouping make the two statistics labels as wide as they are likely to get,
    // so a label that is too narrow shows up below.
    dialog.ShowStatistics(1234567, 1234567.5, NumberLocale::German());
    dialog.show();
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
      const QByteArray name = widget->objectName().toUtf8();
      QSize needed;
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty()) continue;
        // A wrapped label has no fixed natural width, so it is asked how much height its text
        // needs at the width it has. A label of one line must offer its full size hint.
        needed = label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width()))
                                   : label->sizeHint();
        // The text ends in two blanks, which may be cut; only the visible word has to fit.
        if (name == "LblMailTo")
          needed.setWidth(QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("mailto:")));
      } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        // The style tells which part of the check box is left for the text beside the tick mark.
        // The measured text still contains the "&" of the access key, so the check asks for
        // slightly more room than is drawn.
        const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const QFontMetrics metrics(box->font());
        QVERIFY2(text.width() >= metrics.horizontalAdvance(box->text()) &&
                     text.height() >= metrics.height(),
                 name);
        // The width was settled by the check above, so only the height of the tick mark is still
        // to be compared.
        needed = QSize(0, box->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box));
      } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        needed = QSize(QFontMetrics(edit->font()).horizontalAdvance(edit->text()) + 4,
                       QFontMetrics(edit->font()).height());
      } else {
        // Other widgets, such as push buttons and panels, skip both checks below, the one against
        // the parent included.
        continue;
      }
      QVERIFY2(widget->width() >= needed.width() && widget->height() >= needed.height(), name);
      QVERIFY2(widget->parentWidget()->rect().contains(widget->geometry()), name);
    }
    // Controls that lie over a panel or in a bevel stay inside it.
    const std::pair<const char*, const char*> enclosed[] = {
        {"CbxBak", "Bvl"},        {"CbxDelBak", "Bvl"},    {"CbxShowAllHints", "Bvl"},
        {"CbxNoSpace", "Bvl"},    {"CbxThorough", "Bvl"},  {"Label2", "Bvl"},
        {"BtnBrushUp", "Bevel1"}, {"LblDelIni", "Bevel1"}, {"EdtEMail", "Panel1"},
        {"EdtWWW", "Panel3"},
    };
    // The frame here is not the control's parent. Comparing the two rectangles works only as long
    // as both controls have the same parent and so share one coordinate system.
    for (const auto& [name, frame_name] : enclosed) {
      auto* frame = Control<QFrame>(dialog, frame_name);
      QVERIFY2(frame->contentsRect()
                   .translated(frame->pos())
                   .contains(Control(dialog, name)->geometry()),
               name);
    }
    // On the page "&Optionen" no text or tick box covers another: a check box
    // draws both centred in its height, a label its lines from the top.
    auto inked = [](QWidget* widget) {
      const QRect rect = widget->geometry();
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        const int height =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        return QRect(rect.x(), rect.y(), rect.width(), height);
      }
      if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        // Only the rows that are drawn on count, so neighbouring boxes may overlap in their empty
        // margins. A box at y 13 with a height of 17, whose text is 13 high, counts as rows 15 to
        // 27.
        const int height =
            std::max(QFontMetrics(box->font()).height(),
                     box->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box));
        return QRect(rect.x(), rect.y() + (rect.height() - height) / 2, rect.width(), height);
      }
      return rect;
    };
    QList<QWidget*> controls;
    for (QWidget* widget :
         Control(dialog, "Optionen")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Frames are left out because they surround the controls and would intersect with them by
      // design.
      if (qobject_cast<QLabel*>(widget) || qobject_cast<QCheckBox*>(widget) ||
          qobject_cast<QToolButton*>(widget))
        controls << widget;
    }
    // Guards the loop below: a control moved to another parent would no longer be collected, and
    // its overlaps would go unnoticed.
    QCOMPARE(controls.size(), 8);
    for (qsizetype i = 0; i < controls.size(); ++i) {
      // Starts after i, so a pair is compared once and no control with itself.
      for (qsizetype j = i + 1; j < controls.size(); ++j) {
        QVERIFY2(!inked(controls[i]).intersects(inked(controls[j])),
                 qPrintable(controls[i]->objectName() + " over " + controls[j]->objectName()));
      }
    }
    // The address follows "mailto:" on its line and does not hide it.
    auto* mail_to = Control<QLabel>(dialog, "LblMailTo");
    auto* email = Control<QLineEdit>(dialog, "EdtEMail");
    // Both positions are mapped to the dialog, which makes them comparable whatever parents the
    // two controls have. The address may begin up to 2 px before the end of the colon.
    const int colon_end =
        mail_to->mapTo(&dialog, QPoint(0, 0)).x() +
        QFontMetrics(mail_to->font()).horizontalAdvance(QStringLiteral("mailto:"));
    QVERIFY(email->mapTo(&dialog, QPoint(0, 0)).x() >= colon_end - 2);
    QCOMPARE(email->y(), 71);
  }

  void bakOffOpensDelBakDisabledAndTheBakTickSwitchesIt() {
    // A set DelBak together with an unset Bak shows that a disabled box still displays its flag.
    flags_.Bak = false;
    flags_.DelBak = true;
    bool checked = false;
    Run([&](TFrmOptions& dialog) {
      dialog.show();
      auto* bak = Control<QCheckBox>(dialog, "CbxBak");
      auto* del_bak = Control<QCheckBox>(dialog, "CbxDelBak");
      // A failing QVERIFY returns without a value, which the outer lambda cannot do because it
      // must return an int. The checks therefore sit in a lambda of their own. A failure leaves
      // only that one, and checked, set on its last line, tells the test that all steps were
      // reached.
      [&] {
        QVERIFY(!bak->isChecked());
        QVERIFY(!del_bak->isEnabled());
        QVERIFY(del_bak->isChecked());
        QTest::mouseClick(bak, Qt::LeftButton);
        QVERIFY(bak->isChecked());
        QVERIFY(del_bak->isEnabled());
        QTest::mouseClick(bak, Qt::LeftButton);
        QVERIFY(!del_bak->isEnabled());
        QVERIFY(del_bak->isChecked());
        // A tick set by code counts as a click.
        bak->setChecked(true);
        QVERIFY(del_bak->isEnabled());
        checked = true;
      }();
      return int(QDialog::Rejected);
    });
    QVERIFY(checked);
  }

  void bakOnOpensDelBakEnabled() {
    flags_.Bak = true;
    bool enabled = false;
    Run([&](TFrmOptions& dialog) {
      enabled = Control(dialog, "CbxDelBak")->isEnabled();
      return int(QDialog::Rejected);
    });
    QVERIFY(enabled);
  }

  void okTakesTheTicksEvenOfADisabledDelBak() {
    flags_ = {.Hints = true, .DelBak = false, .Bak = false, .Space = true, .Thorough = true};
    bool shown = false;
    Run([&](TFrmOptions& dialog) {
      shown = Control<QCheckBox>(dialog, "CbxThorough")->isChecked();
      // CbxBak is off, so this box is disabled and a mouse click would not change it; setChecked
      // still does. The same holds for CbxNoSpace on the next line, which is disabled while
      // CbxThorough is ticked.
      Control<QCheckBox>(dialog, "CbxDelBak")->setChecked(true);
      Control<QCheckBox>(dialog, "CbxNoSpace")->setChecked(false);
      return int(QDialog::Accepted);
    });
    QVERIFY(shown);
    QVERIFY(flags_.DelBak);
    QVERIFY(!flags_.Bak);
    QVERIFY(flags_.Hints);
    QVERIFY(!flags_.Space);
    QVERIFY(flags_.Thorough);
  }

  // Each way out of the shown dialog, after all five boxes were changed.
  void waysOut_data() {
    // The way is either a word that waysOut handles itself or the object name of the button to
    // click. The second column tells whether the changed ticks must arrive in flags_.
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("taken");
    QTest::newRow("BtnOk") << "BtnOk" << true;
    QTest::newRow("Enter") << "Enter" << true;
    QTest::newRow("BtnClose") << "BtnClose" << false;
    QTest::newRow("Esc") << "Esc" << false;
    QTest::newRow("close box") << "close" << false;
  }
  void waysOut() {
    QFETCH(QString, way);
    QFETCH(bool, taken);
    const OptionFlags before = {
        .Hints = true, .DelBak = false, .Bak = true, .Space = false, .Thorough = false};
    flags_ = before;
    Run([&](TFrmOptions& dialog) {
      dialog.show();
      // Brings the page with the tick boxes to the front, since they have to be visible to be
      // clicked.
      Control<QTabWidget>(dialog, "Notebook")->setCurrentIndex(1);
      // The order matters: CbxNoSpace comes before CbxThorough, which disables it when ticked. The
      // other way round its click would be lost and Space would stay false.
      for (const char* name :
           {"CbxBak", "CbxDelBak", "CbxShowAllHints", "CbxNoSpace", "CbxThorough"})
        QTest::mouseClick(Control<QCheckBox>(dialog, name), Qt::LeftButton);
      if (way == "Enter")
        QTest::keyClick(&dialog, Qt::Key_Return);
      else if (way == "Esc")
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else if (way == "close")
        dialog.close();
      else
        QTest::mouseClick(Control(dialog, way.toLatin1().constData()), Qt::LeftButton);
      // The dialog was only shown and not executed, so the code that accepting or rejecting left
      // in it is read here and passed on.
      return dialog.result();
    });
    // CbxDelBak was clicked while CbxBak was already unticked: disabled, so unchanged.
    const OptionFlags changed = {
        .Hints = false, .DelBak = false, .Bak = false, .Space = true, .Thorough = true};
    const OptionFlags& expected = taken ? changed : before;
    QCOMPARE(flags_.Bak, expected.Bak);
    QCOMPARE(flags_.DelBak, expected.DelBak);
    QCOMPARE(flags_.Hints, expected.Hints);
    QCOMPARE(flags_.Space, expected.Space);
    QCOMPARE(flags_.Thorough, expected.Thorough);
  }

  void statistics_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("kbytes");
    // An empty section means that no settings file is written; the counts then start at zero.
    QTest::newRow("no file") << QByteArray() << false << "0 Dateien optimiert"
                             << "0,00 kBytes eingespart.";
    QTest::newRow("zero") << QByteArray("HTML=0\r\nkBytes=0\r\n") << false << "0 Dateien optimiert"
                          << "0,00 kBytes eingespart.";
    // The count may be written in hexadecimal, here 0x10 for 16. The thousands separator appears
    // only in the output and is not part of the stored number.
    QTest::newRow("grouped") << QByteArray("HTML=0x10\r\nkBytes=1234,5\r\n") << false
                             << "16 Dateien optimiert"
                             << "1.234,50 kBytes eingespart.";
    // 0.125 has an exact binary form, so this is a true tie: rounding half to even would give
    // 0,12.
    QTest::newRow("half up") << QByteArray("HTML=12\r\nkBytes=0,125\r\n") << false
                             << "12 Dateien optimiert"
                             << "0,13 kBytes eingespart.";
    QTest::newRow("negative") << QByteArray("HTML=-3\r\nkBytes=-1234567,5\r\n") << false
                              << "-3 Dateien optimiert"
                              << "-1.234.567,50 kBytes eingespart.";
    // With English numbers the stored value uses a point for decimals as well, so the locale
    // governs reading and showing alike. A leading $ also marks a hexadecimal count, here 255.
    QTest::newRow("english") << QByteArray("HTML=$ff\r\nkBytes=1234.5\r\n") << true
                             << "255 Dateien optimiert"
                             << "1,234.50 kBytes eingespart.";
    // A count that is not a number is shown as 0 and does not stop the dialog, unlike a broken
    // kBytes value.
    QTest::newRow("english zero") << QByteArray("HTML=x\r\nkBytes=0\r\n") << true
                                  << "0 Dateien optimiert"
                                  << "0.00 kBytes eingespart.";
  }
  void statistics() {
    QFETCH(QByteArray, section);
    QFETCH(bool, english);
    QFETCH(QString, files);
    QFETCH(QString, kbytes);
    if (!section.isEmpty())
      WriteFile(QString::fromStdString(settings_path_), "[Statistics]\r\n" + section);
    const Catalogue german(Language::kGerman);
    // German texts with English numbers: the wording stays the same and only the separators
    // differ.
    const Words english_numbers(german, NumberLocale::English());
    QString shown_files, shown_kbytes;
    bool whole = false;
    // The captions are copied out so that they can be compared in the test itself, where a failing
    // QCOMPARE may return.
    Run(
        [&](TFrmOptions& dialog) {
          shown_files = Caption(dialog, "LblHTML");
          shown_kbytes = Caption(dialog, "LblkBytes");
          for (const char* name : {"LblHTML", "LblkBytes"}) {
            auto* label = Control<QLabel>(dialog, name);
            whole = label->width() >= label->sizeHint().width();
            // Stops at the first label that is too narrow; otherwise a second one that fits would
            // set whole back to true.
            if (!whole) break;
          }
          return int(QDialog::Rejected);
        },
        english ? english_numbers : GermanWords());
    QCOMPARE(shown_files, files);
    QCOMPARE(shown_kbytes, kbytes);
    QVERIFY(whole);
  }

  // The settings object is released while the dialog is open and opened again
  // on the same path on every way out, an error of the dialog included.
  void settingsReleasedWhileOpen() {
    bool released = false;
    Run([&](TFrmOptions&) {
      // Looks at the fixture's own pointer, which Run passed by reference and which must be empty
      // at this moment.
      released = settings_ == nullptr;
      return int(QDialog::Accepted);
    });
    QVERIFY(released);
    QVERIFY(settings_);
    // The path is compared and not the pointer, because this is a newly made object.
    QCOMPARE(settings_->Path(), settings_path_);

    flags_.Bak = true;
    bool thrown = false;
    try {
      // The return type is spelled out because the body only throws, and int could not be deduced
      // from it.
      Run([](TFrmOptions& dialog) -> int {
        Control<QCheckBox>(dialog, "CbxBak")->setChecked(false);
        throw PlatformError(SystemProblem(EACCES));
      });
    } catch (const PlatformError&) {
      thrown = true;
    }
    QVERIFY(thrown);
    QVERIFY(settings_);
    QCOMPARE(settings_->Path(), settings_path_);
    // The box was unticked before the exception, so a flag that is still set shows that no tick
    // was taken over.
    QVERIFY(flags_.Bak);
  }

  void brokenKBytesKeepsTheDialogClosed_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("a unit after it")
        << QByteArray("3,5 kB") << QString::fromUtf8("'3,5 kB' ist kein gültiger Fließkommawert");
    QTest::newRow("empty") << QByteArray("")
                           << QString::fromUtf8("'' ist kein gültiger Fließkommawert");
    // Grouping is refused on reading, although the dialog itself shows such a number with its
    // separator.
    QTest::newRow("grouped") << QByteArray("1.234,5")
                             << QString::fromUtf8("'1.234,5' ist kein gültiger Fließkommawert");
  }
  void brokenKBytesKeepsTheDialogClosed() {
    QFETCH(QByteArray, value);
    QFETCH(QString, message);
    WriteFile(QString::fromStdString(settings_path_),
              "[Statistics]\r\nHTML=4\r\nkBytes=" + value + "\r\n");
    // Remembered to show that the error comes before the settings are released: the very same
    // object must still be there, not one opened again on the same path.
    SettingsFile* before = settings_.get();
    bool shown = false;
    QString error;
    try {
      Run([&](TFrmOptions&) {
        shown = true;
        return int(QDialog::Accepted);
      });
    } catch (const PlatformError& e) {
      error = QString::fromStdString(Said(e));
    }
    QCOMPARE(error, message);
    QVERIFY(!shown);
    QCOMPARE(settings_.get(), before);
  }

  void hintsFollowTheTickAtShowTime_data() {
    QTest::addColumn<bool>("hints");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
  }
  void hintsFollowTheTickAtShowTime() {
    QFETCH(bool, hints);
    struct Hinted {
      const char* name;
      const char* hint;
    };
    // A null hint marks the picture with the greeting, for which only the number of lines is
    // checked and not the text.
    const Hinted hinted[] = {
        {"CbxBak", "Backup-Dateien erstellen im Quellverzeichnis erstellen"},
        {"CbxDelBak", "Bestehende Backup-Dateien wird ohne Nachfrage überschrieben"},
        {"CbxShowAllHints", "Hilfetexte (Hints) werden angezeigt"},
        {"CbxNoSpace", "HTML-Datei wird kleiner"},
        {"CbxThorough",
         "Nur Leerraum entfernen, den kein Browser zeigt (liest dazu die Stylesheets der Seite)"},
        {"BtnBrushUp", "Nicht referenzierte Einträge löschen"},
        {"LblDelIni", "Nicht referenzierte Einträge werden gelöscht"},
        {"Image", nullptr},
    };
    flags_.Hints = hints;
    Run([&](TFrmOptions& dialog) {
      dialog.show();
      auto* notebook = Control<QTabWidget>(dialog, "Notebook");
      for (const Hinted& h : hinted) {
        QWidget* control = Control(dialog, h.name);
        // The control's page must be the current one, or the control would be hidden when the
        // event arrives. The picture is on the first page, the others are on the second.
        notebook->setCurrentIndex(h.name == QByteArray("Image") ? 0 : 1);
        const QString shown = ShownHint(control);
        if (!hints) {
          // The small lambda takes the return of a failing check, so the test is marked as failed
          // and the remaining controls are still tried.
          [&] { QVERIFY2(shown.isEmpty(), h.name); }();
        } else if (h.hint) {
          [&] { QVERIFY2(shown == QString::fromUtf8(h.hint), h.name); }();
        } else {
          // The greeting: two lines.
          [&] { QVERIFY2(shown.count(QLatin1Char('\n')) == 1, h.name); }();
        }
      }
      // The mail field has no hint of its own and shows none of its page.
      [&] { QVERIFY(ShownHint(Control(dialog, "EdtEMail")).isEmpty()); }();
      // A changed tick takes effect for the dialog only the next time it opens.
      Control<QCheckBox>(dialog, "CbxShowAllHints")->setChecked(!hints);
      notebook->setCurrentIndex(1);
      // Compares with the tick from the time of opening. With hints true the box is now unticked,
      // yet the tip must still appear: isEmpty() is false, and so is !hints.
      [&] { QVERIFY(ShownHint(Control(dialog, "CbxBak")).isEmpty() == !hints); }();
      return int(QDialog::Rejected);
    });
    // Takes down a tip that may still be showing, so that it does not last into the next test.
    QToolTip::hideText();
  }

  void linksStartTheShell() {
    Run([&](TFrmOptions& dialog) {
      dialog.show();
      // "mailto:  " and the address are one link.
      QTest::mouseClick(Control(dialog, "LblMailTo"), Qt::LeftButton);
      QTest::mouseClick(Control(dialog, "EdtEMail"), Qt::LeftButton);
      QTest::mouseClick(Control(dialog, "EdtWWW"), Qt::LeftButton);
      return int(QDialog::Rejected);
    });
    const ProgramRequest mail = {"xdg-open",
                                 {"mailto:info@knappwerk.example?subject=Knappwerk Version 1.0"}};
    // Three clicks must give exactly three requests in the order of the clicks. The label and the
    // address field lead to the same one.
    const std::vector<ProgramRequest> expected = {
        mail, mail, {"xdg-open", {"https://knappwerk.example/"}}};
    QVERIFY(starter_.requests == expected);
  }

  // Alt with the underlined letter ticks a box; "Leerzeichen zwischen Tags
  // entfernen" and its note have no say while "Gründlich" is ticked.
  void accessKeysAndTheThoroughPass() {
    flags_.Thorough = true;
    Run([&](TFrmOptions& dialog) {
      dialog.show();
      // Access keys reach only an active window, so the keys must not be sent before the window
      // system has activated the dialog.
      [&] { QVERIFY(QTest::qWaitForWindowActive(&dialog)); }();
      Control<QTabWidget>(dialog, "Notebook")->setCurrentIndex(1);
      auto* no_space = Control<QCheckBox>(dialog, "CbxNoSpace");
      auto* thorough = Control<QCheckBox>(dialog, "CbxThorough");
      [&] {
        // Opening with Thorough set must already disable the box and its note, without a click.
        QVERIFY(!no_space->isEnabled());
        QVERIFY(!Control(dialog, "Label2")->isEnabled());
      }();
      // CbxDelBak first: unticking CbxBak disables it.
      const std::pair<Qt::Key, const char*> keys[] = {{Qt::Key_R, "CbxDelBak"},
                                                      {Qt::Key_B, "CbxBak"},
                                                      {Qt::Key_H, "CbxShowAllHints"},
                                                      {Qt::Key_G, "CbxThorough"},
                                                      {Qt::Key_L, "CbxNoSpace"}};
      // CbxThorough starts ticked, so Alt+G unticks it and thereby enables CbxNoSpace. Alt+L must
      // come after that, as the access key of a disabled box does nothing.
      for (const auto& [key, name] : keys) {
        auto* box = Control<QCheckBox>(dialog, name);
        // The boxes start in different states, so the key is expected to flip the tick and not to
        // set it.
        const bool before = box->isChecked();
        QTest::keySequence(&dialog, QKeySequence(Qt::ALT | key));
        // A button's access key clicks it after its press has shown.
        [&] { QTRY_VERIFY2(box->isChecked() != before, name); }();
      }
      [&] {
        QVERIFY(!thorough->isChecked());
        QVERIFY(no_space->isEnabled());
        QVERIFY(Control(dialog, "Label2")->isEnabled());
      }();
      return int(QDialog::Rejected);
    });
  }

  void brushUpRemovesStaleRecords() {
    const std::string folder = dir_.path().toStdString();
    WriteFile(dir_.filePath(QStringLiteral("live.bak")), "x");
    WriteFile(dir_.filePath(QStringLiteral("root.bak")), "x");
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.bak")));
    {
      // Lives only in this block, so it is gone before the dialog opens and works on the same
      // file.
      SettingsFile settings = Settings();
      settings.WriteNumber("Statistics", "HTML", 7);
      settings.WriteText("Statistics", "kBytes", "2,5");
      settings.WriteText("Extension", folder + "/live.bak", ".html");
      // No such file was created, so this record is stale. Together with the missing file in the
      // root folder and the folder below, it makes up the 3 removed entries.
      settings.WriteText("Extension", folder + "/gone.bak", ".htm");
      // A folder's doubled separator, as in the root folder, reaches the same file.
      settings.WriteText("Extension", folder + "//root.bak", ".htm");
      settings.WriteText("Extension", "//knappwerk-no-such-backup.bak", ".html");
      // The path exists but is a folder and not a file, so the record is removed like one whose
      // file is missing.
      settings.WriteText("Extension", folder + "/folder.bak", ".html");
      // This file does not exist either, but the value is empty: the entry is neither counted nor
      // removed, and ReadRecords does not list it.
      settings.WriteText("Extension", folder + "/README.bak", "");
    }
    QString files_after, kbytes_after;
    Run([&](TFrmOptions& dialog) {
      dialog.show();
      auto* brush_up = Control<QToolButton>(dialog, "BtnBrushUp");
      Control<QTabWidget>(dialog, "Notebook")->setCurrentIndex(1);
      QTest::mouseClick(brush_up, Qt::LeftButton);
      // The second click finds nothing left to remove, which gives the second message with 0
      // entries.
      brush_up->click();
      // Read after the clean-up to show that it leaves the statistics on display as they were.
      files_after = Caption(dialog, "LblHTML");
      kbytes_after = Caption(dialog, "LblkBytes");
      return int(QDialog::Rejected);
    });
    const std::vector<std::string> expected_boxes = {
        "3 Einträge wurden aus der Ini-Datei entfernt.",
        "0 Einträge wurden aus der Ini-Datei entfernt.",
    };
    QVERIFY(boxes_.plain == expected_boxes);
    QVERIFY(boxes_.errors.empty());
    const std::vector<std::string> left = {folder + "/live.bak=.html", folder + "//root.bak=.htm"};
    QVERIFY(settings_->ReadRecords("Extension") == left);
    // The default "?" would come back for a missing key, so the empty string proves that the entry
    // is still there.
    QCOMPARE(settings_->ReadText("Extension", folder + "/README.bak", "?"), std::string());
    QCOMPARE(files_after, QString::fromUtf8("7 Dateien optimiert"));
    QCOMPARE(kbytes_after, QString::fromUtf8("2,50 kBytes eingespart."));
  }

  // With no settings file at all the button still reports its result, as 0 entries.
  void brushUpWithoutRecords() {
    Run([&](TFrmOptions& dialog) {
      Control<QToolButton>(dialog, "BtnBrushUp")->click();
      return int(QDialog::Rejected);
    });
    QVERIFY(boxes_.plain ==
            std::vector<std::string>{"0 Einträge wurden aus der Ini-Datei entfernt."});
  }
};

}  // namespace knappwerk

// Supplies main() with an application object and runs the fixture. The moc output has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(knappwerk::TstFrmOptions)
#include "tst_frm_options.moc"
