// The tables of BrindexSQL names: keywords, symbols, token classes, data types, functions
// and encryption methods, with their look-ups.
#include "BdxSqlNames.h"

#include <algorithm>
#include <array>

namespace brindex {

namespace {

// One row of the keyword, symbol and token-class tables. Several texts may share one token kind,
// as "ASC" and "ASCENDING" both give sqltAsc.
struct TTokenText {
  std::u16string_view Text;
  TSqlTokenType Token;
};

// Searched from the top; the upper-cased identifier must equal the text.
constexpr std::array<TTokenText, 92> kKeywords = {{
    {u"ACTION", sqltAction},
    {u"ADD", sqltAdd},
    {u"ALL", sqltAll},
    {u"ALTER", sqltAlter},
    {u"AND", sqltAnd},
    {u"ANY", sqltAny},
    {u"AS", sqltAs},
    {u"ASC", sqltAsc},
    {u"ASCENDING", sqltAsc},
    {u"AT", sqltAt},
    {u"BETWEEN", sqltBetween},
    {u"BOTH", sqltBoth},
    {u"BY", sqltBy},
    {u"CASCADE", sqltCascade},
    {u"CASE", sqltCase},
    {u"CHECK", sqltCheck},
    {u"COLLATE", sqltCollate},
    {u"COLUMN", sqltColumn},
    {u"CONSTRAINT", sqltConstraint},
    {u"CONTAINING", sqltContaining},
    {u"CONTAINS", sqltContains},
    {u"CORRESPONDING", sqltCorresponding},
    {u"CREATE", sqltCreate},
    {u"CROSS", sqltCross},
    {u"DAT", sqltDat},
    {u"DEFAULT", sqltDefault},
    {u"DELETE", sqltDelete},
    {u"DESC", sqltDesc},
    {u"DESCENDING", sqltDesc},
    {u"DICTIONARY", sqltDictionary},
    {u"DIV", sqltDiv},
    {u"DISTINCT", sqltDistinct},
    {u"DROP", sqltDrop},
    {u"ENCRYPTION", sqltEncryption},
    {u"ELSE", sqltElse},
    {u"END", sqltEnd},
    {u"ESCAPE", sqltEscape},
    {u"EXCEPT", sqltExcept},
    {u"EXISTS", sqltExists},
    {u"FALSE", sqltFalse},
    {u"FOR", sqltFor},
    {u"FOREIGN", sqltForeign},
    {u"FROM", sqltFrom},
    {u"FULL", sqltFull},
    {u"FULLTEXTINDEX", sqltFullTextIndex},
    {u"GROUP", sqltGroup},
    {u"HAS", sqltHas},
    {u"HAVING", sqltHaving},
    {u"IN", sqltIn},
    {u"INDEX", sqltIndex},
    {u"INNER", sqltInner},
    {u"INSERT", sqltInsert},
    {u"INTERSECT", sqltIntersect},
    {u"INTO", sqltInto},
    {u"IS", sqltIs},
    {u"JOIN", sqltJoin},
    {u"KEY", sqltKey},
    {u"LEADING", sqltLeading},
    {u"LEFT", sqltLeft},
    {u"LEVEL", sqltLevel},
    {u"LIKE", sqltLike},
    {u"MOD", sqltMod},
    {u"MODIFY", sqltModify},
    {u"NO", sqltNo},
    {u"NOT", sqltNot},
    {u"NULL", sqltNull},
    {u"NUMERIC", sqltNull},
    {u"ON", sqltOn},
    {u"OR", sqltOr},
    {u"ORDER", sqltOrder},
    {u"OUTER", sqltOuter},
    {u"PASSWORD", sqltPassword},
    {u"PRECISION", sqltPrecision},
    {u"PRIMARY", sqltPrimary},
    {u"REFERENCES", sqltReferences},
    {u"RENAME", sqltRename},
    {u"RIGHT", sqltRight},
    {u"SELECT", sqltSelect},
    {u"SET", sqltSet},
    {u"SOME", sqltSome},
    {u"TABLE", sqltTable},
    {u"THEN", sqltThen},
    {u"TO", sqltTo},
    {u"TOP", sqltTop},
    {u"TRAILING", sqltTrailing},
    {u"TRUE", sqltTrue},
    {u"UNION", sqltUnion},
    {u"UNIQUE", sqltUnique},
    {u"UPDATE", sqltUpdate},
    {u"VALUES", sqltValues},
    {u"WHEN", sqltWhen},
    {u"WHERE", sqltWhere},
}};

// Both "%" here and "MOD" in kKeywords give sqltMod. Because symbols are taken last in
// TTokenTextTable, SqlTokenText(sqltMod) gives "%".
constexpr std::array<TTokenText, 19> kSymbols = {{
    {u"(", sqltLeftParenthesis},
    {u")", sqltRightParenthesis},
    {u",", sqltComma},
    {u";", sqltSemicolon},
    {u"*", sqltAsterisk},
    {u".", sqltDot},
    {u"=", sqltEqual},
    {u"!=", sqltNotEqual},
    {u"+", sqltPlus},
    {u"-", sqltMinus},
    {u"/", sqltDivisor},
    {u"%", sqltMod},
    {u"!", sqltExclamationMark},
    {u">", sqltGreater},
    {u">=", sqltEqualOrGreater},
    {u"<", sqltLess},
    {u"<=", sqltEqualOrLess},
    {u"|", sqltPipe},
    {u":", sqltParameter},
}};

// Only the texts shown in messages for classes. sqltParameter has no entry here, so its message
// text comes from ":" in kSymbols.
constexpr std::array<TTokenText, 6> kTokenClasses = {{
    {u"<data type>", sqltDataType},
    {u"<end of statement>", sqltEndOfStatement},
    {u"<identifier>", sqltIdentifier},
    {u"<name of table, index, column etc.>", sqltReference},
    {u"<string>", sqltString},
    {u"<number>", sqltNumber},
}};

// The message text of every kind, worked out once from the three tables.
struct TTokenTextTable {
  // Indexed by token kind. A kind that no table names keeps an empty view.
  std::array<std::u16string_view, kSqlTokenTypeCount> Texts{};
  TTokenTextTable() {
    // Within one table only the first entry for a kind is kept, so "ASC" beats "ASCENDING", "DESC"
    // beats "DESCENDING" and "NULL" beats "NUMERIC". Across tables, a later call overwrites an
    // earlier one.
    auto take = [this](const auto& table) {
      std::array<bool, kSqlTokenTypeCount> seen{};
      for (const TTokenText& entry : table) {
        if (seen[entry.Token]) continue;  // the first entry of a table counts
        seen[entry.Token] = true;
        Texts[entry.Token] = entry.Text;
      }
    };
    // The order of these calls sets the priority between tables. Example: sqltMod gets "MOD" from
    // kKeywords, and then kSymbols replaces it with "%".
    take(kKeywords);
    take(kTokenClasses);
    take(kSymbols);
  }
};

// Several names map to one type: DECIMAL, DOUBLE, FLOAT and REAL all give sqlDouble.
struct TTypeName {
  std::u16string_view Name;
  TBdxSqlType Type;
};

// Searched linearly and the first match wins in both directions. GetSqlTypeName(sqlDouble)
// therefore gives "DECIMAL", the first of its four names. sqlNone has no row, so its name is
// empty.
constexpr std::array<TTypeName, 24> kTypeNames = {{
    {u"AUTOINC", sqlAutoInc},
    {u"BIGINT", sqlBigInt},
    {u"BOOLEAN", sqlBoolean},
    {u"BYTE", sqlByte},
    {u"CHAR", sqlChar},
    {u"DATE", sqlDate},
    {u"DECIMAL", sqlDouble},
    {u"DOUBLE", sqlDouble},
    {u"ENUM", sqlEnum},
    {u"FLOAT", sqlDouble},
    {u"GUID", sqlGuid},
    {u"INTEGER", sqlInteger},
    {u"LINK", sqlLink},
    {u"LONGVARBINARY", sqlLongVarBinary},
    {u"LONGVARCHAR", sqlLongVarChar},
    {u"LONGVARWCHAR", sqlLongVarWChar},
    {u"REAL", sqlDouble},
    {u"RELATION", sqlRelation},
    {u"SMALLINT", sqlSmallInt},
    {u"TIME", sqlTime},
    {u"TIMESTAMP", sqlTimeStamp},
    {u"VARCHAR", sqlVarChar},
    {u"VARWCHAR", sqlVarWChar},
    {u"WCHAR", sqlWChar},
}};

// Aliases share an id: LEN and LENGTH give sftLen, NOW gives sftCurrent_Time and TODAY gives
// sftCurrent_Date. FindFunction returns the first row of an id, so these resolve to LEN,
// CURRENT_TIME and CURRENT_DATE. Ids with no row, such as sftMaxN, sftPick or sftTrimBoth, are not
// found.
constexpr std::array<TSqlFunctionEntry, 41> kFunctions = {{
    {u"ABS", sftAbs, 1, 1},
    {u"AVG", sftAvg, 1, 1},
    {u"CAST", sftCast, -1, -1},
    {u"CEILING", sftCeiling, 1, 1},
    {u"CHAR_LENGTH", sftChar_Length, 1, 1},
    {u"CHR", sftChr, 1, 1},
    {u"COUNT", sftCount, 1, 1},
    {u"CURRENT_DATE", sftCurrent_Date, 0, 0},
    {u"CURRENT_TIME", sftCurrent_Time, 0, 0},
    {u"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0},
    {u"CURRENTRECORDID", sftCurrentRecordId, -1, -1},
    {u"DIGITSTR", sftDigitStr, 1, 1},
    {u"EXCHANGE", sftExchange, 3, 3},
    {u"EXP", sftExp, 1, 1},
    {u"EXTRACT", sftExtract, -1, -1},
    {u"FILLSTR", sftFillStr, 3, 3},
    {u"FIRST", sftFirst, 1, 1},
    {u"FLOOR", sftFloor, 1, 1},
    {u"FRAC", sftFrac, 1, 1},
    {u"INT", sftInt, 1, 1},
    {u"LAST", sftLast, 1, 1},
    {u"LEN", sftLen, 1, 1},
    {u"LENGTH", sftLen, 1, 1},
    {u"LOG", sftLog, 1, 1},
    {u"LOWER", sftLower, 1, 1},
    {u"LTRIM", sftTrimLeading, 1, 2},
    {u"MAX", sftMax, 1, 1},
    {u"MIN", sftMin, 1, 1},
    {u"NOW", sftCurrent_Time, 0, 0},
    {u"NTIMES", sftNTimes, 2, 2},
    {u"RANDOM", sftRandom, 1, 1},
    {u"REALVAL", sftRealVal, 1, 1},
    {u"ROUND", sftRound, 2, 2},
    {u"RTRIM", sftTrimTrailing, 1, 1},
    {u"SQRT", sftSqrt, 1, 1},
    {u"STR", sftStr, 1, 6},
    {u"SUM", sftSum, 1, 1},
    {u"SUBSTRING", sftSubString, -1, -1},
    {u"TODAY", sftCurrent_Date, 0, 0},
    {u"TRIM", sftTrim, -1, -1},
    {u"UPPER", sftUpper, 1, 1},
}};

// One EXTRACT part name and the function variant it selects.
struct TExtractPart {
  std::u16string_view Name;
  TFunctionId Id;
};

// Each part has its own id, so both look-ups over this table are one-to-one.
constexpr std::array<TExtractPart, 10> kExtractParts = {{
    {u"YEAR", sftExtractYear},
    {u"MONTH", sftExtractMonth},
    {u"DAY", sftExtractDay},
    {u"WEEKDAY", sftExtractWeekDay},
    {u"WEEKDAYNAME", sftExtractWeekDayName},
    {u"WEEK", sftExtractWeek},
    {u"HOUR", sftExtractHour},
    {u"MINUTE", sftExtractMinute},
    {u"SECOND", sftExtractSecond},
    {u"MILLISECOND", sftExtractMillisecond},
}};

// One encryption method name of table options and the method it selects.
struct TEncryptionName {
  std::u16string_view Name;
  TBdxEncryptionMethod Method;
};

// "AES" and "Rijndael" both give temRijndael. EncryptionMethodName returns the first, "AES", while
// either name is accepted as input.
constexpr std::array<TEncryptionName, 8> kEncryptionNames = {{
    {u"Default", temDefault},
    {u"None", temNone},
    {u"Protection", temProtection},
    {u"Classic", temClassic},
    {u"Fast", temFastEncrypt},
    {u"Blowfish", temBlowfish},
    {u"AES", temRijndael},
    {u"Rijndael", temRijndael},
}};

// Only a-z are shifted. Every other code unit, including non-ASCII letters such as u'é', is
// returned unchanged.
char16_t UpperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c;
}

}  // namespace

// Upper-cases a copy code unit by code unit, so the length never changes.
std::u16string AsciiUpper(std::u16string_view Text) {
  std::u16string result(Text);
  for (char16_t& c : result) c = UpperAscii(c);
  return result;
}

// Texts of different length are never equal, because no case mapping here changes length. "Select"
// equals "SELECT", but "ß" never equals "SS".
bool SameAsciiText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (UpperAscii(A[i]) != UpperAscii(B[i])) return false;
  }
  return true;
}

