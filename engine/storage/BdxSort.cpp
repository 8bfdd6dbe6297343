// The sorter: elements are carved out of an arena per nesting level and sorted by
// splitting the list alternately and merging the sorted halves.
#include "BdxSort.h"

#include <cstring>
#include <new>

#include "BdxError.h"

namespace brindex {

// Bump allocation in chunks; freeing the arena frees every element of one sort.
class TBdxSorter::Arena {
 public:
  void* Allocate(size_t size) {
    size = (size + alignof(TBdxSortElement) - 1) & ~(alignof(TBdxSortElement) - 1);
    if (size > FFree) {
      size_t chunk = size > kChunkSize ? size : kChunkSize;
      FChunks.push_back(std::make_unique<uint8_t[]>(chunk));
      FNext = FChunks.back().get();
      FFree = chunk;
    }
    void* result = FNext;
    FNext += size;
    FFree -= size;
    return result;
  }
  void Clear() {
    FChunks.clear();
    FNext = nullptr;
    FFree = 0;
    Sorted.clear();
    ReadPos = 0;
  }

  // The elements in sorted order after SortStart, and the position of the read cursor in
  // it, so that reading can fetch the elements ahead of the cursor.
  std::vector<TBdxSortElement*> Sorted;
  size_t ReadPos = 0;

 private:
  static constexpr size_t kChunkSize = 64 * 1024;
  std::vector<std::unique_ptr<uint8_t[]>> FChunks;
  uint8_t* FNext = nullptr;
  size_t FFree = 0;
};

TBdxSorter::TBdxSorter(TBdxStack* Stack) : FStack(Stack) {
  FArenas.push_back(std::make_unique<Arena>());
}

TBdxSorter::~TBdxSorter() = default;

void TBdxSorter::InitSort() {
  if (FStack) {
    FStack->Push(&SortList, sizeof SortList);
    FStack->Push(&SortVar, sizeof SortVar);
    FStack->Push(&SortError, sizeof SortError);
    FArenas.push_back(std::make_unique<Arena>());
    SortList = {};
    SortError = 0;
  } else {
    ClearSort();
  }
}

void TBdxSorter::ExitSort() {
  ClearSort();
  // Only a level that InitSort saved is restored; an unmatched ExitSort just clears.
  if (FStack && FArenas.size() > 1) {
    FArenas.pop_back();
    FStack->Pop(&SortError, sizeof SortError);
    FStack->Pop(&SortVar, sizeof SortVar);
    FStack->Pop(&SortList, sizeof SortList);
  }
}

void TBdxSorter::ClearSort() {
  Current().Clear();
  SortList = {};
  SortError = 0;
}

bool TBdxSorter::ToSort(const void* V, size_t Size) {
  if (Size > 0xFFFF) throw EqwPreconditionFailed("Sort element larger than 65535 bytes");
  TBdxSortElement* element;
  try {
    void* memory = Current().Allocate(sizeof(TBdxSortElement) + Size);
    element = new (memory) TBdxSortElement;
  } catch (const std::bad_alloc&) {
    return false;
  }
  element->Inhalt = reinterpret_cast<uint8_t*>(element + 1);
  element->Size = static_cast<uint16_t>(Size);
  if (Size > 0) std::memcpy(element->Inhalt, V, Size);
  if (SortList.Ende) {
    SortList.Ende->Next = element;
    SortList.Ende->Rest = element;
  } else {
    SortList.Start = element;
    SortList.Anfang = element;
    SortList.Aktuell = element;
  }
  SortList.Ende = element;
  return true;
}

bool TBdxSorter::WStrToSort(const std::u16string& WStr) {
  if (WStr.size() > 0x7FFF) throw EqwPreconditionFailed("Sort string longer than 32767");
  std::vector<uint8_t> bytes(2 + WStr.size() * 2);
  uint16_t length = static_cast<uint16_t>(WStr.size());
  bytes[0] = static_cast<uint8_t>(length);
  bytes[1] = static_cast<uint8_t>(length >> 8);
  for (size_t i = 0; i < WStr.size(); ++i) {
    bytes[2 + 2 * i] = static_cast<uint8_t>(WStr[i]);
    bytes[3 + 2 * i] = static_cast<uint8_t>(WStr[i] >> 8);
  }
  return ToSort(bytes.data(), bytes.size());
}

namespace {

// The list's merge sort run over an array of element pointers: dealing alternately and
// merging with the same tie rule gives the same order as on the linked list, but every
// pass reads and writes the pointers in sequence instead of chasing links scattered over
// the arena, which kept large sorts far above n log n.
struct MergeSort {
  static constexpr size_t kAhead = 8;
  TBdxSortLess less;
  int32_t options;
  void* param;

