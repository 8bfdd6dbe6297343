// The page manager: every paged file of a database is a storage, read and written in
// tiles of its file system's page size through one process-wide tile cache with a
// memory budget and pools of reusable buffers, and presented to its users as an array of
// pages of the size they choose. Encryption is applied between the file and the cache.
//
// Lock order: TBdxPageManager::FCriticalSection guards the file-system registry, the
// storage list, every storage's hash table and modified list, the pools and the cache
// counters. It is held while the page manager calls a storage's file system, so it
// comes first: page manager -> a container's critical section -> the registry of shared
// containers. A thread that holds a container's logical lock (which keeps its section
// entered) therefore must not call into the page manager. A page site reads and writes
// the bytes of its pinned tile without the lock; the pin keeps the tile from being
// released or reused meanwhile, and the tile's state fields it tests are atomic (their
// memory orders are explained at TBdxStoragePage).
//
// Tile states (TBdxStoragePage::FClientHdl): 0 clean; > 0 modified by that client;
// -1 stale (skipped by lookups, read again on the next access). A pinned tile
// (FLocks > 0) is never released; dropping it marks it stale instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxError.h"
#include "Exception.h"
#include "qwCriticalSection.h"
#include "qwCrypt.h"
#include "qwFileSystem.h"

namespace brindex {

using TBdxStorageHdl = int32_t;  // index in the storage list + 1; 0 for none

// A page-manager failure; with a context the text is "context: message".
class EBdxPageManager : public Exception {
 public:
  explicit EBdxPageManager(const std::string& Message) : Exception(Message) {}
  EBdxPageManager(const std::string& Context, const std::string& Message)
      : Exception(Context + ": " + Message) {}
};

class EBdxPMStorageNotFound : public EBdxPageManager {
 public:
  using EBdxPageManager::EBdxPageManager;
};

class EBdxPMStorageAccessDenied : public EBdxPageManager {
 public:
  using EBdxPageManager::EBdxPageManager;
};

class TBdxPageManager;

// One cached unit of a storage: max(tile size, page size) bytes.
//
// Ordering of the two atomic state fields (FStorageHdl, FClientHdl):
//  1. They are written only under the page manager's lock.
//  2. Without the lock they are read only by a page site that pins the tile, and the pin
//     was taken under the lock, so every write made before the pin is visible to it.
//  3. Hence a write to an unpinned tile (FLocks == 0: in a pool, just taken from one, or
//     being released) is relaxed: whoever reads it next pins the tile under the lock.
//  4. A write to a pinned tile that publishes nothing is relaxed as well: marking it
//     stale (its bytes stay as they were, a site that misses the mark reads them as it
//     would have a moment earlier; table locks order changes of content), marking it
//     modified or clean (an unlocked reader only tests for stale), and cutting it off
//     its closed storage.
//  5. Making a stale tile valid again after its bytes were read anew in place is the one
//     publishing write: it is a release store, paired with the acquire load of IsStale.
// On x86 all of these are plain moves; a sequentially consistent store would be a full
// barrier, which stalls on the tile's record when it is not in cache (every tile reuse).
//
// Records are allocated from slabs of many records, apart from their tile buffers: a cold
// read touches the record of every tile it loads, and a record beside its buffer would
// sit on a memory page of its own, costing an address translation per tile.
class TBdxStoragePage {
 public:
  TBdxStoragePage(TBdxPageManager* PageManager, size_t MemorySize);
  static void* operator new(size_t Size);
  static void operator delete(void* Record, size_t Size);

  uint8_t* Memory() const { return FMemory.get(); }
  size_t MemorySize() const { return FMemorySize; }
  bool IsStale() const { return FClientHdl.load(std::memory_order_acquire) == -1; }
  // Under the lock (item 1 above): no ordering of its own.
  bool IsModified() const { return FClientHdl.load(std::memory_order_relaxed) > 0; }
  int32_t State() const { return FClientHdl.load(std::memory_order_relaxed); }
  TBdxStorageHdl StorageHdl() const { return FStorageHdl.load(std::memory_order_relaxed); }
  // Items 3 and 4: relaxed stores under the lock.
  void SetState(int32_t ClientHdl) { FClientHdl.store(ClientHdl, std::memory_order_relaxed); }
  void SetStorageHdl(TBdxStorageHdl Handle) {
    FStorageHdl.store(Handle, std::memory_order_relaxed);
  }
  // Item 5: the tile's bytes were read again; sites testing IsStale see them.
  void Revalidate() { FClientHdl.store(0, std::memory_order_release); }

