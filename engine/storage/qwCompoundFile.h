// The single-file container: one OS file that holds a tree of directories and logical
// files, cut into 8192-byte tiles chained through a FAT, offered to the engine as one more
// TqwFileSystem. Readers and writers of several threads and processes are coordinated by
// logical lock counts and byte-range locks on the container's lock bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "Format.h"
#include "qwCriticalSection.h"
#include "qwFileSystem.h"
#include "qwOSFileSystem.h"

namespace brindex {

// Layout constants of the container; the byte format is documented in
// qwCompoundFileTiles.cpp next to the code that reads and writes it.
namespace qwCF {
constexpr uint32_t kMagic = 0x39E47581;
constexpr int32_t kVersion = 1;
constexpr int32_t kTileSize = 8192;
constexpr int32_t kHeaderSize = 28;  // the header fields read when opening
constexpr int32_t kOffMagic = 0;
constexpr int32_t kOffVersion = 4;
constexpr int32_t kOffTileSize = 8;
constexpr int32_t kOffTileCount = 12;
constexpr int32_t kOffRootDirSize = 16;
constexpr int32_t kOffFreeListHead = 20;
constexpr int32_t kOffChangeCounter = 24;
constexpr int32_t kLockStart = 768;  // lock bytes 768 ... 777
constexpr int32_t kLockCount = 10;
constexpr int32_t kTurnstile = 778;   // locked while a process waits for a lock
constexpr int32_t kFatOffset = 1024;  // FAT entry of tile t at master offset 1024 + 4t
constexpr int32_t kDirEntrySize = 109;
constexpr int32_t kNameField = 80;
constexpr int32_t kMaxNameLength = 79;
constexpr int32_t kOffEntryFlags = 80;
constexpr int32_t kOffEntrySize = 81;
constexpr int32_t kOffEntryCreated = 89;
constexpr int32_t kOffEntryModified = 97;
constexpr int32_t kOffEntryStartTile = 105;
constexpr uint8_t kEntryIsDirectory = 0x01;
constexpr int32_t kEndOfChain = -1;
constexpr int32_t kNoSuccessor = INT32_MIN;  // 0x80000000
constexpr int32_t kHashBuckets = 100;
constexpr int32_t kPatternMax = 259;

// Paths use the backslash as separator. The directory part is the text before the last
// backslash or ':' (a ':' is kept, a backslash dropped unless it is the first character);
// empty without a delimiter.
std::u16string DirectoryPart(const std::u16string& Path);
// The text after the last backslash or ':'.
std::u16string LastComponent(const std::u16string& Path);
// A name as stored: the system code page, cut to 79 characters.
std::string NameBytes(const std::u16string& Name);
}  // namespace qwCF

// An error of the container besides EInOutError; the container raises it with code 0.
class EqwCompoundFileError : public Exception {
 public:
  explicit EqwCompoundFileError(std::string Msg, int16_t ACode = 0)
      : Exception(std::move(Msg)), FCode(ACode) {}
  static EqwCompoundFileError CreateBdxFmt(int16_t ACode, std::string_view Msg,
                                           const FormatArgs& Args) {
    return EqwCompoundFileError(Format(Msg, Args), ACode);
  }
  int16_t Code() const noexcept { return FCode; }

