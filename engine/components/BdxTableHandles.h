// Table handles of the handle interface: each names one engine cursor of a session over an
// open relation (a table or a query result), so that its position, order, range and filter
// are its own. Handles are 1 to 255, process-wide, first free slot.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "BdxCursor.h"

namespace brindex {

// What a handle holds besides its cursor: the session it belongs to, the filter text that
// can be switched off and on again, and the read position of a blob transfer.
struct TBdxTableHandle {
  int32_t SessHdl = 0;
  std::unique_ptr<TBdxCursor> Cursor;
  std::u16string FilterText;
  int32_t FilterFlags = 0;
  bool FilterActive = false;
  int32_t BlobReadPos = 0;
};

class TBdxTableHandleList {
 public:
  static constexpr int32_t kMaxHandles = 255;

  static TBdxTableHandleList& Instance();

  // A new handle for the cursor of session SessHdl: 1 to 255, or 0 when every handle is
  // taken.
  int32_t Add(int32_t SessHdl, std::unique_ptr<TBdxCursor> Cursor);
  // The handle's state, or null; it stays valid until the handle is deleted. Every
  // handle-interface call on a table asks this, so it reads a published copy of the slot
  // instead of taking the lock.
  TBdxTableHandle* Get(int32_t TableHdl) {
    if (TableHdl < 1 || TableHdl > kMaxHandles) return nullptr;
    return FPublished[static_cast<size_t>(TableHdl)].load(std::memory_order_acquire);
  }
  // Frees the cursor; false for an unknown handle.
  bool Delete(int32_t TableHdl);
  // Frees every cursor of the session (before its database closes).
  void DeleteSession(int32_t SessHdl);
  // Frees every cursor on relation RltnIdx of the session.
  void DeleteRelation(int32_t SessHdl, int RltnIdx);

 private:
  // Empties a slot (FLock held); the handle is freed by the caller outside the lock.
  std::unique_ptr<TBdxTableHandle> Take(size_t Slot);

  std::mutex FLock;  // guards FHandles; a leaf lock
  std::array<std::unique_ptr<TBdxTableHandle>, kMaxHandles + 1> FHandles;
  // The handles of FHandles, written under FLock, read without it.
  std::array<std::atomic<TBdxTableHandle*>, kMaxHandles + 1> FPublished{};
};

}  // namespace brindex
