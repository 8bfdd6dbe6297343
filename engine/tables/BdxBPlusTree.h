// The B+ tree: variable-size items in leaves chained in key order, inner pages that hold
// separator keys with child numbers, splits at the byte middle of a page and merges of
// underfilled pages. Used for the variable-size keys of level-6 indexes and for the
// records of B+ data files.
//
// Tree header, 22 bytes at the header offset of page 0 (6 in index files, 11 in B+ data
// files):
//   +0  32-bit page count (pages 0 .. count - 1 exist; the first ReservedPages pages
//       belong to the file's header, 1 in index files)
//   +4  16-bit height (0 = empty)
//   +6  32-bit root page
//   +10 32-bit head of the free-page list (0 = none; a free page's first 4 bytes hold
//       the next one)
//   +14 32-bit page size
//   +18 32-bit change counter: +1 for every insertion and deletion, kept by Clear
// Tree page n is storage page n; the page layout is in BdxBPlusPage.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BdxBPlusPage.h"
#include "BdxTreeBase.h"

namespace brindex {

class TBdxBPlusTree : public TBdxTreeBase {
 public:
  static constexpr int32_t kHeaderSize = 22;
  static constexpr int32_t kMinPageSize = 256;
  // End offsets are 16-bit, so a page holds at most 64 KB.
  static constexpr int32_t kMaxPageSize = 65536;
  static constexpr int32_t kMaxHeight = 32;

  // Offset: where the tree header lies in page 0. ReservedPages: pages before the
  // first tree page (page 0 and any further header pages of the file).
  TBdxBPlusTree(TBdxClientStorage& Storage, TBdxItemComparer& Comparer, int16_t Version,
                int32_t Offset, int32_t ReservedPages = 1);
  ~TBdxBPlusTree() override;

  // The largest item a page of that size takes (three items must fit a page).
  static int32_t MaxItemSize(int32_t PageSize);
  // The B+ tree's own page-size rule for a capacity: always 4096.
  static int32_t CalcPageSize(int16_t Version, int32_t MaxKeySize, int32_t Capacity);

  int16_t GetVersion() const override { return FVersion; }
  int32_t GetHeight() override { return FHeight; }
  int32_t GetItemCount() override { return int32_t(FCounter); }
  int32_t GetHeaderOffset() const override { return FOffset; }
  int32_t GetHeaderSize() const override { return kHeaderSize; }
  int32_t GetSize() override { return FPageCount; }
  int32_t GetPageSize() const override { return FPageSize; }
  int32_t CalcCapacity() override { return 2147483647; }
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
  // Answers from the leaf of the item returned last (or the leaf after it) when that leaf
  // holds an item less than Item and one not less; else as Find.
  int FindNear(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
               int32_t FoundSize) override;
  int32_t CalcItemSequenceNo(const uint8_t* Item, int32_t ItemSize) override;
  bool Insert(const uint8_t* Item, int32_t ItemSize) override;
  // Into an empty tree the items (ascending; equal neighbours are dropped, a smaller one
  // raises EBdxTreeCorrupt) are laid out page by page: full leaves in chain order, then
  // each inner level over the one below. A tree that holds items inserts one by one.
  int32_t LoadSorted(TBdxItemSource& Source, int32_t ItemSize) override;
  bool Delete(const uint8_t* Item, int32_t ItemSize) override;
  // In place when NewItem orders between the item's neighbours (and within the bounds
  // that the separators above its leaf set); otherwise by deletion and insertion.
  bool Replace(const uint8_t* Item, const uint8_t* NewItem, int32_t ItemSize) override;
  void Clear() override;

  int32_t RootPage() const { return FRoot; }
  int32_t FreeHead() const { return FFreeHead; }
  int32_t ReservedPages() const { return FReservedPages; }

