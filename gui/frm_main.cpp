/*
 * Builds the main window by hand and connects its lists, toolbar, menus and status bar to the
 * program's commands. A folder travels from the drive box through the directory list to the file
 * list, and the handlers take folder and selection from there. Optimising and restoring go through
 * RunCommand, which locks the controls, hands the work to RunOffGuiThread with the window as its
 * Host and unlocks them when the work ends; the Host callbacks show progress, questions and
 * results meanwhile. FormCreate reads the stored settings and FormDestroy writes them back once.
 * Window sizes are kept as outer sizes, so placing is done again when the window manager tells its
 * frame late.
 */
#include "gui/frm_main.h"

#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>

#include "core/base/platform_error.h"
#include "core/commands/compaction_run.h"
#include "core/commands/deletion.h"
#include "core/commands/restore.h"
#include "core/disk/file_names.h"
#include "core/disk/file_system.h"
#include "gui/command_guard.h"
#include "gui/command_thread.h"
#include "gui/window_frame.h"
#include "words/words.h"

// The pictures live in a static library, so their registration must be pulled in.
static void InitPictures() { Q_INIT_RESOURCE(pictures); }

namespace knappwerk {
namespace {

// The default and minimum sizes are outer ones, frame included; SetOuterSize and WMGetMinMaxInfo
// take the frame off before Qt gets them.
constexpr int kDefaultLeft = 169;
constexpr int kDefaultTop = 125;
constexpr int kDefaultWidth = 530;
constexpr int kDefaultHeight = 402;
constexpr int kMinimumWidth = 530;
constexpr int kMinimumHeight = 322;
// The width in pixels that a drag of the splitter leaves to the list on either side.
constexpr int kSplitterMinimum = 30;
constexpr int kSplitterWidth = 3;
constexpr int kStatusHeight = 20;
constexpr int kTextWidth = 32;
constexpr int kToolbarHeight = 28;
constexpr int kTopHeight = 33;
constexpr int kCloseWidth = 26;
constexpr int kComboWidth = 208;
const QColor kDesktopColour(0x00, 0x80, 0x80);

// The order of the entries is part of the program: LstBoxChange compares the filter index with 0
// (HTML), 1 (Bak) and 3 (all files), and MnuOptimizeFolderClick selects entry 0. A translation may
// change the descriptions but must keep the order and the masks.
const char kFilterText[] = QT_TRANSLATE_NOOP(
    "knappwerk::TFrmMain",
    "HTML-Dateien|*.htm*;*.shtm*|Bak-Dateien|*.bak|Text-Dateien|*.txt|Alle Dateien (*.*)|*.*");
// ApplyOptions sets this property on the controls, and eventFilter reads it to let a tooltip
// through or hold it back.
const char kShowHintProperty[] = "showHint";
// The hint as given, with a carriage return as its line break. It is kept apart from the tooltip
// because SetKey adds the key's name there, which the status bar does not show.
const char kHintProperty[] = "hint";

// For display only: bytes that are no valid UTF-8 come out as replacement characters, so the
// result cannot serve to find the file again.
QString Shown(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The hint of a control, or of its nearest enclosing control that has one.
QString HintAt(QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    const QVariant hint = widget->property(kHintProperty);
    // A hint property that is set but empty does not fall back to the tooltip; the search goes on
    // with the parent.
    const QString text = hint.isValid() ? hint.toString() : widget->toolTip();
    if (!text.isEmpty()) return text;
    // Stops at the window, so that a dialog or menu does not take over a hint from the window that
    // owns it.
    if (widget->isWindow()) break;
  }
  return {};
}

// Walks the children backwards, because Qt draws later siblings over earlier ones: where two
// overlap, the upper one is found. Children that are windows themselves, such as the menus, are
// passed over.
QWidget* TopChildUnderMouse(QWidget* parent) {
  const QObjectList& children = parent->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* child = qobject_cast<QWidget*>(*it);
    if (child && !child->isWindow() && child->isVisible() && child->underMouse()) return child;
  }
  return nullptr;
}

// The deepest widget of the program under the mouse pointer, as Qt tracks it.
QWidget* WidgetUnderPointer() {
  // An open popup under the pointer goes first, as it lies over the other windows. Otherwise the
  // visible top-level windows are searched, and the last match counts.
  QWidget* window = QApplication::activePopupWidget();
  if (!window || !window->underMouse()) {
    window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->underMouse()) window = top;
    }
  }
  if (!window) return nullptr;
  QWidget* widget = window;
  while (QWidget* child = TopChildUnderMouse(widget)) widget = child;
  return widget;
}

}  // namespace

void Panel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QWidget::mousePressEvent(event);
}

// A click is a left press followed by a left release inside the panel; dragging out before letting
// go cancels it.
void Panel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared before the callback runs, since the callback may open a dialog or close the window.
  pressed_ = false;
  if (click && on_click) on_click();
}

// A panel with on_paint draws itself through that callback alone; the others keep the default
// painting.
void Panel::paintEvent(QPaintEvent* event) {
  if (on_paint) {
    on_paint();
  } else {
    QWidget::paintEvent(event);
  }
}

// Keeps the full text beside the shortened one, so that a wider label can show more of it again
// and PanelText can return it whole.
void ElidingLabel::SetText(const QString& text) {
  text_ = text;
  Elide();
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidingLabel::Elide() {
  // QLabel indents text in a frame by half an "x" unless told otherwise.
  const int indent =
      this->indent() >= 0
          ? this->indent()
          : (frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0);
  // The pixels left for text: a contents width of 238 with margin 0 and indent 3 leaves 235.
  // Without taking off the indent, the end of the elided text would be cut.
  const int room = contentsRect().width() - 2 * margin() - indent;
  setText(fontMetrics().elidedText(text_, Qt::ElideRight, std::max(0, room)));
}

Splitter::Splitter(QWidget* parent) : QWidget(parent) { setCursor(Qt::SplitHCursor); }

// Remembers where inside the bar it was grabbed, so that the bar does not jump to the pointer when
// the drag begins.
void Splitter::mousePressEvent(QMouseEvent* event) { grab_x_ = event->position().toPoint().x(); }

void Splitter::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !on_drag) return;
  // Reports the left edge that the bar should get, in the parent's coordinates: grabbed at 1 and
  // dragged to 250, it asks for 249. The bar does not move itself; the window's callback lays out
  // the controls.
  on_drag(mapToParent(event->position().toPoint()).x() - grab_x_);
}

