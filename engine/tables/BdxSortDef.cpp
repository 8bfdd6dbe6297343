// Index and sort definitions: specification texts, comparison, the 50-byte descriptor.
//
// Specification text: a calculated key is "(" expression ")" (the expression prefixed
// with "@" when it is procedural-language text in a table above level 4); otherwise the
// key columns joined with ", ", each "-" when descending, then its name, "${name}", its
// number or "$number", and optionally ":" and the size in characters.
//
// The 50-byte descriptor (old index files and headers): ten entries of five bytes.
//   entry +0  int16  column number, bit 15 set for descending
//         +2  int16  key bytes of the column
//         +4  uint8  column type
// The entry after the last key column has column number 0 and, when there are fewer
// than ten key columns, 0xFF in its byte +4 for a unique index (0 otherwise); the
// remaining entries are zero. A calculated key: column number -1, the 16-bit result size,
// the 8-bit result type, and from byte 5 the expression source as a byte-prefixed string
// of at most 44 characters in the system code page.
#include "BdxSortDef.h"

#include <algorithm>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

constexpr int kVectorEntries = 10;
constexpr int kVectorEntrySize = 5;
// These sizes match the 50-byte descriptor: ten entries of five bytes, and a source of at most 44
// characters that follows a length byte at offset 5.
constexpr int kVectorSourceMax = 44;

std::u16string Trim(const std::u16string& Text) {
  size_t first = Text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  size_t last = Text.find_last_not_of(u" \t\r\n");
  return Text.substr(first, last - first + 1);
}

