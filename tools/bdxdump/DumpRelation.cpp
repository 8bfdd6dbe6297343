// Opening a table as a relation for bdxdump: a session of its own over the database,
// with the lock files beside it (none when that directory cannot take them).
#include "DumpRelation.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "BdxBaseTable.h"
#include "BdxError.h"
#include "BdxServices.h"
#include "qwCompoundFile.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace bdxdump {

using namespace brindex;

namespace {

// The same handle registers the client with FManager and names that client to FServices, so both
// sides of a session agree on it.
constexpr int32_t kSessionHdl = 1;

// A session with one table open read-only and set up.
class TableSession {
 public:
  // The database is either a directory or a single container file; anything else throws "not
  // found". For a bare table name the file name gets ".bdxt", or ".dat" when only that file
  // exists: Table "orders" with no "orders.bdxt" but an "orders.dat" opens "orders.dat". A
  // negative result from Open throws the services' last error.
  TableSession(const std::string& Path, const std::string& Table, const std::string& Password)
      : FServices(kSessionHdl, &FManager) {
    // The client is registered before the services or the table use the handle.
    FManager.RegisterClient(kSessionHdl, 40960);
    std::error_code error;
    std::filesystem::path lockDir;
    // The error_code overloads do not throw: a path that cannot be examined counts as neither a
    // directory nor existing, and ends in the "not found" exception.
    if (std::filesystem::is_directory(Path, error)) {
      FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(Path));
      lockDir = Path;
    } else if (std::filesystem::exists(Path, error)) {
      auto container = std::make_unique<TqwCompoundFileIntf>(Utf8ToUtf16(Path));
      container->SetReadOnly(true);
      container->Open();
      FData = std::move(container);
      FServices.FDataBaseType = dbtSingleFile;
      // A container's lock files go beside it: for "data/shop.bdxd" the lock directory is the
      // absolute path of "data".
      lockDir = std::filesystem::absolute(Path, error).parent_path();
    } else {
      std::string message = "database \"";
      throw Exception(message.append(Path).append("\" not found"));
    }
    FServices.FDataFileSystem = FData.get();
    FLocks = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(lockDir.string()));
    FServices.FLockFileSystem = FLocks.get();
    std::u16string fileName = Utf8ToUtf16(Table);
    // The extension is only added when the standard table name of Table is Table itself; otherwise
    // the name is used as given.
    if (TBdxRelation::CalcStdTableName(fileName) == fileName) {
      fileName += u".bdxt";
      if (!FData->FileExists(fileName) && FData->FileExists(Utf8ToUtf16(Table) + u".dat")) {
        fileName = Utf8ToUtf16(Table) + u".dat";
      }
    }
    FTable = std::make_unique<TBdxBaseTable>(FServices);
    FTable->SetRltnIdx(1);
    FTable->SetFileName(fileName);
    FTable->SetKey(Utf8ToUtf16(Password));
    int16_t result = FTable->Open(true);
    if (result == -115) {  // no lock files where the database lies: read without them
      FServices.FLockFileSystem = nullptr;
      result = FTable->Open(true);
    }
    // Any other negative result, including a failed retry without lock files, becomes the
    // services' last error as an exception.
    if (result < 0) throw FServices.CreateLastErrorExc();
    // Forced: a damaged index is the check's finding, not a reason to refuse the table.
    FTable->Setup(true);
  }
  // The table is released first, while the file systems it reads are still open; only then is the
  // data directory or container closed.
  ~TableSession() {
    FTable.reset();
    if (FData) FData->Close();
  }

  TBdxBaseTable& Table() { return *FTable; }
  TBdxServices& Services() { return FServices; }

 private:
  // Declared before FServices, which is given its address in the initializer list; members are
  // built in declaration order, so this order must stay.
  TBdxPageManager FManager;
  std::unique_ptr<TqwFileSystem> FData;
  std::unique_ptr<TqwOSFileSystem> FLocks;
  TBdxServices FServices;
  std::unique_ptr<TBdxBaseTable> FTable;
};

