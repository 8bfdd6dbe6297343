// The grouped result table: made in a memory file system of its own, refilled from the
// intermediate result on every run, its errors handed on to the session.
#include "BdxGroupResultTable.h"

#include <vector>

#include "BdxError.h"

namespace brindex {

// FFiles and FOwnServices belong to this base, which the group result table lists before
// TBdxBaseTable. So the memory file system and the own services exist before the base table is
// built on them. The own services share only the session's handle and page manager.
TBdxGroupResultFiles::TBdxGroupResultFiles(TBdxServices& Session)
    : FSession(&Session), FOwnServices(Session.FSessionHdl, &Session.PageManager()) {
  FOwnServices.FDataFileSystem = &FFiles;
  // Case sensitivity, decimal character, station and blob block size follow the session, so values
  // stored here compare and convert as in the session's other tables.
  FOwnServices.FCaseSensitive = Session.FCaseSensitive;
  FOwnServices.FDecimalChar = Session.FDecimalChar;
  FOwnServices.FStation = Session.FStation;
  FOwnServices.DefBlobBlockSize = Session.DefBlobBlockSize;
  // Column definitions copied from base tables may carry expressions (defaults).
  FOwnServices.FOnCreateCalculation = Session.FOnCreateCalculation;
  FOwnServices.FOnCreateCondition = Session.FOnCreateCondition;
  // Errors recorded in the own services are logged to this object, whose Write passes them on to
  // the session.
  FOwnServices.LastError().SetLog(this);
}

// Each field of the own last error overwrites the session's last error before the entry goes to
// the session's log, so the session reports the table's error rather than an older one of its own.
void TBdxGroupResultFiles::Write(int Severity, std::string_view Title, std::string_view Text) {
  const TBdxLastError& from = FOwnServices.LastError();
  TBdxLastError& to = FSession->LastError();
  to.FLastErrorCode = from.FLastErrorCode;
  to.FLastErrorMsg = from.FLastErrorMsg;
  to.FLastErrorUnitName = from.FLastErrorUnitName;
  to.FLastErrorLine = from.FLastErrorLine;
  to.FLastErrorLineNo = from.FLastErrorLineNo;
  to.FLastErrorPos = from.FLastErrorPos;
  FSession->Write(Severity, Title, Text);
}

TBdxGroupResultTable::TBdxGroupResultTable(TBdxServices& Session, const std::u16string& Name,
                                           const TBdxColumnDefs& Columns)
    : TBdxGroupResultFiles(Session), TBdxBaseTable(FOwnServices) {
  Temporary = true;
  // The name gets the ".bdxt" extension; the file lives only in FFiles.
  SetFileName(Name + u".bdxt");
  TBdxTableDefs defs;
  defs.ColumnDefs = Columns;
  // The definitions hold just the given columns, so the file starts empty with one column per
  // result column.
  CheckSilent(NewFile(defs, 6, emNone));
}

TBdxGroupResultTable::~TBdxGroupResultTable() {
  // The files go with the memory file system: nothing needs to reach them.
  SetRights(0);
  Close();
}

// Only a positive block index means the source record holds a stored value. FieldNo is the same
// number in source and target, because Fill requires the columns to match one by one.
bool TBdxGroupResultTable::ReadStoreValue(TBdxRelation& Source, const uint8_t* Record, int FieldNo,
                                          TBdxBlobData& Value) {
  if (Source.GetBlockIdx(Record, FieldNo) <= 0) return false;
  Value.FieldNo = FieldNo;
  // The source column's type picks the reader: memo and blob read into the narrow buffer, wide
  // memo into the wide one. An empty value counts as none, so no blob entry is made for it.
  switch (Source.GetColumnDef(FieldNo).ColumnType()) {
    case ctMemo:
      CheckSilent(Source.ReadMemoString(Record, FieldNo, Value.AnsiData));
      return !Value.AnsiData.empty();
    case ctBlob:
      CheckSilent(Source.ReadBlobData(Record, FieldNo, Value.AnsiData));
      return !Value.AnsiData.empty();
    case ctWideMemo:
      CheckSilent(Source.ReadBlobDataWide(Record, FieldNo, Value.WideData));
      return !Value.WideData.empty();
    default:
      return false;
  }
}

void TBdxGroupResultTable::Fill(TBdxRelation& Source) {
  // All rows go first. A row that fails leaves the rows appended so far, which Execute's error
  // path clears again.
  CheckSilent(ClearDat());
  const int columns = GetColumnCount();
  // Only the count of columns is checked; the types may differ.
  if (Source.GetColumnCount() != columns) throw EBdxEngine(57);
  std::vector<uint8_t> from(static_cast<size_t>(Source.GetRecordSize()));
  std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
  TBdxBlobDataList blobs;
  const int32_t count = Source.GetRecordCount();
  // Rows are numbered from 1; a source with no rows leaves the table empty.
  for (int32_t row = 1; row <= count; ++row) {
    CheckSilent(Source.ReadRecord(row, from.data()));
    // Each target record is initialised again, so no value of the previous row stays in it.
    CheckSilent(InitRecord(record.data(), false));
    blobs.clear();
    for (int field = 1; field <= columns; ++field) {
      const int16_t type = GetColumnDef(field).ColumnType();
      if (!IsStoreColumnType(type)) {
        CopyField(Source, from.data(), field, record.data(), field);
        continue;
      }
      // A store column's value is written anew; the source's block reference means
      // nothing in this table.
      SetBlockIdx(record.data(), field, 0);
      // When the source column holds another type, the store column stays empty, with block index
      // 0.
      if (Source.GetColumnDef(field).ColumnType() != type) continue;
      TBdxBlobData value;
      if (ReadStoreValue(Source, from.data(), field, value)) blobs.push_back(std::move(value));
    }
    // The row's blob values go with the record, or nullptr when it has none; a negative result
    // raises an exception.
    if (AppendRecord(record.data(), blobs.empty() ? nullptr : &blobs) < 0) {
      throw EBdxEngine(9999);
    }
  }
}

}  // namespace brindex
