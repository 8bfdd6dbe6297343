// Lock files between sessions of one process and of several processes: slots, table lock
// rules, waiting writers, record locks, dead sessions, moves, corrupt files; and the redo
// log written forwards and read back backwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "BdxError.h"
#include "BdxLocks.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents with the given bytes, creating the file if needed.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The initial lock file header: tag, version 7, zeros.
std::vector<uint8_t> FreshHeader() {
  std::vector<uint8_t> header(30, 0);
  header[0] = 0x55, header[1] = 0xCF, header[2] = 0x4B, header[3] = 0x83, header[4] = 7;
  return header;
}

// Runs the action and returns the code of the EBdxEngine it throws, or 0 when it returns normally;
// any other exception passes through.
int16_t EngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EBdxEngine& error) {
    return error.Code();
  }
  return 0;
}

class LockFileTest : public ::testing::Test {
 protected:
  // base is the temporary directory's path and fs is rooted there, so table "t" maps to
  // base/t.bdxl.
  LockFileTest() : base(dir.Path().string()), fs(Utf8ToUtf16(base)) {}

  // A session of this process logged in to table "t" (level 6).
  std::unique_ptr<TBdxLockFile> Session(int32_t id, std::string name = "station") {
    return Session(fs, id, std::move(name));
  }
  // The static overload takes a file system, so a child process can log in through its own
  // instance. Each session gets an id built from its number and 77, and the name is set before
  // LogIn.
  static std::unique_ptr<TBdxLockFile> Session(TqwFileSystem& fileSystem, int32_t id,
                                               std::string name = "station") {
    auto session = std::make_unique<TBdxLockFile>(fileSystem);
    session->SetSessionId(TBdxLockFile::MakeSessionId(id, 77));
    session->SetSessionName(std::move(name));
    session->LogIn(u"t", 6, false);
    return session;
  }
  // GetLockInfo fills a snapshot of the shared counters.
  TBdxTableUsage Usage(TBdxLockFile& session) {
    TBdxTableUsage usage;
    session.GetLockInfo(usage);
    return usage;
  }
  std::string LockPath() const { return base + "/t.bdxl"; }
  std::string MovePath() const { return base + "/t.bdxv"; }

  TempDir dir;
  std::string base;
  TqwOSFileSystem fs;
};

// Levels 6 and 7 use the bdx extensions whatever the flag. Level 5 with the flag and level 4
// without it have their own names, and the redo log name is derived from the table file name.
TEST(LockFileNames, ByLevelAndKind) {
  struct Case {
    int level;
    bool rel;
    std::u16string lock, move, redo;
  };
  const std::vector<Case> cases = {
      {6, false, u"d\\t.bdxl", u"d\\t.bdxv", u"d\\t.bdxr"},
      {7, true, u"d\\t.bdxl", u"d\\t.bdxv", u"d\\t.bdxr"},
      {5, true, u"d\\t.rnt", u"d\\t.rmv", u"d\\t.rtr"},
      {4, false, u"d\\t.net", u"d\\t.mov", u"d\\t.tra"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TBdxLockFile::LockFileName(u"d\\t", c.level, c.rel), c.lock);
    EXPECT_EQ(TBdxLockFile::MoveFileName(u"d\\t", c.level, c.rel), c.move);
    EXPECT_EQ(TBdxRedoLog::RedoLogFileName(u"d\\t.bdxt", c.level, c.rel), c.redo);
  }
}

TEST_F(LockFileTest, TwoSessionsTakeSlotsAndTheLastOneDeletesTheFiles) {
  auto first = Session(1, std::string(50, 'n'));
  auto second = Session(2, "second");
  EXPECT_EQ(first->SessionDataPos(), 0);
  EXPECT_EQ(second->SessionDataPos(), 1);
  EXPECT_EQ(second->SessionCount(), 2);

  // The file is a 30-byte header followed by one 56-byte slot per session: 30 + 2 * 56 = 142 bytes
  // here.
  std::vector<uint8_t> bytes = ReadAll(LockPath());
  ASSERT_EQ(bytes.size(), 30u + 2 * 56);
  EXPECT_EQ(TqwMemory::ReadUInt32(bytes.data(), 0), 0x834BCF55u);
  EXPECT_EQ(TqwMemory::ReadUInt16(bytes.data(), 4), 7);
  EXPECT_EQ(TqwMemory::ReadUInt16(bytes.data(), 26), 2);  // ItemCount
  EXPECT_EQ(TqwMemory::ReadUInt16(bytes.data(), 28), 2);  // SessionCount
  const uint8_t* slot0 = bytes.data() + 30;
  // A slot begins with the session id as a 64-bit value; byte 8 holds the stored name length.
  EXPECT_EQ(TqwMemory::ReadInt64(slot0, 0), TBdxLockFile::MakeSessionId(1, 77));
  EXPECT_EQ(slot0[8], 40);  // the name is cut to 40 characters
  EXPECT_EQ(slot0[55], 255);

  // The first logout leaves the files to the remaining session; the last one removes both the lock
  // file and the move file.
  first->LogOut();
  EXPECT_TRUE(fs.FileExists(u"t.bdxl"));
  second->LogOut();
  EXPECT_FALSE(fs.FileExists(u"t.bdxl"));
  EXPECT_FALSE(fs.FileExists(u"t.bdxv"));
}

