// Drives the real main window in a temporary folder with a temporary settings file;
// boxes are answered by ScriptedBoxes and programs are recorded, not started.
#include <sys/mount.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <QToolTip>
#include <QTranslator>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/commands/compaction_run.h"
#include "core/disk/file_names.h"
#include "core/disk/file_system.h"
#include "core/settings/settings_file.h"
#include "gui/frm_main.h"
#include "gui/frm_options.h"
#include "gui/translation.h"
#include "tests/core/said.h"
#include "tests/core/temp_folder.h"
#include "tests/gui/scripted_boxes.h"

namespace knappwerk {
namespace {

// Stands in for the real starter: each request is kept in order, even when `starts` is false and
// the caller is told that the start failed.
struct RecordingStarter : ProgramStarter {
  std::vector<ProgramRequest> started;
  bool Start(const ProgramRequest& request) override {
    started.push_back(request);
    return starts;
  }
  bool starts = true;  // false: no program can be started
};

// Reads the bytes as UTF-8 up to the first NUL. Paths and messages are byte strings in the core
// and QString in the window, so tests convert before they compare.
QString Shown(const std::string& bytes) { return QString::fromUtf8(bytes.c_str()); }

// The request that opens `file`, started in the folder that holds it.
ProgramRequest Opening(const std::string& folder, const std::string& file) {
  // OpenRequest sees the bare file name, not the full path; the folder travels separately, as the
  // place the program is started in.
  ProgramRequest request = OpenRequest(file);
  request.folder = folder;
  return request;
}

// Cuts the path at its last slash, so the result has no trailing slash and can be compared
// directly with what the directory list reports.
std::string ExecutableFolder() {
  const std::string executable = ExecutablePath();
  return executable.substr(0, executable.rfind('/'));
}

// A settings folder and a work folder, where the window is started, for one window.
struct Fixture {
  // The order of the members matters. `settings_path` is built from `settings_folder`, and
  // `window` comes last so that it is destroyed first, while the boxes, the starter, the disk and
  // both folders it works with still exist.
  TempFolder settings_folder;
  TempFolder work;
  LinuxDisk disk;
  ScriptedBoxes boxes;
  RecordingStarter starter;
  // Answers the options dialog as if it had been cancelled, so no test waits in a modal loop. A
  // test that wants another answer replaces this before Open, which passes it to the window.
  DialogRunner run_options = [](TFrmOptions&) { return int(QDialog::Rejected); };
  std::string settings_path = settings_folder.Path() + "/knappwerk.ini";
  std::unique_ptr<TFrmMain> window;

  // Writes the "Options" section with the work folder as "Path", plus `more` lines.
  void WriteSettings(const std::string& more = "") {
    // `more` follows directly after "Path", so plain lines such as "Filter=1" land in the
    // "Options" section, while text that begins with "[Window]" opens a section of its own.
    WriteFile(settings_path, "[Options]\r\nPath=" + work.Path() + "\r\n" + more);
  }
  // Gives the window two folders to start from besides the stored one. Without a settings file it
  // shows the executable's folder; with a stored folder that is gone it shows the work folder.
  TFrmMain& Open() {
    window = std::make_unique<TFrmMain>(
        MainWindowServices{boxes, starter, disk, disk.OpenFolder(work.Path()), ExecutableFolder(),
                           Settings(), NumberLocale::German(), run_options});
    return *window;
  }
  // The settings have to be on disk before the window is built, because it takes its stored values
  // while it starts.
  TFrmMain& OpenIn(const std::string& more = "") {
    WriteSettings(more);
    return Open();
  }
  // Closing makes the window write its settings, then the object is destroyed. After this the
  // controls are gone and Find must not be called, but Settings and the recorded boxes can still
  // be read.
  void Close() {
    window->close();
    window.reset();
  }

  template <typename T>
  T* Find(const char* name) const {
    // The search needs both the object name and the type to match. A miss ends the whole test
    // program through qFatal, so callers can use the result without checking it for null.
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no control %s", name);
    return found;
  }
  QToolButton* Button(const char* name) const { return Find<QToolButton>(name); }
  QAction* Item(const char* name) const { return Find<QAction>(name); }
  FileList* Files() const { return Find<FileList>("LstBox"); }
  DirectoryList* Dirs() const { return Find<DirectoryList>("LbxDir"); }
  FilterBox* Filter() const { return Find<FilterBox>("CbxFilter"); }
  // Gives the texts as shown, in row order, whether selected or not. Bytes that are not valid
  // UTF-8 are already replaced here; ItemText has the real name.
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < Files()->count(); ++i) items << Files()->item(i)->text();
    return items;
  }
  // Makes a new object over the same file at each call, so a test reads what the window has stored
  // so far. It also works the other way: a value written through it reaches the open window, as
  // with the broken "kBytes" in optionsDialogAppliesHints.
  SettingsFile Settings() {
    return SettingsFile(disk, disk.OpenFolder(settings_folder.Path()), "knappwerk.ini");
  }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before them and
// cleanupTestCase after. A slot whose name ends in "_data" fills the table for the slot of the
// same name, which then runs once for each row. Tests make their own Fixture, but they share the
// process, and with it the environment, the trash in home_, the installed translators and the
// tooltip.
class TstFrmMain : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void startsWithoutSettingsFile();
  void storedFilterThatNamesNoEntry_data();
  void storedFilterThatNamesNoEntry();
  void missingStoredFolder();
  void unwritableSettingsFileAtShutDown();
  void controlsCarryTheirNamesAndHints();
  void minimumSizeAndCentring();
  void splitterKeepsThirtyPixels();
  void titleStripReadsUpwardsBelowTheTop();
  void enabledStates_data();
  void enabledStates();
  void emptyFolder();
  void userClickFiresChange();
  void selectAllNoneAndRefresh();
  void fileListItems();
  void directoryRows();
  void driveOfAFolder();
  void compactionFromTheWindow_data();
  void compactionFromTheWindow();
  void longRunShowsProgressAndStops_data();
  void longRunShowsProgressAndStops();
  void errorInARunEndsIt();
  void quitDuringARunLetsItEnd();
  void itemsNotReplacedAreTold_data();
  void itemsNotReplacedAreTold();
  void closingMessageAndTheRefresh_data();
  void closingMessageAndTheRefresh();
  void hintReachesPanelWithTooltipsOff();
  void hintPanelElidesWhatDoesNotFit();
  void tooltipsFollowHintsFlag();
  void openCurrentItem();
  void openOnEmptyListShowsIndexError();
  void notepadForEverySelectedItem();
  void deleteAndRestoreFromTheWindow();
  void optimizeFolderFromHighlightedRow();
  void optimizeFolderWithoutHtmlFiles();
  void rightClickHighlightsRow();
  void optionsDialogAppliesHints();
  void speaksEnglish();
  void thoroughFlagThroughTheDialog_data();
  void thoroughFlagThroughTheDialog();
  void keysRunTheirCommands();
  void accessibleNamesAndKeys();
  void tabReachesTheToolbar();
  void deleteMovesToTheDesktopTrash();
  void deleteWhereNoTrashCanBeHad();

 private:
  // The user's home for the run, so that deleted files go to a trash of the test's.
  std::optional<TempFolder> home_;
};

// XDG_DATA_HOME is set as well as HOME, since by the freedesktop rules it goes before the default
// below HOME. A value inherited from the user's session would otherwise lead deleted test files
// into the real trash.
void TstFrmMain::initTestCase() {
  home_.emplace();
  setenv("HOME", home_->Path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home_->Path() + "/.local/share").c_str(), 1);
}

// Runs after the last test and removes the folder with the trash in it. The two variables go on
// naming the removed folder, so nothing that needs a home may follow.
void TstFrmMain::cleanupTestCase() { home_.reset(); }

// First looks at the defaults of a start with no settings file, then closes the window and reads
// back what it stored.
void TstFrmMain::startsWithoutSettingsFile() {
  Fixture f;
  TFrmMain& window = f.Open();
  QCOMPARE(window.size(), QSize(530, 402));
  QCOMPARE(f.Filter()->FilterIndex(), 0);
  QCOMPARE(f.Files()->Mask(), std::string("*.htm*;*.shtm*"));
  QVERIFY(window.Options().Bak);
  QVERIFY(!window.Options().DelBak);
  QVERIFY(window.Options().Hints);
  QVERIFY(window.Options().Space);
  QVERIFY(!window.Options().Thorough);
  QCOMPARE(window.PanelText(3), QString("Backup"));
  QCOMPARE(f.Dirs()->Folder(), ExecutableFolder());
  QCOMPARE(window.PanelText(0), Shown(ExecutableFolder()));
  QCOMPARE(f.Dirs()->width(), 206);
  // Starting must not create the file; it comes into being when the window is closed.
  QVERIFY(!Exists(f.settings_path));
  QVERIFY(f.boxes.errors.empty());
  f.Close();

  const SettingsFile settings = f.Settings();
  QCOMPARE(settings.ReadNumber("Window", "Width", 0), 530);
  QCOMPARE(settings.ReadNumber("Window", "Height", 0), 402);
  QCOMPARE(settings.ReadNumber("Window", "Splitter", 0), 206);
  // The fallback -5 is no filter index, so a missing "Filter" entry would show up as -5 and not
  // pass for the expected 0.
  QCOMPARE(settings.ReadNumber("Options", "Filter", -5), 0);
  QCOMPARE(settings.ReadText("Options", "Path", ""), ExecutableFolder());
  QCOMPARE(settings.ReadText("Options", "Bak", ""), std::string("1"));
  QCOMPARE(settings.ReadText("Options", "DelBak", ""), std::string("0"));
  QCOMPARE(settings.ReadText("Options", "Hints", ""), std::string("1"));
  QCOMPARE(settings.ReadText("Options", "Space", ""), std::string("1"));
  QCOMPARE(settings.ReadText("Options", "Thorough", ""), std::string("0"));
  // The twelve writes in their order, window section first.
  const std::string text = ReadFile(f.settings_path);
  const char* keys[] = {"Left=", "Top=", "Width=",  "Height=", "Splitter=", "Filter=",
                        "Path=", "Bak=", "DelBak=", "Hints=",  "Space=",    "Thorough="};
  // Each search starts at the previous hit, so a key written too early is not found and fails the
  // test. The newline in front makes the key match at the start of a line; without it "Bak=" would
  // also be found inside "DelBak=".
  size_t at = 0;
  for (const char* key : keys) {
    const size_t found = text.find(std::string("\n") + key, at);
    QVERIFY2(found != std::string::npos, key);
    at = found;
  }
}

void TstFrmMain::storedFilterThatNamesNoEntry_data() {
  QTest::addColumn<int>("stored");
  QTest::newRow("9") << 9;
  // The entries are numbered 0 to 3, so 4 is the first number past the end; 9 is well past it and
  // -1 lies before the first.
  QTest::newRow("4") << 4;
  QTest::newRow("-1") << -1;
}

