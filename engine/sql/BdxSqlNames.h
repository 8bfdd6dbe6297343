// The fixed vocabularies of BrindexSQL: token kinds with the keyword, symbol and token-class
// texts, the SQL data type names and their column types, the function table with argument
// counts, and the encryption method names of table options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qwCrypt.h"

namespace brindex {

// One member per keyword, symbol and token class. "ASCENDING" and "DESCENDING" scan as
// sqltAsc and sqltDesc, "NUMERIC" as sqltNull, "MOD" as the symbol "%".
// clang-format off
enum TSqlTokenType : uint8_t {
  sqltAction, sqltAdd, sqltAll, sqltAlter, sqltAnd, sqltAny, sqltAs, sqltAsc, sqltAt,
  sqltBetween, sqltBoth, sqltBy, sqltCascade, sqltCase, sqltCheck, sqltCollate, sqltColumn,
  sqltConstraint, sqltContaining, sqltContains, sqltCorresponding, sqltCreate, sqltCross,
  sqltDat, sqltDefault, sqltDelete, sqltDesc, sqltDictionary, sqltDiv, sqltDistinct, sqltDrop,
  sqltEncryption, sqltElse, sqltEnd, sqltEscape, sqltExcept, sqltExists, sqltFalse, sqltFor,
  sqltForeign, sqltFrom, sqltFull, sqltFullTextIndex, sqltGroup, sqltHas, sqltHaving, sqltIn,
  sqltIndex, sqltInner, sqltInsert, sqltIntersect, sqltInto, sqltIs, sqltJoin, sqltKey,
  sqltLeading, sqltLeft, sqltLevel, sqltLike, sqltModify, sqltNo, sqltNot, sqltNull, sqltOn,
  sqltOr, sqltOrder, sqltOuter, sqltPassword, sqltPrecision, sqltPrimary, sqltReferences,
  sqltRename, sqltRight, sqltSelect, sqltSet, sqltSome, sqltTable, sqltThen, sqltTo, sqltTop,
  sqltTrailing, sqltTrue, sqltUnion, sqltUnique, sqltUpdate, sqltValues, sqltWhen, sqltWhere,
  // symbols
  sqltAsterisk, sqltComma, sqltDivisor, sqltDot, sqltEqual, sqltEqualOrGreater,
  sqltEqualOrLess, sqltExclamationMark, sqltGreater, sqltLeftParenthesis, sqltLess, sqltMinus,
  sqltMod, sqltNotEqual, sqltPipe, sqltPlus, sqltRightParenthesis, sqltSemicolon,
  // token classes
  sqltIdentifier, sqltReference, sqltString, sqltNumber, sqltParameter, sqltDataType,
  sqltEndOfStatement,
};
// clang-format on
constexpr int kSqlTokenTypeCount = sqltEndOfStatement + 1;

// The keyword kind of an identifier (letters a-z compared without case), or false.
bool FindSqlKeyword(std::u16string_view Identifier, TSqlTokenType& Token);
// The text of a token kind in "expected" messages: keyword, then token-class name, then
// symbol, a later table replacing an earlier one; empty for a kind found nowhere.
std::u16string_view SqlTokenText(TSqlTokenType Token);

// SQL data types of column definitions and CAST.
// clang-format off
enum TBdxSqlType : uint8_t {
  sqlNone, sqlInteger, sqlSmallInt, sqlByte, sqlDouble, sqlChar, sqlVarChar, sqlTime, sqlDate,
  sqlTimeStamp, sqlBoolean, sqlAutoInc, sqlLongVarChar, sqlLongVarBinary, sqlWChar, sqlVarWChar,
  sqlLongVarWChar, sqlBigInt, sqlLink, sqlRelation, sqlEnum, sqlGuid,
};
// clang-format on

// The type a data type name stands for (letter case ignored), or false.
bool FindSqlTypeName(std::u16string_view Name, TBdxSqlType& SqlType);
// The first name of the table with that type; empty for sqlNone.
std::u16string GetSqlTypeName(TBdxSqlType SqlType);
// The column type code of a SQL type (255 for sqlNone).
int16_t GetBdxType(TBdxSqlType SqlType);

// Functions and function variants; the aggregations are sftMax .. sftSum, sftCount, sftPick.
// clang-format off
enum TFunctionId : uint8_t {
  sftNone, sftMax, sftMin, sftMaxN, sftMinN, sftFirst, sftLast, sftAvg, sftSum, sftCeiling,
  sftCount, sftPick, sftUpper, sftLower, sftExtract, sftExtractYear, sftExtractMonth,
  sftExtractDay, sftExtractWeekDay, sftExtractWeekDayName, sftExtractHour,
  sftExtractMillisecond, sftExtractMinute, sftExtractSecond, sftExtractWeek, sftFloor,
  sftFullTextRank, sftLog, sftSubString, sftTrim, sftTrimBoth, sftTrimLeading, sftTrimTrailing,
  sftCast, sftRealVal, sftChr, sftLen, sftAbs, sftExp, sftFrac, sftInt, sftRound, sftSqrt,
  sftRandom, sftLikeLower, sftLikeUpper, sftChar_Length, sftExchange, sftFillStr, sftStr,
  sftDigitStr, sftNTimes, sftCurrent_Date, sftCurrent_Time, sftCurrent_Timestamp,
  sftCurrentRecordId,
};
// clang-format on

bool IsAggregateFunction(TFunctionId Id);

// One entry of the function table. A special form (CAST, EXTRACT, SUBSTRING, TRIM,
// CURRENTRECORDID) has its own syntax and MinArgs = MaxArgs = -1.
struct TSqlFunctionEntry {
  std::u16string_view Name;
  TFunctionId Id;
  int MinArgs;
  int MaxArgs;
  bool IsSpecialForm() const { return MinArgs < 0; }
};

// Index of the entry named Name (letter case ignored), or -1.
int FindFunctionByName(std::u16string_view Name);
// Index of the first entry with that id, or -1.
int FindFunction(TFunctionId FunctionId);
const TSqlFunctionEntry& GetFunctionEntry(int Index);

// EXTRACT parts ("year" .. "millisecond", letter case ignored) and their names.
bool FindExtractPart(std::u16string_view Name, TFunctionId& Id);
std::u16string_view ExtractPartName(TFunctionId Id);

// Encryption method names of table options (letter case ignored).
bool FindEncryptionMethod(std::u16string_view Name, TBdxEncryptionMethod& Method);
std::u16string_view EncryptionMethodName(TBdxEncryptionMethod Method);

// Letter case of ASCII letters only, as the scanner compares names.
std::u16string AsciiUpper(std::u16string_view Text);
bool SameAsciiText(std::u16string_view A, std::u16string_view B);

}  // namespace brindex
