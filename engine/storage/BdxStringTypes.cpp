// ANSI and wide string types: field images with length prefixes, text conversion through
// the collation's code page, comparison and LIKE under the collation, concatenation and
// case mapping.
#include <algorithm>

#include "BdxCollation.h"
#include "BdxCollationPrefilter.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxLikeMatch.h"
#include "qwText.h"

namespace brindex {

namespace {

// The four column codes handled as text: ANSI and wide, each in a fixed-length form or a memo
// form.
bool IsStringCode(int16_t code) {
  return code == ctString || code == ctMemo || code == ctWideString || code == ctWideMemo;
}
bool IsAnsiCode(int16_t code) {
  return code == ctString || code == ctMemo;
}
// A memo column keeps only a 4-byte reference in the record. Its characters are held in the
// value's own buffer.
bool IsMemoCode(int16_t code) {
  return code == ctMemo || code == ctWideMemo;
}

// Bytes in the length prefix. A memo always uses 4. A one-byte type shorter than 256 characters
// uses 1. Otherwise it is 2 up to 65535 characters, else 4. For example, VARCHAR(100) gives 1,
// VARCHAR(300) gives 2, and a wide type of 100 characters gives 2, because its char size is 2.
int PrefixSizeOf(const TBdxTypeKey& key, int charSize) {
  if (IsMemoCode(key.ColumnType)) return 4;
  if (charSize == 1 && key.MaxLength < 256) return 1;
  return key.MaxLength <= 65535 ? 2 : 4;
}

// Bytes the column takes in a record. For ANSI VARCHAR(100) this is 1 + 100 = 101. For a wide type
// of 100 characters it is 2 + 200 = 202.
int ValueSizeOf(const TBdxTypeKey& key, int charSize) {
  if (IsMemoCode(key.ColumnType)) return 4;  // the reference into the memo or blob store
  return PrefixSizeOf(key, charSize) + key.MaxLength * charSize;
}

// Size is always 1, 2 or 4 here, as PrefixSizeOf returns only these.
uint32_t ReadPrefix(const uint8_t* bytes, int size) {
  if (size == 1) return bytes[0];
  if (size == 2) return TqwMemory::ReadUInt16(bytes, 0);
  return TqwMemory::ReadUInt32(bytes, 0);
}

// The value is cast to the prefix width. StoreChars caps a fixed-length count at MaxLength, and
// PrefixSizeOf picks a width that holds MaxLength, so the cast loses nothing there.
void WritePrefix(uint8_t* bytes, int size, size_t value) {
  if (size == 1) return TqwMemory::WriteUInt8(bytes, 0, static_cast<uint8_t>(value));
  if (size == 2) return TqwMemory::WriteUInt16(bytes, 0, static_cast<uint16_t>(value));
  TqwMemory::WriteUInt32(bytes, 0, static_cast<uint32_t>(value));
}

// The left operand is taken by value so it can be appended to in place and returned.
std::u16string Concatenate(std::u16string a, std::u16string_view b) {
  a.append(b);
  return a;
}

}  // namespace

// ---- TBdxStringType ----------------------------------------------------------------------

TBdxStringType::TBdxStringType(const TBdxTypeKey& Key, int CharSize)
    : TBdxDataType(Key, ValueSizeOf(Key, CharSize)),
      FCollation(&TBdxCollation::Get(Key.CollationName)),
      FCharSize(CharSize),
      FPrefixSize(PrefixSizeOf(Key, CharSize)),
      FMemo(IsMemoCode(Key.ColumnType)),
      FPrefixOffset(FMemo ? 1 : static_cast<size_t>(ValueOffset())),
      FCharsOffset(FPrefixOffset + static_cast<size_t>(FPrefixSize)) {}

uint32_t TBdxStringType::LocaleId() const {
  return FCollation->LocaleId();
}
uint32_t TBdxStringType::CompareOptions() const {
  return FCollation->Options();
}

size_t TBdxStringType::GetLength(const TBdxDataValue& Value) const {
  return StoredLength(Value);
}

// The prefix is read from a raw record field. A fixed-length length is clamped to MaxLength, so a
// larger prefix never sends a reader past the field's characters.
size_t TBdxStringType::GetLength(const void* Field) const {
  size_t length = ReadPrefix(static_cast<const uint8_t*>(Field) + PrefixOffset(), FPrefixSize);
  return FMemo ? length : std::min(length, static_cast<size_t>(FKey.MaxLength));
}

// Count is in characters, not bytes.
void TBdxStringType::StoreChars(TBdxDataValue& Value, const void* Source, size_t Count) const {
  // Fixed-length texts longer than the column are cut without error.
  if (!FMemo) Count = std::min(Count, static_cast<size_t>(FKey.MaxLength));
  // A memo's byte count must stay within 0x7FFFFFFF, the signed range of its 4-byte prefix. A wide
  // memo is therefore limited to 0x3FFFFFFF characters; a longer one raises error 156 naming the
  // type.
  if (FMemo && Count > 0x7FFFFFFF / static_cast<size_t>(FCharSize)) {
    throw EBdxEngine(156, Utf16ToUtf8(SqlName()));
  }
  size_t bytes = Count * static_cast<size_t>(FCharSize);
  // The source may lie inside the value itself: it is copied first, on the stack when it
  // is short (a statement parameter is stored per row), else into a buffer the thread
  // keeps for texts up to kKeptCopy bytes (a memo is stored per row in a scan).
  constexpr size_t kKeptCopy = size_t{1} << 20;
  uint8_t shortCopy[256];
  thread_local std::vector<uint8_t> keptCopy;
  std::vector<uint8_t> longCopy;
  const uint8_t* copy = shortCopy;
  // For example, 300 bytes go into the thread's kept buffer and 2 MiB go into a local vector that
  // is freed on return. Reusing the kept buffer avoids allocating on each row.
  if (bytes > sizeof shortCopy) {
    std::vector<uint8_t>& into = bytes <= kKeptCopy ? keptCopy : longCopy;
    into.assign(static_cast<const uint8_t*>(Source), static_cast<const uint8_t*>(Source) + bytes);
    copy = into.data();
  } else if (bytes > 0) {
    std::memcpy(shortCopy, Source, bytes);
  }
  // A value that refers to a field of this same fixed-length type is rewritten in place. The whole
  // field is zeroed first, so the bytes past the new length and the null byte start at zero before
  // the presence mark and the prefix are written.
  if (Value.IsReference() && Value.ColumnType() == ColumnType() && !FMemo) {
    uint8_t* field = Value.Bytes();
    std::memset(field, 0, static_cast<size_t>(DataSize()));
  } else {
    // Below level 6 a fixed-length value always holds the whole field. Otherwise the buffer holds
    // just the leading bytes plus the characters.
    bool fullField = !FMemo && Level() < 6;  // the null byte is the field's last byte
    Value.HoldBuffer(ColumnType(),
                     fullField ? static_cast<size_t>(DataSize()) : CharsOffset() + bytes);
  }
  uint8_t* image = Value.Bytes();
  // In a memo image, byte 0 is the presence flag that IsNull reads. A fixed-length image marks
  // presence through SetPresent instead.
  if (FMemo) {
    image[0] = 1;
  } else {
    SetPresent(Value);
  }
  // The prefix gets the count after any cut, not the requested one.
  WritePrefix(image + PrefixOffset(), FPrefixSize, Count);
  if (bytes > 0) std::memcpy(image + CharsOffset(), copy, bytes);
}

// An empty value is always NULL. Beyond that, a type that is not nullable never reports NULL. A
// memo is NULL when its buffer is empty or its flag byte is 0. An owned fixed-length buffer too
// short to reach the null byte also counts as NULL.
bool TBdxStringType::IsNull(const TBdxDataValue& Value) const {
  if (Value.IsEmpty()) return true;
  if (!Nullable()) return false;
  if (FMemo) return Value.BufferSize() == 0 || Value.Bytes()[0] == 0;
  if (!Value.IsReference() && Value.BufferSize() <= static_cast<size_t>(NullOffset())) return true;
  return Value.Bytes()[NullOffset()] == 0;
}

void TBdxStringType::SetNull(TBdxDataValue& Value) const {
  // Error 47 is raised for a column that is not nullable. Otherwise the buffer is laid out as
  // StoreChars would lay it out for zero characters, without the presence mark.
  if (!Nullable()) throw EBdxEngine(47, SqlName());
  if (Value.IsReference() && Value.ColumnType() == ColumnType() && !FMemo) {
    std::memset(Value.Bytes(), 0, static_cast<size_t>(DataSize()));
    return;
  }
  bool fullField = !FMemo && Level() < 6;
  Value.HoldBuffer(ColumnType(), fullField ? static_cast<size_t>(DataSize()) : CharsOffset());
}

void TBdxStringType::GetDefault(TBdxDataValue& Value) const {
  // The default is a present, empty text, not NULL.
  StoreChars(Value, nullptr, 0);
}

int TBdxStringType::GetSize(const TBdxDataValue& Value) const {
  // For example, a wide memo has characters at offset 1 + 4 = 5, so 10 characters give 5 + 20 = 25
  // bytes.
  return static_cast<int>(CharsOffset() + StoredLength(Value) * static_cast<size_t>(FCharSize));
}

void TBdxStringType::CopyTo(const TBdxDataValue& Value, void* Dest) const {
  // A NULL value writes an all-zero field. A present value sets the null byte only when the field
  // has one, then writes the prefix and the characters.
  if (FMemo) return;  // memo texts go to the memo or blob store, not into the record
  std::vector<uint8_t> field(static_cast<size_t>(DataSize()), 0);
  if (!IsNull(Value)) {
    size_t length = StoredLength(Value);
    if (FHasNullByte) field[static_cast<size_t>(NullOffset())] = 1;
    WritePrefix(field.data() + PrefixOffset(), FPrefixSize, length);
    std::memcpy(field.data() + CharsOffset(), Chars(Value),
                length * static_cast<size_t>(FCharSize));
  }
  std::memcpy(Dest, field.data(), field.size());
}

void TBdxStringType::SetReference(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                                  const TBdxDataType* OtherType) const {
  if (FMemo) return;
  // Only a reference of this very type is shared without copying. Anything else becomes an owned,
  // converted copy.
  if (OtherType == this && OtherValue.IsReference()) {
    ThisValue.Refer(ColumnType(), const_cast<uint8_t*>(OtherValue.Bytes()));
  } else {
    Assign(ThisValue, OtherValue, OtherType);
  }
}

void TBdxStringType::SetReference(TBdxDataValue& ThisValue, void* Ref) const {
  if (FMemo) return;
  ThisValue.Refer(ColumnType(), static_cast<uint8_t*>(Ref));
}

void TBdxStringType::Assign(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                            const TBdxDataType* OtherType) const {
  // The order matters. An empty source leaves the target empty rather than NULL. A missing source
  // type or a NULL source goes through SetNull, which throws for a column that is not nullable.
  if (OtherValue.IsEmpty()) return ThisValue.InitValue();
  if (!OtherType || OtherType->IsNull(OtherValue)) return SetNull(ThisValue);
  ConvertFrom(ThisValue, OtherValue, OtherType);
}

bool TBdxStringType::CanCompareTo(const TBdxDataType* OtherType) const {
  return OtherType && IsStringCode(OtherType->ColumnType());
}

bool TBdxStringType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  if (!SrcType) return false;
  // Strings and ctChar convert implicitly. Any other type except blob converts only explicitly.
  if (IsStringCode(SrcType->ColumnType()) || SrcType->ColumnType() == ctChar) return true;
  return Explicit && SrcType->ColumnType() != ctBlob;
}

