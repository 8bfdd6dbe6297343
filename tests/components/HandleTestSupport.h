// Helpers of the handle-interface tests: a session deleted at the end of its scope, the
// reason of the last failure, SQL run through a statement handle, and column texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BdxHandleInterface.h"

namespace brindex::testing {

// A session deleted at the end of its scope.
struct Session {
  Session() : Handle(BdxCreateSession("")) {}
  ~Session() {
    if (Handle > 0) BdxSessDelete(Handle);
  }
  int32_t Handle;
};

inline std::string Reason(int32_t Sess) {
  int32_t number = 0;
  char buffer[512] = "";
  BdxSessGetLastError(Sess, &number, buffer, sizeof buffer);
  return std::to_string(number) + " " + buffer;
}

inline int32_t RunSql(int32_t Sess, const std::string& Sql) {
  int32_t stmt = BdxSessCreateStatement(Sess);
  if (stmt <= 0) return stmt;
  int32_t result = BdxStmtSetSqlText(stmt, Sql.c_str());
  if (result >= 0) result = BdxStmtPrepare(stmt, BDX_CURSOR_STATIC);
  if (result >= 0) result = BdxStmtExecute(stmt);
  BdxStmtDelete(stmt);
  return result;
}

inline std::string FieldText(int32_t Table, int32_t Field) {
  std::vector<char> buffer(8192);
  int32_t length = BdxTableGetFieldText(Table, Field, buffer.data(), 8192);
  return length >= 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : "error";
}

}  // namespace brindex::testing