void TstFrmMain::storedFilterThatNamesNoEntry() {
  QFETCH(int, stored);
  Fixture f;
  for (const char* name : {"a.txt", "b.htm", "c.bak"}) f.work.Write(name, "x");
  f.OpenIn("Filter=" + std::to_string(stored) + "\r\n");
  // An index that names no entry ends up at 3, "Alle Dateien", and not at the 0 that a missing
  // entry gives. All three files are therefore listed, and closing stores the 3 in place of the
  // bad number.
  QCOMPARE(f.Filter()->FilterIndex(), 3);
  QCOMPARE(f.Filter()->currentText(), QString("Alle Dateien (*.*)"));
  QCOMPARE(f.Items(), QStringList({"a.txt", "b.htm", "c.bak"}));
  f.Close();
  QCOMPARE(f.Settings().ReadNumber("Options", "Filter", -5), 3);
}

void TstFrmMain::missingStoredFolder() {
  Fixture f;
  // The folder "gone" is never made. The window is expected to fall back to the work folder
  // without an error box, and to store that folder when it closes.
  WriteFile(f.settings_path, "[Options]\r\nPath=" + f.work.Path() + "/gone\r\n");
  TFrmMain& window = f.Open();
  QCOMPARE(f.Dirs()->Folder(), f.work.Path());
  QCOMPARE(window.PanelText(0), Shown(f.work.Path()));
  QCOMPARE(f.Files()->Folder(), f.work.Path());
  QVERIFY(f.boxes.errors.empty());
  f.Close();
  QCOMPARE(f.Settings().ReadText("Options", "Path", ""), f.work.Path());
}

// Opening with a read-only settings file is silent. Closing reports the failed write in exactly
// one error box that names the file, and the file keeps its old bytes.
void TstFrmMain::unwritableSettingsFileAtShutDown() {
  Fixture f;
  f.WriteSettings("Filter=2\r\n");
  const std::string before = ReadFile(f.settings_path);
  std::filesystem::permissions(
      f.settings_path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  f.Open();
  f.Close();
  QCOMPARE(f.boxes.errors.size(), size_t(1));
  QCOMPARE(f.boxes.errors[0], "nach " + f.settings_path + " kann nicht geschrieben werden");
  QCOMPARE(ReadFile(f.settings_path), before);
}

void TstFrmMain::controlsCarryTheirNamesAndHints() {
  Fixture f;
  // The offscreen windows have no frame: the window's 530 x 402 are its client area.
  f.OpenIn("[Window]\r\nWidth=530\r\nHeight=402\r\nSplitter=208\r\n");
  struct Case {
    const char* name;
    const char* hint;
  } cases[] = {
      {"BtnOptimize", "Ausgewählte HTML-Dateien optimieren"},
      {"BtnOptimizeFolder", "Alle HTML-Dateien im aktuellen Ordner optimieren"},
      {"BtnDeBak", "Ausgewählte Bak-Dateien zurückholen"},
      {"BtnOpen", "Ausgewählte Datei öffnen"},
      {"BtnNotepad", "Ausgewählte Datei in Notepad öffnen"},
      {"BtnDel", "Ausgwählte Dateien löschen"},
      {"BtnAll", "Alle Dateien auswählen"},
      {"BtnNix", "Alle Dateien abwählen"},
      {"BtnRefresh", "Ansicht aktualisieren"},
      {"BtnOptions", "Einstellungen bearbeiten"},
      {"BtnClose", "Knappwerk beenden"},
      {"CbxDrv", "Laufwerk auswählen"},
      {"CbxFilter", "Filter auswählen"},
      {"LstBox", "Zu optimierende Dateien auswählen"},
      {"LbxDir",
       "Linksklick: Verzeichnis auswählen\rRechtsklick: Alle HTML-Dateien im Ordner optimieren"},
  };
  for (const Case& c : cases) {
    QWidget* control = f.Find<QWidget>(c.name);
    QCOMPARE(control->property("hint").toString(), QString::fromUtf8(c.hint));
  }
  for (const char* name : {"StatusBar", "PnlText", "Img", "PaintBox", "PnlClient", "PnlBtn",
                           "PnlClose", "PnlTop", "Splitter"})
    QVERIFY2(f.window->findChild<QWidget*>(name), name);
  // Buttons of one group stand edge to edge, 25 px apart. A larger step is the gap between groups:
  // the button at 26 ends at 51 and the next begins at 58.
  const int lefts[] = {1, 26, 58, 91, 116, 149, 182, 207, 240, 273};
  const char* buttons[] = {
      "BtnOptimize", "BtnOptimizeFolder", "BtnDeBak",  "BtnOpen", "BtnNotepad", "BtnDel", "BtnAll",
      "BtnNix",      "BtnRefresh",        "BtnOptions"};
  for (int i = 0; i < 10; ++i) {
    QCOMPARE(f.Button(buttons[i])->geometry(), QRect(lefts[i], 2, 25, 25));
    QCOMPARE(f.Button(buttons[i])->parentWidget()->objectName(), QString("PnlBtn"));
  }
  // The file list fills what the directory list (208 + 3 px), the toolbar (28), the
  // drive row (33), the title strip (32) and the status bar (20) leave; the strip's
  // paint box runs from below the icon down to the status bar.
  QCOMPARE(f.Find<QWidget>("LstBox")->geometry(), QRect(211, 61, 530 - 32 - 211, 402 - 20 - 61));
  // In numbers, the list measures 287 x 321 px and the paint box 32 x 350 px.
  QCOMPARE(f.Find<QWidget>("PaintBox")->geometry(), QRect(0, 32, 32, 402 - 20 - 32));

  // An empty caption stands for a separator, whose action has no text.
  struct MenuCase {
    const char* menu;
    QStringList captions;
  } menus[] = {
      {"PopUp", {"Optimize", "De-Bak", "", "Öffnen", "In Notepad öffnen", "", "Löschen"}},
      {"PopUpDir",
       {"Alle HTML-Dateien im Ordner optimieren",
        "Alle HTML-Dateien inkl. Unterordner optimieren"}},
  };
  for (const MenuCase& m : menus) {
    QStringList captions;
    // QMenu::actions also returns hidden items, which is why the entry for subfolders is among the
    // captions although it is checked to be invisible just after.
    for (QAction* action : f.Find<QMenu>(m.menu)->actions()) captions << action->text();
    QCOMPARE(captions, m.captions);
  }
  QVERIFY(!f.Item("MnuInklSubFolder")->isVisible());
  QVERIFY(f.Item("MnuOptimizeFolder")->isEnabled());
}

// The stored position counts until the window is shown; showing it centres it on the screen and
// keeps the stored size. A resize below the minimum stops at 530 x 322, so asking for 100 x 100
// gives that size.
void TstFrmMain::minimumSizeAndCentring() {
  Fixture f;
  TFrmMain& window = f.OpenIn("[Window]\r\nWidth=600\r\nHeight=450\r\nLeft=3\r\nTop=4\r\n");
  QCOMPARE(window.pos(), QPoint(3, 4));
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->geometry();
  QCOMPARE(window.frameGeometry().size(), QSize(600, 450));
  QCOMPARE(window.frameGeometry().topLeft(), QPoint(screen.x() + (screen.width() - 600) / 2,
                                                    screen.y() + (screen.height() - 450) / 2));
  window.resize(100, 100);
  QCOMPARE(window.frameGeometry().size(), QSize(530, 322));
}

void TstFrmMain::splitterKeepsThirtyPixels() {
  Fixture f;
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QWidget* splitter = f.Find<QWidget>("Splitter");
  QCOMPARE(splitter->width(), 3);
  // Drags the splitter by `dx` pixels with press, move and release. The move event is built by
  // hand so that it reports the left button as held and carries a matching global position.
  auto drag = [&](int dx) {
    const QPoint grab(1, 10);
    QTest::mousePress(splitter, Qt::LeftButton, {}, grab);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(dx, 0)),
                     splitter->mapToGlobal(QPointF(grab + QPoint(dx, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splitter, &move);
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, grab + QPoint(dx, 0));
  };
  // Far more than the list is wide, so the drag runs into the lower limit of 30 px for the
  // directory list.
  drag(-500);
  QCOMPARE(f.Dirs()->width(), 30);
  drag(+2000);
  QCOMPARE(f.Files()->width(), 30);
  // After the drag of +2000 stopped at 30 px for the file list, going back 100 px gives exactly
  // 130. The overshoot is not remembered.
  drag(-100);
  QCOMPARE(f.Files()->width(), 130);
  const int client = f.Find<QWidget>("PnlClient")->width();
  // What remains of the client area after the 3 px splitter and the 130 px file list belongs to
  // the directory list, and this is the number stored on closing.
  QCOMPARE(f.Dirs()->width(), client - 3 - 130);
  f.Close();
  QCOMPARE(f.Settings().ReadNumber("Window", "Splitter", 0), client - 3 - 130);
}

void TstFrmMain::titleStripReadsUpwardsBelowTheTop() {
  Fixture f;
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QWidget* paint_box = f.Find<QWidget>("PaintBox");
  const QImage image = paint_box->grab().toImage();
  // The bounds start inside out, with the top at the image's height and the bottom at -1. If no
  // pixel matches they stay that way and the check `bottom > top` fails with its message.
  int top = image.height(), bottom = -1, left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Accepts teal tones: green and blue both above 90 and less than 30 apart, with red below
      // 60. The margins let pixels count that smoothing has shifted a little from the full colour.
      if (c.green() > 90 && c.blue() > 90 && c.red() < 60 && std::abs(c.green() - c.blue()) < 30) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  QVERIFY2(bottom > top, "no title text in the desktop colour");
  QVERIFY2(top >= 30 && top <= 36, qPrintable(QString("text begins at %1").arg(top)));
  QVERIFY(left >= 4);
  // Text that runs sideways up the strip is much taller than wide. Level text would have it the
  // other way round and fail here.
  QVERIFY(bottom - top > 3 * (right - left));
}

// Each row gives a filter, whether files are selected, and the six expected states. With nothing
// selected the six are off under each of the five filter values, so the loop at the end adds those
// rows.
void TstFrmMain::enabledStates_data() {
  QTest::addColumn<int>("filter");
  QTest::addColumn<bool>("selected");
  // Optimize, De-Bak, Open, Notepad item, Notepad button, Delete.
  QTest::addColumn<QList<bool>>("states");
  const QList<bool> none = {false, false, false, false, false, false};
  QTest::newRow("HTML, selection") << 0 << true << QList<bool>{true, false, true, true, true, true};
  QTest::newRow("Bak, selection") << 1 << true << QList<bool>{false, true, false, true, true, true};
  QTest::newRow("Text, selection")
      << 2 << true << QList<bool>{false, false, true, true, true, true};
  // The only row in which the two ways to the editor differ: the menu item is on while the toolbar
  // button is off.
  QTest::newRow("all, selection") << 3 << true
                                  << QList<bool>{false, false, true, true, false, true};
  QTest::newRow("no entry, selection")
      << -1 << true << QList<bool>{false, false, true, true, true, true};
  for (int filter : {0, 1, 2, 3, -1})
    QTest::newRow(qPrintable(QString("filter %1, nothing selected").arg(filter)))
        << filter << false << none;
}

void TstFrmMain::enabledStates() {
  QFETCH(int, filter);
  QFETCH(bool, selected);
  QFETCH(QList<bool>, states);
  Fixture f;
  for (const char* name : {"page.htm", "page.bak", "notes.txt"}) f.work.Write(name, "x");
  // A stored -1 would be turned into 3 while the window starts, as storedFilterThatNamesNoEntry
  // shows. The window is therefore opened with 0, and the box is set to -1 afterwards.
  TFrmMain& window = f.OpenIn("Filter=" + std::to_string(std::max(filter, 0)) + "\r\n");
  if (filter < 0) f.Filter()->SetFilterIndex(-1);
  // The states are worked out on a change of the selection, so both branches go through a button
  // click: everything is selected first, then dropped again where the row asks for no selection.
  f.Button("BtnAll")->click();
  if (!selected) f.Button("BtnNix")->click();
  const bool actual[] = {f.Button("BtnOptimize")->isEnabled(), f.Button("BtnDeBak")->isEnabled(),
                         f.Button("BtnOpen")->isEnabled(),     f.Item("MnuNotepad")->isEnabled(),
                         f.Button("BtnNotepad")->isEnabled(),  f.Button("BtnDel")->isEnabled()};
  const bool menus[] = {f.Item("MnuOptimize")->isEnabled(), f.Item("MnuDeBak")->isEnabled(),
                        f.Item("MnuBrowser")->isEnabled(), f.Item("MnuDel")->isEnabled()};
  QCOMPARE(QList<bool>(std::begin(actual), std::end(actual)), states);
  QCOMPARE(menus[0], states[0]);
  QCOMPARE(menus[1], states[1]);
  QCOMPARE(menus[2], states[2]);
  // Index 5 and not 3, because places 3 and 4 of the list are the Notepad item and the Notepad
  // button.
  QCOMPARE(menus[3], states[5]);
  QVERIFY(f.Button("BtnAll")->isEnabled());
  QVERIFY(f.Button("BtnNix")->isEnabled());
  for (const char* always : {"BtnOptimizeFolder", "BtnRefresh", "BtnOptions", "BtnClose"})
    QVERIFY2(f.Button(always)->isEnabled(), always);
  // The number depends on the filter: under index 3 all three files are listed, under index 0 just
  // page.htm.
  const int n = f.Files()->count();
  QCOMPARE(window.PanelText(1), QString("%1 Datei(en) insg.").arg(n));
  QCOMPARE(window.PanelText(2), QString("%1 Datei(en) selekt.").arg(selected ? n : 0));
}

// With no files at all even BtnAll and BtnNix are off, whereas enabledStates finds them on when
// files are listed but none is selected. The current row is -1, meaning none.
void TstFrmMain::emptyFolder() {
  Fixture f;
  TFrmMain& window = f.OpenIn();
  QCOMPARE(window.PanelText(1), QString("0 Datei(en) insg."));
  QCOMPARE(window.PanelText(2), QString("0 Datei(en) selekt."));
  for (const char* name :
       {"BtnAll", "BtnNix", "BtnOptimize", "BtnDeBak", "BtnOpen", "BtnNotepad", "BtnDel"})
    QVERIFY2(!f.Button(name)->isEnabled(), name);
  QCOMPARE(window.ItemIndex(), -1);
}

void TstFrmMain::userClickFiresChange() {
  Fixture f;
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) f.work.Write(name, "x");
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QListWidget* list = f.Files();
  // A real click goes through the list's own signals, so the panel and the buttons follow without
  // any call from the test.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(1)).center());
  QCOMPARE(window.PanelText(2), QString("1 Datei(en) selekt."));
  QVERIFY(f.Button("BtnOptimize")->isEnabled());
  QCOMPARE(window.ItemIndex(), 1);
  // Shift extends the selection from the row clicked before, so rows 1 and 2 are now selected.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    list->visualItemRect(list->item(2)).center());
  QCOMPARE(window.PanelText(2), QString("2 Datei(en) selekt."));
  // Selection by code fires nothing: the panel keeps its text until LstBoxChange runs.
  f.Files()->SetItemSelected(0, true);
  QCOMPARE(window.PanelText(2), QString("2 Datei(en) selekt."));
  // Tests that select rows by code call this themselves, since otherwise the panel and the enabled
  // states would still describe the old selection.
  window.LstBoxChange();
  QCOMPARE(window.PanelText(2), QString("3 Datei(en) selekt."));
}