void TBdxStringType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                                 const TBdxDataType* SrcType) const {
  if (IsStringCode(SrcType->ColumnType())) {
    auto source = static_cast<const TBdxStringType*>(SrcType);
    // ANSI to ANSI under the same code page copies the bytes with no decode or encode. Every other
    // string pair goes through UTF-16.
    if (FCharSize == 1 && source->FCharSize == 1 &&
        source->Collation().CodePage() == Collation().CodePage()) {
      std::string_view bytes = SrcType->GetPAnsiChar(SrcValue);
      return StoreChars(ThisValue, bytes.data(), bytes.size());
    }
    return StoreText(ThisValue, source->Text(SrcValue));
  }
  // Non-string sources are rendered by their own type's ConvertToString.
  StoreText(ThisValue, SrcType->ConvertToString(SrcValue));
}

std::u16string TBdxStringType::ConvertToString(const TBdxDataValue& Value) const {
  return IsNull(Value) ? std::u16string() : Text(Value);
}

void TBdxStringType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  StoreText(Value, Str);
}

const TBdxDataType* TBdxStringType::GetResultDataType(TBdxDataUnaryOperator Op) const {
  return Op == duoStringUpper || Op == duoStringLower ? this : nullptr;
}

const TBdxDataType* TBdxStringType::GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                                          const TBdxDataType* OtherType) const {
  if (Op != dboPlus || !OtherType || !IsStringCode(OtherType->ColumnType())) return nullptr;
  auto other = static_cast<const TBdxStringType*>(OtherType);
  // The result is wide if either side is wide, and a memo if either is a memo. It takes the left
  // operand's collation and is nullable if either side is nullable.
  bool wide = FCharSize == 2 || other->FCharSize == 2;
  bool memo = FMemo || other->FMemo;
  int16_t code = wide ? (memo ? ctWideMemo : ctWideString) : (memo ? ctMemo : ctString);
  // The lengths are summed and capped. For example, VARCHAR(20000) + VARCHAR(20000) gives
  // VARCHAR(32764). A memo result has length 0.
  int length = memo ? 0 : std::min(FKey.MaxLength + other->FKey.MaxLength, wide ? 16382 : 32764);
  return GetStringType(code, length, FKey.CollationName, Nullable() || other->Nullable(), Level());
}

