// Computed columns of a base table (BerechneFormeln): every column whose expression serves
// one of the asked purposes is evaluated on the record in rounds, until a round changes
// nothing, so that a column may read another computed column that comes after it.
#include <vector>

#include "BdxBaseTable.h"
#include "BdxRelationList.h"
#include "qwText.h"

namespace brindex {

int16_t TBdxBaseTable::BerechneFormeln(uint8_t* ARecordPtr, uint8_t Purposes) {
  // The purposes of all columns are collected when the columns are taken (ScanColumns):
  // a table without such columns, the common case, goes without a walk of its columns.
  if ((CalculationPurposes() & Purposes) == 0) return 0;
  std::vector<int> computed;
  for (int fieldNo = 1; fieldNo <= GetColumnCount(); ++fieldNo) {
    const TBdxColumnDef& column = GetColumnDef(fieldNo);
    if (column.Calculation() && (column.CalculationPurposes() & Purposes) != 0) {
      computed.push_back(fieldNo);
    }
  }
  if (computed.empty()) return 0;
  const size_t size = static_cast<size_t>(GetRecordSize());
  std::vector<uint8_t> scratch(ARecordPtr, ARecordPtr + size);
  std::vector<TBdxRelation*> locked;
  int16_t result = 0;
  try {
    TBdxRelationIdxSet used;
    for (int fieldNo : computed) {
      const TBdxColumnDef& column = GetColumnDef(fieldNo);
      // The definition owns the expression; preparing it binds it to this relation.
      auto* calculation = const_cast<TBdxCalculation*>(column.Calculation());
      calculation->Prepare(FRltnIdx, 0);
      used |= calculation->UsedRelations();
      const TBdxDataType* resultType = calculation->ResultType();
      // The value is converted as a cast would: an SQL sum of an integer column and an
      // integer literal is a big integer, which a 32-bit column still takes.
      if (resultType && !TBdxDataType::CanConvert(resultType, column.DataType(), true)) {
        throw EBdxEngine(44,
                         Utf16ToUtf8(resultType->SqlName() + u"->" + column.DataType()->SqlName()));
      }
    }
    for (size_t idx = 0; idx < used.size(); ++idx) {
      if (!used.test(idx)) continue;
      TBdxRelation* relation =
          static_cast<int>(idx) == FRltnIdx
              ? this
              : TRelationList::Instance().GetSessionRelation(FServices->FSessionHdl, int(idx));
      if (!relation) continue;
      CheckSilent(relation->BeginRead(true));
      locked.push_back(relation);
    }
    const int rounds = GetColumnCount();
    for (int round = 0; round < rounds; ++round) {
      bool changed = false;
      for (int fieldNo : computed) {
        const TBdxColumnDef& column = GetColumnDef(fieldNo);
        auto* calculation = const_cast<TBdxCalculation*>(column.Calculation());
        TBdxDataValue value;
        calculation->Calculate(FRltnIdx, ARecordPtr, value);
        if (value.IsEmpty()) {
          if (!column.Nullable()) throw EBdxEngine(47, column.Name());
          SetNull(ARecordPtr, fieldNo);
        } else {
          SetValue(ARecordPtr, fieldNo, value,
                   calculation->ResultType() ? calculation->ResultType() : column.DataType());
        }
        if (GetAsStringW(ARecordPtr, fieldNo) != GetAsStringW(scratch.data(), fieldNo)) {
          changed = true;
        }
      }
      if (!changed) break;
      scratch.assign(ARecordPtr, ARecordPtr + size);
    }
  } catch (const std::exception& error) {
    result = Fail(error);
  }
  for (auto it = locked.rbegin(); it != locked.rend(); ++it) (*it)->EndRead();
  return result;
}

}  // namespace brindex