void TstFrmMain::selectAllNoneAndRefresh() {
  Fixture f;
  f.work.MakeFolder("sub1");
  f.work.MakeFolder("sub2");
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) f.work.Write(name, "x");
  TFrmMain& window = f.OpenIn();
  QCOMPARE(window.PanelText(1), QString("3 Datei(en) insg."));
  f.Button("BtnAll")->click();
  QCOMPARE(window.PanelText(2), QString("3 Datei(en) selekt."));
  for (int i = 0; i < 3; ++i) QVERIFY(window.ItemSelected(i));
  // Selecting all leaves the last row as the current one: index 2 of three.
  QCOMPARE(window.ItemIndex(), 2);
  f.Button("BtnNix")->click();
  QCOMPARE(window.PanelText(2), QString("0 Datei(en) selekt."));
  QVERIFY(!f.Button("BtnOptimize")->isEnabled());
  QVERIFY(!f.Button("BtnDel")->isEnabled());

  // Both select in one step with the list's signals held: the rows must be drawn anew.
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QListWidget* list = f.Files();
  // The point lies 100 px to the right of the row's centre, away from the short file name, so that
  // the background is read and not a letter.
  const QPoint row_end = list->visualItemRect(list->item(1)).center() + QPoint(100, 0);
  const QColor base = list->palette().color(QPalette::Base);
  // What the screen shows (the backing store), not a fresh rendering of the list.
  auto row_colour = [&] {
    // Pending paint events are handled first; without this the picture could still show the state
    // before the click.
    QCoreApplication::processEvents();
    const QPoint at = list->viewport()->mapTo(&window, row_end);
    return window.screen()->grabWindow(window.winId()).toImage().pixelColor(at);
  };
  QCOMPARE(row_colour(), base);
  f.Button("BtnAll")->click();
  QVERIFY(row_colour() != base);
  f.Button("BtnNix")->click();
  QCOMPARE(row_colour(), base);

  f.Button("BtnAll")->click();
  // Sets up what a refresh has to keep, the current row 1 and the highlighted folder sub2. After
  // that the disk changes behind the window's back: one file goes, one file and one folder are
  // added.
  window.SetItemIndex(1);
  const int sub2_row = f.Dirs()->count() - 1;
  f.Dirs()->setCurrentRow(sub2_row);
  f.work.Write("d.htm", "x");
  std::filesystem::remove(f.work.Path("a.htm"));
  f.work.MakeFolder("sub3");
  f.Button("BtnRefresh")->click();
  // One file went and one came, so the count is 3 as before, but the names have moved up. Row 1
  // stays current and now means c.htm, where it meant b.htm before.
  QCOMPARE(f.Items(), QStringList({"b.htm", "c.htm", "d.htm"}));
  QCOMPARE(window.PanelText(1), QString("3 Datei(en) insg."));
  QCOMPARE(window.PanelText(2), QString("0 Datei(en) selekt."));
  QCOMPARE(f.Files()->SelectedCount(), 0);
  QCOMPARE(window.ItemIndex(), 1);
  // sub3 sorts after sub2, so the highlighted row keeps its number.
  QCOMPARE(f.Dirs()->currentRow(), sub2_row);
  QCOMPARE(f.Dirs()->Folder(), f.work.Path());
  QCOMPARE(f.Dirs()->item(f.Dirs()->count() - 1)->text(), QString("sub3"));
  QVERIFY(f.boxes.errors.empty());

  // A folder that has gone away ends the refresh in the error box.
  f.Dirs()->SetFolder(f.work.Path() + "/sub1");
  // The folder is removed after it has been opened, so the window still names it when the refresh
  // tries to read it.
  std::filesystem::remove(f.work.Path() + "/sub1");
  f.Button("BtnRefresh")->click();
  QCOMPARE(f.boxes.errors, std::vector<std::string>{"Datei nicht gefunden"});
}

void TstFrmMain::fileListItems() {
  Fixture f;
  for (const char* name : {"b.htm", "A.HTM", ".hidden.htm", "page.shtml", "x.txt", "\xff.htm"})
    f.work.Write(name, "x");
  f.work.MakeFolder("folder.htm");
  TFrmMain& window = f.OpenIn();
  // The listing leaves out the hidden file, the folder whose name fits the mask and the text file.
  // The byte 0xFF is not valid UTF-8, so the list shows a replacement character for it; the length
  // 5 covers that byte and ".htm".
  QStringList expected = {"A.HTM", "b.htm", "page.shtml", QString::fromUtf8("\xff.htm", 5)};
  QCOMPARE(f.Items(), expected);
  // The item keeps the real bytes beside the shown text. A name rebuilt from the shown text would
  // no longer match the file on disk.
  QCOMPARE(window.ItemText(3), std::string("\xff.htm"));
  // Setting the same mask again reads nothing: an item added on disk stays unseen.
  f.work.Write("c.htm", "x");
  f.Files()->SetMask("*.htm*;*.shtm*");
  QCOMPARE(f.Files()->count(), 4);
  // Folders differ by letter case.
  f.Files()->SetMask("*.TXT");
  // "*.TXT" finds x.txt, so the mask is matched without regard to letter case.
  QCOMPARE(f.Items(), QStringList({"x.txt"}));
}

// The list shows the way from "/" down to the open folder, one row for each part, and then that
// folder's subfolders. Hidden folders and plain files get no row.
void TstFrmMain::directoryRows() {
  Fixture f;
  for (const char* name : {"b", "A", ".hidden", "c"}) f.work.MakeFolder(name);
  f.work.Write("file", "x");
  f.OpenIn();
  DirectoryList* dirs = f.Dirs();
  QStringList rows;
  for (int i = 0; i < dirs->count(); ++i) rows << dirs->item(i)->text();
  QStringList expected = {"/"};
  for (const auto& part : std::filesystem::path(f.work.Path()).relative_path()) {
    expected << Shown(part.string());
  }
  expected << "A"
           << "b"
           << "c";
  QCOMPARE(rows, expected);
  // Three subfolders follow the open folder's row, so it is the fourth from the end. For a folder
  // /tmp/x the rows would be "/", "tmp", "x", "A", "b" and "c": six rows, with row 2 as the
  // current one.
  const int current = dirs->count() - 4;
  QCOMPARE(dirs->currentRow(), current);
  QCOMPARE(dirs->RowFolder(0), std::string("/"));
  QCOMPARE(dirs->RowFolder(current), f.work.Path());
  QCOMPARE(dirs->RowFolder(current + 1), f.work.Path() + "/A");
  const std::string first = std::filesystem::path(f.work.Path()).relative_path().begin()->string();
  QCOMPARE(dirs->RowFolder(1), "/" + first);
  // Enter opens the highlighted row; the file list follows.
  dirs->setCurrentRow(current + 2);
  QTest::keyClick(dirs, Qt::Key_Return);
  QCOMPARE(dirs->Folder(), f.work.Path() + "/b");

  QCOMPARE(f.Files()->Folder(), f.work.Path() + "/b");
  // Opening "b" replaces the three subfolder rows by b's own row, and b has no subfolders. The
  // rows 0 to `current` plus one make `current + 2`.
  QCOMPARE(dirs->count(), current + 2);
  dirs->setCurrentRow(0);
  QTest::keyClick(dirs, Qt::Key_Enter);
  QCOMPARE(dirs->Folder(), std::string("/"));
  // Paths below the root must be built as "/name" and not "//name". The first half of the
  // condition keeps row 1 from being asked for when the root shows no subfolder.
  QVERIFY(dirs->count() < 2 || dirs->RowFolder(1).substr(0, 2) != "//");
}