  TBdxPageManager* FPageManager;
  std::unique_ptr<uint8_t[]> FMemory;
  size_t FMemorySize;
  int32_t FTileNo = 0;  // written only while the tile is unpinned
  int32_t FLocks = 0;   // page sites pinning this tile; under the lock
  // The storage's modified list, newest first, linked both ways so that a tile leaves it
  // without a walk; under the lock. A tile is on it exactly while it is modified.
  TBdxStoragePage* FNextModified = nullptr;
  TBdxStoragePage* FPrevModified = nullptr;

 private:
  std::atomic<TBdxStorageHdl> FStorageHdl = 0;
  std::atomic<int32_t> FClientHdl = 0;  // 0 clean, > 0 modified by that client, -1 stale
};

// A registered file system with the number of databases using it.
struct TBdxFileSystemEntry {
  std::u16string FName;
  std::unique_ptr<TqwFileSystem> FFileSystem;
  int FReferenceCounter = 0;
};

// An open paged file shared by the client storages that opened it.
class TBdxStorage {
 public:
  std::u16string FName;
  TqwFileSystem* FFileSystem = nullptr;
  bool FReadOnly = false;
  bool FExclusive = false;
  TqwHandle FFileHdl = kInvalidHandle;
  std::unique_ptr<TBdxEncryption> FEncryption;
  // Written under the page manager's lock; a client reads it without the lock for its page
  // count (what it reads is as current as a read under the lock that is then let go).
  std::atomic<int32_t> FTileCount = 0;
  // The tiles the file holds as this storage last knew it (read from the file, or set by
  // a flush); -1 after a flush that failed. A flush sets the file's size only when
  // FTileCount differs from it: another process may have grown the file since, and a
  // storage that did not change its size must not cut the file back to what it saw.
  int32_t FFileTileCount = 0;
  int32_t FPageSize = 0;
  int32_t FRefCounter = 0;
  // Cached tiles by tile number mod bucket count; new tiles at the end of their bucket.
  // FCachedPageCount counts them: the buckets grow with it, not with the file's size.
  std::vector<std::vector<std::unique_ptr<TBdxStoragePage>>> FCachedPages;
  size_t FCachedPageCount = 0;
  TBdxStoragePage* FFirstModifiedPage = nullptr;
  // Counts every change of the cached content (a page modified through any client, tiles
  // dropped or cut off), so that a reader can tell that pages it looked at may differ now.
  uint64_t FChangeCount = 0;
};

class TBdxClientStorage;
class TBdxStoragePageSite;
class TBdxPageJournal;

// What flushing a storage will do to its file: the byte ranges [first, second) that it
// writes, in file order, and the file's size before and after.
struct TBdxFlushPlan {
  std::u16string Name;
  TqwFileSystem* FileSystem = nullptr;
  TqwHandle FileHdl = kInvalidHandle;
  int32_t TileSize = 0;
  int64_t FileSize = 0;
  int64_t NewSize = 0;
  std::vector<std::pair<int64_t, int64_t>> Writes;
};

class TBdxPageManager {
 public:
  TBdxPageManager();
  ~TBdxPageManager();
  TBdxPageManager(const TBdxPageManager&) = delete;
  TBdxPageManager& operator=(const TBdxPageManager&) = delete;

  // The process's page manager, made on first use.
  static TBdxPageManager& Instance();

  // Each open database adds its cache size in KB to the budget.
  void RegisterClient(int32_t ClientHdl, int64_t CacheSize);
  void UnregisterClient(int32_t ClientHdl, int64_t CacheSize);