TEST_F(LockFileTest, LoginCreatesTheDirectoryOrFailsWith115) {
  TBdxLockFile session(fs);
  session.SetSessionId(1);
  // Backslashes in the table name act as separators, so the lock and move files land in sub/dir,
  // which LogIn creates.
  session.LogIn(u"sub\\dir\\t", 6, false);
  EXPECT_TRUE(fs.FileExists(u"sub/dir/t.bdxl"));
  EXPECT_TRUE(fs.FileExists(u"sub/dir/t.bdxv"));
  session.LogOut();

  // A plain file named blocker occupies the path where a directory would have to be created, so
  // LogIn fails with code 115.
  std::ofstream(dir / "blocker") << "a file where a directory should be";
  TBdxLockFile blocked(fs);
  blocked.SetSessionId(1);
  EXPECT_EQ(EngineCode([&] { blocked.LogIn(u"blocker\\t", 6, false); }), 115);
}

TEST_F(LockFileTest, SessionsInTwoProcessesShareTheFile) {
  // The child logs in first and must get slot 0, then signals and waits, so the parent logs in
  // while the child still holds its slot.
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    auto session = Session(childFs, 1);
    if (session->SessionDataPos() != 0) return 1;
    channel.Signal();
    channel.Wait();
    session->LogOut();
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  auto session = Session(2);
  EXPECT_EQ(session->SessionDataPos(), 1);
  EXPECT_EQ(session->SessionCount(), 2);
  // Go releases the child, which logs out, so the parent's next snapshot counts one session and
  // its own logout deletes the files.
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(Usage(*session).SessionCount, 1);
  session->LogOut();
  EXPECT_FALSE(fs.FileExists(u"t.bdxl"));
  EXPECT_FALSE(fs.FileExists(u"t.bdxv"));
}

TEST_F(LockFileTest, KilledSessionIsClearedByTheNextLogin) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    auto session = Session(childFs, 1);
    // The child holds the write lock and a record lock when it is killed, so neither is released
    // by a logout.
    if (!session->LockTable(tltNone, tltWrite, true) || !session->LockRecord(7)) return 1;
    channel.Signal();
    channel.Wait();  // killed here
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  child.Kill();

  // The hijack callback counts how often LogIn takes over a dead session; exactly once is
  // expected.
  int hijacks = 0;
  auto session = std::make_unique<TBdxLockFile>(fs);
  session->SetSessionId(TBdxLockFile::MakeSessionId(2, 77));
  session->SetOnHijack([&](TBdxLockFile&) { ++hijacks; });
  session->LogIn(u"t", 6, false);
  EXPECT_EQ(hijacks, 1);
  EXPECT_EQ(session->SessionDataPos(), 0);  // the dead session's slot is free again
  // The dead session's write lock is gone, and both of its locks can be taken again.
  TBdxTableUsage usage = Usage(*session);
  EXPECT_EQ(usage.SessionCount, 1);
  EXPECT_EQ(usage.WriteLocks, 0);
  EXPECT_TRUE(session->LockTable(tltNone, tltWrite, true));
  EXPECT_TRUE(session->LockRecord(7));
}

