// The page manager: page placement for page sizes below, equal to and above the tile
// size, shared and exclusive opens, stale tiles, the cache budget and encrypted storages.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "BdxPageMan.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwFaultFileSystem.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;

class PageManagerTest : public ::testing::Test {
 protected:
  PageManagerTest() : fs(Utf8ToUtf16(dir.Path().string())) { manager.RegisterClient(1, 40960); }

  std::unique_ptr<TBdxClientStorage> Create(const std::u16string& name, int32_t pageSize,
                                            const TqwCryptor* cryptor = nullptr) {
    auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1, cryptor);
    storage->FName = name;
    storage->SetPageSize(pageSize);
    storage->NewStorage();
    return storage;
  }

  std::unique_ptr<TBdxClientStorage> Open(const std::u16string& name, bool exclusive = false,
                                          const TqwCryptor* cryptor = nullptr,
                                          int32_t pageSize = 0) {
    auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1, cryptor);
    storage->FName = name;
    if (pageSize > 0) storage->SetPageSize(pageSize);
    storage->Open(false, exclusive);
    return storage;
  }

  std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
  TqwOSFileSystem fs;
  TBdxPageManager manager;
};

TEST_F(PageManagerTest, PagePlacementBelowAtAndAboveTheTileSize) {
  struct Case {
    int32_t pageSize;
    int32_t pages;
  };
  for (Case c : {Case{2048, 9}, Case{8192, 3}, Case{16384, 3}}) {
    std::u16string name = u"p" + AsciiToUtf16(std::to_string(c.pageSize));
    auto storage = Create(name, c.pageSize);
    for (int32_t page = 0; page < c.pages; ++page) {
      auto site = storage->NewPage(page);
      site->WriteInt32(0, 1000 + page);
      site->WriteInt32(c.pageSize - 4, 2000 + page);
    }
    storage->Flush();
    std::vector<uint8_t> bytes = FileBytes(Utf16ToUtf8(name));
    int64_t expectedSize = (int64_t(c.pages) * c.pageSize + 8191) / 8192 * 8192;
    ASSERT_EQ(int64_t(bytes.size()), expectedSize) << c.pageSize;
    for (int32_t page = 0; page < c.pages; ++page) {
      size_t at = size_t(page) * size_t(c.pageSize);  // page n lies at n x P in the file
      EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), at), 1000 + page);
      EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), at + size_t(c.pageSize) - 4), 2000 + page);
    }
    EXPECT_EQ(storage->GetPageCount(), int32_t(expectedSize / c.pageSize));
  }
  // With P = 2048, pages 0-3 share one cached tile at 0, 2048, 4096, 6144.
  auto small = Open(u"p2048", false, nullptr, 2048);
  auto page0 = small->ReadPage(0);
  auto page3 = small->ReadPage(3);
  auto page4 = small->ReadPage(4);
  EXPECT_EQ(page3->GetAddress(0), page0->GetAddress(0) + 6144);
  EXPECT_EQ(page3->ReadInt32(0), 1003);
  EXPECT_EQ(page4->ReadInt32(0), 1004);  // page 4 starts tile 1
  // With P = 16384 one page is one cached unit of two tiles.
  auto large = Open(u"p16384", false, nullptr, 16384);
  auto big = large->ReadPage(1);
  EXPECT_EQ(big->ReadInt32(16380), 2001);
}

TEST_F(PageManagerTest, SharedAndExclusiveOpens) {
  Create(u"t.bdxt", 4096)->Close();
  auto first = Open(u"t.bdxt");
  auto second = Open(u"t.bdxt");
  EXPECT_EQ(first->StorageHdl(), second->StorageHdl());
  EXPECT_EQ(manager.Storage(first->StorageHdl())->FRefCounter, 2);
  EXPECT_EQ(second->PageSize(), 8192);  // a storage without a page size takes the tile size
  second.reset();
  EXPECT_EQ(manager.Storage(first->StorageHdl())->FRefCounter, 1);
  try {
    Open(u"t.bdxt", true);
    FAIL();
  } catch (const EBdxPMStorageAccessDenied& error) {
    EXPECT_STREQ(error.what(),
                 "Cannot open storage \"t.bdxt\": May not be opened twice if one is exclusive");
  }
  first.reset();
  auto exclusive = Open(u"t.bdxt", true);
  EXPECT_THROW(Open(u"t.bdxt"), EBdxPMStorageAccessDenied);
  try {
    Open(u"none.bdxt");
    FAIL();
  } catch (const EBdxPMStorageNotFound& error) {
    EXPECT_STREQ(error.what(), "Storage \"none.bdxt\" not found");
  }
}

