// The local session: initialisation with its station number, and opening a database as a
// container file or a directory of tables.
#include "BdxLocalSession.h"

#include <random>

#include "BdxDatabaseFiles.h"
#include "BdxError.h"
#include "BdxSqlCalculation.h"
#include "BdxTableHandles.h"
#include "qwCompoundFile.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

// Draws a station number from 1 to 2147483646, so it is never 0 or negative. One generator serves
// every session: it is seeded once from the system's random device, and the mutex keeps draws from
// different threads from interleaving.
int32_t DrawStation() {
  static std::mt19937 generator{std::random_device{}()};
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  return std::uniform_int_distribution<int32_t>(1, 2147483646)(generator);
}

}  // namespace

// Uninitialize closes a database that is still open before the catalog and services go.
TBdxLocalSession::~TBdxLocalSession() {
  Uninitialize();
}

// The services must exist before the catalog, which is built over them. The station is drawn once
// and used three ways: as the station, as its decimal text for the ID name (station 4711 gives
// u"4711"), and as the connection id.
void TBdxLocalSession::Initialize(int32_t SessionHdl) {
  FHandle = SessionHdl;
  FServices = std::make_unique<TBdxServices>(SessionHdl, &TBdxPageManager::Instance());
  FServices->FStation = DrawStation();
  FServices->FIDName = AsciiToUtf16(std::to_string(FServices->FStation));
  FConnectionId = FServices->FStation;
  // Stored SQL expressions (computed columns, checks, calculated indexes) compile through
  // the session's services.
  InstallSqlExpressions(*FServices);
  FCatalog = std::make_unique<TBdxCatalog>(*FServices);
}

// The catalog is reset before the services it was built on. A second call finds both null and does
// nothing.
void TBdxLocalSession::Uninitialize() {
  if (FCatalog) CloseDb();
  FCatalog.reset();
  FServices.reset();
}

// Any open database is closed first. The last error is cleared so that the reason left behind
// belongs to this open. A CacheSizeKB of 0 or less keeps the catalog's current cache size.
int32_t TBdxLocalSession::OpenDb(const std::u16string& Location, const std::u16string& Password,
                                 int32_t CacheSizeKB, int32_t Flags) {
  if (IsOpen()) CloseDb();
  FServices->ClearLastError();
  int16_t result = 0;
  try {
    FCatalog->SetLocation(Location);
    FCatalog->FKey = Password;
    FCatalog->FReadOnly = (Flags & kOpenReadOnly) != 0;
    FCatalog->FExclusive = (Flags & kOpenExclusive) != 0;
    FCatalog->FDeepFlush = (Flags & kOpenSecureFlush) != 0;
    FCatalog->FSharedReadOnly = (Flags & kOpenSharedReadOnly) != 0;
    if (CacheSizeKB > 0) FCatalog->FCacheSize = CacheSizeKB;
    result = OpenFiles(Location);
    if (result == 0) FCatalog->Open();
  } catch (const std::exception& error) {
    result = FServices->SetLastError(error);
  }
  if (result == 0) return 0;
  // Every failure, whether returned or raised, closes the catalog and releases whatever file
  // systems OpenFiles registered.
  FCatalog->Close();
  ReleaseFiles();
  // A missing location is recorded by OpenFiles as error 37, which arrives here as -37 and becomes
  // -58. Any other failure becomes -53.
  return result == -37 || result == -38 ? -58 : -53;
}