TEST_F(LockFileTest, TableLockRules) {
  struct Case {
    const char* name;
    std::vector<TBdxTableLockType> others;  // locks other sessions hold
    TBdxTableLockType from, to;
    bool granted;
  };
  // Each case lists the locks other sessions hold. Read goes beside read and upgrade; upgrade goes
  // beside read but not beside another upgrade; write only alone.
  const std::vector<Case> cases = {
      {"read beside reads", {tltRead, tltRead}, tltNone, tltRead, true},
      {"read beside upgrade", {tltUpgrade}, tltNone, tltRead, true},
      {"read beside write", {tltWrite}, tltNone, tltRead, false},
      {"upgrade beside read", {tltRead}, tltNone, tltUpgrade, true},
      {"second upgrade", {tltUpgrade}, tltNone, tltUpgrade, false},
      {"upgrade beside write", {tltWrite}, tltNone, tltUpgrade, false},
      {"write alone", {}, tltNone, tltWrite, true},
      {"write beside read", {tltRead}, tltNone, tltWrite, false},
      {"read to upgrade beside read", {tltRead}, tltRead, tltUpgrade, true},
      {"read to upgrade beside upgrade", {tltUpgrade}, tltRead, tltUpgrade, false},
      {"read to write alone", {}, tltRead, tltWrite, true},
      {"upgrade to write alone", {}, tltUpgrade, tltWrite, true},
      {"upgrade to write beside read", {tltRead}, tltUpgrade, tltWrite, false},
  };
  // For each case, sessions with ids from 10 up take their locks first, then session 1 moves from
  // its starting lock to the target. A refused request must leave the session's lock as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TBdxLockFile>> others;
    for (TBdxTableLockType lock : c.others) {
      others.push_back(Session(static_cast<int32_t>(others.size()) + 10));
      ASSERT_TRUE(others.back()->LockTable(tltNone, lock, true));
    }
    auto session = Session(1);
    if (c.from != tltNone) {
      ASSERT_TRUE(session->LockTable(tltNone, c.from, true));
    }
    EXPECT_EQ(session->LockTable(c.from, c.to, true), c.granted);
    EXPECT_EQ(session->TableLock(), c.granted ? c.to : c.from);
  }
}

// SessionChangeCount counts this session's changes; CheckUpdate reports whether another session
// has changed the table since this one last looked.
TEST_F(LockFileTest, ReleasingWriteLocksCountsChanges) {
  auto writer = Session(1);
  auto reader = Session(2);
  EXPECT_FALSE(reader->CheckUpdate());
  ASSERT_TRUE(writer->LockTable(tltNone, tltUpgrade, true));
  ASSERT_TRUE(writer->LockTable(tltUpgrade, tltWrite, true));  // gives up the upgrade: +1
  writer->UnlockTable(tltWrite, tltNone);                      // +1
  // Giving up the upgrade while taking write counts 1, and releasing write counts 1 more: 2.
  EXPECT_EQ(writer->SessionChangeCount(), 2);
  EXPECT_FALSE(writer->CheckUpdate());
  EXPECT_TRUE(reader->CheckUpdate());
  EXPECT_EQ(reader->TableChangeCount(), 2);
  ASSERT_TRUE(reader->LockTable(tltNone, tltRead, true));
  reader->UnlockTable(tltRead, tltNone);  // releasing a read lock changes nothing
  EXPECT_FALSE(writer->CheckUpdate());
  // UnlockTableIfRequired releases only when another session waits, so with nobody waiting it
  // returns false.
  EXPECT_FALSE(reader->UnlockTableIfRequired(tltNone, tltNone));  // nobody waits
}

// A change count at its largest value cannot count on without wrapping (after which the
// other sessions would stop noticing changes): giving up an upgrade or write lock reports
// the file damaged and leaves it unchanged, while read locks come and go as before.
TEST_F(LockFileTest, ChangeCountAtItsMaximumIsDamage) {
  std::vector<uint8_t> header = FreshHeader();
  // The table change count is the 64-bit value at header offset 6, set here to its largest value.
  TqwMemory::WriteInt64(header.data(), 6, std::numeric_limits<int64_t>::max());
  WriteAll(LockPath(), header);
  auto writer = Session(1);
  ASSERT_TRUE(writer->LockTable(tltNone, tltRead, true));
  writer->UnlockTable(tltRead, tltNone);
  ASSERT_TRUE(writer->LockTable(tltNone, tltWrite, true));
  const std::vector<uint8_t> before = ReadAll(LockPath());
  // 185 reports the damage; the file bytes and the session's count stay as they were.
  EXPECT_EQ(EngineCode([&] { writer->UnlockTable(tltWrite, tltNone); }), 185);
  EXPECT_EQ(ReadAll(LockPath()), before);
  EXPECT_EQ(writer->TableChangeCount(), std::numeric_limits<int64_t>::max());
  // Even so, LogOut of the only session still deletes the lock file.
  writer->LogOut();
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

TEST_F(LockFileTest, ReadIsRefusedWhileAnotherProcessWaitsForWrite) {
  // The child waits for Go, then logs in and asks for write with false as the last argument, so it
  // waits for the read lock to go instead of failing.
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    channel.Wait();
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    auto session = Session(childFs, 1);
    bool locked = session->LockTable(tltNone, tltWrite, false);  // waits for the reader
    if (!locked) return 1;
    session->UnlockTable(tltWrite, tltNone);
    session->LogOut();
    return 0;
  });
  auto holder = Session(2);
  auto reader = Session(3);
  ASSERT_TRUE(holder->LockTable(tltNone, tltRead, true));
  child.Go();
  TBdxTableUsage usage;
  // Polls every 5 ms for up to 2000 rounds, about 10 seconds, until the waiting writer shows in
  // the shared counters.
  for (int poll = 0; poll < 2000 && usage.WriteWaiters == 0; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    usage = Usage(*reader);
  }
  ASSERT_EQ(usage.WriteWaiters, 1);
  EXPECT_EQ(reader->ReadLockWaiters(), 1);
  // A new read lock is refused while another process waits for write.
  EXPECT_FALSE(reader->LockTable(tltNone, tltRead, true));
  // The holder gives way and returns true because a writer waits; that lets the child take and
  // release the write lock.
  EXPECT_TRUE(holder->UnlockTableIfRequired(tltRead, tltNone));
  EXPECT_EQ(child.Join(), 0);
  usage = Usage(*reader);
  EXPECT_EQ(usage.LockWaiters, 0);
  EXPECT_EQ(usage.WriteWaiters, 0);
  // The child's release of its write lock counts as a change the reader has not yet seen.
  EXPECT_TRUE(reader->CheckUpdate());
  EXPECT_TRUE(reader->LockTable(tltNone, tltRead, true));
}

