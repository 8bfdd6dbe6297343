// The classic B-tree: header forms by version, the search path from page 1, insertion
// with splits that keep the root at page 1, deletion with rotation and merging, the
// free-page list and in-order navigation. The formats are in BdxBTree.h.
#include "BdxBTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

namespace {

// True only for a positive value with exactly one bit set: value & (value - 1) clears the lowest
// set bit, so 4096 & 4095 is 0, while 0 is excluded by the first test.
bool IsPowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

}  // namespace

TBdxBTree::TBdxBTree(TBdxClientStorage& Storage, TBdxItemComparer& Comparer, int16_t Version,
                     int32_t Offset)
    : TBdxTreeBase(Storage, Comparer), FVersion(Version), FOffset(Offset) {
  // One path entry for every level from 0 to kMaxLevels; LoadLevel raises before any deeper level
  // is indexed.
  FPath.resize(kMaxLevels + 1);
}

TBdxBTree::~TBdxBTree() {
  UnloadPath();
}

// Versions 4 and above allow pages up to 2^24 bytes; earlier versions allow 16 KB.
int32_t TBdxBTree::GetMaxPageSize(int16_t Version) {
  return Version >= 4 ? 16777216 : 16384;
}

// Below version 4, page numbers are stored as 2-byte pointers that ReadPtr reads signed, so the
// limit stays under 32767.
int32_t TBdxBTree::MaxPageCount(int16_t Version) {
  return Version >= 4 ? 1073741822 : 32766;
}

// The item is the key plus the child pointer of the version. Starting at 4096, the page doubles
// until an item plus 8 bytes fits, then until 39 items fit, then until the estimate reaches twice
// Capacity; every loop stops at the version's maximum. Example, version 3, key 100, capacity
// 1,000,000: item 102, 4096 / 102 = 40, (4096 - 4) / 102 = 40 items, 40 * 65535 = 2,621,400 ≥
// 2,000,000, so the result is 4096.
int32_t TBdxBTree::CalcPageSize(int16_t Version, int32_t MaxKeySize, int32_t Capacity) {
  const int64_t item = int64_t(MaxKeySize) + (Version >= 4 ? 4 : 2);
  const int64_t header = Version >= 4 ? 6 : 4;
  const int64_t maxPage = GetMaxPageSize(Version);
  int64_t page = 4096;
  while (page < item + 8 && page < maxPage) page *= 2;
  while (page / item < 39 && page < maxPage) page *= 2;
  auto estimate = [&](int64_t size) {
    int64_t perPage = (size - header) / item;
    if (Version < 4) return perPage * 65535;
    // From version 4 on, any page that holds an item gives the capped maximum, so only the first
    // two loops decide.
    return std::min<int64_t>(perPage * 2147483647LL, 2147483647LL);
  };
  while (estimate(page) < 2 * int64_t(Capacity) && page < maxPage) page *= 2;
  return int32_t(page);
}

// Only the key size is kept here; the item size, order and capacity follow from it in
// ComputeLayout during New or Open.
void TBdxBTree::SetItemSize(int32_t ItemSize) {
  FKeySize = ItemSize;
}

int32_t TBdxBTree::CalcCapacity() {
  // Below version 4 the capacity is the page capacity times 65535, computed in 64 bits and clamped
  // to INT32_MAX.
  if (FVersion < 4) return int32_t(std::min<int64_t>(int64_t(FPageCapacity) * 65535, INT32_MAX));
  return FPageCapacity > 0 ? INT32_MAX : 0;
}

int32_t TBdxBTree::GetMaxItemCount() {
  // Pages times items per page, computed in 64 bits so large trees clamp instead of overflowing.
  return int32_t(std::min<int64_t>(int64_t(FPageCount) * FPageCapacity, INT32_MAX));
}

std::unique_ptr<TBdxTreeBase> TBdxBTree::Clone(TBdxClientStorage& Storage) {
  // The copy gets the version, offset, key size and name only; it has no header page or layout
  // until New or Open is called on it.
  auto copy = std::make_unique<TBdxBTree>(Storage, *FComparer, FVersion, FOffset);
  copy->FKeySize = FKeySize;
  copy->FName = FName;
  return copy;
}

void TBdxBTree::Corrupt(const char* What, int Error) {
  // The error code is recorded before raising, so callers that catch the exception can still read
  // FTreeError.
  FTreeError = Error;
  RaiseTreeCorrupt(*FStorage, What);
}

// Layout and header.

void TBdxBTree::ComputeLayout() {
  // Version 4 and above: 4-byte child pointers, the item count at byte 4 and items from byte 6.
  // Earlier versions: 2-byte pointers, the count at byte 2 and items from byte 4.
  bool wide = FVersion >= 4;
  FPtrSize = wide ? 4 : 2;
  FItemCountOffset = wide ? 4 : 2;
  FDataOffset = wide ? 6 : 4;
  FHeightOffset = FOffset + (wide ? 8 : 6);
  FPageCountOffset = FOffset + (wide ? 10 : 8);
  // Version 4 keeps the free-list head in the tree header at +18, version 3 in the last two bytes
  // of page 0, and older versions keep no free list (-1).
  FNextPageOffset = wide ? FOffset + 18 : (FVersion == 3 ? FPageSize - 2 : -1);
  FItemSize = FKeySize + FPtrSize;
  // N is half the number of whole items that fit after the data offset. Example: page 4096,
  // version 4, key 100: item 104, 4090 / 104 = 39, so N = 19 and the capacity is 38.
  int32_t order = FItemSize > 0 ? ((FPageSize - FDataOffset) / FItemSize) / 2 : 0;
  // The item count is a 16-bit field.
  FOrder = std::min(order, 32767);
  FPageCapacity = 2 * FOrder;
  // The work buffers hold the in-memory form of an item, a 4-byte child number followed by the
  // key, whatever the pointer width on the page.
  for (auto& work : FWork) work.assign(size_t(4 + std::max(FKeySize, 0)), 0);
}

// Any cached free-page map is dropped, because the list on disk may differ from the one it
// described.
void TBdxBTree::ReadHeader() {
  ForgetFreeList();
  TBdxStoragePageSite& page = *FHeaderPage;
  page.LoadPage(0);
  if (FVersion >= 4) {
    FPageSize = page.ReadInt32(FOffset);
    FKeySize = uint16_t(page.ReadInt16(FOffset + 4));
    FHeight = uint16_t(page.ReadInt16(FOffset + 8));
    FPageCount = page.ReadInt32(FOffset + 10);
    FFreeHead = page.ReadInt32(FOffset + 18);
  } else {
    FPageSize = uint16_t(page.ReadInt16(FOffset));
    FKeySize = uint16_t(page.ReadInt16(FOffset + 2));
    FHeight = uint16_t(page.ReadInt16(FOffset + 6));
    FPageCount = uint16_t(page.ReadInt16(FOffset + 8));
    FFreeHead = 0;
  }
}

