// Opening a database read-only for bdxdump.
#include "DumpDatabase.h"

#include <filesystem>

#include "BdxBPlusDataFile.h"
#include "BdxError.h"
#include "qwCompoundFile.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace bdxdump {

using namespace brindex;

namespace {

bool EndsWithNoCase(const std::u16string& Text, const std::u16string& Suffix) {
  // The name must be strictly longer than the suffix, so a table named just ".dat" keeps its full
  // name. SameName compares the two without regard to case.
  return Text.size() > Suffix.size() && SameName(Text.substr(Text.size() - Suffix.size()), Suffix);
}

}  // namespace

DumpDatabase::DumpDatabase(const std::string& Path, const std::string& Table,
                           const std::string& Password) {
  // Client 1 is the same client number passed to MakeDataFileFor and to every TBdxClientStorage
  // below.
  FManager.RegisterClient(1, 40960);
  std::error_code error;
  // The error_code overloads do not throw, so a path that cannot be examined ends up in "not
  // found".
  if (std::filesystem::is_directory(Path, error)) {
    FFileSystem = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(Path));
  } else if (std::filesystem::exists(Path, error)) {
    auto container = std::make_unique<TqwCompoundFileIntf>(Utf8ToUtf16(Path));
    container->SetReadOnly(true);
    container->Open();
    FFileSystem = std::move(container);
  } else {
    throw Exception("database \"" + Path + "\" not found");
  }
  std::u16string table = Utf8ToUtf16(Table);
  std::u16string fileName = table;
  // "orders.DAT" is opened as given with base name "orders". For "orders", orders.dat is used only
  // when orders.bdxt is missing and orders.dat exists; otherwise orders.bdxt is the name that the
  // open and its error report.
  if (EndsWithNoCase(table, u".bdxt") || EndsWithNoCase(table, u".dat")) {
    FBaseName = table.substr(0, table.rfind(u'.'));
  } else {
    FBaseName = table;
    fileName = table + u".bdxt";
    if (!FFileSystem->FileExists(fileName) && FFileSystem->FileExists(table + u".dat")) {
      fileName = table + u".dat";
    }
  }
  // The key must be set before Open, which receives the cryptor.
  FCryptor.SetKey(Utf8ToUtf16(Password));
  FData = MakeDataFileFor(FManager, *FFileSystem, 1, fileName);
  FData->Open(true, false, &FCryptor, FDefs);
}

// The stores and the data file are released before Close, so none of them still reads from the
// file system when it closes.
DumpDatabase::~DumpDatabase() {
  FMemo.reset();
  FBlob.reset();
  FData.reset();
  if (FFileSystem) FFileSystem->Close();
}

TBdxEncryption* DumpDatabase::RecordCipher() {
  const TqwEncryptionMethod method = FCryptor.EncryptionMethod();
  // No cipher for unencrypted or protection-only tables, so their stores and index tiles are read
  // as they are.
  return method == emNone || method == emProtection ? nullptr : FCryptor.Encryption();
}

std::unique_ptr<TBdxClientStorage> DumpDatabase::StoreStorage(const char16_t* Extension) {
  auto storage = std::make_unique<TBdxClientStorage>(FManager, *FFileSystem, 1);
  storage->FName = FBaseName + Extension;
  return storage;
}

std::unique_ptr<TBdxClientStorage> DumpDatabase::IndexStorage(const std::u16string& FileName) {
  // A table whose cipher transforms records enciphers the tiles of its index files.
  auto storage = std::make_unique<TBdxClientStorage>(FManager, *FFileSystem, 1,
                                                     RecordCipher() ? &FCryptor : nullptr);
  storage->FName = FileName;
  return storage;
}

TBdxMemoFile* DumpDatabase::Memo() {
  // Opening is tried once. A missing or failing memo file leaves FMemo null, and later calls
  // return null without trying again.
  if (!FMemoTried) {
    FMemoTried = true;
    auto memo = std::make_unique<TBdxMemoFile>(StoreStorage(u".bdxm"));
    // Version and cipher are set before Open, because the store is read at the data file's level.
    memo->SetVersion(static_cast<int16_t>(FData->Version()));
    memo->SetEncryption(RecordCipher());
    if (FFileSystem->FileExists(FBaseName + u".bdxm") && memo->Open(true, false) == 0) {
      FMemo = std::move(memo);
    }
  }
  return FMemo.get();
}

TBdxBlobFile* DumpDatabase::Blob() {
  if (!FBlobTried) {
    FBlobTried = true;
    auto blob = std::make_unique<TBdxBlobFile>(StoreStorage(u".bdxb"));
    blob->SetVersion(static_cast<int16_t>(FData->Version()));
    blob->SetEncryption(RecordCipher());
    if (FFileSystem->FileExists(FBaseName + u".bdxb") && blob->Open(true, false) == 0) {
      FBlob = std::move(blob);
    }
  }
  return FBlob.get();
}

TBdxBlockedBinaryFile* DumpDatabase::StoreFor(int16_t ColumnType) {
  if (ColumnType == ctMemo) return Memo();
  // Wide memo values live in the blob store, not in the memo store.
  if (ColumnType == ctBlob || ColumnType == ctWideMemo) return Blob();
  return nullptr;
}

}  // namespace bdxdump
