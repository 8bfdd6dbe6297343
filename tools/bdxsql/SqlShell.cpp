// The shell's loop, statements with their results and errors, and the dot commands.
#include "SqlShell.h"

#include <editline/readline.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "BdxBaseTable.h"
#include "BdxHandleInterface.h"
#include "BdxStatement.h"
#include "BdxWriteCommands.h"
#include "CsvReader.h"
#include "SchemaText.h"
#include "StatementSplitter.h"
#include "qwCompoundFile.h"
#include "qwText.h"

using namespace brindex;

namespace bdxsql {

namespace {

// Printed as it is by .help; the command column is padded by hand to stay aligned.
const char* kHelp =
    ".check [TABLE]         check the stores and indexes of a table (or of all tables)\n"
    ".headers on|off        column titles in the output\n"
    ".help                  this text\n"
    ".import FILE TABLE     append the rows of a CSV file with a header row to TABLE\n"
    ".indexes TABLE         the indexes of TABLE\n"
    ".mode table|csv|tsv    output form\n"
    ".quit                  leave\n"
    ".read FILE             run the statements of FILE\n"
    ".schema [TABLE]        the statements that recreate a table (or all tables)\n"
    ".tables                the tables of the database\n"
    ".timer on|off          show the run time of every statement\n";

// Text made only of spaces, tabs, CR and LF gives an empty string.
std::string Trim(const std::string& Text) {
  size_t begin = Text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = Text.find_last_not_of(" \t\r\n");
  return Text.substr(begin, end - begin + 1);
}

// Words are split on whitespace only, with no quoting, so a file name cannot contain spaces.
std::vector<std::string> Words(const std::string& Line) {
  std::istringstream in(Line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Any word other than "on" or "off" leaves Value unchanged and returns false.
bool OnOff(const std::string& Word, bool& Value) {
  if (Word == "on")
    Value = true;
  else if (Word == "off")
    Value = false;
  else
    return false;
  return true;
}

// The line of Text that holds a position, and the width before its column.
void ShowCaret(const std::string& Text, int32_t Row, int32_t Column) {
  // The position is counted in UTF-16 units of the statement, so the line is cut out of the UTF-16
  // form. Row is 1-based; if Row lies past the last line, nothing is shown. For example, Row 2 and
  // Column 5 on "SELECT\nFROM x" keep "FROM" before the caret, which gives four spaces.
  std::u16string wide = Utf8ToUtf16(Text);
  size_t start = 0;
  for (int32_t row = 1; row < Row; ++row) {
    size_t lineEnd = wide.find(u'\n', start);
    if (lineEnd == std::u16string::npos) return;
    start = lineEnd + 1;
  }
  size_t end = wide.find(u'\n', start);
  std::u16string line = wide.substr(start, end == std::u16string::npos ? end : end - start);
  while (!line.empty() && line.back() == u'\r') line.pop_back();
  // A Column below 1 is treated as 1, and a Column past the end puts the caret after the last
  // character.
  size_t before = std::min(line.size(), static_cast<size_t>(std::max(Column, 1) - 1));
  std::string lead = Utf16ToUtf8(line.substr(0, before));
  // Tabs stay tabs so that the caret lines up under them.
  std::string padding;
  for (char c : lead)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) padding += c == '\t' ? '\t' : ' ';
  std::cerr << "  " << Utf16ToUtf8(line) << "\n  " << padding << "^\n";
}

}  // namespace

TSqlShell::TSqlShell(TShellOptions Options) : FOptions(std::move(Options)) {}

TSqlShell::~TSqlShell() {
  // A failed BdxCreateSession leaves a negative handle, so nothing is closed in that case.
  if (FSession > 0) {
    BdxSessCloseDb(FSession);
    BdxSessDelete(FSession);
  }
}

// The session's last error is preferred when it has both a number and text; otherwise the message
// for Code is printed.
void TSqlShell::PrintError(int32_t Code) {
  int32_t number = 0;
  char reason[2048] = "";
  if (FSession > 0) BdxSessGetLastError(FSession, &number, reason, sizeof reason);
  if (number == 0 || reason[0] == '\0') {
    char message[512] = "";
    BdxGetErrorMsg(Code, message, sizeof message);
    std::cerr << "Error " << Code << ": " << message << "\n";
  } else {
    std::cerr << "Error " << number << ": " << reason << "\n";
  }
}

// A database that exists neither as given nor with ".bdxd" added is created only with the Create
// option. A trailing '/' creates a directory; any other name creates a new container file. After
// that a session is created and the database is opened.
bool TSqlShell::Open() {
  std::filesystem::path path = std::filesystem::absolute(FOptions.Database);
  if (!std::filesystem::exists(path) && !std::filesystem::exists(path.string() + ".bdxd")) {
    if (!FOptions.Create) {
      std::cerr << "Error: database \"" << FOptions.Database << "\" does not exist\n";
      return false;
    }
    std::error_code error;
    std::string text = FOptions.Database;
    if (!text.empty() && text.back() == '/') {
      // A failed create_directories sets error, which is reported below; a failing container file
      // throws and is reported in the catch.
      std::filesystem::create_directories(path, error);
    } else {
      try {
        TqwCompoundFileIntf container(Utf8ToUtf16(path.string()));
        container.NewFile();
      } catch (const std::exception& failure) {
        std::cerr << "Error: " << failure.what() << "\n";
        return false;
      }
    }
    if (error) {
      std::cerr << "Error: cannot create \"" << FOptions.Database << "\": " << error.message()
                << "\n";
      return false;
    }
  }
  FSession = BdxCreateSession("");
  if (FSession < 0) {
    PrintError(FSession);
    return false;
  }
  int32_t flags = FOptions.ReadOnly ? BDX_OPEN_READ_ONLY : 0;
  std::string location = path.lexically_normal().string();
  while (location.size() > 1 && location.back() == '/') location.pop_back();
  int32_t result =
      BdxSessOpenDb(FSession, location.c_str(), "", FOptions.Password.c_str(), 0, flags);
  if (result < 0) {
    PrintError(result);
    return false;
  }
  FLocal = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
  // Tables opened by name get no key of their own: an encrypted one asks for it.
  if (!FOptions.Password.empty()) BdxSessSetPasswordCallback(FSession, &GivePassword, this);
  // Open also fails when the session is not a local session, because the dot commands need FLocal.
  return FLocal != nullptr;
}

// The same password is given at most once in a row to the same table. A repeated request for that
// table gets 0 and clears the memory. A password that does not fit with its terminating zero also
// gets 0: with KeyCapacity 8, a 7-character password fits and an 8-character one does not.
int32_t TSqlShell::GivePassword(void* Context, int32_t, const char* TableName, char* Key,
                                int32_t KeyCapacity) {
  auto* shell = static_cast<TSqlShell*>(Context);
  const std::string& password = shell->FOptions.Password;
  if (shell->FPasswordGivenTo == TableName || KeyCapacity <= 0 ||
      password.size() >= static_cast<size_t>(KeyCapacity)) {
    shell->FPasswordGivenTo.clear();
    return 0;
  }
  shell->FPasswordGivenTo = TableName;
  password.copy(Key, password.size());
  Key[password.size()] = '\0';
  return 1;
}

bool TSqlShell::RunStatement(const std::string& Text) {
  std::string sql = Trim(Text);
  if (sql.empty()) return true;
  // Each statement starts with an empty memory, so a table can get the password again.
  FPasswordGivenTo.clear();
  TBdxServices& services = FLocal->Services();
  services.ClearLastError();
  auto started = std::chrono::steady_clock::now();
  TBdxStatement statement(FLocal->Catalog());
  int32_t result = statement.SetText(Utf8ToUtf16(sql));
  if (result == kStmtParseError) {
    PrintError(-59);
    ShowCaret(sql, statement.FLastErrorRow.Row, statement.FLastErrorRow.Column);
    return false;
  }
  // Prepare and Execute run only while the previous step succeeded; result then holds the last
  // step's outcome.
  if (result >= 0) result = statement.Prepare();
  if (result >= 0) result = statement.Execute();
  if (result < 0 || result == kStmtLockFailed) {
    PrintError(result == kStmtLockFailed ? -47 : result);
    return false;
  }
  bool ok = true;
  if (int index = statement.ResultRltnIdx(); index > 0) {
    if (TBdxRelation* relation = FLocal->Catalog().GetRelation(index)) {
      try {
        TResultPrinter(FOptions.Mode, FOptions.Header).Print(*relation, std::cout);
      } catch (const std::exception& error) {
        // A print failure is stored as the session's last error, so PrintError shows its text.
        services.SetLastError(error);
        PrintError(-201);
        ok = false;
      }
    }
  } else if (FOptions.Mode == TOutputMode::Table) {
    bool changesRows = false;
    for (int i = 0; i < statement.Commands().Count(); ++i)
      changesRows |= dynamic_cast<TBdxWriteCommand*>(&statement.Commands().Items(i)) != nullptr;
    if (changesRows) std::cout << result << (result == 1 ? " row" : " rows") << " affected\n";
  }
  std::cout.flush();
  if (FOptions.Timer) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    char text[64];
    std::snprintf(text, sizeof text, "Run Time: %.3f s", took.count());
    std::cerr << text << "\n";
  }
  return ok;
}

bool TSqlShell::ReadLine(std::istream& In, bool Interactive, const char* Prompt,
                         std::string& Line) {
  // Piped and file input is read line by line with no prompt and no history.
  if (!Interactive) return static_cast<bool>(std::getline(In, Line));
  char* text = readline(Prompt);
  if (!text) return false;
  Line = text;
  // Only lines with something besides whitespace enter the history.
  if (!Trim(Line).empty()) add_history(text);
  std::free(text);
  return true;
}

bool TSqlShell::RunInput(std::istream& In, bool Interactive, bool StopOnError) {
  TStatementSplitter splitter;
  std::string line;
  bool ok = true;
  while (!FQuit &&
         ReadLine(In, Interactive, splitter.HasPending() ? "   ...> " : "bdxsql> ", line)) {
    // A line starting with '.' is a dot command only between statements; inside an unfinished
    // statement it goes to the splitter.
    if (!splitter.HasPending() && !Trim(line).empty() && Trim(line)[0] == '.') {
      if (!RunDotCommand(Trim(line), StopOnError)) {
        ok = false;
        if (StopOnError) return false;
      }
      continue;
    }
    // The splitter gets each line with its line break restored, and it may return any number of
    // complete statements.
    for (const std::string& statement : splitter.Add(line + "\n")) {
      if (!RunStatement(statement)) {
        ok = false;
        if (StopOnError) return false;
      }
    }
  }
  // A last statement without ";" at the end of the input still runs.
  if (!FQuit && splitter.HasPending() && !RunStatement(splitter.Pending())) ok = false;
  return ok;
}

bool TSqlShell::RunDotCommand(const std::string& Line, bool StopOnError) {
  FPasswordGivenTo.clear();
  std::vector<std::string> words = Words(Line);
  // The line is trimmed and starts with '.', so words holds at least one word.
  const std::string& command = words[0];
  auto argument = [&](size_t index) { return index < words.size() ? words[index] : ""; };
  auto usage = [&](const char* text) {
    std::cerr << "Usage: " << text << "\n";
    return false;
  };
  if (command == ".quit" || command == ".exit") {
    FQuit = true;
    return true;
  }
  if (command == ".help") {
    std::cout << kHelp;
    return true;
  }
  if (command == ".tables") return ShowTables();
  if (command == ".schema") return ShowSchema(argument(1));
  if (command == ".indexes") {
    if (words.size() != 2) return usage(".indexes TABLE");
    return ShowIndexes(words[1]);
  }
  if (command == ".check") return Check(argument(1));
  if (command == ".mode") {
    std::string mode = argument(1);
    if (mode == "table")
      FOptions.Mode = TOutputMode::Table;
    else if (mode == "csv")
      FOptions.Mode = TOutputMode::Csv;
    else if (mode == "tsv")
      FOptions.Mode = TOutputMode::Tsv;
    else
      return usage(".mode table|csv|tsv");
    return true;
  }
  if (command == ".headers") {
    if (!OnOff(argument(1), FOptions.Header)) return usage(".headers on|off");
    return true;
  }
  if (command == ".timer") {
    if (!OnOff(argument(1), FOptions.Timer)) return usage(".timer on|off");
    return true;
  }
  if (command == ".read") {
    if (words.size() != 2) return usage(".read FILE");
    std::ifstream file(words[1], std::ios::binary);
    if (!file) {
      std::cerr << "Error: cannot open \"" << words[1] << "\"\n";
      return false;
    }
    // .read runs its file through RunInput, non-interactive and with the caller's StopOnError;
    // nested .read commands follow the same path.
    return RunInput(file, false, StopOnError);
  }
  if (command == ".import") {
    if (words.size() != 3) return usage(".import FILE TABLE");
    return Import(words[1], words[2]);
  }
  std::cerr << "Error: unknown command \"" << command << "\" (.help lists the commands)\n";
  return false;
}

bool TSqlShell::ShowTables() {
  std::vector<std::u16string> names;
  FLocal->Catalog().GetTableNames(names);
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) std::cout << Utf16ToUtf8(name) << "\n";
  return true;
}

