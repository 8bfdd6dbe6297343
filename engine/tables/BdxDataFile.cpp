// The data file base: storage and byte access, index names, record ids.
#include "BdxDataFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

// Falls back to the shared default factory when Factory is null, and starts with the file's own
// cryptor until UseCryptor supplies another; FLevel keeps its -1 from the class, so the file
// begins closed.
TBdxDataFile::TBdxDataFile(TBdxPageManager& PageManager, TqwFileSystem& FileSystem,
                           int32_t ClientHdl, std::u16string FileName,
                           TBdxExpressionFactory* Factory)
    : FPageManager(PageManager),
      FFileSystem(FileSystem),
      FClientHdl(ClientHdl),
      FFileName(std::move(FileName)),
      FFactory(Factory ? Factory : &DefaultExpressionFactory()),
      FCryptor(&FOwnCryptor) {}

TBdxDataFile::~TBdxDataFile() = default;

std::u16string TBdxDataFile::TableName() const {
  // Strips at most one extension, the first of the two that matches. The size test keeps a name
  // that is only the extension, so ".dat" stays ".dat", while "Orders.bdxt" gives "Orders".
  std::u16string name = ExtractFileName(FFileName);
  for (std::u16string_view extension : {u".bdxt", u".dat"}) {
    if (name.size() > extension.size() &&
        SameName(name.substr(name.size() - extension.size()), std::u16string(extension))) {
      return name.substr(0, name.size() - extension.size());
    }
  }
  return name;
}

bool TBdxDataFile::GetIsOpen() {
  // A storage that exists but is no longer open still counts as closed.
  return FStorage && FStorage->IsOpen();
}

void TBdxDataFile::KeepOpenedStorage(std::unique_ptr<TBdxClientStorage> Storage, bool ReadOnly,
                                     bool Exclusive) {
  FOpenedStorage = std::move(Storage);
  FOpenedReadOnly = ReadOnly;
  FOpenedExclusive = Exclusive;
}

std::unique_ptr<TBdxClientStorage> TBdxDataFile::NewTableStorage(TBdxPageManager& PageManager,
                                                                 TqwFileSystem& FileSystem,
                                                                 int32_t ClientHdl,
                                                                 const std::u16string& FileName) {
  auto storage = std::make_unique<TBdxClientStorage>(PageManager, FileSystem, ClientHdl);
  storage->FName = FileName;
  storage->SetPageSize(kTablePageSize);
  return storage;
}

void TBdxDataFile::OpenStorage(bool ReadOnly, bool Exclusive) {
  // The kept storage is moved out first, so it serves at most one Open whichever branch runs.
  std::unique_ptr<TBdxClientStorage> opened = std::move(FOpenedStorage);
  // It is reused only while still open and opened with the same read-only and exclusive flags;
  // otherwise it is dropped and a fresh storage of the file is opened.
  if (opened && opened->IsOpen() && FOpenedReadOnly == ReadOnly && FOpenedExclusive == Exclusive) {
    FStorage = std::move(opened);
  } else {
    opened.reset();
    FStorage = NewTableStorage(FPageManager, FFileSystem, FClientHdl, FFileName);
    try {
      FStorage->Open(ReadOnly, Exclusive);
    } catch (const EBdxPMStorageNotFound&) {
      FStorage.reset();
      throw EBdxEngine(37, FFileName);
    } catch (const EBdxPageManager&) {
      FStorage.reset();
      throw EBdxEngine(1, FFileName);
    }
  }
  // Both branches end here with one site for record pages and a separate one for header fields, so
  // header reads do not displace the loaded record page.
  FPage = FStorage->CreatePageSite();
  FHeaderPage = FStorage->CreatePageSite();
}

void TBdxDataFile::CreateStorage() {
  FStorage = std::make_unique<TBdxClientStorage>(FPageManager, FFileSystem, FClientHdl);
  FStorage->FName = FFileName;
  try {
    FStorage->NewStorage();
  } catch (const EBdxPageManager&) {
    FStorage.reset();
    throw EBdxEngine(3, FFileName);
  }
  // The page size is set here after NewStorage, whereas NewTableStorage sets it before Open.
  FStorage->SetPageSize(kTablePageSize);
  FPage = FStorage->CreatePageSite();
  FHeaderPage = FStorage->CreatePageSite();
}