// The derived item size, order and capacity are written along with the other fields, so that Open
// can check them against the key size and page size.
void TBdxBTree::WriteHeader() {
  TBdxStoragePageSite& page = *FHeaderPage;
  try {
    if (FVersion >= 4) {
      page.WriteInt32(FOffset, FPageSize);
      page.WriteInt16(FOffset + 4, int16_t(FKeySize));
      page.WriteInt16(FOffset + 6, int16_t(FItemSize));
      page.WriteInt16(FOffset + 8, int16_t(FHeight));
      page.WriteInt32(FOffset + 10, FPageCount);
      page.WriteInt16(FOffset + 14, int16_t(FOrder));
      page.WriteInt16(FOffset + 16, int16_t(FPageCapacity));
      page.WriteInt32(FOffset + 18, FFreeHead);
      page.WriteInt16(FOffset + 22, 0);
    } else {
      page.WriteInt16(FOffset, int16_t(FPageSize));
      page.WriteInt16(FOffset + 2, int16_t(FKeySize));
      page.WriteInt16(FOffset + 4, int16_t(FItemSize));
      page.WriteInt16(FOffset + 6, int16_t(FHeight));
      page.WriteInt16(FOffset + 8, int16_t(FPageCount));
      page.WriteInt16(FOffset + 10, int16_t(FOrder));
      page.WriteInt16(FOffset + 12, int16_t(FPageCapacity));
      // Only version 3 has a place for the free head; versions 1 and 2 write none.
      if (FNextPageOffset >= 0) page.WriteInt16(FNextPageOffset, int16_t(FFreeHead));
    }
  } catch (...) {
    // A failed write marks the tree with kTreeWriteError and passes the original exception on.
    FTreeError = kTreeWriteError;
    throw;
  }
}

void TBdxBTree::UnloadPath() {
  // The cursor is dropped whenever the path is released, so no later step trusts pages that are no
  // longer loaded.
  FCursorLevel = -1;
  for (auto& level : FPath) {
    // Sites stay allocated for reuse; only their pages are released.
    if (level.Site) level.Site->UnloadPage();
    level.Mem = nullptr;
    level.PageNo = 0;
  }
  if (FScratch) FScratch->UnloadPage();
  if (FLinkSite) FLinkSite->UnloadPage();
}

void TBdxBTree::New(int32_t PageSize) {
  FTreeError = kTreeOk;
  // The page size must be a power of two between kMinPageSize and the version's maximum.
  if (PageSize < kMinPageSize || PageSize > GetMaxPageSize(FVersion) || !IsPowerOfTwo(PageSize)) {
    FTreeError = kTreeBadSize;
    throw Exception("Invalid page size or order for a B-tree");
  }
  FPageSize = PageSize;
  ComputeLayout();
  // An order of 0 means that two items do not fit the data area, for example when the key is
  // larger than half the page.
  if (FOrder == 0 || FKeySize <= 0) {
    FTreeError = kTreeBadSize;
    throw Exception("Invalid page size or order for a B-tree");
  }
  UnloadPath();
  FStorage->SetPageSize(PageSize);
  FHeaderPage = FStorage->CreatePageSite();
  // Storage holds only page 0, the header page; tree pages are numbered from 1, so a page count of
  // 0 means that no tree page exists yet.
  FHeaderPage->InitPage(0);
  FStorage->SetPageCount(1);
  FHeight = 0;
  FPageCount = 0;
  FFreeHead = 0;
  ForgetFreeList();
  // The split buffer holds capacity + 1 items in work form, the full page plus the item that
  // overflows it.
  FSplitBuffer.assign(size_t(FPageCapacity + 1) * size_t(4 + FKeySize), 0);
  WriteHeader();
}

void TBdxBTree::Open() {
  FTreeError = kTreeOk;
  UnloadPath();
  if (!FHeaderPage) FHeaderPage = FStorage->CreatePageSite();
  ReadHeader();
  // These derived fields are read back only to check that they agree with the page and key sizes.
  int32_t storedItemSize, storedOrder, storedCapacity;
  TBdxStoragePageSite& page = *FHeaderPage;
  if (FVersion >= 4) {
    storedItemSize = uint16_t(page.ReadInt16(FOffset + 6));
    storedOrder = uint16_t(page.ReadInt16(FOffset + 14));
    storedCapacity = uint16_t(page.ReadInt16(FOffset + 16));
  } else {
    storedItemSize = uint16_t(page.ReadInt16(FOffset + 4));
    storedOrder = uint16_t(page.ReadInt16(FOffset + 10));
    storedCapacity = uint16_t(page.ReadInt16(FOffset + 12));
  }
  // The page size is validated before ComputeLayout uses it to derive the order.
  if (FPageSize < kMinPageSize || FPageSize > GetMaxPageSize(FVersion) ||
      !IsPowerOfTwo(FPageSize) || FKeySize <= 0) {
    Corrupt("Invalid B-tree page size", kTreeBadSize);
  }
  ComputeLayout();
  // The stored order is taken when it is consistent: N >= 1, capacity 2N, and 2N items
  // fit a page.
  if (storedItemSize != FItemSize || storedOrder < 1 || storedCapacity != 2 * storedOrder ||
      int64_t(FDataOffset) + int64_t(storedCapacity) * FItemSize > FPageSize) {
    Corrupt("Invalid B-tree order", kTreeBadSize);
  }
  // The stored order and capacity are kept rather than the ones just computed.
  FOrder = storedOrder;
  FPageCapacity = storedCapacity;
  // Page 0 is loaded again after the storage takes the stored page size, so the site holds it at
  // that size.
  FHeaderPage->UnloadPage();
  FStorage->SetPageSize(FPageSize);
  FHeaderPage->LoadPage(0);
  ReadFreeHead();
  CheckCounts();
  FSplitBuffer.assign(size_t(FPageCapacity + 1) * size_t(4 + FKeySize), 0);
}

void TBdxBTree::ReadFreeHead() {
  if (FNextPageOffset >= 0) {
    // Version 3 reads its 2-byte head unsigned.
    FFreeHead = FVersion >= 4 ? FHeaderPage->ReadInt32(FNextPageOffset)
                              : uint16_t(FHeaderPage->ReadInt16(FNextPageOffset));
  }
}

void TBdxBTree::CheckCounts() {
  // Free pages are tree pages, so the head can be at most the page count; a nonzero height needs
  // at least root page 1.
  if (FPageCount < 0 || FPageCount > MaxPageCount(FVersion) || FHeight > kMaxLevels ||
      (FHeight > 0 && FPageCount < 1) || FFreeHead < 0 || FFreeHead > FPageCount) {
    Corrupt("Invalid B-tree header");
  }
  // Storage must hold page 0 plus every tree page 1 .. FPageCount.
  if (FStorage->GetPageCount() < FPageCount + 1) Corrupt("B-tree pages missing", kTreeReadError);
}

// A header that matches the cached fields costs nothing more; otherwise the fields are adopted and
// the free-page map is dropped, because it may describe a list that another client has changed.
void TBdxBTree::SeeChanges() {
  if (!FHeaderPage) return;
  // Page 0 stays mapped between operations, so that this costs a few reads and no lock
  // unless the header changed.
  if (FHeaderPage->PageNo() != 0) FHeaderPage->LoadPage(0);
  // Every header field lies inside the page: pages have at least kMinPageSize bytes.
  const uint8_t* page = FHeaderPage->GetAddress(0);
  const bool wide = FVersion >= 4;
  const int32_t height = TqwMemory::ReadUInt16(page, size_t(FHeightOffset));
  const int32_t pageCount = wide ? TqwMemory::ReadInt32(page, size_t(FPageCountOffset))
                                 : TqwMemory::ReadUInt16(page, size_t(FPageCountOffset));
  int32_t freeHead = FFreeHead;
  if (FNextPageOffset >= 0) {
    freeHead = wide ? TqwMemory::ReadInt32(page, size_t(FNextPageOffset))
                    : TqwMemory::ReadUInt16(page, size_t(FNextPageOffset));
  }
  // Only height, page count and free head are compared; the page size and order are fixed after
  // Open.
  if (height == FHeight && pageCount == FPageCount && freeHead == FFreeHead) return;
  ForgetFreeList();
  FHeight = height;
  FPageCount = pageCount;
  FFreeHead = freeHead;
  CheckCounts();
}

