// The session registry.
#include "BdxSession.h"

#include <algorithm>

namespace brindex {

TSessionList& TSessionList::Instance() {
  // C++ initialises a function-local static once, even when several threads make the first call at
  // the same time.
  static TSessionList instance;
  return instance;
}

int32_t TSessionList::AddSession(std::unique_ptr<TBdxSession> Item) {
  TqwLock hold(FCriticalSection);
  // A freed slot holds a moved-out null pointer and is reused before the vector grows. For
  // example, with handles 1 and 2 taken and 1 deleted, the next session gets handle 1 again. The
  // vector never shrinks, so its size stays within kMaxSessions and every slot has an FPublished
  // entry.
  auto empty = std::find(FSessions.begin(), FSessions.end(), nullptr);
  if (empty == FSessions.end()) {
    if (static_cast<int>(FSessions.size()) >= kMaxSessions) return -1;
    empty = FSessions.insert(FSessions.end(), nullptr);
  }
  *empty = std::move(Item);
  const auto slot = static_cast<size_t>(empty - FSessions.begin());
  // Published with release order only after the slot owns the session, so GetSession readers
  // without the lock see the stored pointer.
  FPublished[slot].store(empty->get(), std::memory_order_release);
  return static_cast<int32_t>(slot) + 1;
}

TBdxSession* TSessionList::Find(int32_t SessHdl) {
  // Bounded by the vector's size rather than kMaxSessions, because slots past it were never
  // created.
  if (SessHdl < 1 || SessHdl > static_cast<int32_t>(FSessions.size())) return nullptr;
  return FSessions[SessHdl - 1].get();
}

void TSessionList::DeleteSession(int32_t SessHdl) {
  TqwLock hold(FCriticalSection);
  if (!Find(SessHdl)) return;
  // Out of the slot first: a session that fails to uninitialise is still freed, and
  // nothing can find it half torn down.
  FPublished[static_cast<size_t>(SessHdl - 1)].store(nullptr, std::memory_order_release);
  std::unique_ptr<TBdxSession> session = std::move(FSessions[SessHdl - 1]);
  session->Uninitialize();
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