TEST_F(PageManagerTest, PageNumbersAndGrowth) {
  auto storage = Create(u"g", 4096);
  EXPECT_EQ(storage->GetPageCount(), 0);
  auto site = storage->CreatePageSite();
  for (int32_t bad : {-1, 0}) {
    try {
      site->LoadPage(bad);
      FAIL();
    } catch (const EBdxPageManager& error) {
      EXPECT_EQ(std::string(error.what()),
                "Loading page " + std::to_string(bad) + " of storage \"g\": Page no is invalid");
    }
  }
  site->InitPage(5);  // beyond the end: tiles 0-2 exist from now on
  site->WriteInt8(4095, 7);
  EXPECT_EQ(storage->GetPageCount(), 6);
  EXPECT_EQ(storage->Size(), 3 * 8192);
  storage->Flush();
  EXPECT_EQ(FileBytes("g").size(), 3u * 8192);
  EXPECT_THROW(site->ReadInt32(4094), EBdxPageManager);  // runs past the page

  storage->SetPageCount(2);  // cuts tile 2, which the site pins: it goes stale
  EXPECT_EQ(storage->Size(), 8192);
  storage->Flush();
  EXPECT_EQ(FileBytes("g").size(), 8192u);
}

// Cutting a storage takes the modified tiles it cuts off the modified list wherever they
// stand on it (first, between others, last), pinned or not, and keeps the others there:
// the flush writes those, and tiles that come back after the cut start from zeros.
TEST_F(PageManagerTest, ACutTakesItsTilesOffTheModifiedList) {
  auto storage = Create(u"cut", 8192);
  for (int32_t tile = 0; tile < 6; ++tile) storage->NewPage(tile)->WriteInt32(0, 1);
  storage->Flush();
  // Modified newest first: 5, 1, 4, 0, 3 (tile 2 stays clean); 4 is pinned by a site.
  auto pinned = storage->ReadPage(4);
  for (int32_t tile : {3, 0}) storage->ReadPage(tile)->WriteInt32(0, 10 + tile);
  pinned->WriteInt32(0, 14);
  for (int32_t tile : {1, 5}) storage->ReadPage(tile)->WriteInt32(0, 10 + tile);
  storage->SetPageCount(5);  // cuts tile 5, the list's first
  storage->SetPageCount(3);  // cuts 4 (pinned, between others) and 3 (the last)
  EXPECT_TRUE(storage->IsModified());
  storage->Flush();
  EXPECT_FALSE(storage->IsModified());
  const std::vector<uint8_t> bytes = FileBytes("cut");
  ASSERT_EQ(bytes.size(), 3u * 8192);
  for (int32_t tile : {0, 1, 2}) {
    EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), size_t(tile) * 8192), tile == 2 ? 1 : 10 + tile);
  }
  // Later changes keep a sound list: tile 2 and a regrown tile 4 are written, 3 and 4
  // start from zeros.
  storage->ReadPage(2)->WriteInt32(0, 12);
  storage->NewPage(4)->WriteInt32(4, 24);
  EXPECT_EQ(storage->ReadPage(3)->ReadInt32(0), 0);
  EXPECT_EQ(pinned->ReadInt32(0), 0);
  storage->Flush();
  const std::vector<uint8_t> regrown = FileBytes("cut");
  ASSERT_EQ(regrown.size(), 5u * 8192);
  EXPECT_EQ(TqwMemory::ReadInt32(regrown.data(), 2 * 8192), 12);
  EXPECT_EQ(TqwMemory::ReadInt32(regrown.data(), 4 * 8192), 0);
  EXPECT_EQ(TqwMemory::ReadInt32(regrown.data(), 4 * 8192 + 4), 24);
}

TEST_F(PageManagerTest, UndoAndInvalidateMakeTilesStale) {
  auto storage = Create(u"u", 8192);
  storage->NewPage(0)->WriteInt32(0, 1);
  storage->Flush();

  auto pinned = storage->ReadPage(0);
  pinned->WriteInt32(0, 2);
  EXPECT_EQ(pinned->ReadInt32(0), 2);
  storage->Undo();  // the pinned modified tile goes stale and is read again
  EXPECT_EQ(pinned->ReadInt32(0), 1);

  // Another writer changes the file past the cache; Invalidate drops the cached copy.
  int32_t value = 3;
  storage->WriteDirect(0, &value, 4);
  EXPECT_EQ(pinned->ReadInt32(0), 1);
  storage->Invalidate();
  EXPECT_EQ(pinned->ReadInt32(0), 3);
  EXPECT_EQ(storage->ReadPage(0)->GetAddress(0), pinned->GetAddress(0));  // one shared copy
}