void TstFrmMain::driveOfAFolder() {
  Fixture f;
  f.OpenIn();
  DriveBox* drives = f.Find<DriveBox>("CbxDrv");
  QVERIFY(drives->DriveCount() > 0);
  int root = -1;
  for (int i = 0; i < drives->DriveCount(); ++i) {
    const std::string& mount_point = drives->MountPoint(i);
    if (mount_point == "/") root = i;
    QCOMPARE(drives->VolumeOf(mount_point), i);
    // The folder need not exist: its drive is found from the path alone. Every mount point has to
    // lead back to its own entry, which would fail if a shorter mount point such as "/" won over a
    // longer one.
    QCOMPARE(drives->VolumeOf(JoinPath(mount_point == "/" ? "" : mount_point, "no-such-folder")),
             i);
    // Mounts below /proc and /sys hold no documents and must not be offered as drives.
    QVERIFY2(mount_point.rfind("/proc", 0) != 0 && mount_point.rfind("/sys", 0) != 0,
             mount_point.c_str());
  }
  QVERIFY(root >= 0);
  const int work = drives->VolumeOf(f.work.Path());
  QCOMPARE(drives->currentIndex(), work);
  // The drive box remembers a folder for the drive, and for the current drive this is the open
  // folder.
  QCOMPARE(drives->DriveFolder(work), f.work.Path());
}

// The two passes fold the lines of <pre> and the blank between inline tags;
// the thorough pass, which takes their place under "Thorough", keeps both.
void TstFrmMain::compactionFromTheWindow_data() {
  QTest::addColumn<QString>("thorough");
  QTest::addColumn<QStringList>("shown");
  QTest::newRow("two passes") << "" << QStringList{"<b>a</b><i>b</i>", "<pre>x  y</pre>"};
  QTest::newRow("Thorough=1") << "Thorough=1\r\n"
                              << QStringList{"<b>a</b> <i>b</i>", "<pre>x\r\n  y</pre>"};
}

