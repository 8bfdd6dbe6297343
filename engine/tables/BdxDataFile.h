// The data file of a table: its header (counters, index names, definitions) and its
// records, kept in a page storage. TBdxDataFile is the abstract organisation; the heap
// data file (BdxHeapDataFile.h) is the one every table of this system uses.
//
// States: made closed (level -1); Open or NewFile opens it; Close (and the destructor)
// closes it. Changes stay in the page cache until Flush writes them; Undo drops them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxDefinitions.h"
#include "BdxPageMan.h"
#include "BdxTableHeader.h"
#include "qwCrypt.h"

namespace brindex {

// The result of the record-number walks when there is no such record (-19).
constexpr int32_t kNoRecord = -19;
constexpr int32_t kTablePageSize = 4096;
// Page numbers are 32-bit: a table file addresses at most this many bytes (8 TiB).
constexpr int64_t kMaxTableFileSize = int64_t{2147483647} * kTablePageSize;

class TBdxDataFile {
 public:
  // FileName is the table file's name within FileSystem. Factory compiles stored
  // expressions (null: the default, which keeps them as text).
  TBdxDataFile(TBdxPageManager& PageManager, TqwFileSystem& FileSystem, int32_t ClientHdl,
               std::u16string FileName, TBdxExpressionFactory* Factory = nullptr);
  virtual ~TBdxDataFile();
  TBdxDataFile(const TBdxDataFile&) = delete;
  TBdxDataFile& operator=(const TBdxDataFile&) = delete;

  bool IsOpen() { return GetIsOpen(); }
  int Version() const { return FLevel; }
  int32_t RecordCount() { return GetRecordCount(); }
  int64_t StorageSize() { return GetStorageSize(); }
  bool CanDelete() { return GetCanDelete(); }
  const std::u16string& FileName() const { return FFileName; }
  // The file name without directory and ".bdxt" / ".dat".
  std::u16string TableName() const;
  int32_t RecordSize() const { return FRecordSize; }
  int32_t RecordIdPosition() const { return FRecordIdPosition; }
  // The header as last read or written (method code, block size, layout).
  const TBdxHeaderInfo& HeaderInfo() const { return FHeader; }
  TqwCryptor& Cryptor() { return *FCryptor; }
  std::vector<std::u16string>& IndexNames() { return FIndexNames; }

  virtual bool GetCanDelete() = 0;
  virtual bool GetIsOpen();
  virtual int64_t GetStorageSize() = 0;
  virtual int32_t GetRecordCount() = 0;
  // Where the header's fields lie (per level; 0 when the header has none).
  virtual int64_t IndexNamesOffset() = 0;
  virtual int32_t IndexNamesSize() { return 4502; }
  virtual int64_t RecordCountOffset() = 0;
  virtual int64_t NextRecordIdOffset() = 0;

  // Opens the file and reads the header into Defs. Cryptor (not owned, must outlive the
  // file; null for none) carries the key and receives the table's method. Raises
  // EBdxEngine: 37/1 when the file cannot be opened, 124, 134, 38, 138 for the header.
  virtual void Open(bool ReadOnly, bool Exclusive, TqwCryptor* Cryptor, TBdxTableDefs& Defs) = 0;
  // Creates the file (which must not exist: 72) with the header of Level for Defs, and
  // flushes it. Raises 117 for a method or a collation the level cannot keep, 186 for an
  // unusable key (also a protection key below level 4 whose ';' lies beyond its tenth
  // character),
  // 3 when the file cannot be created; a failed creation leaves no file behind.
  virtual void NewFile(int Level, TqwCryptor* Cryptor, const TBdxTableDefs& Defs) = 0;
  virtual void Close();
  virtual void Clear() = 0;
  virtual void Truncate() {}
  // Writes the changed pages (EBdxEngine 3 when that fails).
  virtual void Flush();
  // Drops the unflushed changes.
  virtual void Undo();
  // Whether there are unflushed changes.
  bool IsModified() const { return FStorage && FStorage->IsModified(); }
  // Drops cached pages (another process changed the file) and rereads the counters.
  virtual void Invalidate() = 0;
  virtual void UpdateDir();

