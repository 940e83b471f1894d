// The main window: the toolbar, the file-system controls, the title strip and the
// status bar, the command handlers, and the window state kept in the settings file.
// It is the Host that answers the core's commands.
#pragma once

#include <QLabel>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/number_format.h"
#include "core/commands/host.h"
#include "core/desktop/shell_requests.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"
#include "gui/file_controls.h"
#include "gui/frm_options.h"
#include "gui/message_boxes.h"
#include "gui/translation.h"
#include "words/words.h"

class QAction;
class QKeySequence;
class QMenu;
class QProgressBar;
class QShortcut;
class QStatusBar;
class QToolButton;

namespace knappwerk {

struct MainWindowServices {
  MessageBoxes& boxes;
  ProgramStarter& starter;
  Disk& disk;
  // The folder the program was started in: the lists show it first, and a stored
  // folder that is no full path is taken from it.
  Folder start_folder;
  // Where the lists go when no folder is stored: the program's own folder.
  std::string program_folder;
  SettingsFile settings;
  NumberLocale locale;
  DialogRunner run_options = ExecModally;
};

// A plain area that reports a click (mouse released over it) and can paint itself.
class Panel : public QWidget {
 public:
  explicit Panel(QWidget* parent) : QWidget(parent) {}
  std::function<void()> on_click;
  std::function<void()> on_paint;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool pressed_ = false;
};

// The bar between the directory list and the file list; reports drags in pixels.
class Splitter : public QWidget {
 public:
  explicit Splitter(QWidget* parent);
  std::function<void(int)> on_drag;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int grab_x_ = 0;
};

// A label whose text, when too long for it, ends in "…", cut by the font's
// metrics at the label's width (the hint panel, the running item's name); Text()
// is the whole text.
class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent) : QLabel(parent) {}
  void SetText(const QString& text);
  const QString& Text() const { return text_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();

  QString text_;
};

class TFrmMain : public QWidget, public Host {
  Q_OBJECT

 public:
  explicit TFrmMain(const MainWindowServices& services, QWidget* parent = nullptr);
  ~TFrmMain() override;

  int ItemCount() const;
  // Throws PlatformError "Der Index der Liste überschreitet das Maximum (%d)" for an
  // index without item.
  std::string ItemText(int index) const;
  bool ItemSelected(int index) const;
  int ItemIndex() const;
  void SetItemIndex(int index);
  const OptionFlags& Options() const { return options_; }

  // Host
  void ShowBusyCursor() override;
  void ShowDefaultCursor() override;
  Answer Ask(const Question& question) override;
  void RunEnded(const RunResult& result, bool bak) override;
  void RestoreEnded(const RestoreResult& result) override;
  void DeleteEnded(bool deleted) override;
  // One box for all of them, one line each.
  void ShowLeft(Command command, const std::vector<LeftFile>& left) override;
  // Says so where the progress shows the file at work, until the command begins.
  void WaitingForFolder(const std::string& folder) override;
  // Shows the run's progress in the status bar.
  void ItemStarted(int done, int total, const std::string& name) override;
  // Safe on any thread: the running command asks it before each item.
  bool StopRequested() const override { return stop_requested_; }
  // Re-reads the lists and ends the progress display, before the closing message;
  // the files a stopped command did not come to stay selected.
  void FilesChanged(const std::vector<std::string>& not_reached) override;

  // True while a run or a restore works on its worker thread.
  bool CommandRunning() const { return running_; }
  // Ends the running command after its current item (Escape, BtnStop).
  void RequestStop();

  // A status panel's whole text; the hint panel may show it cut.
  QString PanelText(int panel) const;
  QString ApplicationHint() const { return application_hint_; }
  SettingsFile* SettingsObject() { return settings_.get(); }
  OptionFlags& MutableOptions() { return options_; }

  void LstBoxChange();
  void BtnAllClick();
  void BtnNixClick();
  // Throws PlatformError when the folder can no longer be read.
  void BtnRefreshClick();
  void ApplyOptions(bool flag);
  void DisplayHint();
  void LbxDirMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

  void BtnOptimizeClick();
  void MnuOptimizeFolderClick();
  void BtnDeBakClick();
  void LstBoxDblClick();
  void MnuNotepadClick();
  void MnuDelClick();
  void BtnOptionenClick();
  void BtnCloseClick();
  void CbxDrvChange();
  void MnuInklSubFolderClick() {}