void TBdxBTree::StartNavigation() {
  SeeChanges();
  // The change count taken here is stamped on the cursor by Returned and compared by CursorValid.
  FChangeNow = FStorage->ChangeCount();
}

void TBdxBTree::Close() {
  UnloadPath();
  // Dropping the header site means any later operation needs Open or New first.
  FHeaderPage.reset();
}

void TBdxBTree::Flush() {
  FStorage->Flush();
}

void TBdxBTree::Undo() {
  // After the storage rolls back, page 0 may hold an earlier header, so Open reads and checks it
  // again.
  UnloadPath();
  FStorage->Undo();
  Open();
}

void TBdxBTree::Update() {
  UnloadPath();
  FStorage->Invalidate();
  Open();
}

void TBdxBTree::UpdateDir() {
  FStorage->UpdateDir();
}

void TBdxBTree::Preload() {
  // Every page 1 .. FPageCount is read once, free pages included, through a single site.
  auto site = FStorage->CreatePageSite();
  for (int32_t page = 1; page <= FPageCount; ++page) site->LoadPage(page);
}

void TBdxBTree::Clear() {
  UnloadPath();
  // The header is reset and written before the storage shrinks back to page 0 alone.
  FPageCount = 0;
  FHeight = 0;
  FFreeHead = 0;
  ForgetFreeList();
  WriteHeader();
  FStorage->SetPageCount(1);
}

void TBdxBTree::ReadUserData(int32_t Offset, void* Data, int32_t Size) {
  FHeaderPage->LoadPage(0);
  // User data starts right after this tree's header in page 0; Offset is relative to that point.
  FHeaderPage->CopyTo(FOffset + GetHeaderSize() + Offset, Data, 0, Size);
}

void TBdxBTree::WriteUserData(int32_t Offset, const void* Data, int32_t Size) {
  FHeaderPage->LoadPage(0);
  FHeaderPage->CopyFrom(Data, 0, FOffset + GetHeaderSize() + Offset, Size);
}

// Pages.

int32_t TBdxBTree::ReadPtr(const uint8_t* Mem, int32_t Offset) const {
  // Two-byte pointers are read signed, so the negated links stored in free pages come back
  // negative.
  return FPtrSize == 4 ? TqwMemory::ReadInt32(Mem, size_t(Offset))
                       : TqwMemory::ReadInt16(Mem, size_t(Offset));
}

void TBdxBTree::WritePtr(uint8_t* Mem, int32_t Offset, int32_t Value) const {
  if (FPtrSize == 4) {
    TqwMemory::WriteInt32(Mem, size_t(Offset), Value);
  } else {
    TqwMemory::WriteInt16(Mem, size_t(Offset), int16_t(Value));
  }
}

int32_t TBdxBTree::Count(const uint8_t* Mem) const {
  // The 16-bit count sits right after the leftmost child pointer that occupies the first FPtrSize
  // bytes of a page.
  return TqwMemory::ReadUInt16(Mem, size_t(FItemCountOffset));
}

void TBdxBTree::SetCount(uint8_t* Mem, int32_t Count) const {
  TqwMemory::WriteUInt16(Mem, size_t(FItemCountOffset), uint16_t(Count));
}

void TBdxBTree::ReadItem(const uint8_t* Mem, int32_t Index, uint8_t* Work) const {
  // Converts item Index to work form: its child pointer widened to 4 bytes, then the FKeySize key
  // bytes.
  TqwMemory::WriteInt32(Work, 0, ChildOf(Mem, Index));
  std::memcpy(Work + 4, KeyOf(Mem, Index), size_t(FKeySize));
}

void TBdxBTree::WriteItem(uint8_t* Mem, int32_t Index, const uint8_t* Work) const {
  // The reverse of ReadItem: the 4-byte child is narrowed to the page's pointer width at the
  // item's offset, and the key follows it.
  WritePtr(Mem, ItemOffset(Index), TqwMemory::ReadInt32(Work, 0));
  std::memcpy(Mem + ItemOffset(Index) + FPtrSize, Work + 4, size_t(FKeySize));
}

uint8_t* TBdxBTree::LoadSite(TBdxStoragePageSite& Site, int32_t PageNo, int32_t PathLevels) {
  // Page numbers outside 1 .. FPageCount are rejected before any load.
  if (PageNo < 1 || PageNo > FPageCount) Corrupt("Invalid B-tree page number");
  // A page that already sits on one of the first PathLevels levels through another site would make
  // the path loop back on itself.
  for (int32_t level = 0; level < PathLevels && level <= kMaxLevels; ++level) {
    if (FPath[size_t(level)].Mem && FPath[size_t(level)].PageNo == PageNo &&
        FPath[size_t(level)].Site.get() != &Site) {
      Corrupt("B-tree page referenced twice on one path");
    }
  }
  try {
    Site.LoadPage(PageNo);
  } catch (const EBdxPageManager&) {
    FTreeError = kTreeReadError;
    throw;
  }
  uint8_t* mem = Site.GetAddress(0);
  // Rejecting oversized counts keeps every later index loop inside the page.
  if (Count(mem) > FPageCapacity) Corrupt("B-tree page holds too many items");
  return mem;
}

uint8_t* TBdxBTree::LoadLevel(int32_t LevelNo, int32_t PageNo) {
  if (LevelNo > kMaxLevels) Corrupt("B-tree too deep");
  // Reloading any level invalidates the cursor, since the path it depends on changes.
  FCursorLevel = -1;
  Level& level = FPath[size_t(LevelNo)];
  if (!level.Site) level.Site = FStorage->CreatePageSite();
  // Mem is cleared first, so a failed load leaves no pointer to the previous page at this level.
  level.Mem = nullptr;
  level.Mem = LoadSite(*level.Site, PageNo, LevelNo);
  level.PageNo = PageNo;
  level.Pos = 0;
  return level.Mem;
}

uint8_t* TBdxBTree::Modify(TBdxStoragePageSite& Site) {
  // Callers take the address again after each Modify instead of reusing an earlier one.
  Site.Modify();
  return Site.GetAddress(0);
}