// Two sites pin one tile that goes stale: the first to access it again must not read the
// new bytes into the tile the other is still reading (in another thread, without the
// lock). It takes a fresh copy; the other keeps its bytes until its own next access, which
// moves it to that copy and lets the stale tile go. The same holds for a tile cut off by
// SetPageCount and created again.
TEST_F(PageManagerTest, AStaleTileTwoSitesPinIsNotReadAgainUnderTheOther) {
  auto storage = Create(u"s", 8192);
  storage->NewPage(0)->WriteInt32(0, 1);
  storage->NewPage(1)->WriteInt32(0, 1);
  storage->Flush();
  auto reader = storage->ReadPage(0);
  auto other = storage->ReadPage(0);
  const uint8_t* readerBytes = reader->GetAddress(0);
  ASSERT_EQ(other->GetAddress(0), readerBytes);

  int32_t value = 2;
  storage->WriteDirect(0, &value, 4);  // another process changes the file
  storage->Invalidate();
  EXPECT_EQ(other->ReadInt32(0), 2);
  EXPECT_NE(other->GetAddress(0), readerBytes);
  EXPECT_EQ(TqwMemory::ReadInt32(readerBytes, 0), 1);  // untouched under the reader
  const size_t pooled = manager.PoolCount(1);
  EXPECT_EQ(reader->ReadInt32(0), 2);
  EXPECT_EQ(reader->GetAddress(0), other->GetAddress(0));  // one shared copy again
  EXPECT_EQ(manager.PoolCount(1), pooled + 1);             // the stale tile went

  auto last = storage->ReadPage(1);
  auto lastOther = storage->ReadPage(1);
  const uint8_t* lastBytes = last->GetAddress(0);
  storage->SetPageCount(1);     // tile 1 goes stale under both sites
  lastOther->WriteInt32(0, 5);  // created again beyond the end
  EXPECT_EQ(TqwMemory::ReadInt32(lastBytes, 0), 1);
  EXPECT_EQ(last->ReadInt32(0), 5);
  EXPECT_EQ(storage->GetPageCount(), 2);
}

TEST_F(PageManagerTest, SitesAndStringsWithinAPage) {
  auto storage = Create(u"s", 4096);
  auto site = storage->NewPage(1);
  int32_t offset = 10;
  site->WriteWPAnsiStringAdvance(offset, "abc");
  site->WriteWPWideStringAdvance(offset, u"győr");
  EXPECT_EQ(offset, 10 + 5 + 10);
  EXPECT_EQ(site->ReadWPAnsiString(10), "abc");
  EXPECT_EQ(site->ReadWPWideString(15), u"győr");
  site->WriteInt16(100, -1);
  site->WriteInt16(4094, 4000);  // a length running past the page is refused
  EXPECT_THROW(site->ReadWPAnsiString(4094), EBdxPageManager);
  site->Copy(10, 200, 5);
  EXPECT_EQ(site->ReadWPAnsiString(200), "abc");
  site->MovePage(3);
  EXPECT_EQ(site->PageNo(), 3);
  EXPECT_EQ(site->ReadWPAnsiString(10), "abc");
  EXPECT_EQ(site->ReadInt16(100), -1);
}

TEST_F(PageManagerTest, BudgetReleasesEveryCleanUnpinnedTile) {
  TBdxPageManager small;
  small.RegisterClient(1, 80);  // 81,920 bytes: ten tiles
  TBdxClientStorage storage(small, fs, 1);
  storage.FName = u"b";
  storage.NewStorage();
  {
    auto site = storage.CreatePageSite();
    for (int32_t page = 0; page < 8; ++page) {
      site->InitPage(page);
      site->WriteInt32(0, page);
    }
  }
  storage.Flush();
  auto pinned = storage.ReadPage(0);
  auto modified = storage.ReadPage(1);
  modified->WriteInt32(4, 99);
  EXPECT_EQ(small.CacheSize(), 8 * 8192);
  {
    auto reader = storage.CreatePageSite();
    for (int32_t page = 8; page < 11; ++page) reader->InitPage(page);
  }
  // Over the budget: all clean unpinned tiles went at once, pools are under 70 %.
  EXPECT_LT(small.CacheSize(), 81920 * 7 / 10);
  EXPECT_EQ(pinned->ReadInt32(0), 0);
  EXPECT_EQ(modified->ReadInt32(4), 99);
  storage.Flush();
  EXPECT_EQ(storage.ReadPage(1)->ReadInt32(4), 99);
  EXPECT_EQ(storage.ReadPage(7)->ReadInt32(0), 7);
}