  // Sorts Items[0, Count) in place; Scratch holds at least Count pointers.
  void Sort(TBdxSortElement** Items, size_t Count, TBdxSortElement** Scratch) const {
    if (Count < 2) return;
    // Deal: the first, third, fifth ... element to the first half of Scratch, the others
    // to its second half.
    const size_t firstCount = (Count + 1) / 2;
    for (size_t i = 0, j = 0; i < Count; i += 2, ++j) Scratch[j] = Items[i];
    for (size_t i = 1, j = firstCount; i < Count; i += 2, ++j) Scratch[j] = Items[i];
    TBdxSortElement** first = Scratch;
    TBdxSortElement** second = Scratch + firstCount;
    const size_t secondCount = Count - firstCount;
    Sort(first, firstCount, Items);
    Sort(second, secondCount, Items + firstCount);
    // Merge: the second list's head goes first only when it is strictly less.
    size_t a = 0, b = 0, out = 0;
    while (a < firstCount && b < secondCount) {
      // The elements compared next lie anywhere in the arena: fetch them ahead.
      if (a + kAhead < firstCount) __builtin_prefetch(first[a + kAhead]);
      if (b + kAhead < secondCount) __builtin_prefetch(second[b + kAhead]);
      if (less(second[b]->Inhalt, first[a]->Inhalt, options, param)) {
        Items[out++] = second[b++];
      } else {
        Items[out++] = first[a++];
      }
    }
    while (a < firstCount) Items[out++] = first[a++];
    while (b < secondCount) Items[out++] = second[b++];
  }
};

}  // namespace

void TBdxSorter::SortStart(TBdxSortLess Less, int32_t Options, void* Param) {
  std::vector<TBdxSortElement*>& items = Current().Sorted;
  items.clear();
  for (TBdxSortElement* element = SortList.Anfang; element; element = element->Rest) {
    items.push_back(element);
  }
  std::vector<TBdxSortElement*> scratch(items.size());
  MergeSort{Less, Options, Param}.Sort(items.data(), items.size(), scratch.data());
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (i + MergeSort::kAhead < items.size()) __builtin_prefetch(items[i + MergeSort::kAhead], 1);
    items[i]->Rest = items[i + 1];
  }
  if (!items.empty()) items.back()->Rest = nullptr;
  SortList.Anfang = items.empty() ? nullptr : items.front();
  ToStart();
  SortError = 0;
}

void TBdxSorter::ToStart() {
  SortList.Aktuell = SortList.Anfang;
  Current().ReadPos = 0;
}

int TBdxSorter::FromSort(void* V, size_t Capacity) {
  TBdxSortElement* element = SortList.Aktuell;
  if (!element) {
    SortError = 1;
    return -1;
  }
  Arena& arena = Current();
  if (arena.ReadPos < arena.Sorted.size() && arena.Sorted[arena.ReadPos] == element) {
    if (arena.ReadPos + MergeSort::kAhead < arena.Sorted.size()) {
      __builtin_prefetch(arena.Sorted[arena.ReadPos + MergeSort::kAhead]);
    }
    ++arena.ReadPos;
  }
  size_t count = element->Size < Capacity ? element->Size : Capacity;
  if (count > 0) std::memcpy(V, element->Inhalt, count);
  SortList.Aktuell = element->Rest;
  return element->Size;
}

bool TBdxSorter::WStrFromSort(std::u16string& WStr) {
  TBdxSortElement* element = SortList.Aktuell;
  if (!element) {
    SortError = 1;
    return false;
  }
  const uint8_t* bytes = element->Inhalt;
  size_t length = element->Size >= 2 ? static_cast<size_t>(bytes[0] | (bytes[1] << 8)) : 0;
  if (element->Size < 2 || length > (element->Size - 2u) / 2) {
    throw EqwPreconditionFailed("The sort element is not a string");
  }
  WStr.resize(length);
  for (size_t i = 0; i < length; ++i) {
    WStr[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
  }
  SortList.Aktuell = element->Rest;
  return true;
}

}  // namespace brindex
