// Application-wide settings of Lapora.
#include "LaporaApplication.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

namespace lapora {

void InitializeApplication(QApplication& application) {
  application.setApplicationName("Lapora");
  // All text the user sees is Hungarian; formats follow the system's locale unless it
  // names none.
  if (QLocale::system().language() == QLocale::C) {
    QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary));
  }
  // Standard dialog buttons in Hungarian (Igen, Nem, OK), as a Hungarian system shows them.
  auto* translator = new QTranslator(&application);
  if (translator->load(QLocale(QLocale::Hungarian), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    application.installTranslator(translator);
  }
}

void ShowException(const QString& message) {
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

}  // namespace lapora