// Binary search over items 1 .. Count. On a match it sets Found and returns that index; otherwise
// it returns the last index whose key is less than Key (0 when none), which is the child to
// descend. Example: keys 10, 20, 30 and key 25 give 2, the child between 20 and 30.
int32_t TBdxBTree::SearchPage(const uint8_t* Mem, const uint8_t* Key, int32_t KeySize,
                              bool& Found) {
  Found = false;
  int32_t low = 1;
  int32_t high = Count(Mem);
  int32_t result = 0;
  for (int steps = 0; low <= high; ++steps) {
    // A search over at most 65535 items ends in about 17 steps, so 100 steps can only come from an
    // inconsistent comparer or page.
    if (steps >= 100) Corrupt("B-tree page search does not end");
    int32_t middle = (low + high) / 2;
    int c = FComparer->Compare(Key, KeySize, KeyOf(Mem, middle), FKeySize);
    if (c == 0) {
      Found = true;
      return middle;
    }
    if (c < 0) {
      high = middle - 1;
    } else {
      result = middle;
      low = middle + 1;
    }
  }
  return result;
}

// The search starts at root page 1 and records at each level the position found. It stops at a
// match or at a leaf (child 0) and returns the level where it stopped.
int32_t TBdxBTree::SearchPath(const uint8_t* Key, int32_t KeySize, bool& Found) {
  Found = false;
  int32_t pageNo = 1;
  for (int32_t level = 0;; ++level) {
    if (level >= FHeight) Corrupt("B-tree deeper than its height");
    uint8_t* mem = LoadLevel(level, pageNo);
    int32_t pos = SearchPage(mem, Key, KeySize, Found);
    FPath[size_t(level)].Pos = pos;
    if (Found) return level;
    int32_t child = ChildOf(mem, pos);
    if (child == 0) return level;
    pageNo = child;
  }
}

// Position 0 is recorded at every level, since the leftmost child is taken; the leaf's position
// stays 0 and callers set it to 1.
int32_t TBdxBTree::DescendLeftmost(int32_t LevelNo, int32_t PageNo) {
  for (;; ++LevelNo) {
    if (LevelNo >= FHeight) Corrupt("B-tree deeper than its height");
    uint8_t* mem = LoadLevel(LevelNo, PageNo);
    FPath[size_t(LevelNo)].Pos = 0;
    int32_t child = ChildOf(mem, 0);
    if (child == 0) return LevelNo;
    PageNo = child;
  }
}

// Position count is recorded at every level; at the leaf that is the last item.
int32_t TBdxBTree::DescendRightmost(int32_t LevelNo, int32_t PageNo) {
  for (;; ++LevelNo) {
    if (LevelNo >= FHeight) Corrupt("B-tree deeper than its height");
    uint8_t* mem = LoadLevel(LevelNo, PageNo);
    int32_t count = Count(mem);
    FPath[size_t(LevelNo)].Pos = count;
    int32_t child = ChildOf(mem, count);
    if (child == 0) return LevelNo;
    PageNo = child;
  }
}

int TBdxBTree::ReturnKey(const uint8_t* Mem, int32_t Index, uint8_t* Dest, int32_t DestSize) {
  // An out-of-range index, such as 1 on an empty page, answers kTreeNone instead of copying.
  if (Index < 1 || Index > Count(Mem)) return kTreeNone;
  CopyOut(KeyOf(Mem, Index), FKeySize, Dest, DestSize);
  return kTreeFound;
}

// The in-order successor of item Pos at LevelNo. A child right of the item means that the
// successor is the first item of that subtree. Otherwise the first level, from this one up, whose
// position is below its count holds it at position + 1, because an inner position names the child
// taken and item position + 1 is the separator to its right. Example: at the last item of a leaf
// whose parent took child 2 of 4, the parent's item 3 follows.
int TBdxBTree::StepNext(int32_t LevelNo, uint8_t* Dest, int32_t DestSize) {
  Level& at = FPath[size_t(LevelNo)];
  int32_t child = ChildOf(at.Mem, at.Pos);
  if (child != 0) {
    int32_t leaf = DescendLeftmost(LevelNo + 1, child);
    FPath[size_t(leaf)].Pos = 1;
    return Returned(leaf, ReturnKey(FPath[size_t(leaf)].Mem, 1, Dest, DestSize));
  }
  for (int32_t level = LevelNo; level >= 0; --level) {
    Level& path = FPath[size_t(level)];
    if (path.Pos < Count(path.Mem)) {
      ++path.Pos;
      return Returned(level, ReturnKey(path.Mem, path.Pos, Dest, DestSize));
    }
  }
  FCursorLevel = -1;
  return kTreeNone;
}

// The child left of item Pos is child Pos - 1; the position is decremented so that this level
// records the child actually taken, which later steps and FindInCursorLeaf rely on.
int TBdxBTree::StepPrev(int32_t LevelNo, uint8_t* Dest, int32_t DestSize) {
  Level& at = FPath[size_t(LevelNo)];
  int32_t child = at.Pos >= 1 ? ChildOf(at.Mem, at.Pos - 1) : 0;
  if (child != 0) {
    --at.Pos;
    int32_t leaf = DescendRightmost(LevelNo + 1, child);
    const uint8_t* leafMem = FPath[size_t(leaf)].Mem;
    return Returned(leaf, ReturnKey(leafMem, Count(leafMem), Dest, DestSize));
  }
  if (at.Pos > 1) {
    --at.Pos;
    return Returned(LevelNo, ReturnKey(at.Mem, at.Pos, Dest, DestSize));
  }
  // At a page's first item: the separator left of the child that the path took.
  for (int32_t level = LevelNo - 1; level >= 0; --level) {
    const Level& path = FPath[size_t(level)];
    if (path.Pos >= 1) return Returned(level, ReturnKey(path.Mem, path.Pos, Dest, DestSize));
  }
  FCursorLevel = -1;
  return kTreeNone;
}

int TBdxBTree::Returned(int32_t LevelNo, int Result) {
  // Only a found item sets the cursor, stamped with the change count of the current navigation.
  FCursorLevel = Result == kTreeFound ? LevelNo : -1;
  FCursorChange = FChangeNow;
  return Result;
}

bool TBdxBTree::CursorValid() {
  // The cursor is trusted only within the same storage change count and while every level down to
  // it still holds the page that the path recorded.
  if (FCursorLevel < 0 || FCursorChange != FChangeNow) return false;
  for (int32_t level = 0; level <= FCursorLevel; ++level) {
    Level& path = FPath[size_t(level)];
    if (!path.Site || path.Site->PageNo() != path.PageNo) return false;
    // The address is taken again from the site rather than trusted from before.
    path.Mem = path.Site->GetAddress(0);
  }
  const Level& at = FPath[size_t(FCursorLevel)];
  // The position must still lie inside the page's items.
  return at.Pos >= 1 && at.Pos <= Count(at.Mem);
}

bool TBdxBTree::AtCursor(const uint8_t* Item, int32_t ItemSize) {
  if (!CursorValid()) return false;
  const Level& at = FPath[size_t(FCursorLevel)];
  const uint8_t* key = KeyOf(at.Mem, at.Pos);
  // A byte comparison of the common length screens out most items cheaply; the comparer must also
  // call the two keys equal.
  return std::memcmp(key, Item, size_t(std::min(ItemSize, FKeySize))) == 0 &&
         FComparer->Compare(Item, ItemSize, key, FKeySize) == 0;
}

// Navigation. Failures are raised under the operation's name.

namespace {

template <class Body>
auto Navigate(const char* Name, Body body) {
  try {
    return body();
  } catch (const EBdxTreeCorrupt& error) {
    throw Exception(std::string(Name) + ": " + error.what());
  } catch (const EBdxPageManager& error) {
    throw Exception(std::string(Name) + ": " + error.what());
  }
}

}  // namespace

