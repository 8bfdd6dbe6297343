// INSERT, UPDATE and DELETE over a table of the session, through the table's write path
// (each change checks keys, constraints and locks there).
#include "BdxWriteCommands.h"

#include <algorithm>

#include "BdxCollation.h"
#include "BdxQueryCommand.h"
#include "BdxQueryExecPlan.h"
#include "BdxQueryRating.h"
#include "qwText.h"

namespace brindex {

namespace {

// Column references of the target may carry the table name in front: "t.c".
std::u16string ColumnPart(const std::u16string& Name, const std::u16string& TableName) {
  // Needs at least one character after the dot, and the prefix must match under SameName. Example:
  // with table "t", "t.c" gives "c", while "t." and "tx.c" come back unchanged.
  if (Name.size() > TableName.size() + 1 && Name[TableName.size()] == u'.' &&
      SameName(Name.substr(0, TableName.size()), TableName))
    return Name.substr(TableName.size() + 1);
  return Name;
}

// The number of members of a set, found by stepping from member to member: a statement
// writes one table or two, and a bit count without the processor's own instruction
// would add up all four words of both sets on every execution.
int MemberCount(const TBdxRelationIdxSet& Set) {
  int count = 0;
  // _Find_first and _Find_next are libstdc++ extensions of std::bitset that answer size() once no
  // set bit follows, so each member is counted exactly once.
  for (size_t index = Set._Find_first(); index < Set.size(); index = Set._Find_next(index))
    ++count;
  return count;
}

}  // namespace

// --- write command ---

void TBdxWriteCommand::GetTouchedRelations(TBdxTouchedRelations& Touched) {
  // The sub-commands' relations are added to the same sets first, so an INSERT ... SELECT also
  // locks what its query reads.
  if (FSubCommands) FSubCommands->GetTouchedRelations(Touched);
  TBdxRelationIdxSet reads = FUsedRelations;
  // An index of 0 means the target is not open. Otherwise the target is moved from the read set to
  // the write set so that it is locked only once.
  if (FTargetIdx > 0) {
    Touched.WriteSet.set(static_cast<size_t>(FTargetIdx));
    reads.reset(static_cast<size_t>(FTargetIdx));
  }
  Touched.ReadSet |= reads;
  // The counts are recomputed from the accumulated sets, so they cover every command gathered so
  // far, not only this one.
  Touched.WriteCount = MemberCount(Touched.WriteSet);
  Touched.ReadCount = MemberCount(Touched.ReadSet);
}

void TBdxWriteCommand::Unprepare() {
  TBdxDmlCommand::Unprepare();
  FTarget = nullptr;
  FTargetIdx = 0;
}

TBdxSqlPrepareContext TBdxWriteCommand::PrepareContext() const {
  TBdxSqlPrepareContext context;
  context.Sources = FContext->Sources();
  context.Services = &Services();
  context.Options = tpoCaseInsensitive;
  context.OuterReferenceCallback = &TBdxCommand::CheckOuterReference;
  // Passing this as UserData lets the outer-reference callback find this command.
  context.UserData = const_cast<TBdxWriteCommand*>(this);
  return context;
}

void TBdxWriteCommand::PrepareValue(TBdxExpression& Expression, int FieldNo) {
  // An untyped parameter that is the whole value takes the type of its column.
  auto* simple = dynamic_cast<TBdxSimpleFactor*>(Expression.SingleFactor());
  // Only a parameter that is the whole value is typed from its column; a parameter inside a larger
  // expression keeps whatever type it has.
  if (simple && simple->FType == sftParameter && simple->FVariables) {
    TBdxSqlVariable& variable = simple->FVariables->FindOrAdd(simple->FParameterName);
    // A parameter that already has a non-null type keeps it. The value is reset because it no
    // longer matches the new type.
    if (!variable.FDataType || variable.FDataType->ColumnType() == ctNull) {
      variable.FDataType = FTarget->GetDataType(FieldNo)->GetNullableType(true);
      variable.FValue.InitValue();
    }
  }
  PrepareExpression(Expression, PrepareContext());
}

void TBdxWriteCommand::PrepareCondition(TBdxSearchCondition* Condition) {
  if (!Condition) return;
  // Parameters compared with columns are typed before the condition is prepared, so the
  // preparation sees their types.
  TypeParametersByColumns(*Condition);
  PrepareSearchCondition(*Condition, PrepareContext());
}

std::u16string TBdxWriteCommand::TargetColumnName(const TBdxExpression& Column) const {
  TBdxFactor* factor = Column.SingleFactor();
  auto* simple = dynamic_cast<TBdxSimpleFactor*>(factor);
  // When the column is not a simple factor, its SQL text is used as the name.
  return ColumnPart(simple ? simple->FColumnNameOrLiteral : Column.GetSqlText(),
                    FSqlCommand->FTableName);
}

int TBdxWriteCommand::ResolveColumn(const TBdxExpression& Column) const {
  const std::u16string name = TargetColumnName(Column);
  int fieldNo = FTarget->FindColumn(name);
  // A name the target does not have throws engine error 50 carrying that name.
  if (fieldNo <= 0) throw EBdxEngine(50, FormatArgs{name});
  return fieldNo;
}

void TBdxWriteCommand::AssignValue(TBdxExpression& Expression, int FieldNo, uint8_t* Record,
                                   TBdxBlobDataList& Blobs) {
  TBdxDataValue value;
  TBdxRelationIdxSet relations;
  CalculateExpression(Expression, value, relations);
  // The expression's own type goes along, so the target converts the value to the column's type.
  StoreValue(value, Expression.FDataType, FieldNo, Record, Blobs);
}

void TBdxWriteCommand::StoreValue(const TBdxDataValue& Value, const TBdxDataType* Type, int FieldNo,
                                  uint8_t* Record, TBdxBlobDataList& Blobs) {
  const TBdxColumnDef& column = FTarget->GetColumnDef(FieldNo);
  // Only memo and blob columns take the path below; every other column is written into the record
  // itself.
  if (!IsStoreColumnType(column.ColumnType())) {
    FTarget->SetValue(Record, FieldNo, Value, Type);
    return;
  }
  // Memo and blob values travel beside the record; NULL (or an empty value) stores none.
  TBdxBlobData blob;
  blob.FieldNo = FieldNo;
  // A missing type, an empty value or NULL leaves the entry without data.
  if (Type && !Value.IsEmpty() && !Type->IsNull(Value)) {
    if (column.ColumnType() == ctBlob) {
      // A blob column takes a blob's bytes unchanged. Any other value goes in as the UTF-8 form of
      // its text.
      if (Type->ColumnType() == ctBlob) {
        std::vector<uint8_t> bytes = Type->GetBytes(Value);
        blob.AnsiData.assign(bytes.begin(), bytes.end());
      } else {
        std::u16string text;
        Type->GetWideString(Value, text);
        blob.AnsiData = Utf16ToUtf8(text);
      }
    } else {
      std::u16string text;
      Type->GetWideString(Value, text);
      // A wide memo keeps UTF-16; a narrow memo is encoded through the column's collation.
      if (column.ColumnType() == ctWideMemo)
        blob.WideData = std::move(text);
      else
        blob.AnsiData = TBdxCollation::Get(column.CollationName()).Encode(text);
    }
  }
  // The record's block reference is set to 0, so the field's data is carried only by the entry in
  // Blobs.
  FTarget->SetBlockIdx(Record, FieldNo, 0);
  // Each field has at most one entry, and a later assignment to the same field replaces the
  // earlier one. Example: SET m = 'a', m = 'b' stores 'b'.
  for (TBdxBlobData& existing : Blobs)
    if (existing.FieldNo == FieldNo) {
      existing = std::move(blob);
      return;
    }
  Blobs.push_back(std::move(blob));
}

void TBdxWriteCommand::ReadStoredValue(TBdxRelation& Relation, const uint8_t* Buffer, int FieldNo,
                                       TBdxDataValue& Value, const TBdxDataType*& Type) {
  Type = Relation.GetDataType(FieldNo);
  const int16_t code = Type->ColumnType();
  if (!IsStoreColumnType(code)) {
    Relation.GetValue(Buffer, FieldNo, Value);
    return;
  }
  // Memo and blob columns hold a block reference: their values are read from the store.
  if (Relation.GetBlockIdx(Buffer, FieldNo) <= 0) {
    Type = GetNullType();
    Type->SetNull(Value);
    return;
  }
  int16_t result;
  if (code == ctWideMemo) {
    std::u16string text;
    result = Relation.ReadMemoText(Buffer, FieldNo, text);
    Type = GetDataType(ctWideMemo, true, 6);
    Type->SetWideString(Value, text);
  } else if (code == ctMemo) {
    std::string text;
    result = Relation.ReadMemoString(Buffer, FieldNo, text);
    // The memo type carries the collation name of the source column.
    Type = GetStringType(ctMemo, 0, Relation.GetColumnDef(FieldNo).CollationName(), true, 6);
    Type->SetAnsiString(Value, text);
  } else {
    std::string bytes;
    result = Relation.ReadBlobData(Buffer, FieldNo, bytes);
    Type = GetDataType(ctBlob, true, 6);
    Type->SetBytes(Value, bytes.data(), bytes.size());
  }
  // The read result is checked only after the value has been set. A negative result is thrown as
  // its positive code: a result of -12 becomes EBdxEngine(12).
  if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result));
}

