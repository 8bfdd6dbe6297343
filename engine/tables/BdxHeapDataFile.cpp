// The heap data file: header reading and writing, records by position, the page-count
// rule (the storage holds exactly the pages of the header and the records).
#include "BdxHeapDataFile.h"

#include <algorithm>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

TBdxHeapDataFile::~TBdxHeapDataFile() {
  ReleaseStorage();
}

// Header bytes plus every live record: a 4096-byte header and 10 records of 100 bytes give 5096.
int64_t TBdxHeapDataFile::GetStorageSize() {
  return FFileOffset + static_cast<int64_t>(FFileSize) * FRecordSize;
}

int32_t TBdxHeapDataFile::MaxRecordCount() const {
  if (FRecordSize <= 0) return 0;
  // Records that fit between the header and kMaxTableFileSize, clamped to the int32 record-count
  // range; a record size of zero or below allows none.
  const int64_t fit = (kMaxTableFileSize - FFileOffset) / FRecordSize;
  return static_cast<int32_t>(std::clamp<int64_t>(fit, 0, 2147483647));
}

void TBdxHeapDataFile::Open(bool ReadOnly, bool Exclusive, TqwCryptor* Cryptor,
                            TBdxTableDefs& Defs) {
  // Closing first means a reopen starts with no storage and no leftover header state.
  Close();
  UseCryptor(Cryptor);
  OpenStorage(ReadOnly, Exclusive);
  try {
    const int64_t fileSize = FStorage->Size();
    // The header is read in whole tiles as far as it is needed (most headers are two
    // tiles), growing by at most 64 KB a step, never past the end of the file.
    auto fetch = [this, fileSize](std::vector<uint8_t>& bytes, size_t needed) {
      constexpr int64_t tile = 8192;
      const int64_t held = static_cast<int64_t>(bytes.size());
      // Needed is rounded up to whole 8192-byte tiles, and the buffer at least doubles, by no more
      // than 64 KB, on each call. The first fetch of 4529 reads 8192 bytes, and a later need of
      // 9000 with 8192 held reads up to 16384. Every read is capped at the file size.
      const int64_t tiles = (static_cast<int64_t>(needed) + tile - 1) / tile * tile;
      const int64_t want = std::min<int64_t>(
          fileSize, std::max<int64_t>(tiles, held + std::min<int64_t>(held, 65536)));
      // With nothing left to read, the reader's own check then raises 134.
      if (want <= static_cast<int64_t>(bytes.size())) return;
      const size_t have = bytes.size();
      bytes.resize(static_cast<size_t>(want));
      ReadBytes(static_cast<int64_t>(have), bytes.data() + have, bytes.size() - have, *FHeaderPage);
    };
    std::vector<uint8_t> start;
    fetch(start, 4529);
    TBdxHeaderReader reader(std::move(start), fetch);
    ReadTableHeader(reader, *FCryptor, TableName(), *FFactory, FHeader, Defs);
    // The header's record count must be non-negative and its records must end inside the file, or
    // the header counts as corrupt.
    if (FHeader.RecordCount < 0 ||
        FHeader.HeaderSize + static_cast<int64_t>(FHeader.RecordCount) * FHeader.RecordSize >
            fileSize) {
      throw EBdxEngine(134);
    }
    FLevel = FHeader.Level;
    FRecordSize = FHeader.RecordSize;
    FFileOffset = FHeader.HeaderSize;
    FFileSize = FHeader.RecordCount;
    FNextRecordId = FHeader.NextRecordId;
    FIndexNames = FHeader.IndexNames;
    FRecordIdPosition = FHeader.RecordIdPosition;
    FBerList = FHeader.Ranges;
    // One record of scratch space, where WriteRecord encrypts a copy so the caller's buffer stays
    // plain.
    FCipherBuffer.assign(static_cast<size_t>(FRecordSize), 0);
  } catch (...) {
    Close();
    throw;
  }
}

void TBdxHeapDataFile::NewFile(int Level, TqwCryptor* Cryptor, const TBdxTableDefs& Defs) {
  Close();
  const TBdxColumnDefs& columns = Defs.ColumnDefs;
  // Definitions and collation are checked before CreateNewFile, so an invalid table leaves no file
  // behind.
  CheckNewTable(Level, columns);
  header::CheckCollationForLevel(Defs.CollationName, Level, TableName());
  CreateNewFile(Level, Cryptor);
  try {
    StartHeader(Level, columns);
    FHeader.Ranges = FBerList;
    std::vector<uint8_t> bytes = WriteTableHeader(FHeader, *FCryptor, Defs);
    FLevel = Level;
    FRecordSize = FHeader.RecordSize;
    FFileOffset = FHeader.HeaderSize;
    FFileSize = 0;
    FNextRecordId = FHeader.NextRecordId;
    FRecordIdPosition = FHeader.RecordIdPosition;
    FCipherBuffer.assign(static_cast<size_t>(FRecordSize), 0);
    WriteBytes(0, bytes.data(), bytes.size(), *FHeaderPage);
    // Writes the count 0 and sizes the storage to the header pages alone.
    StoreRecordCount();
    Flush();
  } catch (const EBdxEngine&) {
    if (FStorage) FStorage->Undo();
    Close();
    FFileSystem.DeleteFile(FFileName);
    throw;
  } catch (const Exception&) {
    if (FStorage) FStorage->Undo();
    Close();
    FFileSystem.DeleteFile(FFileName);
    throw EBdxEngine(3, FFileName);
  }
}