int TBdxBTree::FindFirst(uint8_t* Item, int32_t MaxSize) {
  return Navigate("FindFirst", [&] {
    StartNavigation();
    // Height 0 means that no root page exists.
    if (FHeight == 0) return kTreeNone;
    int32_t level = DescendLeftmost(0, 1);
    FPath[size_t(level)].Pos = 1;
    return Returned(level, ReturnKey(FPath[size_t(level)].Mem, 1, Item, MaxSize));
  });
}

int TBdxBTree::FindLast(uint8_t* Item, int32_t MaxSize) {
  return Navigate("FindLast", [&] {
    StartNavigation();
    if (FHeight == 0) return kTreeNone;
    int32_t level = DescendRightmost(0, 1);
    const uint8_t* mem = FPath[size_t(level)].Mem;
    return Returned(level, ReturnKey(mem, Count(mem), Item, MaxSize));
  });
}

// A step from the item returned last starts at the cursor; any other item is searched
// for from the root.
int TBdxBTree::FindNext(const uint8_t* Item, int32_t ItemSize, uint8_t* SuccItem,
                        int32_t SuccSize) {
  return Navigate("FindNext", [&] {
    StartNavigation();
    if (FHeight == 0) return kTreeNone;
    // Stepping from the cursor avoids a new descent when Item is the item returned last.
    if (AtCursor(Item, ItemSize)) return StepNext(FCursorLevel, SuccItem, SuccSize);
    bool found;
    int32_t level = SearchPath(Item, ItemSize, found);
    // FindNext and FindPrev need Item itself in the tree; an absent item answers kTreeAbsent,
    // while kTreeNone means that no successor or predecessor exists.
    if (!found) return kTreeAbsent;
    return StepNext(level, SuccItem, SuccSize);
  });
}

int TBdxBTree::FindPrev(const uint8_t* Item, int32_t ItemSize, uint8_t* PrevItem,
                        int32_t PrevSize) {
  return Navigate("FindPrev", [&] {
    StartNavigation();
    if (FHeight == 0) return kTreeNone;
    if (AtCursor(Item, ItemSize)) return StepPrev(FCursorLevel, PrevItem, PrevSize);
    bool found;
    int32_t level = SearchPath(Item, ItemSize, found);
    if (!found) return kTreeAbsent;
    return StepPrev(level, PrevItem, PrevSize);
  });
}

int TBdxBTree::Find(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem, int32_t FoundSize) {
  return Navigate("Find", [&] {
    StartNavigation();
    return FindFromRoot(Item, ItemSize, FoundItem, FoundSize);
  });
}

int TBdxBTree::FindFromRoot(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                            int32_t FoundSize) {
  if (FHeight == 0) return kTreeNone;
  bool found;
  int32_t level = SearchPath(Item, ItemSize, found);
  const uint8_t* mem = FPath[size_t(level)].Mem;
  // Example: a leaf with 10, 20, 30 and Item 25: the search leaves position 2 there, and StepNext
  // moves to position 3 and returns 30; past a leaf's last item the answer is a separator above.
  if (found) return Returned(level, ReturnKey(mem, FPath[size_t(level)].Pos, FoundItem, FoundSize));
  // Not found: the search ended in a leaf after the last item less than Item.
  return StepNext(level, FoundItem, FoundSize);
}

// The answer of Find is the first item not less than Item. A leaf holds a run of items
// that are adjacent in the order, so the leaf of the cursor decides it when an item of the
// leaf (or the separator before it) is less than Item and an item of the leaf (or the
// separator after it) is not.
int TBdxBTree::FindInCursorLeaf(const uint8_t* Item, int32_t ItemSize, uint8_t* Dest,
                                int32_t DestSize) {
  // kNotNear sends FindNear back to a full search from the root.
  if (!CursorValid()) return kNotNear;
  const int32_t leafLevel = FCursorLevel;
  Level& leaf = FPath[size_t(leafLevel)];
  if (ChildOf(leaf.Mem, 0) != 0) return kNotNear;  // the cursor stands on a separator
  // Whether Item is less than or equal to the key at Index, so that the key qualifies as an
  // answer.
  auto notLess = [&](const uint8_t* Mem, int32_t Index) {
    return FComparer->Compare(Item, ItemSize, KeyOf(Mem, Index), FKeySize) <= 0;
  };
  auto answer = [&](int32_t Index) {
    leaf.Pos = Index;
    return Returned(leafLevel, ReturnKey(leaf.Mem, Index, Dest, DestSize));
  };
  // The first item not less than Item among Low .. High, of which High is not less and
  // Low - 1 (when inside the leaf) is less.
  auto firstNotLess = [&](int32_t Low, int32_t High) {
    // The invariant is that High is not less than Item and everything below Low is less. Example:
    // Low 2, High 4 with only item 4 not less: middle 3 is less, so Low becomes 4 and the answer
    // is 4.
    while (Low < High) {
      const int32_t middle = Low + (High - Low) / 2;
      if (notLess(leaf.Mem, middle)) {
        High = middle;
      } else {
        Low = middle + 1;
      }
    }
    return answer(High);
  };
  const int32_t count = Count(leaf.Mem);
  const int32_t pos = leaf.Pos;
  if (notLess(leaf.Mem, pos)) {
    // The answer is the cursor's item or lies before it.
    if (pos > 1 && !notLess(leaf.Mem, pos - 1)) return answer(pos);
    // Item 1 is less and item pos - 1 is not, so the answer lies in 2 .. pos - 1.
    if (pos > 1 && !notLess(leaf.Mem, 1)) return firstNotLess(2, pos - 1);
    // Every item of the leaf up to the cursor is not less: the separator before the leaf
    // decides whether its first item is the answer.
    for (int32_t level = leafLevel - 1; level >= 0; --level) {
      const Level& path = FPath[size_t(level)];
      // A separator not less than Item means that the answer may lie left of the leaf, outside
      // what the leaf can decide.
      if (path.Pos >= 1) return notLess(path.Mem, path.Pos) ? kNotNear : answer(1);
    }
    return answer(1);  // the leaf holds the least items of the tree
  }
  // The cursor's item is less but the leaf's last item is not, so the answer lies in pos + 1 ..
  // count.
  if (notLess(leaf.Mem, count)) return firstNotLess(pos + 1, count);
  // Every item of the leaf is less: the separator after it is the answer when it is not.
  for (int32_t level = leafLevel - 1; level >= 0; --level) {
    Level& path = FPath[size_t(level)];
    if (path.Pos < Count(path.Mem)) {
      // A separator that is still less than Item means that the answer lies further right, beyond
      // this leaf.
      if (!notLess(path.Mem, path.Pos + 1)) return kNotNear;
      ++path.Pos;
      return Returned(level, ReturnKey(path.Mem, path.Pos, Dest, DestSize));
    }
  }
  FCursorLevel = -1;
  return kTreeNone;  // the leaf holds the greatest items of the tree
}

int TBdxBTree::FindNear(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                        int32_t FoundSize) {
  return Navigate("Find", [&] {
    StartNavigation();
    if (FHeight == 0) return kTreeNone;
    const int near = FindInCursorLeaf(Item, ItemSize, FoundItem, FoundSize);
    // The cursor's leaf answers when it can; otherwise the search runs from the root as in Find.
    return near != kNotNear ? near : FindFromRoot(Item, ItemSize, FoundItem, FoundSize);
  });
}

