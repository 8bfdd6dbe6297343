// Fuzzes expression and condition evaluation: arbitrary text through the parser's
// expression or condition entry point, prepared against a small table (strings under a
// Hungarian collation, a memo, numbers, a date, NULLs) with the options the input selects,
// then computed on every row, also as aggregates over all rows. Whatever fails must fail
// with an engine exception; no crash, hang or sanitizer finding.
//
// Input: byte 0 selects expression (even) or condition (odd), byte 1 the prepare options;
// the rest is UTF-8 text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxServices.h"
#include "BdxSqlCalculation.h"
#include "BdxSqlFunctionLibrary.h"
#include "BdxSqlParser.h"
#include "BdxSqlVisitors.h"
#include "FuzzSeeds.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

// The same session handle is registered with the page manager in the fixture and given to the
// services, which tie the table's storage to that registration.
constexpr int32_t kSessionHdl = 1;
// The table and its buffer row source are both given this relation index, so the two agree on
// which relation the expressions address.
constexpr int kRltnIdx = 5;

// Lays a seed out in the input format: the entry byte (odd for a condition), the options byte,
// then the text's bytes unchanged, which for these literals is UTF-8.
brindex::fuzz::Seed MakeInput(uint8_t entry, uint8_t options, const std::string& text) {
  brindex::fuzz::Seed seed{entry, options};
  seed.insert(seed.end(), text.begin(), text.end());
  return seed;
}

// Seeds with entry 1 go through the condition parser and those with 0 through the expression
// parser; all of them name the fixture's columns and its table t.
std::vector<brindex::fuzz::Seed> MakeSeeds() {
  return {
      MakeInput(1, 0, "CIMSZO like '%könyv%' or LEIRAS like '%könyv%'"),
      MakeInput(1, 4, "CIMSZO = 'Kö*' and N between 1 and 10 or F in (1.5, NULL)"),
      MakeInput(1, 2, "(N = F OR N IS NULL AND F IS NULL) and not W has 'b'"),
      MakeInput(0, 0, "N * 2 + F / 3 - LEN(CIMSZO) + EXTRACT(YEAR FROM D)"),
      MakeInput(0, 0,
                "CASE WHEN N > 1 THEN UPPER(W) ELSE SUBSTRING(CIMSZO FROM 2 FOR 3) END || "
                "TRIM(LEADING 'k' FROM CIMSZO)"),
      MakeInput(0, 0, "SUM(N) + COUNT(*) + AVG(F) + MAX(D) - MIN(N)"),
      MakeInput(0, 0, "CAST(F AS INTEGER) + CAST(CIMSZO AS DOUBLE) + ROUND(F, 2)"),
      MakeInput(0, 0, "STR(F, 10, 2, ',', '*') + DIGITSTR(N) + FILLSTR(W, '-', 8)"),
      MakeInput(0, 0, "EXCHANGE(LEIRAS, 'a', 'bb') + NTIMES(CIMSZO, 3) + CHR(N + 64)"),
      MakeInput(1, 0, "CURRENTRECORDID(t) >= 0 and REALVAL('1.5') > FRAC(F)"),
  };
}

// The table t: CIMSZO VARCHAR(40), LEIRAS memo, N INTEGER, F DOUBLE, D DATE, W VARWCHAR(10),
// under "Hungarian_ci_as", with three rows (the last mostly NULL).
struct Fixture {
  // Manager and FileSystem are declared before Services and Table, so they are destroyed after the
  // objects that use them.
  TBdxPageManager Manager;
  TqwMemoryFileSystem FileSystem;
  std::unique_ptr<TBdxServices> Services;
  std::unique_ptr<TBdxBaseTable> Table;
  // Copies of the inserted record buffers; each run hands them to Source by row number instead of
  // reading them back from the table.
  std::vector<std::vector<uint8_t>> Rows;
  std::unique_ptr<TBdxSqlBufferRowSource> Source;