 private:
  int16_t FCode;
};

enum TqwPhysicalLockType { pltNone, pltRead, pltWrite };

// Flags of a cached tile (bits).
namespace qwTile {
constexpr uint8_t fpfUnused = 0x01;    // free for reuse
constexpr uint8_t fpfNew = 0x02;       // only in memory; gets a tile number at commit
constexpr uint8_t fpfModified = 0x04;  // differs from the disk
constexpr uint8_t fpfLocked = 0x08;    // pinned (tile 0 of the master file)
}  // namespace qwTile
using TqwFilePageFlags = uint8_t;

// One cached tile of a logical file.
struct TqwTileSlot {
  int32_t TileNo = qwCF::kNoSuccessor;  // -1 for a tile not yet allocated
  int64_t StartPos = 0;                 // position of the tile's first byte in the file
  TqwFilePageFlags Flags = qwTile::fpfUnused;
  std::unique_ptr<uint8_t[]> Data;  // kTileSize bytes
  TqwTileSlot* Next = nullptr;      // next newer slot
  TqwTileSlot* Prev = nullptr;      // next older slot
  TqwTileSlot* Other = nullptr;     // next slot in the same hash bucket
};

// Receives each defect that PerformCheck finds: the owner of the chain concerned and the
// message (both UTF-8).
using TqwCompoundFileDefectEvent =
    std::function<void(const std::string& FilePath, const std::string& Msg)>;

// The header fields as they stand in the cached header tile.
struct TqwCompoundFileHeader {
  uint32_t Magic = 0;
  int32_t Version = 0;
  int32_t TileSize = 0;
  int32_t TileCount = 0;
  int32_t RootDirSize = 0;
  int32_t FreeListHead = 0;
  uint32_t ChangeCounter = 0;
};

class TqwCompoundFileImpl;
class TqwVirtualDirectory;

// A logical file: its directory entry, start tile, size and tile cache. Owned by the
// implementation's registry; every member is used under the implementation's critical
// section. Reading and writing assume that the caller holds the right logical lock.
class TqwVirtualFile {
 public:
  TqwVirtualFile(TqwCompoundFileImpl& CompoundFile, TqwVirtualDirectory* Directory,
                 int32_t DirIndex, int32_t StartPageNo, int64_t Size);
  TqwVirtualFile(const TqwVirtualFile&) = delete;
  TqwVirtualFile& operator=(const TqwVirtualFile&) = delete;
  virtual ~TqwVirtualFile();

  // Bytes copied; 0 at or beyond the end or for a negative position.
  int32_t Read(int64_t Pos, void* Data, int32_t Count);
  // Bytes copied; 0 beyond the end (files have no holes). The size grows to the furthest
  // byte written.
  int32_t Write(int64_t Pos, const void* Data, int32_t Count);
  // Writes new and modified tiles from the oldest to the newest; with Release every slot
  // that is not pinned is released afterwards.
  void Commit(bool Release);
  // Commit without release, then the entry (or RootDirSize) gets the start tile and size.
  virtual void Flush();
  // Cuts or grows the file to Size bytes (tiles go to or come from the free list).
  void Resize(int64_t Size);
  // True when a tile or the entry waits to be written.
  bool NeedsFlush() const;
  // Releases every slot (pinned ones too when IncludingLocked) without writing it.
  void ReleaseAll(bool IncludingLocked);
  // Size and start tile are read again from the directory entry on next use.
  void MarkUnknown();
  // The tile of the Index-th position of the chain (0-based); raises on a broken chain.
  int32_t TileOfIndex(int64_t Index);
  // The last tile of the chain, -1 for an empty file.
  int32_t LastTile();

  int64_t GetSize();
  int32_t GetStartPageNo();
  // True when another process deleted the file (its entry is free or holds another file
  // now); a gone file reads and writes nothing.
  bool Gone() {
    EnsureKnown();
    return FGone;
  }
  // The creation time of the entry: with the entry index, the file's identity.
  void SetCreated(double Created) { FCreated = Created; }
  // No longer found by its entry (a new file uses the entry); its handles stay valid
  // objects that report the file as gone.
  void Detach() {
    FGone = true;
    FDirIndex = -1;
  }
  void SetKnownSize(int64_t Size) {
    FSize = Size;
    FSizeKnown = true;
  }
  TqwVirtualDirectory* Directory() const { return FDirectory; }
  int32_t DirIndex() const { return FDirIndex; }
  int32_t RefCount() const { return FRefCount; }
  void AddRef() { ++FRefCount; }
  int32_t Release() { return --FRefCount; }
  virtual bool IsDirectory() const { return false; }

 protected:
  friend class TqwCompoundFileImpl;
  friend class TqwMasterFile;