TEST_F(LockFileTest, RecordLocksExcludeEachOtherAcrossProcesses) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    auto session = Session(childFs, 1);
    if (!session->LockRecord(5)) return 1;
    channel.Signal();
    channel.Wait();
    session->UnlockRecord(5);
    channel.Signal();
    channel.Wait();
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  auto session = Session(2);
  // Record 5 belongs to the child, so only another record can be taken; GetLockedRecord reports
  // the one this session holds.
  EXPECT_FALSE(session->LockRecord(5));
  EXPECT_TRUE(session->LockRecord(6));
  EXPECT_EQ(session->GetLockedRecord(), 6);
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  // After the child's UnlockRecord, record 5 is free for this session.
  EXPECT_TRUE(session->LockRecord(5));
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(LockFileTest, RecordLocksFollowWriteLocksAndRenumbering) {
  auto editor = Session(1);
  auto other = Session(2);
  ASSERT_TRUE(editor->LockRecord(9));
  // SwitchRecordLock renumbers the lock in the other session's view: the editor's lock now covers
  // record 3, and record 9 is free.
  other->SwitchRecordLock(9, 3);  // record 9 became record 3
  EXPECT_FALSE(other->LockRecord(3));
  EXPECT_TRUE(other->LockRecord(9));
  other->UnlockRecord(9);
  editor->UnlockRecord(3);
  EXPECT_TRUE(other->LockRecord(3));
  other->UnlockRecord(3);

  // Holding the table write lock, the editor can still lock records, while every other session is
  // refused.
  ASSERT_TRUE(editor->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(other->LockRecord(4));
  EXPECT_TRUE(editor->LockRecord(4));
}

TEST_F(LockFileTest, MovesOfOneProcessAreReadByTheOther) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    auto session = Session(childFs, 1);
    channel.Signal();
    channel.Wait();
    int32_t from = 0, to = 0;
    // Moves are read in the order they were added, one per call, and false comes once none are
    // left.
    if (!session->ReadRecordMove(from, to) || from != 10 || to != 3) return 1;
    if (!session->ReadRecordMove(from, to) || from != 11 || to != 4) return 2;
    if (session->ReadRecordMove(from, to)) return 3;
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  auto session = Session(2);
  session->AddRecordMove(10, 3);
  session->AddRecordMove(11, 4);
  int32_t from = 0, to = 0;
  // The writing session never reads its own moves back.
  EXPECT_FALSE(session->ReadRecordMove(from, to));  // a session skips its own moves
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  // Each move takes 8 bytes, two 32-bit numbers with the new number first: 2 moves make 16 bytes.
  std::vector<uint8_t> moves = ReadAll(MovePath());
  ASSERT_EQ(moves.size(), 16u);
  EXPECT_EQ(TqwMemory::ReadInt32(moves.data(), 0), 3);  // new number first
  EXPECT_EQ(TqwMemory::ReadInt32(moves.data(), 4), 10);
}

