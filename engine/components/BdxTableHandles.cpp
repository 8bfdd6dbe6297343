// The process-wide table-handle list.
#include "BdxTableHandles.h"

#include <vector>

namespace brindex {

TBdxTableHandleList& TBdxTableHandleList::Instance() {
  static TBdxTableHandleList list;
  return list;
}

int32_t TBdxTableHandleList::Add(int32_t SessHdl, std::unique_ptr<TBdxCursor> Cursor) {
  // The handle is built before the lock is taken. Slot 0 is never handed out, so handles run 1 to
  // 255. When every slot is taken, the handle and its cursor are freed on return, after `hold` has
  // released the lock.
  auto handle = std::make_unique<TBdxTableHandle>();
  handle->SessHdl = SessHdl;
  handle->Cursor = std::move(Cursor);
  std::lock_guard<std::mutex> hold(FLock);
  for (int32_t number = 1; number <= kMaxHandles; ++number) {
    if (!FHandles[number]) {
      FHandles[number] = std::move(handle);
      // The slot is published with release only after FHandles owns it, so a lock-free Get that
      // acquires the pointer sees a fully built handle.
      FPublished[number].store(FHandles[number].get(), std::memory_order_release);
      return number;
    }
  }
  return 0;
}

std::unique_ptr<TBdxTableHandle> TBdxTableHandleList::Take(size_t Slot) {
  // The caller must hold FLock. The published copy is cleared before ownership moves out, so a new
  // Get cannot find the handle that is about to be freed.
  FPublished[Slot].store(nullptr, std::memory_order_release);
  return std::move(FHandles[Slot]);
}

bool TBdxTableHandleList::Delete(int32_t TableHdl) {
  if (TableHdl < 1 || TableHdl > kMaxHandles) return false;
  std::unique_ptr<TBdxTableHandle> handle;
  {
    std::lock_guard<std::mutex> hold(FLock);
    handle = Take(static_cast<size_t>(TableHdl));
  }
  // Freed outside the lock: the cursor unregisters from its relation.
  return handle != nullptr;
}

void TBdxTableHandleList::DeleteSession(int32_t SessHdl) {
  // `freed` is declared before `hold`, so the cursors are destroyed after the lock is released.
  // Slot 0 is also scanned, and it is always empty.
  std::vector<std::unique_ptr<TBdxTableHandle>> freed;
  std::lock_guard<std::mutex> hold(FLock);
  for (size_t slot = 0; slot < FHandles.size(); ++slot) {
    if (FHandles[slot] && FHandles[slot]->SessHdl == SessHdl) freed.push_back(Take(slot));
  }
}

void TBdxTableHandleList::DeleteRelation(int32_t SessHdl, int RltnIdx) {
  // Handles are collected the same way as in DeleteSession and are freed after the lock is
  // released.
  std::vector<std::unique_ptr<TBdxTableHandle>> freed;
  std::lock_guard<std::mutex> hold(FLock);
  for (size_t slot = 0; slot < FHandles.size(); ++slot) {
    TBdxTableHandle* handle = FHandles[slot].get();
    if (handle && handle->SessHdl == SessHdl && handle->Cursor->RltnIdx() == RltnIdx) {
      freed.push_back(Take(slot));
    }
  }
}

}  // namespace brindex
