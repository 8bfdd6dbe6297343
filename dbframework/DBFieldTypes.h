// The field classes: strings (8-bit and UTF-16), integers of every width, floats, Booleans,
// dates and times, and blobs and memos read through the dataset's blob streams.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "DBField.h"

namespace dbframework {

// 8-bit text in the dataset's code page, zero-terminated, at most Size bytes.
class TStringField : public TField {
 public:
  explicit TStringField(int Size = 20, TFieldType Type = ftString) : TField(Type, Size) {}
  // One extra byte holds the zero terminator, so a field of Size 20 takes 21 bytes of the record
  // buffer.
  size_t DataSize() const override { return static_cast<size_t>(Size()) + 1; }
  // The stored bytes as they are.
  std::string AsAnsi() const;
  void SetAsAnsi(const std::string& Value);
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override;
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
  void SetAsFloat(double Value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  TVariant AsVariant() const override;
};

// A GUID as its 38-character text.
class TGuidField : public TStringField {
 public:
  // The size argument is ignored; every GUID field is 38 characters, so its data takes 39 bytes.
  explicit TGuidField(int = 38) : TStringField(38, ftGuid) {}
};

// UTF-16 text, zero-terminated, at most Size units.
class TWideStringField : public TField {
 public:
  explicit TWideStringField(int Size = 20) : TField(ftWideString, Size) {}
  // Room for Size UTF-16 units plus a zero unit at two bytes each, so Size 20 takes (20 + 1) * 2 =
  // 42 bytes.
  size_t DataSize() const override { return (static_cast<size_t>(Size()) + 1) * 2; }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  int32_t AsInteger() const override;
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
};

// Parsing of numbers typed as text; raises "'%s' is not a valid ... value".
int64_t TextToInteger(const std::u16string& Text);
double TextToFloat(const std::u16string& Text);
bool TextToBoolean(const std::u16string& Text);
// Raises "%d is not a valid value for field '%s'".
[[noreturn]] void IntegerRangeError(const TField& Field, int64_t Value);

// Integers stored as T.
template <typename T, TFieldType Type>
class TIntegralField : public TField {
 public:
  // The size argument is ignored and the field size is 0; the storage width comes from T alone.
  explicit TIntegralField(int = 0) : TField(Type, 0) {}
  size_t DataSize() const override { return sizeof(T); }
  int64_t AsLargeInt() const override {
    T value{};
    // When GetData yields no value the result is 0, so a NULL field reads as 0 through every
    // numeric getter built on this one.
    return GetData(&value) ? static_cast<int64_t>(value) : 0;
  }
  void SetAsLargeInt(int64_t Value) override {
    // The upper bound is compared as uint64_t so that the maxima of unsigned and 64-bit types both
    // compare correctly, and the Value > 0 guard keeps a negative value from being cast to
    // unsigned. For TWordField, -1 fails the first test and 70000 exceeds 65535 and raises, while
    // 65535 is stored.
    if (Value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (Value > 0 &&
         static_cast<uint64_t>(Value) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      RangeError(Value);
    }
    T stored = static_cast<T>(Value);
    SetData(&stored);
  }
  int32_t AsInteger() const override { return static_cast<int32_t>(AsLargeInt()); }
  void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  // The double is truncated toward zero before the range check, so 2.9 stores 2 and -2.9 stores
  // -2.
  void SetAsFloat(double Value) override { SetAsLargeInt(static_cast<int64_t>(Value)); }
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool Value) override { SetAsLargeInt(Value ? 1 : 0); }
  std::u16string AsString() const override {
    // A NULL field gives empty text rather than "0", which keeps it apart from a stored zero.
    return IsNull() ? std::u16string() : Latin1ToText(std::to_string(AsLargeInt()));
  }
  void SetAsString(const std::u16string& Value) override {
    // Empty text makes the field NULL instead of being parsed, so "" never reaches TextToInteger.
    if (Value.empty())
      Clear();
    else
      SetAsLargeInt(TextToInteger(Value));
  }
  TVariant AsVariant() const override {
    if (IsNull()) return std::monostate{};
    // Only 64-bit storage gives an int64_t variant; the narrower types, including TWordField and
    // TByteField, fit in int32_t and give that alternative.
    if constexpr (sizeof(T) == 8) return AsLargeInt();
    return static_cast<int32_t>(AsLargeInt());
  }
  void SetAsVariant(const TVariant& Value) override {
    // Each numeric or Boolean alternative goes through the range-checked setters; NULL, text,
    // dates and bytes fall through to the base class.
    if (auto* i = std::get_if<int32_t>(&Value)) return SetAsLargeInt(*i);
    if (auto* l = std::get_if<int64_t>(&Value)) return SetAsLargeInt(*l);
    if (auto* d = std::get_if<double>(&Value)) return SetAsFloat(*d);
    if (auto* b = std::get_if<bool>(&Value)) return SetAsBoolean(*b);
    TField::SetAsVariant(Value);
  }