std::vector<int32_t> TBdxWriteCommand::MatchingRecords(TBdxSearchCondition* Condition) {
  std::vector<int32_t> records;
  // Without a condition every record matches, in record order. -19 ends the walk normally; any
  // other negative number throws the last error.
  if (!Condition) {
    int32_t recNo = FTarget->GetFirstRecordNo();
    for (; recNo > 0; recNo = FTarget->GetNextRecordNo(recNo)) records.push_back(recNo);
    if (recNo < 0 && recNo != -19) throw FTarget->Services().CreateLastErrorExc();
    return records;
  }
  // The records are walked the way a query over the table alone would walk them: through
  // the index and key range that the condition's rating chooses, else in record order.
  TBdxQuerySource walker(*FTarget, FTargetIdx);
  TBdxQueryExecutionPlan plan(*FCatalog);
  plan.BeginBuild({&walker});
  plan.AddRelation(FTargetIdx);
  plan.EndBuild();
  std::vector<TBdxTableRating> ratings{{FTargetIdx, {}}};
  std::vector<std::unique_ptr<TBdxExpression>> bounds;  // the key bounds the rating made
  RateCondition(Condition, ratings, PrepareContext(), bounds);
  // Only bounds that do not change from record to record delimit a key range.
  std::erase_if(ratings[0].Fields,
                [](const TBdxFieldRating& Field) { return Field.OtherRltnIdx != 0; });
  TBdxIndexChoice choice = ChooseIndex(*FTarget, ratings[0], false);
  // A negative IndexNo means no index suits the condition, and the plan walks in record order.
  if (choice.IndexNo >= 0)
    plan.SetIndexRange(FTargetIdx, choice.IndexNo, choice.Reverse, std::move(choice.Levels));
  TBdxSqlBufferRowSource* source = FContext->FindSource(FTargetIdx);
  plan.Initialize();
  while (plan.FindNext()) {
    // The command's row source for the target is pointed at each record, so the condition's column
    // references read that record.
    source->SetRecord(walker.GetRecordNo(), walker.Buffer());
    if (EvaluateSearchCondition(*Condition)) records.push_back(walker.GetRecordNo());
  }
  // Sorted into record order whichever index was walked; DELETE depends on that order when it
  // deletes from the last record back.
  std::sort(records.begin(), records.end());
  return records;
}

