// The heap data file: the header, then a flat array of fixed-size records addressed by
// position. Record n lies at FFileOffset + (n - 1) * RecordSize; every slot from 1 to the
// record count is a live record (no markers, no free list). Deleting removes the last
// slot: the base table moves the last record into the deleted one first.
#pragma once

#include "BdxDataFile.h"

namespace brindex {

class TBdxHeapDataFile : public TBdxDataFile {
 public:
  using TBdxDataFile::TBdxDataFile;
  ~TBdxHeapDataFile() override;

  bool GetCanDelete() override { return false; }
  int64_t GetStorageSize() override;
  int32_t GetRecordCount() override { return FFileSize; }
  int64_t IndexNamesOffset() override { return FHeader.IndexNamesOffset; }
  int32_t IndexNamesSize() override { return FHeader.IndexNamesSize; }
  int64_t RecordCountOffset() override { return FHeader.RecordCountOffset; }
  int64_t NextRecordIdOffset() override { return FHeader.NextRecordIdOffset; }

  void Open(bool ReadOnly, bool Exclusive, TqwCryptor* Cryptor, TBdxTableDefs& Defs) override;
  void NewFile(int Level, TqwCryptor* Cryptor, const TBdxTableDefs& Defs) override;
  void Clear() override;
  void Undo() override;
  void Invalidate() override;

  // Below the most records that the record count and the page numbers can address.
  bool CanAppend() override { return FFileSize < MaxRecordCount(); }
  // The record count limit: 2,147,483,647, or fewer when that many records of this size
  // would end beyond kMaxTableFileSize.
  int32_t MaxRecordCount() const;
  int32_t GetFirstRecordNo() override { return FFileSize > 0 ? 1 : kNoRecord; }
  int32_t GetNextRecordNo(int32_t RecNo) override {
    return RecNo < FFileSize ? RecNo + 1 : kNoRecord;
  }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return RecNo >= 2 ? RecNo - 1 : kNoRecord; }
  int32_t GetLastRecordNo() override { return FFileSize > 0 ? FFileSize : kNoRecord; }
  void ReadRecord(int32_t RecNo, uint8_t* Buffer) override;
  int32_t WriteRecord(int32_t RecNo, const uint8_t* Buffer) override;
  int32_t InsertRecord(const uint8_t* RecBuffer) override;
  // Removes the last record (RecNo is not used); -19 when there is none.
  int32_t DeleteRecord(int32_t RecNo) override;

  int64_t FileOffset() const { return FFileOffset; }
  const std::vector<TBdxBerRange>& BerList() const { return FBerList; }
  void SetBerList(std::vector<TBdxBerRange> Value) { FBerList = std::move(Value); }

 private:
  int64_t RecordOffset(int32_t RecNo) const {
    return FFileOffset + static_cast<int64_t>(RecNo - 1) * FRecordSize;
  }
  // Writes the record count into the header and fits the storage to the records.
  void StoreRecordCount();
  void ReadRecordCount();

  int32_t FFileSize = 0;  // the record count
  int64_t FFileOffset = 0;
  std::vector<TBdxBerRange> FBerList;
  std::vector<uint8_t> FCipherBuffer;
};

}  // namespace brindex