  virtual bool CanAppend() = 0;
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Reads RecordSize bytes (deciphered). EBdxEngine 19 for no such record, 2 when the
  // storage cannot be read.
  virtual void ReadRecord(int32_t RecNo, uint8_t* Buffer) = 0;
  // 0 when written; -3 for a record number below 1 or a failed write.
  virtual int32_t WriteRecord(int32_t RecNo, const uint8_t* Buffer) = 0;
  // The new record's number, or a negative result.
  virtual int32_t InsertRecord(const uint8_t* RecBuffer) = 0;
  virtual int32_t DeleteRecord(int32_t RecNo) = 0;

  // The index names of the header area (in memory: IndexNames()).
  virtual void ReadIndexNames();
  virtual void WriteIndexNames();
  virtual void DeleteIndexName(int IndexNo);

  // Record ids, through the header's next record id. ObtainNewRecordId raises EBdxEngine
  // 171 when the ids are used up (the next id would pass 2,147,483,647) or the stored
  // next id is negative.
  int32_t ObtainNewRecordId();
  void RevokeRecordId(int32_t RecordId);
  // The value a new file starts with (a record-id column's start value overrides it).
  void SetNextRecordId(int32_t RecordId) { FNextRecordId = RecordId; }
  int32_t ReadNextRecordId();
  void WriteNextRecordId(int32_t RecordId);

  // Hands Open a storage of this file opened already with these flags (MakeDataFileFor
  // opens it to tell the kind of file), so that the file is opened once. An Open with
  // other flags closes it and opens its own.
  void KeepOpenedStorage(std::unique_ptr<TBdxClientStorage> Storage, bool ReadOnly, bool Exclusive);
  // A storage of a table file with page size 4096, not opened yet.
  static std::unique_ptr<TBdxClientStorage> NewTableStorage(TBdxPageManager& PageManager,
                                                            TqwFileSystem& FileSystem,
                                                            int32_t ClientHdl,
                                                            const std::u16string& FileName);

 protected:
  // Bytes at a position of the storage. Reading raises EBdxEngine 2; writing creates
  // pages (zero-filled) beyond the end and raises EBdxPageManager on failure, also for
  // bytes beyond kMaxTableFileSize.
  void ReadBytes(int64_t Offset, void* Buffer, size_t Count, TBdxStoragePageSite& Site);
  void WriteBytes(int64_t Offset, const void* Buffer, size_t Count, TBdxStoragePageSite& Site);
  // Opens or creates the storage with page size 4096 and makes the page sites.
  void OpenStorage(bool ReadOnly, bool Exclusive);

  void CreateStorage();
  void ReleaseStorage();
  void UseCryptor(TqwCryptor* Cryptor) { FCryptor = Cryptor ? Cryptor : &FOwnCryptor; }
  // The checks every new table passes first: a known level (134), then a column count and
  // record size the format holds (59).
  static void CheckNewTable(int Level, const TBdxColumnDefs& Columns);
  // Takes the cipher (186 when the key cannot serve the method), refuses an existing file
  // (72) and creates the storage.
  void CreateNewFile(int Level, TqwCryptor* Cryptor);
  // A fresh header of the level with the index names and the first record id.
  void StartHeader(int Level, const TBdxColumnDefs& Columns);
  // Whether records are transformed by the table cipher.
  bool CiphersRecords() const;

  TBdxPageManager& FPageManager;
  TqwFileSystem& FFileSystem;
  int32_t FClientHdl;
  std::u16string FFileName;
  TBdxExpressionFactory* FFactory;
  int FLevel = -1;
  std::unique_ptr<TBdxClientStorage> FStorage;
  std::unique_ptr<TBdxStoragePageSite> FPage;         // records
  std::unique_ptr<TBdxStoragePageSite> FHeaderPage;   // header fields
  std::unique_ptr<TBdxClientStorage> FOpenedStorage;  // for the next Open, with its flags
  bool FOpenedReadOnly = false;
  bool FOpenedExclusive = false;
  TqwCryptor* FCryptor;
  TqwCryptor FOwnCryptor;
  std::vector<std::u16string> FIndexNames;
  int32_t FNextRecordId = 0;
  int32_t FRecordSize = 0;
  int32_t FRecordIdPosition = -1;
  TBdxHeaderInfo FHeader;
};

}  // namespace brindex
