// The lock file of a table and its record-move file: login and logout, removal of dead
// sessions, table locks, record edit locks, change detection and record moves.
#include "BdxLocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "BdxBackoff.h"
#include "BdxError.h"
#include "Format.h"
#include "qwMemory.h"

namespace brindex {

// Lock file (base name + ".bdxl" from level 6; ".rnt" for relation tables and ".net" for
// other tables below), all integers little-endian.
//
//   Header, 30 bytes:            Session slot i, at 30 + 56 * i, 56 bytes:
//    0  4  Tag 55 CF 4B 83         0  8  Id: session id (low), connection id (high); 0 free
//    4  2  Version 7               8 41  Name: length byte, at most 40 single-byte chars
//    6  8  ChangeCount            49  1  TableLock (0 none, 1 read, 2 upgrade, 3 write)
//   14  2  IndexCount             50  1  DesiredLock (the lock waited for; 0 none)
//   16  2  ReadLocks              51  4  EditRecNo (0 none)
//   18  2  UpgradeLocks           55  1  VitalSign 255; its owner holds an OS lock on it
//   20  2  WriteLocks
//   22  2  LockWaiters           A new file is the header with Tag, Version and zeros.
//   24  2  WriteWaiters          Bytes 0-3 carry the OS lock of whoever has entered the
//   26  2  ItemCount (slots)     file; every read-modify-write happens entered.
//   28  2  SessionCount
//
// Move file (".bdxv"; ".rmv" for relation tables, ".mov" for others below level 6):
// 8-byte entries, each the new record number then the old one (32-bit each).

namespace {

constexpr uint8_t kTag[4] = {0x55, 0xCF, 0x4B, 0x83};
constexpr int kMoveEntrySize = 8;
constexpr int kOpenTries = 1000;  // opens refused by a concurrent creator, 2-6 ms apart
constexpr uint8_t kAlive = 255;

void EncodeHeader(const TBdxTableLockData& Data, uint8_t* Buffer) {
  std::memcpy(Buffer, Data.Tag, 4);
  TqwMemory::WriteUInt16(Buffer, 4, Data.Version);
  TqwMemory::WriteInt64(Buffer, 6, Data.ChangeCount);
  TqwMemory::WriteUInt16(Buffer, 14, Data.IndexCount);
  TqwMemory::WriteUInt16(Buffer, 16, Data.ReadLocks);
  TqwMemory::WriteUInt16(Buffer, 18, Data.UpgradeLocks);
  TqwMemory::WriteUInt16(Buffer, 20, Data.WriteLocks);
  TqwMemory::WriteUInt16(Buffer, 22, Data.LockWaiters);
  TqwMemory::WriteUInt16(Buffer, 24, Data.WriteWaiters);
  TqwMemory::WriteUInt16(Buffer, 26, Data.ItemCount);
  TqwMemory::WriteUInt16(Buffer, 28, Data.SessionCount);
}

TBdxTableLockData DecodeHeader(const uint8_t* Buffer) {
  TBdxTableLockData data;
  std::memcpy(data.Tag, Buffer, 4);
  data.Version = TqwMemory::ReadUInt16(Buffer, 4);
  data.ChangeCount = TqwMemory::ReadInt64(Buffer, 6);
  data.IndexCount = TqwMemory::ReadUInt16(Buffer, 14);
  data.ReadLocks = TqwMemory::ReadUInt16(Buffer, 16);
  data.UpgradeLocks = TqwMemory::ReadUInt16(Buffer, 18);
  data.WriteLocks = TqwMemory::ReadUInt16(Buffer, 20);
  data.LockWaiters = TqwMemory::ReadUInt16(Buffer, 22);
  data.WriteWaiters = TqwMemory::ReadUInt16(Buffer, 24);
  data.ItemCount = TqwMemory::ReadUInt16(Buffer, 26);
  data.SessionCount = TqwMemory::ReadUInt16(Buffer, 28);
  return data;
}

void EncodeSlot(const TBdxSessionLockData& Slot, uint8_t* Buffer) {
  std::memset(Buffer, 0, TBdxLockFile::kSlotSize);
  TqwMemory::WriteInt64(Buffer, 0, Slot.Id);
  TqwMemory::WriteBPAnsiString(Buffer, 8, TBdxLockFile::kMaxNameLength, Slot.Name);
  TqwMemory::WriteUInt8(Buffer, 49, Slot.TableLock);
  TqwMemory::WriteUInt8(Buffer, 50, Slot.DesiredLock);
  TqwMemory::WriteInt32(Buffer, 51, Slot.EditRecNo);
  TqwMemory::WriteUInt8(Buffer, 55, Slot.VitalSign);
}

TBdxSessionLockData DecodeSlot(const uint8_t* Buffer) {
  TBdxSessionLockData slot;
  slot.Id = TqwMemory::ReadInt64(Buffer, 0);
  size_t nameLength = std::min<size_t>(Buffer[8], TBdxLockFile::kMaxNameLength);
  slot.Name.assign(reinterpret_cast<const char*>(Buffer + 9), nameLength);
  slot.TableLock = Buffer[49];
  slot.DesiredLock = Buffer[50];
  slot.EditRecNo = TqwMemory::ReadInt32(Buffer, 51);
  slot.VitalSign = Buffer[55];
  return slot;
}

uint16_t Increment(uint16_t Count) {
  return Count == UINT16_MAX ? Count : static_cast<uint16_t>(Count + 1);
}
uint16_t Decrement(uint16_t Count) {
  return Count == 0 ? Count : static_cast<uint16_t>(Count - 1);
}
uint16_t Clamp16(int Count) {
  return static_cast<uint16_t>(std::clamp(Count, 0, int{UINT16_MAX}));
}

// The directory part of a path, without the separator; empty when there is none.
std::u16string ExtractDirectory(const std::u16string& Path) {
  size_t cut = Path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : Path.substr(0, cut);
}

}  // namespace

// Holds the lock file entered for a scope; Release and Acquire let a wait loop give it
// up in between.
class TBdxLockFile::EntryGuard {
 public:
  explicit EntryGuard(TBdxLockFile& Owner) : FOwner(Owner) { Acquire(); }
  ~EntryGuard() {
    if (FHeld) FOwner.Leave();
  }
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;