  void EnsureKnown();
  // The slot holding position Pos; for writing, Pos = size at a tile boundary makes a new
  // tile.
  TqwTileSlot* GetSlot(int64_t Pos, bool ForWriting);
  TqwTileSlot* FindSlot(int64_t TileIndex);
  TqwTileSlot* TakeSlot(int64_t StartPos);
  void ReleaseSlot(TqwTileSlot* Slot);
  void UnlinkFromBucket(TqwTileSlot* Slot);
  void UnlinkFromAge(TqwTileSlot* Slot);
  void WriteSlot(TqwTileSlot* Slot);
  // Appends Tiles whole tiles from Data straight to the disk (the file's size is a
  // multiple of the tile size).
  void AppendTiles(const uint8_t* Data, int32_t Tiles);
  // Extends the known chain so that it covers Index; false when the chain ends earlier.
  bool ExtendChain(int64_t Index);
  virtual int32_t NextTileOf(int32_t Tile);

  TqwCompoundFileImpl& FCompoundFile;
  TqwVirtualDirectory* FDirectory;
  int32_t FDirIndex;
  int32_t FStartPageNo;
  int64_t FSize;
  bool FSizeKnown = true;
  bool FEntryStale = false;              // start tile or size changed since the last flush
  TqwTileSlot* FLastPageSlot = nullptr;  // newest slot
  TqwTileSlot* FOldestSlot = nullptr;
  TqwTileSlot* FPageSlotHashList[qwCF::kHashBuckets] = {};
  bool FCommitting = false;
  bool FGone = false;
  double FCreated = 0;
  int64_t FUseMark = -1;  // the use mark this process holds for the open file (-1: none)
  int32_t FRefCount = 0;
  int32_t FDirtySlots = 0;                           // slots with fpfNew or fpfModified
  std::vector<std::unique_ptr<TqwTileSlot>> FSlots;  // owns every slot
  std::vector<TqwTileSlot*> FUnusedSlots;            // released slots, ready for reuse
  std::vector<int32_t> FChain;                       // known prefix of the tile chain
};

// A directory entry as decoded from its 109 bytes.
struct TqwDirEntry {
  std::string Name;  // bytes in the system code page
  uint8_t Flags = 0;
  int64_t Size = 0;
  double Created = 0;
  double Modified = 0;
  int32_t StartTile = qwCF::kNoSuccessor;
  bool IsDirectory() const { return (Flags & qwCF::kEntryIsDirectory) != 0; }
};

// A logical file whose content is an array of 109-byte directory entries.
class TqwVirtualDirectory : public TqwVirtualFile {
 public:
  using TqwVirtualFile::TqwVirtualFile;
  bool IsDirectory() const override { return true; }

  // Entries i with (i + 1) * 109 <= size.
  int32_t EntryCount();
  TqwDirEntry ReadEntry(int32_t Index);
  void WriteEntry(int32_t Index, const TqwDirEntry& Entry);
  // The first entry from From on whose name matches Pattern (code-page bytes); -1.
  int32_t Find(const std::string& Pattern, int32_t From = 0);
  // Puts Entry into the first free entry or appends it; its index.
  int32_t AddEntry(const TqwDirEntry& Entry);
  // Stores start tile and size (and Modified = now) of entry Index when they differ.
  void UpdateEntry(int32_t Index, int32_t StartTile, int64_t Size);
  // Frees entry Index (empty name, flags 0, size 0, start tile 0x80000000).
  void FreeEntry(int32_t Index);
  void RenameEntry(int32_t Index, const std::string& Name);
};

// The logical file that holds the header and the FAT; starts at tile 0, whose slot stays
// pinned while the container is open.
class TqwMasterFile : public TqwVirtualFile {
 public:
  explicit TqwMasterFile(TqwCompoundFileImpl& CompoundFile);
  void Flush() override;  // commits twice: allocating tiles changes the FAT

  // Reads tile 0 from the disk and pins it.
  void LoadHeaderTile();
  uint8_t* Header() { return FHeaderSlot->Data.get(); }
  void HeaderChanged() { MarkModified(FHeaderSlot); }
  void MarkModified(TqwTileSlot* Slot);
  int32_t GetFat(int32_t Tile);
  void SetFat(int32_t Tile, int32_t Value);

 protected:
  int32_t NextTileOf(int32_t Tile) override;