// A session reads the moves recorded after its login, by a process that was killed
// afterwards, and none from before; the last one to leave removes the files.
TEST_F(LockFileTest, MovesAfterLoginAreReadEvenFromAKilledProcess) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    auto session = Session(childFs, 1);
    // This move is added before the parent logs in, so the parent must never read it.
    session->AddRecordMove(1, 2);
    channel.Signal();
    channel.Wait();
    session->AddRecordMove(3, 4);
    session->AddRecordMove(5, 6);
    channel.Signal();
    channel.Wait();  // killed here
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  auto session = Session(2);
  EXPECT_TRUE(fs.FileExists(u"t.bdxv"));
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  child.Kill();
  int32_t from = 0, to = 0;
  // Moves written after the parent's login stay readable after their writer dies, in order: 3 to
  // 4, then 5 to 6.
  ASSERT_TRUE(session->ReadRecordMove(from, to));
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 4);
  ASSERT_TRUE(session->ReadRecordMove(from, to));
  EXPECT_EQ(from, 5);
  EXPECT_FALSE(session->ReadRecordMove(from, to));
  // The killed child's slot does not keep the files alive: this logout, the last one, removes
  // both.
  session->LogOut();
  EXPECT_FALSE(fs.FileExists(u"t.bdxl"));
  EXPECT_FALSE(fs.FileExists(u"t.bdxv"));
}

TEST_F(LockFileTest, OwnMoveDoesNotHideUnreadMovesOfOthers) {
  auto first = Session(1);
  auto second = Session(2);
  // The moves interleave in one file, yet first still reads the move made by second, and second
  // the one made by first.
  second->AddRecordMove(1, 2);
  first->AddRecordMove(3, 4);
  int32_t from = 0, to = 0;
  ASSERT_TRUE(first->ReadRecordMove(from, to));
  EXPECT_EQ(from, 1);
  EXPECT_EQ(to, 2);
  EXPECT_FALSE(first->ReadRecordMove(from, to));
  ASSERT_TRUE(second->ReadRecordMove(from, to));
  EXPECT_EQ(from, 3);
  EXPECT_FALSE(second->ReadRecordMove(from, to));
}

TEST_F(LockFileTest, ExclusiveOnlyForTheOnlySession) {
  auto first = Session(1);
  auto second = Session(2);
  // Exclusive access is refused while another session is logged in.
  EXPECT_FALSE(first->LockExclusive());
  second->LogOut();
  ASSERT_TRUE(first->LockExclusive());
  // Table locks can be taken and released while exclusive access is held.
  EXPECT_TRUE(first->LockTable(tltNone, tltWrite, true));  // entries nest inside
  first->UnlockTable(tltWrite, tltNone);
  first->UnlockExclusive();
  // Had UnlockExclusive left the file entered, this login would block.
  auto third = Session(3);  // would wait forever if the file were still entered
  EXPECT_EQ(third->SessionCount(), 2);
}

TEST_F(LockFileTest, IndexCountIsShared) {
  auto first = Session(1);
  auto second = Session(2);
  // An index count written by one session is seen by another after it takes a read lock; the
  // record count stays 0, as none was written.
  first->WriteIndexCount(4);
  EXPECT_TRUE(second->LockTable(tltNone, tltRead, true));
  EXPECT_EQ(second->TableIndexCount(), 4);
  EXPECT_EQ(second->TableRecordCount(), 0);
}

