// Reading and writing the advertisement server settings.
#include "AdSettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace lapora {

// Each key falls back to the value that a default-constructed TAdSettings holds, so a missing file
// or key keeps that default. Host and ProbeHost are trimmed, so a host made only of spaces counts
// as not configured.
TAdSettings TAdSettings::Load(const QString& fileName) {
  TAdSettings settings;
  QSettings file(fileName, QSettings::IniFormat);
  file.beginGroup("AdServer");
  settings.Host = file.value("Host", settings.Host).toString().trimmed();
  settings.Port = file.value("Port", settings.Port).toInt();
  settings.Database = file.value("Database", settings.Database).toString();
  settings.User = file.value("User", settings.User).toString();
  settings.Password = file.value("Password", settings.Password).toString();
  settings.ProbeHost = file.value("ProbeHost", settings.ProbeHost).toString().trimmed();
  settings.ProbePort = file.value("ProbePort", settings.ProbePort).toInt();
  // A port outside 1..65535 goes back to its default. A non-numeric value reads as 0 and is
  // replaced too: Port=70000 becomes 3306, and ProbePort=abc becomes 80.
  if (settings.Port <= 0 || settings.Port > 65535) settings.Port = TAdSettings().Port;
  if (settings.ProbePort <= 0 || settings.ProbePort > 65535) {
    settings.ProbePort = TAdSettings().ProbePort;
  }
  return settings;
}

// Writes the same keys under the same group that Load reads, so Save then Load gives the values
// back. sync writes the file now rather than when file is destroyed.
void TAdSettings::Save(const QString& fileName) const {
  QSettings file(fileName, QSettings::IniFormat);
  file.beginGroup("AdServer");
  file.setValue("Host", Host);
  file.setValue("Port", Port);
  file.setValue("Database", Database);
  file.setValue("User", User);
  file.setValue("Password", Password);
  file.setValue("ProbeHost", ProbeHost);
  file.setValue("ProbePort", ProbePort);
  file.endGroup();
  file.sync();
}

// The path is under GenericConfigLocation, which is not specific to this application's name, hence
// the explicit Lapora subdirectory.
QString TAdSettings::DefaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/Lapora/Lapora.ini";
}

}  // namespace lapora