void TBdxStringType::CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                                   const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                                   const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                                   const TBdxDataType* ResultType) const {
  if (Op != dboPlus || !IsStringCode(DataType1->ColumnType()) ||
      !IsStringCode(DataType2->ColumnType()) || !IsStringCode(ResultType->ColumnType())) {
    Unsupported();
  }
  // A NULL operand makes the whole concatenation NULL.
  if (DataType1->IsNull(DataValue1) || DataType2->IsNull(DataValue2)) {
    return ResultType->SetNull(ResultValue);
  }
  auto first = static_cast<const TBdxStringType*>(DataType1);
  auto second = static_cast<const TBdxStringType*>(DataType2);
  auto result = static_cast<const TBdxStringType*>(ResultType);
  int page = result->Collation().CodePage();
  // Only when all three types are ANSI on one code page are the bytes joined directly. Otherwise
  // both texts go through UTF-16 and are encoded by the result type, which cuts them to its
  // MaxLength.
  if (first->FCharSize == 1 && second->FCharSize == 1 && result->FCharSize == 1 &&
      first->Collation().CodePage() == page && second->Collation().CodePage() == page) {
    std::string bytes(first->GetPAnsiChar(DataValue1));
    bytes.append(second->GetPAnsiChar(DataValue2));
    return result->StoreChars(ResultValue, bytes.data(), bytes.size());
  }
  result->StoreText(ResultValue, Concatenate(first->Text(DataValue1), second->Text(DataValue2)));
}