void TBdxHeapDataFile::StoreRecordCount() {
  uint8_t bytes[4];
  TqwMemory::WriteInt32(bytes, 0, FFileSize);
  WriteBytes(FHeader.RecordCountOffset, bytes, 4, *FHeaderPage);
  const int64_t end = GetStorageSize();
  // The page count is the end offset rounded up to whole pages: an end of exactly two pages keeps
  // 2, and one byte more gives 3. Dropping records therefore shrinks the storage as well.
  FStorage->SetPageCount(static_cast<int32_t>((end - 1) / kTablePageSize + 1));
}

void TBdxHeapDataFile::ReadRecordCount() {
  uint8_t bytes[4];
  ReadBytes(FHeader.RecordCountOffset, bytes, 4, *FHeaderPage);
  const int32_t count = TqwMemory::ReadInt32(bytes, 0);
  if (count < 0 || FFileOffset + static_cast<int64_t>(count) * FRecordSize > FStorage->Size()) {
    throw EBdxEngine(134);
  }
  FFileSize = count;
}

void TBdxHeapDataFile::Clear() {
  FFileSize = 0;
  try {
    StoreRecordCount();
  } catch (const EBdxPageManager&) {
    throw EBdxEngine(3, FFileName);
  }
}

void TBdxHeapDataFile::Undo() {
  if (!FStorage) return;
  FStorage->Undo();
  // Rolling back or reloading the storage can change the count on disk, so the cached count is
  // read again and checked.
  ReadRecordCount();
}

void TBdxHeapDataFile::Invalidate() {
  if (!FStorage) return;
  FStorage->Invalidate();
  ReadRecordCount();
}

void TBdxHeapDataFile::ReadRecord(int32_t RecNo, uint8_t* Buffer) {
  // Only numbers 1 to the record count are readable; decryption then works in place on the
  // caller's buffer.
  if (RecNo < 1 || RecNo > FFileSize) throw EBdxEngine(kRecordNotFoundCode);
  ReadBytes(RecordOffset(RecNo), Buffer, static_cast<size_t>(FRecordSize), *FPage);
  if (CiphersRecords()) FCryptor->Encryption()->DecryptBlock(Buffer, FRecordSize);
}

int32_t TBdxHeapDataFile::WriteRecord(int32_t RecNo, const uint8_t* Buffer) {
  if (RecNo < 1 || !FStorage) return -3;
  const uint8_t* bytes = Buffer;
  if (CiphersRecords()) {
    std::memcpy(FCipherBuffer.data(), Buffer, static_cast<size_t>(FRecordSize));
    FCryptor->Encryption()->EncryptBlock(FCipherBuffer.data(), FRecordSize);
    bytes = FCipherBuffer.data();
  }
  try {
    WriteBytes(RecordOffset(RecNo), bytes, static_cast<size_t>(FRecordSize), *FPage);
  } catch (const EBdxPageManager&) {
    return -3;
  }
  return 0;
}

int32_t TBdxHeapDataFile::InsertRecord(const uint8_t* RecBuffer) {
  if (!CanAppend()) return -59;
  // The new record goes into slot count + 1. The count is raised only after the write succeeds,
  // and it is put back if the header cannot be updated. The result is the new record number.
  const int32_t result = WriteRecord(FFileSize + 1, RecBuffer);
  if (result < 0) return result;
  ++FFileSize;
  try {
    StoreRecordCount();
  } catch (const EBdxPageManager&) {
    --FFileSize;
    return -3;
  }
  return FFileSize;
}

int32_t TBdxHeapDataFile::DeleteRecord(int32_t /*RecNo*/) {
  // Only the count drops, which cuts the last slot's bytes from the storage, whatever RecNo says.
  if (FFileSize <= 0) return kNoRecord;
  --FFileSize;
  try {
    StoreRecordCount();
  } catch (const EBdxPageManager&) {
    ++FFileSize;
    return -3;
  }
  return 0;
}

}  // namespace brindex