 private:
  [[noreturn]] void RangeError(int64_t Value) const { IntegerRangeError(*this, Value); }
};

class TSmallintField : public TIntegralField<int16_t, ftSmallint> {
 public:
  using TIntegralField::TIntegralField;
};
class TIntegerField : public TIntegralField<int32_t, ftInteger> {
 public:
  using TIntegralField::TIntegralField;
};
class TWordField : public TIntegralField<uint16_t, ftWord> {
 public:
  using TIntegralField::TIntegralField;
};
class TAutoIncField : public TIntegralField<int32_t, ftAutoInc> {
 public:
  using TIntegralField::TIntegralField;
};
class TLargeintField : public TIntegralField<int64_t, ftLargeint> {
 public:
  using TIntegralField::TIntegralField;
};
class TByteField : public TIntegralField<uint8_t, ftByte> {
 public:
  using TIntegralField::TIntegralField;
};

class TFloatField : public TField {
 public:
  explicit TFloatField(int = 0, TFieldType Type = ftFloat) : TField(Type, 0) {}
  size_t DataSize() const override { return sizeof(double); }
  double AsFloat() const override;
  void SetAsFloat(double Value) override;
  // Goes through AsFloat and truncates toward zero, so 3.7 gives 3 and -3.7 gives -3.
  int32_t AsInteger() const override { return static_cast<int32_t>(AsFloat()); }
  void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
  int64_t AsLargeInt() const override { return static_cast<int64_t>(AsFloat()); }
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};

// Stored as a 16-bit value, 0 false.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(int = 0) : TField(ftBoolean, 0) {}
  // Two bytes of record data, whatever width bool has.
  size_t DataSize() const override { return sizeof(int16_t); }
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};

// Dates (32-bit day), times (32-bit milliseconds) and time stamps (double milliseconds).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(int = 0, TFieldType Type = ftDateTime) : TField(Type, 0) {}
  size_t DataSize() const override {
    // Only ftDateTime stores a double of milliseconds; ftDate stores a day count and ftTime
    // milliseconds of the day, each in 32 bits.
    return DataType() == ftDateTime ? sizeof(double) : sizeof(int32_t);
  }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime Value) override;
  // The float form is the TDateTime day count, so 1.5 stands for 1899-12-31 12:00.
  double AsFloat() const override { return AsDateTime().Value; }
  void SetAsFloat(double Value) override { SetAsDateTime(TDateTime{Value}); }
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};
class TDateField : public TDateTimeField {
 public:
  // Selects the ftDate data form and the date-only text.
  explicit TDateField(int = 0) : TDateTimeField(0, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  // Selects the ftTime data form and the time-only text.
  explicit TTimeField(int = 0) : TDateTimeField(0, ftTime) {}
};

// Blobs, memos (8-bit text in the dataset's code page) and wide memos (UTF-16), read and
// written whole through the dataset's blob stream.
class TBlobField : public TField {
 public:
  explicit TBlobField(int Size = 0, TFieldType Type = ftBlob) : TField(Type, Size) {}
  // Blob values take no space in the record buffer; they are read and written whole through the
  // dataset's blob stream.
  size_t DataSize() const override { return 0; }
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<uint8_t>& Value);
  std::u16string AsString() const override;
  void SetAsString(const std::u16string& Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};
class TMemoField : public TBlobField {
 public:
  // ftMemo makes the whole value 8-bit text in the dataset's code page.
  explicit TMemoField(int Size = 0) : TBlobField(Size, ftMemo) {}
};
class TWideMemoField : public TBlobField {
 public:
  // ftWideMemo makes the whole value UTF-16 text.
  explicit TWideMemoField(int Size = 0) : TBlobField(Size, ftWideMemo) {}
};

// The framework's class for a field type; raises for a type no class stands for.
std::unique_ptr<TField> CreateDefaultField(TFieldType Type, int Size);

}  // namespace dbframework
