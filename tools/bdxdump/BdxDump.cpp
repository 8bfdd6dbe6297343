// bdxdump: reads a database (a container file or a directory of table files) without
// changing it and prints a table's header, its records, a memo text, the blocks of its
// memo or blob store or an index. Heap and B+ data files are read alike; an encrypted
// table is read with the password given by --password.
//
// Record lines: the record number, then each column's value as text, separated by tabs;
// NULL prints as nothing, a memo, blob or wide memo as #block/length; a backslash, tab,
// line feed or carriage return inside a value is written as \\, \t, \n or \r.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BdxBPlusDataFile.h"
#include "BdxCollation.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxHeapDataFile.h"
#include "DumpDatabase.h"
#include "DumpIndex.h"
#include "DumpRelation.h"
#include "qwMemory.h"
#include "qwText.h"

using namespace brindex;

namespace {

// Printed only when --help is the sole argument. A "--help" mixed with other arguments reaches
// Parse and is rejected as an unknown option.
constexpr const char* kUsage =
    "Usage: bdxdump COMMAND DB TABLE [ARGS] [--password P]\n"
    "Shows a table of the database DB (a container file or a directory) without changing it.\n"
    "Commands:\n"
    "  header DB TABLE                          the header and the column definitions\n"
    "  records DB TABLE [--first N] [--count M] one line per record\n"
    "  memo DB TABLE BLOCK                      the memo text that starts at BLOCK\n"
    "  blocks DB TABLE memo|blob                the store header and every block's link\n"
    "  index DB TABLE INDEX [--check]           the index header, definition and entries\n"
    "                                           (--check: item count and out-of-order count)\n"
    "  check DB TABLE                           the table check: one line per finding\n"
    "                                           (severity, kind, object, message); exit\n"
    "                                           status 2 when a finding has severity 2\n"
    "  rows DB TABLE [--index NAME] [--first N] [--count M]\n"
    "                                           rows as text in record-number order or in\n"
    "                                           the order of an index\n"
    "A table that needs a password takes it from --password.\n";

struct Arguments {
  std::vector<std::string> Positional;
  std::string Password;
  // First 1 or 0 both start at the first record, because Records takes GetFirstRecordNo unless
  // First > 1.
  int64_t First = 1;
  // -1 means no limit: Records counts it down to -2, -3 and so on, so it never reaches 0. A Count
  // of 0 prints no record.
  int64_t Count = -1;
  // Set by --check, which only DumpIndex reads.
  bool Check = false;
  // Set by --index, which only the rows command passes on.
  std::string Index;
};

// Texts joined by appending (GCC 12 misreports chains of operator+ on strings).
std::string Join(std::initializer_list<std::string_view> parts) {
  // The parts are appended in order into one string, for example {"invalid ", "count", " \"", "x",
  // "\""} gives: invalid count "x".
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// Raised for bad command lines; main catches it through std::exception like any other error, so it
// also exits with status 1.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int64_t Number(const std::string& text, const char* what) {
  char* end = nullptr;
  // errno is cleared first so that an ERANGE left over from an earlier call cannot reject a good
  // number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Only plain decimal values from 0 to INT32_MAX pass. "12abc" fails on *end, "-3" fails on value
  // < 0, and "" must be tested by itself because strtoll leaves end on the terminating NUL. The
  // cap makes later casts to int32_t keep the value.
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > INT32_MAX) {
    throw UsageError(Join({"invalid ", what, " \"", text, "\""}));
  }
  return value;
}

// Options may appear anywhere between the positionals. Only arguments starting with "--" count as
// options, so "-" or "-x" become positionals.
Arguments Parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The lambda consumes the next argv entry by advancing the loop index. "--password --first"
    // therefore takes "--first" as the password.
    auto value = [&](const char* name) {
      if (i + 1 >= argc) throw UsageError(Join({name, " needs a value"}));
      return std::string(argv[++i]);
    };
    if (arg == "--password") {
      arguments.Password = value("--password");
    } else if (arg == "--first") {
      arguments.First = Number(value("--first"), "record number");
    } else if (arg == "--count") {
      arguments.Count = Number(value("--count"), "count");
    } else if (arg == "--index") {
      arguments.Index = value("--index");
    } else if (arg == "--check") {
      arguments.Check = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      throw UsageError(Join({"unknown option ", arg}));
    } else {
      arguments.Positional.push_back(arg);
    }
  }
  return arguments;
}

