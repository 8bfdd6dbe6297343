// The field classes' conversions between the framework's data layout and typed values.
#include "DBFieldTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DBDataSet.h"
#include "DBError.h"

namespace dbframework {

// ---- text to numbers ----------------------------------------------------------------------

int64_t TextToInteger(const std::u16string& Text) {
  std::string text = ToUtf8(Text);
  char* end = nullptr;
  // errno is reset so an ERANGE left by an earlier call is not mistaken for an overflow here.
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Empty text, trailing characters ("12a") or a value outside long long all raise; leading blanks
  // are skipped by strtoll.
  if (text.empty() || *end != '\0' || errno == ERANGE) DatabaseErrorFmt(msg::InvalidInteger, text);
  return value;
}

double TextToFloat(const std::u16string& Text) {
  std::string text = ToUtf8(Text);
  // Commas become points, so "3,5" parses as 3.5.
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Besides empty text and trailing characters, infinities and NaN are refused.
  if (text.empty() || *end != '\0' || !std::isfinite(value))
    DatabaseErrorFmt(msg::InvalidFloat, text);
  return value;
}

bool TextToBoolean(const std::u16string& Text) {
  std::string text = ToUtf8(Text);
  // Words are compared through SameName, so the same words in any letter case are accepted; "1"
  // and "0" count as well.
  for (const char* yes : {"True", "T", "Y", "Yes", "1"}) {
    if (SameName(text, yes)) return true;
  }
  for (const char* no : {"False", "F", "N", "No", "0"}) {
    if (SameName(text, no)) return false;
  }
  DatabaseErrorFmt(msg::InvalidBoolean, text);
}

void IntegerRangeError(const TField& Field, int64_t Value) {
  // The message names the value and the field's title.
  DatabaseErrorFmt("%s is not a valid value for field '%s'", std::to_string(Value), Field.Title());
}

// ---- 8-bit strings ------------------------------------------------------------------------

std::string TStringField::AsAnsi() const {
  // One byte beyond DataSize keeps the buffer terminated even when the stored value fills it.
  std::vector<char> buffer(DataSize() + 1, '\0');
  if (!GetData(buffer.data())) return {};
  // strnlen stops at the first zero byte or at DataSize, so zero padding is not part of the text.
  return std::string(buffer.data(), strnlen(buffer.data(), DataSize()));
}

void TStringField::SetAsAnsi(const std::string& Value) {
  std::vector<char> buffer(DataSize(), '\0');
  // At most Size() bytes are copied; longer values are cut, and the rest of the buffer stays zero.
  std::memcpy(buffer.data(), Value.data(), std::min(Value.size(), static_cast<size_t>(Size())));
  SetData(buffer.data());
}

std::u16string TStringField::AsString() const {
  // With a dataset, its conversion decides how the bytes become text; a detached field reads them
  // as Latin-1.
  return DataSet() ? DataSet()->FieldAnsiToText(*this, AsAnsi()) : Latin1ToText(AsAnsi());
}

void TStringField::SetAsString(const std::u16string& Value) {
  SetAsAnsi(DataSet() ? DataSet()->FieldTextToAnsi(*this, Value) : TextToLatin1(Value));
}

int32_t TStringField::AsInteger() const {
  // Reads through the 64-bit parse and narrows the result.
  return static_cast<int32_t>(AsLargeInt());
}
int64_t TStringField::AsLargeInt() const {
  return TextToInteger(AsString());
}
void TStringField::SetAsInteger(int32_t Value) {
  // Numbers are written as their decimal text.
  SetAsString(Latin1ToText(std::to_string(Value)));
}
double TStringField::AsFloat() const {
  return TextToFloat(AsString());
}
void TStringField::SetAsFloat(double Value) {
  SetAsString(VarToText(Value));
}
bool TStringField::AsBoolean() const {
  return TextToBoolean(AsString());
}
void TStringField::SetAsBoolean(bool Value) {
  // Stored as "True" or "False", which TextToBoolean reads back.
  SetAsString(Value ? u"True" : u"False");
}

TVariant TStringField::AsVariant() const {
  if (IsNull()) return std::monostate{};
  return AsString();
}

// ---- UTF-16 strings -------------------------------------------------------------------------

std::u16string TWideStringField::AsString() const {
  // Two spare units keep the scan below inside the buffer.
  std::vector<char16_t> buffer(static_cast<size_t>(Size()) + 2, u'\0');
  if (!GetData(buffer.data())) return {};
  size_t length = 0;
  while (length <= static_cast<size_t>(Size()) && buffer[length] != u'\0') ++length;
  // The length is capped at Size() characters even if no terminator was found within them.
  return std::u16string(buffer.data(), std::min(length, static_cast<size_t>(Size())));
}

void TWideStringField::SetAsString(const std::u16string& Value) {
  std::vector<char16_t> buffer(static_cast<size_t>(Size()) + 1, u'\0');
  // At most Size() units are copied; the extra zero unit terminates the stored text.
  std::copy_n(Value.begin(), std::min(Value.size(), static_cast<size_t>(Size())), buffer.begin());
  SetData(buffer.data());
}

int32_t TWideStringField::AsInteger() const {
  return static_cast<int32_t>(AsLargeInt());
}
int64_t TWideStringField::AsLargeInt() const {
  return TextToInteger(AsString());
}
double TWideStringField::AsFloat() const {
  return TextToFloat(AsString());
}

// ---- floats and Booleans ------------------------------------------------------------------

double TFloatField::AsFloat() const {
  double value = 0;
  // A null value reads as 0.
  return GetData(&value) ? value : 0;
}

void TFloatField::SetAsFloat(double Value) {
  SetData(&Value);
}

std::u16string TFloatField::AsString() const {
  // Null gives empty text rather than "0".
  return IsNull() ? std::u16string() : VarToText(AsFloat());
}

void TFloatField::SetAsString(const std::u16string& Value) {
  // Empty text clears the value instead of failing the float parse.
  if (Value.empty())
    Clear();
  else
    SetAsFloat(TextToFloat(Value));
}

TVariant TFloatField::AsVariant() const {
  if (IsNull()) return std::monostate{};
  return AsFloat();
}

void TFloatField::SetAsVariant(const TVariant& Value) {
  // Integer variants are widened to double; other kinds fall back to the base, where null clears
  // and the rest goes through text.
  if (auto* d = std::get_if<double>(&Value)) return SetAsFloat(*d);
  if (auto* i = std::get_if<int32_t>(&Value)) return SetAsFloat(*i);
  if (auto* l = std::get_if<int64_t>(&Value)) return SetAsFloat(static_cast<double>(*l));
  TField::SetAsVariant(Value);
}

bool TBooleanField::AsBoolean() const {
  int16_t value = 0;
  // Stored as a 16-bit integer; any nonzero value reads true, and null reads false.
  return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  int16_t stored = Value ? 1 : 0;
  SetData(&stored);
}

std::u16string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? u"True" : u"False";
}

