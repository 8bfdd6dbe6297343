// The process-wide table-handle list and the cursors' change notification.
#include "BdxTableHandles.h"

#include <vector>

namespace brindex {

void TBdxTableCursor::RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) {
  TBdxAccessor::RecordDeleted(DeletedRecordNo, MovedRecordNo);
  if (FOnChange) FOnChange(DeletedRecordNo, MovedRecordNo);
}

TBdxTableHandleList& TBdxTableHandleList::Instance() {
  static TBdxTableHandleList list;
  return list;
}

int32_t TBdxTableHandleList::Add(std::unique_ptr<TBdxTableCursor> Cursor) {
  std::lock_guard<std::mutex> hold(FLock);
  for (int32_t handle = 1; handle <= kMaxHandles; ++handle) {
    if (!FCursors[handle]) {
      FCursors[handle] = std::move(Cursor);
      FPublished[handle].store(FCursors[handle].get(), std::memory_order_release);
      return handle;
    }
  }
  return 0;
}

std::unique_ptr<TBdxTableCursor> TBdxTableHandleList::Take(size_t Slot) {
  FPublished[Slot].store(nullptr, std::memory_order_release);
  return std::move(FCursors[Slot]);
}

bool TBdxTableHandleList::Delete(int32_t TableHdl) {
  if (TableHdl < 1 || TableHdl > kMaxHandles) return false;
  std::unique_ptr<TBdxTableCursor> cursor;
  {
    std::lock_guard<std::mutex> hold(FLock);
    cursor = Take(static_cast<size_t>(TableHdl));
  }
  // Freed outside the lock: the cursor unregisters from its relation.
  return cursor != nullptr;
}

void TBdxTableHandleList::DeleteSession(int32_t SessHdl) {
  std::vector<std::unique_ptr<TBdxTableCursor>> freed;
  std::lock_guard<std::mutex> hold(FLock);
  for (size_t slot = 0; slot < FCursors.size(); ++slot) {
    if (FCursors[slot] && FCursors[slot]->SessHdl() == SessHdl) freed.push_back(Take(slot));
  }
}

void TBdxTableHandleList::DeleteRelation(int32_t SessHdl, int RltnIdx) {
  std::vector<std::unique_ptr<TBdxTableCursor>> freed;
  std::lock_guard<std::mutex> hold(FLock);
  for (size_t slot = 0; slot < FCursors.size(); ++slot) {
    TBdxTableCursor* cursor = FCursors[slot].get();
    if (cursor && cursor->SessHdl() == SessHdl && cursor->GetRltnIdx() == RltnIdx) {
      freed.push_back(Take(slot));
    }
  }
}

}  // namespace brindex
