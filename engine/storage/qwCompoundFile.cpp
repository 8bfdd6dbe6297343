// The client side of the container: TqwCompoundFileIntf, the file system the engine uses,
// its file handles and last-error codes, the process-wide registry of shared open
// containers, creating a new container, compressing it.
#include "qwCompoundFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

using namespace qwCF;

namespace {

constexpr TqwHandle kFirstHandle = 32;

// The open containers shared within the process, by the identity of their file. Opening
// and closing take the registry's lock, so that they may run on several threads. A child
// made by fork inherits the list but not the containers' locks and threads: it only
// shares what it opened itself.
struct SharedContainer {
  std::string Key;
  pid_t Owner;
  std::shared_ptr<TqwCompoundFileImpl> Impl;
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::vector<SharedContainer>& Registry() {
  static std::vector<SharedContainer> registry;
  return registry;
}

// The same file gives the same key (names are case-sensitive on this platform). A file
// of another host file system is only the same when the host object is.
std::string RegistryKey(const std::u16string& FileName, const TqwFileSystem* Host) {
  if (Host) {
    return Format("%d:", FormatArgs(static_cast<int64_t>(reinterpret_cast<intptr_t>(Host)))) +
           Utf16ToUtf8(FileName);
  }
  TqwOSFileSystem os;
  std::filesystem::path path(Utf16ToUtf8(os.ExpandFileName(FileName)));
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path.string() : canonical.string();
}

// Name.ext -> Name<infix>.ext (the extension follows the last '.' of the last component).
std::u16string InsertBeforeExtension(const std::u16string& FileName, const std::u16string& Infix) {
  size_t dot = FileName.find_last_of(u'.');
  size_t separator = FileName.find_last_of(u"\\/");
  if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator)) {
    return FileName + Infix;
  }
  return FileName.substr(0, dot) + Infix + FileName.substr(dot);
}

// The change counter in a container's header as it stands in the file; 0 when it cannot
// be read.
uint32_t ReadChangeCounter(TqwFileSystem& Host, const std::u16string& FileName) {
  TqwHandle handle = Host.OpenFile(FileName, qwMode::Read | qwMode::ShareDenyNone);
  if (!TqwFileSystem::IsValidHandle(handle)) return 0;
  uint8_t counter[4] = {};
  int32_t read = Host.FileRead(handle, kOffChangeCounter, counter, 4);
  Host.CloseFile(handle);
  return read == 4 ? TqwMemory::ReadUInt32(counter, 0) : 0;
}

}  // namespace

TqwCompoundFileIntf::~TqwCompoundFileIntf() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; Close has released what it could.
  }
}

bool TqwCompoundFileIntf::IsOpen() const {
  return FCompoundFileImpl && FCompoundFileImpl->IsOpen();
}

uint32_t TqwCompoundFileIntf::FileMode() const {
  uint32_t mode = FReadOnly ? qwMode::Read : qwMode::ReadWrite;
  if (!FExclusive) mode |= qwMode::ShareDenyNone;
  return mode;
}

TqwFileSystem& TqwCompoundFileIntf::HostFileSystem() {
  if (!FHost) FHost = std::make_shared<TqwOSFileSystem>();
  return *FHost;
}

void TqwCompoundFileIntf::SetHostFileSystem(std::shared_ptr<TqwFileSystem> Host) {
  if (IsOpen()) throw EInOutError("Compound file is already open.");
  FCustomHost = Host != nullptr;
  FHost = std::move(Host);
}

void TqwCompoundFileIntf::SetSharedAccess(bool Value) {
  if (IsOpen()) throw EInOutError("Compound file is already open.");
  FSharedAccess = Value;
}

void TqwCompoundFileIntf::CheckOpen(bool ForWriting) const {
  if (!IsOpen()) {
    throw EInOutError(Format("Compound file \"%s\" not open.", FormatArgs(FFileName)));
  }
  if (ForWriting && FCompoundFileImpl->ReadOnly()) {
    throw EInOutError(Format("Compound file \"%s\" not open for writing.", FormatArgs(FFileName)));
  }
}

