// UNION, EXCEPT and INTERSECT: each primitive of the table expression runs as a query of
// its own; their rows are matched column by column (by CORRESPONDING names or by
// position), converted to the left side's columns and combined by key comparison over
// every indexable column. Memo and blob columns take no part in the comparison; their
// values travel with the rows, each row's column referring to its value by number.
#include <algorithm>
#include <cstring>
#include <optional>

#include "BdxCollation.h"
#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxIndexCompare.h"
#include "BdxIndexKey.h"
#include "BdxQuery.h"
#include "qwText.h"

namespace brindex {

// Rows of one operand or of a combined result. Layout gives the columns and the record size, and
// Records are record images of that size. A store column's block reference n (counted from 1)
// names Values[n-1], and 0 names no value, so the rows never depend on the operand's base tables.
struct TBdxQuery::TRows {
  std::unique_ptr<TBdxResultSet> Layout;  // the columns; a relation for value copies
  std::vector<std::vector<uint8_t>> Records;
  // Values of store columns: a record's column refers to value n by block reference n.
  std::vector<TBdxBlobData> Values;
};

namespace {

// The key over every indexable column of a layout.
TBdxSortDef FullKey(const TBdxColumnDefs& Columns, int Level) {
  TBdxSortDef def;
  // Memo and blob columns cannot be keyed and are skipped. The key stops at 256 items, and column
  // numbers count from 1.
  for (int i = 0; i < Columns.Count() && def.Items.size() < 256; ++i) {
    if (!IsIndexableType(Columns[i].ColumnType())) continue;
    def.Items.push_back(TBdxSortItem::ForColumn(i + 1, Columns[i]));
  }
  // With a variable size each key is only as long as its entry needs; CalcSize then fixes
  // Def.Size() for the table level as the largest entry.
  def.IsVarSize = true;
  def.CalcSize(Level);
  return def;
}

// Row is the key's row in Records, so sorting moves only keys and the records stay where they are.
struct TKeyed {
  std::vector<uint8_t> Key;
  size_t Row;
};

// The rows' keys, sorted (equal keys keep their row order).
std::vector<TKeyed> SortedKeys(const std::vector<std::vector<uint8_t>>& Records,
                               const TBdxColumnDefs& Columns, TBdxIndexComparer& Comparer,
                               const TBdxSortDef& Def) {
  std::vector<TKeyed> keys;
  keys.reserve(Records.size());
  // One scratch buffer of the full key size serves every row; each key is copied out at the length
  // it used.
  std::vector<uint8_t> entry(static_cast<size_t>(Def.Size()));
  for (size_t row = 0; row < Records.size(); ++row) {
    int32_t used = CalcIndexInfo(Records[row].data(), Def, Columns, 6, entry.data(), 0);
    // The copied length is kept inside the buffer and never below 4 bytes, whatever CalcIndexInfo
    // reports.
    used = std::clamp(used, 4, Def.Size());
    keys.push_back({std::vector<uint8_t>(entry.begin(), entry.begin() + used), row});
  }
  // The sort is stable, so among equal keys the earlier row comes first; distinct relies on this
  // to keep the first of each run.
  std::stable_sort(keys.begin(), keys.end(), [&](const TKeyed& a, const TKeyed& b) {
    return Comparer.CompareKeys(a.Key.data(), static_cast<int32_t>(a.Key.size()), b.Key.data(),
                                static_cast<int32_t>(b.Key.size())) < 0;
  });
  return keys;
}

// The value a column of a row gives to a store column To: the row's own value of a store
// column (converted between 8-bit and wide text), the text of any other column; none for
// NULL.
std::optional<TBdxBlobData> StoreValue(TBdxResultSet& From, const uint8_t* Record, int FieldNo,
                                       const std::vector<TBdxBlobData>& Values,
                                       const TBdxColumnDef& To) {
  const TBdxColumnDef& column = From.GetColumnDef(FieldNo);
  const bool wide = To.ColumnType() == ctWideMemo;
  TBdxBlobData value;
  if (IsStoreColumnType(column.ColumnType())) {
    const int32_t reference = From.GetBlockIdx(Record, FieldNo);
    // A reference of 0, or one outside 1..Values.size(), gives no value, so the target column gets
    // no reference.
    if (reference < 1 || static_cast<size_t>(reference) > Values.size()) return std::nullopt;
    value = Values[static_cast<size_t>(reference - 1)];
    const bool fromWide = column.ColumnType() == ctWideMemo;
    if (wide && !fromWide) {
      // 8-bit text is decoded with the source column's collation, and wide text is encoded with
      // the target column's collation; the unused form is cleared.
      value.WideData = TBdxCollation::Get(column.CollationName()).Decode(value.AnsiData);
      value.AnsiData.clear();
    } else if (!wide && fromWide) {
      value.AnsiData = TBdxCollation::Get(To.CollationName()).Encode(value.WideData);
      value.WideData.clear();
    }
    return value;
  }
  // Any other column gives its text form, encoded for an 8-bit target, or nothing when NULL.
  if (From.IsNull(Record, FieldNo)) return std::nullopt;
  std::u16string text = From.GetAsStringW(Record, FieldNo);
  if (wide) {
    value.WideData = std::move(text);
  } else {
    value.AnsiData = TBdxCollation::Get(To.CollationName()).Encode(text);
  }
  return value;
}

// Three-way comparison of two keys under the result's key components; distinct and the binary
// search share it.
int CompareKeyed(TBdxIndexComparer& Comparer, const TKeyed& A, const TKeyed& B) {
  return Comparer.CompareKeys(A.Key.data(), static_cast<int32_t>(A.Key.size()), B.Key.data(),
                              static_cast<int32_t>(B.Key.size()));
}

}  // namespace

// Operand's column definitions under a layout whose columns are all calculated. Without WithRows
// only the layout is made, which lets the set's result columns be known before any operand runs.
TBdxQuery::TRows TBdxQuery::OperandRows(size_t Operand, bool WithRows) {
  TBdxResultSet& result = *FOperands.at(Operand)->ResultSet();
  TRows rows;
  rows.Layout = std::make_unique<TBdxResultSet>(Services(), u"SetOperand");
  std::vector<TBdxColumnOrigin> origins(static_cast<size_t>(result.GetColumnCount()));
  for (TBdxColumnOrigin& origin : origins) origin.Kind = qckCalculated;
  rows.Layout->SetSchema(result.ColumnDefs(), std::move(origins));
  if (!WithRows) return rows;
  const size_t size = static_cast<size_t>(result.GetRecordSize());
  // Operand rows count from 1 to GetRecordCount. A negative read code is thrown as the engine
  // error of its positive number.
  for (int32_t row = 1; row <= result.GetRecordCount(); ++row) {
    std::vector<uint8_t> record(size);
    int16_t code = result.ReadRecord(row, record.data());
    if (code < 0) throw EBdxEngine(static_cast<int16_t>(-code));
    // Store references belong to the operand's base tables: the values are read here.
    for (int field = 1; field <= result.GetColumnCount(); ++field) {
      const int16_t type = result.GetColumnDef(field).ColumnType();
      if (!IsStoreColumnType(type)) continue;
      // Each non-zero store reference is replaced by the value's place in rows.Values. For
      // example, the first memo read becomes 1 and the next 2, while a missing value is reset to
      // 0.
      if (result.GetBlockIdx(record.data(), field) > 0) {
        TBdxBlobData value;
        value.FieldNo = field;
        code = type == ctWideMemo ? result.ReadBlobDataWide(record.data(), field, value.WideData)
               : type == ctMemo   ? result.ReadMemoString(record.data(), field, value.AnsiData)
                                  : result.ReadBlobData(record.data(), field, value.AnsiData);
        if (code < 0) throw EBdxEngine(static_cast<int16_t>(-code));
        rows.Values.push_back(std::move(value));
        result.SetBlockIdx(record.data(), field, static_cast<int32_t>(rows.Values.size()));
      } else {
        result.SetBlockIdx(record.data(), field, 0);
      }
    }
    rows.Records.push_back(std::move(record));
  }
  return rows;
}

// Matches the two sides' columns, gives both the result layout and combines them by Op; with
// WithRows false only the layout is made.
TBdxQuery::TRows TBdxQuery::Combine(TRows Left, TRows Right, TSetOp Op, bool All,
                                    const TBdxSqlCorrespondingFields& Corresponding,
                                    bool WithRows) {
  TBdxResultSet& left = *Left.Layout;
  TBdxResultSet& right = *Right.Layout;
  std::vector<int> leftColumns, rightColumns;
  // CORRESPONDING with an empty list means every left column name. Each name must be found on both
  // sides, or error 50 names it.
  if (Corresponding) {
    std::vector<std::u16string> names = *Corresponding;
    if (names.empty()) {
      for (int i = 1; i <= left.GetColumnCount(); ++i) names.push_back(left.GetFieldName(i));
    }
    for (const std::u16string& name : names) {
      int l = left.FindColumn(name), r = right.FindColumn(name);
      if (l <= 0 || r <= 0) throw EBdxEngine(50, FormatArgs{Utf16ToUtf8(name)});
      leftColumns.push_back(l);
      rightColumns.push_back(r);
    }
  } else {
    // Matching by position needs equal column counts, otherwise error 57.
    if (left.GetColumnCount() != right.GetColumnCount()) throw EBdxEngine(57);
    for (int i = 1; i <= left.GetColumnCount(); ++i) {
      leftColumns.push_back(i);
      rightColumns.push_back(i);
    }
  }
  TBdxColumnDefs columns;
  for (int l : leftColumns) {
    // Result columns are copies of the left side's, made nullable where the type allows at level
    // 6, so a NULL from either side fits.
    std::unique_ptr<TBdxColumnDef> column = left.GetColumnDef(l).Clone();
    if (MayBeNullable(column->ColumnType(), 6)) column->SetNullable(true, 6);
    columns.Add(std::move(column));
  }
  TRows result;
  result.Layout = std::make_unique<TBdxResultSet>(Services(), u"SetResult");
  std::vector<TBdxColumnOrigin> origins(static_cast<size_t>(columns.Count()));
  for (TBdxColumnOrigin& origin : origins) origin.Kind = qckCalculated;
  result.Layout->SetSchema(columns, std::move(origins));
  if (!WithRows) return result;
  TBdxResultSet& layout = *result.Layout;
  const size_t size = static_cast<size_t>(layout.GetRecordSize());
  // Builds a record of the result layout from one side's record. Fields[i] is that side's column
  // for result column i+1, and CopyField converts its type.
  auto convert = [&](TBdxResultSet& From, const std::vector<uint8_t>& Record,
                     const std::vector<int>& Fields, const std::vector<TBdxBlobData>& Values) {
    std::vector<uint8_t> out(size, 0);
    layout.InitRecord(out.data(), false);
    for (size_t i = 0; i < Fields.size(); ++i) {
      const int to = static_cast<int>(i) + 1;
      // Store values are copied into result.Values and referenced anew; a missing value leaves the
      // reference InitRecord wrote.
      if (IsStoreColumnType(layout.GetColumnDef(to).ColumnType())) {
        std::optional<TBdxBlobData> value =
            StoreValue(From, Record.data(), Fields[i], Values, layout.GetColumnDef(to));
        if (value) {
          result.Values.push_back(std::move(*value));
          layout.SetBlockIdx(out.data(), to, static_cast<int32_t>(result.Values.size()));
        }
        continue;
      }
      if (From.IsNull(Record.data(), Fields[i])) {
        layout.SetNull(out.data(), to);
        continue;
      }
      layout.CopyField(From, Record.data(), Fields[i], out.data(), to);
    }
    return out;
  };
  // Both sides are converted first so that their keys are made in one layout and compare directly.
  std::vector<std::vector<uint8_t>> lefts, rights;
  for (const auto& record : Left.Records) {
    lefts.push_back(convert(left, record, leftColumns, Left.Values));
  }
  for (const auto& record : Right.Records) {
    rights.push_back(convert(right, record, rightColumns, Right.Values));
  }

  // Rows compare over every indexable result column at level 6, so two rows that differ only in a
  // memo or blob count as equal.
  TBdxSortDef key = FullKey(columns, 6);
  TBdxIndexComparer comparer;
  comparer.Setup(6, true, KeyComponents(key, &columns));
  auto distinct = [&](std::vector<std::vector<uint8_t>>& Records) {
    // With no column to key on, all rows are equal, and DISTINCT keeps only the first.
    if (key.Items.empty()) {
      if (Records.size() > 1) Records.resize(1);
      return;
    }
    std::vector<TKeyed> keys = SortedKeys(Records, columns, comparer, key);
    std::vector<std::vector<uint8_t>> kept;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Equal keys are adjacent after sorting, so only the first row of each run is kept, and the
      // kept rows come out in key order.
      if (i > 0 && CompareKeyed(comparer, keys[i - 1], keys[i]) == 0) continue;
      kept.push_back(std::move(Records[keys[i].Row]));
    }
    Records = std::move(kept);
  };
  // UNION appends the right rows after the left ones; without ALL, duplicates are removed across
  // both sides together.
  if (Op == TSetOp::Union) {
    result.Records = std::move(lefts);
    for (auto& record : rights) result.Records.push_back(std::move(record));
    if (!All) distinct(result.Records);
    return result;
  }
  // EXCEPT and INTERSECT need a key to look rows up, so a layout of store columns only raises
  // error 6.
  if (key.Items.empty()) throw EBdxEngine(6, FormatArgs{"Except/Intersect"});
  if (!All) distinct(lefts);
  // The right keys are sorted once and each left key is looked up by binary search, which costs
  // O((n+m) log m) comparisons.
  std::vector<TKeyed> rightKeys = SortedKeys(rights, columns, comparer, key);
  std::vector<uint8_t> entry(static_cast<size_t>(key.Size()));
  for (auto& record : lefts) {
    int32_t used = CalcIndexInfo(record.data(), key, columns, 6, entry.data(), 0);
    used = std::clamp(used, 4, key.Size());
    TKeyed probe{std::vector<uint8_t>(entry.begin(), entry.begin() + used), 0};
    bool found = std::binary_search(
        rightKeys.begin(), rightKeys.end(), probe,
        [&](const TKeyed& a, const TKeyed& b) { return CompareKeyed(comparer, a, b) < 0; });
    // INTERSECT keeps left rows that are found and EXCEPT keeps those that are not, in the left
    // side's order.
    if (found == (Op == TSetOp::Intersect)) result.Records.push_back(std::move(record));
  }
  return result;
}