TFrmMain::TFrmMain(const MainWindowServices& services, QWidget* parent)
    : QWidget(parent),
      boxes_(services.boxes),
      starter_(services.starter),
      disk_(services.disk),
      start_folder_(services.start_folder),
      program_folder_(services.program_folder),
      settings_file_(services.settings),
      locale_(services.locale),
      run_options_(services.run_options) {
  // Must come before the first use of a ":/pictures/" path, or the icons would be empty.
  InitPictures();
  setObjectName("FrmMain");
  setWindowTitle(QStringLiteral("Knappwerk 1.0"));
  setWindowIcon(QIcon(QStringLiteral(":/pictures/knappwerk.png")));
  QFont window_font = QApplication::font();
  window_font.setPixelSize(11);
  setFont(window_font);
  move(kDefaultLeft, kDefaultTop);
  SetOuterSize(kDefaultWidth, kDefaultHeight);
  // From here on the control pointers are set; FormCreate and the first SetFolder below depend on
  // that.
  CreateControls();
  // Installed on the application, so that eventFilter sees the tooltip, enter and leave events of
  // the controls and not just those of the window.
  qApp->installEventFilter(this);
  // Gives the lists a folder before the settings are read: FormCreate leaves this one in place
  // when the stored path no longer exists. The two steps have a Guard each, so an error in the
  // first does not take the second with it.
  Guard([this] { LbxDir->SetFolder(start_folder_.Path()); });
  Guard([this] { FormCreate(); });
  WMGetMinMaxInfo();
}

// Covers a window that is destroyed without having been closed; after an accepted close the
// settings are already written and the first call does nothing.
TFrmMain::~TFrmMain() {
  RunFormDestroyOnce();
  hint_tracking_ = false;
  // The child widgets are destroyed after this body, in the base class. Without the filter and the
  // connections, events and signals from that phase cannot reach a window whose members are gone.
  qApp->removeEventFilter(this);
  for (QObject* control : std::initializer_list<QObject*>{LstBox, LbxDir, CbxDrv, CbxFilter})
    disconnect(control, nullptr, this, nullptr);
}

void TFrmMain::Guard(const std::function<void()>& command) {
  Guarded(boxes_, this, words_, command);
}

// Keeps one hint in three forms. For "a\rb" the property holds the text unchanged, the tooltip
// shows two lines, and the accessible name reads "a b".
void TFrmMain::SetHint(QWidget* control, const QString& hint) {
  control->setProperty(kHintProperty, hint);
  QString tip = hint;
  tip.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  control->setToolTip(tip);
  // What a screen reader says for the control is what the status bar shows. A
  // combo box is named by its current entry on Linux: the hint describes it.
  QString name = hint;
  name.replace(QLatin1Char('\r'), QLatin1Char(' '));
  control->setAccessibleName(name);
  control->setAccessibleDescription(name);
}

// Call it after SetHint, which sets the tooltip anew and would drop the key's name.
void TFrmMain::SetKey(QToolButton* button, const QKeySequence& key, const QString& key_name) {
  // The button's own shortcut: it acts only while the button is enabled, and the
  // accessibility interface reports it. The tooltip names the key; the hint that
  // the status bar shows stays as it is.
  button->setShortcut(key);
  button->setToolTip(button->toolTip() + QStringLiteral(" (%1)").arg(key_name));
}

void TFrmMain::CreateControls() {
  // Makes a panel in the button colour and enters it in controls_, the list that ApplyOptions goes
  // through.
  auto panel = [this](QWidget* parent, const char* name) {
    auto* created = new Panel(parent);
    created->setObjectName(name);
    created->setAutoFillBackground(true);
    QPalette palette = created->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    created->setPalette(palette);
    controls_.push_back(created);
    return created;
  };
  // Handed to the drive box, filter box and directory list, so that the actions they run
  // themselves end in the same Guard as the window's handlers.
  const ActionRunner runner = [this](const std::function<void()>& action) { Guard(action); };

  CreateStatusBar();

  PnlText = panel(this, "PnlText");
  Img = panel(PnlText, "Img");
  Img->on_paint = [this] {
    QPainter painter(Img);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(Img->rect(), windowIcon().pixmap(QSize(32, 32)));
  };
  Img->on_click = [this] { Guard([this] { BtnOptionenClick(); }); };
  PaintBox = panel(PnlText, "PaintBox");
  PaintBox->on_paint = [this] { PaintBoxPaint(); };

  PnlClient = panel(this, "PnlClient");
  PnlBtn = panel(PnlClient, "PnlBtn");
  CreateToolbar();

  PnlTop = panel(PnlClient, "PnlTop");
  CbxDrv = new DriveBox(disk_, PnlTop);
  CbxDrv->setObjectName("CbxDrv");
  CbxDrv->SetActionRunner(runner);
  SetHint(CbxDrv, tr("Laufwerk auswählen"));
  CbxFilter = new FilterBox(PnlTop);
  CbxFilter->setObjectName("CbxFilter");
  CbxFilter->SetActionRunner(runner);
  CbxFilter->SetFilterText(tr(kFilterText).toStdString());
  SetHint(CbxFilter, tr("Filter auswählen"));

  LbxDir = new DirectoryList(disk_, start_folder_, PnlClient);
  LbxDir->setObjectName("LbxDir");
  LbxDir->SetActionRunner(runner);
  SplitterBar = new Splitter(PnlClient);
  SplitterBar->setObjectName("Splitter");
  SplitterBar->on_drag = [this](int left) {
    const int area = PnlClient->width();
    // Keeps room for both lists: in a client area of 498 pixels the bar stays between 30 and 465
    // (498 - 3 - 30). The outer maximum is applied last, so in a very narrow area the directory
    // list still gets its 30 pixels.
    dir_width_ =
        std::max(kSplitterMinimum, std::min(left, area - kSplitterWidth - kSplitterMinimum));
    ArrangeControls();
  };
  LstBox = new FileList(disk_, PnlClient);
  LstBox->setObjectName("LstBox");
  QFont list_font = font();
  list_font.setPixelSize(13);
  LstBox->setFont(list_font);
  SetHint(LstBox, tr("Zu optimierende Dateien auswählen"));
  // Set while changed() is not yet connected: LstBoxChange touches the menu items, which
  // CreateMenus makes only further down.
  LstBox->SetMask(kHtmlMask);

  // The controls are linked once they all exist. Until then a control would have no partner to
  // pass its folder or mask on to.
  CbxDrv->SetDirList(LbxDir);
  LbxDir->SetDriveBox(CbxDrv);
  LbxDir->SetFileList(LstBox);
  CbxFilter->SetFileList(LstBox);

  for (QWidget* control :
       std::initializer_list<QWidget*>{CbxDrv, CbxFilter, LbxDir, SplitterBar, LstBox, StatusBar})
    controls_.push_back(control);

  // Both signals lead to the same update, as a re-read and a changed selection alike alter the
  // counts and the commands that are allowed.
  connect(LstBox, &FileList::changed, this, &TFrmMain::LstBoxChange);
  connect(LstBox, &FileList::clicked, this, &TFrmMain::LstBoxChange);
  connect(LstBox, &FileList::doubleClicked, this, [this] { Guard([this] { LstBoxDblClick(); }); });
  connect(LbxDir, &DirectoryList::mouseDown, this, &TFrmMain::LbxDirMouseDown);
  connect(CbxDrv, &DriveBox::changed, this, [this] { Guard([this] { CbxDrvChange(); }); });

  CreateMenus();

  // Return in the file list opens its current item, as a double click does; in
  // the directory list it opens the folder.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* open_key = new QShortcut(QKeySequence(key), LstBox, nullptr, nullptr, Qt::WidgetShortcut);
    connect(open_key, &QShortcut::activated, this, [this] {
      // On an empty list the item index is -1, for which ItemText throws; here the key simply does
      // nothing.
      if (LstBox->ItemIndex() >= 0) Guard([this] { LstBoxDblClick(); });
    });
  }

  Img->setAccessibleName(tr("Einstellungen bearbeiten"));
  PaintBox->setAccessibleName(windowTitle());
  SplitterBar->setAccessibleName(tr("Trennlinie zwischen Ordnern und Dateien"));
  StatusBar->setAccessibleName(tr("Statusleiste"));
  PrgRun->setAccessibleName(tr("Fortschritt"));

  // The designed order of the four lists and boxes, then the toolbar from left to
  // right, as it is read.
  QWidget* order[] = {LbxDir,     LstBox,     CbxDrv,     CbxFilter, BtnOptimize, BtnOptimizeFolder,
                      BtnDeBak,   BtnOpen,    BtnNotepad, BtnDel,    BtnAll,      BtnNix,
                      BtnRefresh, BtnOptions, BtnClose};
  // setTabOrder links two neighbours at a time, so the chain has to be built from front to back.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  ArrangeControls();
}