void TstFrmMain::compactionFromTheWindow() {
  QFETCH(QString, thorough);
  QFETCH(QStringList, shown);
  Fixture f;
  const std::string original =
      "<p>\r\n\tEins  zwei\r\n</p> <b>a</b> <i>b</i>\r\n<pre>x\r\n  y</pre>\r\n";
  f.work.Write("page.html", original);
  f.work.Write("notes.txt", "a\r\n b");
  TFrmMain& window = f.OpenIn(thorough.toStdString());
  // The window opens with the filter for HTML files, so selecting all takes page.html and leaves
  // notes.txt out. That file is compared at the end to show it was not touched.
  f.Button("BtnAll")->click();
  f.Button("BtnOptimize")->click();
  // The message is chosen with a test for emptiness because errors[0] on an empty vector is
  // undefined behaviour. The same pattern comes back in later tests.
  QVERIFY2(f.boxes.errors.empty(), f.boxes.errors.empty() ? "" : f.boxes.errors[0].c_str());
  const std::string compacted = f.work.Read("page.html");
  QVERIFY(compacted.size() < original.size());
  for (const QString& part : shown)
    QVERIFY2(compacted.find(part.toStdString()) != std::string::npos, compacted.c_str());
  QCOMPARE(f.work.Read("page.bak"), original);
  QCOMPARE(f.work.Read("notes.txt"), std::string("a\r\n b"));
  // The backup drops the extension of the document, so the window records it under the backup's
  // full path. Restoring depends on this record to tell page.html from page.htm.
  QCOMPARE(f.Settings().ReadText("Extension", JoinPath(f.work.Path(), "page.bak"), "-"),
           std::string(".html"));
  // The expected text is built from the real sizes before and after, so the test does not depend
  // on how many bytes the passes save.
  QCOMPARE(f.boxes.plain, std::vector<std::string>{GermanWords().Summary(
                              1, int64_t(original.size()), int64_t(compacted.size()), true)});
  QCOMPARE(window.PanelText(2), QString("0 Datei(en) selekt."));
  // The busy cursor must be gone after the run; otherwise the whole application would keep it.
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstFrmMain::longRunShowsProgressAndStops_data() {
  QTest::addColumn<QString>("stop");
  // Three ways to ask for a stop. The first two leave the window open and go on to the later
  // checks; closing also has to end the window once the run is over.
  QTest::newRow("Escape") << "Escape";
  QTest::newRow("stop button") << "BtnStop";
  QTest::newRow("closing the window") << "close";
}

// Each item has a backup already, so the run asks before each: at the second
// question the window is looked at mid-run and told to stop.
void TstFrmMain::longRunShowsProgressAndStops() {
  QFETCH(QString, stop);
  Fixture f;
  const char* pages[] = {"a.html", "b.html", "c.html", "d.html"};
  for (const char* page : pages) {
    f.work.Write(page, "<p>\r\n x</p>");
    // Takes the first letter of the page, so a.html gets a backup a.bak that is already there.
    f.work.Write(std::string(page, 1) + ".bak", "old");
  }
  TFrmMain& window = f.OpenIn();
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  auto* progress = f.Find<QProgressBar>("PrgRun");
  QVERIFY(!progress->isVisible());
  bool looked = false;
  // More answers than the run should need. With an empty queue Ask answers No, and a run that
  // failed to stop would then look different for the wrong reason.
  f.boxes.asked_answers.assign(8, Answer::kYes);
  // ScriptedBoxes calls this before it gives the answer, so the window is seen while the run waits
  // on the second item. A QVERIFY that fails in here leaves just the lambda, but Qt Test still
  // records the failure.
  f.boxes.on_ask = [&](size_t asked) {
    if (asked != 2) return;
    looked = true;
    QVERIFY(window.CommandRunning());
    QVERIFY(progress->isVisible());
    // Four files are selected and the second is in work, so the text counts the current item and
    // not the finished ones.
    QCOMPARE(progress->text(), QString("2 von 4"));
    QCOMPARE(f.Find<ElidingLabel>("LblRunItem")->Text(), QString("b.html"));
    QVERIFY(f.Find<QWidget>("LblRunItem")->isVisible());
    for (const char* panel : {"StatusPanel0", "StatusPanel1", "StatusPanel2"})
      QVERIFY2(!f.Find<QWidget>(panel)->isVisible(), panel);
    QVERIFY(f.Find<QWidget>("StatusPanel3")->isVisible());
    // Commands and lists are locked during the run, so that nothing can change the selection or
    // start a second command. BtnStop has to stay usable.
    for (const char* command : {"BtnOptimize", "BtnDeBak", "BtnAll", "BtnRefresh", "BtnOptions"})
      QVERIFY2(!f.Button(command)->isEnabled(), command);
    QVERIFY(!f.Files()->isEnabled());
    QVERIFY(!f.Dirs()->isEnabled());
    QVERIFY(f.Button("BtnStop")->isEnabled());
    if (stop == "Escape") QTest::keyClick(&window, Qt::Key_Escape);
    if (stop == "BtnStop") f.Button("BtnStop")->click();
    // The window refuses to close while the run is working, so close() returns false and the
    // window is still visible.
    if (stop == "close") QVERIFY(!window.close());
    QVERIFY(window.isVisible());
  };
  f.Button("BtnAll")->click();
  // Posted before the run: the window handles it while the run works, before the
  // run's questions, which come after it through the same queue.
  bool handled_during_run = false;
  QMetaObject::invokeMethod(
      &window, [&] { handled_during_run = window.CommandRunning(); }, Qt::QueuedConnection);
  f.Button("BtnOptimize")->click();
  // Without this check the test could pass although the second question, and with it everything in
  // the lambda, never came.
  QVERIFY(looked);
  QVERIFY(handled_during_run);
  QVERIFY2(f.boxes.errors.empty(), f.boxes.errors.empty() ? "" : f.boxes.errors[0].c_str());
  // It ended after the item it was at: two compacted, two as they were, nothing left
  // over, and the summary says so.
  QCOMPARE(f.boxes.asked.size(), size_t(2));
  QVERIFY(f.boxes.plain.at(0).starts_with(
      "Angehalten nach 2 von 4 Dateien.\r\r2 HTML-Dateien wurden optimiert."));
  // The answer Yes replaced the old backups of a and b by the originals, while c.bak still holds
  // "old" because the run never came to it.
  QCOMPARE(f.work.Read("a.bak"), std::string("<p>\r\n x</p>"));
  QCOMPARE(f.work.Read("b.bak"), std::string("<p>\r\n x</p>"));
  for (const char* page : {"c.html", "d.html"})
    QCOMPARE(f.work.Read(page), std::string("<p>\r\n x</p>"));
  QCOMPARE(f.work.Read("c.bak"), std::string("old"));
  // The stored statistics count the two finished files and not the four that were selected.
  QCOMPARE(f.Settings().ReadNumber("Statistics", "HTML", 0), 2);
  QVERIFY(!window.CommandRunning());
  if (stop == "close") {
    // The close waited for the run's end and follows it.
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(f.Settings().ReadText("Options", "Path", ""), f.work.Path());
    return;
  }
  QVERIFY(!progress->isVisible());
  for (const char* panel : {"StatusPanel0", "StatusPanel1", "StatusPanel2"})
    QVERIFY2(f.Find<QWidget>(panel)->isVisible(), panel);
  QVERIFY(f.Files()->isEnabled());
  QVERIFY(f.Button("BtnAll")->isEnabled());
  // The files the run did not come to stay selected, for the user to go on with.
  QCOMPARE(window.PanelText(2), QString("2 Datei(en) selekt."));
  // Rows 2 and 3 are c.html and d.html, the two the run left alone.
  QVERIFY(window.ItemSelected(2) && window.ItemSelected(3));
  QVERIFY(f.Button("BtnOptimize")->isEnabled());
  QVERIFY(f.Files()->hasFocus());
  // A stop asked for between runs does not reach the next one.
  f.Button("BtnStop")->click();
  f.boxes.on_ask = nullptr;
  // Clear empties the recorded texts but not the queues of answers. Six of the eight answers are
  // left from the first run, and the next line replaces them by a full set.
  f.boxes.Clear();
  f.boxes.asked_answers.assign(8, Answer::kYes);
  f.Button("BtnAll")->click();
  f.Button("BtnOptimize")->click();
  // a.html and b.html are compact already: nothing to ask about them.
  QCOMPARE(f.boxes.asked.size(), size_t(2));
  // All four files count in the message, including the two that were compact already and brought
  // no question.
  QVERIFY(f.boxes.plain.at(0).starts_with("4 HTML-Dateien wurden optimiert."));
}

// The application told to quit mid-run (as at a logout) ends the window's loops;
// the run's later questions are still answered and it ends as it would.
void TstFrmMain::quitDuringARunLetsItEnd() {
  Fixture f;
  for (const char* name : {"a", "b", "c"}) {
    f.work.Write(std::string(name) + ".html", "<p>\r\n x</p>");
    f.work.Write(std::string(name) + ".bak", "old");
  }
  TFrmMain& window = f.OpenIn();
  // One answer for each of the three backups. If a question were lost, the count below would show
  // it.
  f.boxes.asked_answers.assign(3, Answer::kYes);
  // Only the first question tells the application to quit, so the two later ones arrive after the
  // event loops have been told to end.
  f.boxes.on_ask = [](size_t asked) {
    if (asked == 1) QCoreApplication::exit(0);
  };
  f.Button("BtnAll")->click();
  f.Button("BtnOptimize")->click();
  QCOMPARE(f.boxes.asked.size(), size_t(3));
  QVERIFY(f.boxes.plain.at(0).starts_with("3 HTML-Dateien wurden optimiert."));
  QVERIFY(!window.CommandRunning());
}

// An error on the worker thread reaches the error box, and the window works on.
void TstFrmMain::errorInARunEndsIt() {
  Fixture f;
  f.work.Write("page.html", "<p>\r\n x</p>");
  TFrmMain& window = f.OpenIn();
  f.Button("BtnAll")->click();
  // The window has listed and selected the file already, so the run starts with a name that is no
  // longer on disk.
  std::filesystem::remove(f.work.Path("page.html"));
  f.Button("BtnOptimize")->click();
  QCOMPARE(f.boxes.errors, std::vector<std::string>{"Datei nicht gefunden"});
  // An error takes the place of the closing message. The remaining checks make sure that the lock
  // on the lists and the busy cursor are lifted on this way out too.
  QVERIFY(f.boxes.plain.empty());
  QVERIFY(!window.CommandRunning());
  QVERIFY(f.Files()->isEnabled());
  QVERIFY(f.Button("BtnRefresh")->isEnabled());
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstFrmMain::itemsNotReplacedAreTold_data() {
  QTest::addColumn<QStringList>("blocked");
  QTest::addColumn<QString>("told");
  QTest::newRow("none") << QStringList() << QString();
  QTest::newRow("one") << QStringList{"b"} << "Datei b.html konnte nicht ersetzt werden.";
  // Two files that could not be replaced share one message, with a "\r" between their lines.
  QTest::newRow("two, one box")
      << QStringList{"a", "c"}
      << "Datei a.html konnte nicht ersetzt werden.\rDatei c.html konnte nicht ersetzt werden.";
}

// A folder bearing an item's backup name keeps the compacted file from its place.
void TstFrmMain::itemsNotReplacedAreTold() {
  QFETCH(QStringList, blocked);
  QFETCH(QString, told);
  Fixture f;
  for (const char* name : {"a.html", "b.html", "c.html"}) f.work.Write(name, "<p>\r\n x</p>");
  for (const QString& name : blocked) f.work.MakeFolder(name.toStdString() + ".bak");
  f.OpenIn("DelBak=1\r\n");
  f.Button("BtnAll")->click();
  f.Button("BtnOptimize")->click();
  QVERIFY2(f.boxes.errors.empty(), f.boxes.errors.empty() ? "" : f.boxes.errors[0].c_str());
  // The three rows give 3, 2 and 1 replaced files. The text compared below stops at "HTML-Datei",
  // so it fits both the singular and the plural.
  const int replaced = 3 - int(blocked.size());
  // The summary comes first; a second box follows only when something could not be replaced.
  QCOMPARE(f.boxes.plain.size(), size_t(told.isEmpty() ? 1 : 2));
  QVERIFY(f.boxes.plain[0].starts_with(std::to_string(replaced) + " HTML-Datei"));
  if (!told.isEmpty()) QCOMPARE(Shown(f.boxes.plain[1]), told);
  for (const QString& name : blocked)
    QCOMPARE(f.work.Read(name.toStdString() + ".html"), std::string("<p>\r\n x</p>"));
}

void TstFrmMain::closingMessageAndTheRefresh_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("filter");
  QTest::addColumn<QStringList>("files");
  // What the list must show while the message is up, kept apart from what it shows afterwards. In
  // the rows below the two are the same, since the lists have been read again by then.
  QTest::addColumn<QStringList>("listed_at_message");
  QTest::addColumn<int>("selected_at_message");
  QTest::addColumn<QStringList>("listed_after");
  // Every command re-reads the lists before its closing message.
  QTest::newRow("compaction") << "BtnOptimize" << 0 << QStringList{"a.html", "b.html", "c.txt"}
                              << QStringList{"a.html", "b.html"} << 0
                              << QStringList{"a.html", "b.html"};
  // Under filter 1 just the two backups are listed. Restoring turns them into documents, so the
  // list is empty although nothing was lost.
  QTest::newRow("restore") << "BtnDeBak" << 1 << QStringList{"a.bak", "b.bak", "c.txt"}
                           << QStringList() << 0 << QStringList();
  QTest::newRow("delete") << "BtnDel" << 0 << QStringList{"a.html", "b.html", "c.txt"}
                          << QStringList() << 0 << QStringList();
}

// What the window shows while the command's closing message is up.
void TstFrmMain::closingMessageAndTheRefresh() {
  QFETCH(QString, command);
  QFETCH(int, filter);
  QFETCH(QStringList, files);
  QFETCH(QStringList, listed_at_message);
  QFETCH(int, selected_at_message);
  QFETCH(QStringList, listed_after);
  Fixture f;
  for (const QString& name : files) f.work.Write(name.toStdString(), "<p>\r\n x</p>");
  TFrmMain& window = f.OpenIn("Filter=" + std::to_string(filter) + "\r\n");
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  f.Button("BtnAll")->click();
  bool looked = false;
  // Runs inside the message box, the one moment at which the state during the message can be seen.
  // `looked` keeps a second message from repeating the checks and shows afterwards that they ran.
  f.boxes.on_plain = [&](const std::string&) {
    if (looked) return;
    looked = true;
    QCOMPARE(f.Items(), listed_at_message);
    QCOMPARE(window.PanelText(2), QString::number(selected_at_message) + " Datei(en) selekt.");
    // The progress is gone and the lists are live again.
    QVERIFY(!f.Find<QWidget>("PnlProgress")->isVisible());
    for (const char* panel : {"StatusPanel0", "StatusPanel1", "StatusPanel2"})
      QVERIFY2(f.Find<QWidget>(panel)->isVisible(), panel);
    QVERIFY(f.Files()->isEnabled());
    QVERIFY(f.Button("BtnRefresh")->isEnabled());
  };
  // The temporary from toLatin1 lives until the end of this statement, so the pointer is good for
  // the lookup. No answer is queued for the delete row; an empty queue answers true, and the
  // deletion goes ahead.
  f.Button(command.toLatin1().constData())->click();
  QVERIFY(looked);
  QVERIFY2(f.boxes.errors.empty(), f.boxes.errors.empty() ? "" : f.boxes.errors[0].c_str());
  QCOMPARE(f.boxes.plain.size(), size_t(1));
  QCOMPARE(f.Items(), listed_after);
  QCOMPARE(window.PanelText(2), QString("0 Datei(en) selekt."));
  QVERIFY(!window.CommandRunning());
}

void TstFrmMain::hintReachesPanelWithTooltipsOff() {
  Fixture f;
  // "Hints=0" turns off the tooltips. The hint in the status bar has to appear all the same.
  TFrmMain& window = f.OpenIn("Hints=0\r\n");
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTest::mouseMove(f.Files()->viewport(), QPoint(20, 20));
  // The panel changes once the mouse event has been handled, so the comparison is repeated until
  // it fits or time runs out.
  QTRY_COMPARE(window.PanelText(0), QString("Zu optimierende Dateien auswählen"));
  // The panel shows what fits of it; the control's tooltip holds the whole hint.
  auto* panel = f.Find<QLabel>("StatusPanel0");
  QVERIFY(panel->text() == window.PanelText(0) || panel->text().endsWith(QChar(0x2026)));
  // PanelText gives the whole hint, while the label's own text may be cut. What it draws must fit
  // within its frame.
  QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width());
  QCOMPARE(f.Files()->toolTip(), window.PanelText(0));
  QTest::mouseMove(f.Button("BtnRefresh"), QPoint(5, 5));
  QTRY_COMPARE(window.PanelText(0), QString("Ansicht aktualisieren"));
  // A disabled button shows its hint too.
  QVERIFY(!f.Button("BtnDel")->isEnabled());
  QTest::mouseMove(f.Button("BtnDel"), QPoint(5, 5));
  QTRY_COMPARE(window.PanelText(0), QString("Ausgwählte Dateien löschen"));
  QTest::mouseMove(f.Find<QWidget>("Splitter"), QPoint(1, 10));
  // With the mouse over a part that shows no hint the panel goes back to the open folder.
  QTRY_COMPARE(window.PanelText(0), Shown(f.work.Path()));
}

void TstFrmMain::hintPanelElidesWhatDoesNotFit() {
  // The hint panel is 240 px at most; "Kein Backup" leaves it less.
  const QString hints[] = {
      "Zu optimierende Dateien auswählen", "Alle HTML-Dateien im aktuellen Ordner optimieren",
      "Linksklick: Verzeichnis auswählen Rechtsklick: Alle HTML-Dateien im Ordner optimieren"};
  QWidget bar;
  // The label belongs to `bar`, which deletes it at the end of the test.
  auto* panel = new ElidingLabel(&bar);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QFont font = panel->font();
  font.setPixelSize(11);
  panel->setFont(font);
  const QFontMetrics metrics(font);
  bar.resize(2000, 20);
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));
  for (const QString& whole : hints) {
    panel->SetText(whole);
    // The widths run from plenty to nothing. At 0 the label may show nothing at all, but the whole
    // text must be kept for later.
    for (const int width : {240, 223, 196, 60, 0}) {
      panel->resize(width, 20);
      const QString shown = panel->text();
      const QString context = QString("%1 px: %2").arg(width).arg(shown);
      QCOMPARE(panel->Text(), whole);
      // The room for text is what the frame leaves, less half the width of an "x" that the label
      // keeps free as a margin.
      const int room = panel->contentsRect().width() - metrics.horizontalAdvance('x') / 2;
      QVERIFY2(metrics.horizontalAdvance(shown) <= std::max(room, 0), qPrintable(context));
      if (metrics.horizontalAdvance(whole) <= room) {
        QVERIFY2(shown == whole, qPrintable(context));
      } else if (!shown.isEmpty()) {
        // Cut text ends in one ellipsis character, and what stands before it has to be the
        // beginning of the hint.
        QVERIFY2(shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)),
                 qPrintable(context));
        // Puts back one more character and checks that the result would no longer fit. If "Zu
        // opt…" is shown, that is 7 characters with 6 from the hint, so whole[6] is the next one.
        QVERIFY2(metrics.horizontalAdvance(shown.chopped(1) + whole[shown.size() - 1] +
                                           QChar(0x2026)) > room,
                 qPrintable("cut more than needed at " + context));
      }
    }
    // Room again shows the whole text.
    panel->resize(2000, 20);
    // The label must cut from the kept whole text and not from the text it last showed; otherwise
    // nothing could come back here.
    QCOMPARE(panel->text(), whole);
  }
}

