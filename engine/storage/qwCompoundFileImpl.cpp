// The open container: opening and closing, the two levels of locking (logical counts per
// client under the critical section, byte-range locks on the lock bytes between
// processes), the change counter, the unlock thread, paths and directory operations.
//
// Lock state machine of one container (FPhysicalLockType):
//   pltNone  -> pltRead   first reader (or a downgrade after writing)
//   pltNone/pltRead -> pltWrite  first writer; a held read lock is given up first
//   pltWrite -> pltRead/pltNone  after the last writer, with everything flushed
//   pltRead  -> pltNone   after the last reader
// Physical locks are given up lazily by ReleaseUnneededLocks (thread, last close, Close).
// A commit that fails there keeps pltWrite and its modified tiles (no other process may
// see half of it): the unlock thread tries again every pass, the next outermost Begin of
// a client reports the error while it lasts, and Close gives the lock up in any case.
//
// Locks, in the order they may be taken (never against it):
//   1. the page manager's critical section (it calls file systems while holding it);
//   2. a container's critical section. Every operation enters it; a successful
//      BeginRead/BeginWrite keeps it entered until the matching End, so all logical
//      locks of all clients are held by one thread at a time (FLockOwner). Only that
//      thread may end them (End* from another thread raises), and a client closed with
//      locks held is closed by that thread, which ends them;
//   3. the registry of shared containers (qwCompoundFile.cpp): taken only for its list,
//      never held while waiting for a container, so that an Open that waits for a
//      container's section holds nothing the holder's Close needs.
// The unlock thread only try-enters a section and so never waits.
#include <chrono>
#include <cstring>
#include <ctime>

#include "BdxError.h"
#include "qwCompoundFile.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

using namespace qwCF;

// ---- Dates ----------------------------------------------------------------------------

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

const int64_t kDateTimeEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

double qwNowDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  int64_t days =
      DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - kDateTimeEpoch;
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
  return static_cast<double>(days) + seconds / 86400.0;
}

int32_t qwDosDateTime(double DateTime) {
  // 1980-01-01 ... 2107-12-31 in days since 1899-12-30.
  if (!(DateTime >= 29221.0 && DateTime < 76337.0)) return 0;
  double whole = static_cast<double>(static_cast<int64_t>(DateTime));
  int64_t seconds = static_cast<int64_t>((DateTime - whole) * 86400.0 + 0.5);
  if (seconds > 86399) seconds = 86399;
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(whole) + kDateTimeEpoch, y, m, d);
  uint32_t packed = (static_cast<uint32_t>(y - 1980) << 25) | (m << 21) | (d << 16) |
                    (static_cast<uint32_t>(seconds / 3600) << 11) |
                    (static_cast<uint32_t>(seconds / 60 % 60) << 5) |
                    static_cast<uint32_t>(seconds % 60 / 2);
  return static_cast<int32_t>(packed);
}

// ---- Paths ----------------------------------------------------------------------------

namespace qwCF {

std::u16string DirectoryPart(const std::u16string& Path) {
  size_t i = Path.find_last_of(u"\\:");
  if (i == std::u16string::npos) return {};
  if (Path[i] == u':') return Path.substr(0, i + 1);
  return i == 0 ? std::u16string(u"\\") : Path.substr(0, i);
}

std::u16string LastComponent(const std::u16string& Path) {
  size_t i = Path.find_last_of(u"\\:");
  return i == std::u16string::npos ? Path : Path.substr(i + 1);
}

std::string NameBytes(const std::u16string& Name) {
  std::string bytes = Utf16ToCodePage(Name, kSystemCodePage);
  if (bytes.size() > static_cast<size_t>(kMaxNameLength)) bytes.resize(kMaxNameLength);
  return bytes;
}

}  // namespace qwCF

namespace {

bool SameDirectoryText(std::u16string a, std::u16string b) {
  if (a.empty()) a = u"\\";
  if (b.empty()) b = u"\\";
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = x - u'A' + u'a';
    if (y >= u'A' && y <= u'Z') y = y - u'A' + u'a';
    if (x != y) return false;
  }
  return true;
}

