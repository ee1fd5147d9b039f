#include "deskutil/qt/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

bool UseQtTranslation(const std::u16string& language) {
  // One translation at a time, for the life of the application.
  static std::unique_ptr<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  QString code = QString::fromStdU16String(language).replace(QLatin1Char('-'), QLatin1Char('_'));
  if (code.isEmpty() || code.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return false;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QLatin1String("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}