void TstFrmMain::tooltipsFollowHintsFlag() {
  for (bool hints : {true, false}) {
    Fixture f;
    TFrmMain& window = f.OpenIn(hints ? "Hints=1\r\n" : "Hints=0\r\n");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QToolButton* button = f.Button("BtnRefresh");
    // The event is sent directly, which spares the test the delay that a real hover needs before a
    // tooltip appears.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &help);
    QCOMPARE(QToolTip::isVisible(), hints);
    if (hints) QCOMPARE(QToolTip::text(), QString("Ansicht aktualisieren (F5)"));
    // The tooltip belongs to the whole application, so it has to be gone before the next round
    // checks that none appears.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
  }
}

void TstFrmMain::openCurrentItem() {
  Fixture f;
  for (const char* name : {"a.htm", "b c.htm", "d.htm"}) f.work.Write(name, "x");
  TFrmMain& window = f.OpenIn();
  f.Button("BtnAll")->click();
  // All three files are selected, but opening takes the current row alone, so one request is
  // expected, with the blank kept in the name.
  window.SetItemIndex(1);
  f.Button("BtnOpen")->click();
  QCOMPARE(f.starter.started, std::vector<ProgramRequest>{Opening(f.work.Path(), "b c.htm")});
  // Under "Bak-Dateien" the buttons are off, but a double click still opens.
  f.work.Write("e.bak", "x");
  f.Filter()->SetFilterIndex(1);
  // Setting the filter by code does not reach the file list, so its mask is set as a second step.
  f.Files()->SetMask(f.Filter()->Mask());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QListWidget* list = f.Files();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                     list->visualItemRect(list->item(0)).center());
  // The recorder still holds the first request, so the double click makes it two and the new one
  // has index 1.
  QCOMPARE(f.starter.started.size(), size_t(2));
  QCOMPARE(f.starter.started[1], Opening(f.work.Path(), "e.bak"));
}

void TstFrmMain::openOnEmptyListShowsIndexError() {
  Fixture f;
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The double click lands on the empty area of the list. There is no current row, so the command
  // runs into index -1, and this number appears in the message.
  QTest::mouseDClick(f.Files()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  QCOMPARE(f.boxes.errors,
           std::vector<std::string>{"Der Index der Liste überschreitet das Maximum (-1)"});
  QVERIFY(f.starter.started.empty());
}

void TstFrmMain::notepadForEverySelectedItem() {
  Fixture f;
  for (const char* name : {"a b.txt", "c.txt", "d.txt"}) f.work.Write(name, "x");
  // Under filter 3 the toolbar button is off while the menu item works, so the command is started
  // through the menu.
  TFrmMain& window = f.OpenIn("Filter=3\r\n");
  f.Files()->SetItemSelected(0, true);
  f.Files()->SetItemSelected(2, true);
  // Rows 0 and 2 were selected by code, which fires nothing, so the window is told here.
  window.LstBoxChange();
  QVERIFY(!f.Button("BtnNotepad")->isEnabled());
  f.Item("MnuNotepad")->trigger();
  // Whatever the machine's editor is, each file is its last argument, whole.
  const std::optional<ProgramRequest> editor = EditorRequest("x", SystemEditorSources());
  if (!editor) {
    QCOMPARE(f.boxes.plain, (std::vector<std::string>{
                                "Für die Datei „a b.txt“ konnte kein Programm gestartet werden.",
                                "Für die Datei „d.txt“ konnte kein Programm gestartet werden."}));
    // Without an editor each selected file gets its own message, and there are no requests to look
    // at.
    return;
  }
  QCOMPARE(f.starter.started.size(), size_t(2));
  // Just the last argument is compared. The program and the arguments before it differ from
  // machine to machine.
  QCOMPARE(f.starter.started[0].arguments.back(), std::string("a b.txt"));
  QCOMPARE(f.starter.started[1].arguments.back(), std::string("d.txt"));
  QCOMPARE(f.starter.started[0].folder, f.work.Path());
  // A program that cannot be started is told, naming the file.
  f.starter.starts = false;
  f.Button("BtnOpen")->setEnabled(true);
  window.SetItemIndex(2);
  f.Item("MnuBrowser")->setEnabled(true);
  f.Item("MnuBrowser")->trigger();
  QCOMPARE(f.boxes.plain, std::vector<std::string>{
                              "Für die Datei „d.txt“ konnte kein Programm gestartet werden."});
}

void TstFrmMain::deleteAndRestoreFromTheWindow() {
  Fixture f;
  f.work.Write("gone.htm", "x");
  f.work.Write("page.bak", "<p>old</p>");
  f.work.Write("page.html", "<p>new</p>");
  // The record says that page.bak came from a ".htm" file, although a page.html lies beside it.
  // This sets up the case in which going by the name on disk would overwrite the wrong document.
  WriteFile(f.settings_path, "[Extension]\r\n" + JoinPath(f.work.Path(), "page.bak") +
                                 "=.htm\r\n[Options]\r\nPath=" + f.work.Path() + "\r\n");
  TFrmMain& window = f.Open();
  // gone.htm sorts before page.html, so row 0 is the file to delete.
  window.SetItemIndex(0);
  f.Files()->SetItemSelected(0, true);
  window.LstBoxChange();
  // The same deletion is asked for twice, first from the button with the answer No, then from the
  // menu with Yes. After No the file is still there and no message appears.
  f.boxes.answers = {false};
  f.Button("BtnDel")->click();
  QVERIFY(f.work.Exists("gone.htm"));
  QVERIFY(f.boxes.plain.empty());
  f.boxes.answers = {true};
  f.Item("MnuDel")->trigger();
  QVERIFY(!f.work.Exists("gone.htm"));
  QCOMPARE(f.boxes.plain.back(), std::string("Datei(en) wurde(n) gelöscht."));

  f.Filter()->SetFilterIndex(1);
  f.Files()->SetMask(f.Filter()->Mask());
  f.Button("BtnAll")->click();
  f.Button("BtnDeBak")->click();
  QVERIFY(!f.work.Exists("page.bak"));
  // The backup takes the place of the document its record names, and of no other.
  QCOMPARE(f.work.Read("page.html"), std::string("<p>new</p>"));
  QCOMPARE(f.work.Read("page.htm"), std::string("<p>old</p>"));
  QCOMPARE(f.boxes.plain.back(), std::string("1 Datei wurde erfolgreich de-bakt."));
  // The filter still shows backups, and the only one has been restored.
  QCOMPARE(window.ItemCount(), 0);
}

void TstFrmMain::optimizeFolderFromHighlightedRow() {
  Fixture f;
  f.work.MakeFolder("site");
  f.work.Write("site/index.htm", "<p>\r\n a </p>\r\n");
  f.work.Write("site/page.shtml", "<b>\r\n\r\n</b>  \r\n");
  f.work.Write("site/notes.txt", "a\r\n\r\n b");
  f.work.Write("old.bak", "x");
  // The window starts under the filter for backups with old.bak selected. The folder command must
  // pay no attention to either.
  TFrmMain& window = f.OpenIn("Filter=1\r\n");
  f.Button("BtnAll")->click();
  QCOMPARE(window.PanelText(2), QString("1 Datei(en) selekt."));
  // Highlighted, not opened.
  f.Dirs()->setCurrentRow(f.Dirs()->count() - 1);
  QCOMPARE(f.Dirs()->Folder(), f.work.Path());
  // The command works on the highlighted folder, not the open one. It opens the folder, switches
  // the filter to HTML and then compacts every HTML file in it.
  f.Button("BtnOptimizeFolder")->click();
  const std::string site = f.work.Path() + "/site";
  QCOMPARE(f.Dirs()->Folder(), site);
  QCOMPARE(f.Files()->Folder(), site);
  QCOMPARE(f.Filter()->FilterIndex(), 0);
  QCOMPARE(f.Files()->Mask(), std::string("*.htm*;*.shtm*"));
  QVERIFY2(f.boxes.errors.empty(), f.boxes.errors.empty() ? "" : f.boxes.errors[0].c_str());
  QCOMPARE(ReadFile(site + "/index.bak"), std::string("<p>\r\n a </p>\r\n"));
  QCOMPARE(ReadFile(site + "/page.bak"), std::string("<b>\r\n\r\n</b>  \r\n"));
  // The originals are 14 and 15 bytes long. For index.htm that is 3 for "<p>", 2 for the line end,
  // 3 for " a ", 4 for "</p>" and 2 for the last line end.
  QVERIFY(ReadFile(site + "/index.htm").size() < 14);
  QVERIFY(ReadFile(site + "/page.shtml").size() < 15);
  QCOMPARE(ReadFile(site + "/notes.txt"), std::string("a\r\n\r\n b"));
  QCOMPARE(ReadFile(f.work.Path() + "/old.bak"), std::string("x"));
  const int64_t before = 14 + 15;
  // Both sizes are read back from the disk, so the expected summary follows what the passes really
  // saved.
  const int64_t after =
      int64_t(ReadFile(site + "/index.htm").size() + ReadFile(site + "/page.shtml").size());
  QCOMPARE(f.boxes.plain, std::vector<std::string>{GermanWords().Summary(2, before, after, true)});
  // A click on the margin of the close panel beside its button closes like the button.
  f.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
  QTest::mouseClick(f.Find<QWidget>("PnlClose"), Qt::LeftButton, {}, QPoint(0, 27));
  QVERIFY(!f.window->isVisible());
  // The folder and the filter that the command switched to are the ones stored when the window
  // closes.
  QCOMPARE(f.Settings().ReadNumber("Options", "Filter", -5), 0);
  QCOMPARE(f.Settings().ReadText("Options", "Path", ""), site);
}

void TstFrmMain::optimizeFolderWithoutHtmlFiles() {
  Fixture f;
  f.work.Write("notes.txt", "x");
  TFrmMain& window = f.OpenIn("Filter=2\r\n");
  f.Item("MnuOptimizeFolder")->trigger();
  QCOMPARE(f.boxes.plain, std::vector<std::string>{"Dieser Ordner enthält keine HTML-Dateien."});
  // The filter has moved to HTML although there was nothing to compact, which is why the list is
  // empty and notes.txt is no longer shown.
  QCOMPARE(f.Filter()->FilterIndex(), 0);
  QCOMPARE(window.ItemCount(), 0);
  QCOMPARE(f.work.Read("notes.txt"), std::string("x"));
}

void TstFrmMain::rightClickHighlightsRow() {
  Fixture f;
  f.work.MakeFolder("a");
  f.work.MakeFolder("b");
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  DirectoryList* dirs = f.Dirs();
  const int rows = dirs->count();
  const int row_b = rows - 1;
  // The height of the click is worked out from the first visible row: with row 3 at the top, row 5
  // starts two row heights down, and 5 px more lie inside it.
  QTest::mousePress(dirs->viewport(), Qt::RightButton, {},
                    QPoint(10, (row_b - dirs->TopRow()) * DirectoryList::kRowHeight + 5));
  QCOMPARE(dirs->currentRow(), row_b);
  // A right click only moves the highlight; the folder stays open as it was.
  QCOMPARE(dirs->Folder(), f.work.Path());
  QTest::mouseRelease(dirs->viewport(), Qt::RightButton, {}, QPoint(10, 5));
  // Below the last row nothing changes.
  QTest::mousePress(dirs->viewport(), Qt::LeftButton, {},
                    QPoint(10, (rows - dirs->TopRow()) * DirectoryList::kRowHeight + 40));
  QCOMPARE(dirs->currentRow(), row_b);
  QTest::mouseRelease(dirs->viewport(), Qt::LeftButton);
  // The hidden item stays hidden whatever the menu does.
  QVERIFY(!f.Item("MnuInklSubFolder")->isVisible());
  // The right click may have left the menu open, and an open popup would take the input of the
  // tests that follow.
  if (QMenu* menu = f.Find<QMenu>("PopUpDir"); menu->isVisible()) menu->close();
}

void TstFrmMain::optionsDialogAppliesHints() {
  Fixture f;
  bool ran = false;
  // Takes the place of the user: it gets the dialog already filled, changes two boxes and returns
  // the result of an OK.
  f.run_options = [&](TFrmOptions& dialog) {
    ran = true;
    dialog.findChild<QCheckBox*>("CbxShowAllHints")->setChecked(false);
    dialog.findChild<QCheckBox*>("CbxBak")->setChecked(false);
    return int(QDialog::Accepted);
  };
  TFrmMain& window = f.OpenIn();
  QCOMPARE(window.PanelText(3), QString("Backup"));
  f.Button("BtnOptions")->click();
  QVERIFY(ran);
  QVERIFY(f.boxes.errors.empty());
  QVERIFY(!window.Options().Hints);
  QCOMPARE(window.PanelText(3), QString("Kein Backup"));
  // Options alone would show that the flag was stored. This property shows that it was also passed
  // on to the controls.
  QCOMPARE(f.Button("BtnRefresh")->property("showHint").toBool(), false);
  QVERIFY(window.SettingsObject() != nullptr);

  // A broken statistics value ends the command before the dialog: nothing applied.
  ran = false;
  // The flag is changed without being applied, so it now differs from the buttons. If the failing
  // command still applied the options, "showHint" would turn true and the last check would notice.
  window.MutableOptions().Hints = true;
  f.Settings().WriteText("Statistics", "kBytes", "");
  f.Find<QWidget>("Img")->setFocus();
  // A click on the picture opens the options too, so the error is seen on this second way to the
  // same command.
  QTest::mouseClick(f.Find<QWidget>("Img"), Qt::LeftButton);
  QVERIFY(!ran);
  QCOMPARE(f.boxes.errors, std::vector<std::string>{"'' ist kein gültiger Fließkommawert"});
  QCOMPARE(f.Button("BtnRefresh")->property("showHint").toBool(), false);
}

// With the English translation installed the window, its summary, its errors and the
// options dialog speak English; the summary is the command line's, word for word.
void TstFrmMain::speaksEnglish() {
  QTranslator english;
  QVERIFY(InstallTranslation(Language::kEnglish, english));
  // A failed check returns from the test early. The guard takes the translator away on that path
  // as well; otherwise the German texts expected in the following tests would not match.
  const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&english); });
  Fixture f;
  QStringList tabs;
  QString files;
  // Collects texts while the dialog exists and compares them later, when the window has come back
  // from the command.
  f.run_options = [&](TFrmOptions& dialog) {
    auto* notebook = dialog.findChild<QTabWidget*>("Notebook");
    for (int i = 0; i < notebook->count(); ++i) tabs << notebook->tabText(i);
    files = dialog.findChild<QLabel*>("LblHTML")->text();
    return int(QDialog::Rejected);
  };
  const std::string page = "<p>\r\n  a</p>";
  f.work.Write("page.html", page);
  TFrmMain& window = f.OpenIn();
  QCOMPARE(f.Button("BtnOptimize")->property("hint").toString(),
           QString("Compact the selected HTML files"));
  QCOMPARE(f.Filter()->itemText(0).left(10), QString("HTML files"));
  f.Button("BtnAll")->click();
  QCOMPARE(window.PanelText(2), QString("1 file(s) selected"));
  f.Button("BtnOptimize")->click();
  const Catalogue catalogue(Language::kEnglish);
  // The words are English but the numbers stay German, since the Fixture gives the window the
  // German number format whatever the language is.
  QCOMPARE(f.boxes.plain,
           std::vector<std::string>{Words(catalogue, NumberLocale::German())
                                        .Summary(1, int64_t(page.size()),
                                                 int64_t(f.work.Read("page.html").size()), true)});
  f.Button("BtnOptions")->click();
  QCOMPARE(tabs, QStringList({"&About", "&Options", "&Statistics"}));
  // One file was compacted just before, so the statistics the dialog shows have been brought up to
  // date by the run.
  QCOMPARE(files, QString("compacted 1 files"));

  // The value is broken only after the dialog has been read once, so that the last step can check
  // the English error text.
  f.Settings().WriteText("Statistics", "kBytes", "");
  f.Button("BtnOptions")->click();
  QCOMPARE(f.boxes.errors, std::vector<std::string>{"'' is not a valid floating point value"});
}