// Takes operands in order, advancing Operand, and folds a term's chain by INTERSECT from left to
// right.
TBdxQuery::TRows TBdxQuery::EvaluateTerm(TBdxSqlTableTerm& Term, size_t& Operand, bool WithRows) {
  TRows rows = OperandRows(Operand++, WithRows);
  for (TBdxSqlTableTerm* link = &Term; link->FTableTerm; link = link->FTableTerm.get()) {
    TRows next = OperandRows(Operand++, WithRows);
    rows = Combine(std::move(rows), std::move(next), TSetOp::Intersect, link->FAll,
                   link->FCorrespondingFields, WithRows);
  }
  return rows;
}

// Folds the terms by UNION or EXCEPT from left to right; each term is evaluated whole first, so
// INTERSECT binds tighter. Operand must follow the same order in which SetupSetOperation created
// the operands.
TBdxQuery::TRows TBdxQuery::EvaluateExpression(TBdxSqlTableExpression& Expression, size_t& Operand,
                                               bool WithRows) {
  TRows rows = EvaluateTerm(*Expression.FTableTerm, Operand, WithRows);
  for (TBdxSqlTableExpression* link = &Expression; link->FTableExpression;
       link = link->FTableExpression.get()) {
    TRows next = EvaluateTerm(*link->FTableExpression->FTableTerm, Operand, WithRows);
    rows =
        Combine(std::move(rows), std::move(next), link->FIsUnion ? TSetOp::Union : TSetOp::Except,
                link->FAll, link->FCorrespondingFields, WithRows);
  }
  return rows;
}