std::u16string WithoutTrailingDelimiter(const std::u16string& Path) {
  if (Path.size() > 1 && Path.back() == u'\\') return Path.substr(0, Path.size() - 1);
  return Path;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------------

TqwCompoundFileImpl::TqwCompoundFileImpl(std::u16string FileName, bool ReadOnly, bool Exclusive,
                                         std::shared_ptr<TqwFileSystem> Host)
    : FFileName(std::move(FileName)),
      FHost(Host ? std::move(Host) : std::make_shared<TqwOSFileSystem>()),
      FReadOnly(ReadOnly),
      FExclusive(Exclusive),
      FRandom(std::random_device{}()) {}

TqwCompoundFileImpl::~TqwCompoundFileImpl() {
  if (!IsOpen()) return;
  try {
    if (FCompoundFileThread) FCompoundFileThread->Terminate();
  } catch (...) {
  }
  FCompoundFileThread.reset();
  FVirtualFiles.clear();
  FHost->CloseFile(FHandle);
  FHandle = kInvalidHandle;
}

uint32_t TqwCompoundFileImpl::FileMode() const {
  uint32_t mode = FReadOnly ? qwMode::Read : qwMode::ReadWrite;
  if (!FExclusive) mode |= qwMode::ShareDenyNone;
  return mode;
}

int32_t TqwCompoundFileImpl::RegisterClient() {
  TqwLock guard(FCriticalSection);
  if (FRetired) return 0;
  for (size_t i = 0; i < FLocks.size(); ++i) {
    if (FLocks[i].ReadLocks == -1) {
      FLocks[i] = {0, 0};
      return static_cast<int32_t>(i + 1);
    }
  }
  size_t first = FLocks.size();
  FLocks.resize(first + 10);
  FLocks[first] = {0, 0};
  return static_cast<int32_t>(first + 1);
}

int32_t TqwCompoundFileImpl::ClientCount() {
  TqwLock guard(FCriticalSection);
  int32_t count = 0;
  for (const LockRecord& record : FLocks) count += record.ReadLocks != -1 ? 1 : 0;
  return count;
}

bool TqwCompoundFileImpl::UnregisterClient(int32_t ClientHdl) {
  TqwLock guard(FCriticalSection);
  LockRecord& record = Record(ClientHdl);
  // Holding the section means that no other thread holds a logical lock: the locks this
  // client did not end belong to this thread, which ends them now (each Begin kept the
  // section entered once).
  int held = record.ReadLocks + record.WriteLocks;
  if (held > 0 && FLockOwner.load() != std::this_thread::get_id()) {
    throw EqwPreconditionFailed(
        "Compound file client closed by a thread that does not hold its locks");
  }
  record = {-1, -1};
  for (int i = 0; i < held; ++i) LeaveLogical();
  for (const LockRecord& other : FLocks) {
    if (other.ReadLocks != -1) return false;
  }
  FRetired = true;
  return true;
}

void TqwCompoundFileImpl::EnterLogical() {
  // The caller holds the section (entered once more by its Begin).
  if (FLockDepth++ == 0) FLockOwner.store(std::this_thread::get_id());
}

void TqwCompoundFileImpl::LeaveLogical() {
  if (--FLockDepth == 0) FLockOwner.store(std::thread::id());
  FCriticalSection.Leave();
}

TqwCompoundFileImpl::LockRecord& TqwCompoundFileImpl::Record(int32_t ClientHdl) {
  if (ClientHdl < 1 || ClientHdl > static_cast<int32_t>(FLocks.size()) ||
      FLocks[ClientHdl - 1].ReadLocks < 0) {
    throw EqwPreconditionFailed("Unknown compound file client");
  }
  return FLocks[ClientHdl - 1];
}

bool TqwCompoundFileImpl::AnyReadLock() const {
  for (const LockRecord& record : FLocks) {
    if (record.ReadLocks > 0) return true;
  }
  return false;
}

bool TqwCompoundFileImpl::AnyWriteLock() const {
  for (const LockRecord& record : FLocks) {
    if (record.WriteLocks > 0) return true;
  }
  return false;
}

void TqwCompoundFileImpl::CheckOpen(bool ForWriting) {
  if (!IsOpen()) {
    throw EInOutError(Format("Compound file \"%s\" not open.", FormatArgs(FFileName)));
  }
  if (ForWriting && FReadOnly) {
    throw EInOutError(Format("Compound file \"%s\" not open for writing.", FormatArgs(FFileName)));
  }
}

void TqwCompoundFileImpl::CheckHeader() {
  const uint8_t* header = FMasterFile->Header();
  if (TqwMemory::ReadUInt32(header, kOffMagic) != kMagic) Corrupt();
  int32_t tileCount = TqwMemory::ReadInt32(header, kOffTileCount);
  int32_t rootSize = TqwMemory::ReadInt32(header, kOffRootDirSize);
  // Tile 0 holds the master file, tile 1 starts the root directory.
  if (tileCount < 2 || rootSize < 0 || int64_t{tileCount} * 4 > int64_t{INT32_MAX}) Corrupt();
  // A directory's tiles are written before the size that covers them: no directory is
  // larger than the OS file (a larger size would have its entries read as zeros).
  if (rootSize > PhysicalSize()) Corrupt();
}

void TqwCompoundFileImpl::ValidateMasterChain() {
  // Every master tile holds FAT entries of tiles in use and is written with them, so it
  // lies inside the OS file; distinct tiles bound TileCount by the file's real size.
  int64_t needed = (FMasterFile->GetSize() + kTileSize - 1) / kTileSize;
  int64_t physicalTiles = (PhysicalSize() + kTileSize - 1) / kTileSize;
  if (needed > physicalTiles) Corrupt();
  for (int64_t i = 1; i < needed; ++i) {
    int32_t tile = FMasterFile->TileOfIndex(i);
    if (tile == 0 || tile >= physicalTiles) Corrupt();
    for (int64_t j = 0; j < i; ++j) {
      if (FMasterFile->FChain[static_cast<size_t>(j)] == tile) Corrupt();
    }
  }
}

void TqwCompoundFileImpl::Open(int32_t ClientHdl) {
  TqwLock guard(FCriticalSection);
  if (IsOpen()) return;
  FHandle = FHost->OpenFile(FFileName, FileMode());
  if (FHandle < 0) {
    FHandle = kInvalidHandle;
    throw EInOutError(Format("Cannot open file %s.", FormatArgs(FFileName)));
  }
  LockRecord& record = Record(ClientHdl);
  try {
    if (LockPhysical(false) != 0) {
      throw EInOutError(Format("Cannot lock file %s.", FormatArgs(FFileName)));
    }
    FPhysicalLockType = pltRead;
    record.ReadLocks = 1;  // the opener counts as a reader while it reads the header
    uint8_t header[kHeaderSize];
    if (FHost->FileRead(FHandle, 0, header, kHeaderSize) != kHeaderSize ||
        TqwMemory::ReadUInt32(header, kOffMagic) != kMagic) {
      Corrupt();
    }
    int32_t version = TqwMemory::ReadInt32(header, kOffVersion);
    if (version > kVersion) {
      throw EInOutError(
          Format("Do not support quenwire Compound file version %d (%s).", {version, FFileName}));
    }
    auto master = std::make_unique<TqwMasterFile>(*this);
    FMasterFile = master.get();
    FVirtualFiles.push_back(std::move(master));
    FMasterFile->LoadHeaderTile();
    CheckHeader();
    FMasterFile->SetKnownSize(kFatOffset + 4 * int64_t{TileCount()});
    ValidateMasterChain();
    auto root = std::make_unique<TqwVirtualDirectory>(*this, nullptr, -1, 1, RootDirSize());
    FRootDir = root.get();
    FVirtualFiles.push_back(std::move(root));
    UnlockPhysical(false);
    FPhysicalLockType = pltNone;
    record.ReadLocks = 0;
    FCompoundFileThread = std::make_unique<TqwCompoundFileThread>(*this);
    std::this_thread::yield();
  } catch (...) {
    if (FPhysicalLockType != pltNone) UnlockPhysical(FPhysicalLockType == pltWrite);
    FPhysicalLockType = pltNone;
    record.ReadLocks = 0;
    FVirtualFiles.clear();
    FMasterFile = nullptr;
    FRootDir = nullptr;
    FHost->CloseFile(FHandle);
    FHandle = kInvalidHandle;
    throw;
  }
}

void TqwCompoundFileImpl::Close(int32_t /*ClientHdl*/) {
  TqwLock guard(FCriticalSection);
  if (!IsOpen()) return;
  if (FCompoundFileThread) {
    FCompoundFileThread->Terminate();
    FCompoundFileThread.reset();
  }
  bool activeLock = false;
  try {
    ReleaseUnneededLocks();
    if (FPhysicalLockType != pltNone) {
      // A client still holds a lock: what was written still goes to the disk.
      activeLock = true;
      if (FPhysicalLockType == pltWrite) FlushAll();
    }
  } catch (...) {
    if (FPhysicalLockType != pltNone) UnlockPhysical(FPhysicalLockType == pltWrite);
    FPhysicalLockType = pltNone;
    FVirtualFiles.clear();
    FMasterFile = nullptr;
    FRootDir = nullptr;
    FHost->CloseFile(FHandle);
    FHandle = kInvalidHandle;
    throw;
  }
  if (FPhysicalLockType != pltNone) UnlockPhysical(FPhysicalLockType == pltWrite);
  FPhysicalLockType = pltNone;
  FVirtualFiles.clear();
  FMasterFile = nullptr;
  FRootDir = nullptr;
  FHost->CloseFile(FHandle);
  FHandle = kInvalidHandle;
  if (activeLock) throw EInOutError("Closing compound file with active lock.");
}

// ---- Physical locks -------------------------------------------------------------------

// Waiting processes queue at the turnstile byte: a process takes it before it tries the
// lock bytes and keeps it until it has its lock (or gives up), so nobody else starts a
// lock meanwhile. Without it a busy process, whose unlock thread gives the lock up for
// a moment only, takes it back at once while the others sleep between their tries, and
// a reader could be refused for as long as that process works. Holders never wait for
// the turnstile (giving a lock up needs none, and a downgrade bypasses it), so whoever
// holds it waits only for locks that are being given up.
int TqwCompoundFileImpl::LockPhysical(bool Write, bool Queue) {
  if (FExclusive) return 0;
  std::uniform_int_distribution<int> jitter(0, 9);
  // One try per round, the turnstile's included; a pause between two rounds.
  int round = 0;
  auto nextRound = [&] {
    if (++round > 100) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + jitter(FRandom)));
    return true;
  };
  bool queued = false;
  while (Queue) {
    if (FHost->LockFile(FHandle, kTurnstile, kTurnstile + 1, true) == 1) {
      queued = true;
      break;
    }
    if (FHost->GetLastError() != qwError::LockViolation) return -1000;
    if (!nextRound()) return -32;
  }
  struct TurnstileScope {
    TqwCompoundFileImpl& Owner;
    bool Held;
    ~TurnstileScope() {
      if (Held) Owner.FHost->UnlockFile(Owner.FHandle, kTurnstile, kTurnstile + 1, true);
    }
  } turnstile{*this, queued};
  if (Write) {
    do {
      if (FHost->LockFile(FHandle, kLockStart, kLockStart + kLockCount, true) == 1) return 0;
      if (FHost->GetLastError() != qwError::LockViolation) return -1000;
    } while (nextRound());
    return -32;
  }
  int32_t byte = FLockPosition;
  if (byte < kLockStart || byte >= kLockStart + kLockCount) byte = kLockStart;
  do {
    for (; byte < kLockStart + kLockCount; ++byte) {
      if (FHost->LockFile(FHandle, byte, byte + 1, false) == 1) {
        FLockPosition = byte;
        return 0;
      }
      if (FHost->GetLastError() != qwError::LockViolation) return -1000;
    }
    byte = kLockStart;
  } while (nextRound());
  return -32;
}

