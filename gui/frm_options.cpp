#include "gui/frm_options.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <cassert>
#include <string>

#include "core/commands/compaction_run.h"
#include "core/settings/backup_records.h"
#include "core/settings/statistics.h"
#include "gui/command_guard.h"
#include "words/words.h"

namespace knappwerk {
namespace {

constexpr char kShowHint[] = "showHint";
// "Gründlich" stands below the note on the page "Optionen", which grows by the
// room it takes; the other pages grow with it.
constexpr int kThoroughTop = 140;
constexpr int kOptionsBottom = kThoroughTop + 17 + 5 + 44;
constexpr char kGreeting[] = QT_TRANSLATE_NOOP("knappwerk::TFrmOptions",
                                               "Hallo, schön, dass Sie da sind!\nDies ist Ihr "
                                               "Knappwerk.");
constexpr char kNotice[] = QT_TRANSLATE_NOOP("knappwerk::TFrmOptions", "© 2024 Knappwerk-Projekt");
constexpr char kEMail[] = "info@knappwerk.example";
constexpr char kWebAddress[] = "https://knappwerk.example/";
const QColor kDesktopColour(0x00, 0x80, 0x80);
const QColor kNoticeColour(128, 0, 64);

// Sized in pixels, not points, so that the text keeps its proportion to controls that are placed
// in pixels too.
QFont SansFont(int pixels) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

constexpr char kDesigned[] = "designedRect";
constexpr char kFixedWidth[] = "fixedWidth";

// Places a control at its designed rectangle, which Widen() later stretches.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, width, height);
  widget->setProperty(kDesigned, true);
  return widget;
}

// A picture: it moves with its place when the dialog is widened, but keeps its size.
template <typename Widget>
Widget* PlacePicture(Widget* widget, const char* name, int x, int y, int width, int height) {
  Place(widget, name, x, y, width, height)->setProperty(kFixedWidth, true);
  return widget;
}

// The 1-pixel line is taken off the room inside: a panel of 257 x 86 leaves 255 x 84 for
// FitToText.
QFrame* LoweredPanel(QWidget* parent, const char* name, int x, int y, int width, int height) {
  auto* panel = Place(new QFrame(parent), name, x, y, width, height);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  return panel;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
              int height, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
  auto* label = Place(new QLabel(text, parent), name, x, y, width, height);
  label->setAlignment(alignment);
  return label;
}

// Sets both roles because a label draws its text with WindowText and a line edit with Text.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

void Underline(QWidget* widget) {
  QFont font = widget->font();
  font.setUnderline(true);
  widget->setFont(font);
}

// How much wider than designed a control must be to show its text uncut in the
// face it has: a check box its indicator and caption on one line, a label its
// longest line.
double WidthNeed(const QWidget* widget) {
  int needed = 0;
  if (auto* box = qobject_cast<const QCheckBox*>(widget)) {
    needed = box->sizeHint().width();
  } else if (auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull()) return 1;
    const QFontMetrics metrics(label->font());
    for (const QString& line : label->text().split(QLatin1Char('\n')))
      needed = std::max(needed, metrics.horizontalAdvance(line.trimmed()) + 2);
  } else {
    return 1;
  }
  return double(needed) / std::max(1, widget->width());
}

// A read-only field grows to the right to show its whole text, as far as `room`
// (in its parent's coordinates) lets it.
void GrowToText(QLineEdit* edit, const QRect& room) {
  // QLineEdit keeps 2 pixels each side of its text.
  const int needed = QFontMetrics(edit->font()).horizontalAdvance(edit->text()) + 6;
  QRect rect = edit->geometry();
  if (needed > rect.width()) rect.setWidth(needed);
  if (rect.right() > room.right()) rect.moveRight(room.right());
  if (rect.left() < room.left()) rect.setLeft(room.left());
  edit->setGeometry(rect);
}

// The inside of a lowered frame in its parent's coordinates.
QRect Inside(const QFrame* frame) { return frame->contentsRect().translated(frame->pos()); }

// A one-line label in a face taller than designed grows downwards to its text.
void GrowToTextHeight(QDialog& dialog) {
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty() &&
        label->sizeHint().height() > label->height())
      label->resize(label->width(), label->sizeHint().height());
  }
}

