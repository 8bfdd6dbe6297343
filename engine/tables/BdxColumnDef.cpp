// Column definitions: the null-byte rule, image sizes, subclasses by column type and the
// positions of the column list.
#include "BdxColumnDef.h"

#include "BdxDataTypes.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {

// Builds and lays out column definitions. CreateStringColumnDef picks a subclass from the type's
// column type. Each constructor derives the null-byte option bit from the type and computes the
// image size with CalcSize, and the setters that change the type or options recompute that size.
// TBdxColumnDefs owns the columns in order and gives each a position equal to the previous
// column's position plus its size, so the record size is where the last column ends. Column and
// enum value lookups go through SameName, which ignores letter case.
bool SameName(const std::u16string& A, const std::u16string& B) {
  // Identical names return here without either case-folding path.
  if (A == B) return true;
  // Plain ASCII names (nearly all) are compared without the case mapping service.
  bool ascii = true;
  // The flag turns false on any code unit of 128 or above in either name; the fast path needs both
  // names to be ASCII.
  for (char16_t c : A) ascii = ascii && c < 128;
  for (char16_t c : B) ascii = ascii && c < 128;
  if (ascii) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
      char16_t a = A[i], b = B[i];
      // Only a-z are folded to A-Z (by subtracting 32), so "abc" matches "ABC" while every other
      // character must match exactly.
      if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
      if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
      if (a != b) return false;
    }
    return true;
  }
  // Names with any non-ASCII character are compared by their UpperCase forms.
  return UpperCase(A) == UpperCase(B);
}

namespace {

// Only these four column types are treated as string types; char is not among them, so char
// columns get the non-string defaults used below.
const TBdxStringType* AsStringType(const TBdxDataType* Type) {
  switch (Type->ColumnType()) {
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      return static_cast<const TBdxStringType*>(Type);
    default:
      return nullptr;
  }
}

// Bit 3 as the null byte rule sets it for a column of Type.
uint32_t NullByteOption(const TBdxDataType* Type) {
  // Store columns never get a null byte, even when their type reports one.
  return Type->HasNullByte() && !IsStoreColumnType(Type->ColumnType()) ? cdoNullByte : 0;
}

}  // namespace

TBdxColumnDef::TBdxColumnDef(std::u16string Name, const TBdxDataType* DataType, uint32_t Options)
    : FName(std::move(Name)), FDataType(DataType) {
  // The caller's bit 3 is discarded and replaced by the type's rule, so Size follows the type
  // rather than the request; for example, a memo column asked for with cdoNullByte gets no null
  // byte and size 4.
  FOptions = (Options & ~cdoNullByte) | NullByteOption(DataType);
  FSize = CalcSize(DataType, FOptions);
}

// Copies every field, including the position; the calculation is cloned so that each copy owns its
// own expression.
TBdxColumnDef::TBdxColumnDef(const TBdxColumnDef& Other)
    : BaseRltnIdx(Other.BaseRltnIdx),
      BaseFieldNo(Other.BaseFieldNo),
      FCalculation(Other.FCalculation ? Other.FCalculation->Clone() : nullptr),
      FName(Other.FName),
      FDataType(Other.FDataType),
      FSize(Other.FSize),
      FOptions(Other.FOptions),
      FPosition(Other.FPosition) {}

std::unique_ptr<TBdxColumnDef> TBdxColumnDef::CreateColumnDef(std::u16string Name,
                                                              const TBdxDataType* DataType,
                                                              uint32_t Options) {
  // Passes an empty collation name, so text columns follow the table's collation.
  return CreateStringColumnDef(std::move(Name), DataType, {}, Options);
}

std::unique_ptr<TBdxColumnDef> TBdxColumnDef::CreateStringColumnDef(std::u16string Name,
                                                                    const TBdxDataType* DataType,
                                                                    std::u16string CollationName,
                                                                    uint32_t Options) {
  // Column types not listed fall through to the base class; codes 14 and 15 raise EBdxEngine 144
  // with the column's name.
  switch (DataType->ColumnType()) {
    case ctChar:
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      return std::make_unique<TBdxTextColumnDef>(std::move(Name), DataType, Options,
                                                 std::move(CollationName));
    case ctFloat:
      return std::make_unique<TBdxNumberColumnDef>(std::move(Name), DataType, Options);
    case ctTime:
      return std::make_unique<TBdxTimeColumnDef>(std::move(Name), DataType, Options);
    case ctLink:
    case ctRelation:
      return std::make_unique<TBdxAdlColumnDef>(std::move(Name), DataType, Options);
    case ctRecordId:
      return std::make_unique<TBdxRecordIdColumnDef>(std::move(Name), DataType, Options);
    case ctEnum:
      return std::make_unique<TBdxEnumColumnDef>(std::move(Name), DataType, Options);
    case 14:
    case 15:
      throw EBdxEngine(144, Name);
    default:
      return std::unique_ptr<TBdxColumnDef>(new TBdxColumnDef(std::move(Name), DataType, Options));
  }
}

