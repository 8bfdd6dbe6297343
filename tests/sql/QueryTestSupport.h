// Small databases for the query tests: tables made in a temporary directory from column
// specifications and rows of texts ("NULL" for NULL), opened in a relation set that
// queries run over.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BdxSelect.h"
#include "BdxServices.h"
#include "BdxSqlDatabase.h"
#include "TempDir.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex::querytest {

class QueryDatabase : public ::testing::Test {
 protected:
  QueryDatabase() : FServices(1, &FManager), FDatabase(FServices) {
    FManager.RegisterClient(1, 40960);
    FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(FDir.Path().string()));
    FServices.FDataFileSystem = FData.get();
    FServices.FLockFileSystem = FData.get();
    FServices.FStation = 1001;
  }
  ~QueryDatabase() override {
    for (auto& table : FTables) table->Close();
  }

  // A table of the columns with the rows (texts in column order; "NULL" for NULL).
  TBdxBaseTable& MakeTable(const std::u16string& Name, const std::vector<TBdxColumnSpec>& Columns,
                           const std::vector<std::vector<std::u16string>>& Rows,
                           const std::u16string& Collation = u"Hungarian_ci_as") {
    TBdxTableDefs defs;
    defs.CollationName = Collation;
    for (const TBdxColumnSpec& spec : Columns) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    auto table = std::make_unique<TBdxBaseTable>(FServices);
    table->SetFileName(Name + u".bdxt");
    EXPECT_EQ(table->NewFile(defs, 6, emNone), 0) << FServices.LastErrorMsg();
    table->SetRights(rgtNewTable);
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    for (const auto& row : Rows) Append(*table, row, record);
    TBdxBaseTable& result = *table;
    FTables.push_back(std::move(table));
    FDatabase.Add(result);
    return result;
  }

  void Append(TBdxBaseTable& Table, const std::vector<std::u16string>& Row,
              std::vector<uint8_t>& Record) {
    Table.InitRecord(Record.data(), false);
    TBdxBlobDataList blobs;
    for (size_t i = 0; i < Row.size(); ++i) {
      const int field = static_cast<int>(i) + 1;
      if (Row[i] == u"NULL") {
        if (Table.GetColumnDef(field).HasNullByte()) Table.SetNull(Record.data(), field);
        continue;
      }
      if (Table.GetColumnDef(field).ColumnType() == ctMemo) {
        const TBdxCollation& collation =
            TBdxCollation::Get(Table.GetColumnDef(field).CollationName());
        blobs.push_back(TBdxBlobData{field, collation.Encode(Row[i]), {}});
        continue;
      }
      Table.SetAsStringW(Record.data(), field, Row[i]);
    }
    ASSERT_GT(Table.AppendRecord(Record.data(), &blobs), 0) << FServices.LastErrorMsg();
  }

  // The rows of a query as "a|b|c" texts; a failure ends the test with its message.
  std::vector<std::u16string> Rows(const std::u16string& Sql) {
    TBdxSelect select(FDatabase);
    int32_t result = select.Run(Sql);
    EXPECT_GE(result, 0) << Utf16ToUtf8(Sql) << ": " << FServices.LastErrorMsg();
    if (result < 0) return {};
    return select.Rows();
  }

  // The engine code of a query that fails (0 when it runs).
  int Failure(const std::u16string& Sql) {
    TBdxSelect select(FDatabase);
    int32_t result = select.Run(Sql);
    return result < 0 ? -result : 0;
  }

  testing::TempDir FDir;
  TBdxPageManager FManager;
  std::unique_ptr<TqwOSFileSystem> FData;
  TBdxServices FServices;
  TBdxSqlRelationSet FDatabase;
  std::vector<std::unique_ptr<TBdxBaseTable>> FTables;
};

}  // namespace brindex::querytest
