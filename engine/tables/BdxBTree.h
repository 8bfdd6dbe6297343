// The classic B-tree of order N: fixed-size items in every page, inner pages included;
// every page but the root holds N to 2N items, the root is always page 1, pages split
// and merge around their middle item and freed pages are kept in a list.
//
// Tree header at FOffset of page 0 (6 in index files from version 4, 0 before).
// From version 4, 24 bytes:
//   +0 32-bit page size     +4 16-bit key size    +6 16-bit item size
//   +8 16-bit height        +10 32-bit page count (pages 1 .. count hold the tree)
//   +14 16-bit order N      +16 16-bit capacity 2N +18 32-bit free-list head
//   +22 16 bits not used
// Up to version 3, 14 bytes of 16-bit fields: page size +0, key size +2, item size +4,
// height +6, page count +8, order +10, capacity +12; the free-list head is the last
// 16-bit word of page 0 (versions 1 and 2 keep no free list).
//
// Pages (page n = storage page n): from version 4 the leftmost child at 0 (32-bit, 0 in
// leaves), the 16-bit item count at 4, items from 6; up to version 3 the leftmost child
// at 0 (16-bit), the count at 2, items from 4. Item i (1-based) lies at data offset +
// (i - 1) x item size: the child that holds the keys between item i and item i + 1
// (32-bit from version 4, 16-bit before; 0 in leaves), then the key. A free page holds
// in its first word the negated number of the next free page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxTreeBase.h"

namespace brindex {

class TBdxBTree : public TBdxTreeBase {
 public:
  static constexpr int32_t kMinPageSize = 256;
  static constexpr int32_t kMaxLevels = 31;

  // Last internal error: none, corrupt page or item position, page read failure,
  // header write failure, invalid page size or order.
  enum : int {
    kTreeOk = 0,
    kTreeCorrupt = 1,
    kTreeReadError = 2,
    kTreeWriteError = 3,
    kTreeBadSize = 98
  };

  TBdxBTree(TBdxClientStorage& Storage, TBdxItemComparer& Comparer, int16_t Version,
            int32_t Offset);
  ~TBdxBTree() override;

  static int32_t GetMaxPageSize(int16_t Version);
  // The page size for a new index of that key size and capacity (used for both tree
  // organisations).
  static int32_t CalcPageSize(int16_t Version, int32_t MaxKeySize, int32_t Capacity);
  static int32_t MaxPageCount(int16_t Version);

  // The key size (bytes of an index entry); set before New.
  void SetItemSize(int32_t ItemSize);
  // The name used in error messages (the index name).
  void SetName(const std::u16string& Name) { FName = Name; }

  int16_t GetVersion() const override { return FVersion; }
  int32_t GetHeight() override { return FHeight; }
  int32_t GetItemCount() override { return GetMaxItemCount(); }
  int32_t GetHeaderOffset() const override { return FOffset; }
  int32_t GetHeaderSize() const override { return FVersion >= 4 ? 24 : 14; }
  int32_t GetSize() override { return FPageCount + 1; }
  int32_t GetPageSize() const override { return FPageSize; }
  int32_t CalcCapacity() override;
  std::unique_ptr<TBdxTreeBase> Clone(TBdxClientStorage& Storage) override;

  void New(int32_t PageSize) override;
  void Open() override;
  void Preload() override;
  void Flush() override;
  void Undo() override;
  void Update() override;
  void UpdateDir() override;
  void Close() override;
  void Check(int32_t& ItemCount, int32_t& WrongSortCount) override;

  int FindFirst(uint8_t* Item, int32_t MaxSize) override;
  int FindLast(uint8_t* Item, int32_t MaxSize) override;
  int FindNext(const uint8_t* Item, int32_t ItemSize, uint8_t* SuccItem, int32_t SuccSize) override;
  int FindPrev(const uint8_t* Item, int32_t ItemSize, uint8_t* PrevItem, int32_t PrevSize) override;
  int Find(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem, int32_t FoundSize) override;
  int FindNear(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
               int32_t FoundSize) override;
  int32_t CalcItemSequenceNo(const uint8_t* Item, int32_t ItemSize) override;
  bool Insert(const uint8_t* Item, int32_t ItemSize) override;
  bool Delete(const uint8_t* Item, int32_t ItemSize) override;
  void Clear() override;

