// The page journal: a flush of several storages that fails at any of its writes leaves a
// journal that puts every file back byte for byte, the tiles stay modified for the next
// flush, and a damaged journal is refused rather than written into the files.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "BdxError.h"
#include "BdxPageJournal.h"
#include "BdxPageMan.h"
#include "TempDir.h"
#include "qwFaultFileSystem.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;

class PageJournalTest : public ::testing::Test {
 protected:
  PageJournalTest()
      : faults(std::make_shared<TqwFaultFileSystem>(
            std::make_shared<TqwOSFileSystem>(Utf8ToUtf16(dir.Path().string())))) {
    manager.RegisterClient(1, 40960);
    faults->SetCountedOperations(TqwFaultFileSystem::fopWrite);
  }

  // A storage of Tiles tiles, each filled with its own byte, written and opened shared.
  std::unique_ptr<TBdxClientStorage> MakeStorage(const std::u16string& Name, int32_t Tiles,
                                                 uint8_t Seed) {
    {
      TBdxClientStorage storage(manager, *faults, 1);
      storage.FName = Name;
      storage.NewStorage();
      for (int32_t tile = 0; tile < Tiles; ++tile) {
        auto site = storage.NewPage(tile);
        std::fill_n(site->Memory(), 8192, uint8_t(Seed + tile));
        site->Modify();
      }
      storage.Flush();
    }
    auto storage = std::make_unique<TBdxClientStorage>(manager, *faults, 1);
    storage->FName = Name;
    storage->Open(false, false);
    return storage;
  }

  std::vector<uint8_t> FileBytes(const std::string& Name) {
    std::ifstream in(dir / Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
  std::shared_ptr<TqwFaultFileSystem> faults;
  TBdxPageManager manager;
};

TEST_F(PageJournalTest, AFlushFailingAtAnyWriteIsPutBackWhole) {
  // Writes of the flush: the clear header of the new journal, journal body, journal
  // header, tile 1 of a, tile 0 of b, tiles 2 and 3 of b (one run), clearing the journal.
  for (int64_t failAt = 1; failAt <= 7; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt));
    auto a = MakeStorage(u"a", 3, 10);
    auto b = MakeStorage(u"b", 3, 20);
    const std::vector<uint8_t> beforeA = FileBytes("a"), beforeB = FileBytes("b");
    a->ReadPage(1)->WriteInt32(16, 111);
    b->ReadPage(0)->WriteInt32(16, 222);
    b->ReadPage(2)->WriteInt32(16, 333);
    b->NewPage(3)->WriteInt32(16, 444);
    TBdxPageJournal journal(*faults, u"t.bdxj");
    // Torn writes; the journal's small header write fails whole (a write within one page
    // is never torn by a dying process).
    faults->FailAt(failAt, qwError::DiskFull,
                   failAt == 1 || failAt == 7 ? TqwFaultFileSystem::TqwFaultKind::Fail
                                              : TqwFaultFileSystem::TqwFaultKind::Short,
                   true);
    EXPECT_THROW(journal.Flush([&] {
      a->Flush();
      b->Flush();
    }),
                 EBdxEngine);
    faults->Heal();
    // As a process that died here would leave them: the next open puts the journal back.
    TBdxPageJournal::Recover(*faults, u"t.bdxj", *faults);
    EXPECT_EQ(FileBytes("a"), beforeA);
    EXPECT_EQ(FileBytes("b"), beforeB);
    EXPECT_FALSE(TBdxPageJournal::Recover(*faults, u"t.bdxj", *faults));
    // The tiles stayed modified: the next flush writes all of them.
    journal.Flush([&] {
      a->Flush();
      b->Flush();
    });
    a->Invalidate();
    b->Invalidate();
    EXPECT_EQ(a->ReadPage(1)->ReadInt32(16), 111);
    EXPECT_EQ(b->ReadPage(0)->ReadInt32(16), 222);
    EXPECT_EQ(b->ReadPage(2)->ReadInt32(16), 333);
    EXPECT_EQ(b->ReadPage(3)->ReadInt32(16), 444);
    EXPECT_GE(journal.JournalCount(), 1);
    journal.Close();
    EXPECT_FALSE(std::filesystem::exists(dir / "t.bdxj"));
  }
}

TEST_F(PageJournalTest, ADamagedJournalIsRefusedAndLeavesTheFilesAlone) {
  auto a = MakeStorage(u"a", 2, 30);
  a->ReadPage(0)->WriteInt32(0, 7);
  {
    TBdxPageJournal journal(*faults, u"t.bdxj");
    faults->FailAt(4, qwError::DiskFull, TqwFaultFileSystem::TqwFaultKind::Fail, true);
    EXPECT_THROW(journal.Flush([&] { a->Flush(); }), EBdxEngine);
    faults->Heal();
  }
  const std::vector<uint8_t> hot = FileBytes("t.bdxj");
  const std::vector<uint8_t> before = FileBytes("a");
  ASSERT_GT(hot.size(), 64u);
  // Cut inside the body; a length pointing past the body; a range beyond the file size.
  struct Damage {
    const char* What;
    size_t Size;
    size_t At;
    uint8_t Value;
  };
  for (const Damage& damage :
       {Damage{"cut body", hot.size() - 100, 0, 0}, Damage{"name length", hot.size(), 32, 0xFF},
        Damage{"range position", hot.size(), 32 + 2 + 2 + 16 + 4 + 7, 0x40}}) {
    SCOPED_TRACE(damage.What);
    std::vector<uint8_t> bytes(hot.begin(), hot.begin() + std::ptrdiff_t(damage.Size));
    if (damage.At > 0) bytes[damage.At] = damage.Value;
    std::ofstream(dir / "t.bdxj", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    try {
      TBdxPageJournal::Recover(*faults, u"t.bdxj", *faults);
      ADD_FAILURE() << "a damaged journal was put back";
    } catch (const EBdxEngine& error) {
      EXPECT_EQ(error.Code(), 2);
    }
    EXPECT_EQ(FileBytes("a"), before);
  }
}

}  // namespace
}  // namespace brindex
