#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include "core/file_system.h"
#include "core/number_format.h"
#include "core/settings_file.h"
#include "core/shell_requests.h"
#include "gui/command_guard.h"
#include "gui/frm_main.h"
#include "gui/message_boxes.h"
#include "gui/translation.h"
#include "words/language.h"
#include "words/words.h"

int main(int argc, char* argv[]) {
  using namespace knappwerk;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("knappwerk"));
  // No display name: Qt would append it to every caption. The boxes carry the
  // application title "Knappwerk" themselves.
  QApplication::setDesktopFileName(QStringLiteral("knappwerk"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/knappwerk.png")));

  QTranslator english;
  InstallTranslation(LanguageFromEnvironment(), english);
  const QtTranslator translator;
  const Words words(translator, NumberLocale::FromEnvironment());

  QtMessageBoxes boxes;
  SpawningStarter starter;
  std::string settings_path;
  if (!Guarded(boxes, nullptr, words, [&] { settings_path = SettingsPathFor(ExecutablePath()); }))
    return 1;
  TFrmMain window({boxes, starter, settings_path, NumberLocale::FromEnvironment()});
  window.show();
  return application.exec();
}
