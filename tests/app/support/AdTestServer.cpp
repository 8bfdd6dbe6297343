// Starting, finding and filling the advertisement test server.
#include "AdTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <cstdlib>
#include <stdexcept>

#include "SamplePictures.h"
#include "TempDir.h"

namespace lapora::testing {

namespace {

const QString kSource = LAPORA_SOURCE_DIR;
const QString kUser = "lapora";
const QString kPassword = "lapora-test";

[[noreturn]] void Fail(const QString& message) {
  throw std::runtime_error(message.toStdString());
}

QString Script() {
  return kSource + "/scripts/test-mariadb.sh";
}

// A server started for this process alone, stopped when the process ends.
struct TPrivateServer {
  brindex::testing::TempDir Dir;
  int Port = 0;
  // Runs the script's start command on a directory of its own, waiting up to 120 s, and takes the
  // script's trimmed standard output as the port; a timeout or a nonzero exit throws with the
  // script's error output.
  TPrivateServer() {
    QProcess start;
    start.start(Script(), {"start", QString::fromStdString(Dir / "mariadb")});
    if (!start.waitForFinished(120000) || start.exitCode() != 0) {
      Fail("test-mariadb.sh start failed: " + QString::fromLocal8Bit(start.readAllStandardError()));
    }
    Port = QString::fromLatin1(start.readAllStandardOutput()).trimmed().toInt();
  }
  // Stops the server through the same script, with both paths in single quotes; a failure is only
  // reported on standard error, because a destructor must not throw.
  ~TPrivateServer() {
    QString command =
        QString("'%1' stop '%2'").arg(Script(), QString::fromStdString(Dir / "mariadb"));
    if (std::system(command.toLocal8Bit().constData()) != 0) {
      std::fprintf(stderr, "stopping MariaDB failed\n");
    }
  }
};

// A connection to a database of the server, as the test user, on this thread.
class TSession {
 public:
  // Each session registers its Qt connection under a fresh UUID name, so sessions never share a
  // connection and the destructor can remove exactly this one; an empty database name connects
  // without a default database.
  explicit TSession(const QString& database)
      : FName("test-" + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QMYSQL", FName);
    db.setHostName("127.0.0.1");
    db.setPort(TAdTestServer::Port());
    db.setDatabaseName(database);
    db.setUserName(kUser);
    db.setPassword(kPassword);
    if (!db.open()) Fail("cannot connect to the test server: " + db.lastError().text());
  }
  ~TSession() {
    QSqlDatabase::database(FName, false).close();
    QSqlDatabase::removeDatabase(FName);
  }
  // Binds values in order to the "?" placeholders; a failed prepare or exec throws with the
  // statement text, and the returned query is positioned before its first row.
  QSqlQuery Run(const QString& sql, const QVariantList& values = {}) {
    QSqlQuery query(QSqlDatabase::database(FName, false));
    if (!query.prepare(sql)) Fail(sql + ": " + query.lastError().text());
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) Fail(sql + ": " + query.lastError().text());
    return query;
  }

 private:
  QString FName;
};

// Feeds the file to the mariadb client's standard input; --no-defaults keeps option files from
// changing the connection, and the load gets up to 60 s.
void LoadFile(const QString& database, const QString& file) {
  QProcess client;
  client.setStandardInputFile(file);
  client.start("mariadb",
               {"--no-defaults", "-h127.0.0.1", QString("-P%1").arg(TAdTestServer::Port()),
                "-u" + kUser, "-p" + kPassword, database});
  if (!client.waitForFinished(60000) || client.exitCode() != 0) {
    Fail("loading " + file + " failed: " + QString::fromLocal8Bit(client.readAllStandardError()));
  }
}

}  // namespace

int TAdTestServer::Port() {
  // Worked out once per process: the port file's number is used only if a loopback connection to
  // it succeeds within 2 s; otherwise the private server starts, and as a function-local static it
  // is stopped when the process ends.
  static const int port = [] {
    QString dir = qEnvironmentVariable("LAPORA_TEST_MARIADB", LAPORA_TEST_MARIADB);
    QFile file(dir + "/port");
    if (file.open(QIODevice::ReadOnly)) {
      int port = QString::fromLatin1(file.readAll()).trimmed().toInt();
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, quint16(port));
      if (probe.waitForConnected(2000)) return port;
    }
    static TPrivateServer server;
    return server.Port;
  }();
  return port;
}

TAdSettings TAdTestServer::NewDatabase() {
  static int counter = 0;
  // For example, the third call in process 4242 gives ads_4242_3; the DROP below clears a database
  // left by an earlier process with the same id.
  QString name = QString("ads_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
  {
    // The scope closes this session before the client loads the files.
    TSession server("");
    server.Run("DROP DATABASE IF EXISTS " + name);
    server.Run("CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
  }
  LoadFile(name, kSource + "/data/ads/schema.sql");
  LoadFile(name, kSource + "/data/ads/sample.sql");
  {
    TSession session(name);
    // The JPEG bytes go in as bound values, overwriting KEP of the sample rows with those keys.
    for (const auto& [key, jpeg] : SamplePictures()) {
      session.Run("UPDATE tbl_Hdetes SET KEP = ? WHERE AZON = ?", {jpeg, key});
    }
  }
  TAdSettings settings;
  settings.Host = "127.0.0.1";
  settings.Port = Port();
  settings.Database = name;
  settings.User = kUser;
  settings.Password = kPassword;
  settings.ProbeHost = "127.0.0.1";
  settings.ProbePort = Port();
  return settings;
}

void TAdTestServer::Exec(const TAdSettings& settings, const QString& sql) {
  TSession(settings.Database).Run(sql);
}

QVariant TAdTestServer::Value(const TAdSettings& settings, const QString& sql) {
  TSession session(settings.Database);
  QSqlQuery query = session.Run(sql);
  // Only the first column of the first row is read; an empty result gives an invalid QVariant.
  return query.next() ? query.value(0) : QVariant();
}

int FreePort() {
  QTcpServer server;
  // Listening on port 0 lets the system choose a free port; the server closes when it goes out of
  // scope, so nothing listens there afterwards.
  if (!server.listen(QHostAddress::LocalHost, 0)) Fail("no free loopback port");
  return server.serverPort();
}

}  // namespace lapora::testing
