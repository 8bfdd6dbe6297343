// The reachability probe: a TCP connect with a time-out, then a disconnect. Nothing is sent
// or received. Blocks the calling thread for at most the time-out (plus a name lookup).
#pragma once

#include <QString>

namespace lapora {

bool TcpReachable(const QString& host, int port, int timeoutMs = 2000);

}  // namespace lapora
