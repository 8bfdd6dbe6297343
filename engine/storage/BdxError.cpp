// The engine's message table and the rules by which codes become messages.
#include "BdxError.h"

#include <algorithm>
#include <array>
#include <optional>

namespace brindex {

namespace {

// Texts by code; the empty slots have no text.
constexpr std::array<const char*, 192> kMessages = {
    /*   0 */ "",
    /*   1 */ "Cannot open file \"%s\"",
    /*   2 */ "Error while reading from file \"%s\"",
    /*   3 */ "Error while writing to file \"%s\"",
    /*   4 */ "Cannot insert into index \"%s\"",
    /*   5 */ "Cannot delete from index \"%s\"",
    /*   6 */ "No suitable index found for \"%s\"",
    /*   7 */ "The search-condition is invalid: %s",
    /*   8 */ "Import error",
    /*   9 */ "Error in output format",
    /*  10 */ "Error while closing file \"%s\"",
    /*  11 */ "Index data too large: %s",
    /*  12 */ "Error while opening index \"%s\"",
    /*  13 */ "Index \"%s\" does not match table",
    /*  14 */ "\"%s\" is not a data field",
    /*  15 */ "",
    /*  16 */ "Cannot link tables in different databases",
    /*  17 */ "",
    /*  18 */ "Invalid text file handle",
    /*  19 */ "Record not found",
    /*  20 */
    "Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct "
    "call, since ExecMacro is not recommended. Read the online-help on ExecMacro)",
    /*  21 */ "",
    /*  22 */ "Index file \"%s\" already exists",
    /*  23 */ "Index \"%s\" already open",
    /*  24 */ "",
    /*  25 */ "Syntax error in expression \"%s\"",
    /*  26 */ "Invalid file name",
    /*  27 */ "",
    /*  28 */ "Inconsistent definition for index \"%s\"",
    /*  29 */ "Wrong program file version",
    /*  30 */ "Records must be unique with respect to \"%s\"",
    /*  31 */ "Cannot open memo file \"%s\"",
    /*  32 */ "Memo and blob fields not allowed",
    /*  33 */ "Error while writing to memo file",
    /*  34 */ "Permission to perform this operation not granted",
    /*  35 */ "A table named \"%s\" is already open",
    /*  36 */ "Index \"%s\" was not found or is invalid",
    /*  37 */ "File not found or access denied: \"%s\"",
    /*  38 */ "The supplied user credentials are invalid",
    /*  39 */ "",
    /*  40 */ "",
    /*  41 */ "Expression not complete",
    /*  42 */ "Operator not allowed for operand: %s",
    /*  43 */ "The value is outside the allowed range: \"%s\"",
    /*  44 */ "Type mismatch: %s",
    /*  45 */ "The character \"%s\" is not allowed here",
    /*  46 */ "\"%s\" is not a valid number",
    /*  47 */ "\"%s\" does not accept NULL values",
    /*  48 */ "Logical operand missing",
    /*  49 */ "Parameter \"%s\" has an invalid value",
    /*  50 */ "Unknown identifier \"%s\"",
    /*  51 */ "Array variable expected",
    /*  52 */ "Unknown error: %s",
    /*  53 */ "Too many variables",
    /*  54 */ "'=' missing",
    /*  55 */ "Number expected",
    /*  56 */ "\"%s\" expected but \"%s\" found",
    /*  57 */ "The number of columns given does not fit",
    /*  58 */
    "\"%s\" is not a valid table or index name. (These identifiers must be valid file names "
    "without extension.)",
    /*  59 */ "Number of columns exceeds 1000 or total record size larger than 32 KB",
    /*  60 */ "The expression is too long or contains too many nested levels",
    /*  61 */
    "Hierarchical index has too many levels (maximum is 10 for table level 1-4 and 256 from table "
    "level 5 on)",
    /*  62 */ "",
    /*  63 */ "",
    /*  64 */ "Table \"%s\" has no record id column",
    /*  65 */ "Table not found for L(NAME) or R(NAME)",
    /*  66 */ "Right for restructuring the table \"%s\" is missing",
    /*  67 */ "Number of indexes per table exceeds the maximum",
    /*  68 */ "Selection is empty",
    /*  69 */ "Missing formula",
    /*  70 */ "Invalid range constraint",
    /*  71 */ "Duplicate identifier \"%s\"",
    /*  72 */ "File or directory \"%s\" already exists",
    /*  73 */ "Table may have up to 9 indexed link fields",
    /*  74 */ "Up to 15 digits allowed",
    /*  75 */ "Expressions and statements must must not exceed 255 characters",
    /*  76 */ "More than one auto increment field",
    /*  77 */ "Not enough place holders",
    /*  78 */ "Too many place holders",
    /*  79 */ "Not enough space on page",
    /*  80 */ "More than one standard indexes",
    /*  81 */ "Value %s of type %s exceeds the allowed range from %s to %s",
    /*  82 */ "The command \"%s\" must not be used here",
    /*  83 */ "Data field not found: %s",
    /*  84 */ "No standard index defined",
    /*  85 */ "Definition missing",
    /*  86 */
    "Report bands have to follow the sequence prologue, header, footer, group, data, epilogue and "
    "the module type (report, letter, class) must be found in the first line",
    /*  87 */ "Invalid access",
    /*  88 */ "Table \"%s\" not found",
    /*  89 */ "Variable expected",
    /*  90 */ "Error while writing to index",
    /*  91 */ "Error while reading from index \"%s\"",
    /*  92 */ "End of subreport not found",
    /*  93 */ "Keyword not allowed in current area",
    /*  94 */ "Cannot open more than 255 tables per session",
    /*  95 */ "Index \"%s\" is corrupt and must be deleted",
    /*  96 */ "",
    /*  97 */ "The block \"%s\" is not terminated correctly",
    /*  98 */ "Invalid index specification \"%s\"",
    /*  99 */ "Not enough memory",
    /* 100 */ "",
    /* 101 */ "Local procedures not permitted",
    /* 102 */ "\"endproc\" expected",
    /* 103 */ "Table \"%s\" is still in use by this or another application",
    /* 104 */ "Table is locked by another session",
    /* 105 */ "Record is being edited by another user",
    /* 106 */ "Error in login",
    /* 107 */ "Invalid connection id",
    /* 108 */ "Timeout",
    /* 109 */ "Unknown network error",
    /* 110 */ "Locking error",
    /* 111 */ "Cannot open blob storage of table \"%s\"",
    /* 112 */ "Memo storage of tables \"%s\" is damaged. Try to repair the table",
    /* 113 */ "Blob storage of table \"%s\" is damaged. Try to repair the table",
    /* 114 */ "Operation canceled",
    /* 115 */ "No write access to file \"%s\"",
    /* 116 */ "Index is in use",
    /* 117 */ "\"%s\" uses a feature that is not supported by tables of this level: %s",
    /* 118 */
    "The external procedure \"%s\" has either thrown an exception or the dllproc declaration is "
    "incorrect",
    /* 119 */ "External procedure not found: %s",
    /* 120 */ "Cannot inititialize ODBC",
    /* 121 */ "Cannot open ODBC data source",
    /* 122 */ "Error in SQL query",
    /* 123 */ "Exception: %s",
    /* 124 */
    "Old version of table file. Please repair/upgrade with a current version of Tabloscope and try "
    "again",
    /* 125 */ "Cannot assign to constant",
    /* 126 */ "This procedures needs an object, for which it can be executed",
    /* 127 */ "Array to large (up to 16 MB allowed)",
    /* 128 */ "Full-text search condition contains an error",
    /* 129 */ "The version of the dBase file is unknown",
    /* 130 */ "The file is in use by another user",
    /* 131 */ "",
    /* 132 */ "Unknown class \"%s\"",
    /* 133 */ "Invalid object reference",
    /* 134 */ "Table is of an unknown version (level > 6) or table file header is corrupt",
    /* 135 */ "%s",
    /* 136 */ "\"%s\" is not a method or property of class \"%s\"",
    /* 137 */ "\"%s\" is not a valid date",
    /* 138 */ "Collation \"%s\" does not exist",
    /* 139 */ "The argument of an aggregate must be a numeric expression",
    /* 140 */ "\"%s\" is not a valid time",
    /* 141 */ "Permission denied to create file \"%s\"",
    /* 142 */ "Permission denied to read file %s",
    /* 143 */ "Field size of field \"%s\" is zero",
    /* 144 */ "Type of column, parameter or variable \"%s\" is not known",
    /* 145 */ "Indication for AutoInc field \"%s\" undefined",
    /* 146 */ "The join \"%s\" contains an incompatible field pair",
    /* 147 */ "All tables within one session must use the same language driver",
    /* 148 */ "",
    /* 149 */ "Permission denied to create an index",
    /* 150 */ "The value list contains more items the the column list",
    /* 151 */ "Equate join has exactly one table on each side of the =",
    /* 152 */ "DBase III files unable to hold this data structure",
    /* 153 */ "External table error: %s",
    /* 154 */ "Relation table for \"%s\" could not be opened",
    /* 155 */ "At least one file could not be deleted (\"%s\")",
    /* 156 */ "Memo/blob storage of table \"%s\" exceeds maximum size",
    /* 157 */ "AutoInc field must not be modified",
    /* 158 */ "\"%s\" is not a valid timestamp",
    /* 159 */ "LanguageDriver \"%s\" not supported by operating system",
    /* 160 */ "Write permission for table %s is missing",
    /* 161 */ "The expression does not evaluate to a value",
    /* 162 */ "The data field \"%s\" is not of the required type",
    /* 163 */ "",
    /* 164 */ "\"%s\" is not a known type for variables and parameters",
    /* 165 */ "Error in OLE function call: %s",
    /* 166 */ "Module uses indirectly itself",
    /* 167 */ "The record violates a constraint: \"%s\"",
    /* 168 */ "Blob field expected",
    /* 169 */ "Memo field expected",
    /* 170 */ "There are locks on table \"%s\"",
    /* 171 */ "The maximimum capacity for \"%s\" is reached",
    /* 172 */
    "The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT "
    "element. \"%s\" does not satisfy this rule",
    /* 173 */
    "\"%s\" is not a valid identifier (maximum length is 40 and column names for level 3 and below "
    "may not contain spaces or other special characters)",
    /* 174 */
    "The identifier \"%s\" is ambigous. Please prefix field names by the table and add a dollar "
    "sign ($) to differentiate between fields and variables or procedures",
    /* 175 */ "The table \"%s\" is still accessed by this session",
    /* 176 */
    "\"%s\" is not a valid index name. Index names must be valid Brindex identifiers and must not "
    "start with \"sys\" or \"tmpIdx\"",
    /* 177 */ "Not enough arguments given for procedure call",
    /* 178 */ "Division by zero",
    /* 179 */ "No row could be found in the parent table for integrity rule \"%s\"",
    /* 180 */ "The operation violates integrity rule \"%s\"",
    /* 181 */ "The record ist not in edit mode (call NewRec or ModfiyRec)",
    /* 182 */ "The cursor is not positioned on a valid record",
    /* 183 */ "There is already a transaction running",
    /* 184 */ "Parent table \"%s\" could not be found or opened",
    /* 185 */
    "The locking file \"%s\" is either invalid or is not compatible with this application. Delete "
    "it and try again",
    /* 186 */
    "The password is invalid (too short, too long or misses the numeric code part for classic "
    "encryption)",
    /* 187 */ "This feature is not supported: %s",
    /* 188 */ "Items in the ORDER BY clause must refer to the columns of the result table",
    /* 189 */ "String type has a length of %d, which is outside the allowed range of %d to %d",
    /* 190 */ "Ungültige Relationstabelle",
    /* 191 */ "Invalid database name \"%s\". Using a relative file path is not allowed",
};

// Fixed text for kUnwindErrorCode. EngineMessage returns it directly, with no table lookup and no
// formatting.
constexpr const char* kUnwindMessage =
    "Non-critical internal Brindex exception (This exception is not visible outside the "
    "debugger. Developers can safely ignore this exception type in their development "
    "environment.)";

// When SetLastError cannot format an entry with the given arguments, it records this prefix
// followed by the raw table text. EngineMessage, in the same case, uses the raw text without the
// prefix.
constexpr const char* kInvalidMessagePrefix = "Invalid error message: ";

// The table text formatted with args, or nothing when it cannot be formatted.
std::optional<std::string> TryFormat(std::string_view text, const FormatArgs& args) {
  // Any std::exception from Format becomes an empty optional, so each caller chooses its own
  // fallback. Exceptions not derived from std::exception still propagate.
  try {
    return Format(text, args);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The unwind code has its fixed text. Any other code formats its table entry with args, and if
// formatting fails the bare entry is used. A code with no text gives the empty string.
std::string EngineMessage(int16_t code, const FormatArgs& args) {
  if (code == kUnwindErrorCode) return kUnwindMessage;
  std::string_view text = EngineMessageText(code);
  return TryFormat(text, args).value_or(std::string(text));
}

}  // namespace

// Negative codes and codes of 192 or more give an empty view, just like the table's empty slots,
// so a caller cannot tell the two apart. The entries are string literals, so the view stays valid
// for the whole run.
std::string_view EngineMessageText(int code) {
  if (code < 0 || code >= static_cast<int>(kMessages.size())) return {};
  return kMessages[static_cast<size_t>(code)];
}

// The message is formatted at construction from the code and arguments. FCode keeps the positive
// code as given.
EBdxEngine::EBdxEngine(int16_t ACode, const FormatArgs& Args)
    : Exception(EngineMessage(ACode, Args)), FCode(ACode) {}

// Passes a caller-built message and true to another constructor, bypassing the message table.
EBdxEngine EBdxEngine::CreateMsg(int16_t ACode, std::string AMessage) {
  return EBdxEngine(ACode, std::move(AMessage), true);
}

// Formats through EBdxEngine like any engine error and also keeps where the error arose. The
// parameters come CharNo before LineNo, while the initializer list sets line number before
// position.
EBdxCompilerError::EBdxCompilerError(int16_t Code, const FormatArgs& Args, int CharNo, int LineNo,
                                     std::string Line, std::string UnitName)
    : EBdxEngine(Code, Args),
      FErrorUnitName(std::move(UnitName)),
      FErrorLine(std::move(Line)),
      FErrorLineNo(LineNo),
      FErrorCharNo(CharNo) {}

// Negative engine results are errors: -46 throws EBdxEngine with code 46, whose table text is
// formatted with Args. Zero and positive results are returned unchanged.
int16_t Check(int16_t Result, const FormatArgs& Args) {
  if (Result < 0) throw EBdxEngine(static_cast<int16_t>(-Result), Args);
  return Result;
}

// Any negative result, whatever its value, throws the unwind code instead. TBdxLastError then
// treats that code as an error already recorded and keeps the earlier one.
int16_t CheckSilent(int16_t Result) {
  if (Result < 0) throw EBdxEngine(kUnwindErrorCode);
  return Result;
}

// Records Code with its formatted text and returns -Code. The unwind code records nothing and
// returns the negated code already stored, so an error recorded deeper in the call chain is kept.
// When formatting fails, the raw text is recorded with kInvalidMessagePrefix in front.
int16_t TBdxLastError::SetLastError(int16_t Code, const FormatArgs& Args) {
  if (Code == kUnwindErrorCode) return static_cast<int16_t>(-FLastErrorCode);
  std::string_view text = EngineMessageText(Code);
  std::optional<std::string> message = TryFormat(text, Args);
  return Record(Code, message ? *message : kInvalidMessagePrefix + std::string(text));
}

// Engine exceptions keep their own code and already formatted message. Compiler errors also copy
// the unit name, source line and position first; other engine errors leave those fields as earlier
// calls set them. The compiler cast sits inside the engine branch because EBdxCompilerError is
// built on EBdxEngine.
int16_t TBdxLastError::SetLastErrorFromException(const std::exception& Error) {
  if (const auto* engine = dynamic_cast<const EBdxEngine*>(&Error)) {
    if (engine->Code() == kUnwindErrorCode) return static_cast<int16_t>(-FLastErrorCode);
    if (const auto* compiler = dynamic_cast<const EBdxCompilerError*>(engine)) {
      FLastErrorUnitName = compiler->ErrorUnitName();
      SetLine(compiler->ErrorLine());
      FLastErrorLineNo = compiler->ErrorLineNo();
      FLastErrorPos = compiler->ErrorCharNo();
    }
    return Record(engine->Code(), engine->Message());
  }
  // Not an engine error (out of memory, a file-layer exception): recorded as code 123.
  return SetLastError(123, Error.what());
}

// Expression and position are stored before the message is formatted. The unwind code returns
// before storing them, so the position of an error recorded deeper in the call chain survives.
int16_t TBdxLastError::SetLastErrorWithPosition(int16_t Code, const FormatArgs& Args,
                                                std::string_view Expression, int Position) {
  if (Code == kUnwindErrorCode) return static_cast<int16_t>(-FLastErrorCode);
  SetLine(Expression);
  FLastErrorPos = Position;
  return SetLastError(Code, Args);
}

// Like SetLastErrorWithPosition, but Msg is recorded as given, without a table lookup or
// formatting.
int16_t TBdxLastError::SetLastErrorMsgWithPosition(int16_t Code, std::string Msg,
                                                   std::string_view Expression, int Position) {
  if (Code == kUnwindErrorCode) return static_cast<int16_t>(-FLastErrorCode);
  SetLine(Expression);
  FLastErrorPos = Position;
  return Record(Code, std::move(Msg));
}

// Resets every recorded field, so the code reads 0 afterwards; FLog is left as it is.
void TBdxLastError::Clear() {
  FLastErrorCode = 0;
  FLastErrorMsg.clear();
  FLastErrorUnitName.clear();
  FLastErrorLine.clear();
  FLastErrorLineNo = 0;
  FLastErrorPos = 0;
}

// Every stored code and message passes through here. The negated code is returned so callers can
// hand it back as an engine result. When FLog is set, each code except kRecordNotFoundCode is
// written to it with 2 and a title such as "Error 44". If that title cannot be formatted, the
// title is just "Error".
int16_t TBdxLastError::Record(int16_t Code, std::string Message) {
  FLastErrorCode = Code;
  FLastErrorMsg = std::move(Message);
  if (Code != kRecordNotFoundCode && FLog) {
    std::string title = TryFormat("Error %d", Code).value_or("Error");
    FLog->Write(2, title, FLastErrorMsg);
  }
  return static_cast<int16_t>(-FLastErrorCode);
}

// Source lines are stored with tabs replaced by spaces.
void TBdxLastError::SetLine(std::string_view Line) {
  // assign followed by a one-for-one replace keeps the length, so FLastErrorPos still points at
  // the same character of the line.
  FLastErrorLine.assign(Line);
  std::replace(FLastErrorLine.begin(), FLastErrorLine.end(), '\t', ' ');
}

}  // namespace brindex