void TBdxDataFile::ReleaseStorage() {
  // The page sites come from the storage, so they are dropped before it.
  FPage.reset();
  FHeaderPage.reset();
  if (FStorage) {
    if (FStorage->IsOpen()) FStorage->Close();
    FStorage.reset();
  }
}

void TBdxDataFile::Close() {
  FIndexNames.clear();
  ReleaseStorage();
  // Level -1 marks the file as closed, as in a freshly made object.
  FLevel = -1;
}

void TBdxDataFile::Flush() {
  if (!FStorage) return;
  try {
    FStorage->Flush();
  } catch (const EBdxPageManager&) {
    throw EBdxEngine(3, FFileName);
  }
}

void TBdxDataFile::Undo() {
  if (FStorage) FStorage->Undo();
}

void TBdxDataFile::UpdateDir() {
  if (FStorage) FStorage->UpdateDir();
}

bool TBdxDataFile::CiphersRecords() const {
  const TqwEncryptionMethod method = FCryptor->EncryptionMethod();
  // True only when the method is neither none nor protection and encryption is switched on in the
  // cryptor.
  return method != emNone && method != emProtection && FCryptor->Encryption();
}

void TBdxDataFile::ReadBytes(int64_t Offset, void* Buffer, size_t Count,
                             TBdxStoragePageSite& Site) {
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  // The bound is written as Offset > max - Count so the test cannot overflow; with Count 4, the
  // last accepted offset is kMaxTableFileSize - 4.
  if (Offset < 0 || Offset > kMaxTableFileSize - static_cast<int64_t>(Count)) {
    throw EBdxEngine(2, FFileName);
  }
  try {
    // The range is split at page boundaries: Offset 4094 with Count 4 copies 2 bytes from page 0
    // at 4094, then 2 bytes from page 1 at 0.
    while (Count > 0) {
      const int32_t pageNo = static_cast<int32_t>(Offset / kTablePageSize);
      const int32_t within = static_cast<int32_t>(Offset % kTablePageSize);
      const int32_t part = static_cast<int32_t>(std::min<int64_t>(Count, kTablePageSize - within));
      // The site keeps its page between calls, so consecutive reads on one page load it only once.
      if (Site.PageNo() != pageNo) Site.LoadPage(pageNo);
      Site.CopyTo(within, out, 0, part);
      out += part;
      Offset += part;
      Count -= static_cast<size_t>(part);
    }
  } catch (const EBdxPageManager&) {
    // Page-manager failures surface as engine error 2 and leave Buffer partly filled.
    throw EBdxEngine(2, FFileName);
  }
}

void TBdxDataFile::WriteBytes(int64_t Offset, const void* Buffer, size_t Count,
                              TBdxStoragePageSite& Site) {
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  if (Offset < 0 || Offset > kMaxTableFileSize - static_cast<int64_t>(Count)) {
    throw EBdxPageManager("Position beyond the largest table file");
  }
  while (Count > 0) {
    const int32_t pageNo = static_cast<int32_t>(Offset / kTablePageSize);
    const int32_t within = static_cast<int32_t>(Offset % kTablePageSize);
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(Count, kTablePageSize - within));
    const int32_t pageCount = FStorage->GetPageCount();
    // Writing at or beyond the current end grows the storage by touching the target page.
    if (pageNo >= pageCount) {
      // New pages come from reused buffers: clear every page the new tiles add.
      Site.InitPage(pageNo);
      const int32_t grown = FStorage->GetPageCount();
      for (int32_t p = pageCount; p < grown; ++p) {
        Site.InitPage(p);
        std::memset(Site.Memory(), 0, kTablePageSize);
        Site.Modify();
      }
      // The clearing loop leaves the site on the last added page; this puts it back on the page
      // being written.
      Site.InitPage(pageNo);
    } else if (Site.PageNo() != pageNo) {
      Site.LoadPage(pageNo);
    }
    Site.CopyFrom(in, 0, within, part);
    in += part;
    Offset += part;
    Count -= static_cast<size_t>(part);
  }
}

void TBdxDataFile::ReadIndexNames() {
  // A header with no index-name area (offset 0) leaves the in-memory list as it is.
  if (IndexNamesOffset() <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(IndexNamesSize()));
  ReadBytes(IndexNamesOffset(), bytes.data(), bytes.size(), *FHeaderPage);
  TBdxHeaderReader reader(std::move(bytes));
  FIndexNames = DecodeIndexNames(reader, FLevel);
}

