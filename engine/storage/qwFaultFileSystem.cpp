// The fault-injecting file system: counts write points and fails the chosen ones the way
// a full disk or a failing device does.
#include "qwFaultFileSystem.h"

#include "BdxError.h"
#include "Exception.h"

namespace brindex {

// Throws when Inner is null, so every forwarding call below can use FInner without a check.
TqwFaultFileSystem::TqwFaultFileSystem(std::shared_ptr<TqwFileSystem> Inner)
    : FInner(std::move(Inner)) {
  if (!FInner) throw EqwPreconditionFailed("A fault file system needs a file system to pass to");
}

// Both counters restart under the lock, so a new arming counts from 1 again; FailAt(3) fails the
// third counted operation after this call.
void TqwFaultFileSystem::FailAt(int64_t WritePoint, uint32_t ErrorCode, TqwFaultKind Kind,
                                bool Persistent) {
  std::lock_guard guard(FArmLock);
  FFailAt = WritePoint;
  FErrorCode = ErrorCode;
  FKind = Kind;
  FPersistent = Persistent;
  FWritePoints = 0;
  FInjected = 0;
}

// FailAt(0) disarms because Trip fails only while FFailAt > 0; it also restores the default error
// code, the Fail kind and persistence.
void TqwFaultFileSystem::Heal() {
  FailAt(0);
}

// Operations missing from FCounted are neither counted nor failed.
bool TqwFaultFileSystem::Trip(TqwFaultOperation Operation) {
  if (!(FCounted.load() & Operation)) return false;
  // The atomic increment gives concurrent callers distinct points; with FFailAt 3 and persistence,
  // points 1 and 2 pass and 3, 4 and on fail, while without persistence only 3 fails.
  int64_t point = ++FWritePoints;
  std::lock_guard guard(FArmLock);
  bool fails = FFailAt > 0 && (point == FFailAt || (FPersistent && point > FFailAt));
  if (fails) {
    ++FInjected;
    // The inner system's last error carries the injected code, so callers read it as they would
    // after a real failure.
    FInner->SetLastError(FErrorCode);
  }
  return fails;
}

TqwHandle TqwFaultFileSystem::CreateFile(const std::u16string& FilePath) {
  if (Trip(fopCreate)) return kInvalidHandle;
  return FInner->CreateFile(FilePath);
}

int32_t TqwFaultFileSystem::FileWrite(TqwHandle Handle, int64_t Pos, const void* Data,
                                      int32_t Count) {
  // A Count of zero or less is passed on without counting a write point, because Trip is not
  // reached.
  if (Count <= 0 || !Trip(fopWrite)) return FInner->FileWrite(Handle, Pos, Data, Count);
  TqwFaultKind kind;
  uint32_t code;
  {
    std::lock_guard guard(FArmLock);
    kind = FKind;
    code = FErrorCode;
  }
  // One byte cannot be split, so a Short fault on a one-byte write acts as Fail; a Short fault on
  // 4096 bytes writes 2048 and returns 2048.
  if (kind == TqwFaultKind::Fail || Count < 2) return -1;
  int32_t part = FInner->FileWrite(Handle, Pos, Data, Count / 2);
  // The error is set again after the partial write, so the code reported is the injected one and
  // not whatever the inner write left.
  FInner->SetLastError(code);
  return part;
}

void TqwFaultFileSystem::SetFileSize(TqwHandle Handle, int64_t Size) {
  if (Trip(fopSetSize)) throw EInOutError("Cannot set end of of file");
  FInner->SetFileSize(Handle, Size);
}

bool TqwFaultFileSystem::CreateDir(const std::u16string& DirPath) {
  if (Trip(fopCreate)) return false;
  return FInner->CreateDir(DirPath);
}

bool TqwFaultFileSystem::RemoveDir(const std::u16string& DirPath) {
  if (Trip(fopDelete)) return false;
  return FInner->RemoveDir(DirPath);
}

bool TqwFaultFileSystem::DeleteFile(const std::u16string& FileName) {
  if (Trip(fopDelete)) return false;
  return FInner->DeleteFile(FileName);
}

bool TqwFaultFileSystem::RenameFile(const std::u16string& OldName, const std::u16string& NewName) {
  // A rename counts as a deletion, so it is counted only while fopDelete is among the counted
  // operations.
  if (Trip(fopDelete)) return false;
  return FInner->RenameFile(OldName, NewName);
}

}  // namespace brindex
