// The rules of new columns, index definitions and names at each table level.
#include <algorithm>

#include "BdxCollation.h"
#include "BdxDefinitions.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {

namespace {

// Engine error 117 carries the column or index name and the text of the feature the level cannot
// keep.
[[noreturn]] void Unsupported(const std::u16string& Name, const char* Feature) {
  throw EBdxEngine(117, {FormatArg(Name), FormatArg(Feature)});
}

bool IsOldLetter(char16_t c) {
  if (c >= u'A' && c <= u'Z') return true;
  if (c >= u'a' && c <= u'z') return true;
  // Accepts ASCII letters plus seven fixed Latin-1 code points; every other character fails the
  // identifier rules below level 4.
  return c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xDF || c == 0xE4 || c == 0xF6 || c == 0xFC;
}

bool IsTextType(int16_t Type) {
  return Type == ctString || Type == ctMemo || Type == ctWideString || Type == ctWideMemo;
}

bool StartsWithNoCase(const std::u16string& Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    char16_t a = Text[i], b = Prefix[i];
    // Only ASCII letters are folded, so "SYSidx" matches the prefix "sys"; an empty prefix always
    // matches.
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

const TBdxDataType* TypeOf(const TBdxColumnSpec& Spec, int Level, const std::u16string& Collation,
                           int Precision) {
  switch (Spec.ColumnType) {
    case ctString:
    case ctWideString:
      return GetStringType(Spec.ColumnType, Spec.MaxLength, Collation, Spec.Nullable, Level);
    case ctMemo:
    case ctWideMemo:
      // Memo types pass length 0, and date and timestamp always use precision 4; only time uses
      // the normalized precision.
      return GetStringType(Spec.ColumnType, 0, Collation, Spec.Nullable, Level);
    case ctFloat:
      return GetFloatType(Spec.Scale, Spec.Nullable, Level);
    case ctEnum:
      return GetEnumType(Spec.EnumValues, 0, Spec.Nullable, Level);
    case ctTime:
      return GetDateTimeType(ctTime, Precision, Spec.Nullable, Level, true);
    case ctDate:
    case ctTimeStamp:
      return GetDateTimeType(Spec.ColumnType, 4, Spec.Nullable, Level, true);
    case ctBlob:
      return GetBinaryType(0, Spec.Nullable, Level);
    default:
      return GetDataType(Spec.ColumnType, Spec.Nullable, Level);
  }
}

}  // namespace

bool IsValidIdentifier(const std::u16string& Name, int Level) {
  if (Name.empty() || Name.size() > 40) return false;
  for (char16_t c : Name) {
    // This test applies at every level, so a character above 255 fails even from level 4, where
    // spaces and punctuation within 32..255 are allowed.
    if (c < 32 || c > 255) return false;
  }
  if (Level >= 4) return true;
  // Below level 4, "2nd" fails on its first character, while "Part-No_2" passes.
  if (!IsOldLetter(Name[0])) return false;
  return std::all_of(Name.begin() + 1, Name.end(), [](char16_t c) {
    return IsOldLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'@';
  });
}

int NormalizeTimePrecision(const std::u16string& ColumnName, int Precision, int Level) {
  // Worked values: 0 becomes 2 below level 4 and 3 from level 4; 1 becomes 2; 5 becomes 4. Below
  // level 4, any result other than 2, such as 3, raises 117.
  if (Precision == 0) Precision = Level >= 4 ? 3 : 2;
  if (Precision == 1) Precision = 2;
  if (Precision > 3) Precision = 4;
  if (Level < 4 && Precision != 2) Unsupported(ColumnName, "Time precision");
  return Precision;
}

std::unique_ptr<TBdxColumnDef> BuildColumnDef(const TBdxColumnDefs& Columns,
                                              const TBdxColumnSpec& Spec, int Level,
                                              const std::u16string& TableCollation,
                                              TBdxExpressionFactory& Factory) {
  const std::u16string& name = Spec.Name;
  const int16_t type = Spec.ColumnType;
  // The checks run in the order the header lists, so when a spec breaks several rules the caller
  // sees the earliest error.
  if (Columns.Count() >= kMaxColumns) throw EBdxEngine(59);
  if (!IsValidIdentifier(name, Level)) throw EBdxEngine(173, name);
  if (Spec.Nullable && !MayBeNullable(type, Level)) Unsupported(name, "Nullable");
  if (IsTextType(type) && !Spec.CollationName.empty()) {
    if (Level < 6) Unsupported(name, "Collation");
    TBdxCollation::Get(Spec.CollationName);  // raises 138 for an unknown name
  }
  // Type codes 16 to 21 need level 3 or higher.
  if (type >= 16 && type <= 21 && Level <= 2) Unsupported(name, "Data type");
  if (type == ctLink) {
    int links = 0;
    // Counts the existing link columns: with nine already present, a tenth raises 73.
    for (int i = 0; i < Columns.Count(); ++i) links += Columns[i].ColumnType() == ctLink;
    if (links >= 9) throw EBdxEngine(73);
  }
  if (Columns.Find(name) >= 0) throw EBdxEngine(71, name);
  if (!Spec.Source.empty()) {
    // A source on a column that is neither calculated nor keeping its source is an initial value,
    // which needs level 4. Store column types and relations never take a source.
    const bool initialization = !(Spec.Options & (cdoCalculated | cdoKeepSource));
    if ((initialization && Level <= 3) || IsStoreColumnType(type) || type == ctRelation) {
      Unsupported(name, "Default value");
    }
  }
  int precision = Spec.Precision;
  switch (type) {
    case ctString:
      if (Spec.MaxLength <= 0) throw EBdxEngine(143, name);
      // Byte strings allow up to 255 characters below level 4 and up to 32764 from level 4; wide
      // strings must stay below 16383 at every level.
      if ((Spec.MaxLength > 255 && Level < 4) || Spec.MaxLength > 32764) {
        Unsupported(name, "String length");
      }
      break;
    case ctWideString:
      if (Spec.MaxLength <= 0) throw EBdxEngine(143, name);
      if (Spec.MaxLength >= 16383) Unsupported(name, "String length");
      break;
    case ctEnum: {
      const size_t count = Spec.EnumValues.size();
      // Below level 6, an enum takes at most 15 values of at most 20 characters each. At level 6
      // it takes up to 255 values of up to 40 characters, and a longer value raises 173 with the
      // value itself.
      if ((Level < 6 && count > 15) || count >= 256) Unsupported(name, "Enum value count");
      for (const std::u16string& value : Spec.EnumValues) {
        if (Level < 6 && value.size() > 20) Unsupported(name, "Enum value length");
        if (Level >= 6 && value.size() > 40) throw EBdxEngine(173, value);
      }
      break;
    }
    case ctTime:
      precision = NormalizeTimePrecision(name, precision, Level);
      break;
    case ctRecordId:
      // Only a start value of at least 1 is accepted.
      if (Spec.StartValue < 1) Unsupported(name, "Start value");
      break;
    case ctLink:
    case ctRelation:
      if (Spec.LinkedTable.empty()) throw EBdxEngine(65);
      break;
    default:
      break;
  }
  const std::u16string& collation =
      Spec.CollationName.empty() ? TableCollation : Spec.CollationName;
  // Only four option bits pass from the spec; the nullable bit comes from Nullable, not from the
  // spec's bits.
  uint32_t options = Spec.Options & (cdoCalculated | cdoKeepSource | cdoOnAppend | cdoUniqueIdInfo);
  if (Spec.Nullable) options |= cdoNullable;
  std::unique_ptr<TBdxColumnDef> column = TBdxColumnDef::CreateStringColumnDef(
      name, TypeOf(Spec, Level, collation, precision),
      IsTextType(type) ? Spec.CollationName : std::u16string(), options);
  if (auto* adl = dynamic_cast<TBdxAdlColumnDef*>(column.get())) {
    adl->LinkedTable = Spec.LinkedTable;
    adl->StartValue = Spec.StartValue;
  } else if (auto* recordId = dynamic_cast<TBdxRecordIdColumnDef*>(column.get())) {
    recordId->IndexSpec = Spec.IndexSpec;
    recordId->StartValue = Spec.StartValue;
  }
  if (!Spec.Source.empty()) {
    TBdxExpressionFactory& factory =
        (options & cdoKeepSource) ? DefaultExpressionFactory() : Factory;
    TBdxStoredExpression stored = ParseStoredExpression(Spec.Source, Level);
    column->SetCalculation(factory.CreateCalculation(stored.Syntax, stored.Source, Level));
  }
  // The size test comes last because it needs the built column's real size, after the type details
  // are fixed.
  if (Columns.GetRecordSize() + column->Size() > kMaxRecordSize) throw EBdxEngine(59);
  return column;
}

void CheckIndexName(const std::u16string& Name, int Level) {
  if (!IsValidIdentifier(Name, Level) || StartsWithNoCase(Name, u"sys") ||
      StartsWithNoCase(Name, u"tmpIdx")) {
    throw EBdxEngine(176, Name);
  }
}

bool IsIndexableType(int16_t ColumnType) {
  // Accepts codes 0 to 21 except 14 and 15, store column types and relations.
  return ColumnType >= 0 && ColumnType <= 21 && ColumnType != 14 && ColumnType != 15 &&
         !IsStoreColumnType(ColumnType) && ColumnType != ctRelation;
}

void CheckIndexDef(const TBdxSortDef& IndexDef, const TBdxColumnDefs& Columns, int Level) {
  const std::u16string spec = IndexDef.CalcSpecification(Columns, true, false, 0, false);
  if (IndexDef.IsCalculated) {
    const TBdxCalculation* calculation = IndexDef.Calculation();
    const TBdxDataType* result = calculation ? calculation->ResultType() : nullptr;
    // A calculated key's result must match the first item's declared type and size.
    if (result && !IndexDef.Items.empty() &&
        (result->ColumnType() != IndexDef.Items[0].ColumnType ||
         result->DataSize() != IndexDef.Items[0].Size)) {
      throw EBdxEngine(98, spec);
    }
  }
  if (IndexDef.IsVarSize && Level < 6) Unsupported(IndexDef.Name(), "Variable size");
  if (!IndexDef.IsCalculated) {
    for (size_t i = 0; i < IndexDef.Items.size(); ++i) {
      const TBdxSortItem& item = IndexDef.Items[i];
      if (item.ColumnNo < 1 || item.ColumnNo > Columns.Count()) {
        // The message names the 1-based position of the item whose column number lies outside
        // 1..Count.
        throw EBdxEngine(98, "Level " + std::to_string(i + 1));
      }
      const TBdxColumnDef& column = Columns[item.ColumnNo - 1];
      // String columns may be keyed on a size other than the column's; all other types must match
      // exactly.
      const bool anySize = column.ColumnType() == ctString || column.ColumnType() == ctWideString;
      if (item.ColumnType != column.ColumnType() || !IsIndexableType(column.ColumnType()) ||
          (!anySize && item.Size != column.Size())) {
        throw EBdxEngine(98, column.Name());
      }
    }
  }
  // A key holds at most 10 items up to level 3 and at most 256 from level 4.
  if (IndexDef.Items.size() > static_cast<size_t>(Level <= 3 ? 10 : 256)) throw EBdxEngine(61);
  // Every key counts four bytes besides its items.
  int64_t keySize = 4;
  if (IndexDef.IsCalculated) {
    // Below level 6, or when there are no items, a calculated key counts 256 bytes; from level 6
    // it counts the first item's size.
    keySize += Level < 6 || IndexDef.Items.empty() ? 256 : IndexDef.Items[0].Size;
  } else {
    for (const TBdxSortItem& item : IndexDef.Items) keySize += item.Size;
  }
  // For example, items of 200 and 310 bytes at level 3 give 4 + 510 = 514 > 512 and raise 11; from
  // level 4 the limit is 32767.
  if (keySize <= 0 || keySize > (Level < 4 ? 512 : 32767)) {
    throw EBdxEngine(11, IndexDef.CalcSpecification(Columns, true, false, 2, false));
  }
}

}  // namespace brindex