  // Looks up the hint under the pointer and runs DisplayHint when it changed.
  void UpdateApplicationHint();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void CreateControls();
  void CreateToolbar();
  void CreateMenus();
  void CreateStatusBar();
  void ArrangeControls();
  void FormCreate();
  void FormDestroy();
  void RunFormDestroyOnce();
  void PaintBoxPaint();
  void WMGetMinMaxInfo();
  void SelectAll(bool selected);
  // Runs `command` off the GUI thread with the window's commands disabled and the
  // progress shown; what it throws is thrown here.
  void RunCommand(const std::function<void(Host&)>& command);
  // The command's state, and the progress display that goes with it; the display
  // ends before the command's closing message.
  void ShowRunning(bool running);
  void ShowProgress(bool running);
  // Sizes, the minimum and the place are the frame's (the outer ones); the frame
  // is the window manager's, nothing until it is known.
  void SetOuterSize(int width, int height);
  QMargins Frame() const;
  void PlaceCentred();
  void PlaceWhenFramed();
  QToolButton* AddSpeedButton(QWidget* parent, const char* name, const char* picture,
                              const QString& hint, int left, void (TFrmMain::*handler)());
  QAction* AddMenuItem(QMenu* menu, const char* name, const QString& caption,
                       void (TFrmMain::*handler)());
  void Guard(const std::function<void()>& command);
  // Starts `request` for `file`; says so, naming the file, when nothing could start.
  void StartFor(const std::string& file, std::optional<ProgramRequest> request);
  void SetHint(QWidget* control, const QString& hint);
  void SetKey(QToolButton* button, const QKeySequence& key, const QString& key_name);

  MessageBoxes& boxes_;
  ProgramStarter& starter_;
  Disk& disk_;
  Folder start_folder_;
  std::string program_folder_;
  DesktopTrash trash_;
  // Where the settings file is: `settings_` is opened on it anew by FormCreate.
  SettingsFile settings_file_;
  NumberLocale locale_;
  DialogRunner run_options_;
  QtTranslator translator_;
  Words words_{translator_, locale_};

  std::unique_ptr<SettingsFile> settings_;
  OptionFlags options_;
  QString application_hint_;
  bool hint_tracking_ = false;
  bool hint_check_pending_ = false;
  bool shown_before_ = false;
  std::optional<QMargins> frame_;
  bool frame_check_queued_ = false;
  bool destroyed_ = false;
  int dir_width_ = 208;
  QSize outer_size_;  // set by the constructor to the default size
  std::vector<QWidget*> controls_;

  QStatusBar* StatusBar = nullptr;
  std::vector<QLabel*> panels_;
  ElidingLabel* hint_panel_ = nullptr;
  QWidget* PnlProgress = nullptr;
  QProgressBar* PrgRun = nullptr;
  ElidingLabel* LblRunItem = nullptr;
  QToolButton* BtnStop = nullptr;
  QShortcut* stop_key_ = nullptr;
  bool running_ = false;
  bool close_pending_ = false;
  std::atomic<bool> stop_requested_ = false;
  Panel* PnlText = nullptr;
  Panel* Img = nullptr;
  Panel* PaintBox = nullptr;
  Panel* PnlClient = nullptr;
  Panel* PnlBtn = nullptr;
  Panel* PnlClose = nullptr;
  Panel* PnlTop = nullptr;
  QToolButton* BtnOptimize = nullptr;
  QToolButton* BtnOptimizeFolder = nullptr;
  QToolButton* BtnDeBak = nullptr;
  QToolButton* BtnOpen = nullptr;
  QToolButton* BtnNotepad = nullptr;
  QToolButton* BtnDel = nullptr;
  QToolButton* BtnAll = nullptr;
  QToolButton* BtnNix = nullptr;
  QToolButton* BtnRefresh = nullptr;
  QToolButton* BtnOptions = nullptr;
  QToolButton* BtnClose = nullptr;
  DriveBox* CbxDrv = nullptr;
  FilterBox* CbxFilter = nullptr;
  DirectoryList* LbxDir = nullptr;
  Splitter* SplitterBar = nullptr;
  FileList* LstBox = nullptr;
  QMenu* PopUp = nullptr;
  QMenu* PopUpDir = nullptr;
  QAction* MnuOptimize = nullptr;
  QAction* MnuDeBak = nullptr;
  QAction* MnuBrowser = nullptr;
  QAction* MnuNotepad = nullptr;
  QAction* MnuDel = nullptr;
  QAction* MnuOptimizeFolder = nullptr;
  QAction* MnuInklSubFolder = nullptr;
};

}  // namespace knappwerk
