// Engine error codes and messages: the table, formatting that never fails, result
// checks and the last-error record.
#include <gtest/gtest.h>

#include <vector>

#include "BdxError.h"

namespace brindex {
namespace {

// Format fills a template from an argument list. Width, left alignment, zero padding through an
// integer precision, hex and a doubled percent all render. A template with too few arguments, an
// argument of the wrong kind or a malformed directive throws EConvertError instead of producing
// text.
TEST(Format, DirectivesAndFailures) {
  EXPECT_EQ(Format("%s has %d rows", {"tbl", 12}), "tbl has 12 rows");
  EXPECT_EQ(Format("%5d|%-4s|%.3d|%x|%%", {42, "ab", 7, 255}), "   42|ab  |007|ff|%");
  // A number with a colon picks the argument by position, so "%1:s %0:s" with {"a", "b"} prints
  // the second argument first.
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  // 1.005 has no exact double, and the stored value lies just below it, so two decimals give 1.00;
  // %n adds thousands separators and two decimals.
  EXPECT_EQ(Format("%.2f %n", {1.005, 1234567.0}), "1.00 1,234,567.00");
  EXPECT_EQ(Format("no directives", {}), "no directives");
  // A UTF-16 argument comes out as UTF-8 with the accented letter intact.
  EXPECT_EQ(Format("%s", std::u16string(u"Győr")), "Győr");
  for (const char* bad : {"%s and %s", "%d", "%", "%q", "%.s"}) {
    EXPECT_THROW(Format(bad, {"x"}), EConvertError) << bad;
  }
}

TEST(EBdxEngine, MessageTable) {
  EXPECT_EQ(EngineMessageText(1), "Cannot open file \"%s\"");
  EXPECT_EQ(EngineMessageText(134),
            "Table is of an unknown version (level > 6) or table file header is corrupt");
  EXPECT_EQ(EngineMessageText(190), "Ungültige Relationstabelle");
  EXPECT_EQ(EngineMessageText(191),
            "Invalid database name \"%s\". Using a relative file path is not allowed");
  // Gaps in the table and codes outside it, including 0, 192 and -1, give an empty string rather
  // than throwing.
  for (int empty : {0, 15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 100, 131, 148, 163, 192, -1}) {
    EXPECT_EQ(EngineMessageText(empty), "") << empty;
  }
  int filled = 0;
  for (int code = 1; code <= 191; ++code) filled += !EngineMessageText(code).empty();
  // Apart from the 14 gaps listed above that lie within 1 to 191, every code holds text, so 191 -
  // 14 codes are filled.
  EXPECT_EQ(filled, 191 - 14);
}

TEST(EBdxEngine, MessagesFromCodes) {
  struct Case {
    int16_t code;
    FormatArgs args;
    std::string message;
  };
  // Each case pairs a code and its arguments with the message the exception must carry. A
  // formatting failure keeps the table text unformatted instead of throwing, and a code without
  // text gives an empty message.
  const std::vector<Case> cases = {
      {37, "a.bdxt", "File not found or access denied: \"a.bdxt\""},
      {56, {"FROM", "WHERE"}, "\"FROM\" expected but \"WHERE\" found"},
      {56, "FROM", "\"%s\" expected but \"%s\" found"},  // too few arguments: raw text
      {189,
       {"x", 2, 3},
       "String type has a length of %d, which is outside the allowed range "
       "of %d to %d"},  // wrong kind: raw text
      {189,
       {300, 1, 255},
       "String type has a length of 300, which is outside the allowed "
       "range of 1 to 255"},
      {15, "x", ""},
      {19, {}, "Record not found"},
  };
  for (const Case& c : cases) {
    EBdxEngine error(c.code, c.args);
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_EQ(error.Message(), c.message) << c.code;
  }
  // The unwind code carries its own fixed text, whatever argument is passed.
  EBdxEngine unwind(kUnwindErrorCode, "ignored");
  EXPECT_EQ(unwind.Message().rfind("Non-critical internal Brindex exception (This exception is "
                                   "not visible outside the debugger.",
                                   0),
            0u);
  // CreateMsg takes the given text itself as the message, so its directive stays unfilled.
  EXPECT_EQ(EBdxEngine::CreateMsg(52, "as %s is").Message(), "as %s is");
}

TEST(EBdxEngine, ChecksOfResults) {
  // A non-negative result passes through unchanged.
  EXPECT_EQ(Check(5), 5);
  try {
    // 65402 read as a signed 16-bit value is -134, so Check throws the engine error for code 134,
    // with that code's table text as what().
    Check(static_cast<int16_t>(static_cast<uint16_t>(65402)));
    FAIL();
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 134);
    EXPECT_STREQ(error.what(),
                 "Table is of an unknown version (level > 6) or table file header is corrupt");
  }
  try {
    // CheckSilent turns a negative result into the unwind exception, not into the error of the
    // code itself.
    CheckSilent(-37);
    FAIL();
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), kUnwindErrorCode);
  }
  // The compiler error formats code 25 with the expression and keeps the character position 3 it
  // was given.
  EBdxCompilerError compiler(25, "x +", 3, 1, "select\tx +", "query");
  EXPECT_EQ(compiler.Message(), "Syntax error in expression \"x +\"");
  EXPECT_EQ(compiler.ErrorCharNo(), 3);
}