int16_t TBdxWriteCommand::OpenTarget() {
  // The target is looked up only after OpenTables succeeds; a name that resolves to no relation
  // answers error 88.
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
  // The sub-command list is built only once, so a later split reuses the existing copy of the
  // source query.
  if (insert.FSourceQuery && !FSubCommands) {
    // The source query runs first as a query of its own into a static result.
    FSubCommands = std::make_unique<TBdxCommandList>();
    TBdxCommand* query = FSubCommands->AddSqlCommand(FCatalog, insert.FSourceQuery->CreateCopy());
    if (query) query->SetRequestedCursorType(0);
  }
  return TBdxWriteCommand::SplitCommands();
}

void TBdxInsertCommand::PrepareTree(TBdxSqlVariableList&) {
  auto& insert = static_cast<TBdxSqlInsertCommand&>(*FSqlCommand);
  FFieldNos.clear();
  // Without a column list, every column of the target is filled in order, from 1 to the column
  // count.
  if (insert.FColumns.empty()) {
    for (int fieldNo = 1; fieldNo <= FTarget->GetColumnCount(); ++fieldNo)
      FFieldNos.push_back(fieldNo);
  } else {
    FUnknownColumn.clear();
    for (const auto& column : insert.FColumns) {
      // With a source query an unknown column is not thrown here. It shows up as a field number of
      // 0 or below and is reported as error 50 when the command executes, whereas VALUES throws
      // through ResolveColumn at once.
      const int fieldNo = insert.FSourceQuery ? FTarget->FindColumn(TargetColumnName(*column))
                                              : ResolveColumn(*column);
      // Only the first unknown name is kept for the message.
      if (fieldNo <= 0 && FUnknownColumn.empty()) FUnknownColumn = TargetColumnName(*column);
      FFieldNos.push_back(fieldNo);
    }
  }
  size_t values = insert.FValues.size();
  if (insert.FSourceQuery) {
    TBdxRelation* result = SourceResult();
    if (!result) throw EBdxEngine(187, FormatArgs{std::string("INSERT with this query")});
    values = static_cast<size_t>(result->GetColumnCount());
  }
  // Example: INSERT INTO t (a, b) VALUES (1, 2, 3) gives 3 values for 2 fields and throws 150; a
  // single value would throw 57.
  if (values > FFieldNos.size()) throw EBdxEngine(150);
  if (values < FFieldNos.size()) throw EBdxEngine(57);
  // Only VALUES expressions are prepared here; rows from a source query are typed as they are
  // read.
  for (size_t i = 0; i < insert.FValues.size(); ++i) PrepareValue(*insert.FValues[i], FFieldNos[i]);
}

