// Live edits between real processes: a row posted through a live query and through a table
// component in one process is seen by the datasets of another process once they refresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "BdxQuery.h"
#include "BdxTable.h"
#include "ChildProcess.h"
#include "ComponentTestSupport.h"
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using brindex::testing::ChildProcess;
using brindex::testing::TempDir;
using dbframework::TVariant;

constexpr const char16_t* kNewText = u"Új leírás, ő és ű betűkkel";
constexpr const char16_t* kNewWord = u"Ősi szó";

void Connect(TBdxDatabase& Database, const std::string& Location) {
  Database.SetName("Lexicon");
  Database.SetLocation(Location);
  Database.Password = "MervakTolunie";
  Database.Open();
}

TEST(BdxLiveEditTest, AnotherProcessSeesPostedRows) {
  TempDir dir;
  const std::string location = brindex::testing::LexiconCopy(dir);
  ChildProcess child([&](const ChildProcess::Channel& channel) -> int {
    TBdxDatabase database;
    Connect(database, location);
    bdxquery::TBdxQuery list;
    list.SetDatabaseName("Lexicon");
    list.SQL().Add("select * from tbl_Data order by CIMSZO");
    list.Open();
    TBdxTable table;
    table.SetDatabaseName("Lexicon");
    table.SetTableName("tbl_Data");
    table.Open();
    const std::u16string before = list.FieldByName("LEIRAS").AsString();
    channel.Signal();  // ready: the parent edits the first row's description
    channel.Wait();
    list.Refresh();
    if (list.FieldByName("LEIRAS").AsString() == before) return 11;
    if (list.FieldByName("LEIRAS").AsString() != kNewText) return 12;
    channel.Signal();  // the parent renames the table's first row
    channel.Wait();
    database.RefreshDataSets();
    table.First();
    if (table.FieldByName("CIMSZO").AsString() != kNewWord) return 13;
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());

  TBdxDatabase database;
  Connect(database, location);
  bdxquery::TBdxQuery list;
  list.SetDatabaseName("Lexicon");
  list.SQL().Add("select * from tbl_Data order by CIMSZO");
  list.Open();
  ASSERT_TRUE(list.CanModify());
  list.Edit();
  list.FieldByName("LEIRAS").SetAsString(kNewText);
  list.Post();
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());

  TBdxTable table;
  table.SetDatabaseName("Lexicon");
  table.SetTableName("tbl_Data");
  table.Open();
  table.Edit();
  table.FieldByName("CIMSZO").SetAsString(kNewWord);
  table.Post();
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
}  // namespace brindex::bdxdataset
