// INSERT, UPDATE and DELETE over a table of the session, through the table's write path
// (each change checks keys, constraints and locks there).
#include "BdxWriteCommands.h"

#include "BdxCollation.h"
#include "qwText.h"

namespace brindex {

namespace {

// Column references of the target may carry the table name in front: "t.c".
std::u16string ColumnPart(const std::u16string& Name, const std::u16string& TableName) {
  if (Name.size() > TableName.size() + 1 && Name[TableName.size()] == u'.' &&
      SameName(Name.substr(0, TableName.size()), TableName))
    return Name.substr(TableName.size() + 1);
  return Name;
}

}  // namespace

// --- write command ---

void TBdxWriteCommand::GetTouchedRelations(TBdxTouchedRelations& Touched) {
  if (FSubCommands) FSubCommands->GetTouchedRelations(Touched);
  TBdxRelationIdxSet reads = FUsedRelations;
  if (FTargetIdx > 0) {
    Touched.WriteSet.set(static_cast<size_t>(FTargetIdx));
    reads.reset(static_cast<size_t>(FTargetIdx));
  }
  Touched.ReadSet |= reads;
  Touched.WriteCount = static_cast<int>(Touched.WriteSet.count());
  Touched.ReadCount = static_cast<int>(Touched.ReadSet.count());
}

void TBdxWriteCommand::Unprepare() {
  TBdxDmlCommand::Unprepare();
  FTarget = nullptr;
  FTargetIdx = 0;
}

TBdxSqlPrepareContext TBdxWriteCommand::PrepareContext() const {
  TBdxSqlPrepareContext context;
  context.Sources = FContext->Sources();
  context.Options = tpoCaseInsensitive;
  context.OuterReferenceCallback = &TBdxCommand::CheckOuterReference;
  context.UserData = const_cast<TBdxWriteCommand*>(this);
  return context;
}

void TBdxWriteCommand::PrepareValue(TBdxExpression& Expression, int FieldNo) {
  // An untyped parameter that is the whole value takes the type of its column.
  auto* simple = dynamic_cast<TBdxSimpleFactor*>(Expression.SingleFactor());
  if (simple && simple->FType == sftParameter && simple->FVariables) {
    TBdxSqlVariable& variable = simple->FVariables->FindOrAdd(simple->FParameterName);
    if (!variable.FDataType || variable.FDataType->ColumnType() == ctNull) {
      variable.FDataType = FTarget->GetDataType(FieldNo)->GetNullableType(true);
      variable.FValue.InitValue();
    }
  }
  PrepareExpression(Expression, PrepareContext());
}

void TBdxWriteCommand::PrepareCondition(TBdxSearchCondition* Condition) {
  if (!Condition) return;
  TypeParametersByColumns(*Condition);
  PrepareSearchCondition(*Condition, PrepareContext());
}

int TBdxWriteCommand::ResolveColumn(const TBdxExpression& Column) const {
  TBdxFactor* factor = Column.SingleFactor();
  auto* simple = dynamic_cast<TBdxSimpleFactor*>(factor);
  std::u16string name = simple ? simple->FColumnNameOrLiteral : Column.GetSqlText();
  name = ColumnPart(name, FSqlCommand->FTableName);
  int fieldNo = FTarget->FindColumn(name);
  if (fieldNo <= 0) throw EBdxEngine(50, FormatArgs{name});
  return fieldNo;
}

void TBdxWriteCommand::AssignValue(TBdxExpression& Expression, int FieldNo, uint8_t* Record,
                                   TBdxBlobDataList& Blobs) {
  TBdxDataValue value;
  TBdxRelationIdxSet relations;
  CalculateExpression(Expression, value, relations);
  const TBdxDataType* type = Expression.FDataType;
  const TBdxColumnDef& column = FTarget->GetColumnDef(FieldNo);
  if (!IsStoreColumnType(column.ColumnType())) {
    FTarget->SetValue(Record, FieldNo, value, type);
    return;
  }
  // Memo and blob values travel beside the record; NULL (or an empty value) stores none.
  TBdxBlobData blob;
  blob.FieldNo = FieldNo;
  if (type && !value.IsEmpty() && !type->IsNull(value)) {
    if (column.ColumnType() == ctBlob) {
      if (type->ColumnType() == ctBlob) {
        std::vector<uint8_t> bytes = type->GetBytes(value);
        blob.AnsiData.assign(bytes.begin(), bytes.end());
      } else {
        std::u16string text;
        type->GetWideString(value, text);
        blob.AnsiData = Utf16ToUtf8(text);
      }
    } else {
      std::u16string text;
      type->GetWideString(value, text);
      if (column.ColumnType() == ctWideMemo)
        blob.WideData = std::move(text);
      else
        blob.AnsiData = TBdxCollation::Get(column.CollationName()).Encode(text);
    }
  }
  FTarget->SetBlockIdx(Record, FieldNo, 0);
  for (TBdxBlobData& existing : Blobs)
    if (existing.FieldNo == FieldNo) {
      existing = std::move(blob);
      return;
    }
  Blobs.push_back(std::move(blob));
}

std::vector<int32_t> TBdxWriteCommand::MatchingRecords(TBdxSearchCondition* Condition) {
  std::vector<int32_t> records;
  TBdxSqlBufferRowSource* source = FContext->FindSource(FTargetIdx);
  std::vector<uint8_t> buffer(static_cast<size_t>(FTarget->GetRecordSize()));
  int32_t recNo = FTarget->GetFirstRecordNo();
  for (; recNo > 0; recNo = FTarget->GetNextRecordNo(recNo)) {
    if (Condition) {
      int16_t read = FTarget->ReadRecord(recNo, buffer.data());
      if (read < 0) throw FTarget->Services().CreateLastErrorExc();
      source->SetRecord(recNo, buffer.data());
      if (!EvaluateSearchCondition(*Condition)) continue;
    }
    records.push_back(recNo);
  }
  if (recNo < 0 && recNo != -19) throw FTarget->Services().CreateLastErrorExc();
  return records;
}

int16_t TBdxWriteCommand::OpenTarget() {
  int16_t result = TBdxDmlCommand::OpenTables();
  if (result < 0) return result;
  FTargetIdx = UsedRltnIdx(FSqlCommand->FTableName);
  FTarget = FCatalog->GetRelation(FTargetIdx);
  if (!FTarget) return Services().SetLastError(88, FormatArgs{FSqlCommand->FTableName});
  return 0;
}

// --- INSERT ---

int16_t TBdxInsertCommand::SplitCommands() {
  auto& insert = static_cast<TBdxSqlInsertCommand&>(*FSqlCommand);
  if (insert.FSourceQuery)
    return Services().SetLastError(187, FormatArgs{std::string("INSERT with a query")});
  return TBdxWriteCommand::SplitCommands();
}

void TBdxInsertCommand::PrepareTree(TBdxSqlVariableList&) {
  auto& insert = static_cast<TBdxSqlInsertCommand&>(*FSqlCommand);
  FFieldNos.clear();
  if (insert.FColumns.empty()) {
    for (int fieldNo = 1; fieldNo <= FTarget->GetColumnCount(); ++fieldNo)
      FFieldNos.push_back(fieldNo);
  } else {
    for (const auto& column : insert.FColumns) FFieldNos.push_back(ResolveColumn(*column));
  }
  if (insert.FValues.size() > FFieldNos.size()) throw EBdxEngine(150);
  if (insert.FValues.size() < FFieldNos.size()) throw EBdxEngine(57);
  for (size_t i = 0; i < insert.FValues.size(); ++i) PrepareValue(*insert.FValues[i], FFieldNos[i]);
}

int32_t TBdxInsertCommand::Execute() {
  auto& insert = static_cast<TBdxSqlInsertCommand&>(*FSqlCommand);
  FRecord.resize(static_cast<size_t>(FTarget->GetRecordSize()));
  uint8_t* record = FRecord.data();
  // The defaults first, then the values given, then the columns computed from them.
  int16_t init = FTarget->InitRecord(record, true);
  if (init >= 0) init = FTarget->BerechneFormeln(record, clpInitialization);
  if (init < 0) return init;
  TBdxBlobDataList blobs;
  int32_t assigned = Guarded([&] {
    for (size_t i = 0; i < insert.FValues.size(); ++i)
      AssignValue(*insert.FValues[i], FFieldNos[i], record, blobs);
    return 0;
  });
  if (assigned < 0) return assigned;
  int16_t computed = FTarget->BerechneFormeln(record, clpAppending | clpUpdating);
  if (computed < 0) return computed;
  int32_t recNo = FTarget->AppendRecord(record, &blobs);
  return recNo < 0 ? recNo : 1;
}

// --- UPDATE ---

int16_t TBdxUpdateCommand::SplitCommands() {
  auto& update = static_cast<TBdxSqlUpdateCommand&>(*FSqlCommand);
  for (const auto& subQuery : update.FSubQueries)
    if (subQuery)
      return Services().SetLastError(187, FormatArgs{std::string("UPDATE with a sub-query")});
  return TBdxWriteCommand::SplitCommands();
}

void TBdxUpdateCommand::PrepareTree(TBdxSqlVariableList&) {
  auto& update = static_cast<TBdxSqlUpdateCommand&>(*FSqlCommand);
  FFieldNos.clear();
  for (const auto& column : update.FColumns) FFieldNos.push_back(ResolveColumn(*column));
  for (size_t i = 0; i < update.FExpressions.size() && i < FFieldNos.size(); ++i)
    if (update.FExpressions[i]) PrepareValue(*update.FExpressions[i], FFieldNos[i]);
  PrepareCondition(update.FSearchCondition.get());
}

int32_t TBdxUpdateCommand::Execute() {
  auto& update = static_cast<TBdxSqlUpdateCommand&>(*FSqlCommand);
  if (FTarget->GetRecordCount() == 0) return 0;
  std::vector<int32_t> records;
  int32_t found = Guarded([&] {
    records = MatchingRecords(update.FSearchCondition.get());
    return 0;
  });
  if (found < 0) return found;
  TBdxSqlBufferRowSource* source = FContext->FindSource(FTargetIdx);
  const size_t size = static_cast<size_t>(FTarget->GetRecordSize());
  std::vector<uint8_t> original(size);
  FRecord.resize(size);
  int32_t updated = 0;
  for (int32_t recNo : records) {
    int16_t read = FTarget->ReadRecord(recNo, original.data());
    if (read < 0) return read;
    if (FTarget->CheckEdit(recNo, nullptr) < 0) return -31;
    FRecord = original;
    source->SetRecord(recNo, original.data());
    TBdxBlobDataList blobs;
    int32_t assigned = Guarded([&] {
      for (size_t i = 0; i < FFieldNos.size(); ++i)
        AssignValue(*update.FExpressions[i], FFieldNos[i], FRecord.data(), blobs);
      return 0;
    });
    if (assigned >= 0) assigned = FTarget->BerechneFormeln(FRecord.data(), clpUpdating);
    if (assigned < 0) {
      FTarget->EndEdit(recNo);
      return -25;
    }
    int16_t written = FTarget->ReplaceRecord(FRecord.data(), original.data(), recNo, &blobs);
    FTarget->EndEdit(recNo);
    if (written < 0) return -25;
    ++updated;
  }
  return updated;
}

// --- DELETE ---

void TBdxDeleteCommand::PrepareTree(TBdxSqlVariableList&) {
  PrepareCondition(static_cast<TBdxSqlDeleteCommand&>(*FSqlCommand).FSearchCondition.get());
}

int32_t TBdxDeleteCommand::Execute() {
  auto& command = static_cast<TBdxSqlDeleteCommand&>(*FSqlCommand);
  std::vector<int32_t> records;
  int32_t found = Guarded([&] {
    records = MatchingRecords(command.FSearchCondition.get());
    return 0;
  });
  if (found < 0) return found;
  // From the last to the first: a deletion moves only records that were visited already.
  FRecord.resize(static_cast<size_t>(FTarget->GetRecordSize()));
  int32_t deleted = 0;
  for (auto recNo = records.rbegin(); recNo != records.rend(); ++recNo) {
    int16_t result = FTarget->ReadRecord(*recNo, FRecord.data());
    if (result >= 0) result = FTarget->DeleteRecord(FRecord.data(), *recNo);
    if (result < 0) return deleted > 0 ? deleted : -60;
    ++deleted;
  }
  return deleted;
}

}  // namespace brindex