QToolButton* TFrmMain::AddSpeedButton(QWidget* parent, const char* name, const char* picture,
                                      const QString& hint, int left, void (TFrmMain::*handler)()) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  // Reached with Tab, as there is no menu bar; a click leaves the focus where it was.
  button->setFocusPolicy(Qt::TabFocus);
  // The y of 2 fits the toolbar's height of 28. The buttons have fixed places and no layout, so a
  // new one needs its own free left position.
  button->setGeometry(left, 2, 25, 25);
  button->setIcon(QIcon(QStringLiteral(":/pictures/%1.png").arg(QLatin1String(picture))));
  button->setIconSize(QSize(16, 16));
  SetHint(button, hint);
  // The handler pointer is copied into the connection, as the click comes long after this call has
  // returned.
  connect(button, &QToolButton::clicked, this,
          [this, handler] { Guard([&] { (this->*handler)(); }); });
  controls_.push_back(button);
  return button;
}

// The left positions form groups: buttons of one group are 25 pixels apart, their own width (1 and
// 26), and the next group starts after a gap of 7 or 8 pixels (58, 91, 149).
void TFrmMain::CreateToolbar() {
  BtnOptimize =
      AddSpeedButton(PnlBtn, "BtnOptimize", "optimize", tr("Ausgewählte HTML-Dateien optimieren"),
                     1, &TFrmMain::BtnOptimizeClick);
  BtnOptimizeFolder = AddSpeedButton(PnlBtn, "BtnOptimizeFolder", "optimize_folder",
                                     tr("Alle HTML-Dateien im aktuellen Ordner optimieren"), 26,
                                     &TFrmMain::MnuOptimizeFolderClick);
  BtnDeBak = AddSpeedButton(PnlBtn, "BtnDeBak", "debak", tr("Ausgewählte Bak-Dateien zurückholen"),
                            58, &TFrmMain::BtnDeBakClick);
  BtnOpen = AddSpeedButton(PnlBtn, "BtnOpen", "open", tr("Ausgewählte Datei öffnen"), 91,
                           &TFrmMain::LstBoxDblClick);
  BtnNotepad =
      AddSpeedButton(PnlBtn, "BtnNotepad", "notepad", tr("Ausgewählte Datei in Notepad öffnen"),
                     116, &TFrmMain::MnuNotepadClick);
  BtnDel = AddSpeedButton(PnlBtn, "BtnDel", "delete", tr("Ausgwählte Dateien löschen"), 149,
                          &TFrmMain::MnuDelClick);
  BtnAll = AddSpeedButton(PnlBtn, "BtnAll", "select_all", tr("Alle Dateien auswählen"), 182,
                          &TFrmMain::BtnAllClick);
  BtnNix = AddSpeedButton(PnlBtn, "BtnNix", "select_none", tr("Alle Dateien abwählen"), 207,
                          &TFrmMain::BtnNixClick);
  BtnRefresh = AddSpeedButton(PnlBtn, "BtnRefresh", "refresh", tr("Ansicht aktualisieren"), 240,
                              &TFrmMain::BtnRefreshClick);
  BtnOptions = AddSpeedButton(PnlBtn, "BtnOptions", "options", tr("Einstellungen bearbeiten"), 273,
                              &TFrmMain::BtnOptionenClick);
  // A panel of its own, which ArrangeControls keeps at the right edge of the toolbar. A click on
  // the panel beside the button closes the window too.
  PnlClose = new Panel(PnlBtn);
  PnlClose->setObjectName("PnlClose");
  PnlClose->on_click = [this] { BtnCloseClick(); };
  controls_.push_back(PnlClose);
  BtnClose = AddSpeedButton(PnlClose, "BtnClose", "close", tr("Knappwerk beenden"), 1,
                            &TFrmMain::BtnCloseClick);
  // AddSpeedButton places its buttons at y 2; this one sits at the top of its panel instead.
  BtnClose->move(1, 0);

  // The desktop's own keys where it has one (F5, Del, Ctrl+Q, Ctrl+A, Ctrl+Shift+A,
  // Ctrl+,); the others are keys that neither Qt's widgets nor the desktops take:
  // F9 runs, as in many programs, F4 edits, as in the two-pane file managers.
  SetKey(BtnOptimize, QKeySequence(Qt::Key_F9), tr("F9"));
  SetKey(BtnOptimizeFolder, QKeySequence(Qt::SHIFT | Qt::Key_F9), tr("Umschalt+F9"));
  SetKey(BtnDeBak, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B), tr("Strg+Umschalt+B"));
  // Only the tooltip names the key. Return belongs to the file list, where CreateControls sets it
  // up, and a shortcut of the button would act in the other controls as well.
  BtnOpen->setToolTip(BtnOpen->toolTip() + tr(" (Eingabe)"));
  SetKey(BtnNotepad, QKeySequence(Qt::Key_F4), tr("F4"));
  SetKey(BtnDel, QKeySequence(Qt::Key_Delete), tr("Entf"));
  SetKey(BtnAll, QKeySequence(Qt::CTRL | Qt::Key_A), tr("Strg+A"));
  SetKey(BtnNix, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), tr("Strg+Umschalt+A"));
  SetKey(BtnRefresh, QKeySequence(Qt::Key_F5), tr("F5"));
  SetKey(BtnOptions, QKeySequence(Qt::CTRL | Qt::Key_Comma), tr("Strg+,"));
  SetKey(BtnClose, QKeySequence(Qt::CTRL | Qt::Key_Q), tr("Strg+Q"));
}