void TBooleanField::SetAsString(const std::u16string& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsBoolean(TextToBoolean(Value));
}

TVariant TBooleanField::AsVariant() const {
  if (IsNull()) return std::monostate{};
  return AsBoolean();
}

void TBooleanField::SetAsVariant(const TVariant& Value) {
  if (auto* b = std::get_if<bool>(&Value)) return SetAsBoolean(*b);
  TField::SetAsVariant(Value);
}

// ---- dates and times ----------------------------------------------------------------------

TDateTime TDateTimeField::AsDateTime() const {
  // ftDateTime is stored as a double; dates and times use a 32-bit integer, and the conversion
  // follows the field's type.
  if (DataType() == ftDateTime) {
    double ms = 0;
    return GetData(&ms) ? TimeStampDataToDateTime(ms) : TDateTime{};
  }
  int32_t value = 0;
  if (!GetData(&value)) return {};
  return DataType() == ftDate ? DateDataToDateTime(value) : TimeDataToDateTime(value);
}

void TDateTimeField::SetAsDateTime(TDateTime Value) {
  if (DataType() == ftDateTime) {
    double ms = DateTimeToTimeStampData(Value);
    SetData(&ms);
    return;
  }
  // ftTime and any type other than ftDate use the time conversion.
  int32_t value = DataType() == ftDate ? DateTimeToDateData(Value) : DateTimeToTimeData(Value);
  SetData(&value);
}

std::u16string TDateTimeField::AsString() const {
  return IsNull() ? std::u16string() : DateTimeToText(AsDateTime(), DataType());
}

void TDateTimeField::SetAsString(const std::u16string& Value) {
  // Empty text clears the value.
  if (Value.empty()) return Clear();
  // "yyyy-mm-dd", "hh:nn[:ss]" or both separated by a blank.
  std::string text = ToUtf8(Value);
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
  double days = 0;
  int consumed = 0;
  // %n records how many characters the date used so the time can be read after it; the result is 3
  // only when all three date parts were read.
  bool hasDate = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &consumed) == 3;
  const char* rest = text.c_str() + (hasDate ? consumed : 0);
  while (*rest == ' ') ++rest;
  // A time needs hours and minutes, and seconds are optional; text with only a time leaves days at
  // 0.
  bool hasTime = *rest && std::sscanf(rest, "%2d:%2d:%2d", &h, &n, &s) >= 2;
  // Raises when neither part was read, when text follows that is not a time, or when month, hour,
  // minute or second is out of range.
  if ((!hasDate && !hasTime) || (*rest && !hasTime) || m < 0 || m > 12 || h > 23 || n > 59 ||
      s > 59)
    DatabaseErrorFmt("'%s' is not a valid date and time", text);
  if (hasDate) {
    // Days since 1899-12-30 by the civil calendar.
    int yy = m <= 2 ? y - 1 : y;
    // The 400-year era is floored for negative years, so that yoe below stays within 0 to 399.
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    // Day within the March-based year: for m = 1 the month index is 10, giving (153 * 10 + 2) / 5
    // + d - 1 = 305 + d.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 counts days from 1970-01-01; adding 25569 moves the origin to 1899-12-30.
    days = static_cast<double>(era * 146097 + doe - 719468 + 25569);
  }
  // The time becomes a fraction of a day: 12:30 gives 45000 / 86400 = 0.520833.
  SetAsDateTime(TDateTime{days + (h * 3600 + n * 60 + s) / 86400.0});
}

