// The field base: reading and writing through the dataset, and the conversions that every
// field refuses unless its class supports them.
#include "DBField.h"

#include "DBDataSet.h"
#include "DBError.h"

namespace dbframework {

// FDataSet stays null until a dataset takes the field; until then GetData reports no value and
// SetData raises.
TField::TField(TFieldType DataType, int Size) : FDataType(DataType), FSize(Size) {}

bool TField::GetData(void* Buffer) const {
  if (!FDataSet) return false;
  return FDataSet->GetFieldData(*this, Buffer);
}

void TField::SetData(const void* Buffer) {
  // Without a dataset nothing can store the value, so the write is refused with the read-only
  // message, named by FieldName rather than Title.
  if (!FDataSet) DatabaseErrorFmt(msg::FieldReadOnly, FieldName);
  TDataSetState state = FDataSet->State();
  // Calculated and lookup fields may be written while the dataset computes them in dsCalcFields;
  // any other write needs dsEdit, dsInsert or dsSetKey.
  bool calculating = state == dsCalcFields && Calculated();
  if (!calculating && state != dsEdit && state != dsInsert && state != dsSetKey)
    DatabaseError(msg::NotEditing, FDataSet);
  // A key may name any column, read-only ones too.
  if (ReadOnly && !calculating && state != dsSetKey) DatabaseErrorFmt(msg::FieldReadOnly, Title());
  FDataSet->SetFieldData(*this, Buffer);
  // Values set during calculation raise no change event and no OnChange.
  if (calculating) return;
  // The field's address travels as Info; data sources hand it to links and to OnDataChange.
  FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  // A null buffer only asks whether a value is present, so no storage is needed.
  return !GetData(nullptr);
}

void TField::AccessError(const char* TypeName) const {
  DatabaseErrorFmt(msg::FieldAccess, Title(), TypeName);
}

std::u16string TField::AsString() const {
  AccessError("String");
}
void TField::SetAsString(const std::u16string&) {
  AccessError("String");
}
int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
int64_t TField::AsLargeInt() const {
  // A class that overrides only the 32-bit accessors gets 64-bit reads and writes through them.
  return AsInteger();
}
void TField::SetAsLargeInt(int64_t Value) {
  SetAsInteger(static_cast<int32_t>(Value));
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}

TVariant TField::AsVariant() const {
  // By default a present value is returned as its text.
  if (IsNull()) return std::monostate{};
  return AsString();
}

void TField::SetAsVariant(const TVariant& Value) {
  // A null variant clears the field; any other kind is assigned as text through SetAsString.
  if (VarIsNull(Value))
    Clear();
  else
    SetAsVariantText(Value);
}

void TField::SetAsVariantText(const TVariant& Value) {
  SetAsString(VarToText(Value));
}

std::u16string TField::DisplayText() const {
  // A null value starts as empty text before OnGetText may replace it.
  std::u16string text = IsNull() ? std::u16string() : AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text, true);
  return text;
}

// ---- the list of fields -----------------------------------------------------------------

TField* TFields::FindField(const std::string& Name) const {
  for (const Item& item : FItems) {
    // Linear search; when two fields share a name, the first in order wins.
    if (SameName(item.Field->FieldName, Name)) return item.Field.get();
  }
  return nullptr;
}

TField& TFields::FieldByName(const std::string& Name) const {
  TField* field = FindField(Name);
  if (!field) DatabaseErrorFmt(msg::FieldNotFound, Name);
  return *field;
}

TField* TFields::FieldByNumber(int FieldNo) const {
  for (const Item& item : FItems) {
    // Returns the first field with that number.
    if (item.Field->FieldNo == FieldNo) return item.Field.get();
  }
  return nullptr;
}

int TFields::IndexOf(const TField* Field) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].Field.get() == Field) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace dbframework