// Searches a binary-sorted copy instead of kKeywords itself, with the same result for every input.
bool FindSqlKeyword(std::u16string_view Identifier, TSqlTokenType& Token) {
  // Every keyword text is unique, so a sorted copy of the table finds the same entry as a
  // search from the top.
  static const std::array<TTokenText, kKeywords.size()> sorted = [] {
    // kKeywords is not in code-unit order, since "DIV" precedes "DISTINCT" and "DIS" < "DIV". A
    // binary search therefore needs this sorted copy, built once on the first call.
    std::array<TTokenText, kKeywords.size()> copy = kKeywords;
    std::sort(copy.begin(), copy.end(),
              [](const TTokenText& a, const TTokenText& b) { return a.Text < b.Text; });
    return copy;
  }();
  // 13 is the length of the longest keywords, "CORRESPONDING" and "FULLTEXTINDEX". The check also
  // keeps the fixed buffer below from overflowing. Empty input is never a keyword.
  if (Identifier.empty() || Identifier.size() > 13) return false;  // longer than every keyword
  // A stack buffer avoids building a string for every identifier scanned. Only the first
  // Identifier.size() units are written and read.
  char16_t upper[13];
  for (size_t i = 0; i < Identifier.size(); ++i) upper[i] = UpperAscii(Identifier[i]);
  std::u16string_view key(upper, Identifier.size());
  // Finds the first entry not less than the key in the same order the copy was sorted by.
  auto found = std::lower_bound(
      sorted.begin(), sorted.end(), key,
      [](const TTokenText& entry, std::u16string_view text) { return entry.Text < text; });
  // lower_bound lands on the next larger entry for a non-keyword, so equality must be checked.
  // Example: "ASCE" lands on "ASCENDING", which differs, so the result is false.
  if (found == sorted.end() || found->Text != key) return false;
  Token = found->Token;
  return true;
}

