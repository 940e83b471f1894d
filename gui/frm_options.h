// The options dialog "Einstellungen": the option flags, the about page and the
// statistics, created for one use by the main window's options command.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "core/base/number_format.h"
#include "core/commands/host.h"
#include "core/desktop/shell_requests.h"
#include "core/disk/disk.h"
#include "core/settings/settings_file.h"
#include "gui/message_boxes.h"
#include "words/words.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace knappwerk {

// The dialog itself. Every control carries its name (BtnOk, CbxBak, ...) as its object name.
class TFrmOptions : public QDialog {
  Q_OBJECT

 public:
  // The clean-up opens a settings file of its own on `settings`, and looks for the
  // backups through `disk`.
  TFrmOptions(QWidget* owner, MessageBoxes& boxes, ProgramStarter& starter, Disk& disk,
              const Words& words, SettingsFile settings);

  // Ticks the four check boxes; a changed tick of CbxBak runs CbxBakClick.
  void ShowFlags(const OptionFlags& flags);
  // The four ticks, CbxDelBak's even while it is disabled.
  OptionFlags TickedFlags() const;
  // Formats the statistics labels anew from their format captions ("%d Dateien optimiert", ...).
  void ShowStatistics(int32_t files, double kbytes, const NumberLocale& locale);

  void FormShow();
  void CbxBakClick();
  void EdtEMailClick();
  void EdtWWWClick();
  void BtnBrushUpClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void CreateBottomPanel();
  void CreateInfosPage(QWidget* page);
  void CreateOptionenPage(QWidget* page);
  void CreateStatistikPage(QWidget* page);
  void FitLinks();

  MessageBoxes& boxes_;
  ProgramStarter& starter_;
  Disk& disk_;
  const Words& words_;
  SettingsFile settings_;

  QTabWidget* notebook_ = nullptr;
  QLabel* image_ = nullptr;
  QLabel* lbl_product_name_ = nullptr;
  QLabel* lbl_version_ = nullptr;
  QLineEdit* edt_email_ = nullptr;
  QLineEdit* edt_www_ = nullptr;
  QCheckBox* cbx_bak_ = nullptr;
  QCheckBox* cbx_del_bak_ = nullptr;
  QCheckBox* cbx_show_all_hints_ = nullptr;
  QCheckBox* cbx_no_space_ = nullptr;
  QCheckBox* cbx_thorough_ = nullptr;
  int extra_height_ = 0;  // the dialog's height beyond the designed 265 px
  QLabel* label2_ = nullptr;
  QLabel* mail_to_ = nullptr;
  QLabel* lbl_html_ = nullptr;
  QLabel* lbl_kbytes_ = nullptr;
};

// Shows the dialog modally and returns its result (QDialog::Accepted or Rejected).
// Tests pass their own, which sets the controls and returns without a modal loop.
using DialogRunner = std::function<int(TFrmOptions&)>;
int ExecModally(TFrmOptions& dialog);

// The options command of the main window: reads the statistics from `settings`,
// releases it while the dialog is open and opens it again on the same file on
// every way out, and takes the four flags back after OK. A PlatformError (a
// "kBytes" text that is no number) propagates and leaves `settings` open.
void RunOptionsDialog(QWidget* owner, OptionFlags& flags, std::unique_ptr<SettingsFile>& settings,
                      Disk& disk, MessageBoxes& boxes, ProgramStarter& starter, const Words& words,
                      const DialogRunner& run = ExecModally);

}  // namespace knappwerk