std::unique_ptr<TBdxColumnDef> TBdxColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxColumnDef(*this));
}

// Worked sizes: a string of MaxLength 300 with a null byte takes 300 + 1 + 1 + 1 = 303 bytes, the
// extra byte appearing once MaxLength reaches 256; MaxLength 20 without a null byte takes 21; a
// wide string of 10 takes 2*10 + 2 = 22, plus the null byte if present.
int16_t TBdxColumnDef::CalcSize(const TBdxDataType* DataType, uint32_t Options) {
  const int nullByte = (Options & cdoNullByte) ? 1 : 0;
  switch (DataType->ColumnType()) {
    case ctChar:
      return static_cast<int16_t>(1 + nullByte);
    case ctString: {
      const int maxLength = AsStringType(DataType)->MaxLength();
      return static_cast<int16_t>(maxLength + 1 + (maxLength >= 256 ? 1 : 0) + nullByte);
    }
    case ctWideString:
      return static_cast<int16_t>(2 * AsStringType(DataType)->MaxLength() + 2 + nullByte);
    case ctMemo:
    case ctWideMemo:
    case ctBlob:
      // Store references take 4 bytes and ignore the null-byte bit.
      return 4;
    case ctTime: {
      const int precision = DataType->Key().Precision;
      // Precision 3 or 4 takes 4 bytes and any other precision takes 2, plus the null byte.
      return static_cast<int16_t>((precision == 3 || precision == 4 ? 4 : 2) + nullByte);
    }
    default:
      // Other types take the type's own data size; no null byte is added here.
      return static_cast<int16_t>(DataType->DataSize());
  }
}

uint32_t TBdxColumnDef::LocaleId() const {
  const TBdxStringType* type = AsStringType(FDataType);
  return type ? type->LocaleId() : 0;
}

std::u16string TBdxColumnDef::CollationName() const {
  const TBdxStringType* type = AsStringType(FDataType);
  return type ? type->CollationName() : std::u16string();
}

const TBdxCollation& TBdxColumnDef::Collation() const {
  const TBdxStringType* type = AsStringType(FDataType);
  return type ? type->Collation() : TBdxCollation::Default();
}

uint32_t TBdxColumnDef::StringCompareOptions() const {
  const TBdxStringType* type = AsStringType(FDataType);
  return type ? type->CompareOptions() : 0;
}

uint8_t TBdxColumnDef::CalculationPurposes() const {
  if (!FCalculation) return 0;
  // An expression without cdoCalculated only sets an initial value; with it, cdoOnAppend chooses
  // computing once on append over computing on every update. Exactly one bit is returned.
  if (!(FOptions & cdoCalculated)) return clpInitialization;
  return (FOptions & cdoOnAppend) ? clpAppending : clpUpdating;
}

// The table level is unused. Bit 5 follows Value, bit 3 is re-derived from the new type, and Size
// is recomputed because the null byte can change it; positions of later columns in a
// TBdxColumnDefs stay as they were until ColumnDefChanged runs.
void TBdxColumnDef::SetNullable(bool Value, int /*TableLevel*/) {
  FDataType = FDataType->GetNullableType(Value);
  FOptions &= ~(cdoNullByte | cdoNullable);
  if (Value) FOptions |= cdoNullable;
  FOptions |= NullByteOption(FDataType);
  FSize = CalcSize(FDataType, FOptions);
}

void TBdxColumnDef::SetTableLevel(int Level) {
  FDataType = FDataType->GetLevelType(Level);
  // Bit 3 is only cleared here, never re-derived from the new type; dates and time stamps at level
  // 6 or above lose it, which shrinks Size by one.
  if (Level >= 6 && (ColumnType() == ctDate || ColumnType() == ctTimeStamp)) {
    FOptions &= ~cdoNullByte;
  }
  FSize = CalcSize(FDataType, FOptions);
}

void TBdxColumnDef::SetDataType(const TBdxDataType* DataType) {
  FDataType = DataType;
  // The options, bit 3 included, are kept as they are; only Size follows the new type.
  FSize = CalcSize(FDataType, FOptions);
}

std::unique_ptr<TBdxColumnDef> TBdxTextColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxTextColumnDef(*this));
}

int TBdxTextColumnDef::MaxLength() const {
  const TBdxStringType* type = AsStringType(FDataType);
  // Types that are not string types, char among them, report 0.
  return type ? type->MaxLength() : 0;
}