// The table is built on the first call. Kinds at or past kSqlTokenTypeCount give an empty view
// instead of reading outside Texts.
std::u16string_view SqlTokenText(TSqlTokenType Token) {
  static const TTokenTextTable table;
  return Token < kSqlTokenTypeCount ? table.Texts[Token] : std::u16string_view();
}

// Case-insensitive linear search. SqlType is left untouched when the name is not found.
bool FindSqlTypeName(std::u16string_view Name, TBdxSqlType& SqlType) {
  for (const TTypeName& entry : kTypeNames) {
    if (SameAsciiText(entry.Name, Name)) {
      SqlType = entry.Type;
      return true;
    }
  }
  return false;
}

// Returns a fresh string with the first table name of the type, or an empty string when no row has
// it.
std::u16string GetSqlTypeName(TBdxSqlType SqlType) {
  for (const TTypeName& entry : kTypeNames) {
    if (entry.Type == SqlType) return std::u16string(entry.Name);
  }
  return {};
}

// Some SQL types share one code: CHAR and VARCHAR, and WCHAR and VARWCHAR. sqlNone, and any value
// outside the enum, fall through to 255.
int16_t GetBdxType(TBdxSqlType SqlType) {
  switch (SqlType) {
    case sqlInteger:
      return 16;
    case sqlSmallInt:
      return 2;
    case sqlByte:
      return 4;
    case sqlDouble:
      return 3;
    case sqlChar:
    case sqlVarChar:
      return 1;
    case sqlTime:
      return 13;
    case sqlDate:
      return 6;
    case sqlTimeStamp:
      return 17;
    case sqlBoolean:
      return 5;
    case sqlAutoInc:
      return 9;
    case sqlLongVarChar:
      return 7;
    case sqlLongVarBinary:
      return 11;
    case sqlWChar:
    case sqlVarWChar:
      return 18;
    case sqlLongVarWChar:
      return 19;
    case sqlBigInt:
      return 20;
    case sqlLink:
      return 10;
    case sqlRelation:
      return 12;
    case sqlEnum:
      return 8;
    case sqlGuid:
      return 21;
    case sqlNone:
      break;
  }
  return 255;
}

