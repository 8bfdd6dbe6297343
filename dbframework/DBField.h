// The field base class and the dataset's list of fields. A field reads and writes its value
// through its dataset (GetFieldData/SetFieldData on the buffer of the dataset's state) in the
// framework's data layout; the typed accessors convert from and to that layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBTypes.h"

namespace dbframework {

class TDataSet;
class TStream;

class TField {
 public:
  TField(TFieldType DataType, int Size);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  std::string FieldName;
  TFieldKind FieldKind = fkData;
  int FieldNo = 0;  // 1-based column of the cursor; 0 or less for calculated fields
  bool ReadOnly = false;
  bool Required = false;
  bool Visible = true;
  int DisplayWidth = 0;
  std::string DisplayLabel;  // the title; the field name when empty
  // Called after the value changed; OnGetText may replace the text shown.
  std::function<void(TField&)> OnChange;
  std::function<void(TField&, std::u16string& Text, bool DisplayText)> OnGetText;

  TDataSet* DataSet() const { return FDataSet; }
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  const std::string& Title() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
  bool Calculated() const { return FieldKind == fkCalculated || FieldKind == fkLookup; }
  bool IsBlob() const { return IsBlobType(FDataType); }
  // Offset of the value inside the dataset's calculated-fields area (calculated fields).
  size_t Offset = 0;

  // Bytes of the value in the framework's data layout (0 for blobs).
  virtual size_t DataSize() const = 0;
  // The raw value into Buffer (may be null to ask only whether a value is present).
  bool GetData(void* Buffer) const;
  // Stores a raw value (null pointer: NULL); raises when the dataset is not editing or the
  // field is read-only.
  void SetData(const void* Buffer);
  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  virtual std::u16string AsString() const;
  virtual void SetAsString(const std::u16string& Value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t Value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t Value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime Value);
  virtual TVariant AsVariant() const;
  virtual void SetAsVariant(const TVariant& Value);
  // The text a control shows (OnGetText may change it).
  std::u16string DisplayText() const;

 protected:
  friend class TDataSet;
  friend class TFields;
  [[noreturn]] void AccessError(const char* TypeName) const;
  // The value as text for an assignment of a variant of another kind.
  void SetAsVariantText(const TVariant& Value);

 private:
  TDataSet* FDataSet = nullptr;
  TFieldType FDataType;
  int FSize;
};

// The fields of a dataset in their order. Owns them.
class TFields {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TField& operator[](int Index) const { return *FItems.at(static_cast<size_t>(Index)).Field; }
  TField* FindField(const std::string& Name) const;    // case-insensitive
  TField& FieldByName(const std::string& Name) const;  // raises "Field '%s' not found"
  TField* FieldByNumber(int FieldNo) const;
  int IndexOf(const TField* Field) const;

 private:
  friend class TDataSet;
  struct Item {
    std::unique_ptr<TField> Field;
    bool Automatic;  // created from the field definitions at open, destroyed at close
  };
  std::vector<Item> FItems;
};

}  // namespace dbframework