// 0 for any column that is not a text column, so the Column line always has a maxlen field.
int MaxLength(const TBdxColumnDef& column) {
  auto* text = dynamic_cast<const TBdxTextColumnDef*>(&column);
  return text ? text->MaxLength() : 0;
}

// Prints one "Name: value" line per field. Heap files add their record offset and B+ data files
// add their tree geometry; the index list and one line per column come last.
void Header(bdxdump::DumpDatabase& db) {
  TBdxDataFile& data = db.Data();
  const TBdxHeaderInfo& info = data.HeaderInfo();
  const TBdxTableDefs& defs = db.Defs();
  std::printf("Level: %d\n", data.Version());
  std::printf("Encryption: %d\n", info.EncryptionCode);
  std::printf("RecordCount: %d\n", data.RecordCount());
  std::printf("NextRecordId: %d\n", data.ReadNextRecordId());
  std::printf("Capacity: %d\n", defs.Capacity);
  std::printf("Collation: %s\n", Utf16ToUtf8(defs.CollationName).c_str());
  std::printf("RecordSize: %d\n", data.RecordSize());
  std::printf("BlockSize: %d\n", info.DefinitionBlockSize);
  if (auto* heap = dynamic_cast<TBdxHeapDataFile*>(&data)) {
    std::printf("RecordOffset: %" PRId64 "\n", heap->FileOffset());
  } else if (auto* bplus = dynamic_cast<TBdxBPlusDataFile*>(&data)) {
    // The records are the leaf items of a B+ tree behind the header's pages.
    TBdxBPlusTree& tree = *bplus->Tree();
    std::printf("RecordTree: B+\n");
    std::printf("PageSize: %d\n", tree.GetPageSize());
    std::printf("Height: %d\n", tree.Height());
    std::printf("PageCount: %d\n", tree.GetSize());
    std::printf("Root: %d\n", tree.RootPage());
    std::printf("FreeList: %d\n", tree.FreeHead());
    std::printf("ReservedPages: %d\n", bplus->ReservedPages());
  }
  // The index names are joined with commas; the line reads "Indexes: " with nothing after it when
  // the table has none.
  std::string indexes;
  for (const std::u16string& name : data.IndexNames()) {
    if (!indexes.empty()) indexes += ',';
    indexes += Utf16ToUtf8(name);
  }
  std::printf("Indexes: %s\n", indexes.c_str());
  for (int i = 0; i < defs.ColumnDefs.Count(); ++i) {
    const TBdxColumnDef& column = defs.ColumnDefs[i];
    std::printf("Column: %s type=%d options=0x%02X size=%d position=%d maxlen=%d collation=%s\n",
                Utf16ToUtf8(column.Name()).c_str(), column.ColumnType(), column.Options(),
                column.Size(), column.Position(), MaxLength(column),
                Utf16ToUtf8(column.CollationName()).c_str());
  }
}

std::string StoreValue(bdxdump::DumpDatabase& db, const TBdxColumnDef& column,
                       const uint8_t* field) {
  // The field's first four bytes hold the starting block; 0 means no stored value and prints as
  // "#0/0".
  const int32_t block = TqwMemory::ReadInt32(field, 0);
  std::string length = "0";
  if (block != 0) {
    TBdxBlockedBinaryFile* store = db.StoreFor(column.ColumnType());
    // -1 stays when StoreFor returns null (dynamic_cast of a null pointer yields null) or when the
    // length call fails, and is printed as "?", for example "#17/?".
    int32_t bytes = -1;
    if (auto* memo = dynamic_cast<TBdxMemoFile*>(store)) bytes = memo->CalcMemoLength(block);
    if (auto* blob = dynamic_cast<TBdxBlobFile*>(store)) bytes = blob->CalcBlobLength(block);
    length = bytes < 0 ? "?" : std::to_string(bytes);
  }
  return Join({"#", std::to_string(block), "/", length});
}