  // Bytes directly behind the tree header in page 0.
  void ReadUserData(int32_t Offset, void* Data, int32_t Size);
  void WriteUserData(int32_t Offset, const void* Data, int32_t Size);

  // Page count x capacity: an upper bound of the item count.
  int32_t GetMaxItemCount();
  int32_t Order() const { return FOrder; }
  int32_t PageCapacity() const { return FPageCapacity; }
  int32_t KeySize() const { return FKeySize; }
  int32_t PageCount() const { return FPageCount; }
  int32_t FreeHead() const { return FFreeHead; }
  int TreeError() const { return FTreeError; }

 private:
  struct Level {
    std::unique_ptr<TBdxStoragePageSite> Site;
    int32_t PageNo = 0;
    int32_t Pos = 0;  // search position: last item not greater (0 = before item 1)
    uint8_t* Mem = nullptr;
  };

  void ComputeLayout();
  void ReadHeader();
  void WriteHeader();
  // The free-list head of versions that keep it behind the header fields ReadHeader reads.
  void ReadFreeHead();
  // Raises for a height, page count or free-list head that does not fit the storage.
  void CheckCounts();
  // Another client of the storage (another session of the process) may have changed the
  // tree since this one last looked: every operation first takes the height, page count
  // and free-list head as page 0 holds them (a change forgets the free-page map).
  void SeeChanges();
  // SeeChanges, and the storage's change count for the cursor (FChangeNow).
  void StartNavigation();
  // Find after StartNavigation.
  int FindFromRoot(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem, int32_t FoundSize);
  void UnloadPath();
  [[noreturn]] void Corrupt(const char* What, int Error = kTreeCorrupt);

  // Page access on the bytes of a mapped page.
  int32_t ReadPtr(const uint8_t* Mem, int32_t Offset) const;
  void WritePtr(uint8_t* Mem, int32_t Offset, int32_t Value) const;
  int32_t Count(const uint8_t* Mem) const;
  void SetCount(uint8_t* Mem, int32_t Count) const;
  int32_t ItemOffset(int32_t Index) const { return FDataOffset + (Index - 1) * FItemSize; }
  int32_t ChildOf(const uint8_t* Mem, int32_t Index) const {
    return Index == 0 ? ReadPtr(Mem, 0) : ReadPtr(Mem, ItemOffset(Index));
  }
  const uint8_t* KeyOf(const uint8_t* Mem, int32_t Index) const {
    return Mem + ItemOffset(Index) + FPtrSize;
  }
  // Work items in memory: a 32-bit child followed by the key.
  void ReadItem(const uint8_t* Mem, int32_t Index, uint8_t* Work) const;
  void WriteItem(uint8_t* Mem, int32_t Index, const uint8_t* Work) const;