TBdxRelation* TBdxInsertCommand::SourceResult() const {
  if (!FSubCommands || FSubCommands->Count() == 0) return nullptr;
  // The source query is the only sub-command, so it is item 0.
  return FCatalog->GetRelation(FSubCommands->Items(0).GetResultRltnIdx());
}

int16_t TBdxInsertCommand::NewRecord(uint8_t* Record) {
  // The defaults first, then the values given, then the columns computed from them.
  int16_t init = FTarget->InitRecord(Record, true);
  if (init >= 0) init = FTarget->BerechneFormeln(Record, clpInitialization);
  return init;
}

int32_t TBdxInsertCommand::Execute() {
  auto& insert = static_cast<TBdxSqlInsertCommand&>(*FSqlCommand);
  if (insert.FSourceQuery) return CopySourceRows();
  FRecord.resize(static_cast<size_t>(FTarget->GetRecordSize()));
  uint8_t* record = FRecord.data();
  int16_t init = NewRecord(record);
  if (init < 0) return init;
  TBdxBlobDataList blobs;
  // A negative answer stops the insert before anything is appended.
  int32_t assigned = Guarded([&] {
    for (size_t i = 0; i < insert.FValues.size(); ++i)
      AssignValue(*insert.FValues[i], FFieldNos[i], record, blobs);
    return 0;
  });
  if (assigned < 0) return assigned;
  // Computed columns are calculated again after the given values, so that they can use them.
  int16_t computed = FTarget->BerechneFormeln(record, clpAppending | clpUpdating);
  if (computed < 0) return computed;
  int32_t recNo = FTarget->AppendRecord(record, &blobs);
  // A successful insert of VALUES always counts one row; the new record number is not returned.
  return recNo < 0 ? recNo : 1;
}

