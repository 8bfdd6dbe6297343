// The session services (last error, log rotation, factories), relation handles, and the
// notifications a relation and a virtual relation over it send to their listeners.
#include <gtest/gtest.h>

#include <fstream>

#include "BdxRelationList.h"
#include "BdxServices.h"
#include "BdxVirtualRelation.h"
#include "EngineCode.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::EngineCode;
using testing::RecordingListener;
using testing::TempDir;
using testing::TestSession;

TEST(BdxServicesTest, NewServicesStartWithTheDefaults) {
  TBdxServices services;
  EXPECT_EQ(services.FDecimalChar, u',');
  EXPECT_TRUE(services.FAutoCreateIndexes);
  EXPECT_EQ(services.FIsolationLevel, tilNone);
  EXPECT_EQ(services.LastErrorCode(), 0);
  EXPECT_EQ(services.DefBlobBlockSize, 512);
  EXPECT_EQ(services.DefIndPageSize, 4096);
}

TEST(BdxServicesTest, LastErrorIsFormattedRecordedAndRaised) {
  TBdxServices services;
  // SetLastError hands back the negated code, so callers can return its result directly as a
  // failure value.
  EXPECT_EQ(services.SetLastError(37, FormatArgs{"t.bdxt"}), -37);
  EXPECT_EQ(services.LastErrorMsg(), "File not found or access denied: \"t.bdxt\"");
  // The raised exception is built from the recorded code and formatted text, not from fresh
  // arguments.
  EBdxEngine raised = services.CreateLastErrorExc();
  EXPECT_EQ(raised.Code(), 37);
  EXPECT_EQ(raised.Message(), services.LastErrorMsg());
  // A text whose argument is missing is kept unformatted behind the marker.
  services.SetLastError(37);
  EXPECT_EQ(services.LastErrorMsg(),
            "Invalid error message: File not found or access denied: \"%s\"");
  // 9999 only unwinds: the recorded error stays.
  EXPECT_EQ(services.SetLastError(EBdxEngine(kUnwindErrorCode)), -37);
  EXPECT_EQ(services.LastErrorCode(), 37);
  services.ClearLastError();
  EXPECT_EQ(services.LastErrorCode(), 0);
}

TEST(BdxServicesTest, StoredExpressionsWithoutALanguageFailWhenPrepared) {
  TBdxServices services;
  // The leading '@' is stripped from the source and selects the tesBrindexPL syntax; without the
  // marker, as in the condition below, the syntax is tesBrindexSQL.
  std::unique_ptr<TBdxCalculation> calculation = services.CreateCalculation(u"@A+1", 6);
  EXPECT_EQ(calculation->Syntax(), tesBrindexPL);
  EXPECT_EQ(calculation->Source(), u"A+1");
  // With no language attached, creation still succeeds and the failure only appears when Prepare
  // runs.
  EXPECT_EQ(EngineCode([&] { calculation->Prepare(1, 0); }), 187);
  // A language plugs in through the callbacks without changing the services.
  int made = 0;
  // FOnCreateCondition intercepts CreateCondition; here it counts calls and delegates to the
  // default factory, so the result keeps the default syntax.
  services.FOnCreateCondition = [&](TBdxExpressionSyntax Syntax, const std::u16string& Source,
                                    int Level) {
    ++made;
    return DefaultExpressionFactory().CreateCondition(Syntax, Source, Level);
  };
  EXPECT_EQ(services.CreateCondition(u"A > 1", 6)->Syntax(), tesBrindexSQL);
  EXPECT_EQ(made, 1);
}