void Records(bdxdump::DumpDatabase& db, const Arguments& arguments) {
  TBdxDataFile& data = db.Data();
  const TBdxColumnDefs& columns = db.Defs().ColumnDefs;
  std::vector<uint8_t> record(static_cast<size_t>(data.RecordSize()));
  // Record numbers are positions in a heap table and record ids in a B+ data file: walk
  // from the first number at or above --first.
  int64_t left = arguments.Count;
  // With --first 5 the walk starts at GetNextRecordNo(4), the first number above 4, so a gap in
  // the numbers is skipped. The cast is exact because Number caps First at INT32_MAX.
  int32_t n = arguments.First > 1 ? data.GetNextRecordNo(static_cast<int32_t>(arguments.First - 1))
                                  : data.GetFirstRecordNo();
  // The loop stops when n is 0 or negative (the end of the file or an engine error) or when left
  // reaches 0.
  for (; n > 0 && left != 0; n = data.GetNextRecordNo(n), --left) {
    data.ReadRecord(n, record.data());
    std::string line = std::to_string(n);
    for (int i = 0; i < columns.Count(); ++i) {
      const TBdxColumnDef& column = columns[i];
      uint8_t* field = record.data() + column.Position();
      // The tab is written before every column, relation columns included, so every line has one
      // field per column.
      line += '\t';
      if (IsStoreColumnType(column.ColumnType())) {
        line += StoreValue(db, column, field);
        continue;
      }
      // Relation columns hold no value of their own and stay empty between their tabs.
      if (column.ColumnType() == ctRelation) continue;
      const TBdxDataType* type = column.DataType();
      TBdxDataValue value;
      type->SetReference(value, field);
      // NULL adds nothing, so a NULL field and an empty text both print as an empty field.
      if (!type->IsNull(value)) line += bdxdump::Escaped(Utf16ToUtf8(type->ConvertToString(value)));
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
  }
  // A negative n other than kNoRecord is a negated engine error code. It is raised only after the
  // records before it have been printed.
  if (n < 0 && n != kNoRecord) {
    throw EBdxEngine(static_cast<int16_t>(-n), Utf16ToUtf8(data.TableName()));
  }
}

void Memo(bdxdump::DumpDatabase& db, const std::string& blockText) {
  const int32_t block = static_cast<int32_t>(Number(blockText, "block number"));
  TBdxMemoFile* memo = db.Memo();
  if (!memo) throw Exception("the table has no memo store");
  std::string bytes;
  // A negative result is the negated engine error code, the same convention used for record
  // numbers.
  const int16_t result = memo->ReadString(block, bytes);
  if (result < 0)
    throw EBdxEngine(static_cast<int16_t>(-result), Utf16ToUtf8(db.Data().TableName()));
  // The memo's collation gives the code page; the table's default when none is chosen.
  std::u16string collation = db.Defs().CollationName;
  // The first memo column's collation is used for any block, even when the block belongs to
  // another memo column.
  if (const TBdxColumnDef* column = db.Defs().ColumnDefs.FindFirst(ctMemo)) {
    collation = column->CollationName();
  }
  std::u16string text = TBdxCollation::Get(collation).Decode(bytes);
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    // Every CR is dropped, not only the ones that come before an LF.
    if (c != '\r') out += c;  // CR LF line breaks print as LF
  }
  std::fputs(out.c_str(), stdout);
  // The output always ends with a line break, so an empty memo prints one empty line.
  if (out.empty() || out.back() != '\n') std::fputc('\n', stdout);
}