template <class Visitor>
bool TBdxBTree::Walk(int32_t PageNo, int32_t Depth, int32_t& Visited, Visitor& Visit) {
  if (Depth >= FHeight) Corrupt("B-tree deeper than its height");
  // Counting visits against the page count ends a walk over a cyclic tree instead of letting it
  // recurse forever.
  if (++Visited > FPageCount) Corrupt("B-tree pages referenced more than once");
  // Each depth uses its own path level, so the page at this depth stays loaded while its children
  // are walked.
  const uint8_t* mem = LoadLevel(Depth, PageNo);
  int32_t count = Count(mem);
  // Deletions merge or refill short pages, so only the root can be empty; navigation
  // would end at an empty page below it.
  if (count == 0 && Depth > 0) Corrupt("Empty B-tree page");
  for (int32_t index = 0; index <= count; ++index) {
    if (index > 0 && !Visit(KeyOf(mem, index))) return false;
    int32_t child = ChildOf(mem, index);
    if (child != 0 && !Walk(child, Depth + 1, Visited, Visit)) return false;
  }
  return true;
}

// Counts items in tree order and counts every item that is not greater than the one before it,
// equal neighbours included. Example: 1, 3, 2 gives an item count of 3 and a wrong-sort count of
// 1.
void TBdxBTree::Check(int32_t& ItemCount, int32_t& WrongSortCount) {
  SeeChanges();
  ItemCount = 0;
  WrongSortCount = 0;
  if (FHeight == 0) return;
  std::vector<uint8_t> previous(static_cast<size_t>(FKeySize));
  bool havePrevious = false;
  int32_t visited = 0;
  auto visit = [&](const uint8_t* key) {
    if (havePrevious && FComparer->Compare(previous.data(), FKeySize, key, FKeySize) >= 0) {
      ++WrongSortCount;
    }
    std::memcpy(previous.data(), key, size_t(FKeySize));
    havePrevious = true;
    ++ItemCount;
    return true;
  };
  Walk(1, 0, visited, visit);
}

int32_t TBdxBTree::CalcItemSequenceNo(const uint8_t* Item, int32_t ItemSize) {
  SeeChanges();
  if (FHeight == 0) return 0;
  // Above 1000 pages the number is an estimate from the root position alone: pages times an
  // average of 1.5 N items, scaled by pos / rootCount. Example: 2000 pages, N 19, pos 5 of 10:
  // 28500, returned as 28501. The estimate is nonzero even for an absent item.
  if (FPageCount > 1000) {
    const uint8_t* root = LoadLevel(0, 1);
    int32_t rootCount = Count(root);
    if (rootCount == 0) return 0;
    bool found;
    int32_t pos = SearchPage(root, Item, ItemSize, found);
    double estimate = double(FPageCount) * 1.5 * FOrder * pos / rootCount;
    return int32_t(std::min<double>(std::nearbyint(estimate), INT32_MAX - 1)) + 1;
  }
  // Small trees count items in order up to the equal one; an absent item gives 0.
  int32_t position = 0;
  bool found = false;
  int32_t visited = 0;
  auto visit = [&](const uint8_t* key) {
    ++position;
    if (FComparer->Compare(Item, ItemSize, key, FKeySize) == 0) {
      found = true;
      return false;
    }
    return true;
  };
  Walk(1, 0, visited, visit);
  return found ? position : 0;
}

// Insertion.

bool TBdxBTree::Insert(const uint8_t* Item, int32_t ItemSize) {
  // Items of 0 bytes or longer than the key size are refused with an exception.
  if (ItemSize <= 0 || ItemSize > FKeySize) {
    throw Exception("Item of " + std::to_string(ItemSize) + " bytes does not fit the B-tree");
  }
  return DoInsert(Item, ItemSize);
}

bool TBdxBTree::DoInsert(const uint8_t* Item, int32_t ItemSize) {
  FTreeError = kTreeOk;
  SeeChanges();
  uint8_t* work = FWork[0].data();
  // The item is zero-padded to the full key size with child 0, and the search uses the padded key,
  // so stored keys are always FKeySize bytes.
  std::memset(work, 0, FWork[0].size());
  std::memcpy(work + 4, Item, size_t(ItemSize));
  const uint8_t* key = work + 4;

  // An empty tree gets page 1 as its single leaf root.
  if (FHeight == 0) {
    try {
      // Page 1 already exists when the tree was emptied by deletions: its free pages
      // beyond it stay valid, so the page count is kept.
      FPageCount = std::max(FPageCount, 1);
      Level& root = FPath[0];
      if (!root.Site) root.Site = FStorage->CreatePageSite();
      root.Site->InitPage(1);
      uint8_t* mem = Modify(*root.Site);
      std::memset(mem, 0, size_t(FPageSize));
      SetCount(mem, 1);
      WriteItem(mem, 1, work);
      root.Mem = mem;
      root.PageNo = 1;
      FHeight = 1;
      WriteHeader();
    } catch (...) {
      throw Exception("BTree error while inserting item in root page");
    }
    return true;
  }

  bool found;
  int32_t level;
  try {
    level = SearchPath(key, FKeySize, found);
  } catch (...) {
    throw Exception("BTree error while searching start node for insertion");
  }
  // An equal item is already stored: nothing changes and false is returned.
  if (found) return false;

  try {
    const int32_t itemSize = FItemSize;
    const size_t workSize = size_t(4 + FKeySize);
    int32_t pos = FPath[size_t(level)].Pos;
    for (;;) {
      Level& path = FPath[size_t(level)];
      uint8_t* mem = Modify(*path.Site);
      int32_t count = Count(mem);
      // The new item goes at Pos + 1, after the last item less than it; items Pos + 1 .. count
      // shift up one slot.
      if (count < FPageCapacity) {
        std::memmove(mem + ItemOffset(pos + 2), mem + ItemOffset(pos + 1),
                     size_t(count - pos) * size_t(itemSize));
        WriteItem(mem, pos + 1, work);
        SetCount(mem, count + 1);
        break;
      }
      // Split: the 2N + 1 items in order; the middle one moves up.
      uint8_t* all = FSplitBuffer.data();
      // The buffer receives all 2N + 1 items in order, with the new one in slot pos. Example with
      // N = 2, items A B D E and C at pos 2: A B C D E, where C moves up, A B stay and D E go to
      // the new page.
      for (int32_t index = 1, slot = 0; index <= count; ++index, ++slot) {
        if (index == pos + 1) std::memcpy(all + size_t(slot++) * workSize, work, workSize);
        ReadItem(mem, index, all + size_t(slot) * workSize);
      }
      // When the item belongs after the last one, the loop never reached slot pos + 1, so it is
      // placed last here.
      if (pos == count) std::memcpy(all + size_t(count) * workSize, work, workSize);
      const int32_t order = FOrder;
      uint8_t* up = all + size_t(order) * workSize;

      int32_t newNo = AllocatePage();
      // A page taken from the free list that still lies on the current path would be overwritten
      // while in use.
      for (int32_t other = 0; other <= level; ++other) {
        if (FPath[size_t(other)].PageNo == newNo) Corrupt("Free B-tree page still in use");
      }
      if (!FScratch) FScratch = FStorage->CreatePageSite();
      FScratch->InitPage(newNo);
      uint8_t* fresh = Modify(*FScratch);
      std::memset(fresh, 0, size_t(FPageSize));
      // The new right page's leftmost child is the former child of the item moving up, which lies
      // between it and the first right item.
      WritePtr(fresh, 0, TqwMemory::ReadInt32(up, 0));
      for (int32_t index = 1; index <= order; ++index) {
        WriteItem(fresh, index, all + size_t(order + index) * workSize);
      }
      SetCount(fresh, order);
      // The item moving up now points to the new right page, which makes it the separator for the
      // parent.
      TqwMemory::WriteInt32(up, 0, newNo);

      mem = Modify(*path.Site);
      for (int32_t index = 1; index <= order; ++index) {
        WriteItem(mem, index, all + size_t(index - 1) * workSize);
      }
      // The slots that the right half vacated are zeroed.
      std::memset(mem + ItemOffset(order + 1), 0, size_t(count - order) * size_t(itemSize));
      SetCount(mem, order);
      // The item moving up is copied out of the split buffer, because a split at the next level
      // refills that buffer with the very item being inserted.
      std::memcpy(FWork[1].data(), up, workSize);
      work = FWork[1].data();

      // When page 1 splits, its left half is copied to a newly allocated page, and page 1 becomes
      // a root with leftmost child leftNo and the single separator whose child is newNo.
      if (level == 0) {
        // The root stays page 1: its left half moves to a further page.
        int32_t leftNo = AllocatePage();
        for (int32_t other = 0; other <= level; ++other) {
          if (FPath[size_t(other)].PageNo == leftNo) Corrupt("Free B-tree page still in use");
        }
        FScratch->InitPage(leftNo);
        uint8_t* left = Modify(*FScratch);
        mem = Modify(*path.Site);
        std::memcpy(left, mem, size_t(FPageSize));
        std::memset(mem, 0, size_t(FPageSize));
        WritePtr(mem, 0, leftNo);
        SetCount(mem, 1);
        WriteItem(mem, 1, work);
        ++FHeight;
        break;
      }
      --level;
      // The parent's position is the child that the path took, so the separator lands right of it,
      // in front of the new right page.
      pos = FPath[size_t(level)].Pos;
    }
    WriteHeader();
  } catch (const EBdxEngine& error) {
    // Error 171, which AllocatePage raises at the page limit, passes through; any other failure
    // becomes error 90.
    if (error.Code() == 171) throw;
    throw EBdxEngine(90);
  } catch (...) {
    throw EBdxEngine(90);
  }
  return true;
}

