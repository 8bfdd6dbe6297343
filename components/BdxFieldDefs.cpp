// Type mappings and the persistent field definitions.
#include "BdxFieldDefs.h"

#include "DBTypes.h"

namespace brindex::bdxdataset {

using namespace dbframework;

namespace {

// One row per component type; the table is searched front to back, so where two rows share an
// engine or field type the first row wins a reverse lookup.
struct TTypeRow {
  TBdxDataType Bdx;
  int32_t Engine;
  TFieldType Field;
};

// Component type, engine column type, framework field type.
constexpr TTypeRow kTypes[] = {
    {dtUnknown, -1, ftUnknown},
    {dtString, 1, ftString},
    {dtInteger, 16, ftInteger},
    {dtSmallInt, 2, ftSmallint},
    {dtFloat, 3, ftFloat},
    {dtByte, 4, ftByte},
    {dtBoolean, 5, ftBoolean},
    {dtDate, 6, ftDate},
    {dtMemo, 7, ftMemo},
    {dtEnum, 8, ftWideString},
    {dtAutoInc, 9, ftAutoInc},
    {dtLink, 10, ftWideString},
    {dtBlob, 11, ftBlob},
    {dtTime, 13, ftTime},
    {dtRelation, 12, ftWideString},
    {dtDateTime, 17, ftDateTime},
    {dtWideString, 18, ftWideString},
    {dtWideMemo, 19, ftWideMemo},
    {dtLargeInt, 20, ftLargeint},
    {dtGuid, 21, ftGuid},
};

}  // namespace

int32_t BdxToEngineType(TBdxDataType Type) {
  for (const TTypeRow& row : kTypes) {
    if (row.Bdx == Type) return row.Engine;
  }
  return -1;
}

TBdxDataType EngineToBdxType(int32_t EngineType) {
  // Only the low byte names the column type, so 0x110 is looked up as 16 and gives dtInteger; the
  // dtUnknown row is skipped, so no code maps back to it.
  int32_t code = EngineType & 0xFF;
  for (const TTypeRow& row : kTypes) {
    if (row.Engine == code && row.Bdx != dtUnknown) return row.Bdx;
  }
  return dtDate;
}

// dtEnum, dtLink and dtRelation all map to ftWideString, so FieldToBdxType(BdxToFieldType(t))
// gives dtWideString for these three rather than t.
TFieldType BdxToFieldType(TBdxDataType Type) {
  for (const TTypeRow& row : kTypes) {
    if (row.Bdx == Type) return row.Field;
  }
  return ftUnknown;
}

// Lossy in this direction too: ftCurrency and ftBCD become dtFloat, ftGraphic becomes dtBlob, and
// any type not listed is dtUnknown.
TBdxDataType FieldToBdxType(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
      return dtString;
    case ftSmallint:
      return dtSmallInt;
    case ftInteger:
    case ftWord:
      return dtInteger;
    case ftBoolean:
      return dtBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return dtFloat;
    case ftDate:
      return dtDate;
    case ftTime:
      return dtTime;
    case ftDateTime:
      return dtDateTime;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      return dtBlob;
    case ftAutoInc:
      return dtAutoInc;
    case ftMemo:
    case ftFmtMemo:
      return dtMemo;
    case ftWideString:
    case ftFixedWideChar:
      return dtWideString;
    case ftLargeint:
      return dtLargeInt;
    case ftGuid:
      return dtGuid;
    case ftWideMemo:
      return dtWideMemo;
    case ftByte:
      return dtByte;
    default:
      return dtUnknown;
  }
}

TFieldDef* TBdxFieldDef::Twin() const {
  // Null for an item not made by Add, or whose index no longer fits the framework list.
  if (!FOwner || FTwinIndex < 0 || FTwinIndex >= FOwner->FTwins.Count()) return nullptr;
  return &FOwner->FTwins[FTwinIndex];
}

// The component type is kept while it still maps to the twin's type, so a dtEnum item with an
// ftWideString twin stays dtEnum; only on a mismatch is it replaced by FieldToBdxType's choice.
TBdxDataType TBdxFieldDef::DataTypeBdx() {
  // The twin may have been given another framework type directly.
  if (TFieldDef* twin = Twin(); twin && BdxToFieldType(FDataType) != twin->DataType)
    FDataType = FieldToBdxType(twin->DataType);
  return FDataType;
}

void TBdxFieldDef::SetDataTypeBdx(TBdxDataType Value) {
  FDataType = Value;
  if (TFieldDef* twin = Twin()) twin->DataType = BdxToFieldType(Value);
}

TBdxFieldDef& TBdxFieldDefs::Add(const std::string& Name, TBdxDataType Type, int Size,
                                 bool Required) {
  auto def = std::make_unique<TBdxFieldDef>();
  def->FOwner = this;
  def->Name = Name;
  def->Size = Size;
  def->Required = Required;
  // Numbers are 1-based and follow the current count, so the third item added gets FieldNo 3.
  def->FieldNo = def->InitialFieldNo = Count() + 1;
  if (Type == dtAutoInc) def->Specification = "$1";
  if (Type == dtEnum) def->Specification = "one,two,three";
  // The twin is appended to the framework list, and its index there, not the item's own position,
  // is what Twin() later reads.
  FTwins.Add(Name, BdxToFieldType(Type), Size, Required);
  def->FTwinIndex = FTwins.Count() - 1;
  def->FDataType = Type;
  FItems.push_back(std::move(def));
  return *FItems.back();
}

void TBdxFieldDefs::Clear() {
  // Only the component items go; this method leaves the framework definitions as they are.
  FItems.clear();
}

TBdxFieldDef* TBdxFieldDefs::Find(const std::string& Name) const {
  for (const auto& def : FItems) {
    if (SameName(def->Name, Name)) return def.get();
  }
  return nullptr;
}

}  // namespace brindex::bdxdataset
