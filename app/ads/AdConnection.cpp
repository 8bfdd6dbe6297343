// The advertisement server connection over QMYSQL.
#include "AdConnection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>

#include "AdError.h"
#include "AdTable.h"

namespace lapora {

// A UUID in the name keeps each object's entry in QtSql's registry of named connections apart from
// every other's.
TAdConnection::TAdConnection()
    : FName("lapora-ads-" + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

TAdConnection::~TAdConnection() {
  Disconnect();
  // Clears each attached table's pointer back to this connection before the connection is gone.
  for (TAdTable* table : FTables) table->FConnection = nullptr;
}

void TAdConnection::Connect() {
  // Connecting again while open does nothing.
  if (FOpen) return;
  if (ProviderName.compare("MySQL", Qt::CaseInsensitive) != 0) {
    throw EAdError("Unknown provider: " + ProviderName);
  }
  if (!QSqlDatabase::isDriverAvailable("QMYSQL")) {
    throw EAdError("The MySQL driver of QtSql (QMYSQL) is not installed");
  }
  {
    QSqlDatabase db = QSqlDatabase::contains(FName) ? QSqlDatabase::database(FName, false)
                                                    : QSqlDatabase::addDatabase("QMYSQL", FName);
    db.setHostName(Server);
    db.setPort(Port);
    db.setDatabaseName(Database);
    db.setUserName(Username);
    db.setPassword(Password);
    // Both %2 take ReadTimeoutSeconds, so with the defaults the options read CONNECT_TIMEOUT=2,
    // READ_TIMEOUT=10 and WRITE_TIMEOUT=10.
    db.setConnectOptions(QString("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;"
                                 "MYSQL_OPT_WRITE_TIMEOUT=%2")
                             .arg(ConnectTimeoutSeconds)
                             .arg(ReadTimeoutSeconds));
    if (!db.open()) {
      QString message = db.lastError().text();
      // The message is read first; then the handle is released before removeDatabase, because
      // QtSql warns when a connection that is still referenced is removed.
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(FName);
      throw EAdError(message);
    }
  }
  FOpen = true;
}

void TAdConnection::Disconnect() {
  if (!FOpen) return;
  // Tables are closed before the connection under them.
  for (TAdTable* table : FTables) table->Close();
  FOpen = false;
  {
    // The handle lives only inside this block, so no copy remains when removeDatabase runs.
    QSqlDatabase db = QSqlDatabase::database(FName, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(FName);
}

bool TAdConnection::Connected() {
  if (!FOpen) return false;
  QSqlQuery ping(QSqlDatabase::database(FName, false));
  // "DO 1" is a MySQL statement that returns no rows, so it only shows whether the server answers.
  if (ping.exec("DO 1")) return true;
  // Releases the query's hold on the connection before Disconnect removes it.
  ping = QSqlQuery();
  Disconnect();
  return false;
}

QSqlDatabase TAdConnection::Handle() const {
  if (!FOpen) throw EAdError("Not connected to the advertisement server");
  return QSqlDatabase::database(FName, false);
}

void TAdConnection::Attach(TAdTable* table) {
  FTables.push_back(table);
}

void TAdConnection::Detach(TAdTable* table) {
  // Removes every occurrence of the table from the list.
  FTables.erase(std::remove(FTables.begin(), FTables.end(), table), FTables.end());
}

}  // namespace lapora