bool IsNumber(const std::u16string& Text) {
  // At most nine digits are accepted, so ToNumber cannot overflow an int; the largest value is
  // 999,999,999.
  if (Text.empty() || Text.size() > 9) return false;
  for (char16_t c : Text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

int ToNumber(const std::u16string& Text) {
  int value = 0;
  for (char16_t c : Text) value = value * 10 + (c - u'0');
  return value;
}

std::u16string NumberText(int Value) {
  return AsciiToUtf16(std::to_string(Value));
}

// The size of a key column in characters.
int SizeInCharacters(int ColumnType, int Size) {
  // A ctString size includes one terminator byte, and a ctWideString size holds two bytes per
  // character plus a two-byte terminator. For example, a wide size of 42 gives 20 characters.
  if (ColumnType == ctString) return Size - 1;
  if (ColumnType == ctWideString) return (Size - 2) / 2;
  return Size;
}

}  // namespace

// The text is split at commas outside quotes and brackets. For example, `A, f(B, C), "x,y"` gives
// three parts. Parts are not trimmed, bracket kinds are not matched against each other, and empty
// text yields one empty part.
std::vector<std::u16string> SplitSpecification(const std::u16string& Text) {
  std::vector<std::u16string> items;
  std::u16string current;
  int depth = 0;
  char16_t quote = 0;
  for (char16_t c : Text) {
    if (quote) {
      // Inside a quote, only the same quote character ends it, so brackets and commas in the quote
      // are kept as text.
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'(' || c == u'[' || c == u'{') {
      ++depth;
    } else if ((c == u')' || c == u']' || c == u'}') && depth > 0) {
      --depth;
    } else if (c == u',' && depth == 0) {
      items.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  items.push_back(std::move(current));
  return items;
}

TBdxSortDef::TBdxSortDef(std::u16string Name) : FName(std::move(Name)) {}

TBdxSortDef::TBdxSortDef(std::u16string Name, std::unique_ptr<TBdxCalculation> Calculation,
                         bool Unique)
    : IsUnique(Unique), IsCalculated(true), FName(std::move(Name)) {
  // A calculated definition keeps a single placeholder item that carries the result's size and
  // type.
  Items.push_back({});
  SetCalculation(std::move(Calculation));
}

TBdxSortDef::TBdxSortDef(std::u16string Name, std::u16string Source, bool Unique, bool Calculated)
    : IsUnique(Unique),
      IsCalculated(Calculated),
      FName(std::move(Name)),
      FSource(std::move(Source)) {
  if (Calculated) Items.push_back({});
}

TBdxSortDef::TBdxSortDef(const TBdxSortDef& Other)
    : IsUnique(Other.IsUnique),
      IsVarSize(Other.IsVarSize),
      IsCalculated(Other.IsCalculated),
      Items(Other.Items),
      FName(Other.FName),
      FSource(Other.FSource),
      FCalculation(Other.FCalculation ? Other.FCalculation->Clone() : nullptr),
      FSize(Other.FSize) {}

void TBdxSortDef::Clear() {
  IsUnique = IsVarSize = IsCalculated = false;
  Items.clear();
  FSource.clear();
  FCalculation.reset();
  // A cleared definition has size 4, the same base that CalcSize adds to every key.
  FSize = 4;
}

void TBdxSortDef::SetCalculation(std::unique_ptr<TBdxCalculation> Calculation) {
  FCalculation = std::move(Calculation);
  // A null calculation leaves FSource unchanged.
  if (FCalculation) FSource = FCalculation->Source();
}

void TBdxSortDef::CalcSize(int Level) {
  if (IsCalculated) {
    // Below level 6, or with no item, a calculated key takes 4 + 256 = 260 bytes; from level 6 it
    // takes 4 plus the result size. A column key is 4 plus the item sizes; for example, items of
    // 10 and 4 give 18.
    FSize = 4 + (Level < 6 || Items.empty() ? 256 : Items[0].Size);
    return;
  }
  int32_t size = 4;
  for (const TBdxSortItem& item : Items) size += item.Size;
  FSize = size;
}

std::u16string TBdxSortDef::CalcSpecification(const TBdxColumnDefs& ColumnDefs, bool Readable,
                                              bool FieldNumbers, int WithSize, bool Reverse) const {
  if (IsCalculated) {
    std::u16string source = FCalculation ? FCalculation->Source() : FSource;
    // The "@" prefix needs a calculation object with procedural syntax and a first column whose
    // data type is above level 4. A definition holding only FSource gets no prefix.
    const bool procedural = FCalculation && FCalculation->Syntax() == tesBrindexPL;
    if (procedural && ColumnDefs.Count() > 0 && ColumnDefs[0].DataType()->Level() > 4) {
      source = u"@" + source;
    }
    return u"(" + source + u")";
  }
  std::u16string result;
  for (const TBdxSortItem& item : Items) {
    if (!result.empty()) result += u", ";
    // Reverse flips the direction of every item, so a descending item prints without "-".
    if (item.Descending != Reverse) result += u'-';
    const bool inTable = item.ColumnNo >= 1 && item.ColumnNo <= ColumnDefs.Count();
    if (FieldNumbers) {
      // With FieldNumbers, the machine form is "$3" and the readable form is "3", whether or not
      // the column exists.
      if (!Readable) result += u'$';
      result += NumberText(item.ColumnNo);
    } else if (!inTable) {
      // An unknown column number prints as "?" when names are requested.
      result += u'?';
    } else if (Readable) {
      result += ColumnDefs[item.ColumnNo - 1].Name();
    } else {
      result += u"${" + ColumnDefs[item.ColumnNo - 1].Name() + u"}";
    }
    // WithSize 0 never appends a size, 1 appends it only when the item size differs from the
    // column or the column is unknown, and 2 always appends it, counted in characters.
    const bool sizeDiffers = !inTable || ColumnDefs[item.ColumnNo - 1].Size() != item.Size;
    if (WithSize == 2 || (WithSize == 1 && sizeDiffers)) {
      result += u':' + NumberText(SizeInCharacters(item.ColumnType, item.Size));
    }
  }
  return result;
}

// The result is 1 when IndexDef's columns are a leading part of this definition's columns. The
// first item may differ in direction only when AllowReverse is set, and then every later item must
// differ too. Sizes and types are not compared.
int TBdxSortDef::Covers(const TBdxSortDef& IndexDef, bool AllowReverse, bool& Reverse) const {
  Reverse = false;
  if (IsCalculated || IndexDef.IsCalculated) {
    if (!IsCalculated || !IndexDef.IsCalculated) return 0;
    // Two calculated keys compare through IsSame when both have objects, else by their stored
    // source text.
    if (FCalculation && IndexDef.FCalculation) {
      return FCalculation->IsSame(*IndexDef.FCalculation) ? 1 : 0;
    }
    return FSource == IndexDef.FSource ? 1 : 0;
  }
  if (Items.empty() || IndexDef.Items.empty() || IndexDef.Items.size() > Items.size()) return 0;
  if (Items[0].ColumnNo != IndexDef.Items[0].ColumnNo) return 0;
  const bool firstDiffers = Items[0].Descending != IndexDef.Items[0].Descending;
  if (firstDiffers && !AllowReverse) return 0;
  Reverse = firstDiffers;
  for (size_t i = 1; i < IndexDef.Items.size(); ++i) {
    if (Items[i].ColumnNo != IndexDef.Items[i].ColumnNo) return 0;
    if ((Items[i].Descending != IndexDef.Items[i].Descending) != Reverse) return 0;
  }
  return 1;
}

bool TBdxSortDef::Equals(const TBdxSortDef& IndexDef, bool AllowReverse, bool& Reverse) const {
  Reverse = false;
  // Equality also requires matching uniqueness, variable size and item count, and every item's
  // type, column and size.
  if (IsVarSize != IndexDef.IsVarSize || IsCalculated != IndexDef.IsCalculated ||
      IsUnique != IndexDef.IsUnique || Items.size() != IndexDef.Items.size()) {
    return false;
  }
  if (IsCalculated) {
    const std::u16string& mine = FCalculation ? FCalculation->Source() : FSource;
    const std::u16string& theirs =
        IndexDef.FCalculation ? IndexDef.FCalculation->Source() : IndexDef.FSource;
    return mine == theirs;
  }
  for (size_t i = 0; i < Items.size(); ++i) {
    const TBdxSortItem& a = Items[i];
    const TBdxSortItem& b = IndexDef.Items[i];
    if (a.ColumnType != b.ColumnType || a.ColumnNo != b.ColumnNo || a.Size != b.Size) return false;
    const bool differs = a.Descending != b.Descending;
    // Reverse is decided on the first item alone. For example, "A, -B" against "-A, B" with
    // AllowReverse is equal with Reverse set, while "A, B" against "-A, B" is not.
    if (i == 0 && differs && AllowReverse) Reverse = true;
    if (differs != Reverse) return false;
  }
  return true;
}

std::string TBdxSortDef::VectorSource() const {
  // The length limit applies to the bytes after conversion to the system code page, not to the
  // UTF-16 length.
  return Utf16ToCodePage(FCalculation ? FCalculation->Source() : FSource, kSystemCodePage);
}

bool TBdxSortDef::FitsVectorData() const {
  return !IsCalculated || VectorSource().size() <= size_t(kVectorSourceMax);
}

void TBdxSortDef::GetVectorData(uint8_t* VectorData) const {
  std::memset(VectorData, 0, kVectorDataSize);
  if (IsCalculated) {
    // A longer source would come back as another expression than the key was built with.
    if (!FitsVectorData()) throw EBdxEngine(60);
    const TBdxSortItem item = Items.empty() ? TBdxSortItem{} : Items[0];
    TqwMemory::WriteInt16(VectorData, 0, -1);
    TqwMemory::WriteInt16(VectorData, 2, item.Size);
    TqwMemory::WriteUInt8(VectorData, 4, item.ColumnType);
    TqwMemory::WriteBPAnsiString(VectorData, 5, kVectorSourceMax, VectorSource());
    return;
  }
  // At most ten items are written. With exactly ten, no terminator entry exists, so uniqueness is
  // not recorded.
  const size_t count = std::min<size_t>(Items.size(), kVectorEntries);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * kVectorEntrySize;
    const uint16_t number =
        static_cast<uint16_t>(Items[i].ColumnNo & 0x7FFF) | (Items[i].Descending ? 0x8000 : 0);
    TqwMemory::WriteUInt16(VectorData, at, number);
    TqwMemory::WriteInt16(VectorData, at + 2, Items[i].Size);
    TqwMemory::WriteUInt8(VectorData, at + 4, Items[i].ColumnType);
  }
  if (count < kVectorEntries) {
    // The terminator entry's column number is already 0 from the memset; only its uniqueness byte
    // at +4 is written.
    TqwMemory::WriteUInt8(VectorData, count * kVectorEntrySize + 4, IsUnique ? 0xFF : 0);
  }
}

void TBdxSortDef::SetVectorData(const uint8_t* VectorData, int Level,
                                TBdxExpressionFactory* CreateIndexCalculation) {
  // Clear resets every flag first, so IsUnique is set only from the descriptor's terminator byte.
  Clear();
  if (TqwMemory::ReadInt16(VectorData, 0) == -1) {
    IsCalculated = true;
    TBdxSortItem item;
    item.Size = TqwMemory::ReadInt16(VectorData, 2);
    item.ColumnType = TqwMemory::ReadUInt8(VectorData, 4);
    // The byte at offset 5 is the source length, and the characters follow from offset 6.
    const uint8_t length = TqwMemory::ReadUInt8(VectorData, 5);
    // Error 134 rejects a length over 44 or a negative result size.
    if (length > kVectorSourceMax || item.Size < 0) throw EBdxEngine(134);
    Items.push_back(item);
    FSource = CodePageToUtf16(
        std::string_view(reinterpret_cast<const char*>(VectorData) + 6, length), kSystemCodePage);
    // Without a factory, only FSource is kept and FCalculation stays null.
    if (CreateIndexCalculation) {
      TBdxStoredExpression stored = ParseStoredExpression(FSource, Level);
      FCalculation = CreateIndexCalculation->CreateCalculation(stored.Syntax, stored.Source, Level);
    }
    CalcSize(Level);
    return;
  }
  for (int i = 0; i < kVectorEntries; ++i) {
    const size_t at = static_cast<size_t>(i) * kVectorEntrySize;
    const uint16_t number = TqwMemory::ReadUInt16(VectorData, at);
    // Reading stops at the first zero column number, whose byte +4 gives uniqueness. If all ten
    // entries are used, IsUnique stays false.
    if ((number & 0x7FFF) == 0) {
      IsUnique = TqwMemory::ReadUInt8(VectorData, at + 4) == 0xFF;
      break;
    }
    TBdxSortItem item;
    item.ColumnNo = static_cast<int16_t>(number & 0x7FFF);
    item.Descending = (number & 0x8000) != 0;
    item.Size = TqwMemory::ReadInt16(VectorData, at + 2);
    item.ColumnType = TqwMemory::ReadUInt8(VectorData, at + 4);
    if (item.Size < 0) throw EBdxEngine(134);
    Items.push_back(item);
  }
  CalcSize(Level);
}

void TBdxSortDef::ParseSpecification(const std::u16string& Text, const TBdxColumnDefs& ColumnDefs,
                                     int Level, TBdxExpressionFactory& Factory) {
  Clear();
  // FSource keeps the untrimmed original text, for column lists as well.
  FSource = Text;
  const std::u16string text = Trim(Text);
  if (text.empty()) return;
  if (text[0] == u'(') {
    IsCalculated = true;
    // The closing parenthesis is optional: both "(A+B)" and "(A+B" give the source "A+B".
    const size_t end = text.back() == u')' ? text.size() - 1 : text.size();
    TBdxStoredExpression stored = ParseStoredExpression(text.substr(1, end - 1), Level);
    FCalculation = Factory.CreateCalculation(stored.Syntax, stored.Source, Level);
    Items.push_back({});
    CalcSize(Level);
    return;
  }
  for (const std::u16string& part : SplitSpecification(text)) {
    std::u16string item = Trim(part);
    TBdxSortItem key;
    if (!item.empty() && item[0] == u'-') {
      key.Descending = true;
      item = Trim(item.substr(1));
    }
    const size_t colon = item.rfind(u':');
    // A trailing ":" size is removed only when what follows is a number, so a colon inside a name
    // survives.
    if (colon != std::u16string::npos && IsNumber(Trim(item.substr(colon + 1)))) {
      item = Trim(item.substr(0, colon));
    }
    if (!item.empty() && item[0] == u'$') item.erase(0, 1);
    // "$" and braces are removed in turn, so "${Name}" gives "Name" and "$3" gives "3".
    if (item.size() >= 2 && item.front() == u'{' && item.back() == u'}') {
      item = item.substr(1, item.size() - 2);
    }
    // The name lookup comes first, so a column literally named "3" wins over column number 3. A
    // number must lie within 1 to Count.
    int index = ColumnDefs.Find(item);
    if (index < 0 && IsNumber(item)) {
      const int number = ToNumber(item);
      if (number >= 1 && number <= ColumnDefs.Count()) index = number - 1;
    }
    // Error 98 reports the whole specification text, not just the part that failed.
    if (index < 0) throw EBdxEngine(98, Text);
    Items.push_back(TBdxSortItem::ForColumn(index + 1, ColumnDefs[index], key.Descending));
  }
  CalcSize(Level);
}

}  // namespace brindex
