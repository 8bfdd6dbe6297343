// Pages of the B+ tree: a view of one storage page held by a page site, with the items
// growing upward from a page-type offset and their directory growing downward from the
// page's end. Leaves and inner pages differ in their header and in what an item holds.
//
// Page layout (P = page size, all integers little-endian):
//   P - 2            16-bit item count n
//   P - 2 - 2k       16-bit end offset of item k - 1 (k = 1 .. n); item 0 starts at the
//                    page-type offset, item k at the end of item k - 1
//   leaf:   0 previous leaf (32-bit), 4 next leaf (32-bit, 0 = none), items from 8;
//           an item is a whole tree item
//   inner:  0 leftmost child (32-bit), items from 4; item k is a key followed by the
//           32-bit number of the child that holds keys from this key to the next one
//
// Invariant kept by every writer and checked by Load: the end offsets never decrease,
// start at or after the page-type offset and end before the directory; so every item
// address computed from the directory lies inside the page.
#pragma once

#include <cstdint>
#include <memory>

#include "BdxPageMan.h"
#include "BdxTreeBase.h"

namespace brindex {

class TBdxBPlusPage {
 public:
  TBdxBPlusPage(TBdxClientStorage& Storage, TBdxItemComparer& Comparer, int32_t TypeOffset);
  virtual ~TBdxBPlusPage() = default;
  TBdxBPlusPage(const TBdxBPlusPage&) = delete;
  TBdxBPlusPage& operator=(const TBdxBPlusPage&) = delete;

  // Maps the page and checks its directory (EBdxTreeCorrupt when it is inconsistent).
  void Load(int32_t PageNo);
  // Maps a new page (beyond the end or reused) and makes it an empty page of this kind.
  void Init(int32_t PageNo);
  void Unload();

  int32_t PageNo() const { return FPageNo; }
  bool IsLeaf() const { return FTypeOffset == 8; }
  int32_t TypeOffset() const { return FTypeOffset; }

  int32_t Count() const;
  int32_t ItemStart(int32_t Index) const;
  int32_t ItemEnd(int32_t Index) const;
  int32_t ItemSize(int32_t Index) const { return ItemEnd(Index) - ItemStart(Index); }
  const uint8_t* ItemPtr(int32_t Index) const { return FMem + ItemStart(Index); }
  // End of the last item (the page-type offset when empty).
  int32_t UsedEnd() const;
  // Bytes between the items and the directory, less the directory slot of one more item.
  int32_t FreeSpace() const;
  // (end of last item + 2 x count + 2) x 100 / page size.
  int32_t Fill() const;
  // The number of items not greater than Key (the index of the first greater item).
  int32_t Search(const uint8_t* Key, int32_t KeySize) const;

  int32_t ReadLink(int32_t Offset) const;
  void WriteLink(int32_t Offset, int32_t Value);
  void RemoveItem(int32_t Index);
  // Overwrites item Index with an item of the same size.
  void OverwriteItem(int32_t Index, const uint8_t* Item);
  // Inserts an item made of two parts at Index; the caller has checked the space.
  void InsertRaw(int32_t Index, const uint8_t* Part1, int32_t Size1, const uint8_t* Part2,
                 int32_t Size2);
  // Appends the items First .. Count - 1 of Source; the caller has checked the space.
  void AppendItems(const TBdxBPlusPage& Source, int32_t First);
  // Keeps the first NewCount items.
  void Truncate(int32_t NewCount);

  // The key size of an item (an inner item's key is its item without the child number).
  virtual int32_t GetKeySize(int32_t Index) const = 0;
  // Split: moves the items from index From on into the empty page NewPage.
  virtual void MoveItems(int32_t From, TBdxBPlusPage& NewPage) = 0;
  // Merge: appends all items of Right (an inner page first takes the separator key with
  // Right's leftmost child).
  virtual void TakeOver(TBdxBPlusPage& Right, const uint8_t* SepKey, int32_t SepKeySize) = 0;
  virtual bool CanInsert(int32_t KeySize) const = 0;
  virtual bool CanMerge(const TBdxBPlusPage& Right, int32_t SepKeySize) const = 0;
  virtual void InitializePage() = 0;
  // Inserts at Index a key (with its child number in an inner page).
  virtual void InsertKey(int32_t Index, const uint8_t* Key, int32_t KeySize, int32_t Child) = 0;

 protected:
  int32_t SlotOffset(int32_t Index) const { return FPageSize - 4 - 2 * Index; }
  void SetCount(int32_t Count);
  void Modify() { FSite->Modify(); }

  TBdxClientStorage* FStorage;
  TBdxItemComparer* FComparer;
  std::unique_ptr<TBdxStoragePageSite> FSite;
  uint8_t* FMem = nullptr;  // the page's bytes while it is mapped
  int32_t FPageNo = -1;
  int32_t FPageSize = 0;
  int32_t FTypeOffset;
  int32_t FMinItemSize;
};

class TBdxBPlusLeafPage : public TBdxBPlusPage {
 public:
  static constexpr int32_t kPrevOffset = 0;
  static constexpr int32_t kNextOffset = 4;

  TBdxBPlusLeafPage(TBdxClientStorage& Storage, TBdxItemComparer& Comparer)
      : TBdxBPlusPage(Storage, Comparer, 8) {}

  int32_t Prev() const { return ReadLink(kPrevOffset); }
  int32_t Next() const { return ReadLink(kNextOffset); }

  int32_t GetKeySize(int32_t Index) const override { return ItemSize(Index); }
  void MoveItems(int32_t From, TBdxBPlusPage& NewPage) override;
  void TakeOver(TBdxBPlusPage& Right, const uint8_t* SepKey, int32_t SepKeySize) override;
  bool CanInsert(int32_t KeySize) const override;
  bool CanMerge(const TBdxBPlusPage& Right, int32_t SepKeySize) const override;
  void InitializePage() override;
  void InsertKey(int32_t Index, const uint8_t* Key, int32_t KeySize, int32_t Child) override;
};

class TBdxBPlusInnerPage : public TBdxBPlusPage {
 public:
  TBdxBPlusInnerPage(TBdxClientStorage& Storage, TBdxItemComparer& Comparer)
      : TBdxBPlusPage(Storage, Comparer, 4) {}

  // Child 0 is the leftmost child, child k the one stored with item k - 1.
  int32_t Child(int32_t Index) const;
  void SetLeftmost(int32_t PageNo) { WriteLink(0, PageNo); }

  int32_t GetKeySize(int32_t Index) const override { return ItemSize(Index) - 4; }
  void MoveItems(int32_t From, TBdxBPlusPage& NewPage) override;
  void TakeOver(TBdxBPlusPage& Right, const uint8_t* SepKey, int32_t SepKeySize) override;
  bool CanInsert(int32_t KeySize) const override;
  bool CanMerge(const TBdxBPlusPage& Right, int32_t SepKeySize) const override;
  void InitializePage() override;
  void InsertKey(int32_t Index, const uint8_t* Key, int32_t KeySize, int32_t Child) override;
};

}  // namespace brindex
