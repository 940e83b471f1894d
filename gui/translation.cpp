#include "gui/translation.h"

#include <QCoreApplication>

namespace knappwerk {

std::string QtTranslator::Translate(const char* context, const char* source) const {
  return QCoreApplication::translate(context, source).toStdString();
}

bool InstallTranslation(Language language, QTranslator& translator) {
  if (language == Language::kGerman) return true;
  // Built into the program by the build, from knappwerk_en.ts.
  if (!translator.load(QStringLiteral(":/i18n/knappwerk_en.qm"))) return false;
  return QCoreApplication::installTranslator(&translator);
}

}  // namespace knappwerk