QAction* TFrmMain::AddMenuItem(QMenu* menu, const char* name, const QString& caption,
                               void (TFrmMain::*handler)()) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this,
          [this, handler] { Guard([&] { (this->*handler)(); }); });
  return action;
}

// The items call the same handlers as the toolbar buttons. LstBoxChange keeps the enabled state of
// the file menu in step with them.
void TFrmMain::CreateMenus() {
  PopUp = new QMenu(this);
  PopUp->setObjectName("PopUp");
  MnuOptimize = AddMenuItem(PopUp, "MnuOptimize", tr("Optimize"), &TFrmMain::BtnOptimizeClick);
  MnuDeBak = AddMenuItem(PopUp, "MnuDeBak", tr("De-Bak"), &TFrmMain::BtnDeBakClick);
  PopUp->addSeparator()->setObjectName("N2");
  MnuBrowser = AddMenuItem(PopUp, "MnuBrowser", tr("Öffnen"), &TFrmMain::LstBoxDblClick);
  MnuNotepad =
      AddMenuItem(PopUp, "MnuNotepad", tr("In Notepad öffnen"), &TFrmMain::MnuNotepadClick);
  PopUp->addSeparator()->setObjectName("N1");
  MnuDel = AddMenuItem(PopUp, "MnuDel", tr("Löschen"), &TFrmMain::MnuDelClick);

  PopUpDir = new QMenu(this);
  PopUpDir->setObjectName("PopUpDir");
  MnuOptimizeFolder =
      AddMenuItem(PopUpDir, "MnuOptimizeFolder", tr("Alle HTML-Dateien im Ordner optimieren"),
                  &TFrmMain::MnuOptimizeFolderClick);
  MnuInklSubFolder = AddMenuItem(PopUpDir, "MnuInklSubFolder",
                                 tr("Alle HTML-Dateien inkl. Unterordner optimieren"),
                                 &TFrmMain::MnuInklSubFolderClick);
  MnuInklSubFolder->setVisible(false);
  // The menus show the toolbar's keys. Their own shortcuts act only while the menu
  // is open, when the toolbar's do not, so a key never has two commands.
  const std::pair<QAction*, QKeySequence> keys[] = {
      {MnuOptimize, QKeySequence(Qt::Key_F9)},
      {MnuDeBak, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
      {MnuNotepad, QKeySequence(Qt::Key_F4)},
      {MnuDel, QKeySequence(Qt::Key_Delete)},
      {MnuOptimizeFolder, QKeySequence(Qt::SHIFT | Qt::Key_F9)}};
  for (const auto& [item, key] : keys) {
    item->setShortcut(key);
    item->setShortcutContext(Qt::WidgetShortcut);
  }

  // The position in the signal is relative to the list's viewport, as for every Qt scroll area, so
  // it is mapped through the viewport and not through the list itself.
  LstBox->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LstBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopUp->popup(LstBox->viewport()->mapToGlobal(at)); });
  LbxDir->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LbxDir, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopUpDir->popup(LbxDir->viewport()->mapToGlobal(at)); });
}

void TFrmMain::CreateStatusBar() {
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(true);
  const int widths[] = {240, 100, 100, 25};
  for (int i = 0; i < 4; ++i) {
    // Panel 0 is reachable both as hint_panel_ and as panels_[0]. Its text is set through
    // hint_panel_->SetText; the plain QLabel setText would bypass the shortening.
    QLabel* label = i == 0 ? hint_panel_ = new ElidingLabel(StatusBar) : new QLabel(StatusBar);
    label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    if (i == 0) {
      // The hint panel keeps its 240 px while there is room and gives way
      // first, so that the counts and the backup state are always shown whole.
      label->setMaximumWidth(widths[i]);
      label->setMinimumWidth(40);
      label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      // Against the stretch of 1 on the last panel, 1000 gives this one nearly all spare width
      // until it reaches its maximum; the last panel takes up the rest.
      StatusBar->addWidget(label, 1000);
    } else if (i < 3) {
      // The counts keep their 100 px unless a wider face needs more to show them.
      label->setMinimumWidth(widths[i]);
      StatusBar->addWidget(label);
    } else {
      StatusBar->addWidget(label, 1);
    }
    // The other methods use fixed indices: 0 the hint, 1 the number of files, 2 the number
    // selected, 3 the backup state.
    panels_.push_back(label);
  }

  // While a run works, its progress, the current item and the stop button take
  // the place of the hint and the counts, which stay still meanwhile.
  PnlProgress = new QWidget(StatusBar);
  PnlProgress->setObjectName("PnlProgress");
  auto* layout = new QHBoxLayout(PnlProgress);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  PrgRun = new QProgressBar(PnlProgress);
  PrgRun->setObjectName("PrgRun");
  PrgRun->setMaximumHeight(kStatusHeight - 4);
  PrgRun->setFixedWidth(120);
  // %v is the value and %m the maximum: while the first of five items is at work, the bar reads "1
  // von 5".
  PrgRun->setFormat(tr("%v von %m"));
  layout->addWidget(PrgRun);
  LblRunItem = new ElidingLabel(PnlProgress);
  LblRunItem->setObjectName("LblRunItem");
  LblRunItem->setTextFormat(Qt::PlainText);
  LblRunItem->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  LblRunItem->setMinimumWidth(20);
  // With the width ignored, a long file name is elided and does not widen the status bar.
  LblRunItem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(LblRunItem, 1);
  BtnStop = new QToolButton(PnlProgress);
  BtnStop->setObjectName("BtnStop");
  BtnStop->setText(tr("Stopp"));
  BtnStop->setMaximumHeight(kStatusHeight - 2);
  BtnStop->setFocusPolicy(Qt::NoFocus);
  SetHint(BtnStop, tr("Nach der laufenden Datei anhalten (Esc)"));
  connect(BtnStop, &QToolButton::clicked, this, &TFrmMain::RequestStop);
  layout->addWidget(BtnStop);
  PnlProgress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  PnlProgress->hide();
  // Inserted at the front, to the left of the four panels; ShowProgress shows either this widget
  // or the first three of them.
  StatusBar->insertWidget(0, PnlProgress, 1000);
  controls_.push_back(BtnStop);

  stop_key_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape is live only during a run; ShowProgress switches it.
  stop_key_->setEnabled(false);
  connect(stop_key_, &QShortcut::activated, this, &TFrmMain::RequestStop);
}

