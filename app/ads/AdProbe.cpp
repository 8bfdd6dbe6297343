// TCP reachability probe over QTcpSocket.
#include "AdProbe.h"

#include <QTcpSocket>

namespace lapora {

bool TcpReachable(const QString& host, int port, int timeoutMs) {
  if (host.isEmpty() || port <= 0 || port > 65535) return false;
  QTcpSocket socket;
  socket.connectToHost(host, quint16(port));
  bool connected = socket.waitForConnected(timeoutMs);
  // The connection is dropped at once; the result is only whether the connect succeeded within
  // timeoutMs.
  socket.abort();
  return connected;
}

}  // namespace lapora
