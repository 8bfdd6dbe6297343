// The read-only view of a database that bdxdump works on: a container file or a
// directory of table files, one table's data file (heap or B+) and, on demand, its memo
// and blob stores; an encrypted table's files are read through its cipher.
#pragma once

#include <memory>
#include <string>

#include "BdxBlobFile.h"
#include "BdxDataFile.h"
#include "qwFileSystem.h"

namespace bdxdump {

class DumpDatabase {
 public:
  // Opens the database at Path (UTF-8) read-only and the table's data file with
  // Password. Raises brindex::Exception (engine errors among them) when it cannot.
  DumpDatabase(const std::string& Path, const std::string& Table, const std::string& Password);
  ~DumpDatabase();

  brindex::TBdxDataFile& Data() { return *FData; }
  const brindex::TBdxTableDefs& Defs() const { return FDefs; }
  // The stores, opened on first use; null when the table has none.
  brindex::TBdxMemoFile* Memo();
  brindex::TBdxBlobFile* Blob();
  // The store of a memo, blob or wide memo column.
  brindex::TBdxBlockedBinaryFile* StoreFor(int16_t ColumnType);
  // A client storage (not opened) for an index file of the table, enciphered as the
  // table's index files are.
  std::unique_ptr<brindex::TBdxClientStorage> IndexStorage(const std::u16string& FileName);
  // The table file's name without its extension.
  const std::u16string& BaseName() const { return FBaseName; }

 private:
  std::unique_ptr<brindex::TBdxClientStorage> StoreStorage(const char16_t* Extension);
  brindex::TBdxEncryption* RecordCipher();

  brindex::TBdxPageManager FManager;
  std::unique_ptr<brindex::TqwFileSystem> FFileSystem;
  brindex::TqwCryptor FCryptor;
  std::u16string FBaseName;  // the table file's name without extension
  std::unique_ptr<brindex::TBdxDataFile> FData;
  brindex::TBdxTableDefs FDefs;
  std::unique_ptr<brindex::TBdxMemoFile> FMemo;
  std::unique_ptr<brindex::TBdxBlobFile> FBlob;
  bool FMemoTried = false;
  bool FBlobTried = false;
};

}  // namespace bdxdump
