// The MariaDB server of the advertisement tests: the one that the test run started in the
// build's tests/mariadb (or the directory the environment variable LAPORA_TEST_MARIADB
// names; see scripts/test-mariadb.sh), or else a private one that this process starts on
// first use and stops when it ends. Each test
// gets a database of its own, loaded with data/ads/schema.sql, sample.sql and the sample
// pictures, so tests may run side by side. Failures raise std::runtime_error.
#pragma once

#include <QString>
#include <QVariant>

#include "AdSettings.h"

namespace lapora::testing {

class TAdTestServer {
 public:
  // The server's port on 127.0.0.1.
  static int Port();
  // Settings of a fresh database with the sample advertisements (probe: the server port).
  static TAdSettings NewDatabase();
  // Runs one statement on the settings' database.
  static void Exec(const TAdSettings& settings, const QString& sql);
  // The first column of the first row of a query, or an invalid value when it has none.
  static QVariant Value(const TAdSettings& settings, const QString& sql);
};

// A loopback port that nothing listens on.
int FreePort();

}  // namespace lapora::testing