TVariant TDateTimeField::AsVariant() const {
  if (IsNull()) return std::monostate{};
  return AsDateTime();
}

void TDateTimeField::SetAsVariant(const TVariant& Value) {
  if (auto* t = std::get_if<TDateTime>(&Value)) return SetAsDateTime(*t);
  if (auto* d = std::get_if<double>(&Value)) return SetAsDateTime(TDateTime{*d});
  TField::SetAsVariant(Value);
}

// ---- blobs and memos ----------------------------------------------------------------------

std::vector<uint8_t> TBlobField::AsBytes() const {
  // A detached or null blob reads as no bytes without opening a stream.
  if (!DataSet() || IsNull()) return {};
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream->ReadRest();
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& Value) {
  if (!DataSet()) DatabaseErrorFmt(msg::FieldReadOnly, FieldName);
  {
    // The block destroys the stream before listeners hear of the change.
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(*this, bmWrite);
    // An empty value writes nothing to the stream.
    if (!Value.empty()) stream->Write(Value.data(), static_cast<int64_t>(Value.size()));
  }
  // Blobs bypass SetData, so the change event and OnChange are raised here.
  DataSet()->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
  if (OnChange) OnChange(*this);
}

std::u16string TBlobField::AsString() const {
  std::vector<uint8_t> bytes = AsBytes();
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (DataType()) {
    case ftWideMemo: {
      // Bytes are taken as UTF-16 units, so an odd trailing byte is dropped: 5 bytes give 2
      // characters.
      std::u16string text(bytes.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
      return text;
    }
    case ftMemo:
    case ftFmtMemo:
      // Memo text is converted by the dataset; without a dataset, and for other blob types, the
      // bytes are read as Latin-1.
      return DataSet() ? DataSet()->FieldAnsiToText(*this, view) : Latin1ToText(view);
    default:
      return Latin1ToText(view);
  }
}

void TBlobField::SetAsString(const std::u16string& Value) {
  std::vector<uint8_t> bytes;
  if (DataType() == ftWideMemo) {
    bytes.resize(Value.size() * 2);
    if (!Value.empty()) std::memcpy(bytes.data(), Value.data(), bytes.size());
  } else {
    // Encoding mirrors AsString, so a value written and read back through the same dataset
    // round-trips.
    std::string ansi = (DataType() == ftMemo || DataType() == ftFmtMemo) && DataSet()
                           ? DataSet()->FieldTextToAnsi(*this, Value)
                           : TextToLatin1(Value);
    bytes.assign(ansi.begin(), ansi.end());
  }
  SetAsBytes(bytes);
}

TVariant TBlobField::AsVariant() const {
  if (IsNull()) return std::monostate{};
  // Memo types yield text; every other blob type yields its bytes wrapped in TBytes.
  if (DataType() == ftMemo || DataType() == ftWideMemo || DataType() == ftFmtMemo)
    return AsString();
  return TBytes{AsBytes()};
}

void TBlobField::SetAsVariant(const TVariant& Value) {
  // Byte variants are stored as they are; anything else goes through the base, and so through
  // text.
  if (auto* bytes = std::get_if<TBytes>(&Value)) return SetAsBytes(bytes->Data);
  TField::SetAsVariant(Value);
}

// ---- the class of a type --------------------------------------------------------------------

std::unique_ptr<TField> CreateDefaultField(TFieldType Type, int Size) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
      // Fixed and variable 8-bit strings share a class, which keeps the type it was given.
      return std::make_unique<TStringField>(Size, Type);
    case ftWideString:
    case ftFixedWideChar:
      return std::make_unique<TWideStringField>(Size);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftByte:
      return std::make_unique<TByteField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      // Currency and BCD are held as floats that keep their own type.
      return std::make_unique<TFloatField>(0, Type);
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
      return std::make_unique<TDateTimeField>();
    case ftMemo:
      return std::make_unique<TMemoField>(Size);
    case ftFmtMemo:
      // Formatted memos get the plain blob class, whose AsString still treats them as memo text.
      return std::make_unique<TBlobField>(Size, Type);
    case ftWideMemo:
      return std::make_unique<TWideMemoField>(Size);
    case ftGuid:
      return std::make_unique<TGuidField>();
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
    case ftGraphic:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
      return std::make_unique<TBlobField>(Size, Type);
    default:
      // Any type not listed raises with its name.
      DatabaseErrorFmt("Field type %s is not supported", FieldTypeName(Type));
  }
}

}  // namespace dbframework