// A free page stores the next free page negated in its first pointer, with 0 ending the list.
// Example: page 7 holding -12 links to page 12.
int32_t TBdxBTree::NextFreePage(int32_t PageNo) {
  if (!FLinkSite) FLinkSite = FStorage->CreatePageSite();
  // No path levels are checked, because a free page belongs to no path.
  const uint8_t* mem = LoadSite(*FLinkSite, PageNo, 0);
  int32_t next = -ReadPtr(mem, 0);
  FLinkSite->UnloadPage();
  if (next < 0 || next > FPageCount) Corrupt("Invalid B-tree free list");
  return next;
}

void TBdxBTree::LoadFreeList() {
  if (FFreeListKnown) return;
  // One flag per page number 0 .. FPageCount, set for each page on the free list.
  FFreePages.assign(size_t(std::max(FPageCount, 0)) + 1, false);
  for (int32_t pageNo = FFreeHead; pageNo != 0; pageNo = NextFreePage(pageNo)) {
    if (pageNo < 1 || pageNo > FPageCount) Corrupt("Invalid B-tree free list");
    // A page met twice closes a cycle: taking it would give it a second owner.
    if (FFreePages[size_t(pageNo)]) Corrupt("Looped B-tree free list");
    FFreePages[size_t(pageNo)] = true;
  }
  FFreeListKnown = true;
}

void TBdxBTree::ForgetFreeList() {
  FFreeListKnown = false;
  FFreePages.clear();
}

int32_t TBdxBTree::AllocatePage() {
  // Version 3 and newer reuse a page from the head of the free list; otherwise the storage grows
  // by one page.
  if (FFreeHead != 0 && FNextPageOffset >= 0) {
    // The whole list is walked once after the header was read, so that a list that loops
    // or leaves the tree is noticed before any of its pages is taken; from then on the
    // map follows every allocation and release.
    LoadFreeList();
    int32_t pageNo = FFreeHead;
    FFreeHead = NextFreePage(pageNo);
    if (size_t(pageNo) < FFreePages.size()) FFreePages[size_t(pageNo)] = false;
    WriteHeader();
    return pageNo;
  }
  // At the version's page limit, error 171 is raised with the tree's name before anything changes.
  if (FPageCount >= MaxPageCount(FVersion)) throw EBdxEngine(171, FName);
  // A new page is numbered as the new page count, and the header is written at once so that the
  // count and the page agree.
  ++FPageCount;
  WriteHeader();
  return FPageCount;
}

void TBdxBTree::FreePage(int32_t PageNo) {
  if (FNextPageOffset < 0) return;  // versions 1 and 2 keep no free list
  if (FFreeListKnown) {
    auto isFree = [&] { return size_t(PageNo) < FFreePages.size() && FFreePages[size_t(PageNo)]; };
    if (isFree()) {
      // Another client of the storage may have taken the page from the list and put others
      // back, leaving the head as it was: the list itself decides.
      ForgetFreeList();
      LoadFreeList();
      if (isFree()) Corrupt("B-tree page freed twice");
    }
    // The map grows when a page number lies beyond it.
    if (size_t(PageNo) >= FFreePages.size()) FFreePages.resize(size_t(PageNo) + 1);
    FFreePages[size_t(PageNo)] = true;
  }
  if (!FLinkSite) FLinkSite = FStorage->CreatePageSite();
  LoadSite(*FLinkSite, PageNo, 0);
  uint8_t* mem = Modify(*FLinkSite);
  // The freed page links to the old head with a negated pointer and becomes the new head.
  WritePtr(mem, 0, -FFreeHead);
  FLinkSite->UnloadPage();
  FFreeHead = PageNo;
  WriteHeader();
}

// Deletion.

bool TBdxBTree::Delete(const uint8_t* Item, int32_t ItemSize) {
  // A size that cannot match any stored key answers false without raising.
  if (ItemSize <= 0 || ItemSize > FKeySize) return false;
  try {
    SeeChanges();
    if (FHeight == 0) return false;
    return DoDelete(Item, ItemSize);
  } catch (const EBdxEngine& error) {
    // Error 5 passes through; any other failure is raised as error 5 with the tree's name.
    if (error.Code() == 5) throw;
    throw EBdxEngine(5, FName);
  } catch (...) {
    throw EBdxEngine(5, FName);
  }
}