 private:
  TqwTileSlot* FHeaderSlot = nullptr;
};

// The background thread that gives up physical locks no longer needed, every 50 ms. A
// commit that fails there is tried again on the next pass (see ReleaseLocksInBackground).
class TqwCompoundFileThread {
 public:
  explicit TqwCompoundFileThread(TqwCompoundFileImpl& CompoundFile);
  ~TqwCompoundFileThread();
  // Stops the thread and waits for it.
  void Terminate();

 private:
  void Execute();

  TqwCompoundFileImpl* FCompoundFile;
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FTerminated = false;  // guarded by FWakeLock
  std::thread FThread;
};

// The open container, shared by every client in the process that opens the same file.
// All state is guarded by FCriticalSection; a successful BeginRead/BeginWrite keeps it
// entered until the matching End. Directory operations return 0 or a negative code.
class TqwCompoundFileImpl {
 public:
  // Host: the file system that holds the container's file (the OS file system when null).
  TqwCompoundFileImpl(std::u16string FileName, bool ReadOnly, bool Exclusive,
                      std::shared_ptr<TqwFileSystem> Host = nullptr);
  TqwCompoundFileImpl(const TqwCompoundFileImpl&) = delete;
  TqwCompoundFileImpl& operator=(const TqwCompoundFileImpl&) = delete;
  // Never raises: a container still open is closed quietly.
  ~TqwCompoundFileImpl();

  // Client records: the 1-based client handle; 0 when the container has been retired
  // (its last client left) and a new implementation must be opened instead.
  int32_t RegisterClient();
  // True when no client remains; the implementation is then retired. Locks the client
  // still holds are ended: they belong to the calling thread (a thread that holds the
  // critical section is the only one that can hold logical locks).
  bool UnregisterClient(int32_t ClientHdl);
  int32_t ClientCount();

  void Open(int32_t ClientHdl);
  void Close(int32_t ClientHdl);

  bool BeginRead(int32_t ClientHdl);
  bool BeginWrite(int32_t ClientHdl);
  void EndRead(int32_t ClientHdl);
  void EndWrite(int32_t ClientHdl);

  int CreateFile(int32_t ClientHdl, const std::u16string& FilePath, TqwVirtualFile*& File);
  int OpenFile(int32_t ClientHdl, const std::u16string& FilePath, TqwVirtualFile*& File);
  void CloseFile(int32_t ClientHdl, TqwVirtualFile* File);
  int32_t FileRead(int32_t ClientHdl, TqwVirtualFile* File, int64_t Pos, void* Data, int32_t Count);
  int32_t FileWrite(int32_t ClientHdl, TqwVirtualFile* File, int64_t Pos, const void* Data,
                    int32_t Count);
  int64_t GetFileSize(int32_t ClientHdl, TqwVirtualFile* File);
  int SetFileSize(int32_t ClientHdl, TqwVirtualFile* File, int64_t Size);
  int CreateDir(int32_t ClientHdl, const std::u16string& DirPath);
  int RemoveDir(int32_t ClientHdl, const std::u16string& DirPath);
  int DeleteFile(int32_t ClientHdl, const std::u16string& FileName);
  int RenameFile(int32_t ClientHdl, const std::u16string& OldName, const std::u16string& NewName);
  // 1 found, 0 nothing found, a negative code on failure.
  int FindFirstFile(int32_t ClientHdl, const std::u16string& Path, TqwFindFileRec& FindFileRec,
                    int32_t Attr);
  int FindNextFile(int32_t ClientHdl, TqwFindFileRec& FindFileRec);

  void ExportFile(int32_t ClientHdl, const std::u16string& FilePath, const std::u16string& Target);
  void ExportFiles(int32_t ClientHdl, const std::u16string& Mask, const std::u16string& DirName,
                   bool Recurse);
  // The consistency check; the caller holds a read lock.
  int PerformCheck(int32_t ClientHdl, const TqwCompoundFileDefectEvent& OnCompoundFileDefect);