TEST(BdxServicesTest, LogFilesRotateFivePerStation) {
  TempDir dir;
  TBdxServices services;
  services.FPrivateDir = Utf8ToUtf16(dir.Path().string());
  services.FStation = 7;
  // Pre-seeds files 1 to 5 of station 7 with "old1" to "old5" so the shift on opening can be seen
  // file by file.
  for (int n = 1; n <= 5; ++n) std::ofstream(dir / TBdxServices::LogFileName(7, n)) << "old" << n;
  std::ofstream(dir / TBdxServices::LogFileName(8, 1)) << "other station";
  // Any level above 4 is clamped to 4; a non-zero level opens a new file number 1 after rotation.
  services.SetLogLevel(9);
  EXPECT_EQ(services.LogLevel(), 4);
  // Dropping to level 0 closes the log, which writes the closing line checked below.
  services.SetLogLevel(0);
  auto read = [&](const std::string& name) {
    std::ifstream file(dir / name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(TBdxServices::LogFileName(7, 1), "BdxLog7_01.txt");
  const std::string log = read("BdxLog7_01.txt");
  EXPECT_NE(log.find("Services\tBrindex log file opened"), std::string::npos) << log;
  EXPECT_NE(log.find("Services\tBrindex log file closed"), std::string::npos) << log;
  // Rotation moves each file n up to n+1, so the old number 1 now sits in file 2.
  EXPECT_EQ(read("BdxLog7_02.txt"), "old1");
  EXPECT_EQ(read("BdxLog7_05.txt"), "old4");  // the oldest, number 5, is gone
  // Rotation only renames files of the service's own station; station 8 is left untouched.
  EXPECT_EQ(read("BdxLog8_01.txt"), "other station");

  services.FPrivateDir = Utf8ToUtf16((dir.Path() / "missing").string());
  // A directory that does not exist fails the open with code 3, and the level is left at 0 instead
  // of being raised.
  EXPECT_EQ(EngineCode([&] { services.SetLogLevel(1); }), 3);
  EXPECT_EQ(services.LogLevel(), 0);
}

TEST(TRelationListTest, HandleArithmeticAndValidity) {
  struct Case {
    int32_t Session;
    int Index;
    int32_t Handle;
  };
  // The cases fit Handle = (Session - 1) * 256 + Index, e.g. session 100, index 64 gives 99 * 256
  // + 64 = 25408, and both decoders invert it.
  for (const Case& c : {Case{1, 1, 1}, Case{1, 254, 254}, Case{2, 1, 257}, Case{100, 64, 25408}}) {
    EXPECT_EQ(TRelationList::CalcRltnHdl(c.Session, c.Index), c.Handle);
    EXPECT_EQ(TRelationList::GetSessionHandle(c.Handle), c.Session);
    EXPECT_EQ(TRelationList::GetRltnIdx(c.Handle), c.Index);
  }
  // A temporary handle is index 254 of the given session: for session 3 that is 2 * 256 + 254.
  EXPECT_EQ(TRelationList::GetTemporaryHandle(3), 2 * 256 + 254);

  TempDir dir;
  TestSession session(dir.Path().string(), dir.Path().string(), 5);
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 3);
  TRelationList list;
  const int32_t handle = TRelationList::CalcRltnHdl(5, 3);
  // The handle encodes session 5, index 3, which GetSessionRelation below finds again.
  EXPECT_TRUE(list.SetRelation(handle, table.get()));
  EXPECT_EQ(list.GetSessionRelation(5, 3), table.get());
  EXPECT_TRUE(list.IsValidRltnHdl(handle));
  EXPECT_TRUE(list.IsValidRelation(table.get()));
  EXPECT_FALSE(list.IsValidRltnHdl(0));
  // 25409 decodes to session 100, index 65, where nothing was stored.
  EXPECT_FALSE(list.IsValidRltnHdl(25409));
  // By the same formula 25600 decodes to index 0 of session 101; SetRelation refuses it.
  EXPECT_FALSE(list.SetRelation(100 * 256, table.get()));
  table->Close();
  // Validity also requires the relation to be open, so closing it invalidates the handle even
  // while it is still stored.
  EXPECT_FALSE(list.IsValidRltnHdl(handle));  // no longer active
  list.RemoveRelation(handle);
  EXPECT_EQ(list.GetRelation(handle), nullptr);
  EXPECT_FALSE(list.IsValidRelation(table.get()));
}

TEST(BdxVirtualRelationTest, ForwardsReadsAndPassesNotificationsOn) {
  TempDir dir;
  TestSession session(dir.Path().string(), dir.Path().string());
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 4);
  // The view wraps the table; reads and counts below come from the table's data, and its full name
  // is the label prefixed with "VirtualRelation_".
  TBdxVirtualRelation view(session.Services(), *table, u"second");
  ASSERT_EQ(view.Open(), 0);
  EXPECT_EQ(view.GetFullName(), u"VirtualRelation_second");
  EXPECT_EQ(view.GetRecordCount(), 4);
  EXPECT_EQ(view.GetColumnCount(), 3);
  std::vector<uint8_t> record(static_cast<size_t>(view.GetRecordSize()));
  ASSERT_EQ(view.ReadRecord(2, record.data()), 0);
  EXPECT_EQ(view.GetAsStringW(record.data(), 1), u"name0003");
  std::u16string note;
  ASSERT_EQ(view.ReadMemoText(record.data(), 2, note), 0);
  EXPECT_EQ(note, u"note 2");

  RecordingListener direct, throughView;
  table->AddAccessor(&direct);
  view.AddAccessor(&throughView);
  // Opening the view registered it as a listener on the table, which is how table events reach the
  // view's own listeners.
  EXPECT_EQ(table->GetCountAccessors(), 2);  // the view listens too
  // Disabling nests: each call must be matched by an enable before anything is sent.
  table->EnableNotifications(false);
  table->EnableNotifications(false);
  table->EnableNotifications(true);
  EXPECT_TRUE(direct.Events.empty());
  // This enable brings the count back to zero and sends one "relation changed" to each listener.
  table->EnableNotifications(true);
  table->EnableNotifications(true);  // not below zero, nothing sent
  EXPECT_EQ(direct.Events, std::vector<std::string>{"relation changed"});
  EXPECT_EQ(throughView.Events, std::vector<std::string>{"relation changed"});
  view.Close();
  // Closing the view unregisters it from the table.
  EXPECT_EQ(table->GetCountAccessors(), 1);
  table->RemoveAccessor(&direct);
}