int32_t TBdxInsertCommand::CopySourceRows() {
  if (!FUnknownColumn.empty()) {
    Services().SetLastError(50, FormatArgs{FUnknownColumn});
    // An unknown column from PrepareTree is reported here, with error 50 set and -10 returned.
    return -10;
  }
  // The source query runs again on every execution, and its whole result is copied.
  int32_t executed = FSubCommands->Execute();
  if (executed < 0) return executed;
  TBdxRelation* result = SourceResult();
  if (!result) return Services().SetLastError(88, FormatArgs{std::string("INSERT source")});
  FRecord.resize(static_cast<size_t>(FTarget->GetRecordSize()));
  std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
  int32_t copied = 0;
  int32_t rowNo = result->GetFirstRecordNo();
  for (; rowNo > 0; rowNo = result->GetNextRecordNo(rowNo)) {
    int16_t read = result->ReadRecord(rowNo, row.data());
    if (read < 0) return read;
    int16_t init = NewRecord(FRecord.data());
    if (init < 0) return init;
    TBdxBlobDataList blobs;
    int32_t assigned = Guarded([&] {
      for (size_t i = 0; i < FFieldNos.size(); ++i) {
        TBdxDataValue value;
        const TBdxDataType* type = nullptr;
        // Source columns map to target fields by position: column i+1 of the result goes to
        // FFieldNos[i].
        ReadStoredValue(*result, row.data(), static_cast<int>(i) + 1, value, type);
        StoreValue(value, type, FFieldNos[i], FRecord.data(), blobs);
      }
      return 0;
    });
    if (assigned < 0) return assigned;
    int16_t computed = FTarget->BerechneFormeln(FRecord.data(), clpAppending | clpUpdating);
    if (computed < 0) return computed;
    int32_t recNo = FTarget->AppendRecord(FRecord.data(), &blobs);
    // Rows appended before a failure stay in the table, and the error code is returned instead of
    // the count.
    if (recNo < 0) return recNo;
    ++copied;
  }
  // -19 means the end of the result; any other negative number is returned as it is.
  if (rowNo < 0 && rowNo != -19) return rowNo;
  return copied;
}

// --- UPDATE ---

int16_t TBdxUpdateCommand::SplitCommands() {
  auto& update = static_cast<TBdxSqlUpdateCommand&>(*FSqlCommand);
  if (!FSubCommands) {
    // FSubQueryOf maps each SET position to its sub-command, or -1 for a plain expression.
    // Example: SET a = 1, b = (SELECT ...), c = (SELECT ...) gives {-1, 0, 1}.
    FSubQueryOf.assign(update.FSubQueries.size(), -1);
    for (size_t i = 0; i < update.FSubQueries.size(); ++i) {
      if (!update.FSubQueries[i]) continue;
      if (!FSubCommands) FSubCommands = std::make_unique<TBdxCommandList>();
      auto* query = static_cast<TBdxQueryCommand*>(
          FSubCommands->AddSqlCommand(FCatalog, update.FSubQueries[i]->CreateCopy()));
      query->SetRequestedCursorType(0);
      // Columns of the updated table that the sub-query names are read from the record
      // being updated.
      query->Query().SetOuterReferenceCallback(&TBdxUpdateCommand::TargetReference, this);
      FSubQueryOf[i] = FSubCommands->Count() - 1;
    }
  }
  return TBdxWriteCommand::SplitCommands();
}