// Location is resolved as follows. An existing compound file is opened as a container. Any other
// existing file stands for its directory. A name that is neither an existing file nor a directory
// gets ".bdxd" appended if it has no extension, and that file must then exist. An empty Location
// opens a directory database with an empty base.
int16_t TBdxLocalSession::OpenFiles(std::u16string Location) {
  TBdxPageManager& manager = FServices->PageManager();
  TqwOSFileSystem probe;
  bool singleFile = false;
  if (!Location.empty() && probe.FileExists(Location)) {
    if (TqwCompoundFileIntf::IsCompoundFile(Location)) {
      singleFile = true;
    } else {
      Location = TBdxCatalog::ExtractDir(Location);
    }
  } else if (!Location.empty() && !probe.DirectoryExists(Location)) {
    if (TBdxCatalog::HasExtension(Location))
      return FServices->SetLastError(37, FormatArgs{Location});
    Location += u".bdxd";
    if (!probe.FileExists(Location)) return FServices->SetLastError(37, FormatArgs{Location});
    singleFile = true;
  }
  FCatalog->SetLocation(Location);
  // A container database registers its OS file system under the empty base. A directory database
  // registers it under the directory itself.
  std::u16string base = singleFile ? std::u16string() : Location;
  manager.AddFileSystem(base, std::make_unique<TqwOSFileSystem>(base));
  FOSFileSystem = manager.GetFileSystem(base);
  if (singleFile) {
    // A container another session already registered is shared rather than opened again. That
    // sharing rules out exclusive use, so an exclusive open fails with error 130.
    if (TqwFileSystem* open = manager.GetFileSystem(Location)) {
      FContainer = open;
      if (FCatalog->FExclusive) return FServices->SetLastError(130);
    } else {
      auto container = std::make_unique<TqwCompoundFileIntf>(Location);
      container->SetReadOnly(FCatalog->FReadOnly);
      container->SetExclusive(FCatalog->FExclusive);
      try {
        container->Open();
      } catch (const EInOutError&) {
        // A file this user may read but not write is "not found or access denied" (37), so
        // that the caller can retry read-only; any other failure stays what it was.
        if (!FCatalog->FReadOnly) {
          TqwHandle handle = probe.OpenFile(Location, qwMode::ReadWrite | qwMode::ShareDenyNone);
          if (handle >= 0)
            probe.CloseFile(handle);
          else if (probe.LastError() == qwError::AccessDenied)
            return FServices->SetLastError(37, FormatArgs{Location});
        }
        // Any other failure propagates to OpenDb, which records it as the last error.
        throw;
      }
      manager.AddFileSystem(Location, std::move(container));
      FContainer = manager.GetFileSystem(Location);
    }
    FServices->FDataBaseType = dbtSingleFile;
    FServices->FDataFileSystem = FContainer;
    // Lock files live beside the container file, or in the directory of a directory database.
    FLockFileSystem = std::make_unique<TqwOSFileSystem>(TBdxCatalog::ExtractDir(Location));
  } else {
    FServices->FDataBaseType = dbtDirectory;
    FServices->FDataFileSystem = FOSFileSystem;
    FLockFileSystem = std::make_unique<TqwOSFileSystem>(Location);
    // The control file is only ensured when the database is opened for writing.
    if (!FCatalog->FReadOnly) EnsureControlFile(*FOSFileSystem, Location);
  }
  FServices->FOSFileSystem = FOSFileSystem;
  FServices->FLockFileSystem = FLockFileSystem.get();
  return 0;
}

void TBdxLocalSession::CloseDb() {
  // Table handles read the catalog's relations: they go first, however the session closes.
  TBdxTableHandleList::Instance().DeleteSession(FHandle);
  FCatalog->Close();
  ReleaseFiles();
}

// The services' pointers are cleared before the file systems are released. The registered ones go
// back to the page manager, and the lock file system, which the session owns, is destroyed. With
// nothing open, only the pointers are reset.
void TBdxLocalSession::ReleaseFiles() {
  TBdxPageManager& manager = FServices->PageManager();
  FServices->FDataFileSystem = nullptr;
  FServices->FLockFileSystem = nullptr;
  FServices->FOSFileSystem = nullptr;
  FLockFileSystem.reset();
  if (FContainer) manager.ReleaseFileSystem(FContainer);
  if (FOSFileSystem) manager.ReleaseFileSystem(FOSFileSystem);
  FContainer = nullptr;
  FOSFileSystem = nullptr;
}

}  // namespace brindex
