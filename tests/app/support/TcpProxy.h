// A loopback TCP proxy in front of the test server, run by the test thread's event loop,
// so a test can make the server go away (Stop: every connection closed, new ones refused),
// come back (Resume) or stop answering (Silence: connections accepted, nothing passed on).
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

namespace lapora::testing {

class TTcpProxy : public QObject {
 public:
  explicit TTcpProxy(int targetPort) : FTargetPort(targetPort) {
    FServer.listen(QHostAddress::LocalHost, 0);
    FPort = FServer.serverPort();
    connect(&FServer, &QTcpServer::newConnection, this, &TTcpProxy::Accept);
  }

  int Port() const { return FPort; }

  void Stop() {
    FServer.close();
    for (auto& socket : FSockets) {
      if (socket) socket->abort();
    }
  }
  // Takes connections on the same port again.
  bool Resume() { return FServer.listen(QHostAddress::LocalHost, quint16(FPort)); }
  void Silence() { FSilent = true; }

 private:
  void Accept() {
    while (QTcpSocket* client = FServer.nextPendingConnection()) {
      FSockets.emplace_back(client);
      if (FSilent) continue;
      auto* upstream = new QTcpSocket(this);
      FSockets.emplace_back(upstream);
      upstream->connectToHost(QHostAddress::LocalHost, quint16(FTargetPort));
      auto pipe = [](QTcpSocket* from, QTcpSocket* to) {
        connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
        connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
      };
      pipe(client, upstream);
      pipe(upstream, client);
    }
  }

  QTcpServer FServer;
  int FTargetPort;
  int FPort = 0;
  bool FSilent = false;
  std::vector<QPointer<QTcpSocket>> FSockets;
};

}  // namespace lapora::testing
