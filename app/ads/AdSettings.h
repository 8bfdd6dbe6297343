// Where the advertisement server is: host, port, database, user, password, and the host
// and port that the reachability probe connects to before the server is asked. Read from an
// INI file in the user's configuration directory; with no host configured the program never
// goes on the network.
#pragma once

#include <QString>

namespace lapora {

struct TAdSettings {
  QString Host;  // empty: no server configured
  int Port = 3306;
  QString Database = "lapora_ads";
  QString User = "lapora";
  QString Password;
  QString ProbeHost;  // empty: no probe, the server is asked directly
  int ProbePort = 80;

  bool Configured() const { return !Host.isEmpty(); }

  // Reads the [AdServer] group of an INI file; a missing file or key keeps the default.
  static TAdSettings Load(const QString& fileName = DefaultFile());
  // Writes the settings as Load reads them.
  void Save(const QString& fileName) const;
  // "<user configuration directory>/Lapora/Lapora.ini".
  static QString DefaultFile();
};

}  // namespace lapora