  void Acquire() {
    FOwner.Enter();
    FHeld = true;
  }
  void Release() {
    FHeld = false;
    FOwner.Leave();
  }
  // Keeps the entry past the guard's scope.
  void Keep() { FHeld = false; }
  bool Held() const { return FHeld; }

 private:
  TBdxLockFile& FOwner;
  bool FHeld = false;
};

TBdxLockFile::TBdxLockFile(TqwFileSystem& FileSystem) : FFileSystem(&FileSystem) {}

TBdxLockFile::~TBdxLockFile() {
  try {
    LogOut();
  } catch (...) {
    CloseFiles();
  }
}

std::u16string TBdxLockFile::LockFileName(const std::u16string& BaseFileName, int TableLevel,
                                          bool IsRelTable) {
  if (TableLevel >= 6) return BaseFileName + u".bdxl";
  return BaseFileName + (IsRelTable ? u".rnt" : u".net");
}

std::u16string TBdxLockFile::MoveFileName(const std::u16string& BaseFileName, int TableLevel,
                                          bool IsRelTable) {
  if (TableLevel >= 6) return BaseFileName + u".bdxv";
  return BaseFileName + (IsRelTable ? u".rmv" : u".mov");
}

void TBdxLockFile::FailCorrupt() {
  throw EBdxEngine(185, FNetFileName);
}

int64_t TBdxLockFile::NetFileSize() {
  try {
    return FFileSystem->GetFileSize(FNetFile->Handle());
  } catch (const Exception& error) {
    throw EBdxEngine(106, error.Message());
  }
}

// Opens the lock file shared for reading and writing; creates it with its initial header
// when it is missing. Another session creating it at the same moment holds it
// exclusively for an instant, so a sharing violation is retried.
void TBdxLockFile::OpenNetFile() {
  for (int attempt = 0;; ++attempt) {
    try {
      FNetFile = std::make_unique<TqwFileSystemStream>(
          FNetFileName, qwMode::ReadWrite | qwMode::ShareDenyNone, *FFileSystem);
      return;
    } catch (const EStreamError& error) {
      uint32_t reason = FFileSystem->GetLastError();
      if (reason == qwError::AccessDenied) throw EBdxEngine(115, FNetFileName);
      if (attempt >= kOpenTries) throw EBdxEngine(106, error.Message());
      if (reason == qwError::SharingViolation) {
        SleepRandomMs(2, 6);
        continue;
      }
      if (reason != qwError::FileNotFound && reason != qwError::PathNotFound) {
        throw EBdxEngine(106, error.Message());
      }
    }
    std::u16string directory = ExtractDirectory(FNetFileName);
    if (!directory.empty()) FFileSystem->ForcePath(directory);
    TqwHandle created = FFileSystem->CreateFile(FNetFileName);
    if (!TqwFileSystem::IsValidHandle(created)) {
      if (FFileSystem->GetLastError() == qwError::SharingViolation) continue;
      throw EBdxEngine(115, FNetFileName);
    }
    TBdxTableLockData initial;
    std::memcpy(initial.Tag, kTag, 4);
    initial.Version = kVersion;
    uint8_t header[kHeaderSize];
    EncodeHeader(initial, header);
    bool written = FFileSystem->FileWrite(created, 0, header, kHeaderSize) == kHeaderSize;
    FFileSystem->CloseFile(created);
    if (!written) throw EBdxEngine(115, FNetFileName);
  }
}

// At login, under the entry: FMovePos becomes the move file's size, and the file is made
// empty when missing, so that it exists while a session has the table open. It is opened
// only when this session first records or reads a move (OpenMoveFile): most sessions
// never do, and an open costs several system calls.
void TBdxLockFile::StartMoveFile() {
  FOwnMoves.clear();
  FMovFile.reset();
  int64_t size = FFileSystem->FileSizeOf(FMovFileName);
  if (size < 0) {
    OpenMoveFile(true);
    size = FMovFile->Size();
    if (size < 0) throw EBdxEngine(106, FMovFile->ErrorMessage(static_cast<int16_t>(size)));
    FMovFile.reset();
  }
  FMovePos = size - size % kMoveEntrySize;
}

// Opens the move file shared; when it is missing, creates it empty if Create is set and
// otherwise answers false. Runs entered, so that no other session creates it meanwhile.
bool TBdxLockFile::OpenMoveFile(bool Create) {
  if (FMovFile && FMovFile->IsOpen()) return true;
  FMovFile = std::make_unique<TqwFileSystemBdxStream>(*FFileSystem);
  constexpr uint32_t mode = qwMode::ReadWrite | qwMode::ShareDenyNone;
  for (int attempt = 0;; ++attempt) {
    if (FMovFile->Reset(FMovFileName, mode) == bdxStream::Ok) return true;
    uint32_t reason = FFileSystem->GetLastError();
    const bool missing = reason == qwError::FileNotFound || reason == qwError::PathNotFound;
    if (missing && !Create) {
      FMovFile.reset();
      return false;
    }
    if (missing && FMovFile->Rewrite(FMovFileName, mode, 0) == bdxStream::Ok) return true;
    if (attempt >= kOpenTries ||
        (reason != qwError::SharingViolation && reason != qwError::FileNotFound)) {
      std::string message = FMovFile->ErrorMessage(bdxStream::CannotOpen);
      FMovFile.reset();
      throw EBdxEngine(106, message);
    }
    SleepRandomMs(2, 6);
  }
}

void TBdxLockFile::CloseFiles() {
  if (FNetFile && FVitalSignLocked) {
    FNetFile->UnlockRange(VitalSignPos(FSessionDataPos), 1, true);
  }
  FVitalSignLocked = false;
  FEntered = 0;
  FNetFile.reset();  // closing the handle drops every OS lock it held
  FMovFile.reset();
  FSessionDataPos = -1;
  FSessionLockData = {};
  FTableLock = tltNone;
}

void TBdxLockFile::Enter() {
  if (!FNetFile) throw EqwPreconditionFailed("The lock file is not logged in");
  if (FEntered > 0) {
    ++FEntered;
    return;
  }
  while (!FNetFile->LockRange(0, 4, true)) {
    uint32_t reason = FFileSystem->GetLastError();
    if (reason != qwError::LockViolation) {
      throw EBdxEngine(106, TqwFileSystem::GetErrorMessage(reason));
    }
    SleepRandomMs(2, 6);
  }
  FEntered = 1;
  try {
    if (FSessionDataPos >= 0 && FSessionDataPos < kSlotsReadWithHeader) {
      ReadHeaderAndOwnSlot();
    } else {
      ReadHeader();
      if (FSessionDataPos >= 0) ReadOwnSlot();
    }
  } catch (...) {
    Leave();
    throw;
  }
}

void TBdxLockFile::Leave() {
  if (FEntered == 0) return;
  if (--FEntered == 0) FNetFile->UnlockRange(0, 4, true);
}

void TBdxLockFile::ReadHeader() {
  uint8_t header[kHeaderSize];
  const int32_t got = FFileSystem->FileRead(FNetFile->Handle(), 0, header, kHeaderSize);
  if (got == 0 && !LoggedIn() && NetFileSize() == 0) {
    // Created by a session that then lost the race to another one opening it at the same
    // moment: the creator writes the header only while it has the file to itself, and
    // opens it again as everybody else does. The first session to enter writes it.
    TBdxTableLockData initial;
    std::memcpy(initial.Tag, kTag, 4);
    initial.Version = kVersion;
    FTableLockData = initial;
    WriteHeader();
    return;
  }
  if (got != kHeaderSize) FailCorrupt();
  FTableLockData = DecodeHeader(header);
}

// The header and the slots up to the own one in one read (a logged-in session).
void TBdxLockFile::ReadHeaderAndOwnSlot() {
  uint8_t bytes[kHeaderSize + kSlotSize * kSlotsReadWithHeader];
  const int32_t size = static_cast<int32_t>(SlotPos(FSessionDataPos + 1));
  if (FFileSystem->FileRead(FNetFile->Handle(), 0, bytes, size) != size) FailCorrupt();
  FTableLockData = DecodeHeader(bytes);
  FSessionLockData = DecodeSlot(bytes + SlotPos(FSessionDataPos));
}

void TBdxLockFile::WriteHeader() {
  uint8_t header[kHeaderSize];
  EncodeHeader(FTableLockData, header);
  if (FFileSystem->FileWrite(FNetFile->Handle(), 0, header, kHeaderSize) != kHeaderSize) {
    throw EBdxEngine(3, FNetFileName);
  }
}

void TBdxLockFile::ReadOwnSlot() {
  uint8_t slot[kSlotSize];
  if (FFileSystem->FileRead(FNetFile->Handle(), SlotPos(FSessionDataPos), slot, kSlotSize) !=
      kSlotSize) {
    FailCorrupt();
  }
  FSessionLockData = DecodeSlot(slot);
}

void TBdxLockFile::WriteOwnSlot() {
  WriteSlot(FSessionDataPos, FSessionLockData, kSlotWriteSize);
}

void TBdxLockFile::WriteSlot(int Index, const TBdxSessionLockData& Slot, int Size) {
  uint8_t slot[kSlotSize];
  EncodeSlot(Slot, slot);
  if (FFileSystem->FileWrite(FNetFile->Handle(), SlotPos(Index), slot, Size) != Size) {
    throw EBdxEngine(3, FNetFileName);
  }
}

std::vector<TBdxSessionLockData> TBdxLockFile::ReadSlots() {
  // A short read tells where the file ends: no separate size query.
  std::vector<uint8_t> bytes(static_cast<size_t>(FTableLockData.ItemCount) * kSlotSize);
  int32_t got = 0;
  if (!bytes.empty()) {
    got = FFileSystem->FileRead(FNetFile->Handle(), kHeaderSize, bytes.data(),
                                static_cast<int32_t>(bytes.size()));
    if (got < 0) FailCorrupt();
  }
  const int count = got / kSlotSize;
  std::vector<TBdxSessionLockData> slots;
  slots.reserve(count);
  for (int i = 0; i < count; ++i) slots.push_back(DecodeSlot(bytes.data() + i * kSlotSize));
  if (FSessionDataPos >= 0 && FSessionDataPos < count) slots[FSessionDataPos] = FSessionLockData;
  return slots;
}

void TBdxLockFile::LogIn(const std::u16string& BaseFileName, int TableLevel, bool IsRelTable) {
  if (LoggedIn()) LogOut();
  if (FSessionId == 0) throw EqwPreconditionFailed("A lock file session needs a non-zero id");
  FNetFileName = LockFileName(BaseFileName, TableLevel, IsRelTable);
  FMovFileName = MoveFileName(BaseFileName, TableLevel, IsRelTable);
  try {
    // The last session to leave deletes the file; when that happened between opening
    // and entering, the handle names a deleted file and login starts again.
    for (int attempt = 0;; ++attempt) {
      OpenNetFile();
      Enter();
      if (FFileSystem->FileExists(FNetFileName) || attempt >= kOpenTries) break;
      Leave();
      FNetFile.reset();
    }
    if (std::memcmp(FTableLockData.Tag, kTag, 4) != 0 || FTableLockData.Version != kVersion) {
      FailCorrupt();
    }
    std::vector<TBdxSessionLockData> slots;
    RemoveDeadSessions(&slots, false);
    StartMoveFile();

    // The first free slot whose VitalSign byte nobody locks, or a new one after the last.
    // Locking the byte is the test: this runs entered, so nobody sees the slot before it
    // is written.
    int index = 0;
    for (;; ++index) {
      const bool existing = index < static_cast<int>(slots.size());
      if (existing && slots[index].Id != 0) continue;
      if (!existing) {
        if (FTableLockData.ItemCount == UINT16_MAX) {
          throw EBdxEngine(106, "No free session slot in lock file");
        }
        index = FTableLockData.ItemCount;
      }
      if (FNetFile->LockRange(VitalSignPos(index), 1, true)) break;
      if (!existing) {
        throw EBdxEngine(106, TqwFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
      }
    }
    FVitalSignLocked = true;
    FSessionDataPos = index;
    if (index == FTableLockData.ItemCount) ++FTableLockData.ItemCount;
    FSessionLockData = {};
    FSessionLockData.Id = FSessionId;
    FSessionLockData.Name = FSessionName.substr(0, kMaxNameLength);
    FSessionLockData.VitalSign = kAlive;
    WriteSlot(index, FSessionLockData, kSlotSize);
    FTableLockData.SessionCount = Increment(FTableLockData.SessionCount);
    WriteHeader();
    FTableLock = tltNone;
    FChangeCount = FTableLockData.ChangeCount;
    Leave();
  } catch (...) {
    // A slot already taken is freed by the next removal of dead sessions, since its
    // VitalSign byte is not locked once the handle is closed.
    CloseFiles();
    throw;
  }
}

void TBdxLockFile::LogOut() {
  if (!LoggedIn()) return;
  int remaining = 1;
  try {
    EntryGuard entry(*this);
    if (FVitalSignLocked) FNetFile->UnlockRange(VitalSignPos(FSessionDataPos), 1, true);
    FVitalSignLocked = false;
    int ownSlot = FSessionDataPos;
    FSessionLockData = {};
    FSessionDataPos = -1;
    WriteSlot(ownSlot, FSessionLockData, kSlotWriteSize);
    // The recount of the live slots writes the header, with this session gone.
    FTableLockData.SessionCount = Decrement(FTableLockData.SessionCount);
    RemoveDeadSessions(nullptr, true);
    remaining = FTableLockData.SessionCount;
  } catch (...) {
    CloseFiles();
    throw;
  }
  CloseFiles();
  if (remaining == 0) {
    // Fails harmlessly while another session has either file open.
    FFileSystem->DeleteFile(FMovFileName);
    FFileSystem->DeleteFile(FNetFileName);
  }
}

bool TBdxLockFile::RemoveDeadSessions() {
  return RemoveDeadSessions(nullptr, false);
}

bool TBdxLockFile::RemoveDeadSessions(std::vector<TBdxSessionLockData>* Slots, bool HeaderChanged) {
  EntryGuard entry(*this);
  bool headerChanged = HeaderChanged;
  std::vector<TBdxSessionLockData> slots = ReadSlots();
  if (static_cast<int>(slots.size()) < FTableLockData.ItemCount) {
    // The file ends before its last slot: it keeps its whole slots.
    const int fit = static_cast<int>(slots.size());
    if (FSessionDataPos >= fit) FailCorrupt();  // our own slot was cut away
    FTableLockData.ItemCount = static_cast<uint16_t>(fit);
    try {
      FFileSystem->SetFileSize(FNetFile->Handle(), SlotPos(FTableLockData.ItemCount));
    } catch (const Exception&) {
      throw EBdxEngine(3, FNetFileName);
    }
    headerChanged = true;
  }

  bool cleared = false;
  int reads = 0, upgrades = 0, writes = 0, waiters = 0, writeWaiters = 0, sessions = 0;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    const TBdxSessionLockData& slot = slots[i];
    if (slot.Id == 0) continue;
    if (i != FSessionDataPos && !FNetFile->IsRangeLocked(VitalSignPos(i), 1)) {
      slots[i] = TBdxSessionLockData{};
      WriteSlot(i, slots[i], kSlotSize);
      cleared = true;
      continue;
    }
    reads += slot.TableLock == tltRead;
    upgrades += slot.TableLock == tltUpgrade;
    writes += slot.TableLock == tltWrite;
    waiters += slot.DesiredLock != tltNone;
    writeWaiters += slot.DesiredLock == tltWrite;
    ++sessions;
  }
  if (reads > 0 && writes > 0) throw EBdxEngine(109, "net file contains read and write locks");
  if (upgrades > 0 && writes > 0) {
    throw EBdxEngine(109, "net file contains upgrade and write locks");
  }
  TBdxTableLockData& header = FTableLockData;
  TBdxTableLockData recount = header;
  recount.ReadLocks = Clamp16(reads);
  recount.UpgradeLocks = Clamp16(upgrades);
  recount.WriteLocks = Clamp16(writes);
  recount.LockWaiters = Clamp16(waiters);
  recount.WriteWaiters = Clamp16(writeWaiters);
  recount.SessionCount = Clamp16(sessions);
  if (recount.ReadLocks != header.ReadLocks || recount.UpgradeLocks != header.UpgradeLocks ||
      recount.WriteLocks != header.WriteLocks || recount.LockWaiters != header.LockWaiters ||
      recount.WriteWaiters != header.WriteWaiters || recount.SessionCount != header.SessionCount) {
    header = recount;
    headerChanged = true;
  }
  if (headerChanged) WriteHeader();
  if (Slots) *Slots = std::move(slots);
  if (cleared && FOnHijack) FOnHijack(*this);
  return cleared;
}

bool TBdxLockFile::CanLock(TBdxTableLockType FromLock, TBdxTableLockType ToLock) const {
  const TBdxTableLockData& h = FTableLockData;
  int held = h.ReadLocks + h.UpgradeLocks + h.WriteLocks;
  switch (ToLock) {
    case tltNone:
      return true;
    case tltRead:
      return h.WriteLocks == 0 && h.WriteWaiters == 0;
    case tltUpgrade:
      return h.UpgradeLocks == 0 && h.WriteLocks == 0;
    case tltWrite:
      return FromLock == tltNone ? held == 0 : held <= 1;
  }
  return false;
}

void TBdxLockFile::ReleaseLock(TBdxTableLockType Lock) {
  TBdxTableLockData& h = FTableLockData;
  // Counting on past the largest value would wrap, and the other sessions would stop
  // noticing changes; no file reaches it by counting, so it is damaged. Nothing changes.
  if ((Lock == tltUpgrade || Lock == tltWrite) &&
      h.ChangeCount == std::numeric_limits<int64_t>::max()) {
    FailCorrupt();
  }
  switch (Lock) {
    case tltNone:
      return;
    case tltRead:
      h.ReadLocks = Decrement(h.ReadLocks);
      return;
    case tltUpgrade:
      h.UpgradeLocks = 0;
      break;
    case tltWrite:
      h.WriteLocks = 0;
      break;
  }
  FChangeCount = ++h.ChangeCount;
}

void TBdxLockFile::TakeLock(TBdxTableLockType Lock) {
  TBdxTableLockData& h = FTableLockData;
  switch (Lock) {
    case tltNone:
      break;
    case tltRead:
      h.ReadLocks = Increment(h.ReadLocks);
      break;
    case tltUpgrade:
      h.UpgradeLocks = 1;
      break;
    case tltWrite:
      h.WriteLocks = 1;
      break;
  }
  FTableLock = Lock;
  FSessionLockData.TableLock = Lock;
}

bool TBdxLockFile::LockTable(TBdxTableLockType FromLock, TBdxTableLockType ToLock, bool Immediate) {
  if (FromLock == ToLock) return true;
  EntryGuard entry(*this);
  auto tryLock = [&] {
    if (!CanLock(FromLock, ToLock)) return false;
    ReleaseLock(FromLock);
    TakeLock(ToLock);
    WriteOwnSlot();
    WriteHeader();
    return true;
  };
  if (tryLock()) return true;
  if (Immediate) return false;

  // Announce the wait: readers step back while a writer waits.
  auto setWaiting = [&](bool waiting) {
    TBdxTableLockData& h = FTableLockData;
    FSessionLockData.DesiredLock = waiting ? ToLock : tltNone;
    h.LockWaiters = waiting ? Increment(h.LockWaiters) : Decrement(h.LockWaiters);
    if (ToLock == tltWrite) {
      h.WriteWaiters = waiting ? Increment(h.WriteWaiters) : Decrement(h.WriteWaiters);
    }
    WriteOwnSlot();
    WriteHeader();
  };
  setWaiting(true);
  bool locked = false;
  try {
    for (int attempt = 0; attempt < kLockTries && !locked; ++attempt) {
      entry.Release();
      SleepRandomMs(2, 6);
      entry.Acquire();
      locked = tryLock();
    }
    if (!locked) {
      RemoveDeadSessions();
      locked = tryLock();
    }
  } catch (...) {
    // Take the wait back out of the file, or readers would keep stepping back.
    try {
      if (!entry.Held()) entry.Acquire();
      setWaiting(false);
    } catch (...) {
    }
    throw;
  }
  setWaiting(false);
  return locked;
}

void TBdxLockFile::UnlockTable(TBdxTableLockType FromLock, TBdxTableLockType ToLock) {
  EntryGuard entry(*this);
  ReleaseLock(FromLock);
  TakeLock(ToLock);
  WriteOwnSlot();
  WriteHeader();
}

bool TBdxLockFile::UnlockTableIfRequired(TBdxTableLockType FromLock, TBdxTableLockType ToLock) {
  EntryGuard entry(*this);
  if (FTableLockData.LockWaiters == 0) return false;
  UnlockTable(FromLock, ToLock);
  return true;
}

bool TBdxLockFile::LockExclusive() {
  EntryGuard entry(*this);
  RemoveDeadSessions();
  if (FTableLockData.SessionCount != 1) return false;
  entry.Keep();
  return true;
}

void TBdxLockFile::UnlockExclusive() {
  Leave();
}

bool TBdxLockFile::LockRecord(int32_t RecordNo) {
  EntryGuard entry(*this);
  auto allowed = [&] {
    if (FTableLockData.WriteLocks > 0 && FTableLock != tltWrite) return false;
    std::vector<TBdxSessionLockData> slots = ReadSlots();
    for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
      if (i != FSessionDataPos && slots[i].Id != 0 && slots[i].EditRecNo == RecordNo) {
        return false;
      }
    }
    return true;
  };
  if (!allowed()) {
    entry.Release();
    SleepRandomMs(2, 6);
    entry.Acquire();
    if (!allowed() && !(RemoveDeadSessions() && allowed())) return false;
  }
  FSessionLockData.EditRecNo = RecordNo;
  WriteOwnSlot();
  return true;
}