  bool HasOpenFiles();
  int32_t GetFreePagesCount(int32_t ClientHdl);
  int32_t GetTileCount(int32_t ClientHdl);
  int32_t GetFreeListPage(int32_t ClientHdl);
  int32_t GetSuccessorPage(int32_t ClientHdl, int32_t PageNo);
  int32_t GetFirstPageNo(int32_t ClientHdl, const std::u16string& FilePath);
  void GetPageData(int32_t ClientHdl, int32_t PageNo, void* Data);
  TqwCompoundFileHeader GetHeader(int32_t ClientHdl);

  // The step that gives up physical locks no logical lock needs; the caller holds the
  // critical section. A failed commit raises and keeps the physical write lock.
  void ReleaseUnneededLocks();
  // The same for the unlock thread: a failure is remembered (and reported by the next
  // BeginRead/BeginWrite at the outermost level) instead of raised.
  void ReleaseLocksInBackground();
  // Writes what waits under the physical write lock (which stays held); nothing without it.
  void CommitWrites();

  const std::u16string& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  bool IsOpen() const { return FHandle >= 0; }
  int32_t PageSize() const { return FTileSize; }
  char16_t Delimiter() const { return FDelimiter; }
  uint32_t FileMode() const;
  TqwCriticalSection& CriticalSection() { return FCriticalSection; }

 private:
  friend class TqwVirtualFile;
  friend class TqwVirtualDirectory;
  friend class TqwMasterFile;
  friend class TqwCompoundFileThread;
  friend class CompoundFileChecker;

  struct LockRecord {
    int16_t ReadLocks = -1;
    int16_t WriteLocks = -1;
  };

  // Locks and guards.
  LockRecord& Record(int32_t ClientHdl);
  // Bookkeeping of the section entries that successful Begins keep: the owner thread and
  // their number. Leave ends one of them.
  void EnterLogical();
  void LeaveLogical();
  // Tries a commit that failed in the background again; raises while it still fails.
  void RetryFailedCommit();
  bool AnyReadLock() const;
  bool AnyWriteLock() const;
  bool AnyLock() const { return AnyReadLock() || AnyWriteLock(); }
  // 0, -32 or -1000. Queue: wait at the turnstile first (every lock but a downgrade and
  // the read lock taken back after a failed upgrade, which continue a lock held).
  int LockPhysical(bool Write, bool Queue = true);
  void UnlockPhysical(bool Write);
  void CheckChangeCounter();
  void InvalidateCaches();
  void CheckOpen(bool ForWriting);
  void CheckHeader();
  void ValidateMasterChain();

  // Header fields in the pinned header tile.
  int32_t TileCount();
  void SetTileCount(int32_t Value);
  int32_t FreeListHead();
  void SetFreeListHead(int32_t Value);
  int32_t RootDirSize();
  void SetRootDirSize(int32_t Value);

  // Tiles on the disk.
  void ReadTile(int32_t TileNo, uint8_t* Data);
  // Count bytes from Offset of tile TileNo on (possibly running into the following tiles).
  void ReadDirect(int32_t TileNo, int32_t Offset, uint8_t* Data, int32_t Count);
  void WriteTile(int32_t TileNo, const uint8_t* Data, int32_t FileStart);
  // Count consecutive tiles from TileNo on in one write.
  void WriteTiles(int32_t TileNo, const uint8_t* Data, int32_t Count, int32_t FileStart);
  int64_t PhysicalSize();
  void SetPhysicalTiles(int32_t Count);
  [[noreturn]] void Corrupt();

  // Tile allocation: Count tiles after tile After (a new chain when After < 0); returns
  // the last tile allocated, First the first one.
  int32_t AllocateTiles(int32_t Count, int32_t After, int32_t& First);
  // Puts the chain starting at Tile in front of the free list; trims the highest tiles.
  void FreeChain(int32_t Tile);
  void TrimFreeTiles();
  bool ShrinkMasterFile();
  void FlushAll();

