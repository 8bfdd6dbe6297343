// The advertisement server behind its worker thread.
#include "AdService.h"

#include "LaporaApplication.h"

namespace lapora {

TAdService::TAdService(const TAdSettings& settings)
    : FServer(std::make_unique<TAdServer>(settings)) {}

TAdService::~TAdService() {
  Close();
}

void TAdService::Close() {
  if (FClosed) return;
  FClosed = true;
  // The connection belongs to the worker thread, so it is closed there.
  TAdServer* server = FServer.get();
  FWorker.RunAndWait([server] { server->Close(); });
}

TAdService::TFailed TAdService::DefaultFailed() {
  return [](const QString& message) { ShowException(message); };
}

}  // namespace lapora