void TBdxStringType::CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                                   const TBdxDataValue& ArgumentValue,
                                   const TBdxDataType* ArgumentType) const {
  if (Op != duoStringUpper && Op != duoStringLower) Unsupported();
  if (ArgumentType->IsNull(ArgumentValue)) return SetNull(ThisValue);
  // The argument's own type renders it as text. Case is then mapped by this type's collation, and
  // the result is stored in this type.
  std::u16string text = ArgumentType->ConvertToString(ArgumentValue);
  StoreText(ThisValue, Op == duoStringUpper ? Collation().Upper(text) : Collation().Lower(text));
}

bool TBdxStringType::Matches(const TBdxDataValue& Value, const TBdxDataValue& Pattern,
                             int32_t Escape, int32_t Many, int32_t One) const {
  // A NULL value or pattern never matches.
  if (IsNull(Value) || IsNull(Pattern)) return false;
  // A one-byte type is treated as TBdxAnsiStringType and matched on its bytes.
  if (FCharSize == 1) {
    return static_cast<const TBdxAnsiStringType*>(this)->MatchesAnsi(
        GetPAnsiChar(Value), GetPAnsiChar(Pattern), Escape, Many, One);
  }
  return MatchesText(Text(Value), Text(Pattern), Escape, Many, One);
}

bool TBdxStringType::MatchesText(std::u16string_view Value, std::u16string_view Pattern,
                                 int32_t Escape, int32_t Many, int32_t One) const {
  const TBdxCollation& collation = Collation();
  // The pattern is split into tokens. Matches asks the callback whether the literal run of a token
  // equals the value's code units starting at a position. The callback decides equality under the
  // collation.
  TBdxLikePattern<char16_t> pattern(Pattern, Escape, Many, One);
  const auto& tokens = pattern.Tokens();
  if (collation.IsBrindex()) {
    uint32_t options = collation.Options();
    return pattern.Matches(Value.size(), [&](size_t position, size_t token) {
      const std::u16string& run = tokens[token].run;
      // A collation for which IsBrindex holds compares the runs with CompareBrindexWide and its
      // options.
      return CompareBrindexWide(Value.substr(position, run.size()), run, options) == 0;
    });
  }
  // The prefilter rules out most positions by primary weights; the collation decides.
  const TBdxCollationPrefilter* prefilter = collation.Prefilter();
  // Primary weights are computed once per token before matching, not once per position. A missing
  // prefilter or an empty run leaves the vector empty, which skips the filter.
  std::vector<std::vector<uint32_t>> primaries(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (prefilter && !tokens[i].run.empty()) primaries[i] = prefilter->Primaries(tokens[i].run);
  }
  return pattern.Matches(Value.size(), [&](size_t position, size_t token) {
    const std::u16string& run = tokens[token].run;
    if (!primaries[token].empty() &&
        !prefilter->MayEqual(Value.data() + position, run.size(), primaries[token])) {
      return false;
    }
    // The full collation comparison runs only where the prefilter allows a match. It compares a
    // slice of the run's length, which substr shortens at the end of the value.
    return collation.Compare(Value.substr(position, run.size()), run) == 0;
  });
}

