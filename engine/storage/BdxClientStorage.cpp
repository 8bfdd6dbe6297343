// A client's view of a storage: open, create, flush, undo, page size and count.
#include "BdxPageJournal.h"
#include "BdxPageMan.h"

namespace brindex {

// Keeps pointers to the page manager and file system, which must outlive this object; nothing is
// opened here.
TBdxClientStorage::TBdxClientStorage(TBdxPageManager& PageManager, TqwFileSystem& FileSystem,
                                     int32_t ClientHdl, const TqwCryptor* Cryptor)
    : FPageManager(&PageManager),
      FFileSystem(&FileSystem),
      FCryptor(Cryptor),
      FPageManClientHdl(ClientHdl) {
  // Modified tiles carry the client handle, so it must be positive.
  if (ClientHdl <= 0) throw EBdxPageManager("Invalid page manager client handle");
}

TBdxClientStorage::~TBdxClientStorage() {
  if (IsOpen()) Close();
}

// A new, unopened client with the same page manager, file system, client handle and cryptor.
std::unique_ptr<TBdxClientStorage> TBdxClientStorage::CreateSibling() const {
  return std::make_unique<TBdxClientStorage>(*FPageManager, *FFileSystem, FPageManClientHdl,
                                             FCryptor);
}

TBdxStorage& TBdxClientStorage::Storage() const {
  if (!FStorage) throw EBdxPageManager("Storage is not open");
  return *FStorage;
}

// Page size precedence: the storage's own size wins. Otherwise a size set on this client before
// opening is given to the storage. Otherwise the file system's tile size is used by both. A later
// client of the same storage therefore adopts the size already in use.
void TBdxClientStorage::Open(bool ReadOnly, bool Exclusive) {
  TqwLock hold(FPageManager->FCriticalSection);
  FStorageHdl = FPageManager->OpenStorage(FFileSystem, FName, ReadOnly, Exclusive, FCryptor);
  FStorage = &FPageManager->Existing(FStorageHdl);
  TBdxStorage& storage = *FStorage;
  int32_t tile = FFileSystem->GetPageSize();
  if (storage.FPageSize > 0) {
    FPageSize = storage.FPageSize;
  } else if (FPageSize > 0) {
    storage.FPageSize = FPageSize;
  } else {
    storage.FPageSize = FPageSize = tile;
  }
  // The work page site is made only after the page size is settled.
  FWorkPage = std::make_unique<TBdxStoragePageSite>(*this);
}

void TBdxClientStorage::NewStorage() {
  TqwLock hold(FPageManager->FCriticalSection);
  FStorageHdl = FPageManager->CreateStorage(FFileSystem, FName, FCryptor);
  FStorage = &FPageManager->Existing(FStorageHdl);
  if (FPageSize <= 0) FPageSize = FFileSystem->GetPageSize();
  Storage().FPageSize = FPageSize;
  FWorkPage = std::make_unique<TBdxStoragePageSite>(*this);
}

void TBdxClientStorage::Close() {
  TqwLock hold(FPageManager->FCriticalSection);
  FWorkPage.reset();
  FStorage = nullptr;
  // Handle 0 means nothing is open, so a second Close does nothing further.
  if (FStorageHdl != 0) FPageManager->CloseStorage(FStorageHdl);
  FStorageHdl = 0;
}

void TBdxClientStorage::Flush() {
  // A table flushing through its page journal writes all its storages together.
  if (TBdxPageJournal* journal = TBdxPageJournal::Collecting()) {
    journal->Defer(*this);
    return;
  }
  // When no journal is collecting, the storage is written at once.
  FPageManager->FlushStorage(FStorageHdl);
}

void TBdxClientStorage::Undo() {
  DropCachedTiles(TBdxPageManager::DropWhich::Modified);
}

void TBdxClientStorage::Invalidate() {
  DropCachedTiles(TBdxPageManager::DropWhich::All);
}

// Drops the storage's modified (or all) cached tiles and reads the tile count again from
// the file: the file now holds the truth.
void TBdxClientStorage::DropCachedTiles(TBdxPageManager::DropWhich Which) {
  TqwLock hold(FPageManager->FCriticalSection);
  TBdxStorage& storage = Storage();
  FPageManager->DropTiles(storage, Which);
  FPageManager->ReadTileCount(storage);
}

bool TBdxClientStorage::IsModified() const {
  if (!IsOpen()) return false;
  TqwLock hold(FPageManager->FCriticalSection);
  return Storage().FFirstModifiedPage != nullptr;
}

uint64_t TBdxClientStorage::ChangeCount() const {
  TqwLock hold(FPageManager->FCriticalSection);
  return Storage().FChangeCount;
}

int64_t TBdxClientStorage::Size() {
  // The size is counted in whole tiles: 3 tiles of 4096 bytes give 12288. The relaxed load takes
  // no lock.
  return int64_t(Storage().FTileCount.load(std::memory_order_relaxed)) *
         FFileSystem->GetPageSize();
}

int32_t TBdxClientStorage::GetPageCount() {
  int64_t size = Size();
  // Rounds up: 12288 bytes with 8192-byte pages give 2 pages; a page size of 0 gives 0.
  return FPageSize > 0 ? int32_t((size + FPageSize - 1) / FPageSize) : 0;
}

void TBdxClientStorage::SetPageCount(int32_t PageCount) {
  TBdxStorage& storage = Storage();
  int64_t tile = FFileSystem->GetPageSize();
  // Converts pages to tiles, rounding up: 3 pages of 8192 with 4096-byte tiles give 6 tiles, and 3
  // pages of 2048 give 2 tiles.
  int32_t tiles = int32_t((int64_t(PageCount) * FPageSize + tile - 1) / tile);
  // Unchanged needs no lock: a storage that grows page by page asks after every record.
  if (tiles == storage.FTileCount.load(std::memory_order_relaxed)) return;
  TqwLock hold(FPageManager->FCriticalSection);
  // Checked again under the lock, because another client may have changed the count after the
  // unlocked check.
  if (tiles == storage.FTileCount) return;
  // The work page is unloaded first so that it holds no tile about to be dropped. Tiles from the
  // new count on are then dropped from the cache.
  if (FWorkPage) FWorkPage->UnloadPage();
  FPageManager->DropTiles(storage, TBdxPageManager::DropWhich::FromTile, tiles);
  storage.FTileCount = tiles;
}

void TBdxClientStorage::SetPageSize(int32_t PageSize) {
  TqwLock hold(FPageManager->FCriticalSection);
  if (IsOpen()) {
    TBdxStorage& storage = Storage();
    int32_t tile = FFileSystem->GetPageSize();
    // Tiles per page: 8192 with 4096-byte tiles gives 2, and any size up to one tile gives 1.
    // Cached units are flushed and dropped only when this number changes.
    auto tilesPerPage = [tile](int32_t size) { return size > tile ? size / tile : 1; };
    if (storage.FPageSize > 0 && tilesPerPage(storage.FPageSize) != tilesPerPage(PageSize)) {
      // Cached units change their size: write what was changed before dropping them.
      if (!storage.FReadOnly) FPageManager->FlushStorage(FStorageHdl);
      FPageManager->DropTiles(storage, TBdxPageManager::DropWhich::All);
    }
    storage.FPageSize = PageSize;
  }
  // Before opening, only the client's own size changes; Open or NewStorage later passes it on to
  // the storage.
  FPageSize = PageSize;
}

bool TBdxClientStorage::ReadOnly() {
  TqwLock hold(FPageManager->FCriticalSection);
  return Storage().FReadOnly;
}

bool TBdxClientStorage::Exclusive() {
  TqwLock hold(FPageManager->FCriticalSection);
  return Storage().FExclusive;
}

std::unique_ptr<TBdxStoragePageSite> TBdxClientStorage::CreatePageSite() {
  return std::make_unique<TBdxStoragePageSite>(*this);
}

std::unique_ptr<TBdxStoragePageSite> TBdxClientStorage::ReadPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->LoadPage(PageNo);
  return site;
}

std::unique_ptr<TBdxStoragePageSite> TBdxClientStorage::NewPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->InitPage(PageNo);
  return site;
}

// Reads from the file directly, not through the cached tiles, under the page manager's lock, and
// returns the file system's result.
int32_t TBdxClientStorage::ReadDirect(int64_t Pos, void* Buffer, int32_t Size) {
  TqwLock hold(FPageManager->FCriticalSection);
  TBdxStorage& storage = Storage();
  return storage.FFileSystem->FileRead(storage.FFileHdl, Pos, Buffer, Size);
}

int32_t TBdxClientStorage::WriteDirect(int64_t Pos, const void* Buffer, int32_t Size) {
  TqwLock hold(FPageManager->FCriticalSection);
  TBdxStorage& storage = Storage();
  return storage.FFileSystem->FileWrite(storage.FFileHdl, Pos, Buffer, Size);
}

void TBdxClientStorage::UpdateDir() {
  FPageManager->UpdateStorageDir(FStorageHdl);
}

}  // namespace brindex
