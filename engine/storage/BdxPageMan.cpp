// The process-wide page manager: file-system registry, storages, the shared tile cache
// with its budget, and the pools of free tile buffers.
#include "BdxPageMan.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Format.h"
#include "qwText.h"

namespace brindex {

namespace {

constexpr int64_t kDefaultTileSize = 8192;
constexpr int64_t kFirstBucketCount = 64;  // buckets of a storage when it opens

int32_t TileSizeOf(const TBdxStorage& storage) {
  int32_t size = storage.FFileSystem->GetPageSize();
  return size > 0 ? size : int32_t(kDefaultTileSize);
}

uint32_t StorageMode(bool ReadOnly, bool Exclusive) {
  return (ReadOnly ? qwMode::Read : qwMode::ReadWrite) |
         (Exclusive ? qwMode::ShareExclusive : qwMode::ShareDenyNone);
}

uint32_t StorageMode(const TBdxStorage& storage) {
  return StorageMode(storage.FReadOnly, storage.FExclusive);
}

// Tile records, handed out from slabs of kRecordsPerSlab and kept on a free list when
// released; the slabs stay for the life of the process. Page managers of several threads
// allocate records, so the slabs have a lock of their own.
class TRecordSlabs {
 public:
  void* Allocate() {
    std::lock_guard hold(FLock);
    if (!FFree) {
      FSlabs.push_back(std::make_unique<TSlot[]>(kRecordsPerSlab));
      TSlot* slab = FSlabs.back().get();
      for (size_t i = kRecordsPerSlab; i > 0; --i) {
        slab[i - 1].Next = FFree;
        FFree = &slab[i - 1];
      }
    }
    TSlot* slot = FFree;
    FFree = slot->Next;
    return slot;
  }
  void Release(void* Record) {
    std::lock_guard hold(FLock);
    TSlot* slot = static_cast<TSlot*>(Record);
    slot->Next = FFree;
    FFree = slot;
  }

