// How sessions share a table: the lock file (a slot per session, table lock counts,
// record edit locks, a change counter) with its record-move file, and the redo log that
// keeps before-images for rolling back a transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BdxStream.h"
#include "qwFileSystem.h"
#include "qwFileSystemStream.h"

namespace brindex {

enum TBdxTableLockType : uint8_t { tltNone = 0, tltRead = 1, tltUpgrade = 2, tltWrite = 3 };

// The lock file's header as last read (byte layout in BdxLocks.cpp).
struct TBdxTableLockData {
  uint8_t Tag[4] = {};
  uint16_t Version = 0;
  int64_t ChangeCount = 0;
  uint16_t IndexCount = 0;
  uint16_t ReadLocks = 0;
  uint16_t UpgradeLocks = 0;
  uint16_t WriteLocks = 0;
  uint16_t LockWaiters = 0;
  uint16_t WriteWaiters = 0;
  uint16_t ItemCount = 0;
  uint16_t SessionCount = 0;
};

// One session slot of the lock file as last read.
struct TBdxSessionLockData {
  int64_t Id = 0;    // session id (low 32 bits), connection id (high 32 bits); 0 = free
  std::string Name;  // code-page bytes, at most 40
  uint8_t TableLock = tltNone;
  uint8_t DesiredLock = tltNone;
  int32_t EditRecNo = 0;
  uint8_t VitalSign = 0;
};

// The table's lock counts as GetLockInfo reports them.
struct TBdxTableUsage {
  int SessionCount = 0;
  int ReadLocks = 0;
  int UpgradeLocks = 0;
  int WriteLocks = 0;
  int LockWaiters = 0;
  int WriteWaiters = 0;
};

// The connection of one session to one table's lock file. It belongs to that session
// and is used by one thread at a time; everything shared lives in the file and is
// changed only while the object has entered it (OS lock on bytes 0-3).
//
// States: logged out (FSessionDataPos = -1) -> LogIn -> logged in, holding the OS lock
// on its slot's VitalSign byte -> LogOut -> logged out. Its table lock moves between
// tltNone, tltRead, tltUpgrade and tltWrite by the rules of LockTable.
//
// Failures are raised as EBdxEngine: 106 (the lock or move file cannot be opened or
// locked), 109 (the live slots hold contradicting locks), 115 (the lock file cannot be
// created), 185 (the file is not a lock file of this version, or is cut short).
class TBdxLockFile {
 public:
  using TLockFileEvent = std::function<void(TBdxLockFile&)>;

  static constexpr int kHeaderSize = 30;
  static constexpr int kSlotSize = 56;
  static constexpr int kSlotWriteSize = 55;  // a slot without its VitalSign byte
  static constexpr int kMaxNameLength = 40;
  static constexpr int kLockTries = 4000;  // table lock attempts, 2-6 ms apart
  static constexpr uint16_t kVersion = 7;
  // Entering reads the header and the own slot in one read for the first slots.
  static constexpr int kSlotsReadWithHeader = 64;

  // FileSystem holds the lock files (not owned; it must outlive this object).
  explicit TBdxLockFile(TqwFileSystem& FileSystem);
  TBdxLockFile(const TBdxLockFile&) = delete;
  TBdxLockFile& operator=(const TBdxLockFile&) = delete;
  // Logs out; errors on the way are swallowed.
  ~TBdxLockFile();

  // The lock and move file names of a table: BaseFileName is the table's file name
  // without its extension.
  static std::u16string LockFileName(const std::u16string& BaseFileName, int TableLevel,
                                     bool IsRelTable);
  static std::u16string MoveFileName(const std::u16string& BaseFileName, int TableLevel,
                                     bool IsRelTable);

  // Takes a slot in the table's lock file, creating the file (and its directory) when
  // missing. SessionId must be set (non-zero) first.
  void LogIn(const std::u16string& BaseFileName, int TableLevel, bool IsRelTable);
  // Frees the slot; the last session to leave deletes the lock and move files.
  void LogOut();
  bool LoggedIn() const { return FSessionDataPos >= 0; }

  // Changes this session's table lock from FromLock to ToLock when the rules allow it;
  // unless Immediate, waits up to kLockTries attempts. False when refused.
  bool LockTable(TBdxTableLockType FromLock, TBdxTableLockType ToLock, bool Immediate);
  // Releases FromLock and takes ToLock (tltNone, tltRead or tltUpgrade) without checking.
  void UnlockTable(TBdxTableLockType FromLock, TBdxTableLockType ToLock);
  // UnlockTable, but only while other sessions wait for a table lock; true when done.
  bool UnlockTableIfRequired(TBdxTableLockType FromLock, TBdxTableLockType ToLock);
  // True when this is the only session; the file then stays entered (nobody else can
  // change it) until UnlockExclusive.
  bool LockExclusive();
  void UnlockExclusive();