void TBdxDataFile::WriteIndexNames() {
  if (IndexNamesOffset() <= 0) return;
  std::vector<uint8_t> bytes = EncodeIndexNames(FIndexNames, FLevel);
  try {
    WriteBytes(IndexNamesOffset(), bytes.data(), bytes.size(), *FHeaderPage);
  } catch (const EBdxPageManager&) {
    throw EBdxEngine(3, FFileName);
  }
  // The cached header copy is updated only after a successful write.
  FHeader.IndexNames = FIndexNames;
}

void TBdxDataFile::DeleteIndexName(int IndexNo) {
  // An index number out of range is ignored and nothing is written.
  if (IndexNo < 0 || IndexNo >= static_cast<int>(FIndexNames.size())) return;
  FIndexNames.erase(FIndexNames.begin() + IndexNo);
  WriteIndexNames();
}

int32_t TBdxDataFile::ReadNextRecordId() {
  const int64_t offset = NextRecordIdOffset();
  // Without a storage or a header field, the in-memory value is returned unchanged.
  if (offset <= 0 || !FStorage) return FNextRecordId;
  uint8_t bytes[4];
  ReadBytes(offset, bytes, 4, *FHeaderPage);
  FNextRecordId = TqwMemory::ReadInt32(bytes, 0);
  return FNextRecordId;
}

void TBdxDataFile::WriteNextRecordId(int32_t RecordId) {
  // The in-memory value changes even when there is nothing to write, so a file without the field
  // still counts ids.
  FNextRecordId = RecordId;
  const int64_t offset = NextRecordIdOffset();
  if (offset <= 0 || !FStorage) return;
  uint8_t bytes[4];
  TqwMemory::WriteInt32(bytes, 0, RecordId);
  try {
    WriteBytes(offset, bytes, 4, *FHeaderPage);
  } catch (const EBdxPageManager&) {
    throw EBdxEngine(3, FFileName);
  }
}

int32_t TBdxDataFile::ObtainNewRecordId() {
  const int32_t id = ReadNextRecordId();
  // The header must always hold the id after the one given out, so the largest id that
  // can be given out is one below the 32-bit limit; a negative next id is corrupt.
  if (id < 0 || id == INT32_MAX) throw EBdxEngine(171, TableName());
  // A stored next id of 41 gives out 41 and leaves 42 in the header.
  WriteNextRecordId(id + 1);
  return id;
}

void TBdxDataFile::RevokeRecordId(int32_t RecordId) {
  // INT32_MAX is skipped so that RecordId + 1 cannot overflow.
  if (RecordId < 0 || RecordId == INT32_MAX) return;
  // Only the id given out last can be taken back. After 41 was handed out (next is 42), revoking
  // 41 resets next to 41, while revoking 40 changes nothing.
  if (ReadNextRecordId() == RecordId + 1) WriteNextRecordId(RecordId);
}

void TBdxDataFile::CheckNewTable(int Level, const TBdxColumnDefs& Columns) {
  if (Level < 1 || Level > kMaxTableLevel) throw EBdxEngine(134);
  if (Columns.Count() == 0 || Columns.Count() > kMaxColumns || Columns.GetRecordSize() <= 0 ||
      Columns.GetRecordSize() > kMaxRecordSize) {
    throw EBdxEngine(59);
  }
}

void TBdxDataFile::CreateNewFile(int Level, TqwCryptor* Cryptor) {
  // The order matters: the cryptor is chosen before its method is checked against the level, the
  // key is initialized before the file's existence is tested, and the storage is created last.
  UseCryptor(Cryptor);
  header::CheckMethodForLevel(FCryptor->EncryptionMethod(), Level, TableName());
  if (!FCryptor->Initialize()) throw EBdxEngine(186);
  if (FFileSystem.FileExists(FFileName)) throw EBdxEngine(72, FFileName);
  CreateStorage();
}

void TBdxDataFile::StartHeader(int Level, const TBdxColumnDefs& Columns) {
  FHeader = TBdxHeaderInfo();
  FHeader.Level = Level;
  FHeader.IndexNames = FIndexNames;
  FHeader.NextRecordId = FNextRecordId;
  // A record-id column's start value replaces the value set by SetNextRecordId.
  if (auto* recordId = dynamic_cast<TBdxRecordIdColumnDef*>(Columns.FindFirst(ctRecordId))) {
    FHeader.NextRecordId = recordId->StartValue;
  }
}

}  // namespace brindex