// resizeEvent may call this while the controls are still being made, so the null checks end the
// layout where the controls end.
void TFrmMain::ArrangeControls() {
  if (!StatusBar) return;
  const int width = this->width();
  const int height = this->height();
  // An example without a frame: 530 by 402 gives a body of 382 and a client width of 498. The
  // lists start at 61 and are 321 high; with the bar at 206 the file list starts at 209 and is 289
  // wide.
  const int body = std::max(0, height - kStatusHeight);
  StatusBar->setGeometry(0, body, width, kStatusHeight);
  if (!PnlText) return;
  PnlText->setGeometry(0, 0, kTextWidth, body);
  Img->setGeometry(0, 0, 32, 32);
  PaintBox->setGeometry(0, 32, kTextWidth, std::max(0, body - 32));
  const int client = std::max(0, width - kTextWidth);
  PnlClient->setGeometry(kTextWidth, 0, client, body);
  PnlBtn->setGeometry(0, 0, client, kToolbarHeight);
  if (PnlClose)
    PnlClose->setGeometry(std::max(0, client - kCloseWidth), 0, kCloseWidth, kToolbarHeight);
  if (!PnlTop) return;
  PnlTop->setGeometry(0, kToolbarHeight, client, kTopHeight);
  const int combo_height = std::min(CbxDrv->sizeHint().height(), 22);
  CbxDrv->setGeometry(0, 6, kComboWidth, combo_height);
  CbxFilter->setGeometry(212, 5, kComboWidth, combo_height);
  const int lists_top = kToolbarHeight + kTopHeight;
  const int lists_height = std::max(0, body - lists_top);
  LbxDir->setGeometry(0, lists_top, dir_width_, lists_height);
  SplitterBar->setGeometry(dir_width_, lists_top, kSplitterWidth, lists_height);
  const int files_left = dir_width_ + kSplitterWidth;
  LstBox->setGeometry(files_left, lists_top, std::max(0, client - files_left), lists_height);
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeControls();
}

// Zero margins until the frame is known, so outer and client size count as equal up to then.
QMargins TFrmMain::Frame() const { return frame_.value_or(QMargins()); }

// Takes the size with the frame: 530 by 402 with a frame of 1 left, 30 top, 1 right and 1 bottom
// gives a client area of 528 by 371. The outer size is remembered, so that PlaceCentred can work
// it out again with the real frame.
void TFrmMain::SetOuterSize(int width, int height) {
  outer_size_ = QSize(width, height);
  resize(outer_size_.shrunkBy(Frame()));
}

void TFrmMain::WMGetMinMaxInfo() {
  // Qt's minimum applies to the client area, so this must run again whenever the frame becomes
  // known.
  setMinimumSize(QSize(kMinimumWidth, kMinimumHeight).shrunkBy(Frame()));
}

void TFrmMain::PlaceCentred() {
  WMGetMinMaxInfo();
  const QMargins frame = Frame();
  // The minimum raises a smaller stored size as soon as it applies: the window is
  // centred by the size it will have.
  QRect outer(QPoint(0, 0), outer_size_.expandedTo(QSize(kMinimumWidth, kMinimumHeight)));
  // On a screen of 1920 by 1080 an outer size of 530 by 402 lands at (695, 339). A window larger
  // than the screen starts at the screen's corner, so that its title bar stays reachable.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    outer.moveTo(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                 area.y() + std::max(0, (area.height() - outer.height()) / 2));
  }
  // The client area inside the frame: Qt's own idea of the frame may still be wrong.
  setGeometry(outer.marginsRemoved(frame));
}

void TFrmMain::PlaceWhenFramed() {
  // Acts at most once with a frame: as soon as frame_ is set the window is left alone, or a later
  // event would undo the user's own moving and resizing.
  if (!shown_before_ || frame_) return;
  frame_ = FrameMargins(this, false);
  if (frame_) PlaceCentred();
}

bool TFrmMain::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  // A window manager that tells its frame late sets a property of the window, and
  // may frame and place it without Qt seeing a change of geometry: look once Qt
  // has taken such an event in (a queued call runs after the window system's).
  if (type == "xcb_generic_event_t" && shown_before_ && !frame_ && !frame_check_queued_) {
    // The top bit marks events sent by another client; window managers send configure events that
    // way, so it is masked off before the comparison.
    const auto kind = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
    if (kind == XCB_PROPERTY_NOTIFY || kind == XCB_CONFIGURE_NOTIFY ||
        kind == XCB_REPARENT_NOTIFY) {
      // Such events come in bursts; the flag lets a single check wait in the queue at a time.
      frame_check_queued_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            frame_check_queued_ = false;
            PlaceWhenFramed();
          },
          Qt::QueuedConnection);
    }
  }
  // The event is only looked at, never taken: Qt still has to handle it.
  return QWidget::nativeEvent(type, message, result);
}

void TFrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing places the window; showing it again after it was hidden leaves it where
  // it is.
  if (shown_before_) return;
  shown_before_ = true;
  // The window is not mapped yet: a window manager that tells its frame now has
  // the window shown at once with the stored outer size, centred. One that tells
  // it only later has it placed again then.
  frame_ = FrameMargins(this, true);
  PlaceCentred();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run ends after its current item; the window closes once it has.
    close_pending_ = true;
    RequestStop();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
  // Written only once the close is certain, so that a refused close leaves the settings in use.
  if (event->isAccepted()) RunFormDestroyOnce();
}

// Reached from both closeEvent and the destructor. The flag is set before FormDestroy runs, so a
// second call during an error message does not write again. Afterwards settings_ is null.
void TFrmMain::RunFormDestroyOnce() {
  if (destroyed_) return;
  destroyed_ = true;
  Guard([this] { FormDestroy(); });
  settings_.reset();
}

void TFrmMain::FormCreate() {
  SetHint(LbxDir, tr("Linksklick: Verzeichnis auswählen\rRechtsklick: Alle HTML-Dateien im "
                     "Ordner optimieren"));
  settings_ = std::make_unique<SettingsFile>(settings_file_);
  const int left = settings_->ReadNumber("Window", "Left", kDefaultLeft);
  const int top = settings_->ReadNumber("Window", "Top", kDefaultTop);
  move(left, top);
  const int width = settings_->ReadNumber("Window", "Width", kDefaultWidth);
  const int height = settings_->ReadNumber("Window", "Height", kDefaultHeight);
  SetOuterSize(width, height);
  // Selecting from code passes no mask on to the file list; that follows further down. A stored
  // index that names no entry leaves none selected.
  CbxFilter->SetFilterIndex(settings_->ReadNumber("Options", "Filter", 0));
  dir_width_ = settings_->ReadNumber("Window", "Splitter", 206);
  ArrangeControls();

  const std::string path = settings_->ReadText("Options", "Path", program_folder_);
  // A stored folder that has been removed since is skipped without a message, and the list stays
  // on the start folder.
  if (FolderExists(disk_, start_folder_, path)) LbxDir->SetFolder(path);

  options_.Bak = settings_->ReadFlag("Options", "Bak", true);
  options_.DelBak = settings_->ReadFlag("Options", "DelBak", false);
  options_.Hints = settings_->ReadFlag("Options", "Hints", true);
  options_.Space = settings_->ReadFlag("Options", "Space", true);
  options_.Thorough = settings_->ReadFlag("Options", "Thorough", false);

  // Mask() selects the last entry when none is selected: a stored filter of 7 thus ends on entry 3
  // with the mask "*.*".
  LstBox->SetMask(CbxFilter->Mask());
  // Switched on only now that the controls and options are ready; enter and leave events before
  // this point are ignored.
  hint_tracking_ = true;
  ApplyOptions(options_.Hints);
  hint_panel_->SetText(Shown(LbxDir->Folder()));
}

void TFrmMain::FormDestroy() {
  // There are no settings to write if FormCreate failed before it made them.
  if (!settings_) return;
  // Stores the outer rectangle, the same measure that FormCreate passes to SetOuterSize. Storing
  // the client size would shrink the window by its frame at each start.
  const QRect frame = geometry().marginsAdded(FrameMargins(this, false).value_or(QMargins()));
  settings_->WriteNumber("Window", "Left", frame.x());
  settings_->WriteNumber("Window", "Top", frame.y());
  settings_->WriteNumber("Window", "Width", frame.width());
  settings_->WriteNumber("Window", "Height", frame.height());
  settings_->WriteNumber("Window", "Splitter", dir_width_);
  settings_->WriteNumber("Options", "Filter", CbxFilter->FilterIndex());
  settings_->WriteText("Options", "Path", LbxDir->Folder());
  settings_->WriteFlag("Options", "Bak", options_.Bak);
  settings_->WriteFlag("Options", "DelBak", options_.DelBak);
  settings_->WriteFlag("Options", "Hints", options_.Hints);
  settings_->WriteFlag("Options", "Space", options_.Space);
  settings_->WriteFlag("Options", "Thorough", options_.Thorough);
}

void TFrmMain::PaintBoxPaint() {
  // The title font lives only for this paint.
  QPainter painter(PaintBox);
  QFont title_font = font();
  title_font.setPixelSize(18);
  title_font.setBold(true);
  title_font.setItalic(true);
  painter.setFont(title_font);
  const QFontMetrics metrics(title_font);
  const QString caption = windowTitle();
  const int advance = metrics.horizontalAdvance(caption);
  // The text runs upwards from (4, advance + 30), so it ends 30 pixels below the top.
  painter.translate(4, advance + 30);
  // After the turn the text's x axis points up the screen and its y axis to the right. With an
  // advance of 150 the text starts at y 180 and ends at 30; the ascent moves its baseline to the
  // right.
  painter.rotate(-90);
  const QRect cell(0, 0, advance, metrics.height());
  painter.fillRect(cell, palette().color(QPalette::Button));
  painter.setPen(kDesktopColour);
  painter.drawText(0, metrics.ascent(), caption);
}

int TFrmMain::ItemCount() const { return LstBox->ItemCount(); }

// The check matters for ItemIndex(), which is -1 on an empty list: opening "the current item" then
// ends in an error and not in a bad index.
std::string TFrmMain::ItemText(int index) const {
  if (index < 0 || index >= LstBox->ItemCount()) {
    throw PlatformError(Problem{Problem::Kind::kListIndex, index, {}, {}});
  }
  return LstBox->ItemName(index);
}

bool TFrmMain::ItemSelected(int index) const { return LstBox->ItemSelected(index); }

int TFrmMain::ItemIndex() const { return LstBox->ItemIndex(); }

void TFrmMain::SetItemIndex(int index) { LstBox->SetItemIndex(index); }

// The pointer that says the program is working but still takes input.
void TFrmMain::ShowBusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }

// Qt keeps override cursors on a stack, so each ShowBusyCursor needs exactly one call of this.
void TFrmMain::ShowDefaultCursor() { QGuiApplication::restoreOverrideCursor(); }

Answer TFrmMain::Ask(const Question& question) {
  const std::string text = words_.Ask(question);
  switch (question.kind) {
    case Question::Kind::kMoveToTrash:
    case Question::Kind::kDeleteForGood:
      // Both deletions use the box that has No as its default and can only be answered with yes or
      // no.
      return boxes_.ConfirmDefaultNo(this, text) ? Answer::kYes : Answer::kNo;
    default:
      return boxes_.Ask(this, text);
  }
}