bool TBdxUpdateCommand::TargetReference(void* UserData, const std::u16string& ColumnName,
                                        TBdxSqlVariable*& Variable) {
  auto* command = static_cast<TBdxUpdateCommand*>(UserData);
  TBdxRelation* target = command->FTarget;
  // The callback may run before OpenTarget has set FTarget, so the table is opened here by name.
  if (!target) {
    // Sub-queries are set up before the target: open it as OpenTables will.
    TBdxSqlCatalog& catalog = *command->FCatalog;
    int index = catalog.TryOpenTable(command->FSqlCommand->FTableName, {}, false, true,
                                     15 | catalog.SqlOpenRights());
    target = index > 0 ? catalog.GetRelation(index) : nullptr;
  }
  if (!target) return false;
  int fieldNo = target->FindColumn(ColumnPart(ColumnName, command->FSqlCommand->FTableName));
  if (fieldNo <= 0) return false;
  TTargetReference reference;
  // Each reference owns its variable inside FTargetReferences, while the sub-query keeps only the
  // raw pointer, so clearing the list invalidates those pointers.
  reference.Variable = std::make_unique<TBdxSqlVariable>(ColumnName);
  // The variable takes the nullable form of the column's type, so that NULL column values can be
  // assigned.
  reference.Variable->FDataType = target->GetDataType(fieldNo)->GetNullableType(true);
  reference.FieldNo = fieldNo;
  Variable = reference.Variable.get();
  command->FTargetReferences.push_back(std::move(reference));
  return true;
}

void TBdxUpdateCommand::PrepareTree(TBdxSqlVariableList&) {
  auto& update = static_cast<TBdxSqlUpdateCommand&>(*FSqlCommand);
  FFieldNos.clear();
  for (const auto& column : update.FColumns) FFieldNos.push_back(ResolveColumn(*column));
  // Positions whose expression is null belong to sub-queries and are skipped; the bound on
  // FFieldNos keeps the index inside the column list.
  for (size_t i = 0; i < update.FExpressions.size() && i < FFieldNos.size(); ++i)
    if (update.FExpressions[i]) PrepareValue(*update.FExpressions[i], FFieldNos[i]);
  for (size_t i = 0; i < FSubQueryOf.size(); ++i) {
    if (FSubQueryOf[i] < 0) continue;
    TBdxRelation* result =
        FCatalog->GetRelation(FSubCommands->Items(FSubQueryOf[i]).GetResultRltnIdx());
    // Each sub-query needs a result with at least one column, or error 57 is thrown.
    if (!result || result->GetColumnCount() < 1) throw EBdxEngine(57);
  }
  PrepareCondition(update.FSearchCondition.get());
}

void TBdxUpdateCommand::Unprepare() {
  TBdxWriteCommand::Unprepare();
  // The references are dropped on unprepare; the next preparation adds them again through
  // TargetReference.
  FTargetReferences.clear();
}

int32_t TBdxUpdateCommand::RunSubQueries(const uint8_t* Record) {
  for (TTargetReference& reference : FTargetReferences) {
    TBdxDataValue stored;
    // The referenced columns of the record being updated are copied into their variables before
    // the sub-queries run. A null Record is passed only when there are no references, so this loop
    // does not run then.
    FTarget->GetValue(Record, reference.FieldNo, stored);
    reference.Variable->FDataType->Assign(reference.Variable->FValue, stored,
                                          FTarget->GetDataType(reference.FieldNo));
  }
  // Every sub-query runs on each call, including those that read no column of the target.
  for (int i = 0; FSubCommands && i < FSubCommands->Count(); ++i) {
    int32_t result = FSubCommands->Items(i).Execute();
    if (result < 0) return result;
  }
  return 0;
}

void TBdxUpdateCommand::AssignSubQuery(int Index, uint8_t* Record, TBdxBlobDataList& Blobs) {
  // The first column of the only row; no row gives NULL, more than one row is an error (as
  // for a scalar sub-query anywhere else).
  TBdxRelation& result =
      *FCatalog->GetRelation(FSubCommands->Items(FSubQueryOf[Index]).GetResultRltnIdx());
  // Example: no row gives NULL, one row gives its first column, and two rows throw error 135.
  if (result.GetRecordCount() > 1) {
    const auto& update = static_cast<const TBdxSqlUpdateCommand&>(*FSqlCommand);
    throw EBdxEngine(135, FormatArgs{"The sub-query " +
                                     Utf16ToUtf8(update.FSubQueries[size_t(Index)]->GetSqlText()) +
                                     " gives more than one row"});
  }
  const int32_t first = result.GetFirstRecordNo();
  TBdxDataValue value;  // may refer into row
  const TBdxDataType* type = GetNullType();
  // The row buffer stays in scope until StoreValue has finished with a value that may point into
  // it.
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
  if (first > 0) {
    if (result.ReadRecord(first, row.data()) < 0) throw Services().CreateLastErrorExc();
    ReadStoredValue(result, row.data(), 1, value, type);
  } else {
    type->SetNull(value);
  }
  StoreValue(value, type, FFieldNos[static_cast<size_t>(Index)], Record, Blobs);
}