  // 1 when added, 0 when a file system of that name is registered already (the given one
  // is then discarded).
  int AddFileSystem(const std::u16string& Name, std::unique_ptr<TqwFileSystem> FileSystem);
  // The file system of that name with one more reference, or null.
  TqwFileSystem* GetFileSystem(const std::u16string& Name);
  // One reference less; the last one closes and frees the file system.
  void ReleaseFileSystem(TqwFileSystem* FileSystem);

  // The cached tile (loaded on a miss); the caller pins it under the lock.
  TBdxStoragePage* ReadStorageTile(int32_t ClientHdl, TBdxStorageHdl StorageHdl, int32_t TileNo,
                                   int32_t TileCount);
  // A zero-filled cached tile made without reading; grows the storage's tile count.
  TBdxStoragePage* NewStorageTile(int32_t ClientHdl, TBdxStorageHdl StorageHdl, int32_t TileNo,
                                  int32_t TileCount);
  // Closes and reopens the storage's file so its file system shows the current size.
  void UpdateStorageDir(TBdxStorageHdl StorageHdl);

  void SetLog(TBdxLog* Log);
  void Log(int Severity, const std::string& Message);

  // Budget and usage of the cache, in bytes; read without the lock.
  int64_t CacheLimit() const { return FCacheLimit.load(std::memory_order_relaxed); }
  int64_t CacheSize() const { return FCacheSize.load(std::memory_order_relaxed); }
  bool IsOverBudget() const { return CacheSize() >= CacheLimit(); }
  // Free buffers in the pool of buffers of Tiles tiles.
  size_t PoolCount(size_t Tiles);
  TBdxStorage* Storage(TBdxStorageHdl Handle);  // null for a closed handle
  TqwCriticalSection& CriticalSection() { return FCriticalSection; }

 private:
  friend class TBdxClientStorage;
  friend class TBdxStoragePageSite;
  friend class TBdxPageJournal;

  TBdxStorageHdl OpenStorage(TqwFileSystem* FileSystem, const std::u16string& Name, bool ReadOnly,
                             bool Exclusive, const TqwCryptor* Cryptor);
  TBdxStorageHdl CreateStorage(TqwFileSystem* FileSystem, const std::u16string& Name,
                               const TqwCryptor* Cryptor);
  void CloseStorage(TBdxStorageHdl Handle);
  // Writes the modified tiles of a storage and marks them clean. When a write fails,
  // every tile stays modified, for the next flush to write.
  void FlushStorage(TBdxStorageHdl Handle);
  // The two halves of a flush, for the page journal, which writes several storages
  // before it marks any of them clean.
  TBdxFlushPlan PlanFlush(TBdxStorageHdl Handle);
  void WriteStorageTiles(TBdxStorageHdl Handle);
  void MarkStorageFlushed(TBdxStorageHdl Handle);
  std::vector<TBdxStoragePage*> TilesToWrite(TBdxStorage& storage);
  void WriteModifiedTiles(TBdxStorage& storage);
  void MarkFlushed(TBdxStorage& storage);
  // Drops cached tiles of a storage: released, or marked stale when pinned. Which tiles:
  // all, the modified ones, or those at or beyond a tile number (then modified ones too).
  enum class DropWhich { All, Modified, FromTile };
  void DropTiles(TBdxStorage& storage, DropWhich which, int32_t fromTile = 0);
  // DropTiles from a tile number, for a cut of fewer tiles than the storage has buckets:
  // looks up each tile from fromTile to the tile count.
  void DropTilesFrom(TBdxStorage& storage, int32_t fromTile);
  // Puts a tile on the storage's modified list (at its head), or takes it off.
  static void LinkModified(TBdxStorage& storage, TBdxStoragePage* page);
  static void UnlinkModified(TBdxStorage& storage, TBdxStoragePage* page);
  // Drops one cached tile: released, or marked stale when pinned (it then stays in its
  // bucket). Answers whether it left the bucket.
  bool DropTile(TBdxStorage& storage, std::vector<std::unique_ptr<TBdxStoragePage>>& bucket,
                size_t index);
  void ReadTileCount(TBdxStorage& storage);
  void Unpin(TBdxStoragePage* page);
  // Reads the tile's bytes from the file and decrypts them; raises with the context.
  void LoadTileBytes(TBdxStorage& storage, TBdxStoragePage& page, const char* context);
  // The valid (not stale) cached tile of that number and size, or null.
  TBdxStoragePage* FindTile(TBdxStorage& storage, int32_t tileNo, size_t memorySize);
  size_t BucketCountFor(int32_t TileCount) const;
  void RegrowBuckets(TBdxStorage& storage);
  // A buffer from the pools entered into the storage's hash table as tile tileNo of the
  // storage with that handle; its bytes are undefined.
  TBdxStoragePage* AddTile(TBdxStorage& storage, TBdxStorageHdl handle, int32_t tileNo,
                           size_t memorySize);
  std::unique_ptr<TBdxStoragePage> TakeBuffer(size_t memorySize);
  void ReleaseToPool(std::unique_ptr<TBdxStoragePage> page);
  std::unique_ptr<TBdxStoragePage> RemoveFromHash(TBdxStorage& storage, TBdxStoragePage* page);
  void EnforceBudget();
  void TrimPools();
  // Under the lock, the one writer of the counter: no atomic read-modify-write needed.
  void AddCacheSize(int64_t Bytes) {
    FCacheSize.store(CacheSize() + Bytes, std::memory_order_relaxed);
  }
  TBdxStorageHdl PlaceStorage(std::unique_ptr<TBdxStorage> storage);
  [[noreturn]] void Fail(const std::string& Context, const std::string& Message);
  // The open storage of that handle; raises when it is closed. The caller holds the lock.
  TBdxStorage& Existing(TBdxStorageHdl Handle);

