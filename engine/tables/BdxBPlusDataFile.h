// The B+ data file: a table whose records are the items of a B+ tree ordered by their
// record id (the first column), so that a record's number is its id and records can be
// removed from the middle. The header format is documented in BdxBPlusDataFile.cpp.
#pragma once

#include <memory>
#include <vector>

#include "BdxBPlusTree.h"
#include "BdxDataFile.h"

namespace brindex {

constexpr uint32_t kBPlusDataFileMagic = 20012002;  // 0x01315BE2

// Orders records by the signed 32-bit record id in their first four bytes.
class TBdxRecordIdComparer : public TBdxItemComparer {
 public:
  int Compare(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize) override;
};

class TBdxBPlusDataFile : public TBdxDataFile {
 public:
  using TBdxDataFile::TBdxDataFile;
  ~TBdxBPlusDataFile() override;

  // Whether a first word read from a table file marks a B+ data file.
  static bool IsBPlusDataFile(uint32_t FirstWord) { return FirstWord == kBPlusDataFileMagic; }
  // The largest record the tree's 4096-byte pages take.
  static int32_t MaxRecordSize();

  bool GetCanDelete() override { return true; }
  int64_t GetStorageSize() override;
  // The number of records, counted from the tree when the file is opened and kept in
  // step with every insertion and deletion.
  int32_t GetRecordCount() override { return FRecordCount; }
  int64_t IndexNamesOffset() override { return 33; }
  int32_t IndexNamesSize() override { return 4502; }
  int64_t RecordCountOffset() override { return 0; }
  int64_t NextRecordIdOffset() override { return 6; }

  // Raises as TBdxDataFile::Open; EBdxEngine 124 when the magic is not the B+ one.
  void Open(bool ReadOnly, bool Exclusive, TqwCryptor* Cryptor, TBdxTableDefs& Defs) override;
  // Raises EBdxEngine 117 below level 6 ("B+ data file"), when the first column is not a
  // record id ("First column must be a record id") or when the record is too large for
  // the tree's pages ("Record size").
  void NewFile(int Level, TqwCryptor* Cryptor, const TBdxTableDefs& Defs) override;
  void Close() override;
  void Clear() override;
  void Flush() override;
  void Undo() override;
  void Invalidate() override;

  bool CanAppend() override { return FRecordCount < 2147483647; }
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  void ReadRecord(int32_t RecNo, uint8_t* Buffer) override;
  // Replaces the record with id RecNo (the buffer's id is set to RecNo), or adds it when
  // there is none; -3 on failure, the old record then kept.
  int32_t WriteRecord(int32_t RecNo, const uint8_t* Buffer) override;
  // Inserts the record under its id (a new id when it holds none); the id, -30 when a
  // record with that id exists, -3 on failure.
  int32_t InsertRecord(const uint8_t* RecBuffer) override;
  // -19 when there is no record with that id.
  int32_t DeleteRecord(int32_t RecNo) override;

  TBdxBPlusTree* Tree() const { return FTree.get(); }
  int32_t ReservedPages() const { return FReservedPages; }

 protected:
  // Inserts one item (a stored record) into the tree; false when its id is taken.
  virtual bool InsertItem(const uint8_t* Item);

 private:
  // The id of the item found by a tree search into FTempItem, or -19.
  int32_t ItemId(int Result);
  // Makes a probe item holding only the record id.
  const uint8_t* Probe(int32_t RecordId);
  void MakeTree();
  void CountRecords();
  // The record with the id in its first four bytes, enciphered behind the id.
  const uint8_t* StoredForm(const uint8_t* Record);

  std::unique_ptr<TBdxBPlusTree> FTree;
  TBdxRecordIdComparer FComparer;
  std::vector<uint8_t> FTempItem;
  std::vector<uint8_t> FCipherItem;
  uint8_t FProbe[4] = {};
  int32_t FRecordCount = 0;
  int32_t FReservedPages = 1;
};

// The data file of an existing table file, not opened yet: a B+ data file when the file's
// first word is the B+ magic, else a heap data file (also when the file cannot be read;
// opening then reports it).
std::unique_ptr<TBdxDataFile> MakeDataFileFor(TBdxPageManager& PageManager,
                                              TqwFileSystem& FileSystem, int32_t ClientHdl,
                                              const std::u16string& FileName,
                                              TBdxExpressionFactory* Factory = nullptr);
// The same for a data file that is opened next with these flags: the file is opened
// through the page manager to read that word (its first tile stays cached for the
// header), and the data file's Open takes that storage over.
std::unique_ptr<TBdxDataFile> MakeDataFileFor(TBdxPageManager& PageManager,
                                              TqwFileSystem& FileSystem, int32_t ClientHdl,
                                              const std::u16string& FileName, bool ReadOnly,
                                              bool Exclusive, TBdxExpressionFactory* Factory);

}  // namespace brindex
