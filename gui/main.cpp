#include <QApplication>
#include <QIcon>
#include <QTranslator>
#include <optional>

#include "core/base/number_format.h"
#include "core/desktop/shell_requests.h"
#include "core/disk/disk.h"
#include "core/disk/file_names.h"
#include "core/disk/file_system.h"
#include "core/settings/settings_file.h"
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
  // The system's disk, the folder the program was started in, and the program's own
  // folder, which holds the settings file: the window gets them from here alone.
  LinuxDisk disk;
  std::optional<Folder> start_folder;
  std::optional<SettingsFile> settings;
  std::string program_folder;
  if (!Guarded(boxes, nullptr, words, [&] {
        start_folder = disk.OpenStartFolder();
        const PathParts settings_path = SplitPath(SettingsPathFor(ExecutablePath()));
        program_folder = settings_path.folder;
        settings.emplace(disk, disk.OpenFolder(program_folder), settings_path.name);
      }))
    return 1;
  TFrmMain window({boxes, starter, disk, *start_folder, program_folder, *settings,
                   NumberLocale::FromEnvironment()});
  window.show();
  return application.exec();
}
