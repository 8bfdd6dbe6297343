// The session registry.
#include "BdxSession.h"

#include <algorithm>

namespace brindex {

TSessionList& TSessionList::Instance() {
  static TSessionList instance;
  return instance;
}

int32_t TSessionList::AddSession(std::unique_ptr<TBdxSession> Item) {
  TqwLock hold(FCriticalSection);
  auto empty = std::find(FSessions.begin(), FSessions.end(), nullptr);
  if (empty != FSessions.end()) {
    *empty = std::move(Item);
    return static_cast<int32_t>(empty - FSessions.begin()) + 1;
  }
  if (static_cast<int>(FSessions.size()) >= kMaxSessions) return -1;
  FSessions.push_back(std::move(Item));
  return static_cast<int32_t>(FSessions.size());
}

TBdxSession* TSessionList::Find(int32_t SessHdl) {
  if (SessHdl < 1 || SessHdl > static_cast<int32_t>(FSessions.size())) return nullptr;
  return FSessions[SessHdl - 1].get();
}

void TSessionList::DeleteSession(int32_t SessHdl) {
  TqwLock hold(FCriticalSection);
  if (!Find(SessHdl)) return;
  // Out of the slot first: a session that fails to uninitialise is still freed, and
  // nothing can find it half torn down.
  std::unique_ptr<TBdxSession> session = std::move(FSessions[SessHdl - 1]);
  session->Uninitialize();
}

TBdxSession* TSessionList::GetSession(int32_t SessHdl) {
  TqwLock hold(FCriticalSection);
  return Find(SessHdl);
}

bool TSessionList::ExistsSessionHdl(int32_t SessHdl) {
  TqwLock hold(FCriticalSection);
  return Find(SessHdl) != nullptr;
}

bool TSessionList::ValidSessionHdl(int32_t SessHdl) {
  TqwLock hold(FCriticalSection);
  TBdxSession* session = Find(SessHdl);
  return session && session->IsOpen();
}

int TSessionList::GetCount() {
  TqwLock hold(FCriticalSection);
  return static_cast<int>(std::count_if(FSessions.begin(), FSessions.end(),
                                        [](const auto& session) { return session != nullptr; }));
}

}  // namespace brindex