// Memos print as escaped text; blobs print as "#", the block index, "/" and the length, such as
// "#12/3400", without their bytes. Other types use GetAsStringA. A negative read result throws the
// services' last error.
std::string ColumnText(TBdxBaseTable& Table, const uint8_t* Record, int FieldNo) {
  const int16_t type = Table.GetColumnDef(FieldNo).ColumnType();
  if (type == ctMemo || type == ctWideMemo) {
    std::u16string text;
    if (Table.ReadMemoText(Record, FieldNo, text) < 0) {
      throw Table.Services().CreateLastErrorExc();
    }
    return Escaped(Utf16ToUtf8(text));
  }
  if (type == ctBlob) {
    int32_t length = Table.GetBlobLength(Record, FieldNo);
    if (length < 0) throw Table.Services().CreateLastErrorExc();
    std::string text = "#";
    text.append(std::to_string(Table.GetBlockIdx(Record, FieldNo))).append("/");
    return text.append(std::to_string(length));
  }
  return Escaped(Table.GetAsStringA(Record, FieldNo));
}

}  // namespace

// Any other character, including other control characters, is copied as it is. For example,
// "a<TAB>b\c" becomes "a\tb\\c", so the value stays in one field of its line.
std::string Escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        result += c;
    }
  }
  return result;
}

int CheckTable(const std::string& Path, const std::string& Table, const std::string& Password) {
  TableSession session(Path, Table, Password);
  std::vector<TBdxCheckFinding> findings;
  // Only a negative result from Check is an error; findings of any severity are printed and
  // ranked.
  if (session.Table().Check(findings, nullptr) < 0) throw session.Services().CreateLastErrorExc();
  int worst = 0;
  for (const TBdxCheckFinding& finding : findings) {
    std::printf("%d\t%d\t%s\t%s\n", finding.Severity, finding.ObjectKind,
                Utf16ToUtf8(finding.ObjectName).c_str(), finding.Message.c_str());
    worst = std::max(worst, finding.Severity);
  }
  return worst;
}

// Rows are walked in one of two ways. With an index, FindFirst/FindNextIndexInfo fill an entry
// buffer that begins with the record number. Without one, GetFirst/GetNextRecordNo are used. Every
// row visited counts toward position, and only rows at or past First are printed, until Count rows
// are printed (Count < 0: no limit). For example, First = 3 and Count = 2 visit four rows and
// print the third and fourth.
void PrintRows(const std::string& Path, const std::string& Table, const std::string& Password,
               const RowsOptions& Options) {
  TableSession session(Path, Table, Password);
  TBdxBaseTable& table = session.Table();
  int index = -1;
  if (!Options.Index.empty()) {
    index = table.GetIndexNo(Utf8ToUtf16(Options.Index));
    if (index < 0) throw EBdxEngine(36, FormatArgs{Options.Index});
    // Opened first: the entry buffer takes the size the open index reports.
    if (table.CheckIndexOpen(index) < 0) throw session.Services().CreateLastErrorExc();
  }
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  // Without an index the entry buffer is never filled; it gets four bytes all the same.
  std::vector<uint8_t> entry(index >= 0 ? static_cast<size_t>(table.GetIndexFile(index)->IndSize())
                                        : 4);
  // Only results below -1 raise; the walk goes on only while the result is 0, so -1 ends it
  // quietly.
  auto check = [&](int32_t result) {
    if (result < -1) throw session.Services().CreateLastErrorExc();
    return result;
  };
  int64_t position = 0, printed = 0;
  int32_t recNo = 0;
  bool more = index >= 0 ? check(table.FindFirstIndexInfo(index, entry.data())) == 0
                         : (recNo = table.GetFirstRecordNo()) > 0;
  while (more && (Options.Count < 0 || printed < Options.Count)) {
    // The first four bytes of an index entry hold its record number.
    if (index >= 0) recNo = TqwMemory::ReadInt32(entry.data(), 0);
    // Skipped rows are still counted, so First is a position in the chosen order, not a record
    // number.
    if (++position >= Options.First) {
      if (table.ReadRecord(recNo, record.data()) < 0) throw session.Services().CreateLastErrorExc();
      std::string line = std::to_string(recNo);
      for (int field = 1; field <= table.GetColumnCount(); ++field) {
        line += '\t';
        line += ColumnText(table, record.data(), field);
      }
      line += '\n';
      std::fputs(line.c_str(), stdout);
      ++printed;
    }
    more = index >= 0 ? check(table.FindNextIndexInfo(index, entry.data())) == 0
                      : (recNo = table.GetNextRecordNo(recNo)) > 0;
  }
}

}  // namespace bdxdump