TBdxBaseTable* TSqlShell::OpenTable(const std::string& Name) {
  TBdxCatalog& catalog = FLocal->Catalog();
  // The last error is cleared first, so the PrintError below reports only this open's failure.
  FLocal->Services().ClearLastError();
  int index =
      catalog.TryOpenTable(Utf8ToUtf16(Name), {}, false, true, 15 | catalog.SqlOpenRights());
  if (index < 0) {
    PrintError(-1);
    return nullptr;
  }
  auto* table = dynamic_cast<TBdxBaseTable*>(catalog.GetRelation(index));
  // A relation that is not a base table gives nullptr after its own message.
  if (!table) std::cerr << "Error: \"" << Name << "\" is not a table\n";
  return table;
}

bool TSqlShell::ShowSchema(const std::string& Table) {
  std::vector<std::string> names;
  if (!Table.empty()) {
    names.push_back(Table);
  } else {
    std::vector<std::u16string> all;
    FLocal->Catalog().GetTableNames(all);
    // Tables are listed in sorted order; a table that fails is reported and the rest still run.
    std::sort(all.begin(), all.end());
    for (const std::u16string& name : all) names.push_back(Utf16ToUtf8(name));
  }
  bool ok = true;
  for (const std::string& name : names) {
    TBdxBaseTable* table = OpenTable(name);
    if (!table) {
      ok = false;
      continue;
    }
    try {
      for (const std::u16string& statement : SchemaStatements(*table))
        std::cout << Utf16ToUtf8(statement) << ";\n";
    } catch (const std::exception& error) {
      FLocal->Services().SetLastError(error);
      PrintError(-100);
      ok = false;
    }
  }
  return ok;
}