void TFrmMain::RunEnded(const RunResult& result, bool bak) {
  boxes_.Plain(this, words_.RunSummary(result, bak));
}

void TFrmMain::RestoreEnded(const RestoreResult& result) {
  boxes_.Plain(this, words_.RestoreSummary(result));
}

void TFrmMain::DeleteEnded(bool deleted) { boxes_.Plain(this, words_.DeleteOutcome(deleted)); }

// Gathers the files into one message, a line for each; with nothing left over, no box appears.
void TFrmMain::ShowLeft(Command command, const std::vector<LeftFile>& left) {
  std::vector<std::string> lines;
  for (const LeftFile& file : left) lines.push_back(words_.Left(command, file));
  if (!lines.empty()) boxes_.Plain(this, Join(lines));
}

void TFrmMain::WaitingForFolder(const std::string& folder) {
  LblRunItem->SetText(Shown(words_.WaitingFor(folder)));
}

void TFrmMain::ItemStarted(int done, int total, const std::string& name) {
  // The count of the item at work: the first is 1 of n.
  PrgRun->setRange(0, total);
  PrgRun->setValue(done + 1);
  LblRunItem->SetText(Shown(name));
}

// Only sets a flag and interrupts nothing itself. Outside a run the request is dropped.
void TFrmMain::RequestStop() {
  if (running_) stop_requested_ = true;
}

void TFrmMain::FilesChanged(const std::vector<std::string>& not_reached) {
  // The command's closing message follows: it stands over the folder as it now is.
  ShowProgress(false);
  // ShowProgress has just enabled the lists again, which setFocus below needs: Qt gives no focus
  // to a disabled control.
  BtnRefreshClick();
  if (not_reached.empty()) return;
  LstBox->SelectNames(not_reached);
  // SelectNames fires no event, so the counts and buttons are brought up to date by hand.
  LstBoxChange();
  LstBox->setFocus();
}

// Only this changes running_. FilesChanged calls ShowProgress alone, so running_ stays true while
// the closing message is up, and a close in that time is still put off by closeEvent.
void TFrmMain::ShowRunning(bool running) {
  running_ = running;
  ShowProgress(running);
}

void TFrmMain::ShowProgress(bool running) {
  // One change of the look, painted once: no paint shows the controls enabled beside
  // the progress and the stop button, or the other way round.
  setUpdatesEnabled(false);
  // The lists, the toolbar and the options stay still while the command works on
  // what they showed when it began.
  PnlProgress->setVisible(running);
  stop_key_->setEnabled(running);
  PrgRun->reset();
  LblRunItem->SetText(QString());
  // Panel 3, the backup state, stays visible during a run.
  for (int i = 0; i < 3; ++i) panels_[i]->setVisible(!running);
  // Disabling the panel disables the lists, boxes and toolbar inside it, and with the buttons
  // their shortcuts. The picture lies outside it and opens the options, so it is disabled
  // separately.
  PnlClient->setEnabled(!running);
  Img->setEnabled(!running);
  setUpdatesEnabled(true);
}

// The handlers pass lambdas that refer to their own local variables, so this must not return
// before the command has ended.
void TFrmMain::RunCommand(const std::function<void(Host&)>& command) {
  stop_requested_ = false;
  ShowRunning(true);
  // A destructor does the ending, so the controls are unlocked also when the command leaves by an
  // exception.
  struct RunEnd {
    TFrmMain* window;
    ~RunEnd() {
      window->ShowRunning(false);
      // Asked to close during the run: closes once the command has shown its outcome.
      if (window->close_pending_)
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
  } run_end{this};
  RunOffGuiThread(*this, command);
}

// Panel 0 answers with its full text, not with the shortened one on the screen.
QString TFrmMain::PanelText(int panel) const {
  return panel == 0 ? hint_panel_->Text() : panels_[panel]->text();
}

// With two files selected under filter 1 (Bak), restoring, deleting and the editor are enabled,
// while optimising and opening are not. With nothing selected, all of these are off.
void TFrmMain::LstBoxChange() {
  const int s = LstBox->SelectedCount();
  const int f = CbxFilter->FilterIndex();
  const int n = LstBox->ItemCount();
  BtnOptimize->setEnabled(s > 0 && f == 0);
  BtnDeBak->setEnabled(s > 0 && f == 1);
  MnuBrowser->setEnabled(s > 0 && f != 1);
  MnuNotepad->setEnabled(s > 0);
  MnuDeBak->setEnabled(s > 0 && f == 1);
  MnuOptimize->setEnabled(s > 0 && f == 0);
  MnuDel->setEnabled(s > 0);
  BtnDel->setEnabled(MnuDel->isEnabled());
  BtnNotepad->setEnabled(s > 0 && f != 3);
  BtnOpen->setEnabled(MnuBrowser->isEnabled());
  panels_[1]->setText(QString::number(n) + tr(" Datei(en) insg."));
  panels_[2]->setText(QString::number(s) + tr(" Datei(en) selekt."));
  BtnAll->setEnabled(n > 0);
  BtnNix->setEnabled(BtnAll->isEnabled());
}

void TFrmMain::BtnAllClick() { SelectAll(true); }

void TFrmMain::BtnNixClick() { SelectAll(false); }

void TFrmMain::SelectAll(bool selected) {
  // The item index ends on the last item, as when each item in turn had been marked.
  LstBox->SetItemIndex(LstBox->ItemCount() - 1);
  LstBox->SetAllSelected(selected);
  // Code changes to the list fire no event, so the counts and buttons need this call.
  LstBoxChange();
}

// Row and item index are noted first, as rebuilding loses them, and are restored by position, not
// by name. After a deletion the list may be shorter: index 5 is not restored when only five items
// remain.
void TFrmMain::BtnRefreshClick() {
  const int dir_row = LbxDir->currentRow();
  const int item_index = LstBox->ItemIndex();
  LbxDir->Rebuild();
  LstBox->Reread();
  if (dir_row >= 0 && dir_row < LbxDir->count()) LbxDir->setCurrentRow(dir_row);
  if (item_index >= 0 && item_index < LstBox->ItemCount()) LstBox->SetItemIndex(item_index);
}

// The flag goes to every control in controls_, while the backup panel is filled from options_, so
// options_ must be up to date before the call.
void TFrmMain::ApplyOptions(bool flag) {
  for (QWidget* control : controls_) control->setProperty(kShowHintProperty, flag);
  panels_[3]->setText(options_.Bak ? tr("Backup") : tr("Kein Backup"));
}

// With no hint under the pointer the panel falls back to the path of the shown folder.
void TFrmMain::DisplayHint() {
  if (!application_hint_.isEmpty()) {
    QString text = application_hint_;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    hint_panel_->SetText(text);
  } else {
    hint_panel_->SetText(Shown(LbxDir->Folder()));
  }
}

void TFrmMain::UpdateApplicationHint() {
  // Cleared before the early returns, or the next enter or leave event would find a check still
  // pending and queue none.
  hint_check_pending_ = false;
  if (!hint_tracking_) return;
  const QString hint = HintAt(WidgetUnderPointer());
  if (hint == application_hint_) return;
  application_hint_ = hint;
  DisplayHint();
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip:
      // Qt has no show-hint per control: a control whose flag is off gets no tooltip.
      for (QObject* object = watched; object; object = object->parent()) {
        const QVariant show = object->property(kShowHintProperty);
        // The nearest object with the property decides, going up from the watched one. Returning
        // true swallows the tooltip event; without any such property the tooltip appears as usual.
        if (show.isValid()) {
          if (show.toBool()) break;
          QToolTip::hideText();
          return true;
        }
        if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow()) break;
      }
      break;
    case QEvent::Enter:
    case QEvent::Leave:
      // Moving from one control to the next sends a leave and an enter event. The queued call runs
      // after both, when Qt's under-mouse state is settled, and one call serves for the pair.
      if (hint_tracking_ && !hint_check_pending_) {
        hint_check_pending_ = true;
        QMetaObject::invokeMethod(
            this, [this] { UpdateApplicationHint(); }, Qt::QueuedConnection);
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TFrmMain::LbxDirMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int y) {
  // With row 3 on top, a press at y 40 is on row 40 / 16 + 3 = 5. The button is not looked at, so
  // a right press highlights its row too, and the folder menu then works on that one.
  const int row = y / DirectoryList::kRowHeight + LbxDir->TopRow();
  // A press below the last row leaves the highlight as it is.
  if (row < LbxDir->count()) LbxDir->setCurrentRow(row);
}

void TFrmMain::CbxDrvChange() {
  const int drive = CbxDrv->currentIndex();
  // Nothing to do when the directory list is already on the picked drive; moving it again could
  // take it out of the folder it shows.
  if (drive < 0 || CbxDrv->VolumeOf(LbxDir->Folder()) == drive) return;
  LbxDir->SetFolder(CbxDrv->DriveFolder(drive));
}

namespace {

// The selected items of the file list, in list order: what a command works on.
std::vector<std::string> SelectedNames(const FileList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.ItemCount(); ++i) {
    if (list.ItemSelected(i)) names.push_back(list.ItemName(i));
  }
  return names;
}

// The folder that the file list shows, as the commands get it.
Folder ListedFolder(Disk& disk, const FileList& list) {
  return disk.OpenFolder(list.Folder(), list.Folder());
}

}  // namespace