// Relies on the enum order. sftMax..sftSum covers Max, Min, MaxN, MinN, First, Last, Avg and Sum.
// sftCount and sftPick come after sftCeiling, so they are tested one by one.
bool IsAggregateFunction(TFunctionId Id) {
  return (Id >= sftMax && Id <= sftSum) || Id == sftCount || Id == sftPick;
}

// The index is into kFunctions and suits GetFunctionEntry. Letter case is ignored, and the first
// matching row wins.
int FindFunctionByName(std::u16string_view Name) {
  for (size_t i = 0; i < kFunctions.size(); ++i) {
    if (SameAsciiText(kFunctions[i].Name, Name)) return static_cast<int>(i);
  }
  return -1;
}

// For an aliased id this returns the earliest row, so sftLen gives the row of "LEN".
int FindFunction(TFunctionId FunctionId) {
  for (size_t i = 0; i < kFunctions.size(); ++i) {
    if (kFunctions[i].Id == FunctionId) return static_cast<int>(i);
  }
  return -1;
}

// at() throws std::out_of_range for an index past the table. The -1 of a failed look-up also
// throws, since it converts to a huge size_t.
const TSqlFunctionEntry& GetFunctionEntry(int Index) {
  return kFunctions.at(static_cast<size_t>(Index));
}

// Case-insensitive. Id is left untouched when no part matches.
bool FindExtractPart(std::u16string_view Name, TFunctionId& Id) {
  for (const TExtractPart& part : kExtractParts) {
    if (SameAsciiText(part.Name, Name)) {
      Id = part.Id;
      return true;
    }
  }
  return false;
}

// Ids that are not EXTRACT parts, including sftExtract itself, give an empty view.
std::u16string_view ExtractPartName(TFunctionId Id) {
  for (const TExtractPart& part : kExtractParts) {
    if (part.Id == Id) return part.Name;
  }
  return {};
}

// Case-insensitive, so "aes", "AES" and "Rijndael" all give temRijndael.
bool FindEncryptionMethod(std::u16string_view Name, TBdxEncryptionMethod& Method) {
  for (const TEncryptionName& entry : kEncryptionNames) {
    if (SameAsciiText(entry.Name, Name)) {
      Method = entry.Method;
      return true;
    }
  }
  return false;
}

// Returns an empty view for a method with no row.
std::u16string_view EncryptionMethodName(TBdxEncryptionMethod Method) {
  for (const TEncryptionName& entry : kEncryptionNames) {
    if (entry.Method == Method) return entry.Name;
  }
  return {};
}

}  // namespace brindex