TEST(BdxRelationValuesTest, TypedAndTextValuesInARecordBuffer) {
  TempDir dir;
  TestSession session(dir.Path().string(), dir.Path().string());
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 1);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()), 0);
  // Text written to integer column 3 is parsed into a number; columns here are counted from 1.
  table->SetAsStringW(record.data(), 3, u"42");
  int32_t number = 0;
  EXPECT_TRUE(table->GetInt32(record.data(), 3, number));
  EXPECT_EQ(number, 42);
  // With the null flag set, the value 0 is ignored and the field becomes null, so typed reads fail
  // and the text read is empty.
  table->SetInt32(record.data(), 3, 0, true);
  EXPECT_TRUE(table->IsNull(record.data(), 3));
  EXPECT_FALSE(table->GetInt32(record.data(), 3, number));
  EXPECT_EQ(table->GetAsStringW(record.data(), 3), u"");
  table->SetWideString(record.data(), 1, u"árvíztűrő");
  std::string ansi;
  ASSERT_TRUE(table->GetAnsiString(record.data(), 1, ansi));
  // A wide string read as ANSI comes back converted to code page 1250.
  EXPECT_EQ(ansi, Utf16ToCodePage(u"árvíztűrő", 1250));
  std::vector<uint8_t> copy(record.size(), 0);
  table->CopyField(*table, record.data(), 1, copy.data(), 1);
  EXPECT_TRUE(table->RecordFieldsEqual(record.data(), copy.data(), 1));
  // The table has three columns, so column 4 is out of range and raises code 83.
  EXPECT_EQ(EngineCode([&] { table->GetColumnDef(4); }), 83);
  // Text that does not parse as an integer raises a non-zero engine code.
  EXPECT_NE(EngineCode([&] { table->SetAsStringW(record.data(), 3, u"x1"); }), 0);
}

}  // namespace
}  // namespace brindex