  // Record edit locks: at most one record per session, no record by two sessions.
  bool LockRecord(int32_t RecordNo);
  void UnlockRecord(int32_t RecordNo);
  // Replaces FromRecNo by ToRecNo in every slot (the record was renumbered).
  void SwitchRecordLock(int32_t FromRecNo, int32_t ToRecNo);
  int32_t GetLockedRecord() const { return FSessionLockData.EditRecNo; }

  // True when another session released an upgrade or write lock since this one last did
  // (or since login).
  bool CheckUpdate();
  // Records that a record moved from FromRecNo to ToRecNo, for the other sessions.
  void AddRecordMove(int32_t FromRecNo, int32_t ToRecNo);
  // The next move recorded by another session; false when there is none.
  bool ReadRecordMove(int32_t& FromRecNo, int32_t& ToRecNo);

  int ReadLockWaiters();
  void WriteIndexCount(int IndexCount);
  void GetLockInfo(TBdxTableUsage& TableUsage);

  int64_t SessionId() const { return FSessionId; }
  void SetSessionId(int64_t Value) { FSessionId = Value; }
  // The slot id of a session: its id in the low and its connection id in the high half.
  static int64_t MakeSessionId(int32_t SessionId, int32_t ConnectionId) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(ConnectionId)) << 32) |
                                static_cast<uint32_t>(SessionId));
  }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string Value) { FSessionName = std::move(Value); }
  int64_t SessionChangeCount() const { return FChangeCount; }
  // The following report the header as of this object's last entry.
  int64_t TableChangeCount() const { return FTableLockData.ChangeCount; }
  int32_t TableRecordCount() const { return 0; }
  int TableIndexCount() const { return FTableLockData.IndexCount; }
  int SessionCount() const { return FTableLockData.SessionCount; }
  TBdxTableLockType TableLock() const { return FTableLock; }
  int SessionDataPos() const { return FSessionDataPos; }
  const std::u16string& FileName() const { return FNetFileName; }

  // Left to the table layer: OnHijack runs after dead sessions' slots were cleared;
  // OnCheckRollback is kept for it and not called here.
  void SetOnHijack(TLockFileEvent Handler) { FOnHijack = std::move(Handler); }
  void SetOnCheckRollback(TLockFileEvent Handler) { FOnCheckRollback = std::move(Handler); }
  const TLockFileEvent& OnCheckRollback() const { return FOnCheckRollback; }

 private:
  class EntryGuard;

  void OpenNetFile();
  void StartMoveFile();
  bool OpenMoveFile(bool Create);
  void CloseFiles();
  void Enter();
  void Leave();
  void ReadHeader();
  void ReadHeaderAndOwnSlot();
  void WriteHeader();
  void ReadOwnSlot();
  void WriteOwnSlot();
  // Every slot the file holds (at most ItemCount), with its index.
  std::vector<TBdxSessionLockData> ReadSlots();
  void WriteSlot(int Index, const TBdxSessionLockData& Slot, int Size);
  int64_t SlotPos(int Index) const { return kHeaderSize + int64_t{kSlotSize} * Index; }
  int64_t VitalSignPos(int Index) const { return SlotPos(Index) + kSlotSize - 1; }
  // Clears the slots of sessions whose VitalSign byte nobody locks and recounts the
  // header from the live slots; true when a slot was cleared.
  bool RemoveDeadSessions();
  // The same, leaving the slots as they are afterwards in Slots (when given); the header
  // is written when HeaderChanged is set even if the recount matches it.
  bool RemoveDeadSessions(std::vector<TBdxSessionLockData>* Slots, bool HeaderChanged);
  bool CanLock(TBdxTableLockType FromLock, TBdxTableLockType ToLock) const;
  void ReleaseLock(TBdxTableLockType Lock);
  void TakeLock(TBdxTableLockType Lock);
  [[noreturn]] void FailCorrupt();
  int64_t NetFileSize();

  TqwFileSystem* FFileSystem;
  int64_t FSessionId = 0;
  std::string FSessionName;
  std::u16string FNetFileName;
  std::u16string FMovFileName;
  std::unique_ptr<TqwFileSystemStream> FNetFile;
  std::unique_ptr<TqwFileSystemBdxStream> FMovFile;
  int64_t FChangeCount = 0;
  TBdxTableLockData FTableLockData;
  TBdxTableLockType FTableLock = tltNone;
  int FSessionDataPos = -1;
  TBdxSessionLockData FSessionLockData;
  int64_t FMovePos = 0;
  std::vector<int64_t> FOwnMoves;  // own move entries at or after FMovePos, to skip
  int FEntered = 0;
  bool FVitalSignLocked = false;
  TLockFileEvent FOnCheckRollback;
  TLockFileEvent FOnHijack;
};

