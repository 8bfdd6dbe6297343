// Random tables, their SQLite copy with the Hungarian ICU collation and folding LIKE, their
// engine copy as base tables, and the normalised cells both sides are compared by.
#include "DiffData.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BdxData.h"
#include "BdxDefinitions.h"
#include "BdxServices.h"
#include "SqliteHungarian.h"
#include "qwText.h"

namespace brindex::querydiff {

// Uniform draw from the closed range [Low, High] with both ends included, so RandomInt(R, 0, 6) ==
// 0 holds about one time in seven.
int64_t RandomInt(Rng& R, int64_t Low, int64_t High) {
  return std::uniform_int_distribution<int64_t>(Low, High)(R);
}

std::string RandomString(Rng& R, int MaxLength) {
  // Indices 0 to 11 are letters, digraphs, accented letters and the blank. 12 and 13 are the LIKE
  // wildcards "_" and "%".
  static const char16_t* const kPieces[] = {u"a",  u"b", u"c", u"s", u"z", u"cs", u"sz",
                                            u"zs", u"á", u"é", u"ö", u" ", u"_",  u"%"};
  static const int kCommon = 11;  // the wildcard characters come rarely
  std::u16string text;
  int length = static_cast<int>(RandomInt(R, 0, MaxLength));
  for (int i = 0; i < length; ++i) {
    // The upper bound is drawn first. One time in ten it is 13, which lets the wildcards in;
    // otherwise pieces come from 0 to kCommon.
    int piece = static_cast<int>(RandomInt(R, 0, RandomInt(R, 0, 9) == 0 ? 13 : kCommon));
    std::u16string next = text + kPieces[piece];
    // The text stays at most 8 UTF-16 units. A piece that would pass that ends the loop: with 7
    // units, adding "cs" would give 9, so the text stays at 7. MaxLength counts pieces, not
    // characters.
    if (next.size() > 8) break;
    text = next;
  }
  // Letter case changes for the whole text or its first letter only: a mixed-case digraph
  // (cS) is two letters to the Hungarian collation, not a form of cs.
  const TBdxCollation& hungarian = TBdxCollation::Get(u"Hungarian_ci_as");
  // Cases 0 and 1 each come one time in four. The other half of the draws leave the text as
  // generated.
  switch (RandomInt(R, 0, 3)) {
    case 0:
      text = hungarian.Upper(text);
      break;
    case 1:
      // Only the first UTF-16 unit is uppercased and the rest keeps its case, so a leading "cs"
      // becomes "Cs", never "cS".
      if (!text.empty()) text = hungarian.Upper(text.substr(0, 1)) + text.substr(1);
      break;
    default:
      break;
  }
  return Utf16ToUtf8(text);
}

std::string RandomDate(Rng& R) {
  char text[16];
  // The day stays within 1 to 28, so every year and month drawn gives a real date.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(RandomInt(R, 2019, 2021)),
                static_cast<int>(RandomInt(R, 1, 12)), static_cast<int>(RandomInt(R, 1, 28)));
  return text;
}

Database RandomDatabase(Rng& R, int TableCount, int MaxRows) {
  Database data;
  for (int t = 1; t <= TableCount; ++t) {
    Table table;
    table.name = "t";
    table.name += std::to_string(t);
    int rows = static_cast<int>(RandomInt(R, 0, MaxRows));
    // Some tables have many equal keys, some few.
    int64_t keys = RandomInt(R, 1, 6);
    for (int r = 0; r < rows; ++r) {
      std::vector<Value> row(kColumnCount);
      for (int c = 0; c < kColumnCount; ++c) {
        Value& v = row[c];
        // About one cell in seven is NULL. A NULL Value keeps number 0 and an empty text.
        v.null = RandomInt(R, 0, 6) == 0;
        if (v.null) continue;
        switch (kColumns[c].kind) {
          case Kind::Int:
            // Column 0 is k, the join key. Column n spreads over -20 to 20.
            v.number = c == 0 ? RandomInt(R, 0, keys) : RandomInt(R, -20, 20);
            break;
          case Kind::Str:
            v.text = RandomString(R, 4);
            break;
          case Kind::Date:
            v.text = RandomDate(R);
            break;
        }
      }
      table.rows.push_back(std::move(row));
    }
    data.tables.push_back(std::move(table));
  }
  return data;
}

std::string NumberCell(double Number) {
  char text[40];
  // Negative zero is mapped to 0.0 so it prints as "#0". %.12g prints an integer 7 as "#7" and an
  // average 2.5 as "#2.5", whether the value came as an integer or a float.
  std::snprintf(text, sizeof text, "#%.12g", Number == 0 ? 0.0 : Number);
  return text;
}

