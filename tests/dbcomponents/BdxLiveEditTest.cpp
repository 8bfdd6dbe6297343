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

// The lexicon's database, its list query and its table, as each process opens them.
struct Lexicon {
  explicit Lexicon(const std::string& Location) {
    Database.SetName("Lexicon");
    Database.SetLocation(Location);
    Database.Password = "MervakTolunie";
    Database.Open();
    List.SetDatabaseName("Lexicon");
    List.SQL().Add("select * from tbl_Data order by CIMSZO");
    List.Open();
    Table.SetDatabaseName("Lexicon");
    Table.SetTableName("tbl_Data");
    Table.Open();
  }
  TBdxDatabase Database;
  bdxquery::TBdxQuery List;
  TBdxTable Table;
};

TEST(BdxLiveEditTest, AnotherProcessSeesPostedRows) {
  TempDir dir;
  const std::string location = brindex::testing::LexiconCopy(dir);
  ChildProcess child([&](const ChildProcess::Channel& channel) -> int {
    Lexicon lexicon(location);
    const std::u16string before = lexicon.List.FieldByName("LEIRAS").AsString();
    channel.Signal();  // ready: the parent edits the first row's description
    channel.Wait();
    lexicon.List.Refresh();
    if (lexicon.List.FieldByName("LEIRAS").AsString() == before) return 11;
    if (lexicon.List.FieldByName("LEIRAS").AsString() != kNewText) return 12;
    channel.Signal();  // the parent renames the table's first row
    channel.Wait();
    lexicon.Database.RefreshDataSets();
    lexicon.Table.First();
    if (lexicon.Table.FieldByName("CIMSZO").AsString() != kNewWord) return 13;
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());

  Lexicon lexicon(location);
  ASSERT_TRUE(lexicon.List.CanModify());
  lexicon.List.Edit();
  lexicon.List.FieldByName("LEIRAS").SetAsString(kNewText);
  lexicon.List.Post();
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());

  lexicon.Table.Edit();
  lexicon.Table.FieldByName("CIMSZO").SetAsString(kNewWord);
  lexicon.Table.Post();
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
}  // namespace brindex::bdxdataset