TEST_F(LockFileTest, ForeignOrDamagedFilesAreRefusedWith185) {
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
  };
  // Variants of a valid header: one with another first tag byte, one with version 6, and an
  // 11-byte piece cut from the altered header.
  std::vector<uint8_t> otherTag = FreshHeader();
  otherTag[0] = 0x56;
  std::vector<uint8_t> otherVersion = FreshHeader();
  otherVersion[4] = 6;
  const std::vector<Case> cases = {
      {"another tag", otherTag},
      {"another version", otherVersion},
      {"cut inside the header", std::vector<uint8_t>(otherTag.begin() + 1, otherTag.begin() + 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(LockPath(), c.content);
    TBdxLockFile session(fs);
    session.SetSessionId(1);
    // Each is refused with 185, and the session stays logged out.
    EXPECT_EQ(EngineCode([&] { session.LogIn(u"t", 6, false); }), 185);
    EXPECT_FALSE(session.LoggedIn());
  }
  {
    // An empty file is one whose creator lost the race to a session opening it at the same
    // moment: whoever enters first gives it its header.
    WriteAll(LockPath(), {});
    TBdxLockFile session(fs);
    session.SetSessionId(1);
    // An empty file is no damage: LogIn writes the header, and the session becomes the only one.
    EXPECT_EQ(EngineCode([&] { session.LogIn(u"t", 6, false); }), 0);
    EXPECT_TRUE(session.LoggedIn());
    EXPECT_EQ(session.SessionCount(), 1);
  }
  WriteAll(LockPath(), otherTag);
  try {
    TBdxLockFile session(fs);
    session.SetSessionId(1);
    session.LogIn(u"t", 6, false);
  } catch (const EBdxEngine& error) {
    // The message of the 185 error names the lock file.
    EXPECT_NE(std::string(error.what()).find("t.bdxl"), std::string::npos) << error.what();
  }
}

TEST_F(LockFileTest, SlotCountBeyondTheFileIsCorrected) {
  std::vector<uint8_t> header = FreshHeader();
  // The header claims 500 slots though the file holds none, plus read-lock and write-waiter counts
  // that no session holds.
  TqwMemory::WriteUInt16(header.data(), 26, 500);  // ItemCount
  TqwMemory::WriteUInt16(header.data(), 16, 3);    // ReadLocks of nobody
  TqwMemory::WriteUInt16(header.data(), 24, 1);    // WriteWaiters of nobody
  WriteAll(LockPath(), header);
  auto session = Session(1);
  // The slot count is brought back to the file's size, the new session takes slot 0, the file
  // grows by one 56-byte slot, and the stale counts drop to 0.
  EXPECT_EQ(session->SessionDataPos(), 0);
  EXPECT_EQ(ReadAll(LockPath()).size(), 30u + 56);
  TBdxTableUsage usage = Usage(*session);
  EXPECT_EQ(usage.ReadLocks, 0);
  EXPECT_EQ(usage.WriteWaiters, 0);
  EXPECT_TRUE(session->LockTable(tltNone, tltRead, true));
}

TEST_F(LockFileTest, LiveReadAndWriteLocksAreAnInconsistency) {
  auto reader = Session(1);
  auto writer = Session(2);
  ASSERT_TRUE(reader->LockTable(tltNone, tltRead, true));
  // Another program marks the second slot as holding the write lock.
  {
    std::fstream out(LockPath(), std::ios::binary | std::ios::in | std::ios::out);
    // Offset 30 + 56 + 49 is byte 49 of the second slot, session 2's; writing tltWrite there makes
    // that slot claim the write lock while session 1 holds a read lock.
    out.seekp(30 + 56 + 49);
    out.put(static_cast<char>(tltWrite));
  }
  // LockExclusive meets the live read lock beside the claimed write lock and reports code 109.
  EXPECT_EQ(EngineCode([&] { reader->LockExclusive(); }), 109);
}

// The redo log, written forwards and read back from the end.
class RedoLogTest : public ::testing::Test {
 protected:
  // fs is rooted at the temporary directory, so the redo log of t.bdxt is t.bdxr there.
  RedoLogTest() : fs(Utf8ToUtf16(dir.Path().string())) {}

  TempDir dir;
  TqwOSFileSystem fs;
};

TEST_F(RedoLogTest, WrittenForwardsReadsBackBackwards) {
  const std::vector<uint8_t> image2(12, 0x22), image3(12, 0x33);
  // Old column contents keyed by column number, one code-page and one wide.
  TBdxRedoBlob memo{5, false, {'o', 'l', 'd'}};
  TBdxRedoBlob wide{6, true, {'x', 0, 'y', 0}};
  {
    // The last argument is the record size, 12 bytes, matching the images.
    TBdxRedoLog log(fs, u"t.bdxt", 6, false, 12);
    ASSERT_EQ(log.NewFile(), 0);
    ASSERT_EQ(log.LogInsert(1), 0);
    ASSERT_EQ(log.LogUpdate(2, image2.data(), {memo, wide}), 0);
    ASSERT_EQ(log.LogDelete(3, image3.data(), {}), 0);
    ASSERT_EQ(log.LogInsert(4), 0);
    log.Close();
  }
  TBdxRedoLog log(fs, u"t.bdxt", 6, false, 12);
  ASSERT_EQ(log.Open(), 0);
  // ReadPriorAction steps from the newest change to the oldest and returns false once none is
  // left.
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takInsert);
  EXPECT_EQ(log.LastActionRecordNo(), 4);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takDelete);
  EXPECT_EQ(log.LastActionRecordNo(), 3);
  EXPECT_EQ(log.LastActionRecBuffer(), image3);
  // A delete with no column contents reads back with an empty map.
  EXPECT_TRUE(log.LastActionBlobs().empty());
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takUpdate);
  EXPECT_EQ(log.LastActionRecordNo(), 2);
  EXPECT_EQ(log.LastActionRecBuffer(), image2);
  ASSERT_EQ(log.LastActionBlobs().size(), 2u);
  EXPECT_EQ(log.LastActionBlobs().at(5).Data, memo.Data);
  EXPECT_FALSE(log.LastActionBlobs().at(5).Wide);
  EXPECT_EQ(log.LastActionBlobs().at(6).Data, wide.Data);
  EXPECT_TRUE(log.LastActionBlobs().at(6).Wide);
  ASSERT_TRUE(log.ReadPriorAction());
  EXPECT_EQ(log.LastActionKind(), takInsert);
  EXPECT_EQ(log.LastActionRecordNo(), 1);
  EXPECT_FALSE(log.ReadPriorAction());
  // Erase returns 0 and removes the log file.
  EXPECT_EQ(log.Erase(), 0);
  EXPECT_FALSE(fs.FileExists(u"t.bdxr"));
}

