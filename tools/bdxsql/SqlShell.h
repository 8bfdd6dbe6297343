// The bdxsql shell: one session on one database, statements run one at a time with their
// results printed in the chosen output form, and the dot commands (.tables, .schema,
// .import, ...). Errors go to standard error as "Error N: message".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "BdxBaseTable.h"
#include "BdxLocalSession.h"
#include "ResultFormat.h"

namespace bdxsql {

struct TShellOptions {
  std::string Database;
  std::string Password;
  bool ReadOnly = false;
  bool Create = false;
  bool Header = true;
  bool Timer = false;
  TOutputMode Mode = TOutputMode::Table;
};

class TSqlShell {
 public:
  explicit TSqlShell(TShellOptions Options);
  ~TSqlShell();
  TSqlShell(const TSqlShell&) = delete;
  TSqlShell& operator=(const TSqlShell&) = delete;

  // Opens (with --create: first makes) the database; false with the error printed.
  bool Open();
  // Reads statements and dot commands from In until its end or .quit; with Interactive a
  // prompt and line editing, and errors do not end the run. False when an error ended it.
  bool RunInput(std::istream& In, bool Interactive, bool StopOnError);
  bool QuitRequested() const { return FQuit; }

 private:
  // One statement; false after printing its error.
  bool RunStatement(const std::string& Sql);
  bool RunDotCommand(const std::string& Line, bool StopOnError);
  bool ShowTables();
  bool ShowSchema(const std::string& Table);
  bool ShowIndexes(const std::string& Table);
  bool Import(const std::string& File, const std::string& Table);
  bool Check(const std::string& Table);
  // The base table of a name, opened; null after printing the error.
  brindex::TBdxBaseTable* OpenTable(const std::string& Name);
  // Prints the session's last error (or the message of Code) as "Error N: message".
  void PrintError(int32_t Code);
  // The line editor's next line; false at the end of input.
  bool ReadLine(std::istream& In, bool Interactive, const char* Prompt, std::string& Line);
  // The session's password callback: a table that needs a key is given --password once
  // per statement or dot command; asked again, the password was wrong and the open fails.
  static int32_t GivePassword(void* Context, int32_t SessHdl, const char* TableName, char* Key,
                              int32_t KeyCapacity);

  TShellOptions FOptions;
  int32_t FSession = 0;
  brindex::TBdxLocalSession* FLocal = nullptr;
  bool FQuit = false;
  std::string FPasswordGivenTo;  // the table given the password in this command
};

}  // namespace bdxsql