void TBdxQuery::SetupSetOperation(TBdxSqlVariableList& Parameters) {
  FQueryType = tqtUnion;
  // Every primitive becomes a query of its own, in the order of the chains.
  for (TBdxSqlTableExpression* link = FSqlQuery->FTableExpression.get(); link;
       link = link->FTableExpression.get()) {
    for (TBdxSqlTableTerm* term = link->FTableTerm.get(); term; term = term->FTableTerm.get()) {
      auto sqlQuery = std::make_unique<TBdxSqlQuery>(FSqlQuery->FCatalog);
      sqlQuery->FTableExpression = std::make_unique<TBdxSqlTableExpression>(
          std::make_unique<TBdxSqlTableTerm>(term->FTablePrimitive->CreateCopy()));
      auto* simple = dynamic_cast<TBdxSqlTableSimplePrimitive*>(term->FTablePrimitive.get());
      // A simple primitive that holds a table expression of its own has that expression copied as
      // the operand's query instead.
      if (simple && simple->FTableExpression) {
        sqlQuery->FTableExpression = simple->FTableExpression->CreateCopy();
      }
      auto operand = std::make_unique<TBdxQuery>(*FDatabase, std::move(sqlQuery));
      operand->SetRequestedCursorType(tctStatic);
      // A plain table is read as it is; anything else is computed first.
      operand->SetSplitQuery(!simple || simple->FTableExpression != nullptr);
      int16_t result = operand->SetupTables(Parameters);
      if (result >= 0) result = operand->InitExecution();
      // A failure in setup or init is thrown as the last error, and the operands made so far stay
      // in FOperands.
      if (result < 0) throw Services().CreateLastErrorExc();
      FOperands.push_back(std::move(operand));
    }
  }
  size_t operand = 0;
  // A layout-only pass runs no operand; it gives the result columns and walks Operand in the order
  // the rows pass will.
  TRows layout = EvaluateExpression(*FSqlQuery->FTableExpression, operand, false);
  auto result =
      std::make_unique<TBdxResultSet>(Services(), FDatabase->TemporaryName(u"SimpleResultSet"));
  std::vector<TBdxColumnOrigin> origins(static_cast<size_t>(layout.Layout->GetColumnCount()));
  for (TBdxColumnOrigin& origin : origins) origin.Kind = qckCalculated;
  result->SetSchema(layout.Layout->ColumnDefs(), std::move(origins));
  result->SetSortOrder(SortText());
  result->UseStoredRows();
  FResultSet = result.get();
  // The database owns the result, and FResultSet is a plain pointer to it.
  FResultRltnIdx = FDatabase->AddTemporary(std::move(result));
  FSqlQuery->SetResultSet(FResultSet);
}