int32_t TBdxUpdateCommand::Execute() {
  auto& update = static_cast<TBdxSqlUpdateCommand&>(*FSqlCommand);
  // An empty table answers 0 without evaluating the condition or running any sub-query.
  if (FTarget->GetRecordCount() == 0) return 0;
  std::vector<int32_t> records;
  int32_t found = Guarded([&] {
    // Every matching record is collected before any is written, so the changes cannot affect which
    // records match.
    records = MatchingRecords(update.FSearchCondition.get());
    return 0;
  });
  if (found < 0) return found;
  // Sub-queries that read no column of the updated record run once.
  const bool correlated = !FTargetReferences.empty();
  if (!correlated && FSubCommands) {
    int32_t ran = RunSubQueries(nullptr);
    if (ran < 0) return ran;
  }
  TBdxSqlBufferRowSource* source = FContext->FindSource(FTargetIdx);
  const size_t size = static_cast<size_t>(FTarget->GetRecordSize());
  std::vector<uint8_t> original(size);
  FRecord.resize(size);
  int32_t updated = 0;
  for (int32_t recNo : records) {
    int16_t read = FTarget->ReadRecord(recNo, original.data());
    if (read < 0) return read;
    if (correlated) {
      int32_t ran = RunSubQueries(original.data());
      if (ran < 0) return ran;
    }
    // CheckEdit fails with -31 before any change is made; once it succeeds, every later path calls
    // EndEdit.
    if (FTarget->CheckEdit(recNo, nullptr) < 0) return -31;
    // FRecord starts as a copy of the original, so columns that are not assigned keep their
    // values; ReplaceRecord also needs the original.
    FRecord = original;
    // Expressions read the record as it was before this update, even for a column assigned earlier
    // in the same SET. Example: SET a = b, b = a swaps the two values.
    source->SetRecord(recNo, original.data());
    TBdxBlobDataList blobs;
    int32_t assigned = Guarded([&] {
      for (size_t i = 0; i < FFieldNos.size(); ++i) {
        if (i < FSubQueryOf.size() && FSubQueryOf[i] >= 0)
          AssignSubQuery(static_cast<int>(i), FRecord.data(), blobs);
        else
          AssignValue(*update.FExpressions[i], FFieldNos[i], FRecord.data(), blobs);
      }
      return 0;
    });
    if (assigned >= 0) assigned = FTarget->BerechneFormeln(FRecord.data(), clpUpdating);
    if (assigned < 0) {
      FTarget->EndEdit(recNo);
      // A failed assignment or computed column answers -25 after EndEdit; records updated before
      // it stay updated.
      return -25;
    }
    int16_t written = FTarget->ReplaceRecord(FRecord.data(), original.data(), recNo, &blobs);
    FTarget->EndEdit(recNo);
    // EndEdit has already run whether or not the write succeeded.
    if (written < 0) return -25;
    ++updated;
  }
  return updated;
}

// --- DELETE ---

void TBdxDeleteCommand::PrepareTree(TBdxSqlVariableList&) {
  // DELETE has only its condition to prepare.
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
    // Once at least one record is deleted, a failure answers the count so far; a failure on the
    // first record answers -60.
    if (result < 0) return deleted > 0 ? deleted : -60;
    ++deleted;
  }
  return deleted;
}

}  // namespace brindex
