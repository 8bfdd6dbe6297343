// The B+ data file: its own header around the definitions of a level-6 table header, and
// records kept as B+ tree items in 4096-byte pages behind the header.
//
// Header (little-endian):
//   0     4  magic 0x01315BE2 (20012002)
//   4     2  level
//   6     4  next record id
//   10    1  encryption code (as in table headers)
//   11    22 B+ tree header (BdxBPlusTree.h); its reserved pages are the header's pages
//   33    4502 index-name area (as in level 5 and 6 table headers)
//   4535  4  definition block size B
//   4539  B  definition block, passed through the table cipher (as in table headers)
// Tree pages follow from page ceil((4539 + B) / 4096) on. A record is one tree item: its
// first four bytes, the record-id column, stay clear; the rest goes through the table
// cipher when the method transforms records.
#include "BdxBPlusDataFile.h"

#include <algorithm>
#include <cstring>

#include "BdxError.h"
#include "BdxHeapDataFile.h"
#include "qwMemory.h"

namespace brindex {

namespace {

// These offsets map a level 5/6 table header onto this file's own header. The 4502-byte name area
// is followed directly by the block size in both layouts: 23 + 4502 = 4525 in the standard header,
// and 33 + 4502 = 4535 in the own one.
constexpr int64_t kStandardNamesOffset = 23;  // in a level 5/6 table header
constexpr int64_t kStandardBlockOffset = 4525;
constexpr int64_t kOwnNamesOffset = 33;
constexpr int64_t kOwnBlockOffset = 4535;
constexpr int32_t kNamesSize = 4502;
// The B+ tree header sits at offset 11 of page 0, right after the encryption code.
constexpr int32_t kTreeOffset = 11;

}  // namespace

// Only the first four bytes of an item are compared, so a 4-byte probe holding 7 compares equal to
// a full record whose id is 7.
int TBdxRecordIdComparer::Compare(const uint8_t* X, int32_t XSize, const uint8_t* Y,
                                  int32_t YSize) {
  // Items too short to hold an id are ordered by size alone. For example, sizes 2 and 4 give -1,
  // and two 3-byte items compare equal.
  if (XSize < 4 || YSize < 4) return XSize < YSize ? -1 : (XSize > YSize ? 1 : 0);
  int32_t a = TqwMemory::ReadInt32(X, 0), b = TqwMemory::ReadInt32(Y, 0);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The tree was built on *FStorage, so it is destroyed before the storage is released.
TBdxBPlusDataFile::~TBdxBPlusDataFile() {
  FTree.reset();
  ReleaseStorage();
}

int32_t TBdxBPlusDataFile::MaxRecordSize() {
  return TBdxBPlusTree::MaxItemSize(kTablePageSize);
}

int64_t TBdxBPlusDataFile::GetStorageSize() {
  return FStorage ? FStorage->Size() : 0;
}

// Both buffers hold at least four bytes, so the id at offset 0 can be written and read even when
// the record size is smaller.
void TBdxBPlusDataFile::MakeTree() {
  FTree = std::make_unique<TBdxBPlusTree>(*FStorage, FComparer, int16_t(FLevel), kTreeOffset,
                                          FReservedPages);
  FTempItem.assign(size_t(std::max(FRecordSize, 4)), 0);
  FCipherItem.assign(size_t(std::max(FRecordSize, 4)), 0);
}

// Check walks the whole tree. Any item it counts as wrong makes the file corrupt (134), and the
// stored count is then left unchanged.
void TBdxBPlusDataFile::CountRecords() {
  int32_t count = 0, wrong = 0;
  FTree->Check(count, wrong);
  if (wrong != 0) throw EBdxEngine(134);
  FRecordCount = count;
}

// Open reads the fixed part of the own header and checks the magic and block size. It then
// rebuilds an in-memory level 5/6 table header so that ReadTableHeader can parse it. Finally it
// points FHeader's offsets at the own layout and opens the tree behind the header pages.
void TBdxBPlusDataFile::Open(bool ReadOnly, bool Exclusive, TqwCryptor* Cryptor,
                             TBdxTableDefs& Defs) {
  Close();
  UseCryptor(Cryptor);
  OpenStorage(ReadOnly, Exclusive);
  try {
    const int64_t fileSize = FStorage->Size();
    // A file shorter than 4539 bytes cannot hold the fixed part, so it is reported as not being
    // this kind of file (124).
    if (fileSize < kOwnBlockOffset + 4) throw EBdxEngine(124);
    std::vector<uint8_t> own(size_t(kOwnBlockOffset + 4));
    ReadBytes(0, own.data(), own.size(), *FHeaderPage);
    if (!IsBPlusDataFile(TqwMemory::ReadUInt32(own.data(), 0))) throw EBdxEngine(124);
    const int32_t blockSize = TqwMemory::ReadInt32(own.data(), size_t(kOwnBlockOffset));
    // The sum is computed in 64 bits. A negative block size, or one that runs past the file's end,
    // means corruption.
    if (blockSize < 0 || kOwnBlockOffset + 4 + int64_t(blockSize) > fileSize) {
      throw EBdxEngine(134);
    }
    // The definitions are read as the level 5/6 table header that carries them.
    std::vector<uint8_t> standard(size_t(kStandardBlockOffset + 4 + blockSize), 0);
    // The rest of the standard header is filled from the own header: the level from offset 4 goes
    // to 4, the encryption code from 10 to 6, and the next record id from 6 to 15. All other
    // standard bytes stay zero.
    TqwMemory::WriteUInt32(standard.data(), 0, 0xFF57AA64u);
    TqwMemory::WriteInt16(standard.data(), 4, TqwMemory::ReadInt16(own.data(), 4));
    standard[6] = own[10];
    TqwMemory::WriteInt32(standard.data(), 15, TqwMemory::ReadInt32(own.data(), 6));
    std::copy(own.begin() + kOwnNamesOffset, own.begin() + kOwnNamesOffset + kNamesSize,
              standard.begin() + kStandardNamesOffset);
    TqwMemory::WriteInt32(standard.data(), size_t(kStandardBlockOffset), blockSize);
    // The definition block is read from the file directly behind its size field, at 4539, into the
    // standard buffer behind its own size field.
    ReadBytes(kOwnBlockOffset + 4, standard.data() + kStandardBlockOffset + 4, size_t(blockSize),
              *FHeaderPage);
    TBdxHeaderReader reader(std::move(standard));
    ReadTableHeader(reader, *FCryptor, TableName(), *FFactory, FHeader, Defs);
    // Every record is one tree item: a record size the pages cannot take is corrupt.
    if (FHeader.Level < 5 || Defs.ColumnDefs.Count() == 0 ||
        Defs.ColumnDefs[0].ColumnType() != ctRecordId || FHeader.RecordSize > MaxRecordSize()) {
      // Every record must fit a single tree item and start with the record-id column that the
      // comparer orders by.
      throw EBdxEngine(134);
    }
    FLevel = FHeader.Level;
    FRecordSize = FHeader.RecordSize;
    FNextRecordId = FHeader.NextRecordId;
    FIndexNames = FHeader.IndexNames;
    FRecordIdPosition = FHeader.RecordIdPosition;
    // The offsets now match those the class reports through IndexNamesOffset, IndexNamesSize,
    // RecordCountOffset and NextRecordIdOffset, so later header writes go to this layout.
    FHeader.IndexNamesOffset = kOwnNamesOffset;
    FHeader.IndexNamesSize = kNamesSize;
    FHeader.RecordCountOffset = 0;
    FHeader.NextRecordIdOffset = 6;
    FHeader.HeaderSize = kOwnBlockOffset + 4 + blockSize;
    // This is a ceiling division. For example, B = 1000 gives a header of 5539 bytes, so (5539 +
    // 4095) / 4096 = 2 reserved pages, and tree pages start at page 2.
    FReservedPages = int32_t((FHeader.HeaderSize + kTablePageSize - 1) / kTablePageSize);
    MakeTree();
    FTree->Open();
    if (FTree->GetPageSize() != kTablePageSize) throw EBdxEngine(134);
    // Counting also walks every tree page, so a damaged tree is caught at open time rather than
    // later.
    CountRecords();
  } catch (const EBdxTreeCorrupt&) {
    FTree.reset();
    Close();
    throw EBdxEngine(134);
  } catch (const EBdxPageManager&) {
    FTree.reset();
    Close();
    throw EBdxEngine(2, FFileName);
  } catch (...) {
    FTree.reset();
    Close();
    throw;
  }
}

// NewFile is the reverse of Open's mapping. WriteTableHeader builds a standard header, its parts
// are copied into the own layout, that layout is written at offset 0, and an empty tree is created
// behind the reserved pages.
void TBdxBPlusDataFile::NewFile(int Level, TqwCryptor* Cryptor, const TBdxTableDefs& Defs) {
  Close();
  const TBdxColumnDefs& columns = Defs.ColumnDefs;
  CheckNewTable(Level, columns);
  // Open accepts level 5 files, but a new file must be level 6 or above.
  if (Level < 6) throw EBdxEngine(117, {FormatArg(TableName()), FormatArg("B+ data file")});
  if (columns[0].ColumnType() != ctRecordId) {
    throw EBdxEngine(117, {FormatArg(TableName()), FormatArg("First column must be a record id")});
  }
  if (columns.GetRecordSize() > MaxRecordSize()) {
    throw EBdxEngine(117, {FormatArg(TableName()), FormatArg("Record size")});
  }
  CreateNewFile(Level, Cryptor);
  try {
    StartHeader(Level, columns);
    std::vector<uint8_t> standard = WriteTableHeader(FHeader, *FCryptor, Defs);
    // The block size sits at 4525 in the standard header. The own header needs 4539 + B bytes.
    const int32_t blockSize = TqwMemory::ReadInt32(standard.data(), size_t(kStandardBlockOffset));
    std::vector<uint8_t> own(size_t(kOwnBlockOffset + 4 + blockSize), 0);
    TqwMemory::WriteUInt32(own.data(), 0, kBPlusDataFileMagic);
    TqwMemory::WriteInt16(own.data(), 4, int16_t(FHeader.Level));
    TqwMemory::WriteInt32(own.data(), 6, FHeader.NextRecordId);
    own[10] = standard[6];
    std::copy(standard.begin() + kStandardNamesOffset,
              standard.begin() + kStandardNamesOffset + kNamesSize, own.begin() + kOwnNamesOffset);
    // The size field and the block are copied together, from standard offset 4525 to own offset
    // 4535, so the block lands at 4539.
    std::copy(standard.begin() + kStandardBlockOffset, standard.end(),
              own.begin() + kOwnBlockOffset);
    FLevel = FHeader.Level;
    FRecordSize = FHeader.RecordSize;
    FNextRecordId = FHeader.NextRecordId;
    FRecordIdPosition = FHeader.RecordIdPosition;
    FHeader.IndexNamesOffset = kOwnNamesOffset;
    FHeader.IndexNamesSize = kNamesSize;
    FHeader.RecordCountOffset = 0;
    FHeader.NextRecordIdOffset = 6;
    FHeader.HeaderSize = int64_t(own.size());
    FReservedPages = int32_t((FHeader.HeaderSize + kTablePageSize - 1) / kTablePageSize);
    // Bytes 11 to 32 are still zero here; the tree's New fills them with its header.
    WriteBytes(0, own.data(), own.size(), *FHeaderPage);
    MakeTree();
    FTree->New(kTablePageSize);
    FRecordCount = 0;
    Flush();
  } catch (const EBdxEngine&) {
    FTree.reset();
    if (FStorage) FStorage->Undo();
    Close();
    FFileSystem.DeleteFile(FFileName);
    throw;
  } catch (const Exception&) {
    FTree.reset();
    if (FStorage) FStorage->Undo();
    Close();
    FFileSystem.DeleteFile(FFileName);
    throw EBdxEngine(3, FFileName);
  }
}

void TBdxBPlusDataFile::Close() {
  if (FTree) FTree->Close();
  FTree.reset();
  FRecordCount = 0;
  TBdxDataFile::Close();
}

void TBdxBPlusDataFile::Clear() {
  if (!FTree) return;
  try {
    FTree->Clear();
  } catch (const std::exception&) {
    throw EBdxEngine(3, FFileName);
  }
  FRecordCount = 0;
}

void TBdxBPlusDataFile::Flush() {
  // Nothing is written for a closed or read-only file.
  if (!FTree || !FStorage || FStorage->ReadOnly()) return;
  try {
    FTree->Flush();
  } catch (const std::exception&) {
    throw EBdxEngine(3, FFileName);
  }
}

void TBdxBPlusDataFile::Undo() {
  if (!FTree) return;
  try {
    FTree->Undo();
    // Undone insertions and deletions change the number of items, so the count is taken again from
    // the tree.
    CountRecords();
  } catch (const EBdxEngine&) {
    throw;
  } catch (const std::exception&) {
    throw EBdxEngine(134);
  }
}

// Update rereads the tree. The next record id and the record count are held in memory only, so
// both are refreshed from the file.
void TBdxBPlusDataFile::Invalidate() {
  if (!FTree) return;
  try {
    FTree->Update();
    ReadNextRecordId();
    CountRecords();
  } catch (const EBdxEngine&) {
    throw;
  } catch (const std::exception&) {
    throw EBdxEngine(134);
  }
}

// Records.

const uint8_t* TBdxBPlusDataFile::Probe(int32_t RecordId) {
  // FProbe is a single shared buffer. Each call overwrites the previous probe, so a returned
  // pointer is valid only until the next call.
  TqwMemory::WriteInt32(FProbe, 0, RecordId);
  return FProbe;
}

int32_t TBdxBPlusDataFile::ItemId(int Result) {
  // A search that finds nothing gives kNoRecord without reading FTempItem.
  return Result == kTreeFound ? TqwMemory::ReadInt32(FTempItem.data(), 0) : kNoRecord;
}

int32_t TBdxBPlusDataFile::GetFirstRecordNo() {
  if (!FTree) return kNoRecord;
  try {
    return ItemId(FTree->FindFirst(FTempItem.data(), int32_t(FTempItem.size())));
  } catch (const std::exception&) {
    // A tree failure gives -2, so callers can tell an error apart from the end of the table
    // (kNoRecord).
    return -2;
  }
}

int32_t TBdxBPlusDataFile::GetLastRecordNo() {
  if (!FTree) return kNoRecord;
  try {
    return ItemId(FTree->FindLast(FTempItem.data(), int32_t(FTempItem.size())));
  } catch (const std::exception&) {
    return -2;
  }
}

int32_t TBdxBPlusDataFile::GetNextRecordNo(int32_t RecNo) {
  // The INT32_MAX guard keeps RecNo + 1 from overflowing. For example, with ids 3, 5 and 9, RecNo
  // 5 searches for 6 and finds 9.
  if (!FTree || RecNo == INT32_MAX) return kNoRecord;
  try {
    // The first record with an id above RecNo, whether RecNo exists or not.
    return ItemId(FTree->Find(Probe(RecNo + 1), 4, FTempItem.data(), int32_t(FTempItem.size())));
  } catch (const std::exception&) {
    return -2;
  }
}

int32_t TBdxBPlusDataFile::GetPrevRecordNo(int32_t RecNo) {
  if (!FTree) return kNoRecord;
  try {
    const int32_t size = int32_t(FTempItem.size());
    // The record before the first one at or above RecNo, or the last one when none is.
    int result = FTree->Find(Probe(RecNo), 4, FTempItem.data(), size);
    if (result != kTreeFound) return ItemId(FTree->FindLast(FTempItem.data(), size));
    // FindPrev writes its result into FTempItem, so the found item is copied first rather than
    // passed as both key and output.
    std::vector<uint8_t> found(FTempItem);
    return ItemId(FTree->FindPrev(found.data(), size, FTempItem.data(), size));
  } catch (const std::exception&) {
    return -2;
  }
}

void TBdxBPlusDataFile::ReadRecord(int32_t RecNo, uint8_t* Buffer) {
  if (!FTree) throw EBdxEngine(kRecordNotFoundCode);
  int result;
  try {
    result = FTree->Find(Probe(RecNo), 4, FTempItem.data(), int32_t(FTempItem.size()));
  } catch (const std::exception&) {
    throw EBdxEngine(2, FFileName);
  }
  // Find may land on a larger id, so the id must match exactly. For example, RecNo 6 among 3, 5
  // and 9 finds 9 and is reported as not found.
  if (ItemId(result) != RecNo) throw EBdxEngine(kRecordNotFoundCode);
  std::memcpy(Buffer, FTempItem.data(), size_t(FRecordSize));
  if (CiphersRecords() && FRecordSize > 4) {
    // Only the caller's copy is deciphered. The id stays clear because it is never enciphered.
    FCryptor->Encryption()->DecryptBlock(Buffer + 4, FRecordSize - 4);
  }
}

const uint8_t* TBdxBPlusDataFile::StoredForm(const uint8_t* Record) {
  // The result lives in FCipherItem and is overwritten by the next call. It is separate from
  // FTempItem, so later Find calls do not clobber it.
  std::memcpy(FCipherItem.data(), Record, size_t(FRecordSize));
  if (CiphersRecords() && FRecordSize > 4) {
    FCryptor->Encryption()->EncryptBlock(FCipherItem.data() + 4, FRecordSize - 4);
  }
  return FCipherItem.data();
}

int32_t TBdxBPlusDataFile::WriteRecord(int32_t RecNo, const uint8_t* Buffer) {
  // Ids below 1 are refused before anything changes.
  if (RecNo < 1 || !FTree) return -3;
  // The tree replaces an item by deleting and inserting it: the old item (in its stored
  // form) is kept so that a failed insertion puts it back instead of losing the record.
  std::vector<uint8_t> old;
  try {
    std::vector<uint8_t> record(Buffer, Buffer + FRecordSize);
    // The buffer's own id is ignored, and the record is stored under RecNo.
    TqwMemory::WriteInt32(record.data(), 0, RecNo);
    StoredForm(record.data());  // into FCipherItem
    if (ItemId(FTree->Find(Probe(RecNo), 4, FTempItem.data(), int32_t(FTempItem.size()))) ==
        RecNo) {
      // The old item is kept in stored (enciphered) form, so it can be reinserted as it stands.
      old = FTempItem;
    }
    if (!old.empty()) {
      // If the deletion fails, nothing has changed yet, and the old record stays in the tree.
      if (!FTree->Delete(Probe(RecNo), 4)) return -3;
      --FRecordCount;
    }
  } catch (const std::exception&) {
    return -3;
  }
  bool inserted = false;
  try {
    inserted = InsertItem(FCipherItem.data());
  } catch (const std::exception&) {
    inserted = false;
  }
  // A refused insertion and a throwing insertion are handled alike.
  if (inserted) {
    ++FRecordCount;
    return 0;
  }
  if (!old.empty()) {
    try {
      // The count goes back up only when the old record is really restored.
      if (FTree->Insert(old.data(), FRecordSize)) ++FRecordCount;
    } catch (const std::exception&) {
      // The tree refuses every change now: Undo drops the unflushed deletion.
    }
  }
  return -3;
}

// Every insertion passes through this virtual method, so a subclass can act on each stored item.
bool TBdxBPlusDataFile::InsertItem(const uint8_t* Item) {
  return FTree->Insert(Item, FRecordSize);
}

int32_t TBdxBPlusDataFile::InsertRecord(const uint8_t* RecBuffer) {
  if (!FTree) return -3;
  // CanAppend is false once the count reaches INT32_MAX; such a table takes no more records (-59).
  if (!CanAppend()) return -59;
  try {
    std::vector<uint8_t> record(RecBuffer, RecBuffer + FRecordSize);
    int32_t id = TqwMemory::ReadInt32(record.data(), 0);
    // Only a zero or negative id asks for a new one. A positive id is used as given and fails with
    // -30 when it is taken.
    if (id <= 0) {
      id = ObtainNewRecordId();
      TqwMemory::WriteInt32(record.data(), 0, id);
    }
    if (!InsertItem(StoredForm(record.data()))) return -30;
    ++FRecordCount;
    return id;
  } catch (const EBdxEngine& error) {
    // An engine error with code N is returned as -N.
    return int32_t(-error.Code());
  } catch (const std::exception&) {
    return -3;
  }
}

int32_t TBdxBPlusDataFile::DeleteRecord(int32_t RecNo) {
  if (!FTree) return kNoRecord;
  try {
    // An absent id leaves the count unchanged and returns kNoRecord.
    if (!FTree->Delete(Probe(RecNo), 4)) return kNoRecord;
  } catch (const std::exception&) {
    return -3;
  }
  --FRecordCount;
  return 0;
}

std::unique_ptr<TBdxDataFile> MakeDataFileFor(TBdxPageManager& PageManager,
                                              TqwFileSystem& FileSystem, int32_t ClientHdl,
                                              const std::u16string& FileName,
                                              TBdxExpressionFactory* Factory) {
  uint8_t first[4] = {};
  TqwHandle handle = FileSystem.OpenFile(FileName, qwMode::Read | qwMode::ShareDenyNone);
  if (TqwFileSystem::IsValidHandle(handle)) {
    // A short read clears the word, so a partly read prefix can never match the magic.
    if (FileSystem.FileRead(handle, 0, first, 4) != 4) std::fill(first, first + 4, 0);
    FileSystem.CloseFile(handle);
  }
  // An unreadable or empty file leaves the word zero and gets a heap data file.
  if (TBdxBPlusDataFile::IsBPlusDataFile(TqwMemory::ReadUInt32(first, 0))) {
    return std::make_unique<TBdxBPlusDataFile>(PageManager, FileSystem, ClientHdl, FileName,
                                               Factory);
  }
  return std::make_unique<TBdxHeapDataFile>(PageManager, FileSystem, ClientHdl, FileName, Factory);
}

std::unique_ptr<TBdxDataFile> MakeDataFileFor(TBdxPageManager& PageManager,
                                              TqwFileSystem& FileSystem, int32_t ClientHdl,
                                              const std::u16string& FileName, bool ReadOnly,
                                              bool Exclusive, TBdxExpressionFactory* Factory) {
  std::unique_ptr<TBdxClientStorage> storage =
      TBdxDataFile::NewTableStorage(PageManager, FileSystem, ClientHdl, FileName);
  uint8_t first[4] = {};
  try {
    storage->Open(ReadOnly, Exclusive);
    std::unique_ptr<TBdxStoragePageSite> site = storage->CreatePageSite();
    site->LoadPage(0);
    // Only the first four bytes of page 0 are copied; the loaded page stays cached for the header
    // read that follows.
    site->CopyTo(0, first, 0, 4);
  } catch (const EBdxPageManager&) {
    // Opening the data file tells what failed.
    storage.reset();
  }
  std::unique_ptr<TBdxDataFile> file;
  // After a page manager failure the word is still zero, so a heap data file is made, and its Open
  // reports the failure.
  if (TBdxBPlusDataFile::IsBPlusDataFile(TqwMemory::ReadUInt32(first, 0))) {
    file =
        std::make_unique<TBdxBPlusDataFile>(PageManager, FileSystem, ClientHdl, FileName, Factory);
  } else {
    file =
        std::make_unique<TBdxHeapDataFile>(PageManager, FileSystem, ClientHdl, FileName, Factory);
  }
  // The opened storage is handed over only when opening succeeded; otherwise the data file opens
  // its own.
  if (storage) file->KeepOpenedStorage(std::move(storage), ReadOnly, Exclusive);
  return file;
}

}  // namespace brindex