// The system's sans-serif face runs wider than the face the dialog was drawn for.
// Rather than condense a text here and there, the whole design is widened by one
// factor, just enough for the widest need, so that every text keeps its face and
// size and the frames keep their proportions.
void Widen(QDialog& dialog) {
  double factor = 1;
  const QList<QWidget*> placed = dialog.findChildren<QWidget*>();
  for (const QWidget* widget : placed) {
    if (widget->property(kDesigned).isValid()) factor = std::max(factor, WidthNeed(widget));
  }
  if (factor == 1) return GrowToTextHeight(dialog);
  auto scaled = [factor](int x) { return int(std::lround(x * factor)); };
  for (QWidget* widget : placed) {
    if (!widget->property(kDesigned).isValid()) continue;
    const QRect rect = widget->geometry();
    if (widget->property(kFixedWidth).isValid()) {
      const int centre = scaled(2 * rect.x() + rect.width()) / 2;
      widget->move(centre - rect.width() / 2, rect.y());
    } else {
      widget->setGeometry(scaled(rect.x()), rect.y(), scaled(rect.right() + 1) - scaled(rect.x()),
                          rect.height());
    }
  }
  dialog.setFixedSize(scaled(dialog.width()), dialog.height());
  GrowToTextHeight(dialog);
}

QPixmap Glyph(int size, const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined content; without the fill, whatever is not painted would show up as
  // garbage around the glyph.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  return pixmap;
}

