// The in-memory sorter: byte records appended one by one, sorted by a caller-supplied
// order with a linked-list merge sort, then read back in order. Sorts nest through a stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxStack.h"

namespace brindex {

// One record: a copy of the caller's bytes. Elements live in the sorter's arena.
struct TBdxSortElement {
  uint8_t* Inhalt = nullptr;
  uint16_t Size = 0;
  TBdxSortElement* Rest = nullptr;  // next element in sorted order
  TBdxSortElement* Next = nullptr;  // next element in allocation order
};

// Start: first allocated element; Anfang: first in sorted order; Aktuell: the read
// cursor; Ende: the last appended element.
struct TBdxSortList {
  TBdxSortElement* Start = nullptr;
  TBdxSortElement* Anfang = nullptr;
  TBdxSortElement* Aktuell = nullptr;
  TBdxSortElement* Ende = nullptr;
};

// The order: true when the record X sorts before Y.
using TBdxSortLess = bool (*)(const void* X, const void* Y, int32_t Options, void* Param);

class TBdxSorter {
 public:
  static constexpr int32_t SortReserve = 20000;

  // Stack (not owned, may be null) is where nested sorts park the outer sort's state.
  explicit TBdxSorter(TBdxStack* Stack);
  TBdxSorter(const TBdxSorter&) = delete;
  TBdxSorter& operator=(const TBdxSorter&) = delete;
  ~TBdxSorter();

  // Saves SortList, SortVar and SortError on the stack (when there is one) and starts an
  // empty list; without a stack the current elements are freed.
  void InitSort();
  // Frees all elements and restores the state saved by the matching InitSort.
  void ExitSort();

  // Appends a copy of Size bytes (at most 65535); false when memory runs out.
  bool ToSort(const void* V, size_t Size);
  // Appends a 16-bit length and the UTF-16 code units (at most 32767 of them).
  bool WStrToSort(const std::u16string& WStr);

  // Sorts the list (order of equal elements not kept) and puts the cursor on the first.
  void SortStart(TBdxSortLess Less, int32_t Options, void* Param = nullptr);

  // Copies the element under the cursor into V (at most Capacity bytes), advances and
  // returns the element's size; at the end sets SortError to 1 and returns -1.
  int FromSort(void* V, size_t Capacity);
  // Reads a string element; false (SortError 1) at the end.
  bool WStrFromSort(std::u16string& WStr);

  void ToStart();
  bool SortEmpty() const { return SortList.Aktuell == nullptr; }
  void ClearSort();
  void InitSortVar(int32_t V) { SortVar = V; }

  TBdxSortList SortList;
  int32_t SortVar = 0;
  uint8_t SortError = 0;

 private:
  class Arena;

  Arena& Current() { return *FArenas.back(); }

  TBdxStack* FStack;
  // One arena per nesting level; the running sort's is the last.
  std::vector<std::unique_ptr<Arena>> FArenas;
};

}  // namespace brindex