uint32_t TqwCompoundFileIntf::GetLastError() {
  uint32_t error = FLastError;
  FLastError = 0;
  return error;
}

// Lock order. A container's critical section may be held while the registry lock is
// taken, never the other way round: the registry lock only guards the list, and nothing
// waits for a container while holding it. So a thread that holds a container's logical
// lock (and with it the section) may close that container while another thread opens
// it. The page manager's critical section comes before both (it calls the container).
void TqwCompoundFileIntf::Open() {
  if (IsOpen()) return;
  std::string key = RegistryKey(FFileName, FCustomHost ? FHost.get() : nullptr);
  auto findShared = [&]() -> std::shared_ptr<TqwCompoundFileImpl> {
    std::lock_guard registryGuard(RegistryLock());
    for (const SharedContainer& shared : Registry()) {
      if (shared.Key == key && shared.Owner == getpid()) return shared.Impl;
    }
    return nullptr;
  };
  std::shared_ptr<TqwCompoundFileImpl> impl;
  int32_t client = 0;
  for (;;) {
    // Join an open container of this file: its last client may be leaving at this
    // moment (it is then retired and soon leaves the registry), so look again.
    if (FSharedAccess) {
      if ((impl = findShared())) {
        client = impl->RegisterClient();
        if (client == 0) {
          std::this_thread::yield();
          continue;
        }
        break;
      }
    }
    impl = std::make_shared<TqwCompoundFileImpl>(FFileName, FReadOnly,
                                                 FExclusive || FPhysicallyExclusive, FHost);
    client = impl->RegisterClient();
    try {
      impl->Open(client);
    } catch (...) {
      impl->UnregisterClient(client);
      throw;
    }
    if (!FSharedAccess) break;
    bool raced = false;
    {
      std::lock_guard registryGuard(RegistryLock());
      for (const SharedContainer& shared : Registry()) {
        if (shared.Key == key && shared.Owner == getpid()) raced = true;
      }
      if (!raced) Registry().push_back({key, getpid(), impl});
    }
    if (!raced) break;
    // Another thread opened the same file meanwhile: use that one.
    impl->UnregisterClient(client);
    impl->Close(client);
  }
  FClientHdl = client;
  FCompoundFileImpl = std::move(impl);
  FFileHandles.clear();
  FPageSize = FCompoundFileImpl->PageSize();
  FLastError = 0;
}

