// Page sites: map a page number to its place in a cached tile, pin the tile, and read
// and write typed values in the page.
#include <cstring>

#include "BdxPageMan.h"
#include "Format.h"
#include "qwMemory.h"

namespace brindex {

TBdxStoragePageSite::TBdxStoragePageSite(TBdxClientStorage& ClientStorage)
    : FClientStorage(&ClientStorage) {}

TBdxStoragePageSite::~TBdxStoragePageSite() {
  UnloadPage();
}

// The sibling shares this site's client storage but pins its own tile, so the two can hold
// different pages at once.
std::unique_ptr<TBdxStoragePageSite> TBdxStoragePageSite::CreateSibling() const {
  return std::make_unique<TBdxStoragePageSite>(*FClientStorage);
}

// Unpinning changes the tile's lock count, so it runs under the page manager's critical section;
// FPageNo -1 makes Access throw "No page loaded" until the next LoadPage or InitPage.
void TBdxStoragePageSite::UnloadPage() {
  if (FStorageTile) {
    TqwLock hold(FClientStorage->FPageManager->FCriticalSection);
    FClientStorage->FPageManager->Unpin(FStorageTile);
    FStorageTile = nullptr;
  }
  FPageNo = -1;
}

void TBdxStoragePageSite::LoadPage(int32_t PageNo) {
  // The page count is read without the lock, and a site that holds the page already maps
  // it without the lock too. A storage cut meanwhile is found under the lock when the
  // tile must be looked up (Map fails then), or marks the pinned tile stale.
  if (PageNo < 0 || PageNo >= FClientStorage->GetPageCount()) {
    TBdxPageManager& manager = *FClientStorage->FPageManager;
    manager.Fail(Format("Loading page %d of storage \"%s\"", {PageNo, FClientStorage->FName}),
                 "Page no is invalid");
  }
  Map(PageNo, false);
}

// Unlike LoadPage, no upper bound: a page past the storage's end is mapped with Create set and
// gets a zero-filled tile.
void TBdxStoragePageSite::InitPage(int32_t PageNo) {
  if (PageNo < 0) {
    FClientStorage->FPageManager->Fail(
        Format("Loading page %d of storage \"%s\"", {PageNo, FClientStorage->FName}),
        "Page no is invalid");
  }
  Map(PageNo, true);
}

// Maps the page to a tile. With page size 1024 and tile 4096, page 5 sits at byte 5120, so tileNo
// 1, one tile of 4096 bytes, offset 1024; with page size 16384 and tile 4096, page 3 sits at byte
// 49152, so tileNo 12, four tiles (16384 bytes), offset 0.
void TBdxStoragePageSite::Map(int32_t PageNo, bool Create) {
  TBdxPageManager& manager = *FClientStorage->FPageManager;
  const int64_t pageSize = FClientStorage->FPageSize;
  const int64_t tile = FClientStorage->FFileSystem->GetPageSize();
  const int32_t tilesPerPage = pageSize > tile ? int32_t(pageSize / tile) : 1;
  const int64_t position = int64_t(PageNo) * pageSize;
  // Rounds down to a multiple of tilesPerPage so that a large page always starts on the first tile
  // of its group.
  const int32_t tileNo = int32_t(position / tile) / tilesPerPage * tilesPerPage;
  const size_t memorySize = size_t(tilesPerPage) * size_t(tile);
  const int32_t offset = pageSize <= tile ? int32_t(position % tile) : 0;

  // A tile fits when tile number, memory size and storage handle all match; a tile cached for
  // another page size fails on memory size.
  auto fits = [&](TBdxStoragePage* page) {
    return page->FTileNo == tileNo && page->FMemorySize == memorySize &&
           page->StorageHdl() == FClientStorage->FStorageHdl;
  };
  // Fast path without the lock: the pinned tile already holds this page and is still valid, so
  // only the page number and offset change.
  if (FStorageTile && fits(FStorageTile) && !FStorageTile->IsStale()) {
    FPageNo = PageNo;
    FTileOffset = offset;
    return;
  }

  // Every path from here on touches shared tile state, so the rest runs under the manager's lock.
  TqwLock hold(manager.FCriticalSection);
  TBdxStorage& storage = FClientStorage->Storage();
  if (FStorageTile) {
    // The same tile gone stale is read again in place when this site alone pins it and
    // no valid copy is cached meanwhile (then every site must share that one). Another
    // site pinning it may be reading its bytes at this moment, without the lock: this
    // site then takes a fresh copy, and the other moves to it on its next access.
    bool reuse = fits(FStorageTile) && FStorageTile->FLocks == 1 &&
                 !manager.FindTile(storage, tileNo, memorySize) &&
                 (tileNo < storage.FTileCount || Create);
    // Reloads the stale tile's bytes from storage into the same memory.
    if (reuse && tileNo < storage.FTileCount) {
      manager.LoadTileBytes(storage, *FStorageTile, "Reloading tile");
      FStorageTile->Revalidate();
    } else if (reuse) {
      std::memset(FStorageTile->Memory(), 0, memorySize);
      FStorageTile->Revalidate();
      storage.FTileCount = tileNo + tilesPerPage;
    } else {
      // FStorageTile is cleared first, so the branch below pins a replacement. The old tile is
      // dropped from the hash and returned to the pool only when no site pins it any more and it
      // is stale or sized for another page size.
      TBdxStoragePage* old = FStorageTile;
      FStorageTile = nullptr;
      manager.Unpin(old);
      if (old->FLocks == 0 && old->StorageHdl() == FClientStorage->FStorageHdl &&
          (old->IsStale() || old->FMemorySize != memorySize)) {
        if (auto owned = manager.RemoveFromHash(storage, old)) {
          manager.ReleaseToPool(std::move(owned));
        }
      }
    }
  }
  if (!FStorageTile) {
    // Existing tiles are read and counted in FReadCount; tiles past the end are created only for
    // InitPage or Access, and LoadPage fails.
    if (tileNo < storage.FTileCount) {
      FStorageTile = manager.ReadStorageTile(FClientStorage->FPageManClientHdl,
                                             FClientStorage->FStorageHdl, tileNo, tilesPerPage);
      ++FClientStorage->FReadCount;
    } else if (Create) {
      FStorageTile = manager.NewStorageTile(FClientStorage->FPageManClientHdl,
                                            FClientStorage->FStorageHdl, tileNo, tilesPerPage);
    } else {
      manager.Fail(Format("Loading page %d of storage \"%s\"", {PageNo, FClientStorage->FName}),
                   "Page no is invalid");
    }
    // This site's pin, undone by Unpin in UnloadPage or when Map moves to another tile.
    ++FStorageTile->FLocks;
  }
  FPageNo = PageNo;
  FTileOffset = offset;
}

// Copies this page into page PageNo through the storage's shared work site, then points this site
// at PageNo; the work site is unloaded first so it keeps no pin.
void TBdxStoragePageSite::MovePage(int32_t PageNo) {
  TBdxStoragePageSite& work = *FClientStorage->FWorkPage;
  work.InitPage(PageNo);
  work.CopyFrom(*this, 0, 0, PageSize());
  work.UnloadPage();
  InitPage(PageNo);
}

// Access(0, 0) checks that a page is loaded and remaps a stale tile. Every call counts a change,
// but only the first modification (state 0) links the tile into the modified list and records the
// client handle.
void TBdxStoragePageSite::Modify() {
  Access(0, 0);
  TqwLock hold(FClientStorage->FPageManager->FCriticalSection);
  TBdxStorage& storage = FClientStorage->Storage();
  ++storage.FChangeCount;
  if (FStorageTile->State() == 0) {
    TBdxPageManager::LinkModified(storage, FStorageTile);
    FStorageTile->SetState(FClientStorage->FPageManClientHdl);
  }
}

// A stale tile is remapped with Create set, so a page now past the end gets a zero-filled tile
// instead of failing.
uint8_t* TBdxStoragePageSite::Access(int32_t Offset, int32_t Size) {
  if (!FStorageTile || FPageNo < 0) throw EBdxPageManager("No page loaded");
  if (FStorageTile->IsStale()) Map(FPageNo, true);
  // The sum is taken in 64 bits so it cannot overflow. With page size 1024, Offset 1020 and Size 4
  // pass, Size 5 fails; Size 0 at Offset 1024 passes.
  if (Offset < 0 || Size < 0 || int64_t(Offset) + Size > PageSize()) {
    FClientStorage->FPageManager->Fail(
        Format("Accessing page %d of storage \"%s\"", {FPageNo, FClientStorage->FName}),
        Format("Offset %d is outside the page", Offset));
  }
  return FStorageTile->Memory() + FTileOffset + Offset;
}

uint8_t* TBdxStoragePageSite::GetAddress(int32_t Offset) {
  // With size 0 only the offset is checked, so the address one past the page's last byte is
  // allowed.
  return Access(Offset, 0);
}

int8_t TBdxStoragePageSite::ReadInt8(int32_t Offset) {
  return TqwMemory::ReadInt8(Access(Offset, 1), 0);
}
int16_t TBdxStoragePageSite::ReadInt16(int32_t Offset) {
  return TqwMemory::ReadInt16(Access(Offset, 2), 0);
}
int32_t TBdxStoragePageSite::ReadInt32(int32_t Offset) {
  return TqwMemory::ReadInt32(Access(Offset, 4), 0);
}

std::string TBdxStoragePageSite::ReadWPAnsiString(int32_t Offset) {
  uint16_t length = TqwMemory::ReadUInt16(Access(Offset, 2), 0);
  // The second Access checks that the whole string fits: a length of 10 needs 12 bytes from
  // Offset.
  return TqwMemory::ReadWPAnsiString(Access(Offset, 2 + length), 0);
}

std::u16string TBdxStoragePageSite::ReadWPWideString(int32_t Offset) {
  uint16_t length = TqwMemory::ReadUInt16(Access(Offset, 2), 0);
  // Wide characters take two bytes, so a length of 10 needs 22 bytes.
  return TqwMemory::ReadWPWideString(Access(Offset, 2 + 2 * length), 0);
}

void TBdxStoragePageSite::WriteInt8(int32_t Offset, int8_t Value) {
  // The value is written before Modify marks the tile modified; Modify also counts one change per
  // write.
  TqwMemory::WriteInt8(Access(Offset, 1), 0, Value);
  Modify();
}
void TBdxStoragePageSite::WriteInt16(int32_t Offset, int16_t Value) {
  TqwMemory::WriteInt16(Access(Offset, 2), 0, Value);
  Modify();
}
void TBdxStoragePageSite::WriteInt32(int32_t Offset, int32_t Value) {
  TqwMemory::WriteInt32(Access(Offset, 4), 0, Value);
  Modify();
}

void TBdxStoragePageSite::WriteWPAnsiString(int32_t Offset, const std::string& Value) {
  WriteWPAnsiStringAdvance(Offset, Value);
}

void TBdxStoragePageSite::WriteWPWideString(int32_t Offset, const std::u16string& Value) {
  WriteWPWideStringAdvance(Offset, Value);
}

void TBdxStoragePageSite::WriteWPAnsiStringAdvance(int32_t& Offset, const std::string& Value) {
  // The bounds check uses the length capped at 65535. For "abc", 5 bytes are checked and Offset
  // advances by 5.
  int32_t length = int32_t(std::min<size_t>(Value.size(), 65535));
  TqwMemory::WriteWPAnsiString(Access(Offset, 2 + length), 0, -1, Value);
  Modify();
  Offset += 2 + length;
}

void TBdxStoragePageSite::WriteWPWideStringAdvance(int32_t& Offset, const std::u16string& Value) {
  // For u"abc", 2 + 2 * 3 = 8 bytes are checked and Offset advances by 8.
  int32_t length = int32_t(std::min<size_t>(Value.size(), 65535));
  TqwMemory::WriteWPWideString(Access(Offset, 2 + 2 * length), 0, -1, Value);
  Modify();
  Offset += 2 + 2 * length;
}

void TBdxStoragePageSite::Copy(int32_t OffsetFrom, int32_t OffsetTo, int32_t Count) {
  uint8_t* from = Access(OffsetFrom, Count);
  // memmove, because both ranges lie in the same page and may overlap; both are checked before any
  // byte moves.
  std::memmove(Access(OffsetTo, Count), from, size_t(Count));
  Modify();
}

void TBdxStoragePageSite::CopyFrom(const void* Source, int32_t OffsetFrom, int32_t OffsetTo,
                                   int32_t Count) {
  std::memcpy(Access(OffsetTo, Count), static_cast<const uint8_t*>(Source) + OffsetFrom,
              size_t(Count));
  Modify();
}

void TBdxStoragePageSite::CopyFrom(TBdxStoragePageSite& Source, int32_t OffsetFrom,
                                   int32_t OffsetTo, int32_t Count) {
  // Source.Access may remap Source's stale tile before the bytes are read.
  const uint8_t* from = Source.Access(OffsetFrom, Count);
  std::memmove(Access(OffsetTo, Count), from, size_t(Count));
  Modify();
}

// Reads only, so no Modify and no change counted.
void TBdxStoragePageSite::CopyTo(int32_t OffsetFrom, void* Dest, int32_t OffsetTo, int32_t Count) {
  std::memcpy(static_cast<uint8_t*>(Dest) + OffsetTo, Access(OffsetFrom, Count), size_t(Count));
}

}  // namespace brindex
