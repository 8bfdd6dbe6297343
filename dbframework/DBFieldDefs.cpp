// Field definitions.
#include "DBFieldDefs.h"

#include "DBError.h"

namespace dbframework {

TFieldDef& TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  auto def = std::make_unique<TFieldDef>();
  def->Name = Name;
  def->DataType = DataType;
  def->Size = Size;
  // The number is taken before the push, so numbers run in the order of adding: the third
  // definition added gets 3.
  def->FieldNo = Count() + 1;
  def->SetRequired(Required);
  FItems.push_back(std::move(def));
  return *FItems.back();
}

int TFieldDefs::IndexOf(const std::string& Name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameName(FItems[i]->Name, Name)) return static_cast<int>(i);
  }
  return -1;
}

TFieldDef& TFieldDefs::Find(const std::string& Name) const {
  int index = IndexOf(Name);
  // Unlike IndexOf, an absent name raises instead of giving -1.
  if (index < 0) DatabaseErrorFmt(msg::FieldNotFound, Name);
  return *FItems[static_cast<size_t>(index)];
}

}  // namespace dbframework
