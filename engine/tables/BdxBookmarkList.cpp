// The bookmark list: slots with holes, growth by doubling, compressing and sorting.
#include "BdxBookmarkList.h"

#include <algorithm>
#include <utility>

#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

namespace {
// When the capacity is 0, SetCapacity ignores the size it is asked for and uses this one.
constexpr int32_t kFirstCapacity = 1024;
}

// The buffer and its capacity are kept, and stale values past FSize are never read.
void TBdxBookmarkList::Clear() {
  FCount = 0;
  FSize = 0;
}

// Capacity only grows. New slots are zero, which reads as a hole.
void TBdxBookmarkList::SetCapacity(int32_t Capacity) {
  if (FCapacity == 0) {
    Capacity = kFirstCapacity;
  } else if (Capacity <= FCapacity) {
    return;
  }
  FCapacity = Capacity;
  FData.resize(static_cast<size_t>(FCapacity), 0);
}

// Throws error 171 once the limit is reached. Otherwise the size doubles, e.g. 1024 becomes 2048,
// capped at kMaxBookmarks.
int32_t TBdxBookmarkList::GrownCapacity(int32_t Capacity) {
  if (Capacity >= kMaxBookmarks) throw EBdxEngine(171, "bookmark list");
  if (Capacity < kFirstCapacity) return kFirstCapacity;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{Capacity} * 2, kMaxBookmarks));
}

void TBdxBookmarkList::Grow() {
  if (FSize < FCapacity) return;
  SetCapacity(GrownCapacity(FCapacity));
}

void TBdxBookmarkList::Append(int32_t RecNo) {
  Grow();
  // Duplicates are not checked. Flip is the caller that avoids them.
  FData[static_cast<size_t>(FSize)] = RecNo;
  ++FSize;
  ++FCount;
}

void TBdxBookmarkList::InsertAt(int32_t Index, int32_t RecNo) {
  // An index out of range is ignored without any error.
  if (Index < 0 || Index > FSize) return;
  Grow();
  for (int32_t i = FSize; i > Index; --i)
    FData[static_cast<size_t>(i)] = FData[static_cast<size_t>(i - 1)];
  FData[static_cast<size_t>(Index)] = RecNo;
  ++FSize;
  ++FCount;
}

int32_t TBdxBookmarkList::Find(int32_t RecNo) const {
  // Holes hold values below 1, so such a RecNo would match a hole.
  if (RecNo < 1) return -1;
  for (int32_t i = 0; i < FSize; ++i) {
    if (FData[static_cast<size_t>(i)] == RecNo) return i;
  }
  return -1;
}

// Leaves a hole and trims any trailing holes: in [5,0,7], deleting index 2 gives FSize 1. FCount
// counts only live entries.
void TBdxBookmarkList::DeleteAt(int32_t Index) {
  if (Index < 0 || Index >= FSize || FData[static_cast<size_t>(Index)] < 1) return;
  FData[static_cast<size_t>(Index)] = 0;
  --FCount;
  while (FSize > 0 && FData[static_cast<size_t>(FSize - 1)] < 1) --FSize;
}

// Toggles membership: a present record is removed, and a missing one is appended.
void TBdxBookmarkList::Flip(int32_t RecNo) {
  const int32_t index = Find(RecNo);
  if (index >= 0) {
    DeleteAt(index);
  } else {
    Append(RecNo);
  }
}

int32_t TBdxBookmarkList::FindFirst() const {
  for (int32_t i = 0; i < FSize; ++i) {
    if (FData[static_cast<size_t>(i)] != 0) return i;
  }
  return -1;
}

int32_t TBdxBookmarkList::FindLast() const {
  for (int32_t i = FSize - 1; i >= 0; --i) {
    if (FData[static_cast<size_t>(i)] != 0) return i;
  }
  return -1;
}

int32_t TBdxBookmarkList::FindNext(int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (int32_t i = Index + 1; i < FSize; ++i) {
    if (FData[static_cast<size_t>(i)] != 0) return i;
  }
  return -1;
}

int32_t TBdxBookmarkList::FindPrev(int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (int32_t i = Index - 1; i >= 0; --i) {
    if (FData[static_cast<size_t>(i)] != 0) return i;
  }
  return -1;
}

// Gives the rank among live entries: in [5,0,7], record 7 has rank 1.
int32_t TBdxBookmarkList::FindSequence(int32_t RecNo) const {
  if (RecNo < 1) return -1;
  int32_t rank = 0;
  for (int32_t i = 0; i < FSize; ++i) {
    const int32_t value = FData[static_cast<size_t>(i)];
    if (value == RecNo) return rank;
    if (value >= 1) ++rank;
  }
  return -1;
}

// When FSize equals FCount there are no holes. Otherwise the live entries move down in their
// order.
void TBdxBookmarkList::Compress() {
  if (FSize == FCount) return;
  int32_t to = 0;
  for (int32_t i = 0; i < FSize; ++i) {
    if (FData[static_cast<size_t>(i)] >= 1)
      FData[static_cast<size_t>(to++)] = FData[static_cast<size_t>(i)];
  }
  FSize = to;
  FCount = to;
}

void TBdxBookmarkList::Sort() {
  // Compressing first keeps holes out of the sorted range.
  Compress();
  if (FCount > 1) QuickSort(0, FCount - 1);
}

// Quicksort with the median of first, middle and last as pivot; recursion on the smaller
// part only, so the stack stays logarithmic.
void TBdxBookmarkList::QuickSort(int32_t Low, int32_t High) {
  // The loop stands in for the second recursive call.
  while (Low < High) {
    const int32_t middle = Low + (High - Low) / 2;
    int32_t a = FData[static_cast<size_t>(Low)], b = FData[static_cast<size_t>(middle)],
            c = FData[static_cast<size_t>(High)];
    // Median of three: with a=3, b=9, c=5 the pivot is 5.
    const int32_t pivot = (a < b) ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
    int32_t i = Low, j = High;
    while (i <= j) {
      while (FData[static_cast<size_t>(i)] < pivot) ++i;
      while (FData[static_cast<size_t>(j)] > pivot) --j;
      if (i <= j) {
        std::swap(FData[static_cast<size_t>(i)], FData[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Recursing into the smaller part keeps the stack depth logarithmic.
    if (j - Low < High - i) {
      QuickSort(Low, j);
      Low = i;
    } else {
      QuickSort(i, High);
      High = j;
    }
  }
}

// The copy comes out compacted, so holes in the source are dropped.
void TBdxBookmarkList::CopyFrom(const TBdxBookmarkList& Bookmarks) {
  Clear();
  for (int32_t i = 0; i < Bookmarks.FSize; ++i) {
    const int32_t value = Bookmarks.FData[static_cast<size_t>(i)];
    if (value >= 1) Append(value);
  }
}

// Writes 4 bytes per live entry in list order, so Buffer needs 4 * FCount bytes.
void TBdxBookmarkList::WriteTo(void* Buffer) const {
  size_t offset = 0;
  for (int32_t i = 0; i < FSize; ++i) {
    const int32_t value = FData[static_cast<size_t>(i)];
    if (value < 1) continue;
    TqwMemory::WriteInt32(Buffer, offset, value);
    offset += 4;
  }
}

}  // namespace brindex
