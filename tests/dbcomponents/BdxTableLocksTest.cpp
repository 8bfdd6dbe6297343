// Table locks of the table component between two processes: a write lock of one keeps the
// other from locking the table at all, read locks are shared but keep writers out, and a
// released lock lets the other in, which then sees what was written under the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "BdxTable.h"
#include "ChildProcess.h"
#include "ComponentTestSupport.h"
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using brindex::testing::ChildProcess;
using brindex::testing::ErrorOf;
using brindex::testing::TempDir;
using dbframework::TVariant;

const std::string kRefused =
    "Locking table people: The database table is locked. Table is locked by another session";

// The table of people in the database at Location, as each process opens it.
struct People {
  explicit People(const std::string& Location) {
    Database.SetName("Locks");
    Database.SetLocation(Location);
    Database.Open();
    Table.SetDatabaseName("Locks");
    Table.SetTableName("people");
  }
  void Make() {
    Table.FieldDefsBdx().Add("ID", dtInteger);
    Table.FieldDefsBdx().Add("CITY", dtString, 20);
    Table.CreateTable();
    Table.Open();
    for (int32_t id = 1; id <= 3; ++id)
      Table.AppendRecord({TVariant(id), TVariant(std::u16string(u"Pécs"))});
  }
  // The other process gives up the lock it kept after its last use within moments: a
  // lock that the other's own lock refuses is refused for as long as that is held.
  bool LockWithin(TBdxLockType Type, std::chrono::seconds Patience) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    do {
      if (ErrorOf([&] { Table.LockTable(Type); }) == "(no error)") return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  std::u16string City(int32_t Id) {
    Table.Refresh();
    if (!Table.Locate("ID", {TVariant(Id)}, 0)) return u"(none)";
    return Table.FieldByName("CITY").AsString();
  }
  TBdxDatabase Database;
  TBdxTable Table;
};

TEST(BdxTableLocksTest, LocksKeepAnotherProcessOutUntilReleased) {
  TempDir dir;
  const std::string location = dir.Path().string();
  {
    // Made and closed before the child starts: no file of the database is shared by fork.
    People maker(location);
    maker.Make();
  }
  ChildProcess child([&](const ChildProcess::Channel& channel) -> int {
    People people(location);
    people.Table.Open();
    channel.Signal();
    // 1. Once the parent has the table open: a write lock, a change under it, its release.
    channel.Wait();
    if (!people.LockWithin(ltWriteLock, std::chrono::seconds(10))) return 11;
    people.Table.Edit();
    people.Table.FieldByName("CITY").SetAsString(u"Szeged");
    people.Table.Post();
    channel.Signal();
    channel.Wait();
    people.Table.UnlockTable(ltWriteLock);
    channel.Signal();
    // 2. The parent reads under its read lock: another read lock is had, a write lock not.
    channel.Wait();
    if (!people.LockWithin(ltReadLock, std::chrono::seconds(10))) return 12;
    if (ErrorOf([&] { people.Table.LockTable(ltWriteLock); }) != kRefused) return 13;
    people.Table.UnlockTable(ltReadLock);
    channel.Signal();
    // 3. Once the parent lets go, the write lock is had.
    channel.Wait();
    if (!people.LockWithin(ltWriteLock, std::chrono::seconds(10))) return 14;
    people.Table.UnlockTable(ltWriteLock);
    return 0;
  });

  ASSERT_TRUE(child.WaitForSignal());
  People people(location);
  people.Table.Open();
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  // The child holds its write lock: neither lock is had here.
  EXPECT_EQ(ErrorOf([&] { people.Table.LockTable(ltReadLock); }), kRefused);
  EXPECT_EQ(ErrorOf([&] { people.Table.LockTable(ltWriteLock); }), kRefused);
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  // Released: the lock is had, and the child's change is seen.
  ASSERT_TRUE(people.LockWithin(ltWriteLock, std::chrono::seconds(10)));
  people.Table.UnlockTable(ltWriteLock);
  ASSERT_TRUE(people.LockWithin(ltReadLock, std::chrono::seconds(10)));
  people.Table.First();
  EXPECT_EQ(people.Table.FieldByName("CITY").AsString(), u"Szeged");
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  people.Table.UnlockTable(ltReadLock);
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
}  // namespace brindex::bdxdataset