void Blocks(bdxdump::DumpDatabase& db, const std::string& which) {
  TBdxBlockedBinaryFile* store = nullptr;
  if (which == "memo") {
    store = db.Memo();
  } else if (which == "blob") {
    store = db.Blob();
  } else {
    throw UsageError(Join({"blocks takes memo or blob, not \"", which, "\""}));
  }
  if (!store) throw Exception(Join({"the table has no ", which, " store"}));
  std::printf("BlockSize: %d\n", store->BlockSize());
  std::printf("NextBlock: %d\n", store->NextBlock());
  std::printf("LastBlock: %d\n", store->LastBlock());
  std::printf("FileBlocks: %d\n", store->FileBlockCount());
  std::vector<TBdxBlockListItem> blocks;
  int32_t count = 0, firstFree = 0;
  // CreateBlockList fills one link per block together with the count. A result of 1 means the
  // chain reaches blocks past the end of the file, which is reported after the list.
  const int16_t result = store->CreateBlockList(blocks, count, firstFree);
  if (result < 0)
    throw EBdxEngine(static_cast<int16_t>(-result), Utf16ToUtf8(db.Data().TableName()));
  // Block 0 is never printed. The loop is bounded both by count and by the vector's size, so a
  // list shorter than count is never read past its end.
  for (int32_t n = 1; n <= count && n < static_cast<int32_t>(blocks.size()); ++n) {
    std::printf("Block: %d link=%d\n", n, blocks[static_cast<size_t>(n)].FLink);
  }
  if (result == 1)
    std::printf("Missing: blocks %d to %d are beyond the end of the file\n", count + 1,
                store->LastBlock());
}

// Tables below level 4 with classic encryption keep nothing to check the code part of
// a password against: a wrong code part opens the table and shows ciphertext as data.
void ClassicEncryptionNote(bdxdump::DumpDatabase& db) {
  // The note goes to stderr so that it never mixes with the data on stdout. check and rows return
  // before a DumpDatabase exists, so they never show it.
  TBdxDataFile& data = db.Data();
  if (data.Version() > 3 || data.Cryptor().EncryptionMethod() != emClassic1) return;
  std::fprintf(stderr,
               "bdxdump: note: a level-%d table with classic encryption cannot check the code "
               "part of its password; with a wrong one the values shown are garbled\n",
               data.Version());
}

// Every runtime failure exits with status 1; only a check that found errors uses 2.
int Fail(const std::string& message) {
  std::fprintf(stderr, "bdxdump: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("bdxdump 1.0");
    return 0;
  }
  try {
    Arguments arguments = Parse(argc, argv);
    const std::vector<std::string>& p = arguments.Positional;
    if (p.empty()) throw UsageError("expected a command (see --help)");
    const std::string& command = p[0];
    // memo, blocks and index take one argument more (BLOCK, memo|blob, INDEX) than the rest:
    // "records db t" has 3 positionals and "memo db t 7" has 4.
    const size_t wanted = command == "memo" || command == "blocks" || command == "index" ? 4 : 3;
    // The command is checked before the argument count, so a misspelt command is reported as
    // unknown and not as having the wrong arguments.
    if (command != "header" && command != "records" && command != "memo" && command != "blocks" &&
        command != "index" && command != "check" && command != "rows") {
      throw UsageError(Join({"unknown command \"", command, "\" (see --help)"}));
    }
    if (p.size() != wanted)
      throw UsageError(Join({command, ": wrong number of arguments (see --help)"}));
    // check and rows open the database themselves and take only the paths and the password.
    if (command == "check") {
      const int worst = bdxdump::CheckTable(p[1], p[2], arguments.Password);
      // Flushing shows whether the buffered output reached stdout; a failed write becomes status 1
      // even after a clean check.
      if (std::fflush(stdout) != 0) return Fail("cannot write the output");
      // A worst severity below 2 exits with 0, so findings of severity 1 alone still succeed.
      if (worst < 2) return 0;
      std::fputs("bdxdump: the table check found errors\n", stderr);
      return 2;
    }
    if (command == "rows") {
      bdxdump::PrintRows(p[1], p[2], arguments.Password,
                         {arguments.Index, arguments.First, arguments.Count});
      return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
    }
    // The constructor throws when the path or the table cannot be opened, and the catch below
    // turns that into exit status 1.
    bdxdump::DumpDatabase db(p[1], p[2], arguments.Password);
    ClassicEncryptionNote(db);
    if (command == "header") {
      Header(db);
    } else if (command == "records") {
      Records(db, arguments);
    } else if (command == "memo") {
      Memo(db, p[3]);
    } else if (command == "index") {
      bdxdump::DumpIndex(db, p[3], arguments.Check);
    } else {
      Blocks(db, p[3]);
    }
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