void TqwCompoundFileImpl::UnlockPhysical(bool Write) {
  if (FExclusive) return;
  if (Write) {
    FHost->UnlockFile(FHandle, kLockStart, kLockStart + kLockCount, true);
  } else {
    FHost->UnlockFile(FHandle, FLockPosition, FLockPosition + 1, false);
  }
}

void TqwCompoundFileImpl::CheckChangeCounter() {
  uint8_t raw[4];
  if (FHost->FileRead(FHandle, kOffChangeCounter, raw, 4) != 4) return;
  if (TqwMemory::ReadUInt32(raw, 0) !=
      TqwMemory::ReadUInt32(FMasterFile->Header(), kOffChangeCounter)) {
    InvalidateCaches();
  }
}

void TqwCompoundFileImpl::InvalidateCaches() {
  // Another process has written: nothing cached can be trusted any more.
  for (auto& file : FVirtualFiles) {
    if (!file) continue;
    file->ReleaseAll(true);
    file->FChain.clear();
    file->MarkUnknown();
  }
  FMasterFile->LoadHeaderTile();
  CheckHeader();
  FMasterFile->SetKnownSize(kFatOffset + 4 * int64_t{TileCount()});
  FMasterFile->FEntryStale = false;
  ValidateMasterChain();
  FRootDir->SetKnownSize(RootDirSize());
  FRootDir->FStartPageNo = 1;
  FRootDir->FEntryStale = false;
}

