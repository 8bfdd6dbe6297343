// The components' exceptions and the one routine that turns a negative result of the handle
// interface into an exception with a context text: "%s: %s" (context, message) or
// "%s: %s. %s" (context, message, the session's last-error reason).
#pragma once

#include <cstdint>
#include <string>

#include "DBError.h"

namespace brindex::bdxdataset {

// An engine result with the engine's error number behind it.
class EBrindexError : public dbframework::EDatabaseError {
 public:
  EBrindexError(const std::string& Message, int32_t ResultCode, int32_t ReasonNo)
      : EDatabaseError(Message), FResultCode(ResultCode), FReasonNo(ReasonNo) {}
  int32_t ResultCode() const { return FResultCode; }
  int32_t ReasonNo() const { return FReasonNo; }

 private:
  int32_t FResultCode;
  int32_t FReasonNo;
};

// An error inside an expression: the expression, its line and the reason text.
class EBrindexExpressionError : public EBrindexError {
 public:
  EBrindexExpressionError(const std::string& Message, int32_t ResultCode, int32_t ReasonNo,
                          std::string Expression, int32_t ErrorLine, std::string ReasonText)
      : EBrindexError(Message, ResultCode, ReasonNo),
        Expression(std::move(Expression)),
        ErrorLine(ErrorLine),
        ReasonText(std::move(ReasonText)) {}
  std::string Expression;
  int32_t ErrorLine;
  std::string ReasonText;
};

// A syntax error of SQL text, with its position.
class EBrindexSQLError : public dbframework::EDatabaseError {
 public:
  EBrindexSQLError(const std::string& Message, int32_t BdxError, int32_t Reason, int32_t ErrorRow,
                   int32_t ErrorCol)
      : EDatabaseError(Message),
        BdxError(BdxError),
        Reason(Reason),
        ErrorRow(ErrorRow),
        ErrorCol(ErrorCol) {}
  int32_t BdxError;
  int32_t Reason;
  int32_t ErrorRow;
  int32_t ErrorCol;
};

// A statement without a result set opened as a dataset; the message is the statement text.
class ENoResultSet : public dbframework::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The message of a result code (BdxGetErrorMsg).
std::string ResultMessage(int32_t Code);

// Raises the exception for a negative Result of an operation on session SessHdl (0 when
// there is none yet).
[[noreturn]] void RaiseBdxError(int32_t SessHdl, const std::string& Context, int32_t Result);

// Result when it is not negative; otherwise raises as RaiseBdxError.
inline int32_t CheckBdx(int32_t SessHdl, const std::string& Context, int32_t Result) {
  if (Result < 0) RaiseBdxError(SessHdl, Context, Result);
  return Result;
}

}  // namespace brindex::bdxdataset
