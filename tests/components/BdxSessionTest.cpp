// The handle interface over local sessions: result messages, session handles, opening the
// lexicon database as a container and as a directory, tables by name, passwords and the
// errors of missing and relative locations.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BdxHandleInterface.h"
#include "ChildProcess.h"
#include "RelationTestSupport.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;

std::string ErrorMsg(int32_t Code) {
  char buffer[256];
  EXPECT_GE(BdxGetErrorMsg(Code, buffer, sizeof buffer), 0);
  return buffer;
}

std::string TableNames(int32_t Sess) {
  char buffer[1024];
  int32_t length = BdxSessGetTableNames(Sess, buffer, sizeof buffer);
  EXPECT_GE(length, 0);
  return length >= 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

int32_t LastErrorNo(int32_t Sess, std::string* Reason = nullptr) {
  int32_t number = 0;
  char buffer[512];
  EXPECT_EQ(BdxSessGetLastError(Sess, &number, buffer, sizeof buffer), 0);
  if (Reason) *Reason = buffer;
  return number;
}

// The lexicon's files unpacked into a directory of their own.
std::string LexiconDirectory(const TempDir& Dir) {
  std::string target = Dir / "lexicon";
  std::filesystem::create_directory(target);
  TqwCompoundFileIntf container(Utf8ToUtf16(testing::LexiconDatabase()));
  container.SetReadOnly(true);
  container.Open();
  container.ExportFiles(u"*.*", Utf8ToUtf16(target), false);
  container.Close();
  return target;
}

// A session that is deleted when the test ends, whatever it checked.
class Session {
 public:
  Session() : FHandle(BdxCreateSession("")) {}
  ~Session() {
    if (FHandle > 0) BdxSessDelete(FHandle);
  }
  operator int32_t() const { return FHandle; }

 private:
  int32_t FHandle;
};

TEST(BdxResultMessagesTest, MessagesOfCodes) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "No error"},
      {-12, "Wrong password"},
      {-53, "Could not create session"},
      {-58, "Database not found"},
      {-103, "The passed buffer is too small for the data."},
      {-105, "The session handle is invalid"},
      {-205, "Import failed"},
      {4711, "Unknown error"},
      {-4, "Unknown error"},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(ErrorMsg(code), message) << code;
  char small[4];
  EXPECT_EQ(BdxGetErrorMsg(-58, small, sizeof small), BDX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(BdxGetErrorMsg(-58, nullptr, 0), BDX_E_BUFFER_TOO_SMALL);
}

TEST(BdxSessionTest, InvalidAndRemoteHandles) {
  EXPECT_EQ(BdxCreateSession("dbserver:12010"), BDX_E_INVALID_SESSION);
  Session session;
  ASSERT_GT(session, 0);
  ASSERT_LE(session, 100);
  int32_t deleted = BdxCreateSession(nullptr);
  ASSERT_GT(deleted, 0);
  ASSERT_EQ(BdxSessDelete(deleted), 0);
  char buffer[64];
  for (int32_t handle : {0, -1, 101, 256, deleted}) {
    EXPECT_EQ(BdxSessDelete(handle), BDX_E_INVALID_SESSION) << handle;
    EXPECT_EQ(BdxSessOpenDb(handle, "/tmp", "", "", 0, 0), BDX_E_INVALID_SESSION) << handle;
    EXPECT_EQ(BdxSessGetTableNames(handle, buffer, sizeof buffer), BDX_E_INVALID_SESSION);
    EXPECT_EQ(BdxSessCloseDb(handle), BDX_E_INVALID_SESSION);
  }
  // A session without an open database has no tables to name.
  EXPECT_EQ(BdxSessGetTableNames(session, buffer, sizeof buffer), BDX_E_INVALID_SESSION);
  EXPECT_EQ(BdxSessIsSingleFile(session), 0);
  for (int32_t handle : {0, -5, 1, 25601}) {
    EXPECT_EQ(BdxRltnRecordCount(handle), BDX_E_INVALID_RELATION) << handle;
  }
}

TEST(BdxSessionTest, SessionListHoldsAHundred) {
  std::vector<int32_t> handles;
  int32_t handle = 0;
  while ((handle = BdxCreateSession("")) > 0 && handles.size() < 200) handles.push_back(handle);
  EXPECT_EQ(handle, BDX_E_CREATE_SESSION);
  EXPECT_LE(handles.size(), 100u);
  for (int32_t h : handles) EXPECT_GE(h, 1);
  ASSERT_FALSE(handles.empty());
  // A freed handle is taken again by the next session.
  int32_t freed = handles[handles.size() / 2];
  EXPECT_EQ(BdxSessDelete(freed), 0);
  EXPECT_EQ(BdxCreateSession(""), freed);
  for (int32_t h : handles) EXPECT_EQ(BdxSessDelete(h), 0);
}

