// A statement: the commands of one SQL text, its parameters, and their preparation and
// execution under table locks. Every operation answers an engine code (0 success) and
// records failures in the session's last error; none raises.
//
// States: empty -> has commands (SetText) -> prepared (Prepare) -> executed any number of
// times (Execute) -> unprepared (Unprepare, or SetText again).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BdxCommand.h"

namespace brindex {

// Results of the statement besides the negated engine codes.
constexpr int32_t kStmtParseError = 197;       // the text did not parse
constexpr int32_t kStmtNotPrepared = -46;      // Execute before Prepare
constexpr int32_t kStmtLockFailed = 209;       // a table lock could not be had
constexpr int32_t kStmtCommandFailed = -60;    // a command failed while executing
constexpr int32_t kStmtOtherException = -52;   // a non-engine exception
constexpr int32_t kStmtDuplicateParam = -71;   // a parameter of that name exists
constexpr int32_t kStmtParamConversion = 156;  // the value did not convert (engine error)
constexpr int32_t kStmtParamFailed = 213;      // the value did not convert, or no such name
constexpr int32_t kStmtUnknownParam = 50;      // typed SetParamValue of an unknown name

// Parameter types of AddParameter besides the column types.
constexpr int16_t kParamUntyped = 0;
constexpr int16_t kParamUntypedAlt = 157;
constexpr int16_t kParamBlobAlt = 22;

class TBdxStatement {
 public:
  explicit TBdxStatement(TBdxSqlCatalog& Catalog);
  ~TBdxStatement();
  TBdxStatement(const TBdxStatement&) = delete;
  TBdxStatement& operator=(const TBdxStatement&) = delete;

  // Drops all commands and parses Text statement by statement into commands. 0, or 197
  // with the row and column in FLastErrorRow when it does not parse (no command left).
  int32_t SetText(const std::u16string& Text);
  // Drops all commands and adds one for an already built tree.
  int32_t SetSqlCommand(std::unique_ptr<TBdxSqlCommand> SqlCommand);
  // Declares a parameter: 0, or -71 when one of that name exists.
  int32_t AddParameter(const std::u16string& Name, int16_t ParamType, int32_t ParamSpec);
  void ClearParams();
  // A typed value: 0, or 50 for an unknown name.
  int32_t SetParamValue(const std::u16string& Name, const TBdxDataValue& Value,
                        const TBdxDataType* Type);
  // A value as text (Size -1: NULL; blob parameters take Text's bytes unchanged): 0, 156
  // or 213.
  int32_t SetParamValue(const std::u16string& Name, const std::string& Text, int32_t Size);
  void SetCompat(int16_t Compat) { FCompat = Compat; }
  void SetRequestedCursorType(int CursorType) { FRequestedCursorType = CursorType; }

  int32_t Prepare();
  bool IsPrepared() const { return FPrepared; }
  void Unprepare();
  // The sum of the commands' results, or a failure (-46, 209, -60, -52, a negated code).
  int32_t Execute();

  // The last query command's result relation index and live index number (0 none).
  int ResultRltnIdx() const;
  int ResultIndexNo() const;

  TBdxCommandList& Commands() { return FCommands; }
  TBdxSqlVariableList& Parameters() { return FParameters; }
  TBdxServices& Services() const { return FCatalog->Services(); }

  struct TErrorPos {
    int32_t Row = 0;
    int32_t Column = 0;
  };

  TBdxSqlCatalog* FCatalog;
  int FRequestedCursorType = 0;
  int16_t FCompat = 0;
  TBdxSqlVariableList FParameters;
  TBdxCommandList FCommands;
  TErrorPos FLastErrorRow;
  bool FPrepared = false;
  TBdxRelationIdxSet FRltnSet;

 private:
  TBdxCommand* LastQuery() const;
};

}  // namespace brindex
