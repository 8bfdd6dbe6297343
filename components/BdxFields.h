// The field classes the dataset component creates for strings, wide strings, large integers
// and blobs; every other type uses the framework's class.
#pragma once

#include "DBFieldTypes.h"

namespace brindex::bdxdataset {

class TBdxStringField : public dbframework::TStringField {
 public:
  explicit TBdxStringField(int Size = 20) : TStringField(Size) {}
};

class TBdxWideStringField : public dbframework::TWideStringField {
 public:
  explicit TBdxWideStringField(int Size = 20) : TWideStringField(Size) {}
};

// Takes any integral variant as a 64-bit integer.
class TBdxLargeIntField : public dbframework::TLargeintField {
 public:
  using TLargeintField::TLargeintField;
};

// A wide memo's bytes are UTF-16 text; as a variant it is NULL or its text.
class TBdxBlobField : public dbframework::TBlobField {
 public:
  explicit TBdxBlobField(int Size = 0, dbframework::TFieldType Type = dbframework::ftBlob)
      : TBlobField(Size, Type) {}
  dbframework::TVariant AsVariant() const override {
    if (IsNull()) return std::monostate{};
    if (DataType() == dbframework::ftBlob) return TBlobField::AsVariant();
    return AsString();
  }
};

}  // namespace brindex::bdxdataset
