// Field definitions: what the open cursor of a dataset offers (name, type, size, number),
// from which the dataset creates its fields when it has no persistent ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DBTypes.h"

namespace dbframework {

enum TFieldAttribute : unsigned { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faFixed = 8 };

class TFieldDef {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  int FieldNo = 0;  // 1-based position in the cursor's columns
  unsigned Attributes = 0;
  bool InternalCalcField = false;

  bool Required() const { return (Attributes & faRequired) != 0; }
  void SetRequired(bool Value) {
    Attributes = Value ? (Attributes | faRequired) : (Attributes & ~unsigned(faRequired));
  }
};

// Owns its definitions; Find raises "Field '%s' not found".
class TFieldDefs {
 public:
  TFieldDef& Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef& operator[](int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  int IndexOf(const std::string& Name) const;  // case-insensitive; -1 when absent
  TFieldDef& Find(const std::string& Name) const;

  bool Updated = false;  // the definitions are those of the open cursor

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

}  // namespace dbframework