bool TSqlShell::ShowIndexes(const std::string& Name) {
  TBdxBaseTable* table = OpenTable(Name);
  if (!table) return false;
  for (int indexNo = table->GetFirstIndexNo(); indexNo <= table->GetLastIndexNo(); ++indexNo) {
    if (!table->GetIndexFile(indexNo)) continue;
    std::string spec;
    try {
      // An index that fails to open, or throws while it is described, is listed with an empty
      // specification.
      if (table->CheckIndexOpen(indexNo) >= 0)
        spec = Utf16ToUtf8(table->GetIndexSpecification(indexNo, true, false, 0, false));
    } catch (const std::exception&) {
    }
    std::cout << Utf16ToUtf8(table->GetRealIndexName(indexNo)) << "\t" << spec << "\n";
  }
  return true;
}

bool TSqlShell::Check(const std::string& Name) {
  std::vector<std::string> names;
  if (!Name.empty()) {
    names.push_back(Name);
  } else {
    std::vector<std::u16string> all;
    FLocal->Catalog().GetTableNames(all);
    // Here tables run in the catalog's order, not sorted.
    for (const std::u16string& name : all) names.push_back(Utf16ToUtf8(name));
  }
  bool ok = true;
  for (const std::string& name : names) {
    TBdxBaseTable* table = OpenTable(name);
    if (!table) {
      ok = false;
      continue;
    }
    std::vector<TBdxCheckFinding> findings;
    int32_t result = table->Check(findings, nullptr);
    if (result < 0) {
      PrintError(result);
      ok = false;
      continue;
    }
    static const char* severities[] = {"note", "warning", "error"};
    for (const TBdxCheckFinding& finding : findings) {
      // Severities outside 0 to 2 are clamped, so a severity of 5 prints as "error".
      std::cout << name << ": " << severities[std::clamp(finding.Severity, 0, 2)] << ": "
                << Utf16ToUtf8(finding.ObjectName) << (finding.ObjectName.empty() ? "" : ": ")
                << finding.Message << "\n";
      // Only findings of severity 2 or higher make the check fail; notes and warnings do not.
      ok = ok && finding.Severity < 2;
    }
    if (findings.empty()) std::cout << name << ": ok\n";
  }
  return ok;
}