void TBdxLockFile::UnlockRecord(int32_t) {
  EntryGuard entry(*this);
  FSessionLockData.EditRecNo = 0;
  WriteOwnSlot();
}

void TBdxLockFile::SwitchRecordLock(int32_t FromRecNo, int32_t ToRecNo) {
  EntryGuard entry(*this);
  std::vector<TBdxSessionLockData> slots = ReadSlots();
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    if (slots[i].Id == 0 || slots[i].EditRecNo != FromRecNo) continue;
    slots[i].EditRecNo = ToRecNo;
    if (i == FSessionDataPos) FSessionLockData.EditRecNo = ToRecNo;
    WriteSlot(i, slots[i], kSlotWriteSize);
  }
}

bool TBdxLockFile::CheckUpdate() {
  EntryGuard entry(*this);
  return FTableLockData.ChangeCount > FChangeCount;
}

void TBdxLockFile::AddRecordMove(int32_t FromRecNo, int32_t ToRecNo) {
  EntryGuard entry(*this);  // one appender at a time
  OpenMoveFile(true);
  int64_t size = FMovFile->Size();
  if (size < 0) throw EBdxEngine(2, FMovFileName);
  int64_t end = size - size % kMoveEntrySize;  // overwrite a torn last entry
  uint8_t move[kMoveEntrySize];
  TqwMemory::WriteInt32(move, 0, ToRecNo);
  TqwMemory::WriteInt32(move, 4, FromRecNo);
  if (FMovFile->WriteNBytes(kMoveEntrySize, move, false, end) != bdxStream::Ok) {
    throw EBdxEngine(3, FMovFileName);
  }
  // Moves of other sessions that this one has not read yet stay readable; only its own
  // entry is skipped.
  if (FMovePos == end) {
    FMovePos = end + kMoveEntrySize;
  } else {
    FOwnMoves.push_back(end);
  }
}