 private:
  // The header's fields as stored at FOffset of page 0.
  struct THeader {
    int32_t PageCount, Height, Root, FreeHead, PageSize;
    uint32_t Counter;
    bool operator==(const THeader&) const = default;
  };
  THeader HeaderOnPage() const;  // of the page the header site holds
  void Adopt(const THeader& Header);
  void ReadHeader();
  void WriteHeader();
  // Raises EBdxTreeCorrupt for header fields that do not fit the storage.
  void CheckHeader();
  // Another client of the storage (another session of the process) may have changed the
  // tree since this one last looked: every operation first takes the header as page 0
  // holds it, so that it starts from the current root, height and page count.
  void SeeChanges();
  // SeeChanges, and the storage's change count for the cursor (FChangeNow).
  void StartNavigation();
  // Find after StartNavigation.
  int FindFromRoot(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem, int32_t FoundSize);
  void UnloadAll();
  // The page object of a path level, of the kind that level needs.
  TBdxBPlusPage& PathPage(int32_t Level);
  // Loads Page into a page object after checking that it is a tree page that the
  // current path does not hold above Level already.
  void LoadChecked(TBdxBPlusPage& Page, int32_t PageNo, int32_t Level);
  // Descends from the root to the leaf where Item belongs; FPos holds the positions.
  void Descend(const uint8_t* Item, int32_t ItemSize);
  TBdxBPlusLeafPage& Leaf() { return static_cast<TBdxBPlusLeafPage&>(*FPages[FHeight - 1]); }
  // The first or last non-empty leaf from a leaf on, along the chain; false when none.
  bool NextFilledLeaf(TBdxBPlusLeafPage& Leaf, int32_t PageNo);
  bool PrevFilledLeaf(TBdxBPlusLeafPage& Leaf, int32_t PageNo);
  int ReturnItem(const TBdxBPlusPage& Page, int32_t Index, uint8_t* Dest, int32_t DestSize);
  // The leaf holding the last returned item when Item is that item (byte for byte).
  TBdxBPlusLeafPage* CursorLeaf(const uint8_t* Item, int32_t ItemSize);
  bool IsItemAt(const TBdxBPlusPage& Page, int32_t Index, const uint8_t* Item, int32_t ItemSize);
  // Inserts a key (with a child in inner pages) at a position of a path level,
  // splitting pages upward as needed.
  void InsertAt(int32_t Level, int32_t Pos, const uint8_t* Key, int32_t KeySize, int32_t Child);
  // The index of the item at which a full page splits before a key of KeySize bytes is
  // inserted at Pos; both pages fit afterwards.
  int32_t ChooseSplit(const TBdxBPlusPage& Page, int32_t Pos, int32_t KeySize);
  // Removes item Index of the leaf on the current path and rebalances.
  void RemoveFromLeaf(int32_t Index);
  // Whether NewItem may take the place of item Index of the leaf on the current path.
  bool KeepsPlace(int32_t Index, const uint8_t* NewItem, int32_t ItemSize);
  void Rebalance(int32_t Level);
  int32_t AllocatePage();
  void FreePage(int32_t PageNo);
  TBdxBPlusLeafPage& AuxLeaf();
  TBdxBPlusPage& Scratch(bool Leaf, int Which);
  void CheckItemSize(int32_t ItemSize) const;

  int16_t FVersion;
  int32_t FOffset;
  int32_t FReservedPages;
  std::unique_ptr<TBdxStoragePageSite> FHeaderPage;
  // Header fields as last read or written.
  int32_t FPageCount = 0;
  int32_t FHeight = 0;
  int32_t FRoot = 0;
  int32_t FFreeHead = 0;
  int32_t FPageSize = 0;
  uint32_t FCounter = 0;
  // The current search path, one page per level from the root, with the position found
  // in each (inner: the child taken; leaf: the number of items not greater).
  std::vector<std::unique_ptr<TBdxBPlusPage>> FPages;
  std::vector<int32_t> FPos;
  // Pages used beside the path: new pages of splits, neighbours, leaf-chain steps.
  std::unique_ptr<TBdxBPlusPage> FScratch[2][2];
  std::unique_ptr<TBdxBPlusLeafPage> FAuxLeaf;
  std::vector<uint8_t> FKeyBuffer;
  // The leaf position of the item the last navigation returned (page 0: none). A walk
  // that goes on from that very item steps from here instead of searching again; every
  // change of the tree forgets it.
  int32_t FCursorPage = 0;
  int32_t FCursorIndex = 0;
  // The storage's change count when the cursor was set: steps and FindNear trust the
  // cursor's leaf only while no client of the storage changed or dropped a page since;
  // otherwise they search for the item from the root.
  uint64_t FCursorChange = 0;
  // The storage's change count as the current navigation started.
  uint64_t FChangeNow = 0;
};

}  // namespace brindex