namespace {

// The name of the n-th parameter of an import statement: "p1", "p2", ...
std::u16string ParamName(size_t Number) {
  std::u16string name = u"p";
  // The number's digits are copied as characters: 12 gives u"p12".
  for (char c : std::to_string(Number)) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

// The header row names the columns, and each later row becomes one execution of a prepared INSERT
// with one parameter per column. All rows share one transaction, and the first bad row stops the
// import. Errors name the file and the line where the record began.
bool TSqlShell::Import(const std::string& File, const std::string& Table) {
  std::ifstream in(File, std::ios::binary);
  if (!in) {
    std::cerr << "Error: cannot open \"" << File << "\"\n";
    return false;
  }
  TBdxBaseTable* table = OpenTable(Table);
  if (!table) return false;
  TCsvReader reader(in);
  TCsvRecord header;
  try {
    if (!reader.Next(header)) {
      std::cerr << "Error: \"" << File << "\" has no header row\n";
      return false;
    }
  } catch (const std::exception& error) {
    std::cerr << "Error: " << File << ":1: " << error.what() << "\n";
    return false;
  }
  // INSERT INTO t (c1, ...) VALUES (:p1, ...), its parameters typed by their columns.
  std::u16string columns, values;
  for (size_t i = 0; i < header.size(); ++i) {
    // An empty unquoted header field is NULL and cannot name a column; a quoted "" header gets
    // through here.
    if (!header[i]) {
      std::cerr << "Error: column " << i + 1 << " of the header row has no name\n";
      return false;
    }
    columns += (i ? u", " : u"") + QuoteSqlName(Utf8ToUtf16(*header[i]));
    values += (i ? u", :" : u":") + ParamName(i + 1);
  }
  TBdxServices& services = FLocal->Services();
  TBdxStatement insert(FLocal->Catalog());
  int32_t result = insert.SetText(u"INSERT INTO " + QuoteSqlName(table->GetName()) + u" (" +
                                  columns + u") VALUES (" + values + u")");
  for (size_t i = 0; result == 0 && i < header.size(); ++i)
    result = insert.AddParameter(ParamName(i + 1), kParamUntyped, 0);
  if (result == 0) result = insert.Prepare();
  if (result != 0) {
    PrintError(result);
    return false;
  }
  // One transaction of the session: every row or none. Inside a transaction that is
  // running already, the rows join it.
  TBdxCatalog& catalog = FLocal->Catalog();
  const bool own = !catalog.InTransaction();
  if (int16_t begun = own ? catalog.BeginTransaction() : 0; begun < 0) {
    PrintError(begun);
    return false;
  }
  const bool progress = isatty(STDERR_FILENO);
  int64_t rows = 0;
  std::string failure;
  try {
    TCsvRecord record;
    while (reader.Next(record)) {
      if (record.size() != header.size()) {
        failure = File + ":" + std::to_string(reader.Line()) + ": expected " +
                  std::to_string(header.size()) + " fields but found " +
                  std::to_string(record.size());
        break;
      }
      for (size_t i = 0; i < record.size() && failure.empty(); ++i) {
        const auto& field = record[i];
        // NULL goes in with length -1 and an empty text with length 0, so the two stay different
        // in the table.
        int32_t set = insert.SetParamValue(ParamName(i + 1), field ? *field : std::string(),
                                           field ? static_cast<int32_t>(field->size()) : -1);
        if (set != 0)
          failure = File + ":" + std::to_string(reader.Line()) + ": " + services.LastErrorMsg();
      }
      if (!failure.empty()) break;
      int32_t executed = insert.Execute();
      // Each execution must insert exactly one row; any other result stops the import.
      if (executed != 1) {
        failure = File + ":" + std::to_string(reader.Line()) + ": " + services.LastErrorMsg();
        break;
      }
      // Progress is written only to a terminal, every 10000 rows, overwriting the same line.
      if (++rows % 10000 == 0 && progress) std::cerr << "\r" << rows << " rows" << std::flush;
    }
  } catch (const std::exception& error) {
    failure = File + ":" + std::to_string(reader.Line()) + ": " + error.what();
  }
  // This returns the cursor to the start of the progress line, so the next output writes over it.
  if (progress && rows >= 10000) std::cerr << "\r";
  // The statement is unprepared before the transaction is committed or rolled back.
  insert.Unprepare();
  int16_t ended = 0;
  // Inside a transaction that was already running, neither commit nor rollback happens here; the
  // inserted rows stay in that transaction.
  if (own) ended = failure.empty() ? catalog.CommitTransaction() : catalog.RollbackTransaction();
  if (!failure.empty()) {
    std::cerr << "Error: " << failure << " (nothing imported)\n";
    return false;
  }
  if (ended < 0) {
    PrintError(ended);
    return false;
  }
  if (FOptions.Mode == TOutputMode::Table)
    std::cout << rows << (rows == 1 ? " row" : " rows") << " imported\n";
  return true;
}

}  // namespace bdxsql