TEST_F(RedoLogTest, EntryBytesAndTrailingLengths) {
  TBdxRedoLog log(fs, u"t.bdxt", 6, false, 2);
  ASSERT_EQ(log.NewFile(), 0);
  const uint8_t image[2] = {0xAA, 0xBB};
  ASSERT_EQ(log.LogInsert(7), 0);
  ASSERT_EQ(log.LogDelete(8, image, {{3, false, {0x01}}}), 0);
  log.Close();
  // Each entry is a kind byte, a 32-bit record or column number, its payload, then a 32-bit length
  // of the entry without that length: 5 for the insert, 5 + 2 = 7 for the delete with its 2-byte
  // image, 5 + 1 = 6 for the column entry.
  const std::vector<uint8_t> expected = {
      0xB0, 0xC0, 0xD0, 0xE0, 0, 0,    0,    0,           // header
      0,    7,    0,    0,    0, 5,    0,    0, 0,        // insert 7
      2,    8,    0,    0,    0, 0xAA, 0xBB, 7, 0, 0, 0,  // delete 8 with its image
      3,    3,    0,    0,    0, 0x01, 6,    0, 0, 0,     // column 3's old content
  };
  EXPECT_EQ(ReadAll(dir / "t.bdxr"), expected);
}

TEST_F(RedoLogTest, ForeignAndDamagedLogs) {
  // Open gives -1 for a log whose first 8 bytes are not the expected header, and for a missing
  // file.
  WriteAll(dir / "t.bdxr", {1, 2, 3, 4, 0, 0, 0, 0});
  TBdxRedoLog log(fs, u"t.bdxt", 6, false, 2);
  EXPECT_EQ(log.Open(), -1);
  EXPECT_EQ(TBdxRedoLog(fs, u"missing.bdxt", 6, false, 2).Open(), -1);

  struct Case {
    const char* name;
    std::vector<uint8_t> entries;
  };
  // Each case follows a valid header with entries that ReadPriorAction rejects with code 2:
  // trailing lengths of 50 and 4, an update with no room for its 2-byte image, kind 9, a column
  // entry with no record entry before it, and lengths that disagree with the bytes they cover.
  const std::vector<Case> cases = {
      {"length beyond the start", {0, 7, 0, 0, 0, 50, 0, 0, 0}},
      {"length below an entry", {0, 7, 0, 0, 0, 4, 0, 0, 0}},
      {"update without the record image", {1, 7, 0, 0, 0, 5, 0, 0, 0}},
      {"unknown kind", {9, 7, 0, 0, 0, 5, 0, 0, 0}},
      {"column entry without its record", {3, 1, 0, 0, 0, 5, 0, 0, 0}},
      {"a whole entry's length that does not match",
       {0, 7, 0, 0, 0, 5, 0, 0, 0, 1, 8, 0, 0, 0, 1, 2, 6, 0, 0, 0}},
      {"the torn part of a length that does not match",
       {0, 7, 0, 0, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = {0xB0, 0xC0, 0xD0, 0xE0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), c.entries.begin(), c.entries.end());
    WriteAll(dir / "t.bdxr", bytes);
    TBdxRedoLog damaged(fs, u"t.bdxt", 6, false, 2);
    // Open accepts these logs, and the damage shows only when reading back.
    ASSERT_EQ(damaged.Open(), 0);
    EXPECT_EQ(EngineCode([&] { damaged.ReadPriorAction(); }), 2);
  }
}

// A crash while a change is appended leaves a prefix of its bytes. Opening drops that
// change, and only it, wherever the cut falls, and the next change is appended in its place.
// A cut exactly between two entries of a change leaves whole entries that read as a change
// with fewer column entries: nothing tells them apart, and they are kept.
TEST_F(RedoLogTest, TornLastChangeIsDroppedAtEveryCut) {
  const std::vector<uint8_t> image(12, 0x5A);
  const TBdxRedoBlob memo{5, false, {'o', 'l', 'd', 0, 0, 0}};
  const TBdxRedoBlob wide{6, true, {'x', 0, 'y', 0, 0, 0, 0, 0}};
  struct LastChange {
    const char* name;
    std::function<int16_t(TBdxRedoLog&)> append;
    // Offsets from the change's start at which one of its entries ends, not counting the end of
    // the whole change.
    std::vector<int64_t> entryEnds;  // inside the change, from its start
  };
  const std::vector<LastChange> lastChanges = {
      {"insert", [&](TBdxRedoLog& log) { return log.LogInsert(9); }, {}},
      {"delete", [&](TBdxRedoLog& log) { return log.LogDelete(9, image.data(), {}); }, {}},
      {"update with two column entries",
       [&](TBdxRedoLog& log) {
         return log.LogUpdate(9, image.data(), {memo, wide});
       },
       {5 + 12 + 4, 5 + 12 + 4 + 5 + 6 + 4}},
  };
  // Checks the two changes written before the last one, newest first, and that nothing precedes
  // them.
  auto expectFirstTwoChanges = [&](TBdxRedoLog& log) {
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionKind(), takUpdate);
    EXPECT_EQ(log.LastActionRecordNo(), 2);
    ASSERT_EQ(log.LastActionBlobs().size(), 1u);
    EXPECT_EQ(log.LastActionBlobs().at(5).Data, memo.Data);
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionKind(), takInsert);
    EXPECT_EQ(log.LastActionRecordNo(), 1);
    EXPECT_FALSE(log.ReadPriorAction());
  };
  for (const LastChange& last : lastChanges) {
    SCOPED_TRACE(last.name);
    // wholeEnd is the log's size after the first two changes, fullEnd its size after the last one.
    int64_t wholeEnd = 0, fullEnd = 0;
    {
      TBdxRedoLog log(fs, u"t.bdxt", 6, false, 12);
      ASSERT_EQ(log.NewFile(), 0);
      ASSERT_EQ(log.LogInsert(1), 0);
      ASSERT_EQ(log.LogUpdate(2, image.data(), {memo}), 0);
      wholeEnd = log.Position();
      ASSERT_EQ(last.append(log), 0);
      fullEnd = log.Position();
    }
    const std::vector<uint8_t> full = ReadAll(dir / "t.bdxr");
    ASSERT_EQ(static_cast<int64_t>(full.size()), fullEnd);
    // Every cut from the start of the last change up to one byte short of its end is tried.
    for (int64_t cut = wholeEnd; cut < fullEnd; ++cut) {
      SCOPED_TRACE(cut);
      WriteAll(dir / "t.bdxr", std::vector<uint8_t>(full.begin(), full.begin() + cut));
      const auto& ends = last.entryEnds;
      const auto entries = std::find(ends.begin(), ends.end(), cut - wholeEnd);
      // A cut at an entry end inside the change keeps those whole entries, and any other cut drops
      // the change back to wholeEnd. For the update, cuts 21 and 36 bytes in keep the record entry
      // alone or with the memo entry: 5 + 12 + 4 = 21, and 21 + 5 + 6 + 4 = 36.
      const int64_t kept = entries == ends.end() ? wholeEnd : cut;
      {
        TBdxRedoLog log(fs, u"t.bdxt", 6, false, 12);
        ASSERT_EQ(log.Open(), 0);
        EXPECT_EQ(log.Position(), kept);
        if (kept > wholeEnd) {
          ASSERT_TRUE(log.ReadPriorAction());
          EXPECT_EQ(log.LastActionRecordNo(), 9);
          // The kept partial change has one column entry for each whole entry after its record
          // entry.
          EXPECT_EQ(log.LastActionBlobs().size(), size_t(entries - ends.begin()));
        }
        expectFirstTwoChanges(log);
      }
      // Open also truncates the file to the kept length.
      EXPECT_EQ(static_cast<int64_t>(ReadAll(dir / "t.bdxr").size()), kept);
    }
    // The whole log keeps its last change, and a change appended after a dropped one
    // reads back in its place.
    TBdxRedoLog log(fs, u"t.bdxt", 6, false, 12);
    WriteAll(dir / "t.bdxr", full);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.Position(), fullEnd);
    log.Close();
    // A log one byte short loses its last change; the insert of 8 then takes its place and reads
    // back before the first two.
    WriteAll(dir / "t.bdxr", std::vector<uint8_t>(full.begin(), full.end() - 1));
    ASSERT_EQ(log.Open(), 0);
    ASSERT_EQ(log.LogInsert(8), 0);
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionKind(), takInsert);
    EXPECT_EQ(log.LastActionRecordNo(), 8);
    expectFirstTwoChanges(log);
  }
}

}  // namespace
}  // namespace brindex