  Fixture() {
    Manager.RegisterClient(kSessionHdl, 4096);
    Services = std::make_unique<TBdxServices>(kSessionHdl, &Manager);
    Services->FDataFileSystem = &FileSystem;
    Services->FLockFileSystem = &FileSystem;
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec :
         {ColumnSpec(u"CIMSZO", ctString, true, 40), ColumnSpec(u"LEIRAS", ctMemo),
          ColumnSpec(u"N", ctInteger), ColumnSpec(u"F", ctFloat), ColumnSpec(u"D", ctDate),
          ColumnSpec(u"W", ctWideString, true, 10)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    Table = std::make_unique<TBdxBaseTable>(*Services);
    Table->SetRltnIdx(kRltnIdx);
    Table->SetFileName(u"t.bdxt");
    // Version 6 with no encryption; without the table there is nothing to fuzz, so failure aborts.
    if (Table->NewFile(defs, 6, emNone) < 0) abort();
    const char16_t* headwords[] = {u"Könyv", u"ábécé", u""};
    for (int n = 0; n < 3; ++n) {
      // Each record starts zero-filled and then initialised; the third row (n = 2) gets nothing
      // beyond InitRecord.
      std::vector<uint8_t> record(static_cast<size_t>(Table->GetRecordSize()), 0);
      if (Table->InitRecord(record.data(), false) < 0) abort();
      if (n < 2) {
        Table->SetWideString(record.data(), 1, headwords[n]);
        if (Table->WriteMemoString(record.data(), 2, std::string(size_t(n) * 90 + 5, 'a')) < 0)
          abort();
        // For n = 0 and 1 this gives N = -3 and 4, F = -1 and 1.25, and memos of 5 and 95
        // characters.
        Table->SetInt32(record.data(), 3, n * 7 - 3);
        Table->SetValue(record.data(), 4, FloatValue(n * 2.25 - 1), GetFloatType(2, true, 6));
        Table->SetWideString(record.data(), 6, n ? u"xőy" : u"b");
        TBdxDataValue date;
        // Dates are parsed from text; the second row's is a leap day.
        GetDataType(ctDate, true, 6)->ConvertFromString(date, n ? u"29.02.2024" : u"31.12.2020");
        Table->SetValue(record.data(), 5, date, GetDataType(ctDate, true, 6));
      }
      Table->DataFile()->InsertRecord(record.data());
      Rows.push_back(record);
    }
    // Created after the rows exist; SetRecord later points it at one buffer at a time.
    Source = std::make_unique<TBdxSqlBufferRowSource>(*Table, kRltnIdx);
  }

  // Uses the same float type that is passed to SetValue, so value and type match.
  static TBdxDataValue FloatValue(double Number) {
    TBdxDataValue value;
    GetFloatType(2, true, 6)->SetDouble(value, Number);
    return value;
  }
};

// A function-local static: built on the first call and shared by every later input, including the
// row source's current record.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Runs Step; engine failures are the expected way out.
template <class Step>
bool Try(Step step) {
  // Only brindex::Exception counts as an expected failure; any other exception escapes and the
  // fuzzer reports it.
  try {
    step();
    return true;
  } catch (const brindex::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  // Builds the fixture during initialisation so that its setup is not charged to the first input.
  TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Shorter inputs lack the two header bytes; the cap keeps one parse quick.
  if (size < 2 || size > 4096) return 0;
  Fixture& fixture = TheFixture();
  const bool condition = data[0] & 1;
  // Only these two option bits reach the prepare step; the other bits of byte 1 are ignored.
  const TBdxPrepareOptions options = data[1] & (tpoCaseInsensitive | tpoUseJokers);
  std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  TBdxSqlVariableList parameters;
  TBdxSqlPrepareContext context;
  context.Sources = {fixture.Source.get()};
  context.Options = options;
  std::unique_ptr<TBdxExpression> expression;
  std::unique_ptr<TBdxSearchCondition> search;
  TBdxSqlNode* tree = nullptr;
  // Parsing, node initialisation and preparing share one Try, so any failure leaves nothing to
  // evaluate.
  bool prepared = Try([&] {
    TSqlParser parser;
    parser.SetStatementText(text);
    if (condition) {
      search = parser.ParseCondition(nullptr);
      search->Optimize();
      tree = search.get();
    } else {
      parser.InitParsing(nullptr);
      expression = parser.ParseExpression();
      parser.ParseEnd();
      tree = expression.get();
    }
    // The visitor is given the parameter list, which the loop below then fills with values.
    TBdxInitNodesVisitor init(&parameters);
    tree->TraverseDepthFirst(init);
    if (condition) {
      PrepareSearchCondition(*search, context);
    } else {
      PrepareExpression(*expression, context);
    }
  });
  if (!prepared) return 0;
  for (int i = 0; i < parameters.Count(); ++i) {
    TBdxSqlVariable& variable = parameters.Items(i);
    // Every parameter that has a type gets the value converted from "1"; a type that rejects it
    // leaves the parameter as it is.
    if (variable.FDataType)
      Try([&] { variable.FDataType->ConvertFromString(variable.FValue, u"1"); });
  }
  auto evaluate = [&] {
    TBdxRelationIdxSet relations;
    if (condition) {
      EvaluateSearchCondition(*search, relations);
    } else {
      TBdxDataValue value;
      CalculateExpression(*expression, value, relations);
      // Formatting the result also exercises the type's string conversion.
      expression->FDataType->ConvertToString(value);
    }
  };
  // Aggregates are reset first, then accumulated once per row (record ids 1 to 3); the last
  // evaluation sees totals over all three rows.
  Try([&] { ResetAggregations(*tree); });
  for (size_t row = 0; row < fixture.Rows.size(); ++row) {
    fixture.Source->SetRecord(static_cast<int32_t>(row + 1), fixture.Rows[row].data());
    Try(evaluate);
    Try([&] { CalcAggregations(*tree); });
  }
  Try(evaluate);
  return 0;
}