std::unique_ptr<TBdxColumnDef> TBdxNumberColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxNumberColumnDef(*this));
}

void TBdxNumberColumnDef::SetScale(int Scale) {
  // Keeps the current nullability and level, changes only the scale, and goes through SetDataType
  // so that Size follows.
  SetDataType(GetFloatType(Scale, FDataType->Nullable(), FDataType->Level()));
}

std::unique_ptr<TBdxColumnDef> TBdxTimeColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxTimeColumnDef(*this));
}

std::unique_ptr<TBdxColumnDef> TBdxAdlColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxAdlColumnDef(*this));
}

std::unique_ptr<TBdxColumnDef> TBdxRecordIdColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxRecordIdColumnDef(*this));
}

void TBdxRecordIdColumnDef::SetUniqueIdInfo(bool Value) {
  FOptions = Value ? (FOptions | cdoUniqueIdInfo) : (FOptions & ~cdoUniqueIdInfo);
}

std::unique_ptr<TBdxColumnDef> TBdxEnumColumnDef::Clone() const {
  return std::unique_ptr<TBdxColumnDef>(new TBdxEnumColumnDef(*this));
}

std::u16string TBdxEnumColumnDef::CalcEnumValueList(char16_t Separator) const {
  std::u16string result;
  for (const std::u16string& value : EnumValues()) {
    // The separator goes only between values, never before the first.
    if (!result.empty()) result += Separator;
    result += value;
  }
  return result;
}

int TBdxEnumColumnDef::GetEnumValue(const std::u16string& EnumText) const {
  const std::vector<std::u16string>& values = EnumValues();
  for (size_t i = 0; i < values.size(); ++i) {
    // Example: with values Red and Green, the text "green" matches at i = 1 and gives 2; 0 stays
    // free to mean no match.
    if (SameName(values[i], EnumText)) return static_cast<int>(i) + 1;
  }
  return 0;
}

TBdxColumnDef& TBdxColumnDefs::Add(std::unique_ptr<TBdxColumnDef> ColumnDef) {
  FColumns.push_back(std::move(ColumnDef));
  // Only the new last column needs a position: it starts where the previous one ends.
  ColumnDefChanged(Count() - 1);
  return *FColumns.back();
}

void TBdxColumnDefs::Replace(int Index, std::unique_ptr<TBdxColumnDef> ColumnDef) {
  FColumns.at(static_cast<size_t>(Index)) = std::move(ColumnDef);
  // Positions are recomputed from the first column because the new column's size can differ from
  // the old one's.
  ColumnDefChanged(0);
}

// Example: sizes 4, 21 and 8 give positions 0, 4 and 25. Each position depends on the one before
// it, so a column's Size must be final before this runs, and every column from Index on is
// rewritten.
void TBdxColumnDefs::ColumnDefChanged(int Index) {
  // A negative start is treated as 0.
  if (Index < 0) Index = 0;
  for (size_t i = static_cast<size_t>(Index); i < FColumns.size(); ++i) {
    FColumns[i]->SetPosition(i == 0 ? 0 : FColumns[i - 1]->Position() + FColumns[i - 1]->Size());
  }
}

void TBdxColumnDefs::Delete(int Index) {
  FColumns.erase(FColumns.begin() + Index);
  // Columns after the removed one move back by its size; deleting the last column leaves nothing
  // to recompute.
  ColumnDefChanged(Index);
}

void TBdxColumnDefs::Assign(const TBdxColumnDefs& Other) {
  FColumns.clear();
  FColumns.reserve(Other.FColumns.size());
  // The clones keep their positions through the copy constructor, so no layout pass is needed.
  for (const auto& column : Other.FColumns) FColumns.push_back(column->Clone());
}

int32_t TBdxColumnDefs::GetRecordSize() const {
  if (FColumns.empty()) return 0;
  // Example: with the three columns above, 25 + 8 = 33 bytes; an empty list gives 0.
  return FColumns.back()->Position() + FColumns.back()->Size();
}

int TBdxColumnDefs::Find(const std::u16string& Name) const {
  for (size_t i = 0; i < FColumns.size(); ++i) {
    // The first match wins, so of two names that differ only in case, the earlier one is returned.
    if (SameName(FColumns[i]->Name(), Name)) return static_cast<int>(i);
  }
  return -1;
}

TBdxColumnDef* TBdxColumnDefs::FindFirst(int16_t ColumnType) const {
  for (const auto& column : FColumns) {
    if (column->ColumnType() == ColumnType) return column.get();
  }
  return nullptr;
}

}  // namespace brindex