void TFrmMain::BtnOptimizeClick() {
  // Folder and names are copied out of the widgets here on the GUI thread, because the command
  // runs on another one, where widgets must not be touched.
  const Folder folder = ListedFolder(disk_, *LstBox);
  const std::vector<std::string> names = SelectedNames(*LstBox);
  RunCommand([&](Host& host) {
    CompactSelected(host, disk_, folder, names, options_, *settings_, locale_, DefaultJobs());
  });
}

void TFrmMain::MnuOptimizeFolderClick() {
  // The steps depend on their order: first the highlighted folder, then the HTML filter and its
  // mask, then a fresh read, and the selection last, since the read replaces the items.
  LbxDir->OpenHighlighted();
  CbxFilter->SetFilterIndex(0);
  LstBox->SetMask(CbxFilter->Mask());
  LstBox->repaint();
  // Needed even when folder and mask are unchanged: SetFolder and SetMask then read nothing, and
  // files added since would be missed.
  BtnRefreshClick();
  LstBox->SetAllSelected(true);
  LstBoxChange();
  if (LstBox->SelectedCount() > 0) {
    // Works on the selection just made, exactly as a press of the toolbar button would.
    BtnOptimizeClick();
  } else {
    boxes_.Plain(this, words_.NoHtmlFiles());
  }
}

void TFrmMain::BtnDeBakClick() {
  const Folder folder = ListedFolder(disk_, *LstBox);
  const std::vector<std::string> names = SelectedNames(*LstBox);
  RunCommand([&](Host& host) { RestoreSelected(host, disk_, folder, names, *settings_); });
}

void TFrmMain::StartFor(const std::string& file, std::optional<ProgramRequest> request) {
  // The file is named in the list's folder, where the program starts.
  if (request) request->folder = LstBox->Folder();
  // A file for which no request could be made and a program that would not start give the same
  // message.
  if (!request || !starter_.Start(*request))
    boxes_.Plain(this, tr("Für die Datei „%1“ konnte kein Programm gestartet werden.")
                           .arg(Shown(file))
                           .toStdString());
}

void TFrmMain::LstBoxDblClick() {
  // Opens the item with the focus mark, not the whole selection; with several files selected, one
  // is opened.
  const std::string file = ItemText(ItemIndex());
  StartFor(file, OpenRequest(file));
}

void TFrmMain::MnuNotepadClick() {
  // Read once before the loop and used for every file. A file whose editor does not start brings
  // its message, and the loop goes on with the next.
  const EditorSources sources = SystemEditorSources();
  for (int i = 0; i < LstBox->ItemCount(); ++i) {
    if (LstBox->ItemSelected(i))
      StartFor(LstBox->ItemName(i), EditorRequest(LstBox->ItemName(i), sources));
  }
}

void TFrmMain::MnuDelClick() {
  // Unlike optimising and restoring, deleting is called right here on the GUI thread, without
  // RunCommand and its progress display.
  const Folder folder = ListedFolder(disk_, *LstBox);
  // The lists are refreshed before the closing message (FilesChanged).
  DeleteSelected(*this, disk_, trash_, folder, SelectedNames(*LstBox));
}

void TFrmMain::BtnOptionenClick() {
  RunOptionsDialog(this, options_, settings_, disk_, boxes_, starter_, words_, run_options_);
  // The dialog works on options_ itself, so the hint flags and the backup panel are brought into
  // line afterwards.
  ApplyOptions(options_.Hints);
}

// Goes through closeEvent, so during a run this first asks for a stop and the window closes later.
void TFrmMain::BtnCloseClick() { close(); }

}  // namespace knappwerk