TEST_F(PageManagerTest, EncryptedStoragesNeedTheirKey) {
  TqwCryptor right, wrong;
  right.SetEncryptionMethod(emRijndael);
  right.SetKey(u"titok");
  right.Initialize();
  wrong.SetEncryptionMethod(emRijndael);
  wrong.SetKey(u"más");
  wrong.Initialize();
  {
    auto storage = Create(u"e", 8192, &right);
    auto site = storage->NewPage(0);
    site->WriteWPAnsiString(0, "secret text");
    storage->Flush();
    std::vector<uint8_t> bytes = FileBytes("e");
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("secret"), std::end("secret") - 1),
              bytes.end());
    EXPECT_THROW(Open(u"e", false, &wrong), EBdxPMStorageAccessDenied);
    EXPECT_THROW(Open(u"e", false, nullptr), EBdxPMStorageAccessDenied);
  }
  EXPECT_EQ(Open(u"e", false, &right)->ReadPage(0)->ReadWPAnsiString(0), "secret text");
  std::string garbled(11, '\0');
  Open(u"e", false, &wrong)->ReadPage(0)->CopyTo(2, garbled.data(), 0, 11);
  EXPECT_NE(garbled, "secret text");
}

TEST_F(PageManagerTest, StoragesOverLogicalFilesOfAContainer) {
  TqwCompoundFileIntf container(Utf8ToUtf16(dir / "db.bdxd"));
  container.NewFile();
  container.Open();
  TqwCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"kulcs");
  cryptor.Initialize();
  const TqwCryptor* methods[] = {nullptr, &cryptor};
  for (const TqwCryptor* method : methods) {
    std::u16string name = method ? u"secret.bdxt" : u"plain.bdxt";
    {
      TBdxClientStorage storage(manager, container, 1, method);
      storage.FName = name;
      storage.SetPageSize(16384);
      storage.NewStorage();
      for (int32_t page = 0; page < 5; ++page) storage.NewPage(page)->WriteInt32(16380, page * 3);
      storage.Flush();
    }
    TBdxClientStorage again(manager, container, 1, method);
    again.FName = name;
    again.SetPageSize(16384);
    again.Open(true, false);
    EXPECT_EQ(again.GetPageCount(), 5);
    EXPECT_EQ(again.Size(), 10 * 8192);
    for (int32_t page = 0; page < 5; ++page)
      EXPECT_EQ(again.ReadPage(page)->ReadInt32(16380), page * 3);
  }
  container.Close();
}

TEST_F(PageManagerTest, FileSystemRegistry) {
  EXPECT_EQ(manager.AddFileSystem(u"db", std::make_unique<TqwOSFileSystem>(u"/x")), 1);
  EXPECT_EQ(manager.AddFileSystem(u"db", std::make_unique<TqwOSFileSystem>(u"/y")), 0);
  TqwFileSystem* registered = manager.GetFileSystem(u"db");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->GetBaseDirectory(), u"/x");
  EXPECT_EQ(manager.GetFileSystem(u"other"), nullptr);
  manager.ReleaseFileSystem(registered);
  EXPECT_EQ(manager.GetFileSystem(u"db"), nullptr);
  TqwOSFileSystem stranger(u"/z");
  try {
    manager.ReleaseFileSystem(&stranger);
    FAIL();
  } catch (const EBdxPageManager& error) {
    EXPECT_STREQ(error.what(), "Releasing file system: File system \"/z\" not fond");
  }
}