bool TBdxBTree::DoDelete(const uint8_t* Item, int32_t ItemSize) {
  FTreeError = kTreeOk;
  uint8_t* padded = FWork[2].data();
  // The key is padded like an inserted one, so the search compares full FKeySize keys.
  std::memset(padded, 0, FWork[2].size());
  std::memcpy(padded, Item, size_t(ItemSize));
  bool found;
  int32_t level = SearchPath(padded, FKeySize, found);
  if (!found) return false;
  int32_t pos = FPath[size_t(level)].Pos;
  int32_t leafLevel = level;
  int32_t removeAt = pos;
  int32_t child = ChildOf(FPath[size_t(level)].Mem, pos);
  // An inner item is overwritten by the first item of its right subtree; the path then reaches
  // that leaf, so underflow repair climbs through the inner page as well.
  if (child != 0) {
    // An inner item is replaced by its successor, which is removed from its leaf.
    leafLevel = DescendLeftmost(level + 1, child);
    const uint8_t* leafMem = FPath[size_t(leafLevel)].Mem;
    if (Count(leafMem) == 0) Corrupt("Empty B-tree leaf");
    uint8_t* mem = Modify(*FPath[size_t(level)].Site);
    std::memcpy(mem + ItemOffset(pos) + FPtrSize, KeyOf(leafMem, 1), size_t(FKeySize));
    removeAt = 1;
  }
  Level& leaf = FPath[size_t(leafLevel)];
  uint8_t* mem = Modify(*leaf.Site);
  int32_t count = Count(mem);
  // Items after removeAt shift down one slot and the vacated last slot is zeroed.
  std::memmove(mem + ItemOffset(removeAt), mem + ItemOffset(removeAt + 1),
               size_t(count - removeAt) * size_t(FItemSize));
  std::memset(mem + ItemOffset(count), 0, size_t(FItemSize));
  SetCount(mem, count - 1);
  RepairUnderflow(leafLevel);
  WriteHeader();
  return true;
}

// From the given level up, a page with fewer than N items either merges with a neighbour or
// borrows one item through the parent. A merge may leave the parent short, so the loop moves up a
// level; a borrow ends it.
void TBdxBTree::RepairUnderflow(int32_t LevelNo) {
  uint8_t* moving = FWork[1].data();
  uint8_t* separator = FWork[2].data();
  while (LevelNo > 0) {
    Level& path = FPath[size_t(LevelNo)];
    uint8_t* mem = path.Mem;
    if (Count(mem) >= FOrder) return;
    Level& parent = FPath[size_t(LevelNo - 1)];
    uint8_t* parentMem = Modify(*parent.Site);
    int32_t parentCount = Count(parentMem);
    int32_t childIndex = parent.Pos;
    // A page at child 0 takes its right neighbour; any other takes its left one. Either way sep is
    // the separator between the two pages.
    bool shortIsLeft = childIndex == 0;
    int32_t sep = shortIsLeft ? 1 : childIndex;
    if (sep > parentCount) Corrupt("B-tree page without neighbour");
    int32_t neighbourNo = ChildOf(parentMem, shortIsLeft ? 1 : childIndex - 1);
    if (!FScratch) FScratch = FStorage->CreatePageSite();
    // Passing LevelNo + 1 levels makes the load reject a neighbour that already lies on the path
    // above or at this level.
    LoadSite(*FScratch, neighbourNo, LevelNo + 1);
    uint8_t* neighbour = Modify(*FScratch);
    mem = Modify(*path.Site);
    uint8_t* left = shortIsLeft ? mem : neighbour;
    uint8_t* right = shortIsLeft ? neighbour : mem;
    int32_t rightNo = shortIsLeft ? neighbourNo : path.PageNo;
    int32_t leftCount = Count(left);
    int32_t rightCount = Count(right);
    ReadItem(parentMem, sep, separator);

    // Together fewer than 2N items means that the merged page, with the separator added, holds at
    // most 2N. Example with N = 2: 1 + 2 items plus the separator gives 4.
    if (leftCount + rightCount < FPageCapacity) {
      // Merge: the separator comes down between the two, all items into the left page.
      TqwMemory::WriteInt32(separator, 0, ChildOf(right, 0));
      WriteItem(left, leftCount + 1, separator);
      std::memcpy(left + ItemOffset(leftCount + 2), right + ItemOffset(1),
                  size_t(rightCount) * size_t(FItemSize));
      SetCount(left, leftCount + 1 + rightCount);
      std::memmove(parentMem + ItemOffset(sep), parentMem + ItemOffset(sep + 1),
                   size_t(parentCount - sep) * size_t(FItemSize));
      std::memset(parentMem + ItemOffset(parentCount), 0, size_t(FItemSize));
      SetCount(parentMem, parentCount - 1);
      // The emptied right page goes to the free list.
      FreePage(rightNo);
      --LevelNo;
      continue;
    }
    // Rotation of one item through the parent.
    if (shortIsLeft) {
      ReadItem(right, 1, moving);
      int32_t rightLeftmost = ChildOf(right, 0);
      int32_t movingChild = TqwMemory::ReadInt32(moving, 0);
      TqwMemory::WriteInt32(moving, 0, TqwMemory::ReadInt32(separator, 0));
      TqwMemory::WriteInt32(separator, 0, rightLeftmost);
      WriteItem(left, leftCount + 1, separator);
      SetCount(left, leftCount + 1);
      WritePtr(right, 0, movingChild);
      std::memmove(right + ItemOffset(1), right + ItemOffset(2),
                   size_t(rightCount - 1) * size_t(FItemSize));
      std::memset(right + ItemOffset(rightCount), 0, size_t(FItemSize));
      SetCount(right, rightCount - 1);
    } else {
      // The left page's last item moves up; the old separator enters the front of the right page
      // with its former leftmost child, and the moved item's child becomes that leftmost child.
      ReadItem(left, leftCount, moving);
      int32_t shortLeftmost = ChildOf(right, 0);
      int32_t movingChild = TqwMemory::ReadInt32(moving, 0);
      TqwMemory::WriteInt32(moving, 0, TqwMemory::ReadInt32(separator, 0));
      TqwMemory::WriteInt32(separator, 0, shortLeftmost);
      std::memmove(right + ItemOffset(2), right + ItemOffset(1),
                   size_t(rightCount) * size_t(FItemSize));
      WriteItem(right, 1, separator);
      WritePtr(right, 0, movingChild);
      SetCount(right, rightCount + 1);
      std::memset(left + ItemOffset(leftCount), 0, size_t(FItemSize));
      SetCount(left, leftCount - 1);
    }
    // The neighbour held at least N + 1 items, so after one rotation both pages hold at least N.
    WriteItem(parentMem, sep, moving);
    return;
  }
  // The root: an empty leaf root empties the tree; an inner root without items gives
  // way to its only child, whose content moves into page 1.
  Level& root = FPath[0];
  uint8_t* rootMem = Modify(*root.Site);
  if (Count(rootMem) > 0) return;
  int32_t child = ChildOf(rootMem, 0);
  // Page 1 stays counted, so the next insertion reuses it.
  if (child == 0) {
    FHeight = 0;
    return;
  }
  if (!FScratch) FScratch = FStorage->CreatePageSite();
  const uint8_t* childMem = LoadSite(*FScratch, child, 1);
  rootMem = Modify(*root.Site);
  // The child's content moves into page 1, so the root stays page 1, and the child page is freed.
  std::memcpy(rootMem, childMem, size_t(FPageSize));
  FScratch->UnloadPage();
  FreePage(child);
  --FHeight;
}

}  // namespace brindex
