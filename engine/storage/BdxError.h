// The engine's numbered errors: the exception classes, the message table of codes
// 1-191, the checks that turn negative 16-bit results into exceptions, and the
// last-error record that a session keeps for the components above it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "Exception.h"
#include "Format.h"

namespace brindex {

// Code of an exception that only unwinds the stack: the error it stands for has been
// recorded in the session's last-error record already.
constexpr int16_t kUnwindErrorCode = 9999;

// The error code a "record not found" report uses; recording it writes no log line.
constexpr int16_t kRecordNotFoundCode = 19;

// The table text of `code`; empty for codes without a text (and outside 1-191).
std::string_view EngineMessageText(int code);

// An engine failure with its numbered code.
class EBdxEngine : public Exception {
 public:
  // The table text of ACode formatted with Args; when formatting fails, the unformatted
  // text. Code 9999 has its fixed text.
  EBdxEngine(int16_t ACode, const FormatArgs& Args = {});
  // The message as given.
  static EBdxEngine CreateMsg(int16_t ACode, std::string AMessage);

  int16_t Code() const noexcept { return FCode; }

 protected:
  EBdxEngine(int16_t ACode, std::string AMessage, bool /*verbatim*/)
      : Exception(std::move(AMessage)), FCode(ACode) {}

 private:
  int16_t FCode;
};

// An engine error at a position of a source text (SQL or procedural code).
class EBdxCompilerError : public EBdxEngine {
 public:
  EBdxCompilerError(int16_t Code, const FormatArgs& Args, int CharNo, int LineNo, std::string Line,
                    std::string UnitName);

  const std::string& ErrorUnitName() const noexcept { return FErrorUnitName; }
  const std::string& ErrorLine() const noexcept { return FErrorLine; }
  int ErrorLineNo() const noexcept { return FErrorLineNo; }
  int ErrorCharNo() const noexcept { return FErrorCharNo; }

 private:
  std::string FErrorUnitName;
  std::string FErrorLine;
  int FErrorLineNo;
  int FErrorCharNo;
};

// An internal precondition did not hold.
class EqwPreconditionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Passes a result whose sign bit is clear; a negative result r raises EBdxEngine with
// code -r and Args.
int16_t Check(int16_t Result, const FormatArgs& Args = {});
// As Check, but a negative result raises code 9999: the error is recorded already.
int16_t CheckSilent(int16_t Result);

// Where recorded errors are logged. The session services own the real log file.
class TBdxLog {
 public:
  virtual ~TBdxLog() = default;
  // Writes one line: a severity (0 information, 1 warning, 2 error), a title, a text.
  virtual void Write(int Severity, std::string_view Title, std::string_view Text) = 0;
};

// The last error of one session (used by that session's thread only). Every recording
// operation returns -(last error code), the 16-bit result its caller hands on.
class TBdxLastError {
 public:
  explicit TBdxLastError(TBdxLog* Log = nullptr) : FLog(Log) {}

  void SetLog(TBdxLog* Log) { FLog = Log; }

  // Records Code with its table text formatted with Args; a text that cannot be
  // formatted is recorded as "Invalid error message: " + text. Code 9999 changes nothing.
  int16_t SetLastError(int16_t Code, const FormatArgs& Args = {});
  // Records an exception: a compiler error with its position, any other engine error
  // with code and message, other exceptions as "Exception: %s". Code 9999 changes nothing.
  int16_t SetLastErrorFromException(const std::exception& Error);
  // Records Code with the expression it was found in and the position inside it.
  int16_t SetLastErrorWithPosition(int16_t Code, const FormatArgs& Args,
                                   std::string_view Expression, int Position);
  // As above with a message that is taken as it stands.
  int16_t SetLastErrorMsgWithPosition(int16_t Code, std::string Msg, std::string_view Expression,
                                      int Position);
  void Clear();

  int16_t FLastErrorCode = 0;
  std::string FLastErrorMsg;
  std::string FLastErrorUnitName;
  std::string FLastErrorLine;
  int FLastErrorLineNo = 0;
  int FLastErrorPos = 0;

 private:
  int16_t Record(int16_t Code, std::string Message);
  void SetLine(std::string_view Line);

  TBdxLog* FLog;  // not owned; may be null
};

}  // namespace brindex
