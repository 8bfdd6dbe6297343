// The B+ tree: header upkeep, descent along one page per level, insertion with splits at
// the byte middle, deletion with merges, the free-page list and navigation along the
// leaf chain. The header format is in BdxBPlusTree.h, the page format in BdxBPlusPage.h.
#include "BdxBPlusTree.h"

#include <algorithm>
#include <cstring>

#include "qwMemory.h"

namespace brindex {

namespace {

// Clearing the lowest set bit leaves zero only for a single set bit. For example, 4096 & 4095 ==
// 0, but 4095 & 4094 != 0. Zero and negative values fail the first test.
bool IsPowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

}  // namespace

// ReservedPages is raised to at least 1, so page 0 with the header is never a tree page.
// LoadChecked rejects every page number below FReservedPages. FOffset is the header's byte offset
// inside page 0.
TBdxBPlusTree::TBdxBPlusTree(TBdxClientStorage& Storage, TBdxItemComparer& Comparer,
                             int16_t Version, int32_t Offset, int32_t ReservedPages)
    : TBdxTreeBase(Storage, Comparer),
      FVersion(Version),
      FOffset(Offset),
      FReservedPages(std::max(ReservedPages, 1)) {}

TBdxBPlusTree::~TBdxBPlusTree() {
  UnloadAll();
}

int32_t TBdxBPlusTree::MaxItemSize(int32_t PageSize) {
  // Three leaf items (8-byte page header, 2 directory bytes each, the count) and three
  // inner items (4-byte header, key, child and directory) must fit one page, so that a
  // split always leaves room for the new item.
  int32_t leaf = (PageSize - 10) / 3 - 2;
  int32_t inner = (PageSize - 6) / 3 - 6;
  // Worked for a 4096-byte page: leaf = 4086 / 3 - 2 = 1360 and inner = 4090 / 3 - 6 = 1357, so
  // items up to 1357 bytes are accepted.
  return std::min(leaf, inner);
}

// The arguments are ignored and one fixed size is returned. New still validates whatever size it
// is actually given.
int32_t TBdxBPlusTree::CalcPageSize(int16_t, int32_t, int32_t) {
  return 4096;
}

std::unique_ptr<TBdxTreeBase> TBdxBPlusTree::Clone(TBdxClientStorage& Storage) {
  // The copy gets the same comparer, version, header offset and reserved count on the other
  // storage. It starts with no pages loaded and no cursor.
  return std::make_unique<TBdxBPlusTree>(Storage, *FComparer, FVersion, FOffset, FReservedPages);
}

// Header.

TBdxBPlusTree::THeader TBdxBPlusTree::HeaderOnPage() const {
  // The whole header lies inside the page: pages have at least kMinPageSize bytes.
  const uint8_t* header = FHeaderPage->GetAddress(FOffset);
  // The fields in header order are: page count at 0, height as 16 bits at 4, root at 6, free-list
  // head at 10, page size at 14 and counter at 18. Height and counter are read back unsigned, so a
  // counter that wrapped past INT32_MAX survives the round trip through WriteInt32.
  return {TqwMemory::ReadInt32(header, 0),  uint16_t(TqwMemory::ReadInt16(header, 4)),
          TqwMemory::ReadInt32(header, 6),  TqwMemory::ReadInt32(header, 10),
          TqwMemory::ReadInt32(header, 14), uint32_t(TqwMemory::ReadInt32(header, 18))};
}

// Only copies into the cached members, which every other method reads. It validates nothing, so
// Open and SeeChanges call CheckHeader afterwards.
void TBdxBPlusTree::Adopt(const THeader& Header) {
  FPageCount = Header.PageCount;
  FHeight = Header.Height;
  FRoot = Header.Root;
  FFreeHead = Header.FreeHead;
  FPageSize = Header.PageSize;
  FCounter = Header.Counter;
}

void TBdxBPlusTree::ReadHeader() {
  FHeaderPage->LoadPage(0);
  FHeaderPage->GetAddress(FOffset + kHeaderSize);  // raises when the page is too short
  Adopt(HeaderOnPage());
}

void TBdxBPlusTree::WriteHeader() {
  TBdxStoragePageSite& page = *FHeaderPage;
  // The header site loses page 0 in UnloadAll, so it is reloaded before writing.
  if (page.PageNo() != 0) page.LoadPage(0);
  // One mark of the page as modified, then the fields in place.
  page.Modify();
  uint8_t* header = page.GetAddress(FOffset);
  page.GetAddress(FOffset + kHeaderSize);  // the whole header lies inside the page
  TqwMemory::WriteInt32(header, 0, FPageCount);
  // Height is stored in 16 bits. CheckHeader bounds it by kMaxHeight when it is read back.
  TqwMemory::WriteInt16(header, 4, int16_t(FHeight));
  TqwMemory::WriteInt32(header, 6, FRoot);
  TqwMemory::WriteInt32(header, 10, FFreeHead);
  TqwMemory::WriteInt32(header, 14, FPageSize);
  TqwMemory::WriteInt32(header, 18, int32_t(FCounter));
}

// Releases every loaded page but keeps the scratch and auxiliary page objects for reuse. Callers
// run this before the page size or the storage contents change under them.
void TBdxBPlusTree::UnloadAll() {
  FPages.clear();
  FPos.clear();
  for (auto& kind : FScratch) {
    for (auto& page : kind) {
      if (page) page->Unload();
    }
  }
  if (FAuxLeaf) FAuxLeaf->Unload();
  if (FHeaderPage) FHeaderPage->UnloadPage();
}

// Life cycle.

void TBdxBPlusTree::New(int32_t PageSize) {
  // Dropping the cursor keeps FindNext and FindPrev from stepping on a leaf of the previous tree.
  FCursorPage = 0;
  if (!IsPowerOfTwo(PageSize) || PageSize < kMinPageSize || PageSize > kMaxPageSize) {
    throw Exception("Invalid B+ tree page size " + std::to_string(PageSize));
  }
  UnloadAll();
  // The storage page size is set before the header site is created, so page 0 is mapped at the new
  // size.
  FStorage->SetPageSize(PageSize);
  FHeaderPage = FStorage->CreatePageSite();
  FHeaderPage->InitPage(0);
  // The reserved pages occupy the start of the file, so the first AllocatePage returns
  // FReservedPages. Height 0 means an empty tree without a root page.
  FStorage->SetPageCount(FReservedPages);
  FPageSize = PageSize;
  FPageCount = FReservedPages;
  FHeight = 0;
  FRoot = 0;
  FFreeHead = 0;
  FCounter = 0;
  FKeyBuffer.assign(size_t(PageSize), 0);
  WriteHeader();
}

void TBdxBPlusTree::Open() {
  FCursorPage = 0;
  UnloadAll();
  if (!FHeaderPage) FHeaderPage = FStorage->CreatePageSite();
  // The first read only learns the stored page size, with whatever size the storage had before.
  // After validation the storage switches to that size and page 0 is read again, so the mapping
  // matches the pages.
  ReadHeader();
  if (!IsPowerOfTwo(FPageSize) || FPageSize < kMinPageSize || FPageSize > kMaxPageSize) {
    RaiseTreeCorrupt(*FStorage, "Invalid B+ tree page size");
  }
  FHeaderPage->UnloadPage();
  FStorage->SetPageSize(FPageSize);
  ReadHeader();
  CheckHeader();
  FKeyBuffer.assign(size_t(FPageSize), 0);
}

void TBdxBPlusTree::CheckHeader() {
  // The page count must cover the reserved pages and lie within the storage. A root is only
  // checked when the height is above 0, and it must then be a tree page below the count.
  if (FPageCount < FReservedPages || FPageCount > FStorage->GetPageCount()) {
    RaiseTreeCorrupt(*FStorage, "Invalid B+ tree page count");
  }
  if (FHeight < 0 || FHeight > kMaxHeight ||
      (FHeight > 0 && (FRoot < FReservedPages || FRoot >= FPageCount))) {
    RaiseTreeCorrupt(*FStorage, "Invalid B+ tree root");
  }
}

void TBdxBPlusTree::SeeChanges() {
  if (!FHeaderPage) return;
  // Page 0 stays mapped between operations, so that this costs a few reads and no lock
  // unless the header changed.
  if (FHeaderPage->PageNo() != 0) FHeaderPage->LoadPage(0);
  // When page 0 no longer matches the cached fields, the cached ones are replaced and checked. A
  // different page size counts as corruption, because every loaded page would have the wrong size.
  const THeader header = HeaderOnPage();
  if (header == THeader{FPageCount, FHeight, FRoot, FFreeHead, FPageSize, FCounter}) return;
  if (header.PageSize != FPageSize) RaiseTreeCorrupt(*FStorage, "Invalid B+ tree page size");
  Adopt(header);
  CheckHeader();
}

void TBdxBPlusTree::StartNavigation() {
  SeeChanges();
  // The change count stamps the cursor in ReturnItem. CursorLeaf reuses the cursor only while the
  // stamp still equals this value, so any storage change in between forces a fresh descent.
  FChangeNow = FStorage->ChangeCount();
}

void TBdxBPlusTree::Close() {
  FCursorPage = 0;
  UnloadAll();
  FHeaderPage.reset();
}

void TBdxBPlusTree::Flush() {
  SeeChanges();
  // AllocatePage grows FPageCount without resizing the storage, so the storage catches up here
  // before the flush.
  if (FStorage->GetPageCount() != FPageCount) FStorage->SetPageCount(FPageCount);
  FStorage->Flush();
}

void TBdxBPlusTree::Undo() {
  UnloadAll();
  // After the storage rolls back, Open rereads the header so the cached fields match the restored
  // pages.
  FStorage->Undo();
  Open();
}

void TBdxBPlusTree::Update() {
  UnloadAll();
  FStorage->Invalidate();
  Open();
}

void TBdxBPlusTree::UpdateDir() {
  FStorage->UpdateDir();
}

void TBdxBPlusTree::Preload() {
  auto site = FStorage->CreatePageSite();
  // Touches every tree page once through its own site. The reserved pages, including the header
  // page, are skipped.
  for (int32_t page = FReservedPages; page < FPageCount; ++page) site->LoadPage(page);
}

void TBdxBPlusTree::Clear() {
  FCursorPage = 0;
  UnloadAll();
  FHeight = 0;
  // With height 0 the root is never read: CheckHeader skips it and the next Insert allocates a
  // fresh root leaf.
  FRoot = 1;
  FFreeHead = 0;
  FPageCount = FReservedPages;
  FStorage->SetPageCount(FReservedPages);
  WriteHeader();
}

// Pages.

TBdxBPlusPage& TBdxBPlusTree::PathPage(int32_t Level) {
  // These lines keep FPages and FPos exactly FHeight entries long, dropping levels after the tree
  // shrank. A slot's object is replaced when its kind no longer fits its level, e.g. a root split
  // pushes the former leaf level down, and only the last level is a leaf.
  if (int32_t(FPages.size()) > FHeight) FPages.resize(size_t(FHeight));
  if (int32_t(FPages.size()) < FHeight) FPages.resize(size_t(FHeight));
  FPos.resize(size_t(FHeight));
  bool leaf = Level == FHeight - 1;
  auto& page = FPages[size_t(Level)];
  if (!page || page->IsLeaf() != leaf) {
    if (leaf) {
      page = std::make_unique<TBdxBPlusLeafPage>(*FStorage, *FComparer);
    } else {
      page = std::make_unique<TBdxBPlusInnerPage>(*FStorage, *FComparer);
    }
  }
  return *page;
}

// A page already held at a shallower path level by another object means a child points back at an
// ancestor, which would loop a descent. Chain walks pass level 0 and skip this test.
void TBdxBPlusTree::LoadChecked(TBdxBPlusPage& Page, int32_t PageNo, int32_t Level) {
  if (PageNo < FReservedPages || PageNo >= FPageCount) {
    RaiseTreeCorrupt(*FStorage, "Invalid page number in a B+ tree");
  }
  for (int32_t level = 0; level < Level && level < int32_t(FPages.size()); ++level) {
    if (FPages[size_t(level)] && FPages[size_t(level)]->PageNo() == PageNo &&
        FPages[size_t(level)].get() != &Page) {
      RaiseTreeCorrupt(*FStorage, "B+ tree page referenced twice on one path");
    }
  }
  Page.Load(PageNo);
}

// One leaf object is shared by navigation, cursor reuse and the Prev-link updates after splits and
// merges. Any of these may reload it, so users compare PageNo before trusting its contents.
TBdxBPlusLeafPage& TBdxBPlusTree::AuxLeaf() {
  if (!FAuxLeaf) FAuxLeaf = std::make_unique<TBdxBPlusLeafPage>(*FStorage, *FComparer);
  return *FAuxLeaf;
}

TBdxBPlusPage& TBdxBPlusTree::Scratch(bool Leaf, int Which) {
  // Slot [1] holds leaves and slot [0] inner pages. Index 0 serves the new page of a split and
  // bulk loading; index 1 serves the neighbour in Rebalance.
  auto& page = FScratch[Leaf ? 1 : 0][Which];
  if (!page) {
    if (Leaf) {
      page = std::make_unique<TBdxBPlusLeafPage>(*FStorage, *FComparer);
    } else {
      page = std::make_unique<TBdxBPlusInnerPage>(*FStorage, *FComparer);
    }
  }
  return *page;
}

void TBdxBPlusTree::Descend(const uint8_t* Item, int32_t ItemSize) {
  int32_t pageNo = FRoot;
  for (int32_t level = 0; level < FHeight; ++level) {
    TBdxBPlusPage& page = PathPage(level);
    LoadChecked(page, pageNo, level);
    // Callers read pos - 1 as the slot of an item equal to Item, so pos counts the items ordered
    // at or before Item. In an inner page the same count picks the child right of an equal
    // separator.
    int32_t pos = page.Search(Item, ItemSize);
    FPos[size_t(level)] = pos;
    if (level < FHeight - 1) pageNo = static_cast<TBdxBPlusInnerPage&>(page).Child(pos);
  }
}

bool TBdxBPlusTree::NextFilledLeaf(TBdxBPlusLeafPage& Leaf, int32_t PageNo) {
  // The chain is followed at most once around the file, so a looped chain ends.
  for (int32_t steps = 0; steps < FPageCount; ++steps) {
    if (PageNo == 0) return false;
    LoadChecked(Leaf, PageNo, 0);
    if (Leaf.Count() > 0) return true;
    PageNo = Leaf.Next();
  }
  RaiseTreeCorrupt(*FStorage, "Looped leaf chain in a B+ tree");
}

bool TBdxBPlusTree::PrevFilledLeaf(TBdxBPlusLeafPage& Leaf, int32_t PageNo) {
  for (int32_t steps = 0; steps < FPageCount; ++steps) {
    if (PageNo == 0) return false;
    LoadChecked(Leaf, PageNo, 0);
    if (Leaf.Count() > 0) return true;
    PageNo = Leaf.Prev();
  }
  RaiseTreeCorrupt(*FStorage, "Looped leaf chain in a B+ tree");
}

int TBdxBPlusTree::ReturnItem(const TBdxBPlusPage& Page, int32_t Index, uint8_t* Dest,
                              int32_t DestSize) {
  // Recording page, index and change stamp lets the next FindNext or FindPrev from the returned
  // item step along the leaf without a descent.
  FCursorPage = Page.PageNo();
  FCursorIndex = Index;
  FCursorChange = FChangeNow;
  CopyOut(Page.ItemPtr(Index), Page.ItemSize(Index), Dest, DestSize);
  return kTreeFound;
}

TBdxBPlusLeafPage* TBdxBPlusTree::CursorLeaf(const uint8_t* Item, int32_t ItemSize) {
  // The cursor is reused only if Item is exactly the item last returned. For example, a stored
  // 5-byte item matches an 8-byte Item whose last 3 bytes are zero; any other byte falls back to a
  // descent.
  if (FCursorPage == 0 || FHeight == 0 || FCursorChange != FChangeNow) return nullptr;
  TBdxBPlusLeafPage& leaf = AuxLeaf();
  if (leaf.PageNo() != FCursorPage) LoadChecked(leaf, FCursorPage, 0);
  if (FCursorIndex >= leaf.Count()) return nullptr;
  // Walkers pass entries at the index's full size, zero-filled behind the stored item as
  // ReturnItem gave it to them.
  const int32_t stored = leaf.ItemSize(FCursorIndex);
  if (stored > ItemSize || std::memcmp(leaf.ItemPtr(FCursorIndex), Item, size_t(stored)) != 0 ||
      std::any_of(Item + stored, Item + ItemSize, [](uint8_t b) { return b != 0; })) {
    return nullptr;
  }
  return &leaf;
}

bool TBdxBPlusTree::IsItemAt(const TBdxBPlusPage& Page, int32_t Index, const uint8_t* Item,
                             int32_t ItemSize) {
  // An index outside the page, such as -1 when Search returned 0, counts as no match.
  if (Index < 0 || Index >= Page.Count()) return false;
  return FComparer->Compare(Item, ItemSize, Page.ItemPtr(Index), Page.ItemSize(Index)) == 0;
}

// Navigation.

int TBdxBPlusTree::FindFirst(uint8_t* Item, int32_t MaxSize) {
  StartNavigation();
  if (FHeight == 0) return kTreeNone;
  int32_t pageNo = FRoot;
  for (int32_t level = 0; level < FHeight - 1; ++level) {
    auto& page = static_cast<TBdxBPlusInnerPage&>(PathPage(level));
    LoadChecked(page, pageNo, level);
    // Child 0 is the leftmost child, so this reaches the least leaf. Inner pages sit on the path
    // slots, while the leaf goes into the auxiliary page.
    pageNo = page.Child(0);
  }
  TBdxBPlusLeafPage& leaf = AuxLeaf();
  LoadChecked(leaf, pageNo, FHeight - 1);
  if (leaf.Count() == 0 && !NextFilledLeaf(leaf, leaf.Next())) return kTreeNone;
  return ReturnItem(leaf, 0, Item, MaxSize);
}

int TBdxBPlusTree::FindLast(uint8_t* Item, int32_t MaxSize) {
  StartNavigation();
  if (FHeight == 0) return kTreeNone;
  int32_t pageNo = FRoot;
  for (int32_t level = 0; level < FHeight - 1; ++level) {
    auto& page = static_cast<TBdxBPlusInnerPage&>(PathPage(level));
    LoadChecked(page, pageNo, level);
    // An inner page with Count() keys has Count() + 1 children, so Child(Count()) is the rightmost
    // one.
    pageNo = page.Child(page.Count());
  }
  TBdxBPlusLeafPage& leaf = AuxLeaf();
  LoadChecked(leaf, pageNo, FHeight - 1);
  if (leaf.Count() == 0 && !PrevFilledLeaf(leaf, leaf.Prev())) return kTreeNone;
  return ReturnItem(leaf, leaf.Count() - 1, Item, MaxSize);
}

int TBdxBPlusTree::FindNext(const uint8_t* Item, int32_t ItemSize, uint8_t* SuccItem,
                            int32_t SuccSize) {
  StartNavigation();
  if (FHeight == 0) return kTreeNone;
  // FindNext requires Item itself to be in the tree and answers kTreeAbsent otherwise. From the
  // cursor it takes the next index, or the first item of the next non-empty leaf.
  if (TBdxBPlusLeafPage* leaf = CursorLeaf(Item, ItemSize)) {
    if (FCursorIndex + 1 < leaf->Count()) {
      return ReturnItem(*leaf, FCursorIndex + 1, SuccItem, SuccSize);
    }
    if (!NextFilledLeaf(*leaf, leaf->Next())) return kTreeNone;
    return ReturnItem(*leaf, 0, SuccItem, SuccSize);
  }
  Descend(Item, ItemSize);
  TBdxBPlusLeafPage& leaf = Leaf();
  int32_t pos = FPos[size_t(FHeight - 1)];
  // pos - 1 is Item's own slot and pos is its successor, if the leaf has one.
  if (!IsItemAt(leaf, pos - 1, Item, ItemSize)) return kTreeAbsent;
  if (pos < leaf.Count()) return ReturnItem(leaf, pos, SuccItem, SuccSize);
  TBdxBPlusLeafPage& next = AuxLeaf();
  if (!NextFilledLeaf(next, leaf.Next())) return kTreeNone;
  return ReturnItem(next, 0, SuccItem, SuccSize);
}

int TBdxBPlusTree::FindPrev(const uint8_t* Item, int32_t ItemSize, uint8_t* PrevItem,
                            int32_t PrevSize) {
  StartNavigation();
  if (FHeight == 0) return kTreeNone;
  if (TBdxBPlusLeafPage* leaf = CursorLeaf(Item, ItemSize)) {
    if (FCursorIndex > 0) return ReturnItem(*leaf, FCursorIndex - 1, PrevItem, PrevSize);
    if (!PrevFilledLeaf(*leaf, leaf->Prev())) return kTreeNone;
    return ReturnItem(*leaf, leaf->Count() - 1, PrevItem, PrevSize);
  }
  Descend(Item, ItemSize);
  TBdxBPlusLeafPage& leaf = Leaf();
  int32_t pos = FPos[size_t(FHeight - 1)];
  if (!IsItemAt(leaf, pos - 1, Item, ItemSize)) return kTreeAbsent;
  // Item sits at pos - 1, so its predecessor is at pos - 2 when pos >= 2; otherwise the
  // predecessor is the last item of an earlier leaf.
  if (pos >= 2) return ReturnItem(leaf, pos - 2, PrevItem, PrevSize);
  TBdxBPlusLeafPage& prev = AuxLeaf();
  if (!PrevFilledLeaf(prev, leaf.Prev())) return kTreeNone;
  return ReturnItem(prev, prev.Count() - 1, PrevItem, PrevSize);
}

int TBdxBPlusTree::Find(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                        int32_t FoundSize) {
  StartNavigation();
  return FindFromRoot(Item, ItemSize, FoundItem, FoundSize);
}

int TBdxBPlusTree::FindFromRoot(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                                int32_t FoundSize) {
  // Returns Item if present, else the least greater item, looking into the next non-empty leaf
  // when Item sorts after the whole leaf. kTreeNone means no item is at or above Item.
  if (FHeight == 0) return kTreeNone;
  Descend(Item, ItemSize);
  TBdxBPlusLeafPage& leaf = Leaf();
  int32_t pos = FPos[size_t(FHeight - 1)];
  if (IsItemAt(leaf, pos - 1, Item, ItemSize))
    return ReturnItem(leaf, pos - 1, FoundItem, FoundSize);
  if (pos < leaf.Count()) return ReturnItem(leaf, pos, FoundItem, FoundSize);
  TBdxBPlusLeafPage& next = AuxLeaf();
  if (!NextFilledLeaf(next, leaf.Next())) return kTreeNone;
  return ReturnItem(next, 0, FoundItem, FoundSize);
}

int TBdxBPlusTree::FindNear(const uint8_t* Item, int32_t ItemSize, uint8_t* FoundItem,
                            int32_t FoundSize) {
  StartNavigation();
  // The cursor leaf is tried first; an unset or stale cursor goes straight to a full descent.
  if (FHeight > 0 && FCursorPage != 0 && FCursorChange == FChangeNow) {
    TBdxBPlusLeafPage& leaf = AuxLeaf();
    if (leaf.PageNo() != FCursorPage) LoadChecked(leaf, FCursorPage, 0);
    const int32_t count = leaf.Count();
    // Leaves hold runs of adjacent items: when one item of this leaf is less than Item
    // (pos > 0), the first one not less is here or first in the next filled leaf.
    const int32_t pos = count > 0 ? leaf.Search(Item, ItemSize) : 0;
    if (pos > 0) {
      if (IsItemAt(leaf, pos - 1, Item, ItemSize)) {
        return ReturnItem(leaf, pos - 1, FoundItem, FoundSize);
      }
      if (pos < count) return ReturnItem(leaf, pos, FoundItem, FoundSize);
      if (!NextFilledLeaf(leaf, leaf.Next())) return kTreeNone;
      // Following the chain replaced the auxiliary leaf's contents. If its first item is still
      // less than Item, the answer lies further on, and control falls through to the descent.
      if (FComparer->Compare(Item, ItemSize, leaf.ItemPtr(0), leaf.ItemSize(0)) <= 0) {
        return ReturnItem(leaf, 0, FoundItem, FoundSize);
      }
    } else if (count > 0 && leaf.Prev() == 0) {
      // pos is 0 on the first leaf of the chain, so Item sorts before every item and the least
      // item answers. pos 0 on any other leaf is left to the descent.
      return ReturnItem(leaf, 0, FoundItem, FoundSize);  // the least items of the tree
    }
  }
  return FindFromRoot(Item, ItemSize, FoundItem, FoundSize);
}

// Walks the leaf chain from the leftmost leaf, summing counts, and returns the 1-based position of
// an item present in the tree. For example, leaves of 3 and 4 items with Item second in the second
// leaf give before = 3, pos = 2, result 5. Absent items and an empty tree give 0.
int32_t TBdxBPlusTree::CalcItemSequenceNo(const uint8_t* Item, int32_t ItemSize) {
  SeeChanges();
  if (FHeight == 0) return 0;
  int32_t pageNo = FRoot;
  for (int32_t level = 0; level < FHeight - 1; ++level) {
    auto& page = static_cast<TBdxBPlusInnerPage&>(PathPage(level));
    LoadChecked(page, pageNo, level);
    pageNo = page.Child(0);
  }
  TBdxBPlusLeafPage& leaf = AuxLeaf();
  int64_t before = 0;
  for (int32_t steps = 0; steps < FPageCount && pageNo != 0; ++steps) {
    LoadChecked(leaf, pageNo, 0);
    int32_t pos = leaf.Search(Item, ItemSize);
    if (IsItemAt(leaf, pos - 1, Item, ItemSize))
      return int32_t(std::min<int64_t>(before + pos, INT32_MAX));
    // A greater item in this leaf means Item would sort here, so it is absent.
    if (pos < leaf.Count()) return 0;
    before += leaf.Count();
    pageNo = leaf.Next();
  }
  return 0;
}

// Counts items and adjacent pairs that are not strictly ascending; equal neighbours count as wrong
// too. It raises on a looped chain, a Prev link that disagrees with the walk, or a chain ending
// anywhere but the rightmost leaf.
void TBdxBPlusTree::Check(int32_t& ItemCount, int32_t& WrongSortCount) {
  SeeChanges();
  ItemCount = 0;
  WrongSortCount = 0;
  if (FHeight == 0) return;
  // Forward walks start at the leftmost leaf, backward walks at the rightmost one and
  // follow the Prev links: the chain must join the two with links that agree.
  int32_t lastLeaf = FRoot;
  for (int32_t level = 0; level < FHeight - 1; ++level) {
    auto& page = static_cast<TBdxBPlusInnerPage&>(PathPage(level));
    LoadChecked(page, lastLeaf, level);
    lastLeaf = page.Child(page.Count());
  }
  int32_t pageNo = FRoot;
  for (int32_t level = 0; level < FHeight - 1; ++level) {
    auto& page = static_cast<TBdxBPlusInnerPage&>(PathPage(level));
    LoadChecked(page, pageNo, level);
    pageNo = page.Child(0);
  }
  TBdxBPlusLeafPage& leaf = AuxLeaf();
  // The previous item is copied because the auxiliary leaf is reloaded at each step.
  std::vector<uint8_t> previous;
  bool havePrevious = false;
  int32_t steps = 0;
  int32_t previousLeaf = 0;
  while (pageNo != 0) {
    if (++steps > FPageCount) RaiseTreeCorrupt(*FStorage, "Looped leaf chain in a B+ tree");
    LoadChecked(leaf, pageNo, 0);
    if (leaf.Prev() != previousLeaf) RaiseTreeCorrupt(*FStorage, "Broken leaf chain in a B+ tree");
    previousLeaf = pageNo;
    for (int32_t k = 0; k < leaf.Count(); ++k) {
      if (havePrevious && FComparer->Compare(previous.data(), int32_t(previous.size()),
                                             leaf.ItemPtr(k), leaf.ItemSize(k)) >= 0) {
        ++WrongSortCount;
      }
      previous.assign(leaf.ItemPtr(k), leaf.ItemPtr(k) + leaf.ItemSize(k));
      havePrevious = true;
      ++ItemCount;
    }
    pageNo = leaf.Next();
  }
  if (previousLeaf != lastLeaf) RaiseTreeCorrupt(*FStorage, "Broken leaf chain in a B+ tree");
}

// Insertion.

void TBdxBPlusTree::CheckItemSize(int32_t ItemSize) const {
  // Splitting relies on every item being at most MaxItemSize, about a third of a page, and an
  // empty item is refused.
  if (ItemSize <= 0 || ItemSize > MaxItemSize(FPageSize)) {
    throw Exception("Item of " + std::to_string(ItemSize) + " bytes does not fit a B+ tree page");
  }
}

// An equal item already present leaves the tree untouched and returns false. Each successful
// change bumps FCounter, which the header carries so SeeChanges in other objects notices it.
bool TBdxBPlusTree::Insert(const uint8_t* Item, int32_t ItemSize) {
  SeeChanges();
  FCursorPage = 0;
  CheckItemSize(ItemSize);
  if (FHeight == 0) {
    int32_t pageNo = AllocatePage();
    FHeight = 1;
    FRoot = pageNo;
    TBdxBPlusPage& leaf = PathPage(0);
    leaf.Init(pageNo);
    leaf.InsertKey(0, Item, ItemSize, 0);
  } else {
    Descend(Item, ItemSize);
    int32_t level = FHeight - 1;
    int32_t pos = FPos[size_t(level)];
    if (IsItemAt(*FPages[size_t(level)], pos - 1, Item, ItemSize)) return false;
    InsertAt(level, pos, Item, ItemSize, 0);
  }
  ++FCounter;
  WriteHeader();
  return true;
}

int32_t TBdxBPlusTree::LoadSorted(TBdxItemSource& Source, int32_t ItemSize) {
  SeeChanges();
  // Bottom-up building works only into an empty tree; a filled tree takes the base class's
  // item-by-item path. Equal consecutive items are skipped, and a descending pair raises.
  if (FHeight != 0) return TBdxTreeBase::BulkInsert(Source, ItemSize);
  CheckItemSize(ItemSize);
  FCursorPage = 0;
  UnloadAll();
  FPages.clear();
  // Each level as it is built: its pages and the first key of each (none for the first).
  std::vector<int32_t> pages;
  std::vector<std::vector<uint8_t>> firstKeys;
  std::vector<uint8_t> item(static_cast<size_t>(ItemSize)), previous(item.size());
  auto& leaf = static_cast<TBdxBPlusLeafPage&>(Scratch(true, 0));
  int32_t inserted = 0;
  while (Source.NextItem(item.data(), ItemSize)) {
    if (inserted > 0) {
      const int order = FComparer->Compare(previous.data(), ItemSize, item.data(), ItemSize);
      if (order == 0) continue;
      if (order > 0) RaiseTreeCorrupt(*FStorage, "Unordered items for a B+ tree bulk load");
    }
    if (pages.empty() || !leaf.CanInsert(ItemSize)) {
      const int32_t pageNo = AllocatePage();
      // The leaf object still holds the previous page here. Its Next link is written before Init
      // reuses the object for the new page.
      const int32_t prevNo = pages.empty() ? 0 : leaf.PageNo();
      if (prevNo != 0) leaf.WriteLink(TBdxBPlusLeafPage::kNextOffset, pageNo);
      leaf.Init(pageNo);
      leaf.WriteLink(TBdxBPlusLeafPage::kPrevOffset, prevNo);
      // A page's first item is the separator its parent stores in front of it. The first page of
      // each level becomes a leftmost child and needs none.
      firstKeys.emplace_back(pages.empty() ? std::vector<uint8_t>() : item);
      pages.push_back(pageNo);
    }
    leaf.InsertKey(leaf.Count(), item.data(), ItemSize, 0);
    previous.swap(item);
    ++inserted;
  }
  int32_t height = pages.empty() ? 0 : 1;
  auto& inner = static_cast<TBdxBPlusInnerPage&>(Scratch(false, 0));
  while (pages.size() > 1) {
    if (height >= kMaxHeight) RaiseTreeCorrupt(*FStorage, "B+ tree too high");
    std::vector<int32_t> upper;
    std::vector<std::vector<uint8_t>> upperKeys;
    for (size_t i = 0; i < pages.size(); ++i) {
      const int32_t keySize = int32_t(firstKeys[i].size());
      // Example: leaves A, B, C with first keys -, kB, kC become one inner page with leftmost A,
      // kB -> B and kC -> C. A new inner page's own first key moves up one level with it.
      if (i == 0 || !inner.CanInsert(keySize)) {
        // A full page hands the key of its next child up: that child starts a new page.
        const int32_t pageNo = AllocatePage();
        inner.Init(pageNo);
        inner.SetLeftmost(pages[i]);
        upperKeys.push_back(std::move(firstKeys[i]));
        upper.push_back(pageNo);
      } else {
        inner.InsertKey(inner.Count(), firstKeys[i].data(), keySize, pages[i]);
      }
    }
    pages.swap(upper);
    firstKeys.swap(upperKeys);
    ++height;
  }
  UnloadAll();
  FHeight = height;
  // Without items the height stays 0 and the root is not used.
  FRoot = pages.empty() ? FRoot : pages[0];
  FCounter += uint32_t(inserted);
  WriteHeader();
  return inserted;
}

int32_t TBdxBPlusTree::ChooseSplit(const TBdxBPlusPage& Page, int32_t Pos, int32_t KeySize) {
  // The split index s at the byte middle: the first n whose item starts at or beyond the
  // middle, minus 1, or the insertion position when that equals n.
  int32_t count = Page.Count();
  int32_t middle = (Page.TypeOffset() + Page.UsedEnd()) / 2;
  int32_t n = 0;
  while (n < count && Page.ItemStart(n) < middle) ++n;
  // The clamp keeps the index inside the page. When Pos equals n, a leaf keeps items 0 .. n - 1
  // and the new item lands last on the left page. Example with four 100-byte items: middle is 200
  // bytes past TypeOffset, n = 2, so preferred is 2 for Pos 2 and 1 otherwise.
  int32_t preferred = std::clamp(Pos == n ? Pos : n - 1, 0, count - 1);

  // With items of different sizes the middle can leave the side that takes the new item
  // too full. Then the nearest index whose two pages both fit is taken; one exists
  // because no item exceeds MaxItemSize, a third of a page. A page fits when its items
  // with their directory slots, the count and the slot of one more item leave no
  // negative space: page-type offset + sum (size + 2) + 2 <= page size.
  bool leaf = Page.IsLeaf();
  int32_t room = FPageSize - 2 - Page.TypeOffset();
  // A leaf item costs its bytes plus a 2-byte slot; an inner key adds its 4-byte child as well.
  int32_t newWeight = KeySize + (leaf ? 2 : 6);
  int32_t total = Page.UsedEnd() - Page.TypeOffset() + 2 * count;
  auto fits = [&](int32_t s) {
    // Leaf: items 0 .. s - 1 stay, s .. count - 1 move. Inner: item s goes up.
    int32_t left = Page.ItemStart(s) - Page.TypeOffset() + 2 * s;
    int32_t right = total - left;
    int32_t leftCount = s, rightCount = count - s;
    if (!leaf) {
      // The separator at s leaves both pages for the parent, taking its slot with it.
      right -= Page.ItemSize(s) + 2;
      --rightCount;
    }
    if (Pos > s) {
      right += newWeight;
      ++rightCount;
    } else {
      left += newWeight;
      ++leftCount;
    }
    return leftCount > 0 && rightCount > 0 && left <= room && right <= room;
  };
  if (fits(preferred)) return preferred;
  for (int32_t distance = 1; distance < count; ++distance) {
    if (preferred - distance >= 0 && fits(preferred - distance)) return preferred - distance;
    if (preferred + distance < count && fits(preferred + distance)) return preferred + distance;
  }
  // Falling back to the preferred index leaves InsertAt to raise if the target still lacks room.
  return preferred;
}

void TBdxBPlusTree::InsertAt(int32_t Level, int32_t Pos, const uint8_t* Key, int32_t KeySize,
                             int32_t Child) {
  // Child is 0 for leaf items, and for inner pages it is the new right page of a split one level
  // down.
  TBdxBPlusPage* page = FPages[size_t(Level)].get();
  if (page->CanInsert(KeySize)) {
    page->InsertKey(Pos, Key, KeySize, Child);
    return;
  }
  if (Level == 0) {
    // The root splits: a new inner root above it, with the old root as leftmost child.
    int32_t rootNo = AllocatePage();
    auto root = std::make_unique<TBdxBPlusInnerPage>(*FStorage, *FComparer);
    root->Init(rootNo);
    root->SetLeftmost(page->PageNo());
    FPages.insert(FPages.begin(), std::move(root));
    FPos.insert(FPos.begin(), 0);
    ++FHeight;
    FRoot = rootNo;
    WriteHeader();
    ++Level;
  }
  int32_t split = ChooseSplit(*page, Pos, KeySize);
  int32_t newNo = AllocatePage();
  std::vector<uint8_t> separator(page->ItemPtr(split),
                                 page->ItemPtr(split) + page->GetKeySize(split));
  size_t levelsBefore = FPages.size();
  // The parent is updated before this page's items move. Scratch slot 0 is shared by every level,
  // so the parent's own split must be complete before this level initialises it. FPos[Level - 1]
  // is the child taken on descent, so newNo lands right after the page being split.
  InsertAt(Level - 1, FPos[size_t(Level - 1)], separator.data(), int32_t(separator.size()), newNo);
  // A root split further up inserts a level at index 0, so this page's index grows by the number
  // of levels added.
  Level += int32_t(FPages.size() - levelsBefore);
  page = FPages[size_t(Level)].get();

  TBdxBPlusPage& fresh = Scratch(page->IsLeaf(), 0);
  fresh.Init(newNo);
  page->MoveItems(split, fresh);
  if (page->IsLeaf()) {
    // The fresh page now follows the split page in the chain, and the former follower's Prev link
    // is pointed at it.
    int32_t next = fresh.ReadLink(TBdxBPlusLeafPage::kNextOffset);
    if (next != 0) {
      TBdxBPlusLeafPage& follower = AuxLeaf();
      LoadChecked(follower, next, 0);
      follower.WriteLink(TBdxBPlusLeafPage::kPrevOffset, newNo);
    }
  }
  TBdxBPlusPage* target = page;
  if (Pos > split) {
    target = &fresh;
    // Example: split 3 and Pos 5 give index 2 in a fresh leaf, but index 1 in a fresh inner page,
    // because key 3 went to the parent.
    Pos -= page->IsLeaf() ? split : split + 1;
  }
  if (!target->CanInsert(KeySize)) {
    RaiseTreeCorrupt(*FStorage, "No room for an item after a B+ tree split");
  }
  target->InsertKey(Pos, Key, KeySize, Child);
}

int32_t TBdxBPlusTree::AllocatePage() {
  // Always takes the page after the last one. The header is rewritten at once, while the storage
  // size catches up in Flush.
  if (FPageCount >= INT32_MAX - 1) throw Exception("B+ tree has too many pages");
  int32_t pageNo = FPageCount++;
  WriteHeader();
  return pageNo;
}

void TBdxBPlusTree::FreePage(int32_t PageNo) {
  for (auto& page : FPages) {
    // Every object holding the page drops it, so none keeps or writes a stale copy.
    if (page && page->PageNo() == PageNo) page->Unload();
  }
  for (auto& kind : FScratch) {
    for (auto& page : kind) {
      if (page && page->PageNo() == PageNo) page->Unload();
    }
  }
  if (FAuxLeaf && FAuxLeaf->PageNo() == PageNo) FAuxLeaf->Unload();
  if (PageNo == FPageCount - 1) {
    --FPageCount;
    FStorage->SetPageCount(FPageCount);
  } else {
    auto site = FStorage->CreatePageSite();
    site->LoadPage(PageNo);
    // The first four bytes of a freed page hold the previous head, so the free pages form a stack
    // headed by FFreeHead.
    site->WriteInt32(0, FFreeHead);
    FFreeHead = PageNo;
  }
  WriteHeader();
}

// Deletion.

bool TBdxBPlusTree::Delete(const uint8_t* Item, int32_t ItemSize) {
  SeeChanges();
  FCursorPage = 0;
  // An empty item is never stored, because CheckItemSize refuses it on insertion, so it reports
  // not found at once.
  if (FHeight == 0 || ItemSize <= 0) return false;
  Descend(Item, ItemSize);
  int32_t level = FHeight - 1;
  TBdxBPlusPage& leaf = *FPages[size_t(level)];
  int32_t pos = FPos[size_t(level)];
  if (!IsItemAt(leaf, pos - 1, Item, ItemSize)) return false;
  RemoveFromLeaf(pos - 1);
  return true;
}

void TBdxBPlusTree::RemoveFromLeaf(int32_t Index) {
  const int32_t level = FHeight - 1;
  TBdxBPlusPage& leaf = *FPages[size_t(level)];
  leaf.RemoveItem(Index);
  ++FCounter;
  // A fill below 30 triggers merging. The parent's threshold in Rebalance is 50.
  if (leaf.Fill() < 30) Rebalance(level);
  WriteHeader();
}

bool TBdxBPlusTree::Replace(const uint8_t* Item, const uint8_t* NewItem, int32_t ItemSize) {
  SeeChanges();
  FCursorPage = 0;
  if (FHeight == 0 || ItemSize <= 0) return false;
  Descend(Item, ItemSize);
  TBdxBPlusPage& leaf = *FPages[size_t(FHeight - 1)];
  const int32_t index = FPos[size_t(FHeight - 1)] - 1;
  if (!IsItemAt(leaf, index, Item, ItemSize)) return false;
  // Same size and an unchanged order let the bytes be overwritten in place. Otherwise the item is
  // removed and inserted again; Insert descends anew because Rebalance may have reshaped the path.
  if (leaf.ItemSize(index) == ItemSize && KeepsPlace(index, NewItem, ItemSize)) {
    leaf.OverwriteItem(index, NewItem);
    // Counted as the deletion and insertion it stands for.
    FCounter += 2;
    WriteHeader();
    return true;
  }
  RemoveFromLeaf(index);
  Insert(NewItem, ItemSize);
  return true;
}

bool TBdxBPlusTree::KeepsPlace(int32_t Index, const uint8_t* NewItem, int32_t ItemSize) {
  const TBdxBPlusPage& leaf = *FPages[size_t(FHeight - 1)];
  const int order =
      FComparer->Compare(NewItem, ItemSize, leaf.ItemPtr(Index), leaf.ItemSize(Index));
  if (order == 0) return true;
  // The bound on the side the item moves to: its neighbour in the leaf, else the separator
  // of the lowest inner page on the path that bounds the leaf on that side (the leaf's
  // items are not less than the separator before it and less than the one after it).
  if (order < 0) {
    // Items are unique, so the left neighbour must stay strictly less.
    if (Index > 0) {
      return FComparer->Compare(leaf.ItemPtr(Index - 1), leaf.ItemSize(Index - 1), NewItem,
                                ItemSize) < 0;
    }
    for (int32_t level = FHeight - 2; level >= 0; --level) {
      const int32_t child = FPos[size_t(level)];
      // child 0 means the path went leftmost here, so this level holds no separator before the
      // leaf. If no level does, the leaf is the tree's first and nothing bounds the item below.
      if (child == 0) continue;
      const TBdxBPlusPage& inner = *FPages[size_t(level)];
      return FComparer->Compare(inner.ItemPtr(child - 1), inner.GetKeySize(child - 1), NewItem,
                                ItemSize) <= 0;
    }
    return true;
  }
  if (Index + 1 < leaf.Count()) {
    return FComparer->Compare(NewItem, ItemSize, leaf.ItemPtr(Index + 1),
                              leaf.ItemSize(Index + 1)) < 0;
  }
  for (int32_t level = FHeight - 2; level >= 0; --level) {
    const int32_t child = FPos[size_t(level)];
    const TBdxBPlusPage& inner = *FPages[size_t(level)];
    // A path that went rightmost at this level gives no upper bound here, so the search goes one
    // level up.
    if (child == inner.Count()) continue;
    return FComparer->Compare(NewItem, ItemSize, inner.ItemPtr(child), inner.GetKeySize(child)) < 0;
  }
  return true;
}

void TBdxBPlusTree::Rebalance(int32_t Level) {
  if (Level == 0) {
    // The root: an empty leaf empties the tree, an inner root without keys gives way to
    // its only child.
    while (FHeight > 0 && FPages[0]->Count() == 0) {
      int32_t pageNo = FPages[0]->PageNo();
      if (FPages[0]->IsLeaf()) {
        FPages.clear();
        FPos.clear();
        FHeight = 0;
        FRoot = 0;
      } else {
        FRoot = static_cast<TBdxBPlusInnerPage&>(*FPages[0]).Child(0);
        FPages.erase(FPages.begin());
        FPos.erase(FPos.begin());
        --FHeight;
      }
      FreePage(pageNo);
      // The former level-1 page now sits in slot 0 and is normally the new root already. It is
      // only reloaded when it is not.
      if (FHeight > 0 && (FPages.empty() || FPages[0]->PageNo() != FRoot)) {
        PathPage(0);
        LoadChecked(*FPages[0], FRoot, 0);
      }
    }
    WriteHeader();
    return;
  }
  TBdxBPlusPage& page = *FPages[size_t(Level)];
  auto& parent = static_cast<TBdxBPlusInnerPage&>(*FPages[size_t(Level - 1)]);
  int32_t child = FPos[size_t(Level - 1)];
  bool leaf = page.IsLeaf();
  TBdxBPlusPage& neighbour = Scratch(leaf, 1);
  auto merge = [&](TBdxBPlusPage& left, TBdxBPlusPage& right, int32_t separator) {
    // The separator is copied because the parent's page changes before it is removed there.
    std::vector<uint8_t> key(parent.ItemPtr(separator),
                             parent.ItemPtr(separator) + parent.GetKeySize(separator));
    left.TakeOver(right, key.data(), int32_t(key.size()));
    if (leaf) {
      int32_t next = left.ReadLink(TBdxBPlusLeafPage::kNextOffset);
      if (next != 0) {
        TBdxBPlusLeafPage& follower = AuxLeaf();
        LoadChecked(follower, next, 0);
        follower.WriteLink(TBdxBPlusLeafPage::kPrevOffset, left.PageNo());
      }
    }
    parent.RemoveItem(separator);
    FreePage(right.PageNo());
  };
  bool merged = false;
  if (child < parent.Count()) {
    // Passing Level + 1 checks the neighbour against every path page, the underfilled page
    // included.
    LoadChecked(neighbour, parent.Child(child + 1), Level + 1);
    // Merging with the right sibling is tried first, with the page absorbing it. Otherwise the
    // left sibling absorbs the page. When neither fits, the page stays underfilled.
    if (page.CanMerge(neighbour, parent.GetKeySize(child))) {
      merge(page, neighbour, child);
      merged = true;
    }
  }
  if (!merged && child > 0) {
    LoadChecked(neighbour, parent.Child(child - 1), Level + 1);
    if (neighbour.CanMerge(page, parent.GetKeySize(child - 1))) {
      merge(neighbour, page, child - 1);
      merged = true;
    }
  }
  if (!merged) return;
  // The root only needs work when it has no key left; other inner pages rebalance below a fill of
  // 50.
  if (Level - 1 == 0 ? parent.Count() == 0 : parent.Fill() < 50) Rebalance(Level - 1);
}

}  // namespace brindex