// A write that fails or writes only part of a tile is an error, and every tile not yet
// written stays modified for the next flush.
TEST_F(PageManagerTest, FailedAndShortWritesKeepTilesModified) {
  auto faults = std::make_shared<TqwFaultFileSystem>(
      std::make_shared<TqwOSFileSystem>(Utf8ToUtf16(dir.Path().string())));
  for (auto kind :
       {TqwFaultFileSystem::TqwFaultKind::Short, TqwFaultFileSystem::TqwFaultKind::Fail}) {
    std::u16string name = kind == TqwFaultFileSystem::TqwFaultKind::Short ? u"short" : u"fail";
    {
      TBdxClientStorage storage(manager, *faults, 1);
      storage.FName = name;
      storage.SetPageSize(8192);
      storage.NewStorage();
      for (int32_t page = 0; page < 3; ++page) {
        auto site = storage.NewPage(page);
        site->WriteInt32(100, page + 1);
      }
      // The size change is write point 1; the three adjacent tiles go out in one write,
      // point 2, which fails.
      faults->FailAt(2, qwError::DiskFull, kind, false);
      try {
        storage.Flush();
        ADD_FAILURE() << "a failed tile write was reported as success";
      } catch (const EBdxPageManager& error) {
        EXPECT_STREQ(error.what(), "Saving tile: Cannot write tile to storage");
      }
      EXPECT_EQ(faults->Injected(), 1);
      storage.Flush();  // the disk has room again
    }
    auto again = Open(name);
    for (int32_t page = 0; page < 3; ++page)
      EXPECT_EQ(again->ReadPage(page)->ReadInt32(100), page + 1);
  }
  // A size change that fails is an error as well.
  TBdxClientStorage storage(manager, *faults, 1);
  storage.FName = u"size";
  storage.NewStorage();
  storage.NewPage(0)->Modify();
  faults->FailAt(1, qwError::DiskFull, TqwFaultFileSystem::TqwFaultKind::Fail, false);
  EXPECT_THROW(storage.Flush(), Exception);
  faults->Heal();
}

// Two page managers stand for two processes. A flush that changed nothing leaves the file
// as another process grew it; one that shrank the storage still cuts the file.
TEST_F(PageManagerTest, AFlushKeepsTheSizeAnotherProcessGaveTheFile) {
  {
    auto created = Create(u"s", 8192);
    created->NewPage(0)->WriteInt32(0, 1);
    created->Flush();
  }
  auto mine = Open(u"s");
  TBdxPageManager other;
  other.RegisterClient(1, 40960);
  TBdxClientStorage theirs(other, fs, 1);
  theirs.FName = u"s";
  theirs.Open(false, false);
  theirs.NewPage(2)->WriteInt32(0, 42);
  theirs.Flush();
  ASSERT_EQ(FileBytes("s").size(), 3u * 8192);

  mine->Flush();
  EXPECT_EQ(FileBytes("s").size(), 3u * 8192);
  mine->Invalidate();
  EXPECT_EQ(mine->ReadPage(2)->ReadInt32(0), 42);
  mine->SetPageCount(2);
  mine->Flush();
  EXPECT_EQ(FileBytes("s").size(), 2u * 8192);
}

// Reopening a storage to refresh its directory keeps the modes it was opened with.
TEST_F(PageManagerTest, UpdateDirReopensWithTheOriginalModes) {
  Create(u"excl", 8192)->Flush();
  auto storage = Open(u"excl", true);
  storage->UpdateDir();
  TqwOSFileSystem other(Utf8ToUtf16(dir.Path().string()));
  EXPECT_LT(other.OpenFile(u"excl", qwMode::Read | qwMode::ShareDenyNone), 0);
  EXPECT_EQ(other.GetLastError(), qwError::SharingViolation);
}

// A file system that cannot tell a file's size: the storage is not taken as empty.
TEST_F(PageManagerTest, AnUnknownFileSizeIsAnError) {
  {
    auto created = Create(u"sized", 8192);
    created->NewPage(0)->WriteInt32(0, 7);
    created->Flush();
  }
  struct NoSize : TqwFaultFileSystem {
    using TqwFaultFileSystem::TqwFaultFileSystem;
    bool Fails = true;
    int64_t GetFileSize(TqwHandle Handle) override {
      return Fails ? -1 : TqwFaultFileSystem::GetFileSize(Handle);
    }
  } noSize(std::make_shared<TqwOSFileSystem>(Utf8ToUtf16(dir.Path().string())));
  TBdxClientStorage storage(manager, noSize, 1);
  storage.FName = u"sized";
  try {
    storage.Open(false, false);
    ADD_FAILURE() << "a storage of unknown size was opened";
  } catch (const EBdxPageManager& error) {
    EXPECT_STREQ(error.what(),
                 "Reading storage size: Cannot determine the size of storage \"sized\"");
  }
  EXPECT_FALSE(storage.IsOpen());
  noSize.Fails = false;
  storage.Open(false, false);  // the failed open left no handle behind that shares the file
  EXPECT_EQ(storage.GetPageCount(), 1);
}

}  // namespace
}  // namespace brindex