  TqwCriticalSection FCriticalSection;
  std::vector<std::unique_ptr<TBdxFileSystemEntry>> FFileSystems;
  std::vector<std::unique_ptr<TBdxStorage>> FStorages;
  std::vector<std::vector<std::unique_ptr<TBdxStoragePage>>> FTileCaches;  // by tile count
  std::vector<std::unique_ptr<TBdxStoragePage>> FOrphans;  // pinned tiles of closed storages
  std::vector<uint8_t> FCipherBuffer;  // an enciphered tile as read, before deciphering
  TBdxLog* FLog = nullptr;
  // Written under the lock, read without it by CacheSize, CacheLimit and IsOverBudget.
  std::atomic<int64_t> FCacheLimit = 0;
  std::atomic<int64_t> FCacheSize = 0;
};

// One client's view of a storage: one per paged file that a table opens.
class TBdxClientStorage {
 public:
  // Cryptor may be null (a plain table); it must outlive the client storage.
  TBdxClientStorage(TBdxPageManager& PageManager, TqwFileSystem& FileSystem, int32_t ClientHdl,
                    const TqwCryptor* Cryptor = nullptr);
  ~TBdxClientStorage();
  TBdxClientStorage(const TBdxClientStorage&) = delete;
  TBdxClientStorage& operator=(const TBdxClientStorage&) = delete;

  // Another client storage with the same page manager, file system, client and cryptor.
  std::unique_ptr<TBdxClientStorage> CreateSibling() const;

  std::u16string FName;  // set before opening

  // Raises EBdxPMStorageNotFound / EBdxPMStorageAccessDenied.
  void Open(bool ReadOnly, bool Exclusive);
  // Creates the file; raises EBdxPageManager when it cannot.
  void NewStorage();
  void Close();
  void Flush();
  void Undo();
  void Invalidate();

  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t PageSize);
  // The tile size of the storage's file system: pages are laid out on its grid.
  int32_t TileSize() const { return FFileSystem->GetPageSize(); }
  int32_t GetPageCount();
  void SetPageCount(int32_t PageCount);
  int64_t Size();  // tile count x tile size
  bool ReadOnly();
  bool Exclusive();
  bool IsOpen() const { return FStorageHdl != 0; }
  // Whether the storage holds modified tiles that are not in its file yet.
  bool IsModified() const;
  TBdxStorageHdl StorageHdl() const { return FStorageHdl; }
  int64_t ReadCount() const { return FReadCount; }
  // The storage's change count (TBdxStorage::FChangeCount), shared by all its clients.
  uint64_t ChangeCount() const;
  TBdxPageManager& PageManager() const { return *FPageManager; }