void TBdxQuery::ExecuteSetOperation() {
  // Every operand runs before any rows are combined; Combine reads them through OperandRows.
  for (auto& operand : FOperands) {
    if (operand->Execute() < 0) throw Services().CreateLastErrorExc();
  }
  size_t operand = 0;
  TRows rows = EvaluateExpression(*FSqlQuery->FTableExpression, operand, true);
  FResultSet->ClearRows();
  FResultSet->UseStoredRows();
  // The records' store references count into these values, so they are moved in together with the
  // rows.
  FResultSet->SetStoredValues(std::move(rows.Values));
  TBdxSortDef sortDef;
  FResultSet->CalcSortDef(FResultSet->SortOrder(), sortDef);
  std::vector<size_t> order;
  // Without ORDER BY the rows keep the order the combination gave them.
  if (sortDef.Items.empty()) {
    for (size_t i = 0; i < rows.Records.size(); ++i) order.push_back(i);
  } else {
    order = FResultSet->SortedOrder(
        rows.Records.size(),
        [&](size_t Row, uint8_t* Record) {
          // The combined records share the result's column definitions, so each image fills the
          // scratch record exactly.
          std::memcpy(Record, rows.Records[Row].data(), rows.Records[Row].size());
        },
        sortDef, false);
  }
  for (size_t row : order) FResultSet->AddStoredRow(rows.Records[row].data());
}

}  // namespace brindex