  // Maps a path level (or a scratch site) to a tree page and checks its count.
  uint8_t* LoadLevel(int32_t LevelNo, int32_t PageNo);
  uint8_t* LoadSite(TBdxStoragePageSite& Site, int32_t PageNo, int32_t PathLevels);
  uint8_t* Modify(TBdxStoragePageSite& Site);
  // Binary search in a page: the last item not greater than Key, and whether it equals.
  int32_t SearchPage(const uint8_t* Mem, const uint8_t* Key, int32_t KeySize, bool& Found);
  // Descends from page 1; returns the level where the search ended.
  int32_t SearchPath(const uint8_t* Key, int32_t KeySize, bool& Found);
  int32_t DescendLeftmost(int32_t LevelNo, int32_t PageNo);
  int32_t DescendRightmost(int32_t LevelNo, int32_t PageNo);
  int ReturnKey(const uint8_t* Mem, int32_t Index, uint8_t* Dest, int32_t DestSize);
  // The item after (before) the one at FPath[LevelNo].Pos, whose path FPath[0 .. LevelNo]
  // leads to it: down to the leftmost (rightmost) leaf of its right (left) child, the
  // next (previous) item of a leaf, or up to the nearest separator. The path is left
  // leading to the item returned, which becomes the cursor.
  int StepNext(int32_t LevelNo, uint8_t* Dest, int32_t DestSize);
  int StepPrev(int32_t LevelNo, uint8_t* Dest, int32_t DestSize);
  // Makes the item at FPath[LevelNo].Pos the cursor when Result is kTreeFound.
  int Returned(int32_t LevelNo, int Result);
  // True when the cursor is still valid (its path mapped to the same pages and nothing
  // changed since); refreshes the path's page addresses.
  bool CursorValid();
  // True when the cursor is valid and its item is Item, so that a step can start there
  // instead of searching from the root.
  bool AtCursor(const uint8_t* Item, int32_t ItemSize);
  // Find answered from the leaf of the cursor and the separators next to it; kNotNear when
  // they do not decide it.
  static constexpr int kNotNear = -2;
  int FindInCursorLeaf(const uint8_t* Item, int32_t ItemSize, uint8_t* Dest, int32_t DestSize);

  bool DoInsert(const uint8_t* Item, int32_t ItemSize);
  bool DoDelete(const uint8_t* Item, int32_t ItemSize);
  void RepairUnderflow(int32_t LevelNo);
  // A page from the free list or a new one at the end. Raises when the free list loops or
  // leaves the tree.
  int32_t AllocatePage();
  // Puts a page at the head of the free list; raises when it is free already.
  void FreePage(int32_t PageNo);
  // The free page after PageNo in the list (0 at its end); raises for a link out of range.
  int32_t NextFreePage(int32_t PageNo);
  void LoadFreeList();
  void ForgetFreeList();
  // In-order walk; the visitor returns false to stop.
  template <class Visitor>
  bool Walk(int32_t PageNo, int32_t Depth, int32_t& Visited, Visitor& Visit);

  int16_t FVersion;
  int32_t FOffset;
  int32_t FHeightOffset = 0;
  int32_t FPageCountOffset = 0;
  int32_t FNextPageOffset = 0;  // free-list head; -1 when the version keeps none
  int32_t FPageSize = 0;
  int32_t FKeySize = 0;
  int32_t FItemSize = 0;
  int32_t FOrder = 0;
  int32_t FPageCapacity = 0;
  int32_t FPtrSize = 4;
  int32_t FItemCountOffset = 4;
  int32_t FDataOffset = 6;
  int32_t FHeight = 0;
  int32_t FPageCount = 0;
  int32_t FFreeHead = 0;
  int FTreeError = kTreeOk;
  std::u16string FName;
  std::unique_ptr<TBdxStoragePageSite> FHeaderPage;
  std::vector<Level> FPath;
  // The cursor: the item the last navigation returned lies at FPath[FCursorLevel].Pos,
  // and FPath[0 .. FCursorLevel] is the path to it. Every other use of the path (LoadLevel,
  // UnloadPath) ends it, and so does any change of the storage's pages (by this tree, by
  // another client of the storage or by dropped tiles): it is valid only while the
  // storage's change count is FCursorChange.
  int32_t FCursorLevel = -1;
  uint64_t FCursorChange = 0;
  // The storage's change count as the current navigation started.
  uint64_t FChangeNow = 0;
  std::unique_ptr<TBdxStoragePageSite> FScratch;   // neighbours and new pages
  std::unique_ptr<TBdxStoragePageSite> FLinkSite;  // free-list steps
  // The free pages as known since the header was last read (FFreePages[n] for page n);
  // valid only while FFreeListKnown, and kept by every allocation and release.
  bool FFreeListKnown = false;
  std::vector<bool> FFreePages;
  // Work items (child + key) and a buffer for the items of a page being split.
  std::vector<uint8_t> FWork[3];
  std::vector<uint8_t> FSplitBuffer;
};

}  // namespace brindex