QIcon TickGlyph() {
  return QIcon(Glyph(16, [](QPainter& painter) {
    painter.setPen(QPen(QColor(0, 150, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({{3.0, 8.5}, {6.5, 12.0}, {13.0, 4.0}}));
  }));
}

QIcon CrossGlyph() {
  return QIcon(Glyph(16, [](QPainter& painter) {
    painter.setPen(QPen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
  }));
}

QPixmap BrushPicture(const QColor& handle, const QColor& ferrule, const QColor& bristles) {
  // Capturing by reference is fine here because Glyph calls the drawing function before it returns
  // and does not keep it.
  return Glyph(16, [&](QPainter& painter) {
    painter.setPen(QPen(handle, 2.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(13.5, 1.5), QPointF(8.5, 6.5));
    painter.setPen(QPen(ferrule, 3.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(8.8, 6.2), QPointF(6.8, 8.2));
    QPainterPath tuft;
    tuft.moveTo(5.2, 6.8);
    tuft.lineTo(8.2, 9.8);
    tuft.lineTo(5.0, 14.8);
    tuft.lineTo(1.2, 11.0);
    tuft.closeSubpath();
    // Without this the tuft would get an outline from the ferrule's 3-pixel pen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(bristles);
    painter.drawPath(tuft);
  });
}

// Two states, as a speed button has: normal and disabled.
QIcon BrushGlyph() {
  QIcon icon;
  icon.addPixmap(BrushPicture(QColor(150, 90, 30), QColor(120, 120, 130), QColor(230, 190, 40)),
                 QIcon::Normal);
  // If this picture were left out, Qt would derive a greyed one from the normal picture.
  icon.addPixmap(BrushPicture(QColor(150, 150, 150), QColor(170, 170, 170), QColor(200, 200, 200)),
                 QIcon::Disabled);
  return icon;
}

// The program's 32 x 32 icon from the main window's pictures; drawn here, a page
// squeezed from both sides, where they are not linked in.
QPixmap ProgramIcon() {
  const QPixmap picture(QStringLiteral(":/pictures/knappwerk.png"));
  // The proportions are kept, so a picture that is not square fills only one side: 64 x 32 becomes
  // 32 x 16.
  if (!picture.isNull())
    return picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return Glyph(32, [](QPainter& painter) {
    QPainterPath page;
    page.moveTo(9, 3);
    page.lineTo(19, 3);
    page.lineTo(24, 8);
    page.lineTo(24, 29);
    page.lineTo(9, 29);
    page.closeSubpath();
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    painter.drawLine(QPointF(19, 3), QPointF(19, 8));
    painter.drawLine(QPointF(19, 8), QPointF(24, 8));
    painter.setPen(QPen(kDesktopColour, 1.5));
    for (int y : {12, 16, 20, 24}) painter.drawLine(QPointF(12, y), QPointF(21, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 30, 30));
    // Both arrow tips stop 2 pixels short of the page: 7 against its left edge at 9, and 26
    // against its right edge at 24.
    painter.drawPolygon(QPolygonF({{1, 12}, {7, 16}, {1, 20}}));
    painter.drawPolygon(QPolygonF({{31, 12}, {26, 16}, {31, 20}}));
  });
}

QLineEdit* LinkField(QWidget* parent, const char* name, const char* text, int x, int y, int width,
                     int height) {
  auto* edit = Place(new QLineEdit(QString::fromUtf8(text), parent), name, x, y, width, height);
  edit->setReadOnly(true);
  edit->setFrame(false);
  edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  palette.setColor(QPalette::Text, Qt::blue);
  edit->setPalette(palette);
  Underline(edit);
  // After setReadOnly, which sets a cursor of its own.
  edit->setCursor(Qt::PointingHandCursor);
  edit->setCursorPosition(0);
  return edit;
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// Replaces the first printf conversion that starts with `conversion` in a
// format caption.
QString Formatted(const QString& caption, const QString& conversion, const QString& value) {
  QString text = caption;
  // Plain text replacement, not printf: "%d Dateien optimiert" with "12" gives "12 Dateien
  // optimiert". A caption without the conversion comes back unchanged.
  const qsizetype at = text.indexOf(conversion);
  if (at >= 0) text.replace(at, conversion.size(), value);
  return text;
}

}  // namespace

TFrmOptions::TFrmOptions(QWidget* owner, MessageBoxes& boxes, ProgramStarter& starter, Disk& disk,
                         const Words& words, SettingsFile settings)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      boxes_(boxes),
      starter_(starter),
      disk_(disk),
      words_(words),
      settings_(std::move(settings)) {
  setObjectName(QStringLiteral("FrmOptions"));
  setWindowTitle(tr("Einstellungen"));
  setFont(SansFont(11));

  notebook_ = new QTabWidget(this);
  QFont tab_font = SansFont(11);
  notebook_->tabBar()->setFont(tab_font);

  auto page = [this](const char* name, const QString& caption) {
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    // The pages are button face, as the panels and fields on them.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget->setPalette(palette);
    notebook_->addTab(widget, caption);
    return widget;
  };
  CreateInfosPage(page("Infos", tr("&Infos")));
  CreateOptionenPage(page("Optionen", tr("&Optionen")));
  CreateStatistikPage(page("Statistik", tr("&Statistik")));
  // The pages are as high as the page "Optionen" needs below the tabs and the
  // notebook's frame, with a pixel to spare below its lowest frame line.
  const int pages_top = notebook_->tabBar()->sizeHint().height() +
                        2 * notebook_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  extra_height_ = std::max(0, pages_top + kOptionsBottom + 1 - 229);
  Place(notebook_, "Notebook", 0, 0, 275, 229 + extra_height_);
  setFixedSize(275, 265 + extra_height_);
  CreateBottomPanel();
  Widen(*this);
  FitLinks();
  FormCreate();

  if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TFrmOptions::CreateBottomPanel() {
  auto* panel = Place(new QFrame(this), "PnlBottom", 0, 229 + extra_height_, 275, 36);
  panel->setFrameStyle(QFrame::NoFrame);
  auto* ok = Place(new QPushButton(TickGlyph(), tr("Ok"), panel), "BtnOk", 47, 6, 90, 25);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* close =
      Place(new QPushButton(CrossGlyph(), tr("Abbrechen"), panel), "BtnClose", 145, 6, 90, 25);
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmOptions::CreateInfosPage(QWidget* page) {
  QFrame* panel1 = LoweredPanel(page, "Panel1", 5, 6, 257, 86);
  image_ = PlacePicture(new QLabel(panel1), "Image", 12, 8, 32, 32);
  image_->setPixmap(ProgramIcon());

  lbl_product_name_ = Label(panel1, "LblProductName", QStringLiteral("Knappwerk"), 50, 6, 185, 28,
                            Qt::AlignRight | Qt::AlignTop);
  QFont product_font(QStringLiteral("Sans Serif"));
  product_font.setStyleHint(QFont::SansSerif);
  product_font.setPixelSize(24);
  product_font.setBold(true);
  product_font.setItalic(true);
  lbl_product_name_->setFont(product_font);
  lbl_product_name_->setAutoFillBackground(true);
  QPalette product_palette = lbl_product_name_->palette();
  product_palette.setColor(QPalette::Window, product_palette.color(QPalette::Button));
  lbl_product_name_->setPalette(product_palette);

  lbl_version_ = Label(panel1, "LblVersion", tr("Version 1.0"), 182, 31, 53, 13,
                       Qt::AlignRight | Qt::AlignTop);
  SetTextColour(lbl_version_, Qt::black);

  QLabel* label3 = Label(panel1, "Label3", tr(kNotice), 51, 50, 174, 13);
  label3->setFont(SansFont(12));
  SetTextColour(label3, kNoticeColour);

  QLabel* mail_to = Label(panel1, "LblMailTo", QStringLiteral("mailto:  "), 67, 65, 37, 13);
  SetTextColour(mail_to, Qt::blue);
  Underline(mail_to);
  mail_to->setCursor(Qt::PointingHandCursor);

  QFrame* panel2 = LoweredPanel(page, "Panel2", 5, 92, 257, 46);
  Label(panel2, "Label1",
        tr("Dieses Programm ist FreeWare und darf\nkostenfrei verwendet werden.\n"
           "Der Autor haftet nicht für Schäden jeglicher Art."),
        19, 3, 223, 39, Qt::AlignHCenter | Qt::AlignTop);

  // Down to the line where the page "Optionen" ends.
  QFrame* panel3 = LoweredPanel(page, "Panel3", 5, 138, 257, kOptionsBottom - 138);
  Label(panel3, "Label6", tr("Aktuelle Versionen dieses Programmes\nerhalten Sie unter:"), 40, 4,
        182, 26, Qt::AlignHCenter | Qt::AlignTop);

  // Created after the panels, so they lie over them.
  edt_email_ = LinkField(page, "EdtEMail", kEMail, 102, 71, 106, 19);
  edt_www_ = LinkField(page, "EdtWWW", kWebAddress, 74, 171, 126, 18);
  edt_email_->installEventFilter(this);
  edt_www_->installEventFilter(this);

  mail_to_ = mail_to;
  mail_to_->installEventFilter(this);
  edt_email_->setAccessibleName(tr("E-Mail an den Autor"));
  edt_www_->setAccessibleName(tr("Aktuelle Versionen"));
}

void TFrmOptions::FitLinks() {
  // "mailto:  " and the address read as one link: the label is as wide as its
  // text with the two blanks, and the address follows at once.
  QWidget* panel1 = mail_to_->parentWidget();
  mail_to_->resize(QFontMetrics(mail_to_->font()).horizontalAdvance(mail_to_->text()),
                   mail_to_->height());
  const int address_x = panel1->x() + mail_to_->x() + mail_to_->width() - 2;
  edt_email_->move(address_x, edt_email_->y());
  GrowToText(edt_email_, Inside(static_cast<QFrame*>(panel1)));
  auto* panel3 = findChild<QFrame*>(QStringLiteral("Panel3"));
  QRect www = edt_www_->geometry();
  const int needed = QFontMetrics(edt_www_->font()).horizontalAdvance(edt_www_->text()) + 6;
  if (needed > www.width())
    www.adjust(-(needed - www.width()) / 2, 0, (needed - www.width() + 1) / 2, 0);
  edt_www_->setGeometry(www);
  GrowToText(edt_www_, Inside(panel3));
}

void TFrmOptions::CreateOptionenPage(QWidget* page) {
  // The box holds the four designed check boxes, the note and "Gründlich" below
  // it, each with room to its neighbours and the frame line.
  auto* bvl = Place(new QFrame(page), "Bvl", 5, 7, 257, kOptionsBottom - 44 - 7);
  bvl->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto check_box = [page](const char* name, const QString& caption, const QString& hint, int y,
                          int width, int height = 17) {
    auto* box = Place(new QCheckBox(caption, page), name, 9, y, width, height);
    box->setToolTip(hint);
    return box;
  };
  // The letters after "&" are the boxes' access keys; the tabs have I, O and S.
  cbx_bak_ = check_box("CbxBak", tr("&Backup-Datei erstellen"),
                       tr("Backup-Dateien erstellen im Quellverzeichnis erstellen"), 13, 163);
  cbx_del_bak_ =
      check_box("CbxDelBak", tr("Bestehende Backup-Datei immer übe&rschreiben"),
                tr("Bestehende Backup-Dateien wird ohne Nachfrage überschrieben"), 36, 250);
  cbx_show_all_hints_ = check_box("CbxShowAllHints", tr("&Hilfetexte anzeigen"),
                                  tr("Hilfetexte (Hints) werden angezeigt"), 58, 195);
  cbx_no_space_ = check_box("CbxNoSpace", tr("&Leerzeichen zwischen Tags entfernen"),
                            tr("HTML-Datei wird kleiner"), 81, 236);
  cbx_thorough_ = check_box("CbxThorough", tr("&Gründlich"),
                            tr("Nur Leerraum entfernen, den kein Browser zeigt (liest dazu die "
                               "Stylesheets der Seite)"),
                            kThoroughTop, 120, 17);
  cbx_bak_->setChecked(true);
  cbx_show_all_hints_->setChecked(true);
  // toggled, not clicked: a tick set by code counts as a click too.
  connect(cbx_bak_, &QCheckBox::toggled, this, &TFrmOptions::CbxBakClick);

  label2_ = Label(page, "Label2",
                  tr("Diese Einstellung verringert die Größe der HTML-Datei. Unter Umständen "
                     "können aber auch notwendige Leerzeichen entfernt werden."),
                  28, 96, 223, 39);
  label2_->setWordWrap(true);
  // The thorough pass takes the place of both passes: the second pass's box and
  // its note have no say while it is ticked.
  connect(cbx_thorough_, &QCheckBox::toggled, this, [this](bool thorough) {
    cbx_no_space_->setEnabled(!thorough);
    label2_->setEnabled(!thorough);
  });

  auto* bevel1 = Place(new QFrame(page), "Bevel1", 5, kOptionsBottom - 44, 257, 44);
  bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* brush_up =
      PlacePicture(new QToolButton(page), "BtnBrushUp", 15, kOptionsBottom - 36, 25, 25);
  brush_up->setAutoRaise(true);
  brush_up->setIcon(BrushGlyph());
  brush_up->setToolTip(tr("Nicht referenzierte Einträge löschen"));
  brush_up->setAccessibleName(brush_up->toolTip());
  connect(brush_up, &QToolButton::clicked, this, &TFrmOptions::BtnBrushUpClick);
  QLabel* del_ini =
      Label(page, "LblDelIni", tr("Ini-Datei aufräumen"), 51, kOptionsBottom - 30, 92, 13);
  del_ini->setToolTip(tr("Nicht referenzierte Einträge werden gelöscht"));
}

void TFrmOptions::CreateStatistikPage(QWidget* page) {
  QFrame* panel4 = LoweredPanel(page, "Panel4", 5, 6, 257, 83);
  PlacePicture(new QLabel(panel4), "Image2", 12, 8, 32, 32)->setPixmap(ProgramIcon());
  auto auto_sized = [panel4](const char* name, const QString& caption, int y) {
    auto* label = new QLabel(caption, panel4);
    label->setObjectName(QString::fromLatin1(name));
    label->move(64, y);
    label->adjustSize();
    return label;
  };
  auto_sized("Label4", tr("Bisher haben Sie"), 8);
  lbl_html_ = auto_sized("LblHTML", tr("%d Dateien optimiert"), 24);
  auto_sized("Label5", tr("und damit"), 40);
  lbl_kbytes_ = auto_sized("LblkBytes", tr("%.2n kBytes eingespart."), 56);
}

void TFrmOptions::FormCreate() {
  image_->setToolTip(tr(kGreeting));
  SetTextColour(lbl_product_name_, kDesktopColour);
  notebook_->setCurrentIndex(0);
}

// setChecked reports toggled only on a change. With Bak false the tick set by the constructor goes
// away, and CbxBakClick disables CbxDelBak, which still takes its own tick from the flags.
void TFrmOptions::ShowFlags(const OptionFlags& flags) {
  cbx_bak_->setChecked(flags.Bak);
  cbx_del_bak_->setChecked(flags.DelBak);
  cbx_show_all_hints_->setChecked(flags.Hints);
  cbx_no_space_->setChecked(flags.Space);
  cbx_thorough_->setChecked(flags.Thorough);
}

// Reads CbxDelBak even while it is disabled, so DelBak survives an Ok with Bak off. The result
// replaces the caller's flags as a whole: a new flag needs a line here and in ShowFlags, or Ok
// loses its value.
OptionFlags TFrmOptions::TickedFlags() const {
  OptionFlags flags;
  flags.Bak = cbx_bak_->isChecked();
  flags.DelBak = cbx_del_bak_->isChecked();
  flags.Hints = cbx_show_all_hints_->isChecked();
  flags.Space = cbx_no_space_->isChecked();
  flags.Thorough = cbx_thorough_->isChecked();
  return flags;
}

void TFrmOptions::ShowStatistics(int32_t files, double kbytes, const NumberLocale& locale) {
  lbl_html_->setText(
      Formatted(tr("%d Dateien optimiert"), QStringLiteral("%d"), QString::number(files)));
  lbl_html_->adjustSize();
  lbl_kbytes_->setText(Formatted(tr("%.2n kBytes eingespart."), QStringLiteral("%.2n"),
                                 QString::fromStdString(FormatGrouped2(kbytes, locale))));
  lbl_kbytes_->adjustSize();
}

void TFrmOptions::FormShow() {
  // Taken once per showing: ticking or unticking CbxShowAllHints in the open dialog does not
  // change its own tool tips until it is shown again.
  const bool show_hints = cbx_show_all_hints_->isChecked();
  setProperty(kShowHint, show_hints);
  installEventFilter(this);
  for (QWidget* widget : findChildren<QWidget*>()) {
    widget->setProperty(kShowHint, show_hints);
    // Installing the same filter twice only moves it to the front, so the address fields and a
    // dialog shown again still deliver each event once.
    widget->installEventFilter(this);
  }
}

// Only enables or disables; the tick in CbxDelBak stays and counts again when backups are switched
// back on.
void TFrmOptions::CbxBakClick() { cbx_del_bak_->setEnabled(cbx_bak_->isChecked()); }

void TFrmOptions::EdtEMailClick() {
  starter_.Start(OpenAddressRequest("mailto:" + Utf8(edt_email_->text()) +
                                    "?subject=" + Utf8(lbl_product_name_->text()) + " " +
                                    Utf8(lbl_version_->text())));
}

void TFrmOptions::EdtWWWClick() { starter_.Start(OpenAddressRequest(Utf8(edt_www_->text()))); }

void TFrmOptions::BtnBrushUpClick() {
  Guarded(boxes_, this, words_, [this] {
    SettingsFile settings(settings_);
    boxes_.Plain(this, words_.RecordsRemoved(RemoveStaleBackupRecords(settings, disk_)));
  });
}

void TFrmOptions::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, such as a restore after minimising, and must
  // not take over a hint choice that has not been confirmed by a new showing.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

bool TFrmOptions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QVariant show_hint = watched->property(kShowHint);
    if (show_hint.isValid() && !show_hint.toBool()) return true;
  }
  // "mailto:  " and the address are one link: a click on either mails.
  if (event->type() == QEvent::MouseButtonRelease &&
      (watched == edt_email_ || watched == edt_www_ || watched == mail_to_)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* field = static_cast<QWidget*>(watched);
    if (mouse->button() == Qt::LeftButton && field->rect().contains(mouse->position().toPoint())) {
      if (watched != edt_www_)
        EdtEMailClick();
      else
        EdtWWWClick();
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The default runner in MainWindowServices; it blocks until the dialog closes. A replacement must
// return QDialog::Accepted for the ticks to be taken over.
int ExecModally(TFrmOptions& dialog) { return dialog.exec(); }

namespace {

// Opens the main window's settings object again on every way out of the options
// command, errors included.
class SettingsReopener {
 public:
  SettingsReopener(std::unique_ptr<SettingsFile>& settings, SettingsFile file)
      : settings_(settings), file_(std::move(file)) {}
  ~SettingsReopener() { settings_ = std::make_unique<SettingsFile>(file_); }
  SettingsReopener(const SettingsReopener&) = delete;
  SettingsReopener& operator=(const SettingsReopener&) = delete;

 private:
  std::unique_ptr<SettingsFile>& settings_;
  SettingsFile file_;
};

}  // namespace

void RunOptionsDialog(QWidget* owner, OptionFlags& flags, std::unique_ptr<SettingsFile>& settings,
                      Disk& disk, MessageBoxes& boxes, ProgramStarter& starter, const Words& words,
                      const DialogRunner& run) {
  assert(settings);
  const Statistics statistics = ReadStatistics(*settings, words.Locale());
  const SettingsFile file = *settings;
  settings.reset();
  const SettingsReopener reopener(settings, file);

  TFrmOptions dialog(owner, boxes, starter, disk, words, file);
  dialog.ShowFlags(flags);
  dialog.ShowStatistics(statistics.files, statistics.kilobytes, words.Locale());
  if (run(dialog) == QDialog::Accepted) flags = dialog.TickedFlags();
}

}  // namespace knappwerk
