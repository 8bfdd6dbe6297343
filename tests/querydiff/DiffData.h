// The data of the differential tests: small random tables of integers with NULLs, short
// strings under the Hungarian case-insensitive collation and dates, the same rows loaded
// into SQLite and into base tables of a directory database, and results as rows of
// normalised cell texts that both engines produce alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

struct sqlite3;

namespace brindex {
class TBdxBaseTable;
class TBdxServices;
class TBdxDataType;
struct TBdxDataValue;
}  // namespace brindex

namespace brindex::querydiff {

using Rng = std::mt19937_64;

// Every table has the same columns: k (join key, integer), n (integer), s (string of at most
// 8 characters, collation "Hungarian_ci_as") and d (date, ISO text on the SQLite side).
enum class Kind { Int, Str, Date };
struct Column {
  const char* name;
  Kind kind;
};
inline constexpr Column kColumns[] = {
    {"k", Kind::Int}, {"n", Kind::Int}, {"s", Kind::Str}, {"d", Kind::Date}};
inline constexpr int kColumnCount = 4;

// A cell: none for NULL; an integer, or a UTF-8 text (a string, or a date as yyyy-mm-dd).
struct Value {
  bool null = true;
  int64_t number = 0;
  std::string text;
};

struct Table {
  std::string name;
  std::vector<std::vector<Value>> rows;
};

struct Database {
  std::vector<Table> tables;
};

// Random values and tables. Strings use letters that make Hungarian contractions (cs, sz,
// zs, ccs), both letter cases, accents, blanks and the LIKE wildcard characters.
int64_t RandomInt(Rng& R, int64_t Low, int64_t High);
std::string RandomString(Rng& R, int MaxLength);
std::string RandomDate(Rng& R);
Database RandomDatabase(Rng& R, int TableCount, int MaxRows);

// A result: rows of cell texts. "N" for NULL, "#" and the number (integers and floats alike,
// to 12 significant digits), "S" and the text.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
std::string NumberCell(double Number);
std::string TextCell(const std::string& Utf8);
// The rows with every text cell replaced by "K" and its sort key under the collation HU, for
// results that may show any one of several texts the collation finds equal (akta, AKTA;
// zzs, zszs).
Rows Keyed(Rows R);
// Sorted copy, for comparing multisets.
Rows Sorted(Rows R);
std::string Describe(const Rows& R, size_t Limit = 20);

// SQLite over the same rows: an in-memory database whose tables have an extra first column
// rid (the record number), with the collation HU (ICU's Hungarian at secondary strength:
// case ignored, accents significant) on s, and LIKE replaced by a match on ICU case-folded
// texts whose NULL operand gives false.
class SqlitePeer {
 public:
  explicit SqlitePeer(const Database& Data);
  ~SqlitePeer();
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;
  // The rows of a query; false with Error on failure.
  bool Run(const std::string& Sql, Rows& Result, std::string& Error);

 private:
  sqlite3* FDb = nullptr;
};

// Registers the collation HU and the folding LIKE on an open SQLite connection.
void RegisterHungarian(sqlite3* Db);

// The normalised cell of an engine value of Type.
std::string EngineCell(const TBdxDataType& Type, const TBdxDataValue& Value);

// Writes each table of Data as a level-6 table "<name>.bdxt" of the table collation
// "Hungarian_ci_as" through a base table of Services' data file system, one AppendRecord
// per row; Indexes names the columns to index (one single-column index each). The tables
// stay open, with relation indexes 1, 2, ...
class EngineTables {
 public:
  EngineTables(TBdxServices& Services, const Database& Data,
               const std::vector<std::string>& Indexes = {});
  ~EngineTables();
  TBdxBaseTable& Get(size_t Index) { return *FTables[Index]; }
  size_t Count() const { return FTables.size(); }
  // The cells of record RecordNo of a table.
  Row Cells(size_t Index, int32_t RecordNo);

 private:
  std::vector<std::unique_ptr<TBdxBaseTable>> FTables;
};

}  // namespace brindex::querydiff