enum TBdxTableActionKind : uint8_t {
  takInsert = 0,
  takUpdate = 1,
  takDelete = 2,
  takBlob = 3,      // old content of a single-byte memo or blob column
  takWideMemo = 4,  // old content of a UTF-16 memo column
};

// The old content of one memo or blob column.
struct TBdxRedoBlob {
  int32_t ColumnNo = 0;
  bool Wide = false;          // UTF-16 text (takWideMemo) rather than bytes (takBlob)
  std::vector<uint8_t> Data;  // the stored bytes (UTF-16 little-endian when Wide)
};
using TBdxRedoBlobList = std::vector<TBdxRedoBlob>;

// The transaction log of one table: each change appends an entry after it was made;
// a rollback reads the entries back from the last one. Logging operations answer a
// stream result code (0 or negative); ReadPriorAction raises EBdxEngine 2 naming the
// file when an entry cannot be read or does not fit the log.
class TBdxRedoLog {
 public:
  static constexpr int kHeaderSize = 8;

  // TableName: the table's file name; the log is named after it with its own extension.
  TBdxRedoLog(TqwFileSystem& FileSystem, const std::u16string& TableName, int TableLevel,
              bool IsRel, int32_t RecordSize);
  // Writes what is pending.
  ~TBdxRedoLog();
  TBdxRedoLog(const TBdxRedoLog&) = delete;
  TBdxRedoLog& operator=(const TBdxRedoLog&) = delete;

  static std::u16string RedoLogFileName(const std::u16string& TableName, int TableLevel,
                                        bool IsRel);

  // Creates the log (read/write, exclusive) with its header.
  int16_t NewFile();
  // Entries wait in memory until WritePending puts them into the file in one write (or a
  // read, Close or a large backlog does). The table writes them before each flush of its
  // pages: an entry is in the file before the change it undoes can be.
  int16_t WritePending();
  // The bytes of the log that are in its file.
  int64_t WrittenSize() const { return FPosition - static_cast<int64_t>(FPending.size()); }
  // Cuts the log back to its first Size bytes (the changes that reached the table's
  // files); at least the header stays.
  int16_t CutTo(int64_t Size);
  // Opens an existing log and positions at its end; -1 when it is not a redo log. A last
  // change that a crash cut short (a proper prefix of its bytes) is cut off the file.
  int16_t Open();
  void Close();
  int16_t Erase();

  int16_t LogInsert(int32_t RecordNo);
  // RecBuffer holds the record image before the change (RecordSize bytes).
  int16_t LogDelete(int32_t RecordNo, const void* RecBuffer, const TBdxRedoBlobList& BlobData);
  int16_t LogUpdate(int32_t RecordNo, const void* RecBuffer, const TBdxRedoBlobList& BlobDataList);
  // Steps back over the entry before the current position (with its column entries)
  // and loads it into the LastAction properties; false at the beginning of the log.
  bool ReadPriorAction();

  TBdxTableActionKind LastActionKind() const { return FLastActionKind; }
  int32_t LastActionRecordNo() const { return FLastActionRecordNo; }
  const std::vector<uint8_t>& LastActionRecBuffer() const { return FLastActionRecBuffer; }
  const std::map<int32_t, TBdxRedoBlob>& LastActionBlobs() const { return FLastActionBlobs; }
  const std::u16string& FileName() const { return FFileName; }
  int64_t Position() const { return FPosition; }

 private:
  int16_t Append(TBdxTableActionKind Kind, int32_t RecordNo, const void* RecBuffer,
                 const TBdxRedoBlobList& Blobs);
  [[noreturn]] void FailRead();
  int64_t RecordImageSize() const { return FRecordSize > 0 ? FRecordSize : 0; }
  bool ReadBytes(int64_t Position, int32_t Count, uint8_t* Out);
  // True when the entries before Position read back to the header as whole changes.
  bool EndsWithWholeChanges(int64_t Position);
  // Where the whole changes of a log of Size bytes end when the rest is the torn start
  // of one more change; -1 when the log is damaged in another way.
  int64_t TornChangeStart(int64_t Size);
  // End of the column entry at Start (behind its trailing length), -1 when it has none.
  int64_t ColumnEntryEnd(int64_t Start, int64_t Size);

  TqwFileSystemBdxStream FLogFile;
  std::u16string FFileName;
  int32_t FRecordSize;
  int64_t FPosition = 0;          // the end of the log, pending entries included
  std::vector<uint8_t> FPending;  // entries not yet written, ending at FPosition
  TBdxTableActionKind FLastActionKind = takInsert;
  int32_t FLastActionRecordNo = 0;
  std::vector<uint8_t> FLastActionRecBuffer;
  std::map<int32_t, TBdxRedoBlob> FLastActionBlobs;
};

}  // namespace brindex
