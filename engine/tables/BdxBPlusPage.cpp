// B+ tree pages: directory upkeep, binary search, and the split and merge moves of
// leaves and inner pages.
#include "BdxBPlusPage.h"

#include <cstring>

#include "qwMemory.h"

namespace brindex {

// Inner pages have type offset 4 and need at least 4 bytes per item, because each inner item ends
// in its child number. Leaves allow empty items.
TBdxBPlusPage::TBdxBPlusPage(TBdxClientStorage& Storage, TBdxItemComparer& Comparer,
                             int32_t TypeOffset)
    : FStorage(&Storage),
      FComparer(&Comparer),
      FSite(Storage.CreatePageSite()),
      FTypeOffset(TypeOffset),
      FMinItemSize(TypeOffset == 8 ? 0 : 4) {}

void TBdxBPlusPage::Load(int32_t PageNo) {
  // The page reads as unmapped until loading succeeds, so a throwing LoadPage leaves no stale
  // pointer.
  FPageNo = -1;
  FMem = nullptr;
  FSite->LoadPage(PageNo);
  FPageSize = FSite->PageSize();
  FMem = FSite->GetAddress(0);
  FPageNo = PageNo;
  // The directory must describe items that lie inside the page, in order.
  int32_t count = TqwMemory::ReadUInt16(FMem, size_t(FPageSize - 2));
  // The directory starts at limit. For example, with P = 4096 and 10 items, limit = 4074, and
  // every end offset must lie between the previous end plus the minimum item size and 4074.
  int32_t limit = FPageSize - 2 - 2 * count;
  // A count large enough for the directory to reach into the page header is corrupt.
  if (limit < FTypeOffset) {
    Unload();
    RaiseTreeCorrupt(*FStorage, "Invalid item count in a B+ tree page");
  }
  int32_t previous = FTypeOffset;
  for (int32_t k = 0; k < count; ++k) {
    int32_t end = TqwMemory::ReadUInt16(FMem, size_t(SlotOffset(k)));
    if (end < previous + FMinItemSize || end > limit) {
      Unload();
      RaiseTreeCorrupt(*FStorage, "Invalid item offset in a B+ tree page");
    }
    previous = end;
  }
}

void TBdxBPlusPage::Init(int32_t PageNo) {
  FPageNo = -1;
  FMem = nullptr;
  FSite->InitPage(PageNo);
  FPageSize = FSite->PageSize();
  FMem = FSite->GetAddress(0);
  FPageNo = PageNo;
  InitializePage();
}

void TBdxBPlusPage::Unload() {
  FSite->UnloadPage();
  FMem = nullptr;
  FPageNo = -1;
}

int32_t TBdxBPlusPage::Count() const {
  return TqwMemory::ReadUInt16(FMem, size_t(FPageSize - 2));
}

void TBdxBPlusPage::SetCount(int32_t Count) {
  TqwMemory::WriteUInt16(FMem, size_t(FPageSize - 2), uint16_t(Count));
}

int32_t TBdxBPlusPage::ItemStart(int32_t Index) const {
  return Index == 0 ? FTypeOffset : ItemEnd(Index - 1);
}

int32_t TBdxBPlusPage::ItemEnd(int32_t Index) const {
  return TqwMemory::ReadUInt16(FMem, size_t(SlotOffset(Index)));
}

int32_t TBdxBPlusPage::UsedEnd() const {
  int32_t count = Count();
  return count == 0 ? FTypeOffset : ItemEnd(count - 1);
}

// Example: a 4096-byte leaf with 3 items ending at 308 has 4096 - 6 - 308 - 2 = 3780 free bytes;
// the final 2 keep room for one more slot.
int32_t TBdxBPlusPage::FreeSpace() const {
  return FPageSize - 2 * Count() - UsedEnd() - 2;
}

int32_t TBdxBPlusPage::Fill() const {
  // For the same leaf, (308 + 6 + 2) x 100 / 4096 = 7 percent.
  return int32_t((int64_t(UsedEnd()) + 2 * Count() + 2) * 100 / FPageSize);
}

int32_t TBdxBPlusPage::Search(const uint8_t* Key, int32_t KeySize) const {
  int32_t low = 0;
  int32_t high = Count();
  while (low < high) {
    int32_t middle = (low + high) / 2;
    int32_t start = ItemStart(middle);
    int32_t keySize = GetKeySize(middle);
    // Equal keys move the search right, giving an upper bound. For example, keys 10, 20, 20 and 30
    // searched with 20 give 3. In an inner page this index is the child to descend into.
    if (FComparer->Compare(Key, KeySize, FMem + start, keySize) < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

int32_t TBdxBPlusPage::ReadLink(int32_t Offset) const {
  return TqwMemory::ReadInt32(FMem, size_t(Offset));
}

void TBdxBPlusPage::WriteLink(int32_t Offset, int32_t Value) {
  Modify();
  TqwMemory::WriteInt32(FMem, size_t(Offset), Value);
}

void TBdxBPlusPage::InsertRaw(int32_t Index, const uint8_t* Part1, int32_t Size1,
                              const uint8_t* Part2, int32_t Size2) {
  Modify();
  int32_t count = Count();
  int32_t size = Size1 + Size2;
  int32_t start = ItemStart(Index);
  int32_t usedEnd = UsedEnd();
  // Item bytes from the insertion point up to the used end move up by the new item's size.
  std::memmove(FMem + start + size, FMem + start, size_t(usedEnd - start));
  if (Size1 > 0) std::memcpy(FMem + start, Part1, size_t(Size1));
  if (Size2 > 0) std::memcpy(FMem + start + Size1, Part2, size_t(Size2));
  // The slots of items Index .. count - 1 move one slot down and grow by size.
  int32_t lowest = SlotOffset(count - 1);
  if (count > Index) {
    // Example: items end at 20 and 30, and 5 bytes are inserted at index 1. The old slot 1 moves
    // into slot 2 and grows to 35, and slot 1 becomes 25. With count = Index nothing moves, so
    // SlotOffset(-1), the count field, is never touched.
    std::memmove(FMem + lowest - 2, FMem + lowest, size_t(2 * (count - Index)));
    for (int32_t k = Index + 1; k <= count; ++k) {
      TqwMemory::WriteUInt16(FMem, size_t(SlotOffset(k)),
                             uint16_t(TqwMemory::ReadUInt16(FMem, size_t(SlotOffset(k))) + size));
    }
  }
  TqwMemory::WriteUInt16(FMem, size_t(SlotOffset(Index)), uint16_t(start + size));
  SetCount(count + 1);
}

void TBdxBPlusPage::OverwriteItem(int32_t Index, const uint8_t* Item) {
  Modify();
  // The item's current size is copied, so the new item must have exactly that size.
  std::memcpy(FMem + ItemStart(Index), Item, size_t(ItemSize(Index)));
}

void TBdxBPlusPage::RemoveItem(int32_t Index) {
  Modify();
  int32_t count = Count();
  int32_t start = ItemStart(Index);
  int32_t end = ItemEnd(Index);
  int32_t size = end - start;
  int32_t usedEnd = UsedEnd();
  std::memmove(FMem + start, FMem + end, size_t(usedEnd - end));
  // The freed tail and the last slot are zeroed, keeping every byte beyond the used end and
  // outside the directory zero.
  std::memset(FMem + usedEnd - size, 0, size_t(size));
  // The slots of items Index + 1 .. count - 1 move one slot up and shrink by size.
  for (int32_t k = Index + 1; k < count; ++k) {
    TqwMemory::WriteUInt16(FMem, size_t(SlotOffset(k - 1)),
                           uint16_t(TqwMemory::ReadUInt16(FMem, size_t(SlotOffset(k))) - size));
  }
  TqwMemory::WriteUInt16(FMem, size_t(SlotOffset(count - 1)), 0);
  SetCount(count - 1);
}

void TBdxBPlusPage::AppendItems(const TBdxBPlusPage& Source, int32_t First) {
  Modify();
  int32_t sourceCount = Source.Count();
  // Modify runs even when nothing is appended, so the page is marked changed in that case too.
  if (First >= sourceCount) return;
  int32_t count = Count();
  int32_t from = Source.ItemStart(First);
  int32_t bytes = Source.UsedEnd() - from;
  int32_t to = UsedEnd();
  std::memcpy(FMem + to, Source.FMem + from, size_t(bytes));
  for (int32_t k = First; k < sourceCount; ++k) {
    // End offsets are rebased onto this page. For example, source items starting at 100, appended
    // to a page whose used end is 8, turn an end of 130 into 38.
    int32_t end = Source.ItemEnd(k) - from + to;
    TqwMemory::WriteUInt16(FMem, size_t(SlotOffset(count + k - First)), uint16_t(end));
  }
  SetCount(count + sourceCount - First);
}

void TBdxBPlusPage::Truncate(int32_t NewCount) {
  Modify();
  int32_t count = Count();
  if (NewCount >= count) return;
  int32_t from = ItemStart(NewCount);
  int32_t usedEnd = UsedEnd();
  std::memset(FMem + from, 0, size_t(usedEnd - from));
  // The slots of the removed items are the lowest 2 x (count - NewCount) bytes of the directory.
  std::memset(FMem + SlotOffset(count - 1), 0, size_t(2 * (count - NewCount)));
  SetCount(NewCount);
}

// Leaves.

void TBdxBPlusLeafPage::MoveItems(int32_t From, TBdxBPlusPage& NewPage) {
  // The moved items are copied before truncation, because truncation zeroes them.
  NewPage.AppendItems(*this, From);
  Truncate(From);
  // The new leaf follows this one in the chain.
  NewPage.WriteLink(kPrevOffset, FPageNo);
  NewPage.WriteLink(kNextOffset, Next());
  WriteLink(kNextOffset, NewPage.PageNo());
}

void TBdxBPlusLeafPage::TakeOver(TBdxBPlusPage& Right, const uint8_t*, int32_t) {
  AppendItems(Right, 0);
  // The separator is not used for leaves; this leaf takes over Right's next link so the chain
  // skips Right.
  WriteLink(kNextOffset, Right.ReadLink(kNextOffset));
}

bool TBdxBPlusLeafPage::CanInsert(int32_t KeySize) const {
  return FreeSpace() >= KeySize + 2;
}

bool TBdxBPlusLeafPage::CanMerge(const TBdxBPlusPage& Right, int32_t) const {
  // The merge needs room for all of Right's item bytes plus one slot for each of its items.
  int32_t needed = Right.UsedEnd() - Right.TypeOffset() + 2 * Right.Count();
  return FreeSpace() >= needed;
}

void TBdxBPlusLeafPage::InitializePage() {
  Modify();
  // The whole page is zeroed, so the count is 0 and both links are 0, meaning no neighbour.
  std::memset(FMem, 0, size_t(FPageSize));
}

void TBdxBPlusLeafPage::InsertKey(int32_t Index, const uint8_t* Key, int32_t KeySize, int32_t) {
  InsertRaw(Index, Key, KeySize, nullptr, 0);
}

// Inner pages.

int32_t TBdxBPlusInnerPage::Child(int32_t Index) const {
  if (Index == 0) return ReadLink(0);
  // Child k is stored in the last 4 bytes of item k - 1.
  return TqwMemory::ReadInt32(FMem, size_t(ItemEnd(Index - 1) - 4));
}

void TBdxBPlusInnerPage::MoveItems(int32_t From, TBdxBPlusPage& NewPage) {
  // Item From goes up to the parent: its child becomes the new page's leftmost child.
  NewPage.WriteLink(0, Child(From + 1));
  NewPage.AppendItems(*this, From + 1);
  Truncate(From);
}

void TBdxBPlusInnerPage::TakeOver(TBdxBPlusPage& Right, const uint8_t* SepKey, int32_t SepKeySize) {
  // The separator from the parent comes back down, paired with Right's leftmost child, ahead of
  // Right's own items.
  InsertKey(Count(), SepKey, SepKeySize, Right.ReadLink(0));
  AppendItems(Right, 0);
}

bool TBdxBPlusInnerPage::CanInsert(int32_t KeySize) const {
  // Beyond the key, an inner item needs 4 bytes for its child number and 2 for its slot.
  return FreeSpace() >= KeySize + 6;
}

bool TBdxBPlusInnerPage::CanMerge(const TBdxBPlusPage& Right, int32_t SepKeySize) const {
  // Besides Right's items and slots, room is needed for the separator key, its child number and
  // its slot.
  int32_t needed = Right.UsedEnd() - Right.TypeOffset() + 2 * Right.Count() + SepKeySize + 8;
  return FreeSpace() >= needed;
}

void TBdxBPlusInnerPage::InitializePage() {
  Modify();
  std::memset(FMem, 0, size_t(FPageSize));
}

void TBdxBPlusInnerPage::InsertKey(int32_t Index, const uint8_t* Key, int32_t KeySize,
                                   int32_t Child) {
  uint8_t child[4];
  TqwMemory::WriteInt32(child, 0, Child);
  // The child number is written little-endian as the item's last 4 bytes, where Child reads it
  // back.
  InsertRaw(Index, Key, KeySize, child, 4);
}

}  // namespace brindex