std::string TextCell(const std::string& Utf8) {
  return "S" + Utf8;
}

// Only cells starting with 'S' are texts; "N" and "#..." cells stay as they are. Equal sort keys
// make texts that HU finds equal, such as "akta" and "AKTA", give the same cell.
Rows Keyed(Rows R) {
  for (Row& row : R) {
    for (std::string& cell : row) {
      if (!cell.empty() && cell[0] == 'S') {
        cell = "K" + sqlitehu::SortKeyHex(Utf8ToUtf16(std::string_view(cell).substr(1)));
      }
    }
  }
  return R;
}

Rows Sorted(Rows R) {
  // Orders rows lexicographically by their cell vectors. Sorting both results before comparing
  // removes any dependence on row order.
  std::sort(R.begin(), R.end());
  return R;
}

// Gives the row count, then up to Limit rows with each cell in brackets, e.g. "2 rows\n
// [#1][Sab]\n  [N][#0]". A trailing "..." marks rows beyond Limit.
std::string Describe(const Rows& R, size_t Limit) {
  std::string text = std::to_string(R.size()) + " rows";
  for (size_t i = 0; i < R.size() && i < Limit; ++i) {
    text += "\n  ";
    for (const std::string& cell : R[i]) text += "[" + cell + "]";
  }
  if (R.size() > Limit) text += "\n  ...";
  return text;
}

// --- SQLite -------------------------------------------------------------------------------

void RegisterHungarian(sqlite3* Db) {
  sqlitehu::Register(Db);
}

SqlitePeer::SqlitePeer(const Database& Data) {
  // The in-memory database lives only as long as FDb, which the destructor closes.
  sqlite3_open(":memory:", &FDb);
  RegisterHungarian(FDb);
  for (const Table& table : Data.tables) {
    // The column names are those of kColumns after the extra rid. COLLATE HU on s makes
    // comparisons, ORDER BY, GROUP BY and DISTINCT on s use the collation registered just before.
    std::string create = "CREATE TABLE " + table.name +
                         " (rid INTEGER, k INTEGER, n INTEGER, s TEXT COLLATE HU, d TEXT)";
    sqlite3_exec(FDb, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, ("INSERT INTO " + table.name + " VALUES (?, ?, ?, ?, ?)").c_str(), -1,
                       &insert, nullptr);
    int rid = 0;
    for (const auto& row : table.rows) {
      // rid counts 1, 2, ... in row order as parameter 1, so the Value of column c goes to
      // parameter c + 2.
      sqlite3_bind_int(insert, 1, ++rid);
      for (int c = 0; c < kColumnCount; ++c) {
        const Value& v = row[c];
        if (v.null) {
          sqlite3_bind_null(insert, c + 2);
        } else if (kColumns[c].kind == Kind::Int) {
          sqlite3_bind_int64(insert, c + 2, v.number);
        } else {
          // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
          // depend on v.text staying alive.
          sqlite3_bind_text(insert, c + 2, v.text.c_str(), -1, SQLITE_TRANSIENT);
        }
      }
      sqlite3_step(insert);
      // Reset rewinds the statement for the next row. Its bindings are then overwritten parameter
      // by parameter.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
}

SqlitePeer::~SqlitePeer() {
  sqlite3_close(FDb);
}

bool SqlitePeer::Run(const std::string& Sql, Rows& Result, std::string& Error) {
  Result.clear();
  sqlite3_stmt* statement = nullptr;
  // On a prepare error, Result stays empty and Error gets the connection's message.
  if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    Error = sqlite3_errmsg(FDb);
    return false;
  }
  int columns = sqlite3_column_count(statement);
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
          row.push_back("N");
          break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          // Integers are read as doubles too, so SQLite's 3 and the engine's 3 both become "#3".
          row.push_back(NumberCell(sqlite3_column_double(statement, c)));
          break;
        default:
          // Text, and any other storage class, is read through sqlite3_column_text.
          row.push_back(TextCell(reinterpret_cast<const char*>(sqlite3_column_text(statement, c))));
      }
    }
    Result.push_back(std::move(row));
  }
  // Any step result other than SQLITE_DONE counts as an error. The rows collected before it stay
  // in Result.
  bool done = step == SQLITE_DONE;
  if (!done) Error = sqlite3_errmsg(FDb);
  sqlite3_finalize(statement);
  return done;
}

// --- Engine --------------------------------------------------------------------------------