// ---- TBdxAnsiStringType ------------------------------------------------------------------

std::u16string TBdxAnsiStringType::GetSqlName() const {
  // A memo's SQL name carries neither a length nor a collation.
  if (FMemo) return u"LONGVARCHAR";
  std::u16string name = AsciiToUtf16("VARCHAR(" + std::to_string(FKey.MaxLength) + ")");
  // A COLLATE clause is added only when the column names a collation, as in VARCHAR(40) COLLATE
  // followed by that name.
  if (!FKey.CollationName.empty()) name += u" COLLATE " + FKey.CollationName;
  return name;
}

int TBdxAnsiStringType::CodePage() const {
  return Collation().CodePage();
}

void TBdxAnsiStringType::SetAnsiString(TBdxDataValue& Value, std::string_view Str) const {
  StoreChars(Value, Str.data(), Str.size());
}

std::string TBdxAnsiStringType::GetAnsiString(const TBdxDataValue& Value) const {
  return std::string(GetPAnsiChar(Value));
}

std::string_view TBdxAnsiStringType::GetPAnsiChar(const TBdxDataValue& Value) const {
  // The view points into the value's bytes and stays usable only while the value keeps its buffer.
  if (IsNull(Value)) return {};
  return {reinterpret_cast<const char*>(Chars(Value)), StoredLength(Value)};
}

void TBdxAnsiStringType::SetWideString(TBdxDataValue& Value, std::u16string_view Str) const {
  StoreText(Value, Str);
}

void TBdxAnsiStringType::GetWideString(const TBdxDataValue& Value, std::u16string& Str) const {
  Str = ConvertToString(Value);
}

std::u16string TBdxAnsiStringType::Text(const TBdxDataValue& Value) const {
  // The bytes are decoded through this collation's code page.
  return Collation().Decode(GetPAnsiChar(Value));
}

void TBdxAnsiStringType::StoreText(TBdxDataValue& Value, std::u16string_view Text) const {
  // The encoded byte count is passed as the character count, so the text is cut at MaxLength
  // bytes.
  std::string bytes = Collation().Encode(Text);
  StoreChars(Value, bytes.data(), bytes.size());
}

bool TBdxAnsiStringType::CanCompareTo(const TBdxDataType* OtherType) const {
  // Only ANSI types are accepted here. CompareTo also handles a wide type through UTF-16.
  return OtherType && IsAnsiCode(OtherType->ColumnType());
}

int TBdxAnsiStringType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                                  const TBdxDataType* OtherType, uint32_t Options) const {
  // Two values of one type (an index key, a sort) test NULL without a virtual call.
  if (TBdxStringType::IsNull(ThisValue) ||
      (OtherType == this ? TBdxStringType::IsNull(OtherValue) : OtherType->IsNull(OtherValue))) {
    return kCompareNotComparable;
  }
  // A wide other side is compared in UTF-16 under this collation. Two ANSI sides on the same code
  // page are compared as bytes with CompareAnsi. On different code pages, each side is decoded by
  // its own collation and the pair is compared under this one.
  auto other = static_cast<const TBdxStringType*>(OtherType);
  if (!IsAnsiCode(OtherType->ColumnType())) {
    return CompareResult(Collation().Compare(Text(ThisValue), other->Text(OtherValue), Options));
  }
  std::string_view a = CharsOf(ThisValue);
  std::string_view b = other->CharsOf(OtherValue);
  if (other->Collation().CodePage() == CodePage()) {
    return CompareResult(Collation().CompareAnsi(a, b, Options));
  }
  return CompareResult(
      Collation().Compare(Collation().Decode(a), other->Collation().Decode(b), Options));
}