// The dialog shows the stored flag; after OK the window writes the new one back
// to its settings file at shut-down, after Cancel the stored one.
void TstFrmMain::thoroughFlagThroughTheDialog_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<bool>("ticked");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("written");
  // A missing entry has to behave like a stored 0: the box is not ticked, and OK writes 1.
  QTest::newRow("none, OK") << "" << false << true << "1";
  QTest::newRow("0, OK") << "Thorough=0\r\n" << false << true << "1";
  QTest::newRow("1, OK") << "Thorough=1\r\n" << true << true << "0";
  QTest::newRow("1, Cancel") << "Thorough=1\r\n" << true << false << "1";
}

void TstFrmMain::thoroughFlagThroughTheDialog() {
  QFETCH(QString, stored);
  QFETCH(bool, ticked);
  QFETCH(bool, ok);
  QFETCH(QString, written);
  Fixture f;
  // Stays empty if the dialog never ran. It then equals neither true nor false, and the comparison
  // below fails.
  std::optional<bool> shown;
  f.run_options = [&](TFrmOptions& dialog) {
    auto* box = dialog.findChild<QCheckBox*>("CbxThorough");
    shown = box->isChecked();
    // The box is always flipped, after Cancel too. Only then can the Cancel row show that the
    // change in the dialog was thrown away.
    box->setChecked(!box->isChecked());
    return int(ok ? QDialog::Accepted : QDialog::Rejected);
  };
  TFrmMain& window = f.OpenIn(stored.toStdString());
  QCOMPARE(window.Options().Thorough, ticked);
  f.Button("BtnOptions")->click();
  QVERIFY(f.boxes.errors.empty());
  QCOMPARE(shown, std::optional<bool>(ticked));
  // After OK the flag is the opposite of what was stored; after Cancel it is unchanged.
  QCOMPARE(window.Options().Thorough, ok ? !ticked : ticked);
  f.Close();
  QCOMPARE(f.Settings().ReadText("Options", "Thorough", ""), written.toStdString());
}

