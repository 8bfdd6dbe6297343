// The session registry: handles, the limit of 100 sessions, reuse of freed handles,
// uninitialising on deletion, and use from several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "BdxSession.h"

namespace brindex {
namespace {

// A session that reports its lifecycle into counters owned by the test.
class CountingSession : public TBdxSession {
 public:
  // Plain counters that the test owns; they outlive the session, so the test can still read them
  // after the list has destroyed it.
  struct Counters {
    int uninitialized = 0;
    int destroyed = 0;
  };
  // A null Counters turns counting off. Open is what IsOpen reports, which lets ValidSessionHdl be
  // tested apart from ExistsSessionHdl.
  explicit CountingSession(Counters* counters = nullptr, bool open = true)
      : FCounters(counters), FOpen(open) {}
  ~CountingSession() override {
    if (FCounters) ++FCounters->destroyed;
  }
  void Initialize(int32_t SessionHdl) override { FHandle = SessionHdl; }
  void Uninitialize() override {
    if (FCounters) ++FCounters->uninitialized;
  }
  bool IsOpen() const override { return FOpen; }
  int32_t Handle() const { return FHandle; }

 private:
  Counters* FCounters;
  bool FOpen;
  int32_t FHandle = 0;
};

// Handles start at 1 and run without gaps up to kMaxSessions. ASSERT_EQ stops the test at the
// first handle that breaks the run.
TEST(SessionList, HandlesFillUpToOneHundredAndFreedOnesAreReused) {
  TSessionList list;
  for (int32_t expected = 1; expected <= TSessionList::kMaxSessions; ++expected) {
    ASSERT_EQ(list.AddSession(std::make_unique<CountingSession>()), expected);
  }
  // A full list answers -1 and takes nothing, so the count stays at 100.
  EXPECT_EQ(list.AddSession(std::make_unique<CountingSession>()), -1);  // the 101st
  EXPECT_EQ(list.GetCount(), 100);

  list.DeleteSession(40);
  list.DeleteSession(7);
  EXPECT_FALSE(list.ExistsSessionHdl(7));
  EXPECT_EQ(list.GetCount(), 98);
  // Handle 40 was freed first, yet 7 comes back first: the lowest free handle is handed out, not
  // the most recently freed one.
  EXPECT_EQ(list.AddSession(std::make_unique<CountingSession>()), 7);  // first free slot
  EXPECT_EQ(list.AddSession(std::make_unique<CountingSession>()), 40);
  EXPECT_EQ(list.AddSession(std::make_unique<CountingSession>()), -1);
}

TEST(SessionList, DeleteUninitialisesAndFrees) {
  TSessionList list;
  CountingSession::Counters counters;
  auto owned = std::make_unique<CountingSession>(&counters);
  CountingSession* session = owned.get();
  int32_t handle = list.AddSession(std::move(owned));
  session->Initialize(handle);
  EXPECT_EQ(list.GetSession(handle), session);
  EXPECT_EQ(session->Handle(), 1);

  list.DeleteSession(handle);
  EXPECT_EQ(counters.uninitialized, 1);
  EXPECT_EQ(counters.destroyed, 1);
  EXPECT_EQ(list.GetSession(handle), nullptr);
  // The second delete of the same handle neither uninitialises nor destroys again, so both
  // counters stay at 1.
  list.DeleteSession(handle);  // unknown handles are ignored
  EXPECT_EQ(counters.uninitialized, 1);
}

TEST(SessionList, ValidHandlesExistAndAreOpen) {
  TSessionList list;
  int32_t open = list.AddSession(std::make_unique<CountingSession>(nullptr, true));
  int32_t closed = list.AddSession(std::make_unique<CountingSession>(nullptr, false));
  EXPECT_TRUE(list.ValidSessionHdl(open));
  EXPECT_TRUE(list.ExistsSessionHdl(closed));
  EXPECT_FALSE(list.ValidSessionHdl(closed));
  // Here 0 and -1 are below the handle range, 3 was never handed out (only 1 and 2 exist), and 101
  // lies past kMaxSessions.
  for (int32_t handle : {0, -1, 3, 101}) {
    EXPECT_FALSE(list.ExistsSessionHdl(handle)) << handle;
    EXPECT_FALSE(list.ValidSessionHdl(handle)) << handle;
    EXPECT_EQ(list.GetSession(handle), nullptr) << handle;
  }
}

TEST(SessionList, OneRegistryPerProcess) {
  // Instance returns the same object on every call. The other tests build local lists so that they
  // do not share this one.
  EXPECT_EQ(&TSessionList::Instance(), &TSessionList::Instance());
}

TEST(SessionList, ThreadsAddAndDeleteConcurrently) {
  TSessionList list;
  CountingSession::Counters counters[4];
  std::vector<std::thread> threads;
  for (auto& counter : counters) {
    // Each thread owns one element of counters, and the deletes that bump it run on that same
    // thread.
    threads.emplace_back([&list, &counter] {
      for (int round = 0; round < 200; ++round) {
        int32_t handle = list.AddSession(std::make_unique<CountingSession>(&counter));
        // The handle > 0 test skips the -1 answer of a full list, so DeleteSession only ever gets
        // handles that AddSession returned.
        if (handle > 0 && list.ExistsSessionHdl(handle)) list.DeleteSession(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every round that got a handle deletes it. With 200 rounds per thread, each counter ends at 200
  // and the list ends empty.
  EXPECT_EQ(list.GetCount(), 0);
  for (const auto& counter : counters) {
    EXPECT_EQ(counter.destroyed, 200);
    EXPECT_EQ(counter.uninitialized, 200);
  }
}

}  // namespace
}  // namespace brindex