bool TBdxAnsiStringType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  // An implicit ANSI-to-ANSI conversion is allowed only between types with the same locale id.
  // Explicit conversions fall through to the general rule.
  if (SrcType && IsAnsiCode(SrcType->ColumnType()) && !Explicit) {
    // Implicit conversion between ANSI strings keeps the locale.
    return static_cast<const TBdxStringType*>(SrcType)->LocaleId() == LocaleId();
  }
  return TBdxStringType::CanConvertFrom(SrcType, Explicit);
}

void TBdxAnsiStringType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                                     const TBdxDataType* SrcType) const {
  TBdxStringType::ConvertFrom(ThisValue, SrcValue, SrcType);
}

bool TBdxAnsiStringType::MatchesAnsi(std::string_view Value, std::string_view Pattern,
                                     int32_t Escape, int32_t Many, int32_t One) const {
  const TBdxCollation& collation = Collation();
  // A collation for which IsBrindex holds matches byte runs directly with CompareBrindexAnsi.
  if (collation.IsBrindex()) {
    TBdxLikePattern<char> pattern(Pattern, Escape, Many, One);
    const auto& tokens = pattern.Tokens();
    uint32_t options = collation.Options();
    return pattern.Matches(Value.size(), [&](size_t position, size_t token) {
      const std::string& run = tokens[token].run;
      return CompareBrindexAnsi(Value.substr(position, run.size()), run, options) == 0;
    });
  }
  // A locale collation compares the UTF-16 forms; one byte is one UTF-16 code unit.
  auto decodeChar = [&](int32_t c) -> int32_t {
    // A negative or out-of-byte special character, such as an absent escape, becomes
    // kNoPatternChar. Otherwise the single byte is decoded and its first code unit is taken.
    if (c < 0 || c > 255) return kNoPatternChar;
    return collation.Decode(std::string(1, static_cast<char>(c)))[0];
  };
  return MatchesText(collation.Decode(Value), collation.Decode(Pattern), decodeChar(Escape),
                     decodeChar(Many), decodeChar(One));
}

// ---- TBdxWideStringType ------------------------------------------------------------------

std::u16string TBdxWideStringType::GetSqlName() const {
  // Wide SQL names carry no collation clause.
  if (FMemo) return u"LONGVARWCHAR";
  return AsciiToUtf16("VARWCHAR(" + std::to_string(FKey.MaxLength) + ")");
}

std::u16string TBdxWideStringType::Text(const TBdxDataValue& Value) const {
  if (IsNull(Value)) return {};
  // The length comes from the prefix. Each character is read as a 2-byte unit with TqwMemory.
  size_t length = StoredLength(Value);
  std::u16string text(length, u'\0');
  const uint8_t* chars = Chars(Value);
  for (size_t i = 0; i < length; ++i) text[i] = TqwMemory::ReadUInt16(chars, 2 * i);
  return text;
}

void TBdxWideStringType::StoreText(TBdxDataValue& Value, std::u16string_view Text) const {
  // Code units are written with TqwMemory, so the stored byte order matches what Text reads back.
  std::vector<uint8_t> bytes(Text.size() * 2);
  for (size_t i = 0; i < Text.size(); ++i) TqwMemory::WriteUInt16(bytes.data(), 2 * i, Text[i]);
  // The unit count is passed, not the byte count, since StoreChars multiplies by the char size of
  // 2.
  StoreChars(Value, bytes.data(), Text.size());
}

void TBdxWideStringType::SetAnsiString(TBdxDataValue& Value, std::string_view Str) const {
  // ANSI input is decoded through this collation's code page.
  StoreText(Value, Collation().Decode(Str));
}

std::string TBdxWideStringType::GetAnsiString(const TBdxDataValue& Value) const {
  return Collation().Encode(Text(Value));
}

void TBdxWideStringType::SetWideString(TBdxDataValue& Value, std::u16string_view Str) const {
  StoreText(Value, Str);
}

void TBdxWideStringType::GetWideString(const TBdxDataValue& Value, std::u16string& Str) const {
  Str = Text(Value);
}

int TBdxWideStringType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                                  const TBdxDataType* OtherType, uint32_t Options) const {
  // Both sides are compared as UTF-16 under this collation. An ANSI other side is decoded by its
  // own Text.
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  auto other = static_cast<const TBdxStringType*>(OtherType);
  return CompareResult(Collation().Compare(Text(ThisValue), other->Text(OtherValue), Options));
}

}  // namespace brindex
