// A connection to the advertisement server over QtSql: provider, server, port, database,
// user and password. Owns one QSqlDatabase connection, which QtSql allows only on the thread
// that opens it: create, connect, use and destroy a TAdConnection on one thread.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <vector>

namespace lapora {

class TAdTable;

class TAdConnection {
 public:
  TAdConnection();
  ~TAdConnection();  // disconnects
  TAdConnection(const TAdConnection&) = delete;
  TAdConnection& operator=(const TAdConnection&) = delete;

  QString ProviderName = "MySQL";  // the only provider: QtSql's QMYSQL driver
  QString Server;
  int Port = 3306;
  QString Database;
  QString Username;
  QString Password;
  bool LoginPrompt = false;  // there is no prompt: a missing password fails the connect
  int ConnectTimeoutSeconds = 2;
  int ReadTimeoutSeconds = 10;  // a server that stops answering fails the statement

  // Opens the connection (text travels as UTF-8); raises EAdError with the driver's message.
  void Connect();
  // Closes every table on the connection, then the connection.
  void Disconnect();
  // Whether the connection is open and the server answers; a connection whose server has
  // gone is closed here, so that the next Connect opens a fresh one.
  bool Connected();

  // The open QtSql connection, for the tables; raises EAdError when not connected.
  QSqlDatabase Handle() const;

 private:
  friend class TAdTable;
  void Attach(TAdTable* table);
  void Detach(TAdTable* table);

  QString FName;  // the QtSql connection name, unique per object
  bool FOpen = false;
  std::vector<TAdTable*> FTables;
};

}  // namespace lapora