  // Registered logical files.
  TqwVirtualFile* ObjectFor(TqwVirtualDirectory* Dir, int32_t Index);
  // Open handles across processes: while a process has a file open it holds a use mark
  // (a shared lock on the container's OS file) keyed by the file's directory entry. A
  // delete, truncating create or rename of a file marked by anybody else is refused
  // with code 32, as the OS file system refuses it, so no handle ever finds another file
  // in its entry. (A file deleted by a program that keeps no marks is still seen as gone
  // by its creation time, see TqwVirtualFile::EnsureKnown.)
  int64_t UseMarkKey(TqwVirtualDirectory* Dir, int32_t Index);
  // A new handle on File; the first one of the process takes the mark.
  void AddHandle(TqwVirtualFile* File);
  void DropUseMark(TqwVirtualFile* File);
  bool UsedElsewhere(TqwVirtualDirectory* Dir, int32_t Index);
  void Register(std::unique_ptr<TqwVirtualFile> File);
  void DropObject(TqwVirtualFile* File);
  bool IsRegistered(const TqwVirtualFile* File) const;

  // Paths.
  TqwVirtualDirectory* ResolveDirectory(const std::u16string& Path);
  int ResolveEntry(const std::u16string& Path, TqwVirtualDirectory*& Dir, int32_t& Index);
  bool FillFindRec(TqwFindFileRec& Rec, int32_t From);
  void ExportEntry(TqwVirtualDirectory* Dir, int32_t Index, const std::u16string& Target,
                   const std::u16string& FilePath);

  std::u16string FFileName;
  int32_t FTileSize = qwCF::kTileSize;
  TqwHandle FHandle = kInvalidHandle;
  std::shared_ptr<TqwFileSystem> FHost;  // holds the container's file
  TqwMasterFile* FMasterFile = nullptr;
  TqwVirtualDirectory* FRootDir = nullptr;
  std::vector<std::unique_ptr<TqwVirtualFile>> FVirtualFiles;
  std::vector<LockRecord> FLocks;
  int32_t FLockPosition = qwCF::kLockStart;
  TqwPhysicalLockType FPhysicalLockType = pltNone;
  bool FReadOnly;
  bool FExclusive;
  char16_t FDelimiter = u'\\';
  std::unique_ptr<TqwCompoundFileThread> FCompoundFileThread;
  TqwCriticalSection FCriticalSection;
  std::mt19937 FRandom;
  // Logical locks are held by one thread at a time, which keeps the section entered
  // once per lock: FLockOwner is that thread (none while FLockDepth is 0). FLockOwner is
  // atomic so that End* can refuse a foreign thread without touching the section.
  std::atomic<std::thread::id> FLockOwner{};
  int32_t FLockDepth = 0;
  std::string FCommitError;  // the failure of the last background commit, until one succeeds
  bool FRetired = false;     // the last client has left: no more clients are taken
};

// A TqwFileSystem over one container; one per database connection, one client of a
// (possibly shared) TqwCompoundFileImpl. Owns its file handles (32 + index, never reused).
// Handle operations report an invalid handle as code 6 and a lock that cannot be had as
// code 32 and return -1/false/true (EndOfFile); they raise EInOutError when the container
// is not open (or not open for writing, for changing operations).
class TqwCompoundFileIntf : public TqwFileSystem {
 public:
  TqwCompoundFileIntf() = default;
  explicit TqwCompoundFileIntf(std::u16string FileName) : FFileName(std::move(FileName)) {}
  ~TqwCompoundFileIntf() override;  // closes quietly