  std::unique_ptr<TBdxStoragePageSite> CreatePageSite();
  std::unique_ptr<TBdxStoragePageSite> ReadPage(int32_t PageNo);
  std::unique_ptr<TBdxStoragePageSite> NewPage(int32_t PageNo);

  // Plain file access at a byte position, past the cache and without encryption.
  int32_t ReadDirect(int64_t Pos, void* Buffer, int32_t Size);
  int32_t WriteDirect(int64_t Pos, const void* Buffer, int32_t Size);
  void UpdateDir();

 private:
  friend class TBdxStoragePageSite;
  TBdxStorage& Storage() const;
  void DropCachedTiles(TBdxPageManager::DropWhich Which);

  TBdxPageManager* FPageManager;
  TqwFileSystem* FFileSystem;
  const TqwCryptor* FCryptor;
  int32_t FPageSize = 0;
  int32_t FPageManClientHdl;
  TBdxStorageHdl FStorageHdl = 0;
  // The open storage of FStorageHdl: it lives while this client holds its reference, so
  // it is reached without looking it up under the lock.
  TBdxStorage* FStorage = nullptr;
  std::unique_ptr<TBdxStoragePageSite> FWorkPage;
  int64_t FReadCount = 0;
};

// Points at one page of a client storage and pins the cached tile holding it.
class TBdxStoragePageSite {
 public:
  explicit TBdxStoragePageSite(TBdxClientStorage& ClientStorage);
  ~TBdxStoragePageSite();  // unpins under the lock
  TBdxStoragePageSite(const TBdxStoragePageSite&) = delete;
  TBdxStoragePageSite& operator=(const TBdxStoragePageSite&) = delete;

  // Page 0 .. PageCount - 1, else EBdxPageManager "... Page no is invalid".
  void LoadPage(int32_t PageNo);
  // Maps the site to the page, creating its tile beyond the end; content not cleared.
  void InitPage(int32_t PageNo);
  void UnloadPage();
  // Copies the current page to PageNo and points there.
  void MovePage(int32_t PageNo);
  void Modify();
  std::unique_ptr<TBdxStoragePageSite> CreateSibling() const;

  int32_t PageNo() const { return FPageNo; }
  int32_t PageSize() const { return FClientStorage->FPageSize; }
  // The address of a byte of the page (after remapping a stale tile).
  uint8_t* GetAddress(int32_t Offset);
  uint8_t* Memory() { return GetAddress(0); }

  // Typed access; Offset + size must lie inside the page (EBdxPageManager otherwise).
  int8_t ReadInt8(int32_t Offset);
  int16_t ReadInt16(int32_t Offset);
  int32_t ReadInt32(int32_t Offset);
  std::string ReadWPAnsiString(int32_t Offset);
  std::u16string ReadWPWideString(int32_t Offset);
  void WriteInt8(int32_t Offset, int8_t Value);
  void WriteInt16(int32_t Offset, int16_t Value);
  void WriteInt32(int32_t Offset, int32_t Value);
  void WriteWPAnsiString(int32_t Offset, const std::string& Value);
  void WriteWPWideString(int32_t Offset, const std::u16string& Value);
  // These advance Offset past the written string.
  void WriteWPAnsiStringAdvance(int32_t& Offset, const std::string& Value);
  void WriteWPWideStringAdvance(int32_t& Offset, const std::u16string& Value);
  void Copy(int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  void CopyFrom(const void* Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  void CopyFrom(TBdxStoragePageSite& Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  void CopyTo(int32_t OffsetFrom, void* Dest, int32_t OffsetTo, int32_t Count);

 private:
  void Map(int32_t PageNo, bool Create);
  // Maps again when the tile went stale; checks that [Offset, Offset + Size) fits the page.
  uint8_t* Access(int32_t Offset, int32_t Size);

  TBdxClientStorage* FClientStorage;
  int32_t FPageNo = -1;
  int32_t FTileOffset = 0;
  TBdxStoragePage* FStorageTile = nullptr;
};

}  // namespace brindex