std::string EngineCell(const TBdxDataType& Type, const TBdxDataValue& Value) {
  // An empty value and a typed NULL both give "N", matching SQLite's NULL cell.
  if (Value.IsEmpty() || Type.IsNull(Value)) return "N";
  switch (Type.ColumnType()) {
    case ctDate: {
      int32_t packed = Type.GetDate(Value);
      char text[16];
      // The packed date keeps the day in the low 5 bits, the month in the next 4 and the year
      // above them. 2020-03-15 is 2020*512 + 3*32 + 15 and prints back as "2020-03-15", the text
      // the SQLite side holds.
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", packed >> 9, (packed >> 5) & 15,
                    packed & 31);
      return TextCell(text);
    }
    case ctString:
    case ctWideString:
    case ctMemo:
    case ctWideMemo: {
      std::u16string text;
      Type.GetWideString(Value, text);
      return TextCell(Utf16ToUtf8(text));
    }
    case ctFloat:
      return NumberCell(Type.GetDouble(Value));
    default:
      // Every other column type, including the integer columns k and n, is read as an integer and
      // printed like a SQLite integer.
      return NumberCell(static_cast<double>(Type.GetInteger(Value)));
  }
}

EngineTables::EngineTables(TBdxServices& Services, const Database& Data,
                           const std::vector<std::string>& Indexes) {
  // Each table gets the next relation index, starting with 1 for the first table.
  int rltnIdx = 0;
  for (const Table& source : Data.tables) {
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const Column& column : kColumns) {
      // Column types follow kColumns: Int becomes ctInteger, Str becomes ctString and Date becomes
      // ctDate.
      int16_t type = column.kind == Kind::Int   ? ctInteger
                     : column.kind == Kind::Str ? ctString
                                                : ctDate;
      defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs,
                                         ColumnSpec(AsciiToUtf16(column.name), type, true, 8), 6,
                                         defs.CollationName, DefaultExpressionFactory()));
    }
    auto table = std::make_unique<TBdxBaseTable>(Services);
    table->SetRltnIdx(++rltnIdx);
    table->SetFileName(AsciiToUtf16(source.name) + u".bdxt");
    // EXPECT_ checks report a failure with the services' last message but do not stop the
    // constructor, so the later steps still run.
    EXPECT_EQ(table->NewFile(defs, 6, emNone), 0) << Services.LastErrorMsg();
    EXPECT_EQ(table->Setup(), 0) << Services.LastErrorMsg();
    // Indexes are created before any row is appended, one per named column, each named "by_" plus
    // the column.
    for (const std::string& column : Indexes) {
      EXPECT_GE(table->CreateIndex(AsciiToUtf16("by_" + column), AsciiToUtf16(column), false, 1000,
                                   nullptr),
                0)
          << Services.LastErrorMsg();
    }
    // One buffer sized for the table's record is reused for every row and initialised again before
    // each one.
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    for (const auto& row : source.rows) {
      EXPECT_EQ(table->InitRecord(record.data(), false), 0);
      for (int c = 0; c < kColumnCount; ++c) {
        const Value& v = row[c];
        if (kColumns[c].kind == Kind::Int) {
          // Engine field numbers start at 1, so column c is field c + 1. The NULL flag travels
          // with the value.
          table->SetInt32(record.data(), c + 1, static_cast<int32_t>(v.number), v.null);
        } else if (kColumns[c].kind == Kind::Str) {
          table->SetWideString(record.data(), c + 1, Utf8ToUtf16(v.text), v.null);
        } else if (v.null) {
          // A NULL date is set explicitly. A present date is handed over as its yyyy-mm-dd text.
          table->SetNull(record.data(), c + 1);
        } else {
          table->SetAsStringA(record.data(), c + 1, v.text);
        }
      }
      EXPECT_GT(table->AppendRecord(record.data(), nullptr), 0) << Services.LastErrorMsg();
    }
    FTables.push_back(std::move(table));
  }
}

EngineTables::~EngineTables() {
  // Tables are closed in creation order before the unique_ptrs free them.
  for (auto& table : FTables) table->Close();
}

Row EngineTables::Cells(size_t Index, int32_t RecordNo) {
  TBdxBaseTable& table = *FTables[Index];
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  Row row;
  // A failing read gives an empty row rather than a row of "N" cells.
  if (table.ReadRecord(RecordNo, record.data()) != 0) return row;
  for (int c = 1; c <= kColumnCount; ++c) {
    TBdxDataValue value;
    table.GetValue(record.data(), c, value);
    row.push_back(EngineCell(*table.GetDataType(c), value));
  }
  return row;
}

}  // namespace brindex::querydiff
