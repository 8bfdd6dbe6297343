// The framework's shared types: field types, dataset states and events, record buffers,
// bookmarks, variants and the date-time representations of field data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dbframework {

enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftGuid,
  ftFixedWideChar,
  ftWideMemo,
  ftByte
};

// Whether values of a type live in blob storage rather than in the record buffer.
bool IsBlobType(TFieldType Type);
const char* FieldTypeName(TFieldType Type);

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsOpening
};

enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  deFocusControl,
  deDisabledStateChange
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// A record buffer is owned by its dataset; its layout is the dataset's.
using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

// TDateTime: days since 1899-12-30, the fraction being the time of day.
struct TDateTime {
  double Value = 0;
  bool operator==(const TDateTime&) const = default;
};
// Field data of date fields: days with 0001-01-01 as day 1; time fields: milliseconds of
// the day; date-time fields: milliseconds since 0001-01-01 00:00 as a double.
constexpr int32_t kDateDelta = 693594;  // day of 1899-12-30 in that count
int32_t DateTimeToDateData(TDateTime Value);
TDateTime DateDataToDateTime(int32_t Days);
int32_t DateTimeToTimeData(TDateTime Value);
TDateTime TimeDataToDateTime(int32_t Milliseconds);
double DateTimeToTimeStampData(TDateTime Value);
TDateTime TimeStampDataToDateTime(double Milliseconds);
// "yyyy-mm-dd", "hh:nn:ss" and both joined by a blank; the date part is left out for a
// pure time and the time part for midnight.
std::u16string DateTimeToText(TDateTime Value, TFieldType Type);

// Bytes as such (blob data, byte arrays), kept apart from 8-bit text.
struct TBytes {
  std::vector<uint8_t> Data;
  bool operator==(const TBytes&) const = default;
};

// A value of a field or parameter. std::monostate is NULL; std::string holds 8-bit text.
using TVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, TDateTime,
                              std::u16string, std::string, TBytes>;

inline bool VarIsNull(const TVariant& Value) {
  return std::holds_alternative<std::monostate>(Value);
}
// The text form of a value (NULL gives an empty text; 8-bit text is read as Latin-1).
std::u16string VarToText(const TVariant& Value);

// UTF-8 and UTF-16 conversions (messages and names are UTF-8, values UTF-16).
std::string ToUtf8(std::u16string_view Text);
std::u16string FromUtf8(std::string_view Text);
// Latin-1 bytes to UTF-16 and back ('?' for what Latin-1 cannot hold).
std::u16string Latin1ToText(std::string_view Bytes);
std::string TextToLatin1(std::u16string_view Text);

// ASCII case-insensitive equality of names.
bool SameName(std::string_view A, std::string_view B);

}  // namespace dbframework