void TqwCompoundFileImpl::ReleaseUnneededLocks() {
  if (!IsOpen()) return;
  if (FPhysicalLockType == pltWrite && !AnyWriteLock()) {
    FlushAll();
    UnlockPhysical(true);
    FPhysicalLockType = pltNone;
    if (AnyReadLock()) {
      if (LockPhysical(false, false) != 0) {
        throw EqwCompoundFileError("Could not downgrade compound file locking");
      }
      FPhysicalLockType = pltRead;
      CheckChangeCounter();
    }
  } else if (FPhysicalLockType == pltRead && !AnyLock()) {
    UnlockPhysical(false);
    FPhysicalLockType = pltNone;
  }
}

void TqwCompoundFileImpl::CommitWrites() {
  // Entering the section waits for a thread that is in the middle of its writes.
  TqwLock guard(FCriticalSection);
  if (IsOpen() && FPhysicalLockType == pltWrite) FlushAll();
}

// ---- Logical locks --------------------------------------------------------------------

void TqwCompoundFileImpl::RetryFailedCommit() {
  // Only at the outermost level: inside a held lock the commit waits for its end.
  if (FCommitError.empty() || FLockDepth > 0) return;
  try {
    ReleaseUnneededLocks();
  } catch (const std::exception& error) {
    FCommitError = error.what();
    throw EqwCompoundFileError(FCommitError);
  }
}