 private:
  static constexpr size_t kRecordsPerSlab = 256;
  union TSlot {
    TSlot* Next;
    alignas(TBdxStoragePage) unsigned char Record[sizeof(TBdxStoragePage)];
  };
  std::mutex FLock;
  std::vector<std::unique_ptr<TSlot[]>> FSlabs;
  TSlot* FFree = nullptr;
};

// Never destroyed: records may be released by page managers destroyed at process end.
TRecordSlabs& RecordSlabs() {
  static TRecordSlabs* slabs = new TRecordSlabs;
  return *slabs;
}

}  // namespace

void* TBdxStoragePage::operator new(size_t Size) {
  if (Size != sizeof(TBdxStoragePage)) return ::operator new(Size);
  return RecordSlabs().Allocate();
}

void TBdxStoragePage::operator delete(void* Record, size_t Size) {
  if (!Record) return;
  if (Size != sizeof(TBdxStoragePage)) return ::operator delete(Record);
  RecordSlabs().Release(Record);
}

TBdxStoragePage::TBdxStoragePage(TBdxPageManager* PageManager, size_t MemorySize)
    : FPageManager(PageManager),
      // Not zeroed: every tile is read from its file or cleared before it is used.
      FMemory(std::make_unique_for_overwrite<uint8_t[]>(MemorySize)),
      FMemorySize(MemorySize) {}

TBdxPageManager::TBdxPageManager() = default;

TBdxPageManager::~TBdxPageManager() {
  for (auto& storage : FStorages) {
    if (storage && TqwFileSystem::IsValidHandle(storage->FFileHdl)) {
      storage->FFileSystem->CloseFile(storage->FFileHdl);
    }
  }
}

TBdxPageManager& TBdxPageManager::Instance() {
  static TBdxPageManager manager;
  return manager;
}

void TBdxPageManager::RegisterClient(int32_t, int64_t CacheSize) {
  TqwLock hold(FCriticalSection);
  FCacheLimit.store(CacheLimit() + CacheSize * 1024, std::memory_order_relaxed);
}

void TBdxPageManager::UnregisterClient(int32_t, int64_t CacheSize) {
  TqwLock hold(FCriticalSection);
  FCacheLimit.store(std::max<int64_t>(0, CacheLimit() - CacheSize * 1024),
                    std::memory_order_relaxed);
  EnforceBudget();
}

size_t TBdxPageManager::PoolCount(size_t Tiles) {
  TqwLock hold(FCriticalSection);
  return Tiles < FTileCaches.size() ? FTileCaches[Tiles].size() : 0;
}

// ---- File systems ------------------------------------------------------------------------

int TBdxPageManager::AddFileSystem(const std::u16string& Name,
                                   std::unique_ptr<TqwFileSystem> FileSystem) {
  TqwLock hold(FCriticalSection);
  for (const auto& entry : FFileSystems) {
    if (entry->FName == Name) return 0;
  }
  auto entry = std::make_unique<TBdxFileSystemEntry>();
  entry->FName = Name;
  entry->FFileSystem = std::move(FileSystem);
  FFileSystems.push_back(std::move(entry));
  return 1;
}

TqwFileSystem* TBdxPageManager::GetFileSystem(const std::u16string& Name) {
  TqwLock hold(FCriticalSection);
  for (const auto& entry : FFileSystems) {
    if (entry->FName == Name) {
      ++entry->FReferenceCounter;
      return entry->FFileSystem.get();
    }
  }
  return nullptr;
}

void TBdxPageManager::ReleaseFileSystem(TqwFileSystem* FileSystem) {
  TqwLock hold(FCriticalSection);
  for (auto entry = FFileSystems.begin(); entry != FFileSystems.end(); ++entry) {
    if ((*entry)->FFileSystem.get() != FileSystem) continue;
    if (--(*entry)->FReferenceCounter <= 0) {
      FileSystem->Close();
      FFileSystems.erase(entry);
    }
    return;
  }
  Fail("Releasing file system",
       Format("File system \"%s\" not fond",
              FormatArgs(FileSystem ? FileSystem->GetBaseDirectory() : std::u16string())));
}

// ---- Logging and errors --------------------------------------------------------------------

void TBdxPageManager::SetLog(TBdxLog* Log) {
  TqwLock hold(FCriticalSection);
  FLog = Log;
}

void TBdxPageManager::Log(int Severity, const std::string& Message) {
  if (FLog) FLog->Write(Severity, "Page Manager", Message);
}

void TBdxPageManager::Fail(const std::string& Context, const std::string& Message) {
  Log(3, Context);
  throw EBdxPageManager(Context, Message);
}

// ---- Storages ------------------------------------------------------------------------------

TBdxStorage* TBdxPageManager::Storage(TBdxStorageHdl Handle) {
  TqwLock hold(FCriticalSection);
  if (Handle <= 0 || size_t(Handle) > FStorages.size()) return nullptr;
  return FStorages[size_t(Handle) - 1].get();
}

TBdxStorage& TBdxPageManager::Existing(TBdxStorageHdl Handle) {
  if (Handle <= 0 || size_t(Handle) > FStorages.size() || !FStorages[size_t(Handle) - 1]) {
    throw EBdxPageManager("Storage is not open");
  }
  return *FStorages[size_t(Handle) - 1];
}

void TBdxPageManager::ReadTileCount(TBdxStorage& storage) {
  int64_t size = storage.FFileSystem->GetFileSize(storage.FFileHdl);
  // A size the file system cannot tell must not read as an empty storage.
  if (size < 0) {
    Fail("Reading storage size",
         Format("Cannot determine the size of storage \"%s\"", storage.FName));
  }
  int64_t tile = TileSizeOf(storage);
  storage.FTileCount = int32_t((size + tile - 1) / tile);
  storage.FFileTileCount = storage.FTileCount;
}

TBdxStorageHdl TBdxPageManager::PlaceStorage(std::unique_ptr<TBdxStorage> storage) {
  storage->FCachedPages.resize(kFirstBucketCount);
  for (size_t slot = FStorages.size(); slot > 0; --slot) {
    if (!FStorages[slot - 1]) {
      FStorages[slot - 1] = std::move(storage);
      return TBdxStorageHdl(slot);
    }
  }
  FStorages.push_back(std::move(storage));
  return TBdxStorageHdl(FStorages.size());
}

TBdxStorageHdl TBdxPageManager::OpenStorage(TqwFileSystem* FileSystem, const std::u16string& Name,
                                            bool ReadOnly, bool Exclusive,
                                            const TqwCryptor* Cryptor) {
  TqwLock hold(FCriticalSection);
  std::u16string expanded = FileSystem->ExpandFileName(Name);
  for (size_t slot = 0; slot < FStorages.size(); ++slot) {
    TBdxStorage* storage = FStorages[slot].get();
    if (!storage || storage->FFileSystem != FileSystem ||
        FileSystem->ExpandFileName(storage->FName) != expanded) {
      continue;
    }
    if (Exclusive || storage->FExclusive) {
      throw EBdxPMStorageAccessDenied(
          Format("Cannot open storage \"%s\": May not be opened twice if one is exclusive", Name));
    }
    bool encrypted = Cryptor && Cryptor->Encryption();
    if (encrypted != (storage->FEncryption != nullptr) ||
        (encrypted && !Cryptor->IsCorrectEncryption(storage->FEncryption.get()))) {
      throw EBdxPMStorageAccessDenied("Wrong encryption");
    }
    ++storage->FRefCounter;
    return TBdxStorageHdl(slot + 1);
  }
  // Whether a file that cannot be opened is there at all is asked only then: an open
  // that succeeds needs no search first.
  TqwHandle handle = FileSystem->OpenFile(Name, StorageMode(ReadOnly, Exclusive));
  if (!TqwFileSystem::IsValidHandle(handle)) {
    const uint32_t reason = FileSystem->GetLastError();
    if (!FileSystem->FileExists(Name)) {
      throw EBdxPMStorageNotFound(Format("Storage \"%s\" not found", Name));
    }
    throw EBdxPMStorageAccessDenied(
        Format("Cannot open storage \"%s\": %s", {Name, TqwFileSystem::GetErrorMessage(reason)}));
  }
  auto storage = std::make_unique<TBdxStorage>();
  storage->FName = Name;
  storage->FFileSystem = FileSystem;
  storage->FReadOnly = ReadOnly;
  storage->FExclusive = Exclusive;
  storage->FFileHdl = handle;
  if (Cryptor && Cryptor->Encryption()) storage->FEncryption = Cryptor->CreateEncryption();
  storage->FRefCounter = 1;
  try {
    ReadTileCount(*storage);
  } catch (...) {
    FileSystem->CloseFile(handle);
    throw;
  }
  TBdxStorageHdl result = PlaceStorage(std::move(storage));
  if (FLog) Log(1, Format("Storage \"%s\" opened.", Name));
  return result;
}

TBdxStorageHdl TBdxPageManager::CreateStorage(TqwFileSystem* FileSystem, const std::u16string& Name,
                                              const TqwCryptor* Cryptor) {
  TqwLock hold(FCriticalSection);
  TqwHandle handle = FileSystem->CreateFile(Name);
  if (!TqwFileSystem::IsValidHandle(handle)) {
    throw EBdxPageManager("Cannot create storage " + Utf16ToUtf8(Name) + ": " + "Error " +
                          std::to_string(FileSystem->GetLastError()));
  }
  auto storage = std::make_unique<TBdxStorage>();
  storage->FName = Name;
  storage->FFileSystem = FileSystem;
  storage->FFileHdl = handle;
  if (Cryptor && Cryptor->Encryption()) storage->FEncryption = Cryptor->CreateEncryption();
  storage->FRefCounter = 1;
  bool appended = std::none_of(FStorages.begin(), FStorages.end(),
                               [](const auto& slot) { return slot == nullptr; });
  TBdxStorageHdl result = PlaceStorage(std::move(storage));
  if (appended) Log(2, Format("There are %d open storages", int64_t(FStorages.size())));
  return result;
}

void TBdxPageManager::CloseStorage(TBdxStorageHdl Handle) {
  TqwLock hold(FCriticalSection);
  TBdxStorage& storage = Existing(Handle);
  if (--storage.FRefCounter > 0) return;
  for (auto& bucket : storage.FCachedPages) {
    for (auto& page : bucket) {
      page->FNextModified = page->FPrevModified = nullptr;
      if (page->FLocks > 0) {  // a site still points here: keep the buffer until unpinned
        page->SetStorageHdl(0);
        page->SetState(-1);
        FOrphans.push_back(std::move(page));
      } else {
        ReleaseToPool(std::move(page));
      }
    }
  }
  storage.FFileSystem->CloseFile(storage.FFileHdl);
  FStorages[size_t(Handle) - 1].reset();
}

void TBdxPageManager::FlushStorage(TBdxStorageHdl Handle) {
  TqwLock hold(FCriticalSection);
  TBdxStorage& storage = Existing(Handle);
  WriteModifiedTiles(storage);
  MarkFlushed(storage);
}

std::vector<TBdxStoragePage*> TBdxPageManager::TilesToWrite(TBdxStorage& storage) {
  std::vector<TBdxStoragePage*> pages;
  const size_t pageSize = size_t(std::max(storage.FPageSize, 0));
  for (TBdxStoragePage* page = storage.FFirstModifiedPage; page; page = page->FNextModified) {
    if (page->IsModified() && page->FMemorySize >= pageSize) pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end(), [](const TBdxStoragePage* a, const TBdxStoragePage* b) {
    return a->FTileNo < b->FTileNo;
  });
  return pages;
}

void TBdxPageManager::WriteModifiedTiles(TBdxStorage& storage) {
  const int64_t tile = TileSizeOf(storage);
  // Only a storage whose size changed sets the file's size (see FFileTileCount): a flush
  // outside the write lock, at a close, would otherwise cut off what others appended.
  const bool resize = !storage.FReadOnly && storage.FTileCount != storage.FFileTileCount;
  if (resize) {
    storage.FFileTileCount = -1;  // unknown until every write of this flush succeeded
    // The OS file system raises when the size cannot be set, a container reports it as
    // its last error.
    storage.FFileSystem->SetLastError(0);
    storage.FFileSystem->SetFileSize(storage.FFileHdl, int64_t(storage.FTileCount) * tile);
    if (uint32_t error = storage.FFileSystem->GetLastError()) {
      Fail("Saving tile", Format("Cannot set the size of storage \"%s\": %s",
                                 {storage.FName, TqwFileSystem::GetErrorMessage(error)}));
    }
  }
  // In file order, adjacent tiles in one write: one system call per run instead of one
  // per tile, and the file grows forwards.
  constexpr int64_t kMaxRun = 1 << 20;
  const std::vector<TBdxStoragePage*> pages = TilesToWrite(storage);
  std::vector<uint8_t> run;
  std::vector<TqwWritePiece> pieces;
  for (size_t first = 0; first < pages.size();) {
    const int64_t start = int64_t(pages[first]->FTileNo) * tile;
    int64_t end = start + int64_t(pages[first]->FMemorySize);
    size_t last = first + 1;
    while (last < pages.size() && int64_t(pages[last]->FTileNo) * tile == end &&
           end - start < kMaxRun) {
      end += int64_t(pages[last]->FMemorySize);
      ++last;
    }
    // Plain tiles are written from their buffers, gathered into one write; encryption
    // works on a copy, since sites may be reading the tiles meanwhile.
    pieces.clear();
    if (storage.FEncryption) {
      run.resize(size_t(end - start));
      size_t at = 0;
      for (size_t i = first; i < last; ++i) {
        std::memcpy(run.data() + at, pages[i]->Memory(), pages[i]->FMemorySize);
        at += pages[i]->FMemorySize;
      }
      for (size_t block = 0; block < run.size(); block += size_t(tile)) {
        storage.FEncryption->EncryptBlock(run.data() + block, int(tile));
      }
      pieces.push_back({run.data(), int32_t(run.size())});
    } else {
      for (size_t i = first; i < last; ++i) {
        pieces.push_back({pages[i]->Memory(), int32_t(pages[i]->FMemorySize)});
      }
    }
    const int32_t size = int32_t(end - start);
    if (storage.FFileSystem->FileWriteGather(storage.FFileHdl, start, pieces) != size) {
      Fail("Saving tile", "Cannot write tile to storage");
    }
    first = last;
  }
  if (resize) storage.FFileTileCount = storage.FTileCount;
}

void TBdxPageManager::MarkFlushed(TBdxStorage& storage) {
  const size_t pageSize = size_t(std::max(storage.FPageSize, 0));
  while (TBdxStoragePage* page = storage.FFirstModifiedPage) {
    if (page->IsModified() && page->FMemorySize >= pageSize) page->SetState(0);
    storage.FFirstModifiedPage = page->FNextModified;
    page->FNextModified = page->FPrevModified = nullptr;
  }
}

TBdxFlushPlan TBdxPageManager::PlanFlush(TBdxStorageHdl Handle) {
  TqwLock hold(FCriticalSection);
  TBdxStorage& storage = Existing(Handle);
  TBdxFlushPlan plan;
  plan.Name = storage.FName;
  plan.FileSystem = storage.FFileSystem;
  plan.FileHdl = storage.FFileHdl;
  plan.TileSize = TileSizeOf(storage);
  plan.FileSize = storage.FFileSystem->GetFileSize(storage.FFileHdl);
  plan.NewSize = storage.FTileCount != storage.FFileTileCount
                     ? int64_t(storage.FTileCount) * plan.TileSize
                     : plan.FileSize;
  for (const TBdxStoragePage* page : TilesToWrite(storage)) {
    const int64_t start = int64_t(page->FTileNo) * plan.TileSize;
    const int64_t end = start + int64_t(page->FMemorySize);
    if (!plan.Writes.empty() && plan.Writes.back().second == start) {
      plan.Writes.back().second = end;
    } else {
      plan.Writes.emplace_back(start, end);
    }
  }
  return plan;
}

void TBdxPageManager::WriteStorageTiles(TBdxStorageHdl Handle) {
  TqwLock hold(FCriticalSection);
  WriteModifiedTiles(Existing(Handle));
}

void TBdxPageManager::MarkStorageFlushed(TBdxStorageHdl Handle) {
  TqwLock hold(FCriticalSection);
  MarkFlushed(Existing(Handle));
}

void TBdxPageManager::UpdateStorageDir(TBdxStorageHdl StorageHdl) {
  TqwLock hold(FCriticalSection);
  TBdxStorage& storage = Existing(StorageHdl);
  storage.FFileSystem->CloseFile(storage.FFileHdl);
  // Opened again as it was opened first.
  storage.FFileHdl = storage.FFileSystem->OpenFile(storage.FName, StorageMode(storage));
  if (!TqwFileSystem::IsValidHandle(storage.FFileHdl)) {
    throw EBdxPMStorageAccessDenied(Format(
        "Cannot open storage \"%s\": %s",
        {storage.FName, TqwFileSystem::GetErrorMessage(storage.FFileSystem->GetLastError())}));
  }
}

// ---- Tiles ---------------------------------------------------------------------------------

std::unique_ptr<TBdxStoragePage> TBdxPageManager::RemoveFromHash(TBdxStorage& storage,
                                                                 TBdxStoragePage* page) {
  auto& bucket = storage.FCachedPages[size_t(page->FTileNo) % storage.FCachedPages.size()];
  auto found = std::find_if(bucket.begin(), bucket.end(),
                            [page](const auto& cached) { return cached.get() == page; });
  if (found == bucket.end()) return nullptr;
  std::unique_ptr<TBdxStoragePage> owned = std::move(*found);
  bucket.erase(found);
  --storage.FCachedPageCount;
  return owned;
}

void TBdxPageManager::LinkModified(TBdxStorage& storage, TBdxStoragePage* page) {
  page->FPrevModified = nullptr;
  page->FNextModified = storage.FFirstModifiedPage;
  if (storage.FFirstModifiedPage) storage.FFirstModifiedPage->FPrevModified = page;
  storage.FFirstModifiedPage = page;
}

void TBdxPageManager::UnlinkModified(TBdxStorage& storage, TBdxStoragePage* page) {
  if (page->FPrevModified) {
    page->FPrevModified->FNextModified = page->FNextModified;
  } else if (storage.FFirstModifiedPage == page) {
    storage.FFirstModifiedPage = page->FNextModified;
  } else {
    return;  // not on the list
  }
  if (page->FNextModified) page->FNextModified->FPrevModified = page->FPrevModified;
  page->FNextModified = page->FPrevModified = nullptr;
}

bool TBdxPageManager::DropTile(TBdxStorage& storage,
                               std::vector<std::unique_ptr<TBdxStoragePage>>& bucket,
                               size_t index) {
  TBdxStoragePage* page = bucket[index].get();
  UnlinkModified(storage, page);
  if (page->FLocks > 0) {
    page->SetState(-1);
    return false;
  }
  std::unique_ptr<TBdxStoragePage> owned = std::move(bucket[index]);
  bucket.erase(bucket.begin() + std::ptrdiff_t(index));
  --storage.FCachedPageCount;
  ReleaseToPool(std::move(owned));
  return true;
}

void TBdxPageManager::DropTiles(TBdxStorage& storage, DropWhich which, int32_t fromTile) {
  ++storage.FChangeCount;
  // A storage cut by fewer tiles than it has buckets (a heap losing its last tile) looks
  // those tiles up instead of walking every bucket.
  if (which == DropWhich::FromTile && fromTile >= 0 &&
      size_t(std::max(storage.FTileCount - fromTile, 0)) < storage.FCachedPages.size()) {
    DropTilesFrom(storage, fromTile);
    return;
  }
  auto dropped = [&](const TBdxStoragePage* page) {
    return which == DropWhich::All || (which == DropWhich::Modified && page->IsModified()) ||
           (which == DropWhich::FromTile && page->FTileNo >= fromTile);
  };
  for (auto& bucket : storage.FCachedPages) {
    for (size_t i = 0; i < bucket.size();) {
      if (!dropped(bucket[i].get()) || !DropTile(storage, bucket, i)) ++i;
    }
  }
}

void TBdxPageManager::DropTilesFrom(TBdxStorage& storage, int32_t fromTile) {
  // Only a stale tile lies at or beyond the tile count; it stays until it is mapped again
  // or released, as it would in a pinned bucket walk.
  for (int32_t tileNo = fromTile; tileNo < storage.FTileCount; ++tileNo) {
    auto& bucket = storage.FCachedPages[size_t(tileNo) % storage.FCachedPages.size()];
    for (size_t i = 0; i < bucket.size();) {
      if (bucket[i]->FTileNo != tileNo || !DropTile(storage, bucket, i)) ++i;
    }
  }
}

void TBdxPageManager::Unpin(TBdxStoragePage* page) {
  if (--page->FLocks > 0) return;
  auto orphan = std::find_if(FOrphans.begin(), FOrphans.end(),
                             [page](const auto& owned) { return owned.get() == page; });
  if (orphan != FOrphans.end()) {
    std::unique_ptr<TBdxStoragePage> owned = std::move(*orphan);
    FOrphans.erase(orphan);
    ReleaseToPool(std::move(owned));
  }
}

std::unique_ptr<TBdxStoragePage> TBdxPageManager::TakeBuffer(size_t memorySize) {
  size_t tiles = memorySize / size_t(kDefaultTileSize);
  if (memorySize % size_t(kDefaultTileSize) == 0 && tiles < FTileCaches.size() &&
      !FTileCaches[tiles].empty()) {
    std::unique_ptr<TBdxStoragePage> page = std::move(FTileCaches[tiles].back());
    FTileCaches[tiles].pop_back();
    return page;
  }
  AddCacheSize(int64_t(memorySize));
  return std::make_unique<TBdxStoragePage>(this, memorySize);
}

void TBdxPageManager::ReleaseToPool(std::unique_ptr<TBdxStoragePage> page) {
  page->SetStorageHdl(0);
  page->FTileNo = 0;
  page->SetState(0);
  page->FLocks = 0;
  page->FNextModified = page->FPrevModified = nullptr;
  size_t tiles = page->FMemorySize / size_t(kDefaultTileSize);
  if (page->FMemorySize % size_t(kDefaultTileSize) != 0) {  // odd sizes are not pooled
    AddCacheSize(-int64_t(page->FMemorySize));
    return;
  }
  if (FTileCaches.size() <= tiles) FTileCaches.resize(tiles + 1);
  FTileCaches[tiles].push_back(std::move(page));
}

// At most one bucket per tile, up to as many tiles as the cache budget holds (at least
// kFirstBucketCount): every cold read is a lookup that misses and walks its whole bucket,
// and each step of that walk is a cache miss on another tile's record, so a bucket should
// hold about one tile.
size_t TBdxPageManager::BucketCountFor(int32_t TileCount) const {
  const int64_t budgetTiles = CacheLimit() / int64_t(kDefaultTileSize);
  return size_t(std::max<int64_t>(kFirstBucketCount, std::min<int64_t>(TileCount, budgetTiles)));
}

// A storage starts with few buckets, whatever the size of its file: opening and closing
// a large table then costs no more than a small one. The buckets grow four times over
// whenever the storage caches as many tiles as it has buckets, so that a lookup stays a
// short chain walk.
void TBdxPageManager::RegrowBuckets(TBdxStorage& storage) {
  const size_t size = storage.FCachedPages.size();
  if (storage.FCachedPageCount < size) return;
  const size_t wanted = std::min(size * 4, BucketCountFor(storage.FTileCount));
  // Less than twice over waits: a storage that appends caches each tile it adds, its tile
  // count only a little ahead, and growing by a few buckets would rehash them all per tile.
  if (wanted < size * 2) return;
  std::vector<std::vector<std::unique_ptr<TBdxStoragePage>>> buckets(wanted);
  for (auto& bucket : storage.FCachedPages) {
    for (auto& page : bucket) buckets[size_t(page->FTileNo) % wanted].push_back(std::move(page));
  }
  storage.FCachedPages = std::move(buckets);
}

TBdxStoragePage* TBdxPageManager::AddTile(TBdxStorage& storage, TBdxStorageHdl handle,
                                          int32_t tileNo, size_t memorySize) {
  EnforceBudget();
  RegrowBuckets(storage);
  // A pooled buffer is reset (no storage, clean, unpinned) when it is released.
  std::unique_ptr<TBdxStoragePage> page = TakeBuffer(memorySize);
  page->SetStorageHdl(handle);
  page->FTileNo = tileNo;
  TBdxStoragePage* raw = page.get();
  storage.FCachedPages[size_t(tileNo) % storage.FCachedPages.size()].push_back(std::move(page));
  ++storage.FCachedPageCount;
  return raw;
}

void TBdxPageManager::LoadTileBytes(TBdxStorage& storage, TBdxStoragePage& page,
                                    const char* context) {
  int64_t tile = TileSizeOf(storage);
  // An enciphered tile is read into a buffer that stays in the processor's cache and
  // deciphered from there into the tile's memory, which is then written once, not twice.
  uint8_t* bytes = page.Memory();
  if (storage.FEncryption) {
    FCipherBuffer.resize(page.FMemorySize);
    bytes = FCipherBuffer.data();
  }
  int32_t read = storage.FFileSystem->FileRead(storage.FFileHdl, page.FTileNo * tile, bytes,
                                               int32_t(page.FMemorySize));
  if (read < 0) Fail(context, "Cannot read tile from storage");
  // Bytes past the end of the file read as zeros.
  std::memset(bytes + read, 0, page.FMemorySize - size_t(read));
  if (storage.FEncryption) {
    for (size_t at = 0; at < page.FMemorySize; at += size_t(tile)) {
      storage.FEncryption->DecryptBlockTo(bytes + at, page.Memory() + at, int(tile));
    }
  }
}

TBdxStoragePage* TBdxPageManager::FindTile(TBdxStorage& storage, int32_t tileNo,
                                           size_t memorySize) {
  auto& bucket = storage.FCachedPages[size_t(tileNo) % storage.FCachedPages.size()];
  for (auto& cached : bucket) {
    if (cached->FTileNo == tileNo && !cached->IsStale() && cached->FMemorySize == memorySize) {
      return cached.get();
    }
  }
  return nullptr;
}

TBdxStoragePage* TBdxPageManager::ReadStorageTile(int32_t, TBdxStorageHdl StorageHdl,
                                                  int32_t TileNo, int32_t TileCount) {
  TqwLock hold(FCriticalSection);
  TBdxStorage& storage = Existing(StorageHdl);
  size_t memorySize = size_t(TileCount) * size_t(TileSizeOf(storage));
  if (TBdxStoragePage* cached = FindTile(storage, TileNo, memorySize)) return cached;
  TBdxStoragePage* page = AddTile(storage, StorageHdl, TileNo, memorySize);
  try {
    LoadTileBytes(storage, *page, "Loading tile");
  } catch (...) {
    ReleaseToPool(RemoveFromHash(storage, page));
    throw;
  }
  return page;
}

TBdxStoragePage* TBdxPageManager::NewStorageTile(int32_t, TBdxStorageHdl StorageHdl, int32_t TileNo,
                                                 int32_t TileCount) {
  TqwLock hold(FCriticalSection);
  TBdxStorage& storage = Existing(StorageHdl);
  size_t memorySize = size_t(TileCount) * size_t(TileSizeOf(storage));
  if (TBdxStoragePage* cached = FindTile(storage, TileNo, memorySize)) return cached;
  TBdxStoragePage* page = AddTile(storage, StorageHdl, TileNo, memorySize);
  // A new tile starts zeroed, so no bytes of another storage reach this file.
  std::memset(page->Memory(), 0, memorySize);
  if (TileNo >= storage.FTileCount) storage.FTileCount = TileNo + TileCount;
  return page;
}

// ---- Cache budget --------------------------------------------------------------------------

void TBdxPageManager::TrimPools() {
  while (CacheSize() >= CacheLimit() * 7 / 10) {
    size_t fullest = 0;
    for (size_t i = 1; i < FTileCaches.size(); ++i) {
      if (FTileCaches[i].size() > FTileCaches[fullest].size()) fullest = i;
    }
    if (FTileCaches.empty() || FTileCaches[fullest].empty()) return;
    auto& pool = FTileCaches[fullest];
    size_t giveUp = (pool.size() + 1) / 2;
    for (size_t i = 0; i < giveUp; ++i) {
      AddCacheSize(-int64_t(pool.back()->FMemorySize));
      pool.pop_back();
    }
  }
}

void TBdxPageManager::EnforceBudget() {
  if (!IsOverBudget()) return;
  TrimPools();
  if (!IsOverBudget()) return;
  // Release every tile that is neither pinned nor modified, of every storage, at once.
  int64_t remaining = 0;
  for (auto& storage : FStorages) {
    if (!storage) continue;
    for (auto& bucket : storage->FCachedPages) {
      for (size_t i = 0; i < bucket.size();) {
        if (bucket[i]->FLocks > 0 || bucket[i]->IsModified()) {
          remaining += int64_t(bucket[i]->FMemorySize);
          ++i;
          continue;
        }
        std::unique_ptr<TBdxStoragePage> owned = std::move(bucket[i]);
        bucket.erase(bucket.begin() + std::ptrdiff_t(i));
        --storage->FCachedPageCount;
        ReleaseToPool(std::move(owned));
      }
    }
  }
  for (const auto& orphan : FOrphans) remaining += int64_t(orphan->FMemorySize);
  for (size_t i = 0; i < FTileCaches.size(); ++i) {
    remaining += int64_t(i) * int64_t(FTileCaches[i].size()) * kDefaultTileSize;
  }
  FCacheSize.store(remaining, std::memory_order_relaxed);
  TrimPools();
  if (IsOverBudget()) {
    Log(2, Format("Cache size is over limit (%d) but cannot be reduced", CacheLimit()));
  }
}

}  // namespace brindex
