// Named parameters of a statement: their type, kind and value, the collection with lookup by
// name, and the parser that finds ":name" markers in SQL text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DBTypes.h"

namespace dbframework {

class TParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  int Size = 0;
  // Whether a value was given (a master's field then does not supply one).
  bool Bound = false;

  const TVariant& Value() const { return FValue; }
  // Setting a value binds the parameter; a type not yet known follows the value.
  void SetValue(const TVariant& Value);
  void Clear() { FValue = std::monostate{}; }
  bool IsNull() const { return VarIsNull(FValue); }
  std::u16string AsString() const { return VarToText(FValue); }
  void SetAsString(const std::u16string& Value);
  void SetAsInteger(int32_t Value);
  void SetAsFloat(double Value);
  void SetAsBoolean(bool Value);

 private:
  TVariant FValue;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& Other) { Assign(Other); }
  TParams& operator=(const TParams& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }

  TParam& CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam& operator[](int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  TParam* FindParam(const std::string& Name) const;    // case-insensitive
  TParam& ParamByName(const std::string& Name) const;  // raises "Parameter '%s' not found"
  // Copies the values of same-named parameters of Source.
  void AssignValues(const TParams& Source);
  void Assign(const TParams& Source);
  bool IsEqual(const TParams& Other) const;

  // Finds the ":name" markers of SQL (not inside quotes; "::" is a colon; a name may be
  // double-quoted), adds a parameter for each new name when DoCreate, and returns the text
  // with each marker replaced by "?".
  std::string ParseSQL(const std::string& SQL, bool DoCreate);

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace dbframework