bool TqwCompoundFileImpl::BeginRead(int32_t ClientHdl) {
  FCriticalSection.Enter();
  try {
    CheckOpen(false);
    LockRecord& record = Record(ClientHdl);
    RetryFailedCommit();
    bool holdsLock = record.ReadLocks > 0 || record.WriteLocks > 0;
    if (!holdsLock && AnyWriteLock()) {
      FCriticalSection.Leave();
      return false;
    }
    // A client that holds locks may still be without a physical one (a failed upgrade or
    // downgrade gave it up): it is taken again before another read goes ahead.
    if (FPhysicalLockType == pltNone) {
      if (LockPhysical(false) != 0) {
        FCriticalSection.Leave();
        return false;
      }
      FPhysicalLockType = pltRead;
      CheckChangeCounter();
    }
    ++record.ReadLocks;
    EnterLogical();
    return true;
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
}

bool TqwCompoundFileImpl::BeginWrite(int32_t ClientHdl) {
  FCriticalSection.Enter();
  try {
    CheckOpen(true);
    LockRecord& record = Record(ClientHdl);
    RetryFailedCommit();
    if (record.WriteLocks > 0 && FPhysicalLockType == pltWrite) {
      ++record.WriteLocks;
      EnterLogical();
      return true;
    }
    for (size_t i = 0; i < FLocks.size(); ++i) {
      if (static_cast<int32_t>(i + 1) != ClientHdl &&
          (FLocks[i].ReadLocks > 0 || FLocks[i].WriteLocks > 0)) {
        FCriticalSection.Leave();
        return false;
      }
    }
    if (FPhysicalLockType != pltWrite) {
      if (FPhysicalLockType == pltRead) {
        UnlockPhysical(false);
        FPhysicalLockType = pltNone;
      }
      if (LockPhysical(true) != 0) {
        // The client's own read locks must stay protected: the read lock is taken again
        // (with the usual retries). When even that fails the client is left without a
        // physical lock, and its next BeginRead takes one before it goes ahead.
        if (record.ReadLocks > 0 && LockPhysical(false, false) == 0) {
          FPhysicalLockType = pltRead;
          CheckChangeCounter();
        }
        FCriticalSection.Leave();
        return false;
      }
      FPhysicalLockType = pltWrite;
      CheckChangeCounter();
      uint8_t* header = FMasterFile->Header();
      TqwMemory::WriteUInt32(header, kOffChangeCounter,
                             TqwMemory::ReadUInt32(header, kOffChangeCounter) + 1);
      FMasterFile->HeaderChanged();
    }
    ++record.WriteLocks;
    EnterLogical();
    return true;
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
}

void TqwCompoundFileImpl::EndRead(int32_t ClientHdl) {
  // A thread that holds no logical lock must not touch the section another thread keeps.
  if (FLockOwner.load() != std::this_thread::get_id()) {
    throw EqwCompoundFileError("EndRead without BeginRead called.");
  }
  TqwLock guard(FCriticalSection);
  LockRecord& record = Record(ClientHdl);
  if (record.ReadLocks <= 0) throw EqwCompoundFileError("EndRead without BeginRead called.");
  --record.ReadLocks;
  LeaveLogical();  // the entry BeginRead kept
}

void TqwCompoundFileImpl::EndWrite(int32_t ClientHdl) {
  if (FLockOwner.load() != std::this_thread::get_id()) {
    throw EqwCompoundFileError("EndWrite without BeginWrite called.");
  }
  TqwLock guard(FCriticalSection);
  LockRecord& record = Record(ClientHdl);
  if (record.WriteLocks <= 0) throw EqwCompoundFileError("EndWrite without BeginWrite called.");
  --record.WriteLocks;
  LeaveLogical();
}

namespace {

// Ends a logical lock taken with success when the scope ends.
class ScopedLock {
 public:
  ScopedLock(TqwCompoundFileImpl& cf, int32_t client, bool write)
      : FCf(cf), FClient(client), FWrite(write) {}
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock() {
    try {
      if (FWrite) {
        FCf.EndWrite(FClient);
      } else {
        FCf.EndRead(FClient);
      }
    } catch (...) {
      // Ending a lock that Begin gave cannot fail; nothing to report from a destructor.
    }
  }

 private:
  TqwCompoundFileImpl& FCf;
  int32_t FClient;
  bool FWrite;
};

}  // namespace

// ---- The unlock thread ----------------------------------------------------------------

TqwCompoundFileThread::TqwCompoundFileThread(TqwCompoundFileImpl& CompoundFile)
    : FCompoundFile(&CompoundFile), FThread([this] { Execute(); }) {}

TqwCompoundFileThread::~TqwCompoundFileThread() {
  try {
    Terminate();
  } catch (...) {
  }
}

void TqwCompoundFileThread::Execute() {
  std::unique_lock wait(FWakeLock);
  while (!FTerminated) {
    FWake.wait_for(wait, std::chrono::milliseconds(50));
    if (FTerminated) break;
    wait.unlock();
    // Never blocks a worker: a busy critical section skips this pass.
    TqwCriticalSection& section = FCompoundFile->CriticalSection();
    if (section.TryEnter()) {
      FCompoundFile->ReleaseLocksInBackground();
      section.Leave();
    }
    wait.lock();
  }
}

void TqwCompoundFileThread::Terminate() {
  {
    std::lock_guard guard(FWakeLock);
    FTerminated = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TqwCompoundFileImpl::ReleaseLocksInBackground() {
  // A failed commit keeps its tiles modified and the physical write lock (no other
  // process may see half of it); the next pass tries again, and the next lock request of
  // a client reports the error while it persists.
  try {
    ReleaseUnneededLocks();
    FCommitError.clear();
  } catch (const std::exception& error) {
    FCommitError = error.what();
  }
}

// ---- Registered objects and paths -----------------------------------------------------

void TqwCompoundFileImpl::Register(std::unique_ptr<TqwVirtualFile> File) {
  for (size_t i = 2; i < FVirtualFiles.size(); ++i) {
    if (!FVirtualFiles[i]) {
      FVirtualFiles[i] = std::move(File);
      return;
    }
  }
  FVirtualFiles.push_back(std::move(File));
}

bool TqwCompoundFileImpl::IsRegistered(const TqwVirtualFile* File) const {
  for (const auto& file : FVirtualFiles) {
    if (file.get() == File) return true;
  }
  return false;
}

TqwVirtualFile* TqwCompoundFileImpl::ObjectFor(TqwVirtualDirectory* Dir, int32_t Index) {
  for (const auto& file : FVirtualFiles) {
    if (file && file->FDirectory == Dir && file->FDirIndex == Index) {
      if (!file->Gone()) return file.get();
      file->Detach();  // deleted by another process: the entry holds a new file
      break;
    }
  }
  TqwDirEntry entry = Dir->ReadEntry(Index);
  std::unique_ptr<TqwVirtualFile> file;
  if (entry.IsDirectory()) {
    if (entry.Size > PhysicalSize()) Corrupt();  // as for the root (CheckHeader)
    file = std::make_unique<TqwVirtualDirectory>(*this, Dir, Index, entry.StartTile, entry.Size);
  } else {
    file = std::make_unique<TqwVirtualFile>(*this, Dir, Index, entry.StartTile, entry.Size);
  }
  if (file->FStartPageNo < 0) file->FSize = 0;
  file->SetCreated(entry.Created);
  TqwVirtualFile* result = file.get();
  Register(std::move(file));
  return result;
}

int64_t TqwCompoundFileImpl::UseMarkKey(TqwVirtualDirectory* Dir, int32_t Index) {
  // The directory's start tile (1 for the root) and the entry index; indexes beyond 2^25
  // (a directory of more than 3.6 GB) share keys, which can only refuse too much.
  constexpr int64_t kIndexKeys = int64_t{1} << 25;
  const int32_t dirStart = Dir == FRootDir ? 1 : Dir->GetStartPageNo();
  return int64_t{dirStart < 0 ? 0 : dirStart} * kIndexKeys + Index % kIndexKeys;
}

void TqwCompoundFileImpl::AddHandle(TqwVirtualFile* File) {
  File->AddRef();
  if (File->RefCount() != 1 || FExclusive || !File->FDirectory || File->FUseMark >= 0) return;
  const int64_t key = UseMarkKey(File->FDirectory, File->FDirIndex);
  // Without the mark (the OS is out of locks) the file is only protected by EnsureKnown.
  if (FHost->HoldUseMark(FHandle, key)) File->FUseMark = key;
}

void TqwCompoundFileImpl::DropUseMark(TqwVirtualFile* File) {
  if (File->FUseMark < 0) return;
  FHost->ReleaseUseMark(FHandle, File->FUseMark);
  File->FUseMark = -1;
}

bool TqwCompoundFileImpl::UsedElsewhere(TqwVirtualDirectory* Dir, int32_t Index) {
  return !FExclusive && FHost->UseMarkedElsewhere(FHandle, UseMarkKey(Dir, Index));
}

void TqwCompoundFileImpl::DropObject(TqwVirtualFile* File) {
  if (File == FMasterFile || File == FRootDir) return;
  // A directory stays while objects inside it are registered (they point to it).
  for (const auto& file : FVirtualFiles) {
    if (file && file->FDirectory == File) return;
  }
  if (File->NeedsFlush()) File->Flush();
  for (auto& file : FVirtualFiles) {
    if (file.get() == File) {
      file.reset();
      break;
    }
  }
  while (FVirtualFiles.size() > 2 && !FVirtualFiles.back()) FVirtualFiles.pop_back();
}

TqwVirtualDirectory* TqwCompoundFileImpl::ResolveDirectory(const std::u16string& Path) {
  if (Path.empty() || Path == u"\\") return FRootDir;
  std::u16string parentPath = DirectoryPart(Path);
  if (parentPath == Path) {
    throw EInOutError(Format("\"%s\" is an invalid directory name", FormatArgs(Path)));
  }
  TqwVirtualDirectory* parent = ResolveDirectory(parentPath);
  if (!parent) return nullptr;
  int32_t index = parent->Find(NameBytes(LastComponent(Path)));
  if (index < 0 || !parent->ReadEntry(index).IsDirectory()) return nullptr;
  return dynamic_cast<TqwVirtualDirectory*>(ObjectFor(parent, index));
}

int TqwCompoundFileImpl::ResolveEntry(const std::u16string& Path, TqwVirtualDirectory*& Dir,
                                      int32_t& Index) {
  Dir = ResolveDirectory(DirectoryPart(Path));
  if (!Dir) return -3;
  Index = Dir->Find(NameBytes(LastComponent(Path)));
  return Index < 0 ? -2 : 0;
}

// ---- File operations ------------------------------------------------------------------

int TqwCompoundFileImpl::CreateFile(int32_t ClientHdl, const std::u16string& FilePath,
                                    TqwVirtualFile*& File) {
  TqwLock guard(FCriticalSection);
  CheckOpen(true);
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  TqwVirtualDirectory* dir;
  int32_t index;
  int result = ResolveEntry(FilePath, dir, index);
  if (result == -3) return -3;
  if (result == 0) {
    if (dir->ReadEntry(index).IsDirectory()) return -2;
    TqwVirtualFile* existing = ObjectFor(dir, index);
    if (existing->RefCount() > 0 || UsedElsewhere(dir, index)) return -32;
    existing->Resize(0);
    File = existing;
  } else {
    std::string name = NameBytes(LastComponent(FilePath));
    if (name.empty()) return -3;  // an entry without a name would be a free entry
    TqwDirEntry entry;
    entry.Name = name;
    entry.Created = entry.Modified = qwNowDateTime();
    entry.StartTile = -1;
    File = ObjectFor(dir, dir->AddEntry(entry));
  }
  AddHandle(File);
  return 0;
}

int TqwCompoundFileImpl::OpenFile(int32_t ClientHdl, const std::u16string& FilePath,
                                  TqwVirtualFile*& File) {
  TqwLock guard(FCriticalSection);
  CheckOpen(false);
  if (!BeginRead(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, false);
  TqwVirtualDirectory* dir;
  int32_t index;
  int result = ResolveEntry(FilePath, dir, index);
  if (result < 0) return -2;
  if (dir->ReadEntry(index).IsDirectory()) return -2;
  File = ObjectFor(dir, index);
  AddHandle(File);
  return 0;
}

void TqwCompoundFileImpl::CloseFile(int32_t /*ClientHdl*/, TqwVirtualFile* File) {
  TqwLock guard(FCriticalSection);
  if (!IsOpen() || !IsRegistered(File)) return;
  if (File->Release() > 0) return;
  DropUseMark(File);
  // Tiles written under a write lock that is still held must not be lost with the object.
  if (File->NeedsFlush()) File->Flush();
  ReleaseUnneededLocks();
  DropObject(File);
}

int32_t TqwCompoundFileImpl::FileRead(int32_t ClientHdl, TqwVirtualFile* File, int64_t Pos,
                                      void* Data, int32_t Count) {
  if (!BeginRead(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, false);
  if (File->Gone()) return -6;
  return File->Read(Pos, Data, Count);
}

int32_t TqwCompoundFileImpl::FileWrite(int32_t ClientHdl, TqwVirtualFile* File, int64_t Pos,
                                       const void* Data, int32_t Count) {
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  if (File->Gone()) return -6;
  return File->Write(Pos, Data, Count);
}

int64_t TqwCompoundFileImpl::GetFileSize(int32_t ClientHdl, TqwVirtualFile* File) {
  if (!BeginRead(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, false);
  if (File->Gone()) return -6;
  return File->GetSize();
}

int TqwCompoundFileImpl::SetFileSize(int32_t ClientHdl, TqwVirtualFile* File, int64_t Size) {
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  if (File->Gone()) return -6;
  File->Resize(Size);
  return 0;
}

// ---- Directory operations -------------------------------------------------------------

int TqwCompoundFileImpl::CreateDir(int32_t ClientHdl, const std::u16string& DirPath) {
  TqwLock guard(FCriticalSection);
  CheckOpen(true);
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  std::u16string path = WithoutTrailingDelimiter(DirPath);
  TqwVirtualDirectory* dir;
  int32_t index;
  int result = ResolveEntry(path, dir, index);
  if (result == -3) return -3;
  if (result == 0) return -183;
  std::string name = NameBytes(LastComponent(path));
  if (name.empty()) return -3;
  TqwDirEntry entry;
  entry.Name = name;
  entry.Flags = kEntryIsDirectory;
  entry.Created = entry.Modified = qwNowDateTime();
  entry.StartTile = -1;
  dir->AddEntry(entry);
  return 0;
}

int TqwCompoundFileImpl::RemoveDir(int32_t ClientHdl, const std::u16string& DirPath) {
  TqwLock guard(FCriticalSection);
  CheckOpen(true);
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  std::u16string path = WithoutTrailingDelimiter(DirPath);
  if (path.empty() || path == u"\\") return -2;
  TqwVirtualDirectory* parent;
  int32_t index;
  int result = ResolveEntry(path, parent, index);
  if (result < 0) return result == -3 ? -3 : -2;
  if (!parent->ReadEntry(index).IsDirectory()) return -2;
  auto* dir = dynamic_cast<TqwVirtualDirectory*>(ObjectFor(parent, index));
  if (!dir) return -2;
  int32_t count = dir->EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    if (!dir->ReadEntry(i).Name.empty()) return -2;
  }
  for (const auto& file : FVirtualFiles) {
    if (file && file->FDirectory == dir) return -32;
  }
  dir->Resize(0);
  DropObject(dir);
  parent->FreeEntry(index);
  return 0;
}

int TqwCompoundFileImpl::DeleteFile(int32_t ClientHdl, const std::u16string& FileName) {
  TqwLock guard(FCriticalSection);
  CheckOpen(true);
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  TqwVirtualDirectory* dir;
  int32_t index;
  int result = ResolveEntry(FileName, dir, index);
  if (result < 0) return result;
  if (dir->ReadEntry(index).IsDirectory()) return -2;
  TqwVirtualFile* file = ObjectFor(dir, index);
  if (file->RefCount() > 0 || UsedElsewhere(dir, index)) return -32;
  file->Resize(0);
  DropObject(file);
  dir->FreeEntry(index);
  return 0;
}

int TqwCompoundFileImpl::RenameFile(int32_t ClientHdl, const std::u16string& OldName,
                                    const std::u16string& NewName) {
  TqwLock guard(FCriticalSection);
  CheckOpen(true);
  if (!BeginWrite(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, true);
  if (!SameDirectoryText(DirectoryPart(OldName), DirectoryPart(NewName))) return -1;
  TqwVirtualDirectory* dir;
  int32_t index;
  int result = ResolveEntry(OldName, dir, index);
  if (result < 0) return result;
  std::string name = NameBytes(LastComponent(NewName));
  if (name.empty()) return -3;
  // Two entries of one name could never both be reached: refuse the rename.
  int32_t clash = dir->Find(name);
  if (clash >= 0 && clash != index) return -183;
  TqwVirtualFile* file = nullptr;
  for (const auto& registered : FVirtualFiles) {
    if (registered && registered->FDirectory == dir && registered->FDirIndex == index) {
      file = registered.get();
    }
  }
  if ((file && file->RefCount() > 0) || UsedElsewhere(dir, index)) return -32;
  dir->RenameEntry(index, name);
  if (file && !file->IsDirectory()) DropObject(file);
  return 0;
}

bool TqwCompoundFileImpl::FillFindRec(TqwFindFileRec& Rec, int32_t From) {
  std::string pattern = NameBytes(Rec.PathPattern);
  int32_t index = Rec.VirtDir->Find(pattern, From);
  if (index < 0) return false;
  TqwDirEntry entry = Rec.VirtDir->ReadEntry(index);
  Rec.Time = qwDosDateTime(entry.Modified);
  Rec.Size = entry.Size;
  Rec.Attr = entry.IsDirectory() ? qwAttr::Directory : 0;
  Rec.Name = CodePageToUtf16(entry.Name, kSystemCodePage);
  Rec.DirIndex = index;
  return true;
}

int TqwCompoundFileImpl::FindFirstFile(int32_t ClientHdl, const std::u16string& Path,
                                       TqwFindFileRec& FindFileRec, int32_t Attr) {
  TqwLock guard(FCriticalSection);
  CheckOpen(false);
  if (!BeginRead(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, false);
  FindFileRec.VirtDir = nullptr;
  if (Path.empty() || Path == u"\\") {
    if (!(Attr & qwAttr::Directory)) return 0;
    FindFileRec.Time = 0;
    FindFileRec.Size = FRootDir->GetSize();
    FindFileRec.Attr = qwAttr::Directory;
    FindFileRec.Name.clear();
    return 1;
  }
  TqwVirtualDirectory* dir = ResolveDirectory(DirectoryPart(Path));
  if (!dir) return -3;
  FindFileRec.VirtDir = dir;
  FindFileRec.PathPattern = LastComponent(Path).substr(0, kPatternMax);
  FindFileRec.ExcludeAttr = 0;
  return FillFindRec(FindFileRec, 0) ? 1 : 0;
}

int TqwCompoundFileImpl::FindNextFile(int32_t ClientHdl, TqwFindFileRec& FindFileRec) {
  TqwLock guard(FCriticalSection);
  CheckOpen(false);
  // The searched directory may have been dropped since (removed, or never searched).
  if (!FindFileRec.VirtDir || !IsRegistered(FindFileRec.VirtDir)) return 0;
  if (!BeginRead(ClientHdl)) return -32;
  ScopedLock lock(*this, ClientHdl, false);
  return FillFindRec(FindFileRec, FindFileRec.DirIndex + 1) ? 1 : 0;
}

// ---- Inspection -----------------------------------------------------------------------

namespace {

// Takes a read lock for an inspection or raises: inspection has no error result.
class InspectionLock {
 public:
  InspectionLock(TqwCompoundFileImpl& cf, int32_t client) : FCf(cf), FClient(client) {
    if (!cf.BeginRead(client)) {
      throw EInOutError(TqwFileSystem::GetErrorMessage(qwError::SharingViolation));
    }
  }
  ~InspectionLock() {
    try {
      FCf.EndRead(FClient);
    } catch (...) {
      // Ending a lock that BeginRead gave cannot fail.
    }
  }

 private:
  TqwCompoundFileImpl& FCf;
  int32_t FClient;
};

}  // namespace

bool TqwCompoundFileImpl::HasOpenFiles() {
  // Directory objects stay registered after a path went through them; they hold no
  // handles, so only files (registered while they have handles) count.
  TqwLock guard(FCriticalSection);
  for (size_t i = 2; i < FVirtualFiles.size(); ++i) {
    const TqwVirtualFile* file = FVirtualFiles[i].get();
    if (file && (!file->IsDirectory() || file->RefCount() > 0)) return true;
  }
  return false;
}

int32_t TqwCompoundFileImpl::GetTileCount(int32_t ClientHdl) {
  InspectionLock lock(*this, ClientHdl);
  return TileCount();
}

int32_t TqwCompoundFileImpl::GetFreeListPage(int32_t ClientHdl) {
  InspectionLock lock(*this, ClientHdl);
  return FreeListHead();
}

int32_t TqwCompoundFileImpl::GetFreePagesCount(int32_t ClientHdl) {
  InspectionLock lock(*this, ClientHdl);
  int32_t tileCount = TileCount();
  int32_t count = 0;
  for (int32_t tile = FreeListHead(); tile >= 0; tile = FMasterFile->GetFat(tile)) {
    if (tile >= tileCount || count >= tileCount) Corrupt();
    ++count;
  }
  return count;
}

int32_t TqwCompoundFileImpl::GetSuccessorPage(int32_t ClientHdl, int32_t PageNo) {
  InspectionLock lock(*this, ClientHdl);
  if (PageNo < 0 || PageNo >= TileCount()) return kNoSuccessor;
  return FMasterFile->GetFat(PageNo);
}

int32_t TqwCompoundFileImpl::GetFirstPageNo(int32_t ClientHdl, const std::u16string& FilePath) {
  InspectionLock lock(*this, ClientHdl);
  std::u16string path = WithoutTrailingDelimiter(FilePath);
  if (path.empty() || path == u"\\") return 1;
  TqwVirtualDirectory* dir;
  int32_t index;
  if (ResolveEntry(path, dir, index) < 0) return -1;
  for (const auto& file : FVirtualFiles) {
    if (file && file->FDirectory == dir && file->FDirIndex == index) return file->GetStartPageNo();
  }
  int32_t start = dir->ReadEntry(index).StartTile;
  return start < 0 ? -1 : start;
}

void TqwCompoundFileImpl::GetPageData(int32_t ClientHdl, int32_t PageNo, void* Data) {
  InspectionLock lock(*this, ClientHdl);
  if (PageNo < 0) throw EInOutError("Invalid file position.");
  ReadTile(PageNo, static_cast<uint8_t*>(Data));
}

TqwCompoundFileHeader TqwCompoundFileImpl::GetHeader(int32_t ClientHdl) {
  InspectionLock lock(*this, ClientHdl);
  const uint8_t* header = FMasterFile->Header();
  TqwCompoundFileHeader result;
  result.Magic = TqwMemory::ReadUInt32(header, kOffMagic);
  result.Version = TqwMemory::ReadInt32(header, kOffVersion);
  result.TileSize = TqwMemory::ReadInt32(header, kOffTileSize);
  result.TileCount = TqwMemory::ReadInt32(header, kOffTileCount);
  result.RootDirSize = TqwMemory::ReadInt32(header, kOffRootDirSize);
  result.FreeListHead = TqwMemory::ReadInt32(header, kOffFreeListHead);
  result.ChangeCounter = TqwMemory::ReadUInt32(header, kOffChangeCounter);
  return result;
}

}  // namespace brindex
