// The abstract tree of an index: items are opaque byte strings kept in key order in pages
// of a storage, ordered by a comparer that the owner supplies. Two organisations derive
// from it: the B+ tree (TBdxBPlusTree) and the classic B-tree (TBdxBTree).
#pragma once

#include <cstdint>
#include <memory>

#include "BdxPageMan.h"
#include "Exception.h"

namespace brindex {

// Orders the items of a tree. The owner keeps it alive as long as the tree.
class TBdxItemComparer {
 public:
  virtual ~TBdxItemComparer() = default;
  // Negative when X orders before Y, 0 when they are the same item, positive after.
  // The sizes are those stored with the items; an implementation must not read beyond.
  virtual int Compare(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize) = 0;
};

// A tree found inconsistent while it was read (a page, link or count out of range).
class EBdxTreeCorrupt : public Exception {
 public:
  using Exception::Exception;
};

// Results of the navigation operations.
constexpr int kTreeFound = 0;    // an item was returned
constexpr int kTreeNone = 1;     // there is no such item
constexpr int kTreeAbsent = -1;  // the given item is not in the tree (next, previous)

// Progress and item callbacks of bulk insertion: the item source fills Item (of
// ItemSize bytes) and returns false when there are no more items.
class TBdxItemSource {
 public:
  virtual ~TBdxItemSource() = default;
  virtual bool NextItem(uint8_t* Item, int32_t ItemSize) = 0;
};

// The operations every tree offers. Items are passed with their size; found items are
// copied into the caller's buffer (at most its size; bytes behind the item are zeroed).
// Storage failures raise EBdxPageManager, inconsistent pages EBdxTreeCorrupt; the index
// file turns both into its read and write errors.
class TBdxTreeBase {
 public:
  TBdxTreeBase(TBdxClientStorage& Storage, TBdxItemComparer& Comparer)
      : FStorage(&Storage), FComparer(&Comparer) {}
  virtual ~TBdxTreeBase() = default;
  TBdxTreeBase(const TBdxTreeBase&) = delete;
  TBdxTreeBase& operator=(const TBdxTreeBase&) = delete;

  virtual int16_t GetVersion() const = 0;
  virtual int32_t GetHeight() = 0;
  // The organisation's item count (B+ tree: its change counter; classic: an upper bound).
  virtual int32_t GetItemCount() = 0;
  // Where the tree header lies in page 0, and its size.
  virtual int32_t GetHeaderOffset() const = 0;
  virtual int32_t GetHeaderSize() const = 0;
  // The number of pages the tree's storage holds (page 0 included).
  virtual int32_t GetSize() = 0;
  virtual int32_t GetPageSize() const = 0;
  virtual int32_t CalcCapacity() = 0;
  // A tree of the same organisation and version over another storage (not opened).
  virtual std::unique_ptr<TBdxTreeBase> Clone(TBdxClientStorage& Storage) = 0;

  // Initialises an empty tree in the (new) storage.
  virtual void New(int32_t PageSize) = 0;
  // Reads the tree header and sets the storage's page size.
  virtual void Open() = 0;
  virtual void Preload() = 0;
  virtual void Flush() = 0;
  virtual void Undo() = 0;
  // Rereads the header after another session changed the storage.
  virtual void Update() = 0;
  virtual void UpdateDir() = 0;
  virtual void Close() = 0;
  // Walks all items in order: their number and the adjacent pairs out of order.
  virtual void Check(int32_t& ItemCount, int32_t& WrongSortCount) = 0;

  virtual int FindFirst(uint8_t* Item, int32_t MaxSize) = 0;
  virtual int FindLast(uint8_t* Item, int32_t MaxSize) = 0;
  virtual int FindNext(const uint8_t* Item, int32_t ItemSize, uint8_t* SuccItem,
                       int32_t SuccSize) = 0;
  virtual int FindPrev(const uint8_t* Item, int32_t ItemSize, uint8_t* PrevItem,
                       int32_t PrevSize) = 0;
  // The item itself, else the smallest greater one.
  virtual int Find(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                   int32_t FoundSize) = 0;
  // As Find, for searches that move forward like the probes of a join: a tree may answer
  // from the page of the item it returned last, when that page decides the answer, before
  // it searches from the root.
  virtual int FindNear(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                       int32_t FoundSize) {
    return Find(Item, ItemSize, FoundItem, FoundSize);
  }
  // The 1-based position of the item (0 when absent; an estimate in very large classic
  // trees).
  virtual int32_t CalcItemSequenceNo(const uint8_t* Item, int32_t ItemSize) = 0;
  // False when the same item is present already.
  virtual bool Insert(const uint8_t* Item, int32_t ItemSize) = 0;
  // False when the item is not present.
  virtual bool Delete(const uint8_t* Item, int32_t ItemSize) = 0;
  // Replaces Item by NewItem of the same size, which the caller knows to be absent. False
  // (nothing changed) when Item is not present. This one deletes and inserts; a tree may
  // overwrite the item where NewItem keeps its place in the order.
  virtual bool Replace(const uint8_t* Item, const uint8_t* NewItem, int32_t ItemSize);
  virtual void Clear() = 0;
  // Inserts the items of Source one after the other; returns how many were inserted.
  virtual int32_t BulkInsert(TBdxItemSource& Source, int32_t ItemSize);
  // As BulkInsert for items in ascending order; a tree may lay them out page by page.
  virtual int32_t LoadSorted(TBdxItemSource& Source, int32_t ItemSize) {
    return BulkInsert(Source, ItemSize);
  }

  int32_t Height() { return GetHeight(); }
  int32_t Size() { return GetSize(); }
  TBdxClientStorage& Storage() const { return *FStorage; }
  TBdxItemComparer& Comparer() const { return *FComparer; }

 protected:
  // Copies an item into a caller's buffer, zero-filling what lies behind it.
  static void CopyOut(const uint8_t* Item, int32_t ItemSize, uint8_t* Dest, int32_t DestSize);

  TBdxClientStorage* FStorage;
  TBdxItemComparer* FComparer;
};

// Raises EBdxTreeCorrupt with "<what> in <storage name>".
[[noreturn]] void RaiseTreeCorrupt(const TBdxClientStorage& Storage, const char* What);

}  // namespace brindex