// The lexicon database opened both ways: its one table listed, opened by name and read.
TEST(BdxSessionTest, LexiconAsContainerAndAsDirectory) {
  TempDir dir;
  const std::string container = testing::LexiconDatabase();
  const std::string directory = LexiconDirectory(dir);
  for (const std::string& location : {container, directory}) {
    SCOPED_TRACE(location);
    Session session;
    // The container is shared by the whole test run: read-only.
    int32_t flags = location == container ? BDX_OPEN_READ_ONLY : 0;
    ASSERT_EQ(BdxSessOpenDb(session, location.c_str(), "", "", 0, flags), 0);
    EXPECT_EQ(BdxSessIsSingleFile(session), location == container ? 1 : 0);
    int32_t level = -1, method = -1;
    EXPECT_EQ(BdxSessGetDbInfo(session, &level, &method), 0);
    EXPECT_EQ(level, BDX_UNMANAGED);
    EXPECT_EQ(method, 1);
    EXPECT_EQ(TableNames(session), "tbl_Data");
    EXPECT_EQ(BdxSessFindRltnHdl(session, "tbl_Data"), 0);
    int32_t relation = BdxSessOpenTable(session, "tbl_Data", "", 0);
    ASSERT_EQ(relation, (session - 1) * 256 + 1);
    EXPECT_EQ(BdxSessOpenTable(session, "TBL_DATA", "", 0), relation);  // already open
    EXPECT_EQ(BdxSessFindRltnHdl(session, "tbl_data"), relation);
    EXPECT_GT(BdxRltnRecordCount(relation), 100);
    char name[32];
    EXPECT_EQ(BdxRltnGetName(relation, name, sizeof name), 8);
    EXPECT_EQ(std::string(name), "tbl_Data");
    // Two cursors at once: headwords from "k" to "m" in index order, and record order
    // backwards; each keeps its own position while the other moves.
    const int32_t byWord = BdxTableCreate(relation);
    const int32_t byNumber = BdxTableCreate(relation);
    ASSERT_GT(byWord, 0);
    ASSERT_GT(byNumber, 0);
    char collation[64];
    EXPECT_EQ(BdxRltnGetTableInfo(relation, collation, sizeof collation, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(collation), "Hungarian_ci_as");
    ASSERT_EQ(BdxTableSetAccess(byWord, "CIMSZO", 0), 0);
    ASSERT_EQ(BdxTableSetRange(byWord, "k", "m"), 0);
    ASSERT_EQ(BdxTableSetAccess(byNumber, nullptr, 1), 0);
    int32_t words = 0, last = BdxRltnRecordCount(relation) + 1;
    int32_t r1 = BdxTableFirst(byWord), r2 = BdxTableFirst(byNumber);
    while (r1 == 0) {
      char word[256];
      ASSERT_GT(BdxTableGetFieldText(byWord, 1, word, sizeof word), 0);
      EXPECT_TRUE(word[0] == 'k' || word[0] == 'K' || word[0] == 'l' || word[0] == 'L') << word;
      ++words;
      if (r2 == 0) {
        EXPECT_LT(BdxTableGetRecordNo(byNumber), last);
        last = BdxTableGetRecordNo(byNumber);
        r2 = BdxTableMoveBy(byNumber, 1);
      }
      r1 = BdxTableMoveBy(byWord, 1);
    }
    EXPECT_GT(words, 10);
    EXPECT_EQ(r1, BDX_E_RECORD_NOT_FOUND);
    EXPECT_EQ(BdxRltnClose(relation), 0);  // the second open: the first still holds it
    EXPECT_EQ(BdxRltnClose(relation), BDX_E_CLOSE_RELATION);  // cursors still read it
    EXPECT_EQ(BdxTableDelete(byWord), 0);
    EXPECT_EQ(BdxTableDelete(byNumber), 0);
    EXPECT_EQ(BdxSessOpenTable(session, "tbl_Nothing", "", 0), BDX_E_CANNOT_OPEN_TABLE);
    EXPECT_EQ(LastErrorNo(session), 37);
    EXPECT_EQ(BdxRltnClose(relation), 0);
    EXPECT_EQ(BdxRltnRecordCount(relation), BDX_E_INVALID_RELATION);
    EXPECT_EQ(BdxSessCloseDb(session), 0);
    EXPECT_EQ(BdxSessIsSingleFile(session), 0);
  }
  // The directory database got its control file.
  EXPECT_TRUE(std::filesystem::exists(directory + "/lexicon.bdxd"));
}

TEST(BdxSessionTest, TwoSessionsShareTheContainer) {
  const std::string container = testing::LexiconDatabase();
  Session first, second;
  ASSERT_EQ(BdxSessOpenDb(first, container.c_str(), "", "", 0, BDX_OPEN_READ_ONLY), 0);
  ASSERT_EQ(BdxSessOpenDb(second, container.c_str(), "", "", 0, BDX_OPEN_READ_ONLY), 0);
  int32_t a = BdxSessOpenTable(first, "tbl_Data", "", 0);
  int32_t b = BdxSessOpenTable(second, "tbl_Data", "", 0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(BdxRltnRecordCount(a), BdxRltnRecordCount(b));
  EXPECT_EQ(BdxSessCloseDb(first), 0);
  EXPECT_GT(BdxRltnRecordCount(b), 100);  // the other session's container stays open
}

// A process forked from one whose unlock worker already ran opens and closes databases of its
// own without waiting on the parent's worker, which does not exist in the child.
TEST(BdxSessionTest, AForkedChildOpensAndClosesDatabases) {
  const std::string container = testing::LexiconDatabase();
  {
    Session parent;
    ASSERT_EQ(BdxSessOpenDb(parent, container.c_str(), "", "", 0, BDX_OPEN_READ_ONLY), 0);
  }  // the parent's worker now waits for the next catalog
  ChildProcess child([&container](const ChildProcess::Channel&) {
    alarm(30);  // a child that hangs ends with SIGALRM
    for (int round = 0; round < 4; ++round) {
      Session session;
      if (BdxSessOpenDb(session, container.c_str(), "", "", 0, BDX_OPEN_READ_ONLY) != 0) return 10;
      if (BdxSessCloseDb(session) != 0) return 11;
    }
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
}

TEST(BdxSessionTest, LocationsThatDoNotOpen) {
  TempDir dir;
  Session session;
  std::string reason;
  // A bare file name and a relative path are refused before anything is opened.
  for (const char* location : {"Data.bdxd", "data/Data.bdxd"}) {
    EXPECT_EQ(BdxSessOpenDb(session, location, "", "", 0, 0), BDX_E_CREATE_SESSION) << location;
    EXPECT_EQ(LastErrorNo(session, &reason), 191) << location;
    EXPECT_NE(reason.find(location), std::string::npos) << reason;
  }
  // A missing file with an extension is not found; without one, ".bdxd" is tried.
  const std::string missing = dir / "missing.bdxd";
  EXPECT_EQ(BdxSessOpenDb(session, missing.c_str(), "", "", 0, 0), BDX_E_DATABASE_NOT_FOUND);
  EXPECT_EQ(LastErrorNo(session), 37);
  std::filesystem::copy_file(testing::LexiconDatabase(), dir / "lex.bdxd");
  const std::string bare = dir / "lex";
  ASSERT_EQ(BdxSessOpenDb(session, bare.c_str(), "", "", 0, 0), 0);
  EXPECT_EQ(BdxSessIsSingleFile(session), 1);
  EXPECT_EQ(TableNames(session), "tbl_Data");
  EXPECT_EQ(BdxSessCloseDb(session), 0);
  // After closing, the file can go.
  EXPECT_TRUE(std::filesystem::remove(dir / "lex.bdxd"));
}

int32_t GiveKey(void* Context, int32_t, const char* TableName, char* Key, int32_t Capacity) {
  auto* asked = static_cast<std::vector<std::string>*>(Context);
  asked->push_back(TableName);
  if (asked->size() == 1) {
    std::snprintf(Key, static_cast<size_t>(Capacity), "%s", "guess");
    return 1;
  }
  if (asked->size() == 2) {
    std::snprintf(Key, static_cast<size_t>(Capacity), "%s", "Secret key");
    return 1;
  }
  return 0;
}

TEST(BdxSessionTest, PasswordsAndTheCallbackLoop) {
  TempDir dir;
  {
    testing::TestSession maker(dir.Path().string(), dir.Path().string());
    testing::MakeSmallTable(maker, u"secret.bdxt", 3, false, emBlowfish, u"Secret key").reset();
  }
  Session session;
  const std::string location = dir.Path().string();
  ASSERT_EQ(BdxSessOpenDb(session, location.c_str(), "", "", 0, 0), 0);
  EXPECT_EQ(BdxSessOpenTable(session, "secret", "wrong", 15), BDX_E_WRONG_PASSWORD);
  EXPECT_EQ(LastErrorNo(session), 38);
  EXPECT_EQ(BdxSessOpenTable(session, "secret", "", 15), BDX_E_WRONG_PASSWORD);
  // The callback is asked until its key fits or it declines.
  std::vector<std::string> asked;
  ASSERT_EQ(BdxSessSetPasswordCallback(session, GiveKey, &asked), 0);
  int32_t relation = BdxSessOpenTable(session, "secret", "", 15);
  EXPECT_GT(relation, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"secret", "secret"}));
  EXPECT_EQ(BdxRltnRecordCount(relation), 3);
  EXPECT_EQ(BdxRltnClose(relation), 0);
  asked = {"", ""};  // the callback declines from now on
  EXPECT_EQ(BdxSessOpenTable(session, "secret", "", 15), BDX_E_WRONG_PASSWORD);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(BdxSessOpenTable(session, "secret", "Secret key", 15) > 0, true);
}

}  // namespace
}  // namespace brindex