// Each key, pressed in the shown window with the focus in the file list, runs its
// command, and only that one.
void TstFrmMain::keysRunTheirCommands() {
  struct Case {
    const char* name;
    QKeySequence key;
    const char* settings;  // more lines of the "Options" section
    // Says whether the command has done its work. It is asked again and again until it holds,
    // because some commands need a moment.
    std::function<bool(Fixture&)> ran;
  };
  // Shared by all cases and never set back. When "Ctrl+," is checked it must be exactly 1, so a
  // key tried earlier that opened the options by mistake would be noticed.
  int options_opened = 0;
  // F4 expects three because a.htm, b.htm and c.htm are selected. Each adds either a recorded
  // start or a message that no program could be started, depending on the machine, so the two
  // counts are summed.
  const Case cases[] = {
      {"F5 refreshes", Qt::Key_F5, "", [](Fixture& f) { return f.Items().contains("new.htm"); }},
      {"Del asks to delete", Qt::Key_Delete, "",
       [](Fixture& f) { return f.boxes.confirms.size() == 1 && f.work.Exists("a.htm"); }},
      {"Return opens", Qt::Key_Return, "",
       [](Fixture& f) {
         return f.starter.started == std::vector{Opening(f.work.Path(), "a.htm")};
       }},
      {"Ctrl+Q quits", Qt::CTRL | Qt::Key_Q, "", [](Fixture& f) { return !f.window->isVisible(); }},
      {"Ctrl+, opens the settings", Qt::CTRL | Qt::Key_Comma, "",
       [&](Fixture&) { return options_opened == 1; }},
      {"Ctrl+Shift+A selects none", Qt::CTRL | Qt::SHIFT | Qt::Key_A, "",
       [](Fixture& f) { return f.Files()->SelectedCount() == 0; }},
      {"F9 compacts", Qt::Key_F9, "Bak=0\r\n",
       [](Fixture& f) {
         return f.boxes.plain.size() == 1 && f.work.Read("a.htm") != "<p>\r\na</p>" &&
                f.work.Read("b.htm") != "<p>\r\nb</p>";
       }},
      {"Shift+F9 compacts the folder", Qt::SHIFT | Qt::Key_F9, "Bak=0\r\n",
       [](Fixture& f) {
         return f.boxes.plain.size() == 1 && f.work.Read("c.htm") != "<p>\r\nc</p>";
       }},
      {"Ctrl+Shift+B restores", Qt::CTRL | Qt::SHIFT | Qt::Key_B, "Filter=1\r\n",
       [](Fixture& f) { return f.work.Exists("d.html") && !f.work.Exists("d.bak"); }},
      {"F4 starts the editor", Qt::Key_F4, "",
       [](Fixture& f) { return f.starter.started.size() + f.boxes.plain.size() == 3; }},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.run_options = [&](TFrmOptions&) {
      ++options_opened;
      return int(QDialog::Rejected);
    };
    for (const char* name : {"a.htm", "b.htm", "c.htm"})
      f.work.Write(name, std::string("<p>\r\n") + name[0] + "</p>");
    f.work.Write("d.bak", "<p>d</p>");
    // The deletion is refused, so the Del case can check both that the question came and that
    // a.htm is still there.
    f.boxes.answers = {false};
    TFrmMain& window = f.OpenIn(c.settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    f.Files()->setFocus();
    // Ctrl+A in the list selects all, as the toolbar's Select all does.
    QTest::keyClick(f.Files(), Qt::Key_A, Qt::ControlModifier);
    QTRY_COMPARE(f.Files()->SelectedCount(), f.Files()->ItemCount());
    // Compacting is possible under the HTML filter alone. The case that restores opens under
    // filter 1, where the button must be off.
    QVERIFY(f.Button("BtnOptimize")->isEnabled() == (f.Filter()->FilterIndex() == 0));
    // Makes a.htm the current row, the one that Return is expected to open.
    f.Files()->SetItemIndex(0);
    // Written after the window has read the folder, so the name can appear in the list only once
    // it has been refreshed.
    f.work.Write("new.htm", "x");
    QTest::keySequence(f.Files(), c.key);
    QTRY_VERIFY2(c.ran(f), c.name);
    QVERIFY2(f.boxes.errors.empty(), c.name);
  }
}

// What a screen reader finds: every control's name (its hint where it has one)
// and each toolbar button's key.
void TstFrmMain::accessibleNamesAndKeys() {
  Fixture f;
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // An empty key means that no shortcut is checked for the control. The spoken text of LbxDir has
  // a blank where its hint has a "\r", so that it reads as one line.
  struct Case {
    const char* name;
    const char* spoken;
    QKeySequence key;
  } cases[] = {
      {"BtnOptimize", "Ausgewählte HTML-Dateien optimieren", Qt::Key_F9},
      {"BtnOptimizeFolder", "Alle HTML-Dateien im aktuellen Ordner optimieren",
       Qt::SHIFT | Qt::Key_F9},
      {"BtnDeBak", "Ausgewählte Bak-Dateien zurückholen", Qt::CTRL | Qt::SHIFT | Qt::Key_B},
      {"BtnOpen", "Ausgewählte Datei öffnen", {}},
      {"BtnNotepad", "Ausgewählte Datei in Notepad öffnen", Qt::Key_F4},
      {"BtnDel", "Ausgwählte Dateien löschen", Qt::Key_Delete},
      {"BtnAll", "Alle Dateien auswählen", Qt::CTRL | Qt::Key_A},
      {"BtnNix", "Alle Dateien abwählen", Qt::CTRL | Qt::SHIFT | Qt::Key_A},
      {"BtnRefresh", "Ansicht aktualisieren", Qt::Key_F5},
      {"BtnOptions", "Einstellungen bearbeiten", Qt::CTRL | Qt::Key_Comma},
      {"BtnClose", "Knappwerk beenden", Qt::CTRL | Qt::Key_Q},
      {"BtnStop", "Nach der laufenden Datei anhalten (Esc)", {}},
      {"CbxDrv", "Laufwerk auswählen", {}},
      {"CbxFilter", "Filter auswählen", {}},
      {"LstBox", "Zu optimierende Dateien auswählen", {}},
      {"LbxDir",
       "Linksklick: Verzeichnis auswählen Rechtsklick: Alle HTML-Dateien im Ordner optimieren",
       {}},
      {"Img", "Einstellungen bearbeiten", {}},
      {"Splitter", "Trennlinie zwischen Ordnern und Dateien", {}},
      {"StatusBar", "Statusleiste", {}},
      {"PrgRun", "Fortschritt", {}},
  };
  for (const Case& c : cases) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(f.Find<QWidget>(c.name));
    // A control without an accessible interface gives null, and the calls below would then crash
    // the test program.
    QVERIFY2(control, c.name);
    // On Linux a combo box is named by its current entry; the hint describes it.
    const bool combo = qobject_cast<QComboBox*>(f.Find<QWidget>(c.name));
    QCOMPARE(control->text(combo ? QAccessible::Description : QAccessible::Name),
             QString::fromUtf8(c.spoken));
    // The checks that follow concern keys, so controls without one stop here.
    if (c.key.isEmpty()) continue;
    QAccessibleActionInterface* actions = control->actionInterface();
    QVERIFY2(actions, c.name);
    // QKeySequence::toString gives the portable English form, such as "Ctrl+Shift+B", and the
    // screen reader is expected to get the same form whatever the language of the tooltip.
    QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
             QStringList{c.key.toString()});
    // The tooltip names the key in German; the hint that the status bar shows does not.
    QVERIFY2(f.Find<QWidget>(c.name)->toolTip().endsWith(")"), c.name);
    QCOMPARE(f.Find<QWidget>(c.name)->property("hint").toString(), QString::fromUtf8(c.spoken));
  }
  QCOMPARE(f.Button("BtnDel")->toolTip(), QString("Ausgwählte Dateien löschen (Entf)"));
  QCOMPARE(f.Button("BtnNix")->toolTip(), QString("Alle Dateien abwählen (Strg+Umschalt+A)"));
  QCOMPARE(f.Button("BtnOpen")->toolTip(), QString("Ausgewählte Datei öffnen (Eingabe)"));
  // The status panels are read by their text.
  QAccessibleInterface* panel =
      QAccessible::queryAccessibleInterface(f.Find<QWidget>("StatusPanel3"));
  QCOMPARE(panel->text(QAccessible::Name), QString("Backup"));
}

// Tab goes from the four lists and boxes, in their designed order, on to the
// enabled toolbar buttons and round again.
void TstFrmMain::tabReachesTheToolbar() {
  Fixture f;
  f.work.Write("a.htm", "x");
  TFrmMain& window = f.OpenIn();
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  f.Dirs()->setFocus();
  QStringList reached;
  // Notes the focused control and then presses Tab, nine times over. The ninth Tab leads to a
  // tenth control, BtnClose, which is checked separately. BtnOptimize and others are missing
  // because nothing is selected and they are disabled.
  for (int i = 0; i < 9; ++i) {
    reached << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(reached, QStringList({"LbxDir", "LstBox", "CbxDrv", "CbxFilter", "BtnOptimizeFolder",
                                 "BtnAll", "BtnNix", "BtnRefresh", "BtnOptions"}));
  QCOMPARE(QApplication::focusWidget()->objectName(), QString("BtnClose"));
  // A click on a button leaves the focus where it was.
  f.Files()->setFocus();
  QTest::mouseClick(f.Button("BtnAll"), Qt::LeftButton);
  // The cast gives both sides the same type, which QCOMPARE asks for.
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Files()));
}

// The files go to the freedesktop trash of the user's home, each with the record
// of where it came from; the question names the file and is No by default.
void TstFrmMain::deleteMovesToTheDesktopTrash() {
  const std::string trash = std::string(getenv("XDG_DATA_HOME")) + "/Trash";
  std::filesystem::remove_all(trash);  // what earlier tests deleted
  Fixture f;
  f.work.Write("a.html", "A");
  f.work.Write("b.html", "B");
  TFrmMain& window = f.OpenIn();
  // Row 1 is b.html. That a.html is still listed afterwards shows that only the selected file
  // went.
  f.Files()->SetItemSelected(1, true);
  window.LstBoxChange();
  f.boxes.answers = {true};
  f.Button("BtnDel")->click();
  QCOMPARE(f.boxes.confirms_default_no,
           std::vector<std::string>{
               "Wollen Sie die Datei „b.html“ wirklich in den Papierkorb verschieben?"});
  QCOMPARE(f.boxes.plain, std::vector<std::string>{"Datei(en) wurde(n) gelöscht."});
  QCOMPARE(f.Items(), QStringList{"a.html"});
  QCOMPARE(ReadFile(trash + "/files/b.html"), std::string("B"));
  // By the freedesktop layout each trashed file has a partner in "info" with the same name and
  // ".trashinfo" added. Its "Path" line is what a desktop uses to put the file back.
  const std::string info = ReadFile(trash + "/info/b.html.trashinfo");
  QVERIFY2(info.find("Path=" + JoinPath(f.work.Path(), "b.html")) != std::string::npos,
           info.c_str());
  // No folder of the program's was made for a trash beside the page.
  QCOMPARE(f.Find<DirectoryList>("LbxDir")->count(), f.Dirs()->count());
  QVERIFY(!f.work.Exists("files") && !f.work.Exists("info"));
  // Leaves the shared trash empty again, since it lives in the home folder that outlasts this
  // test.
  std::filesystem::remove_all(trash);
}

// A file system where no trash can be set up (a tmpfs whose top holds a file
// where its trash folder would be, away from the home's file system): the file
// stays, and goes for good only after a question that is No by default.
void TstFrmMain::deleteWhereNoTrashCanBeHad() {
  if (geteuid() != 0) QSKIP("mounting the tmpfs needs root (tools/test.sh runs tests so)");
  TempFolder mount_point;
  const std::string top = mount_point.Path();
  if (mount("tmpfs", top.c_str(), "tmpfs", 0, "size=1m") != 0)
    QSKIP(qPrintable(QString("no tmpfs: %1").arg(strerror(errno))));
  // Unmounts on every way out of the test. It is declared after `mount_point` and so destroyed
  // before it: the file system is gone before TempFolder removes the folder. MNT_DETACH lets the
  // unmount go through even if something in there is still open.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{top};
  // The name is made with the user's number, so for root it is ".Trash-0".
  WriteFile(top + "/.Trash-" + std::to_string(getuid()), "not a folder");
  std::filesystem::create_directory(top + "/web");
  WriteFile(top + "/web/a.html", "A");
  WriteFile(top + "/web/b.html", "B");
  // The order matters: the first round refuses the final deletion and leaves a.html in place, so
  // that the second round can delete the same file.
  for (const bool for_good : {false, true}) {
    Fixture f;
    WriteFile(f.settings_path, "[Options]\r\nPath=" + top + "/web\r\n");
    TFrmMain& window = f.Open();
    f.Files()->SetItemSelected(0, true);
    window.LstBoxChange();
    // The first answer agrees to the trash, which then fails; the second answers the question
    // whether to delete for good.
    f.boxes.answers = {true, for_good};
    f.Button("BtnDel")->click();
    // Both questions have No as their default, and the second is asked only because the trash
    // could not take the file.
    QCOMPARE(f.boxes.confirms_default_no.size(), size_t(2));
    QCOMPARE(f.boxes.confirms_default_no[1],
             std::string("Die Datei „a.html“ kann nicht in den Papierkorb verschoben werden.\r"
                         "Wollen Sie sie endgültig löschen?"));
    QCOMPARE(Exists(top + "/web/a.html"), !for_good);
    QCOMPARE(f.boxes.plain,
             std::vector<std::string>{for_good ? "Datei(en) wurde(n) gelöscht."
                                               : "Datei(en) konnte(n) nicht gelöscht werden."});
    f.Close();
  }
  // b.html was listed but never selected, so it has to survive both rounds.
  QVERIFY(Exists(top + "/web/b.html"));
}

}  // namespace knappwerk

// Builds a main function that makes the application object and runs the test class. The include
// after it is needed because a class with Q_OBJECT is defined in a .cpp file; without the
// generated code its meta-object would be missing at link time.
QTEST_MAIN(knappwerk::TstFrmMain)
#include "tst_frm_main.moc"
