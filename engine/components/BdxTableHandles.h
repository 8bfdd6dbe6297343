// Table handles of the handle interface: each names one cursor of a session over an open
// relation (a table or a query result) with its own accessor, so that its position, order,
// range and filter are its own. Handles are 1 to 255, process-wide, first free slot.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BdxAccessor.h"

namespace brindex {

// The accessor of a table handle: it passes record deletions and moves on to the
// handle's change callback after keeping its own position.
class TBdxTableCursor : public TBdxAccessor {
 public:
  // Told (DeletedRecordNo, MovedRecordNo) after every deletion or move.
  using TChangeCallback = std::function<void(int32_t DeletedRecordNo, int32_t MovedRecordNo)>;

  TBdxTableCursor(TBdxRelation& Relation, int32_t SessHdl, std::u16string Name)
      : TBdxAccessor(Relation, std::move(Name)), FSessHdl(SessHdl) {}

  int32_t SessHdl() const { return FSessHdl; }
  void RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) override;

  TChangeCallback FOnChange;
  // The filter text and flags, kept so that the filter can be switched off and on.
  std::u16string FFilterText;
  int32_t FFilterFlags = 0;
  bool FFilterActive = false;
  // The blob being read by InitGetBlob / PerformGetBlob and its read position.
  int32_t FBlobReadPos = 0;

 private:
  int32_t FSessHdl;
};

class TBdxTableHandleList {
 public:
  static constexpr int32_t kMaxHandles = 255;

  static TBdxTableHandleList& Instance();

  // A new handle for the cursor: 1 to 255, or 0 when every handle is taken.
  int32_t Add(std::unique_ptr<TBdxTableCursor> Cursor);
  // The cursor of a handle, or null. Every handle-interface call on a table asks this, so
  // it reads a published copy of the slot instead of taking the lock.
  TBdxTableCursor* Get(int32_t TableHdl) {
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
  // Empties a slot (FLock held); the cursor is freed by the caller outside the lock.
  std::unique_ptr<TBdxTableCursor> Take(size_t Slot);

  std::mutex FLock;  // guards FCursors; a leaf lock
  std::array<std::unique_ptr<TBdxTableCursor>, kMaxHandles + 1> FCursors;
  // The cursors of FCursors, written under FLock, read without it.
  std::array<std::atomic<TBdxTableCursor*>, kMaxHandles + 1> FPublished{};
};

}  // namespace brindex