// Log that keeps every entry as "severity title: text", so exact lines can be compared.
class RecordingLog : public TBdxLog {
 public:
  void Write(int severity, std::string_view title, std::string_view text) override {
    lines.push_back(std::to_string(severity) + " " + std::string(title) + ": " + std::string(text));
  }
  std::vector<std::string> lines;
};

TEST(TBdxLastError, RecordsCodesAndLogs) {
  RecordingLog log;
  TBdxLastError last(&log);
  // SetLastError returns the negated code: 65499 as unsigned 16 bits is -37. It also stores the
  // formatted message and writes one severity-2 log line titled with the code.
  EXPECT_EQ(static_cast<uint16_t>(last.SetLastError(37, "t.bdxt")), 65499);
  EXPECT_EQ(last.FLastErrorMsg, "File not found or access denied: \"t.bdxt\"");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "2 Error 37: File not found or access denied: \"t.bdxt\"");

  EXPECT_EQ(last.SetLastError(19), -19);  // no log line for "Record not found"
  EXPECT_EQ(log.lines.size(), 1u);

  // The unwind code changes nothing: the earlier record stays, and the call returns that record's
  // negated code, here -19.
  EXPECT_EQ(last.SetLastError(kUnwindErrorCode), -19);  // leaves the record in place
  EXPECT_EQ(last.FLastErrorCode, 19);
  EXPECT_EQ(last.SetLastErrorFromException(EBdxEngine(kUnwindErrorCode)), -19);

  last.SetLastError(56, "only one");
  // With too few arguments the raw text is kept, prefixed to mark the message as invalid.
  EXPECT_EQ(last.FLastErrorMsg, "Invalid error message: \"%s\" expected but \"%s\" found");

  // The tab in a compiler error's line text becomes a space, and its position, line number and
  // unit name are copied into the record.
  last.SetLastErrorFromException(EBdxCompilerError(25, "a b", 7, 2, "x\ty", "unit"));
  EXPECT_EQ(last.FLastErrorCode, 25);
  EXPECT_EQ(last.FLastErrorLine, "x y");
  EXPECT_EQ(last.FLastErrorPos, 7);
  EXPECT_EQ(last.FLastErrorLineNo, 2);
  EXPECT_EQ(last.FLastErrorUnitName, "unit");

  last.SetLastErrorWithPosition(50, "FOO", "select\tFOO", 8);
  EXPECT_EQ(last.FLastErrorMsg, "Unknown identifier \"FOO\"");
  EXPECT_EQ(last.FLastErrorLine, "select FOO");
  EXPECT_EQ(last.FLastErrorPos, 8);
}

}  // namespace
}  // namespace brindex
