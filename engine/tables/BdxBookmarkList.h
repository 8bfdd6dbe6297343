// The engine's list of record numbers: a growable array whose slots hold a record number
// (live) or a value below 1 (a hole left by a deletion). Slot order is kept; Compress
// removes the holes, Sort orders the live entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindex {

class TBdxBookmarkList {
 public:
  explicit TBdxBookmarkList(int32_t Capacity = 0) { SetCapacity(Capacity); }

  int32_t Count() const { return FCount; }        // live entries
  int32_t Size() const { return FSize; }          // used slots, live or hole
  int32_t Capacity() const { return FCapacity; }  // allocated slots
  int32_t GetItem(int32_t Index) const { return FData.at(static_cast<size_t>(Index)); }
  // Writes a slot directly (the count is not adjusted).
  void SetItem(int32_t Index, int32_t RecNo) { FData.at(static_cast<size_t>(Index)) = RecNo; }
  int32_t operator[](int32_t Index) const { return GetItem(Index); }

  // Count and size 0; the capacity is kept.
  void Clear();
  // Grows to Capacity slots (a list without slots starts with 1024, whatever is asked).
  void SetCapacity(int32_t Capacity);
  // Append and InsertAt grow the list when it is full; EBdxEngine 171 when it already
  // holds kMaxBookmarks slots.
  void Append(int32_t RecNo);
  void InsertAt(int32_t Index, int32_t RecNo);
  // Index of the first slot holding RecNo, or -1 (also for RecNo below 1).
  int32_t Find(int32_t RecNo) const;
  // Makes a live slot inside the used range a hole; trailing holes leave the used range.
  void DeleteAt(int32_t Index);
  void Delete(int32_t RecNo) { DeleteAt(Find(RecNo)); }
  // Deletes RecNo when present, appends it otherwise.
  void Flip(int32_t RecNo);
  int32_t FindFirst() const;
  int32_t FindLast() const;
  // The next / previous live slot after / before Index; -1 outside the used range or none.
  int32_t FindNext(int32_t Index) const;
  int32_t FindPrev(int32_t Index) const;
  // The 0-based rank of RecNo among the live entries, -1 when absent.
  int32_t FindSequence(int32_t RecNo) const;
  void Compress();
  // Compresses, then orders the entries ascending.
  void Sort();
  void CopyFrom(const TBdxBookmarkList& Bookmarks);
  // The live entries in slot order as consecutive 32-bit little-endian integers
  // (Count() * 4 bytes).
  void WriteTo(void* Buffer) const;

  // The most slots a list holds: one per record of the largest table.
  static constexpr int32_t kMaxBookmarks = 2147483647;
  // The capacity after Capacity when the list grows: doubled, at least 1024, at most
  // kMaxBookmarks; EBdxEngine 171 when Capacity is kMaxBookmarks already.
  static int32_t GrownCapacity(int32_t Capacity);

 private:
  void Grow();
  void QuickSort(int32_t Low, int32_t High);

  int32_t FCount = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  std::vector<int32_t> FData;
};

}  // namespace brindex
