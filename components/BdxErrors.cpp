// Turning handle-interface results into the components' exceptions.
#include "BdxErrors.h"

#include <vector>

#include "BdxHandleInterface.h"

namespace brindex::bdxdataset {

// An empty text when the engine has no message for Code; otherwise the text up to the first zero
// of a 1024-byte buffer.
std::string ResultMessage(int32_t Code) {
  std::vector<char> buffer(1024, '\0');
  if (BdxGetErrorMsg(Code, buffer.data(), static_cast<int32_t>(buffer.size())) < 0) return {};
  return buffer.data();
}

void RaiseBdxError(int32_t SessHdl, const std::string& Context, int32_t Result) {
  std::string message = ResultMessage(Result);
  // The listed codes raise with the result's message alone, without asking the session for a
  // reason.
  switch (Result) {
    case -101:
    case -102:
    case -104:
    case -105:
    case -106:
    case -107:
    case -108:
    case -203:
      dbframework::DatabaseError(dbframework::Format("%s: %s", Context, message));
    default:
      break;
  }
  int32_t number = 0;
  std::vector<char> reason(2048, '\0');
  // No session, a failed lookup or a reason number of 0 all end in the plain "%s: %s" error; only
  // a nonzero number yields EBrindexError carrying Result and that number.
  if (SessHdl <= 0 ||
      BdxSessGetLastError(SessHdl, &number, reason.data(), static_cast<int32_t>(reason.size())) < 0)
    number = 0;
  if (number == 0) dbframework::DatabaseError(dbframework::Format("%s: %s", Context, message));
  // For -100 ("Error in Brindex Engine") the reason alone says what happened.
  std::string text =
      Result == -100
          ? dbframework::Format("%s: %s", Context, std::string(reason.data()))
          : dbframework::Format("%s: %s. %s", Context, message, std::string(reason.data()));
  throw EBrindexError(text, Result, number);
}

}  // namespace brindex::bdxdataset
