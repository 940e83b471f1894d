// The options dialog "Einstellungen": the option flags, the about page and the
// statistics, created for one use by the main window's options command.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "core/host.h"
#include "core/number_format.h"
#include "core/settings_file.h"
#include "core/shell_requests.h"
#include "gui/message_boxes.h"

namespace knappwerk {

class TFrmOptions;

// Shows the dialog modally and returns its result (QDialog::Accepted or Rejected).
// Tests pass their own, which sets the controls and returns without a modal loop.
using DialogRunner = std::function<int(TFrmOptions&)>;
int ExecModally(TFrmOptions& dialog);

// The options command of the main window: reads the statistics from `settings`,
// releases it while the dialog is open and opens it again on the same path on
// every way out, and takes the four flags back after OK. A PlatformError (a
// "kBytes" text that is no number) propagates and leaves `settings` open.
void RunOptionsDialog(QWidget* owner, OptionFlags& flags, std::unique_ptr<SettingsFile>& settings,
                      MessageBoxes& boxes, ProgramStarter& starter, const NumberLocale& locale,
                      const DialogRunner& run = ExecModally);

}  // namespace knappwerk
