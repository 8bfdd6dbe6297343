// The file stream with result codes over a TqwFileSystem.
#include "BdxStream.h"

#include <vector>

#include "BdxBackoff.h"
#include "BdxError.h"
#include "Exception.h"

namespace brindex {

// Result codes are negated engine errors: -2 yields the EBdxEngine message for code 2 with this
// stream's file name; 0 and positive codes give an empty string.
std::string TBdxStream::ErrorMessage(int16_t Result) const {
  if (Result >= 0) return {};
  return EBdxEngine(static_cast<int16_t>(-Result), FFileName).Message();
}

TqwFileSystemBdxStream::~TqwFileSystemBdxStream() {
  CloseHandle();
}

// Name and access are kept, so EnsureOpen can reopen the file later.
void TqwFileSystemBdxStream::CloseHandle() {
  if (IsOpen()) FFileSystem->CloseFile(FHandle);
  FHandle = kInvalidHandle;
  FLockCount = 0;  // closing the handle gives up its locks
}

// Name and access are stored even when the open fails, so later calls retry the open.
int16_t TqwFileSystemBdxStream::Reset(const std::u16string& Name, uint32_t Access) {
  CloseHandle();
  FFileName = Name;
  FAccess = Access;
  FHandle = FFileSystem->OpenFile(Name, Access);
  return IsOpen() ? bdxStream::Ok : bdxStream::CannotOpen;
}

int16_t TqwFileSystemBdxStream::Rewrite(const std::u16string& Name, uint32_t Access, uint32_t) {
  CloseHandle();
  FFileName = Name;
  FAccess = Access;
  // The created handle only creates or truncates the file; it is closed and the file reopened with
  // the caller's Access.
  TqwHandle created = FFileSystem->CreateFile(Name);
  if (!TqwFileSystem::IsValidHandle(created)) return bdxStream::WriteFailed;
  FFileSystem->CloseFile(created);
  FHandle = FFileSystem->OpenFile(Name, Access);
  return IsOpen() ? bdxStream::Ok : bdxStream::CannotOpen;
}

void TqwFileSystemBdxStream::Close() {
  CloseHandle();
}

bool TqwFileSystemBdxStream::EnsureOpen() {
  if (IsOpen()) return true;
  if (FFileName.empty()) return false;
  FHandle = FFileSystem->OpenFile(FFileName, FAccess);
  return IsOpen();
}

int16_t TqwFileSystemBdxStream::ReadNBytes(int32_t N, void* V, bool Decrypt, int64_t Pos) {
  if (N < 0 || Pos < 0) return bdxStream::ReadFailed;
  if (!EnsureOpen()) return bdxStream::ReadFailed;
  // Checked after EnsureOpen, so a zero-byte read still fails when the file cannot be opened.
  if (N == 0) return bdxStream::Ok;
  if (FFileSystem->FileRead(FHandle, Pos, V, N) != N) {
    // A short read closes the handle; the next call reopens the file.
    CloseHandle();
    return bdxStream::ReadFailed;
  }
  if (Decrypt && FCipher) FCipher->DecryptBlock(V, N);
  return bdxStream::Ok;
}

int16_t TqwFileSystemBdxStream::WriteNBytes(int32_t N, const void* V, bool Encrypt, int64_t Pos) {
  if (N < 0 || Pos < 0) return bdxStream::WriteFailed;
  if (!EnsureOpen()) return bdxStream::WriteFailed;
  if (N == 0) return bdxStream::Ok;
  const void* source = V;
  std::vector<uint8_t> encrypted;
  // Encrypts a copy, so the caller's buffer is never changed.
  if (Encrypt && FCipher) {
    const auto* bytes = static_cast<const uint8_t*>(V);
    encrypted.assign(bytes, bytes + N);
    FCipher->EncryptBlock(encrypted.data(), N);
    source = encrypted.data();
  }
  if (FFileSystem->FileWrite(FHandle, Pos, source, N) != N) {
    CloseHandle();
    return bdxStream::WriteFailed;
  }
  return bdxStream::Ok;
}

int16_t TqwFileSystemBdxStream::TestNBytes(int32_t N, const void* V, bool Encrypt, int64_t Pos) {
  return WriteNBytes(N, V, Encrypt, Pos);
}

// The negative result code is returned through the int64; a file system exception closes the
// handle.
int64_t TqwFileSystemBdxStream::Size() {
  if (!EnsureOpen()) return bdxStream::ReadFailed;
  try {
    return FFileSystem->GetFileSize(FHandle);
  } catch (const Exception&) {
    CloseHandle();
    return bdxStream::ReadFailed;
  }
}

// A failed cut returns WriteFailed but keeps the handle open, unlike Size.
int16_t TqwFileSystemBdxStream::Cut(int64_t Pos) {
  if (Pos < 0 || !EnsureOpen()) return bdxStream::WriteFailed;
  try {
    FFileSystem->SetFileSize(FHandle, Pos);
  } catch (const Exception&) {
    return bdxStream::WriteFailed;
  }
  return bdxStream::Ok;
}

int16_t TqwFileSystemBdxStream::Erase() {
  // The handle is closed before the delete.
  CloseHandle();
  if (FFileName.empty() || !FFileSystem->DeleteFile(FFileName)) return bdxStream::WriteFailed;
  return bdxStream::Ok;
}

// Only the outermost call locks byte 0. Up to 1000 attempts, sleeping 100 to 199 ms between them;
// only LockedByOther is retried, other codes return at once.
int16_t TqwFileSystemBdxStream::Lock() {
  if (FLockCount > 0) {
    ++FLockCount;
    return bdxStream::Ok;
  }
  for (int attempt = 0; attempt < bdxStream::kWholeFileLockTries; ++attempt) {
    if (attempt > 0) SleepRandomMs(100, 199);
    int16_t result = LockRange(0, 1, true);
    if (result == bdxStream::Ok) {
      FLockCount = 1;
      return result;
    }
    if (result != bdxStream::LockedByOther) return result;
  }
  return bdxStream::LockedByOther;
}

int16_t TqwFileSystemBdxStream::Unlock() {
  // An Unlock with no lock held is a no-op; only the last nested Unlock releases the file.
  if (FLockCount == 0) return bdxStream::Ok;
  if (--FLockCount == 0) return UnlockRange(0, 1, true);
  return bdxStream::Ok;
}

int16_t TqwFileSystemBdxStream::LockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  if (!EnsureOpen()) return bdxStream::CannotOpen;
  if (FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, ForWrite) == 1) {
    return bdxStream::Ok;
  }
  // Any other failure of LockFile is reported as LockedByOther.
  if (FFileSystem->GetLastError() == qwError::NoLockingSupport) return bdxStream::NoLocking;
  return bdxStream::LockedByOther;
}

int16_t TqwFileSystemBdxStream::UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  // Does not reopen: a closed handle has already given up its locks.
  if (!IsOpen()) return bdxStream::CannotOpen;
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, ForWrite);
  return bdxStream::Ok;
}

bool TqwFileSystemBdxStream::IsRangeLocked(int64_t StartPos, int64_t Length, bool ForWrite) {
  // Probes by taking and releasing the lock; any failure, including NoLocking or CannotOpen,
  // counts as locked.
  if (LockRange(StartPos, Length, ForWrite) != bdxStream::Ok) return true;
  UnlockRange(StartPos, Length, ForWrite);
  return false;
}

}  // namespace brindex