  std::u16string GetBaseDirectory() override { return u"\\"; }
  int32_t GetPageSize() override { return FPageSize; }
  void SetPageSize(int32_t Value) override { FPageSize = Value; }
  void SetLastError(uint32_t Value) override { FLastError = Value; }
  void Open() override;
  void Close() override;
  bool SupportsExclusiveFiles() override { return false; }
  uint32_t GetLastError() override;  // returns the code and resets it to 0
  TqwHandle CreateFile(const std::u16string& FilePath) override;
  TqwHandle OpenFile(const std::u16string& FilePath, uint32_t Mode) override;
  int32_t FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) override;
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override;
  int64_t GetFileSize(TqwHandle Handle) override;
  void SetFileSize(TqwHandle Handle, int64_t Size) override;
  bool EndOfFile(TqwHandle Handle, int64_t Pos) override;
  void CloseFile(TqwHandle Handle) override;
  // The range is ignored: a write lock is BeginWrite, a read lock BeginRead.
  int LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  void UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool CreateDir(const std::u16string& DirPath) override;
  bool RemoveDir(const std::u16string& DirPath) override;
  bool FindFirstFile(const std::u16string& Path, int32_t Attr,
                     TqwFindFileRec& FindFileRec) override;
  bool FindNextFile(TqwFindFileRec& FindFileRec) override;
  void FindFileClose(TqwFindFileRec& FindFileRec) override;
  bool DeleteFile(const std::u16string& FileName) override;
  int Clear() override { return 0; }
  bool RenameFile(const std::u16string& OldName, const std::u16string& NewName) override;
  std::u16string ExpandFileName(const std::u16string& FileName) override;
  // Writes the tiles, entries and FAT changed under the physical write lock at once,
  // instead of when the lock is given up.
  void CommitWrites() override;

  // True when the OS file cannot be opened for reading or starts with the magic number.
  static bool IsCompoundFile(const std::u16string& FileName);
  // Writes a new empty container at FileName (EInOutError "Cannot create file %s.").
  void NewFile();
  bool HasOpenFiles();
  bool BeginRead();
  bool BeginWrite();
  void EndRead();
  void EndWrite();
  // Rewrites the container without free tiles; the old file stays as the backup. Refused
  // while any other client, in this process or another, has the container open.
  void Compress();
  // Checks a container that this interface has not open; the number of defects.
  int PerformCheck(const TqwCompoundFileDefectEvent& OnCompoundFileDefect);
  void ExportFile(const std::u16string& FilePath, const std::u16string& Target);
  void ExportFiles(const std::u16string& Mask, const std::u16string& DirName, bool Recurse);

  int32_t GetPageCount();
  int32_t GetFreePagesCount();
  int32_t GetFreeListPage();
  int32_t GetSuccessorPage(int32_t PageNo);
  int32_t GetFirstPageNo(const std::u16string& FilePath);
  void GetPageData(int32_t PageNo, void* Data);  // Data receives kTileSize bytes
  TqwCompoundFileHeader GetHeader();

  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string Value) { FFileName = std::move(Value); }
  // The file system that holds the container's file: the OS file system unless another
  // one (a test's fault-injecting one, an in-memory one) is set before opening.
  TqwFileSystem& HostFileSystem();
  void SetHostFileSystem(std::shared_ptr<TqwFileSystem> Host);  // EInOutError when open
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool SharedAccess() const { return FSharedAccess; }
  void SetSharedAccess(bool Value);  // EInOutError when open
  bool IsOpen() const;
  uint32_t FileMode() const;
  int32_t PageCount() { return GetPageCount(); }
  int32_t FreePagesCount() { return GetFreePagesCount(); }
  char16_t Delimiter() const { return FDelimiter; }

 private:
  TqwVirtualFile* HandleObject(TqwHandle Handle);
  void Reopen();  // Open, tried again for a while (Compress)
  template <class Transfer>
  int32_t TransferBytes(TqwHandle Handle, bool ForWriting, Transfer&& transfer);
  void CheckOpen(bool ForWriting) const;
  void Fail(int Code) { FLastError = static_cast<uint32_t>(-Code); }

  std::shared_ptr<TqwCompoundFileImpl> FCompoundFileImpl;
  int32_t FClientHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::vector<TqwVirtualFile*> FFileHandles;  // handle = 32 + index; closed slots are null
  char16_t FDelimiter = u'\\';
  uint32_t FLastError = 0;
  int32_t FPageSize = qwCF::kTileSize;
  std::u16string FFileName;
  bool FSharedAccess = true;
  std::shared_ptr<TqwFileSystem> FHost;  // made on first use: the OS file system
  bool FCustomHost = false;              // FHost was set by SetHostFileSystem
};

// The current local time as days since 1899-12-30 (fraction = time of day).
double qwNowDateTime();
// A date-time of that encoding as a packed DOS date-time; 0 outside 1980 ... 2107.
int32_t qwDosDateTime(double DateTime);

}  // namespace brindex