bool TBdxLockFile::ReadRecordMove(int32_t& FromRecNo, int32_t& ToRecNo) {
  EntryGuard entry(*this);
  if (!OpenMoveFile(false)) return false;  // nobody has recorded a move
  for (;;) {
    int64_t size = FMovFile->Size();
    if (size < 0) throw EBdxEngine(2, FMovFileName);
    if (FMovePos + kMoveEntrySize > size) return false;
    int64_t position = FMovePos;
    FMovePos += kMoveEntrySize;
    auto own = std::find(FOwnMoves.begin(), FOwnMoves.end(), position);
    if (own != FOwnMoves.end()) {
      FOwnMoves.erase(own);
      continue;
    }
    uint8_t move[kMoveEntrySize];
    if (FMovFile->ReadNBytes(kMoveEntrySize, move, false, position) != bdxStream::Ok) {
      throw EBdxEngine(2, FMovFileName);
    }
    ToRecNo = TqwMemory::ReadInt32(move, 0);
    FromRecNo = TqwMemory::ReadInt32(move, 4);
    return true;
  }
}

int TBdxLockFile::ReadLockWaiters() {
  EntryGuard entry(*this);
  return FTableLockData.LockWaiters;
}

void TBdxLockFile::WriteIndexCount(int IndexCount) {
  EntryGuard entry(*this);
  FTableLockData.IndexCount = Clamp16(IndexCount);
  WriteHeader();
}

void TBdxLockFile::GetLockInfo(TBdxTableUsage& TableUsage) {
  EntryGuard entry(*this);
  const TBdxTableLockData& h = FTableLockData;
  TableUsage.SessionCount = h.SessionCount;
  TableUsage.ReadLocks = h.ReadLocks;
  TableUsage.UpgradeLocks = h.UpgradeLocks;
  TableUsage.WriteLocks = h.WriteLocks;
  TableUsage.LockWaiters = h.LockWaiters;
  TableUsage.WriteWaiters = h.WriteWaiters;
}

}  // namespace brindex
