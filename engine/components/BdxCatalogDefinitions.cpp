// The catalog's part in the SQL engine's data definition: creating a table file with its
// stores, restructuring a table by copying its rows into a table of the new definitions,
// deleting a table with all its files, and write locks over sets of relations.
#include <algorithm>

#include "BdxBaseTable.h"
#include "BdxCatalog.h"
#include "BdxCollation.h"
#include "BdxSqlNode.h"
#include "qwText.h"

namespace brindex {

namespace {

// The files of the table whose table file is FileName: the table file, its stores and
// its index files ("<base>.*" and "<base>!*"), as the data file system lists them.
std::vector<std::u16string> TableFiles(TqwFileSystem& FileSystem, const std::u16string& FileName) {
  std::u16string base = FileName.substr(0, FileName.rfind(u'.'));
  std::vector<std::u16string> files;
  TqwFindFileRec search;
  bool found = FileSystem.FindFirstFile(u"*.*", qwAttr::AnyFile, search);
  while (found) {
    const std::u16string& name = search.Name;
    bool dir = (search.Attr & qwAttr::Directory) != 0;
    if (!dir && name.size() > base.size() && SameName(name.substr(0, base.size()), base) &&
        (name[base.size()] == u'.' || name[base.size()] == u'!'))
      files.push_back(name);
    found = FileSystem.FindNextFile(search);
  }
  FileSystem.FindFileClose(search);
  return files;
}

// Reads column FromField of a record of From and stores it in column ToField of a record
// of To, converting the value; memo and blob values go to Blobs.
void CarryValue(TBdxBaseTable& From, const uint8_t* Source, int FromField, TBdxBaseTable& To,
                uint8_t* Dest, int ToField, TBdxBlobDataList& Blobs) {
  const int16_t fromType = From.GetColumnDef(FromField).ColumnType();
  const int16_t toType = To.GetColumnDef(ToField).ColumnType();
  if (IsStoreColumnType(fromType) || IsStoreColumnType(toType)) {
    TBdxBlobData blob;
    blob.FieldNo = ToField;
    if (IsStoreColumnType(fromType) && From.GetBlockIdx(Source, FromField) == 0) return;
    std::u16string text;
    if (fromType == ctBlob) {
      std::string bytes;
      if (From.ReadBlobData(Source, FromField, bytes) < 0)
        throw From.Services().CreateLastErrorExc();
      if (toType == ctBlob) {
        blob.AnsiData = std::move(bytes);
        Blobs.push_back(std::move(blob));
        return;
      }
      text = Utf8ToUtf16(bytes);
    } else if (IsStoreColumnType(fromType)) {
      if (From.ReadMemoText(Source, FromField, text) < 0)
        throw From.Services().CreateLastErrorExc();
    } else {
      if (From.IsNull(Source, FromField)) return;
      text = From.GetAsStringW(Source, FromField);
    }
    if (toType == ctWideMemo) {
      blob.WideData = std::move(text);
    } else if (toType == ctMemo) {
      blob.AnsiData = TBdxCollation::Get(To.GetColumnDef(ToField).CollationName()).Encode(text);
    } else if (toType == ctBlob) {
      blob.AnsiData = Utf16ToUtf8(text);
    } else {
      To.SetAsStringW(Dest, ToField, text);
      return;
    }
    Blobs.push_back(std::move(blob));
    return;
  }
  TBdxDataValue value;
  From.GetValue(Source, FromField, value);
  To.SetValue(Dest, ToField, value, From.GetDataType(FromField));
}

}  // namespace

uint32_t TBdxCatalog::SqlOpenRights() const {
  return (FDeepFlush ? rgtSecureFlush : 0) | (FExclusive ? rgtExclusive : 0);
}

int16_t TBdxCatalog::WaitWriteFiles(const TBdxRelationIdxSet& Set) {
  std::vector<int> begun;
  for (int index = 1; index <= kMaxRelations; ++index) {
    if (!Set.test(static_cast<size_t>(index)) || !GetRelation(index)) continue;
    int16_t result = GetRelation(index)->BeginWrite(true);
    if (result < 0) {
      for (auto it = begun.rbegin(); it != begun.rend(); ++it) GetRelation(*it)->EndWrite();
      return result;
    }
    begun.push_back(index);
  }
  return 0;
}

int16_t TBdxCatalog::EndWriteFiles(const TBdxRelationIdxSet& Set) {
  int16_t first = 0;
  for (int index = kMaxRelations; index >= 1; --index) {
    if (!Set.test(static_cast<size_t>(index)) || !GetRelation(index)) continue;
    int16_t result = GetRelation(index)->EndWrite();
    if (result < 0 && first == 0) first = result;
  }
  return first;
}

int16_t TBdxCatalog::CreateTable(const TBdxTableSpec& Spec) {
  if (!IsOpen()) return FServices->SetLastError(9999, FormatArgs{});
  if (FReadOnly) return FServices->SetLastError(37, FormatArgs{Spec.Name});
  if (FindRltnIdx(Spec.Name) != 0) return FServices->SetLastError(35, FormatArgs{Spec.Name});
  TqwFileSystem* fileSystem = FServices->DetermineFileSystem(u"");
  if (!fileSystem) return FServices->SetLastError(37, FormatArgs{Spec.Name});
  const std::u16string fileName = Spec.Name + u".bdxt";
  if (fileSystem->FileExists(fileName) || fileSystem->FileExists(Spec.Name + u".dat"))
    return FServices->SetLastError(71, FormatArgs{Spec.Name});
  {
    TBdxBaseTable table(*FServices);
    table.SetFileName(fileName);
    table.SetKey(Spec.Password);
    int16_t result = table.NewFile(Spec.Defs, Spec.Level, Spec.EncryptionMethod);
    if (result < 0) return result;
    result = table.Close();
    if (result < 0) return result;
  }
  int index = OpenTable(Spec.Name, Spec.Password, false, false, rgtNewTable);
  return index < 0 ? static_cast<int16_t>(index) : 0;
}

int16_t TBdxCatalog::RestructureTable(int Index, const TBdxTableSpec& Spec,
                                      const TBdxCarryOver& CarryOver) {
  auto* old = dynamic_cast<TBdxBaseTable*>(GetRelation(Index));
  if (!old) return FServices->SetLastError(88, FormatArgs{Spec.Name});
  TqwFileSystem* fileSystem = old->FileSystem();
  const std::u16string oldFile = old->FileName();
  const std::u16string base = oldFile.substr(0, oldFile.rfind(u'.'));
  const std::u16string newBase = base + u"_$restructure";
  for (const std::u16string& stale : TableFiles(*fileSystem, newBase + u".bdxt"))
    fileSystem->DeleteFile(stale);

  // The user indexes to make again, by name, specification and uniqueness.
  struct TIndex {
    std::u16string Name, Spec;
    bool Unique;
  };
  std::vector<TIndex> indexes;
  for (int indexNo = old->GetFirstIndexNo(); indexNo <= old->GetLastIndexNo(); ++indexNo) {
    TBdxIndexFile* file = old->GetIndexFile(indexNo);
    if (!file) continue;
    std::u16string name = old->GetRealIndexName(indexNo);
    if (old->GetIndexKind(name) != tikUser) continue;
    try {
      if (old->CheckIndexOpen(indexNo) < 0) continue;
      indexes.push_back({name, old->GetIndexSpecification(indexNo, true, false, 0, false),
                         old->GetIndexFile(indexNo)->IndexDef().IsUnique});
    } catch (const std::exception&) {
    }
  }

  int16_t result = 0;
  {
    TBdxBaseTable table(*FServices);
    table.SetFileName(newBase + u".bdxt");
    table.SetKey(Spec.Password);
    result = table.NewFile(Spec.Defs, Spec.Level, Spec.EncryptionMethod);
    if (result < 0) return result;
    std::vector<uint8_t> source(static_cast<size_t>(old->GetRecordSize()));
    std::vector<uint8_t> dest(static_cast<size_t>(table.GetRecordSize()));
    try {
      for (int32_t recNo = old->GetFirstRecordNo(); recNo > 0;
           recNo = old->GetNextRecordNo(recNo)) {
        if (old->ReadRecord(recNo, source.data()) < 0) throw FServices->CreateLastErrorExc();
        if (table.InitRecord(dest.data(), true) < 0) throw FServices->CreateLastErrorExc();
        TBdxBlobDataList blobs;
        for (size_t column = 0; column < CarryOver.size(); ++column) {
          if (CarryOver[column] <= 0) continue;
          CarryValue(*old, source.data(), CarryOver[column], table, dest.data(),
                     static_cast<int>(column) + 1, blobs);
        }
        if (table.AppendRecord(dest.data(), &blobs) < 0) throw FServices->CreateLastErrorExc();
      }
    } catch (const std::exception& error) {
      result = FServices->SetLastError(error);
    }
    table.Close();
  }
  if (result < 0) {
    for (const std::u16string& file : TableFiles(*fileSystem, newBase + u".bdxt"))
      fileSystem->DeleteFile(file);
    return result;
  }
  // Swap the files: the old table goes, the new one takes its names.
  const std::u16string key = Spec.Password;
  result = TryCloseRelation(Index, true, true);
  if (result < 0) return result;
  for (const std::u16string& file : TableFiles(*fileSystem, oldFile)) fileSystem->DeleteFile(file);
  for (const std::u16string& file : TableFiles(*fileSystem, newBase + u".bdxt"))
    fileSystem->RenameFile(file, base + file.substr(newBase.size()));
  int index = OpenTable(Spec.Name, key, false, false, rgtNewTable);
  if (index < 0) return static_cast<int16_t>(index);
  auto* table = dynamic_cast<TBdxBaseTable*>(GetRelation(index));
  for (const TIndex& item : indexes)
    table->CreateUserIndex(item.Name, item.Spec, nullptr, table->GetCapacity(), item.Unique);
  FServices->ClearLastError();
  return 0;
}

int16_t TBdxCatalog::DeleteTable(int Index) {
  auto* table = dynamic_cast<TBdxBaseTable*>(GetRelation(Index));
  if (!table) return FServices->SetLastError(88, FormatArgs{DecimalText(Index)});
  TqwFileSystem* fileSystem = table->FileSystem();
  const std::u16string fileName = table->FileName();
  int16_t result = TryCloseRelation(Index, true, true);
  if (result < 0) return result;
  for (const std::u16string& file : TableFiles(*fileSystem, fileName))
    if (!fileSystem->DeleteFile(file)) return FServices->SetLastError(37, FormatArgs{file});
  return 0;
}

}  // namespace brindex