void TqwCompoundFileIntf::Close() {
  if (!FCompoundFileImpl) return;
  std::exception_ptr firstError;
  for (size_t i = FFileHandles.size(); i-- > 0;) {
    if (!FFileHandles[i]) continue;
    try {
      CloseFile(kFirstHandle + static_cast<TqwHandle>(i));
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  FFileHandles.clear();
  std::shared_ptr<TqwCompoundFileImpl> impl = std::move(FCompoundFileImpl);
  int32_t client = FClientHdl;
  FClientHdl = 0;
  bool last = impl->UnregisterClient(client);
  if (last) {
    if (FSharedAccess) {
      std::lock_guard registryGuard(RegistryLock());
      auto& registry = Registry();
      registry.erase(std::remove_if(registry.begin(), registry.end(),
                                    [&](const SharedContainer& s) { return s.Impl == impl; }),
                     registry.end());
    }
    try {
      impl->Close(client);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

TqwVirtualFile* TqwCompoundFileIntf::HandleObject(TqwHandle Handle) {
  TqwLock guard(FCompoundFileImpl->CriticalSection());
  int64_t index = int64_t{Handle} - kFirstHandle;
  if (index < 0 || index >= static_cast<int64_t>(FFileHandles.size())) return nullptr;
  return FFileHandles[static_cast<size_t>(index)];
}

TqwHandle TqwCompoundFileIntf::CreateFile(const std::u16string& FilePath) {
  CheckOpen(true);
  TqwLock guard(FCompoundFileImpl->CriticalSection());
  TqwVirtualFile* file = nullptr;
  int result = FCompoundFileImpl->CreateFile(FClientHdl, FilePath, file);
  if (result < 0) {
    Fail(result);
    return kInvalidHandle;
  }
  FFileHandles.push_back(file);
  FLastError = 0;
  return kFirstHandle + static_cast<TqwHandle>(FFileHandles.size() - 1);
}

TqwHandle TqwCompoundFileIntf::OpenFile(const std::u16string& FilePath, uint32_t /*Mode*/) {
  CheckOpen(false);
  TqwLock guard(FCompoundFileImpl->CriticalSection());
  TqwVirtualFile* file = nullptr;
  int result = FCompoundFileImpl->OpenFile(FClientHdl, FilePath, file);
  if (result < 0) {
    Fail(result);
    return kInvalidHandle;
  }
  FFileHandles.push_back(file);
  FLastError = 0;
  return kFirstHandle + static_cast<TqwHandle>(FFileHandles.size() - 1);
}

// Runs a read or write on the file of Handle: the bytes transferred, or -1 with the
// last error set.
template <class Transfer>
int32_t TqwCompoundFileIntf::TransferBytes(TqwHandle Handle, bool ForWriting, Transfer&& transfer) {
  CheckOpen(ForWriting);
  TqwVirtualFile* file = HandleObject(Handle);
  if (!file) {
    FLastError = qwError::InvalidHandle;
    return -1;
  }
  int32_t result = transfer(file);
  if (result < 0) {
    Fail(result);
    return -1;
  }
  FLastError = 0;
  return result;
}

int32_t TqwCompoundFileIntf::FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) {
  return TransferBytes(Handle, false, [&](TqwVirtualFile* file) {
    return FCompoundFileImpl->FileRead(FClientHdl, file, Pos, Data, Count);
  });
}

int32_t TqwCompoundFileIntf::FileWrite(TqwHandle Handle, int64_t Pos, const void* Data,
                                       int32_t Count) {
  return TransferBytes(Handle, true, [&](TqwVirtualFile* file) {
    return FCompoundFileImpl->FileWrite(FClientHdl, file, Pos, Data, Count);
  });
}

int64_t TqwCompoundFileIntf::GetFileSize(TqwHandle Handle) {
  CheckOpen(false);
  TqwVirtualFile* file = HandleObject(Handle);
  if (!file) {
    FLastError = qwError::InvalidHandle;
    return -1;
  }
  int64_t result = FCompoundFileImpl->GetFileSize(FClientHdl, file);
  if (result < 0) {
    Fail(static_cast<int>(result));
    return -1;
  }
  FLastError = 0;
  return result;
}

void TqwCompoundFileIntf::SetFileSize(TqwHandle Handle, int64_t Size) {
  CheckOpen(true);
  TqwVirtualFile* file = HandleObject(Handle);
  if (!file) {
    FLastError = qwError::InvalidHandle;
    return;
  }
  if (Size < 0) {
    FLastError = qwError::InvalidParameter;
    return;
  }
  int result = FCompoundFileImpl->SetFileSize(FClientHdl, file, Size);
  FLastError = result < 0 ? static_cast<uint32_t>(-result) : 0;
}

bool TqwCompoundFileIntf::EndOfFile(TqwHandle Handle, int64_t Pos) {
  int64_t size = GetFileSize(Handle);
  return size < 0 || Pos >= size;
}

void TqwCompoundFileIntf::CloseFile(TqwHandle Handle) {
  CheckOpen(false);
  TqwVirtualFile* file;
  {
    TqwLock guard(FCompoundFileImpl->CriticalSection());
    file = HandleObject(Handle);
    if (!file) {
      FLastError = qwError::InvalidHandle;
      return;
    }
    FFileHandles[static_cast<size_t>(Handle - kFirstHandle)] = nullptr;
  }
  FCompoundFileImpl->CloseFile(FClientHdl, file);
  FLastError = 0;
}

int TqwCompoundFileIntf::LockFile(TqwHandle Handle, int64_t, int64_t, bool WriteLock) {
  CheckOpen(WriteLock);
  if (!HandleObject(Handle)) {
    FLastError = qwError::InvalidHandle;
    return -1;
  }
  bool locked = WriteLock ? FCompoundFileImpl->BeginWrite(FClientHdl)
                          : FCompoundFileImpl->BeginRead(FClientHdl);
  FLastError = locked ? 0 : qwError::SharingViolation;
  return locked ? 1 : 0;
}

void TqwCompoundFileIntf::UnlockFile(TqwHandle Handle, int64_t, int64_t, bool WriteLock) {
  CheckOpen(false);
  if (!HandleObject(Handle)) {
    FLastError = qwError::InvalidHandle;
    return;
  }
  if (WriteLock) {
    FCompoundFileImpl->EndWrite(FClientHdl);
  } else {
    FCompoundFileImpl->EndRead(FClientHdl);
  }
  FLastError = 0;
}

bool TqwCompoundFileIntf::CreateDir(const std::u16string& DirPath) {
  CheckOpen(true);
  int result = FCompoundFileImpl->CreateDir(FClientHdl, DirPath);
  if (result < 0) Fail(result);
  return result == 0;
}

bool TqwCompoundFileIntf::RemoveDir(const std::u16string& DirPath) {
  CheckOpen(true);
  int result = FCompoundFileImpl->RemoveDir(FClientHdl, DirPath);
  if (result < 0) Fail(result);
  return result == 0;
}

bool TqwCompoundFileIntf::DeleteFile(const std::u16string& FileName) {
  CheckOpen(true);
  int result = FCompoundFileImpl->DeleteFile(FClientHdl, FileName);
  if (result < 0) Fail(result);
  return result == 0;
}

bool TqwCompoundFileIntf::RenameFile(const std::u16string& OldName, const std::u16string& NewName) {
  CheckOpen(true);
  int result = FCompoundFileImpl->RenameFile(FClientHdl, OldName, NewName);
  if (result < 0) Fail(result);
  return result == 0;
}

bool TqwCompoundFileIntf::FindFirstFile(const std::u16string& Path, int32_t Attr,
                                        TqwFindFileRec& FindFileRec) {
  CheckOpen(false);
  int result = FCompoundFileImpl->FindFirstFile(FClientHdl, Path, FindFileRec, Attr);
  FLastError = result < 0 ? static_cast<uint32_t>(-result) : 0;
  return result > 0;
}

bool TqwCompoundFileIntf::FindNextFile(TqwFindFileRec& FindFileRec) {
  CheckOpen(false);
  int result = FCompoundFileImpl->FindNextFile(FClientHdl, FindFileRec);
  FLastError = result < 0 ? static_cast<uint32_t>(-result) : 0;
  return result > 0;
}

void TqwCompoundFileIntf::FindFileClose(TqwFindFileRec&) {}

void TqwCompoundFileIntf::CommitWrites() {
  CheckOpen(false);
  FCompoundFileImpl->CommitWrites();
}

std::u16string TqwCompoundFileIntf::ExpandFileName(const std::u16string& FileName) {
  if (FileName.find_first_of(u"\\:") != std::u16string::npos) return FileName;
  return u"\\" + FileName;
}

// ---- Whole-container operations -------------------------------------------------------

bool TqwCompoundFileIntf::IsCompoundFile(const std::u16string& FileName) {
  TqwOSFileSystem os;
  TqwHandle handle = os.OpenFile(FileName, qwMode::Read | qwMode::ShareDenyNone);
  if (!TqwFileSystem::IsValidHandle(handle)) return true;
  uint8_t magic[4];
  int32_t read = os.FileRead(handle, 0, magic, 4);
  os.CloseFile(handle);
  return read == 4 && TqwMemory::ReadUInt32(magic, 0) == kMagic;
}

void TqwCompoundFileIntf::NewFile() {
  if (IsOpen()) throw EInOutError("Compound file is already open.");
  // Header, FAT[0] = FAT[1] = -1 (master file and root directory), one free root entry.
  std::vector<uint8_t> image(kTileSize + kDirEntrySize, 0);
  uint8_t* data = image.data();
  TqwMemory::WriteUInt32(data, kOffMagic, kMagic);
  TqwMemory::WriteInt32(data, kOffVersion, kVersion);
  TqwMemory::WriteInt32(data, kOffTileSize, kTileSize);
  TqwMemory::WriteInt32(data, kOffTileCount, 2);
  TqwMemory::WriteInt32(data, kOffRootDirSize, kDirEntrySize);
  TqwMemory::WriteInt32(data, kOffFreeListHead, kNoSuccessor);
  TqwMemory::WriteUInt32(data, kOffChangeCounter, 0);
  TqwMemory::WriteInt32(data, kFatOffset, kEndOfChain);
  TqwMemory::WriteInt32(data, kFatOffset + 4, kEndOfChain);
  TqwMemory::WriteInt32(data, kTileSize + kOffEntryStartTile, -1);

  TqwFileSystem& host = HostFileSystem();
  TqwHandle handle = host.CreateFile(FFileName);
  if (!TqwFileSystem::IsValidHandle(handle)) {
    throw EInOutError(Format("Cannot create file %s.", FormatArgs(FFileName)));
  }
  int32_t written = host.FileWrite(handle, 0, data, static_cast<int32_t>(image.size()));
  host.CloseFile(handle);
  if (written != static_cast<int32_t>(image.size())) {
    throw EInOutError(Format("Cannot create file %s.", FormatArgs(FFileName)));
  }
}

bool TqwCompoundFileIntf::HasOpenFiles() {
  CheckOpen(false);
  return FCompoundFileImpl->HasOpenFiles();
}

bool TqwCompoundFileIntf::BeginRead() {
  CheckOpen(false);
  return FCompoundFileImpl->BeginRead(FClientHdl);
}

bool TqwCompoundFileIntf::BeginWrite() {
  CheckOpen(true);
  return FCompoundFileImpl->BeginWrite(FClientHdl);
}

void TqwCompoundFileIntf::EndRead() {
  CheckOpen(false);
  FCompoundFileImpl->EndRead(FClientHdl);
}

void TqwCompoundFileIntf::EndWrite() {
  CheckOpen(false);
  FCompoundFileImpl->EndWrite(FClientHdl);
}

// Compress copies the container into a new file and puts that in its place. Nobody else
// may have the file open meanwhile, or their later writes would go to the old file:
//   1. no other client of this process (the shared implementation serves them too) and
//      no open file of this one;
//   2. this client closes; the copy reads from the file opened exclusively, which fails
//      while any other handle, in any process, has it open;
//   3. the old file is renamed to the backup name, which fails while anybody has it open
//      (as a delete does); its change counter must still be the one copied, else a
//      process wrote between the copy and the rename and the old file is put back.
void TqwCompoundFileIntf::Compress() {
  CheckOpen(true);
  if (HasOpenFiles()) throw EqwCompoundFileError("Cannot compress with open files.");
  auto inUse = [&] {
    return EqwCompoundFileError(
        Format("Cannot compress: compound file \"%s\" is in use.", FormatArgs(FFileName)));
  };
  if (FCompoundFileImpl->ClientCount() > 1) throw inUse();
  std::u16string tempName = InsertBeforeExtension(FFileName, u".tmp");
  std::u16string backupName = InsertBeforeExtension(FFileName, u".bak");
  TqwFileSystem& host = HostFileSystem();
  auto privateCopy = [&](const std::u16string& name) {
    auto cf = std::make_unique<TqwCompoundFileIntf>(name);
    if (FCustomHost) cf->SetHostFileSystem(FHost);
    cf->SetPhysicallyExclusive(true);
    cf->SetSharedAccess(false);
    return cf;
  };
  Close();
  bool tempMade = false;
  bool movedAway = false;
  try {
    auto source = privateCopy(FFileName);
    try {
      source->Open();
    } catch (const EInOutError&) {
      if (host.GetLastError() == qwError::SharingViolation) throw inUse();
      throw;
    }
    auto copy = privateCopy(tempName);
    copy->NewFile();
    tempMade = true;
    copy->Open();
    copy->CopyFrom(*source, u"\\", u"\\");
    copy->Close();
    uint32_t copiedCounter = source->GetHeader().ChangeCounter;
    source->Close();
    host.DeleteFile(backupName);
    if (!host.RenameFile(FFileName, backupName)) {
      throw EqwCompoundFileError(
          Format("Cannot rename compound file \"%s\".", FormatArgs(backupName)));
    }
    movedAway = true;
    if (ReadChangeCounter(host, backupName) != copiedCounter) throw inUse();
    if (!host.RenameFile(tempName, FFileName)) {
      throw EqwCompoundFileError(
          Format("Cannot rename compound file \"%s\".", FormatArgs(FFileName)));
    }
    movedAway = false;
    tempMade = false;
  } catch (...) {
    if (movedAway) host.RenameFile(backupName, FFileName);
    if (tempMade) host.DeleteFile(tempName);
    try {
      Reopen();
    } catch (...) {
      // The first error is the one to report; the container stays closed.
    }
    throw;
  }
  Reopen();
}

void TqwCompoundFileIntf::Reopen() {
  // Another client's compress may hold the file exclusively, or have it between its two
  // renames, for a moment: opening is tried again for up to about two seconds.
  for (int attempt = 0;; ++attempt) {
    try {
      Open();
      return;
    } catch (const EInOutError&) {
      if (attempt >= 100) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TqwCompoundFileIntf::ExportFile(const std::u16string& FilePath, const std::u16string& Target) {
  CheckOpen(false);
  FCompoundFileImpl->ExportFile(FClientHdl, FilePath, Target);
}

void TqwCompoundFileIntf::ExportFiles(const std::u16string& Mask, const std::u16string& DirName,
                                      bool Recurse) {
  CheckOpen(false);
  FCompoundFileImpl->ExportFiles(FClientHdl, Mask, DirName, Recurse);
}

int TqwCompoundFileIntf::PerformCheck(const TqwCompoundFileDefectEvent& OnCompoundFileDefect) {
  if (IsOpen()) {
    throw EInOutError(Format("Compound file %s must not be open in order to perform check.",
                             FormatArgs(FFileName)));
  }
  // A private, exclusive implementation: nobody may change the file while it is checked.
  TqwCompoundFileImpl impl(FFileName, true, true, FHost);
  int32_t client = impl.RegisterClient();
  impl.Open(client);
  int defects = 0;
  try {
    if (!impl.BeginRead(client)) {
      throw EInOutError(Format("Cannot lock file %s.", FormatArgs(FFileName)));
    }
    try {
      defects = impl.PerformCheck(client, OnCompoundFileDefect);
    } catch (...) {
      impl.EndRead(client);
      throw;
    }
    impl.EndRead(client);
  } catch (...) {
    impl.Close(client);
    throw;
  }
  impl.Close(client);
  return defects;
}

int32_t TqwCompoundFileIntf::GetPageCount() {
  CheckOpen(false);
  return FCompoundFileImpl->GetTileCount(FClientHdl);
}

int32_t TqwCompoundFileIntf::GetFreePagesCount() {
  CheckOpen(false);
  return FCompoundFileImpl->GetFreePagesCount(FClientHdl);
}

int32_t TqwCompoundFileIntf::GetFreeListPage() {
  CheckOpen(false);
  return FCompoundFileImpl->GetFreeListPage(FClientHdl);
}

int32_t TqwCompoundFileIntf::GetSuccessorPage(int32_t PageNo) {
  CheckOpen(false);
  return FCompoundFileImpl->GetSuccessorPage(FClientHdl, PageNo);
}

int32_t TqwCompoundFileIntf::GetFirstPageNo(const std::u16string& FilePath) {
  CheckOpen(false);
  return FCompoundFileImpl->GetFirstPageNo(FClientHdl, FilePath);
}

void TqwCompoundFileIntf::GetPageData(int32_t PageNo, void* Data) {
  CheckOpen(false);
  FCompoundFileImpl->GetPageData(FClientHdl, PageNo, Data);
}

TqwCompoundFileHeader TqwCompoundFileIntf::GetHeader() {
  CheckOpen(false);
  return FCompoundFileImpl->GetHeader(FClientHdl);
}

}  // namespace brindex
