// The single-file container: its byte layout, files and directories, tile chains, the
// FAT past tile 0, the free list, handles and locks, checks, compress and export, and the
// lock protocol between real processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ContainerFiles.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwFaultFileSystem.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Reads a host file's bytes directly, bypassing the container code.
std::vector<uint8_t> ReadOSFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes value at offset in TqwMemory::WriteInt32's byte order, to plant damage in a closed
// container. Opening with in as well as out keeps the file's other bytes instead of truncating it.
void PatchInt32(const std::string& path, int64_t offset, int32_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t raw[4];
  TqwMemory::WriteInt32(raw, 0, value);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(raw), 4);
}

// The same for an 8-byte value, such as an entry's size field.
void PatchInt64(const std::string& path, int64_t offset, int64_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t raw[8];
  TqwMemory::WriteInt64(raw, 0, value);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(raw), 8);
}

// Byte i is seed + 7*i + i/251, cut to 8 bits. Different seeds give different contents, so one
// file's bytes never pass for another's.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return data;
}

class CompoundFileTest : public ::testing::Test {
 protected:
  // Every test starts with a new, empty container at dir/Data.bdxd.
  CompoundFileTest() : path(dir / "Data.bdxd") { MakeContainer(path); }

  static void MakeContainer(const std::string& file) {
    TqwCompoundFileIntf cf(Utf8ToUtf16(file));
    cf.NewFile();
  }

  // Sharing is set before Open, since the interface refuses the change once it is open.
  std::unique_ptr<TqwCompoundFileIntf> OpenContainer(bool shared = true) {
    auto cf = std::make_unique<TqwCompoundFileIntf>(Utf8ToUtf16(path));
    cf->SetSharedAccess(shared);
    cf->Open();
    return cf;
  }

  // Creates or replaces name. The write must report the full size, and nothing is written for
  // empty data.
  static void Put(TqwCompoundFileIntf& cf, const std::u16string& name,
                  const std::vector<uint8_t>& data) {
    TqwHandle handle = cf.CreateFile(name);
    ASSERT_GE(handle, 32) << cf.GetLastError();
    if (!data.empty()) {
      ASSERT_EQ(cf.FileWrite(handle, 0, data.data(), static_cast<int32_t>(data.size())),
                static_cast<int32_t>(data.size()));
    }
    cf.CloseFile(handle);
  }

  static std::vector<uint8_t> Get(TqwCompoundFileIntf& cf, const std::u16string& name) {
    return testing::ReadWholeFile(cf, name);
  }

  // Follows the tiles from the file's first tile through GetSuccessorPage until a negative number,
  // so a file with no tile yet gives an empty list.
  static std::vector<int32_t> Chain(TqwCompoundFileIntf& cf, const std::u16string& name) {
    std::vector<int32_t> tiles;
    for (int32_t tile = cf.GetFirstPageNo(name); tile >= 0; tile = cf.GetSuccessorPage(tile)) {
      tiles.push_back(tile);
    }
    return tiles;
  }

  // Lists the names matching pattern in the order found, then closes the search.
  static std::vector<std::u16string> List(TqwCompoundFileIntf& cf, const std::u16string& pattern) {
    std::vector<std::u16string> names;
    TqwFindFileRec rec;
    for (bool found = cf.FindFirstFile(pattern, qwAttr::AnyFile, rec); found;
         found = cf.FindNextFile(rec)) {
      names.push_back(rec.Name);
    }
    cf.FindFileClose(rec);
    return names;
  }

  // Checks the closed container through an interface of its own that is never opened. The count
  // PerformCheck returns must equal the number of defects it reported.
  std::vector<std::string> Defects() {
    std::vector<std::string> defects;
    TqwCompoundFileIntf cf(Utf8ToUtf16(path));
    int count = cf.PerformCheck([&](const std::string& owner, const std::string& message) {
      defects.push_back(owner + ": " + message);
    });
    EXPECT_EQ(count, static_cast<int>(defects.size()));
    return defects;
  }

  TempDir dir;
  std::string path;
};

TEST_F(CompoundFileTest, FreshContainerLayout) {
  std::vector<uint8_t> bytes = ReadOSFile(path);
  // 8301 bytes are tile 0 plus the one 109-byte entry written into tile 1, though the header
  // already counts 2 tiles.
  ASSERT_EQ(bytes.size(), 8301u);
  const uint8_t* data = bytes.data();
  EXPECT_EQ(data[0], 0x81);
  EXPECT_EQ(data[1], 0x75);
  EXPECT_EQ(data[2], 0xE4);
  EXPECT_EQ(data[3], 0x39);
  EXPECT_EQ(TqwMemory::ReadInt32(data, 4), 1);
  EXPECT_EQ(TqwMemory::ReadInt32(data, 8), 8192);
  EXPECT_EQ(TqwMemory::ReadInt32(data, 12), 2);
  EXPECT_EQ(TqwMemory::ReadInt32(data, 16), 109);
  // 0x80000000 is the bit pattern of INT32_MIN, the value GetFreeListPage reports for an empty
  // free list.
  EXPECT_EQ(TqwMemory::ReadUInt32(data, 20), 0x80000000u);
  EXPECT_EQ(TqwMemory::ReadInt32(data, 24), 0);
  // The header ends at byte 28; from there up to the FAT at byte 1024 every byte is zero.
  for (int i = 28; i < 1024; ++i) ASSERT_EQ(data[i], 0) << i;
  // The FAT starts at 1024 with 4 bytes per tile, and tiles 0 and 1 each end their chain with -1.
  EXPECT_EQ(TqwMemory::ReadInt32(data, 1024), -1);
  EXPECT_EQ(TqwMemory::ReadInt32(data, 1028), -1);
  // Tile 1 begins with the root's first entry, still free. Its fields are the name at 0, flags at
  // 80, an 8-byte size at 81 and the start tile at 105, 109 bytes in all.
  EXPECT_EQ(data[8192], 0);                               // empty name
  EXPECT_EQ(data[8192 + 80], 0);                          // flags
  EXPECT_EQ(TqwMemory::ReadInt64(data, 8192 + 81), 0);    // size
  EXPECT_EQ(TqwMemory::ReadInt32(data, 8192 + 105), -1);  // start tile

  auto cf = OpenContainer();
  EXPECT_EQ(cf->GetPageSize(), 8192);
  EXPECT_EQ(cf->GetPageCount(), 2);
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  EXPECT_TRUE(List(*cf, u"*").empty());
  EXPECT_TRUE(cf->DirectoryExists(u"\\"));
  // The open interface holds the file, so the check cannot open it.
  EXPECT_THROW(Defects(), EInOutError) << "the check opens the file exclusively";
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, IsCompoundFile) {
  EXPECT_TRUE(TqwCompoundFileIntf::IsCompoundFile(Utf8ToUtf16(path)));
  // A file that does not exist counts as a compound file; an empty or foreign one does not.
  EXPECT_TRUE(TqwCompoundFileIntf::IsCompoundFile(Utf8ToUtf16(dir / "missing.bdxd")));
  std::ofstream(dir / "empty.bin");
  std::ofstream(dir / "foreign.bin") << "hello world";
  EXPECT_FALSE(TqwCompoundFileIntf::IsCompoundFile(Utf8ToUtf16(dir / "empty.bin")));
  EXPECT_FALSE(TqwCompoundFileIntf::IsCompoundFile(Utf8ToUtf16(dir / "foreign.bin")));
}

TEST_F(CompoundFileTest, OpenRefusesWhatIsNoContainer) {
  // 9000 bytes, more than a tile, with no valid header.
  std::ofstream(dir / "foreign.bdxd") << std::string(9000, 'x');
  struct Case {
    std::string file;
    std::string message;
  };
  MakeContainer(dir / "v2.bdxd");
  PatchInt32(dir / "v2.bdxd", 4, 2);
  MakeContainer(dir / "huge-root.bdxd");  // a root directory larger than the file
  // The root directory's size field is set to 0x7FFFFF00 bytes, far beyond the file's end.
  PatchInt32(dir / "huge-root.bdxd", qwCF::kOffRootDirSize, 0x7FFFFF00);
  // Each case pairs a file with the exact message Open must throw.
  const std::vector<Case> cases = {
      {dir / "huge-root.bdxd",
       "File " + dir / "huge-root.bdxd" + " is not a valid quenwire Compound file."},
      {dir / "missing.bdxd", "Cannot open file " + dir / "missing.bdxd" + "."},
      {dir / "foreign.bdxd",
       "File " + dir / "foreign.bdxd" + " is not a valid quenwire Compound file."},
      {dir / "v2.bdxd",
       "Do not support quenwire Compound file version 2 (" + dir / "v2.bdxd" + ")."},
  };
  for (const Case& c : cases) {
    TqwCompoundFileIntf cf(Utf8ToUtf16(c.file));
    try {
      cf.Open();
      ADD_FAILURE() << c.file << " opened";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
    // A failed Open leaves the interface closed.
    EXPECT_FALSE(cf.IsOpen());
  }
}

// A subdirectory's entry that claims more bytes than the file holds is damage, found when
// the directory is first used.
TEST_F(CompoundFileTest, DirectoryLargerThanTheFileIsRefused) {
  {
    auto cf = OpenContainer();
    ASSERT_TRUE(cf->CreateDir(u"sub"));
    Put(*cf, u"sub\f", {1, 2, 3});
  }
  // The root's first entry, the one CreateDir made for sub, now claims 2^31 bytes, more than the
  // file holds.
  PatchInt64(path, qwCF::kTileSize + qwCF::kOffEntrySize, int64_t{1} << 31);
  auto cf = OpenContainer();
  // Opening the container still works; the damage is found only when the path leads into sub.
  EXPECT_THROW(cf->OpenFile(u"sub\\f", 0), EInOutError);
}

TEST_F(CompoundFileTest, ReadWriteAtTheEnds) {
  auto cf = OpenContainer();
  TqwHandle handle = cf->CreateFile(u"a.bin");
  // The first handle issued is 32.
  ASSERT_EQ(handle, 32);
  std::vector<uint8_t> data = Pattern(8192, 1);
  ASSERT_EQ(cf->FileWrite(handle, 0, data.data(), 8192), 8192);
  // The written tile stays in memory until the file grows past it or is flushed.
  EXPECT_EQ(cf->GetFirstPageNo(u"a.bin"), -1) << "a new tile is numbered when it is written";
  uint8_t byte = 0;
  EXPECT_EQ(cf->FileRead(handle, 8192, &byte, 1), 0);   // at the end
  // Writing past the end writes 0 bytes, so a file never gets holes.
  EXPECT_EQ(cf->FileWrite(handle, 8193, &byte, 1), 0);  // beyond the end: no holes
  EXPECT_EQ(cf->GetFileSize(handle), 8192);
  // Growing into a second tile sends the full first one to disk, as tile 2, the first tile after 0
  // and 1.
  EXPECT_EQ(cf->FileWrite(handle, 8192, &byte, 1), 1);  // exactly at the end: a new tile
  EXPECT_EQ(cf->GetFileSize(handle), 8193);
  EXPECT_EQ(Chain(*cf, u"a.bin"), std::vector<int32_t>{2}) << "the full tile went to the disk";
  EXPECT_TRUE(cf->EndOfFile(handle, 8193));
  EXPECT_FALSE(cf->EndOfFile(handle, 8192));
  cf->CloseFile(handle);
  // Closing the handle flushes the one-byte second tile as tile 3.
  EXPECT_EQ(Chain(*cf, u"a.bin"), (std::vector<int32_t>{2, 3}));
  cf->Close();

  cf = OpenContainer();
  // The file is found under a name in another ASCII case.
  std::vector<uint8_t> back = Get(*cf, u"A.BIN");
  ASSERT_EQ(back.size(), 8193u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, NamesAndPatterns) {
  auto cf = OpenContainer();
  // 100 characters, more than an entry keeps.
  std::u16string longName(100, u'n');
  Put(*cf, longName, {1});
  Put(*cf, u"Alpha.bdxt", {2});
  Put(*cf, u"\u00e9kezet.txt", {3});  // é, not an ASCII letter
  ASSERT_TRUE(cf->CreateDir(u"sub"));
  Put(*cf, u"sub\\inner.bin", {4});
  Put(*cf, u"\\sub\\second.bin", {5});

  // The listing shows the long name cut to 79 characters. Once a pattern has a star, the part
  // after it does not narrow the result: "*x" lists every root entry, and "*.whatever" lists every
  // entry of sub.
  EXPECT_EQ(List(*cf, u"*x"), (std::vector<std::u16string>{std::u16string(79, u'n'), u"Alpha.bdxt",
                                                           u"\u00e9kezet.txt", u"sub"}));
  EXPECT_EQ(List(*cf, u"\\sub\\*.whatever"),
            (std::vector<std::u16string>{u"inner.bin", u"second.bin"}));
  EXPECT_EQ(List(*cf, u"ALPHA.BDXT"), (std::vector<std::u16string>{u"Alpha.bdxt"}));
  EXPECT_TRUE(List(*cf, u"\u00c9KEZET.TXT").empty());  // É vs é: only ASCII folds
  // Characters after the 79th are ignored on lookup and ASCII case is folded, so 79 capital N plus
  // anything finds the long file.
  EXPECT_EQ(Get(*cf, std::u16string(79, u'N') + u"ignored"), std::vector<uint8_t>{1});
  EXPECT_EQ(Get(*cf, u"SUB\\INNER.BIN"), std::vector<uint8_t>{4});

  TqwFindFileRec rec;
  EXPECT_FALSE(cf->FindFirstFile(u"nodir\\*", qwAttr::AnyFile, rec));
  EXPECT_EQ(cf->GetLastError(), 3u);
  ASSERT_TRUE(cf->FindFirstFile(u"sub", qwAttr::AnyFile, rec));
  EXPECT_EQ(rec.Attr, qwAttr::Directory);
  // A directory's size is that of its entries: 2 entries of 109 bytes.
  EXPECT_EQ(rec.Size, 2 * 109);
  EXPECT_NE(rec.Time, 0);
  EXPECT_TRUE(cf->FileExists(u"\\sub\\inner.bin"));
  // FileExists is false for a directory, and DirectoryExists accepts a trailing backslash.
  EXPECT_FALSE(cf->FileExists(u"sub"));
  EXPECT_TRUE(cf->DirectoryExists(u"sub\\"));
  // A plain name gets the root's backslash in front; a name with a directory part is returned
  // unchanged.
  EXPECT_EQ(cf->ExpandFileName(u"x.bdxt"), u"\\x.bdxt");
  EXPECT_EQ(cf->ExpandFileName(u"d\\x.bdxt"), u"d\\x.bdxt");
  EXPECT_THROW(cf->OpenFile(u"c:x", 0), EInOutError);  // "c:" is no directory name
}

TEST_F(CompoundFileTest, DirectoryOperationsAndErrorCodes) {
  auto cf = OpenContainer();
  ASSERT_TRUE(cf->CreateDir(u"d"));
  Put(*cf, u"d\\f", {1, 2, 3});
  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t code;
  };
  // Each call must fail and leave the given code, which GetLastError returns once and then resets
  // to 0.
  const std::vector<Case> cases = {
      {"existing dir", [&] { return cf->CreateDir(u"d\\"); }, 183},
      {"dir in missing dir", [&] { return cf->CreateDir(u"x\\y"); }, 3},
      {"file in missing dir", [&] { return cf->CreateFile(u"x\\y") >= 0; }, 3},
      {"open missing", [&] { return cf->OpenFile(u"nothing", 0) >= 0; }, 2},
      {"open a directory", [&] { return cf->OpenFile(u"d", 0) >= 0; }, 2},
      {"remove non-empty dir", [&] { return cf->RemoveDir(u"d"); }, 2},
      {"remove the root", [&] { return cf->RemoveDir(u"\\"); }, 2},
      {"delete missing", [&] { return cf->DeleteFile(u"d\\nothing"); }, 2},
      {"rename across dirs", [&] { return cf->RenameFile(u"d\\f", u"f"); }, 1},
      {"rename missing", [&] { return cf->RenameFile(u"d\\g", u"d\\h"); }, 2},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(cf->GetLastError(), c.code) << c.what;
    EXPECT_EQ(cf->GetLastError(), 0u) << "GetLastError resets";
  }
  Put(*cf, u"d\\g", {9});
  // "G" differs from the existing "g" only in ASCII case, so it counts as the same name.
  EXPECT_FALSE(cf->RenameFile(u"d\\f", u"d\\G"));
  EXPECT_EQ(cf->GetLastError(), 183u) << "a second entry of one name is refused";
  EXPECT_TRUE(cf->RenameFile(u"d\\f", u"d\\renamed"));
  EXPECT_EQ(Get(*cf, u"d\\renamed"), (std::vector<uint8_t>{1, 2, 3}));

  // Open files cannot be replaced, deleted or renamed.
  TqwHandle open = cf->OpenFile(u"d\\renamed", 0);
  EXPECT_LT(cf->CreateFile(u"d\\renamed"), 0);
  EXPECT_EQ(cf->GetLastError(), 32u);
  EXPECT_FALSE(cf->DeleteFile(u"d\\renamed"));
  EXPECT_EQ(cf->GetLastError(), 32u);
  EXPECT_FALSE(cf->RenameFile(u"d\\renamed", u"d\\other"));
  EXPECT_EQ(cf->GetLastError(), 32u);
  cf->CloseFile(open);

  EXPECT_TRUE(cf->DeleteFile(u"d\\renamed"));
  EXPECT_TRUE(cf->DeleteFile(u"d\\g"));
  // After the two deletes, d holds two free entries with empty names. The pattern "d\", empty
  // after the backslash, matches exactly those.
  EXPECT_EQ(List(*cf, u"d\\"), (std::vector<std::u16string>{u"", u""}))
      << "the empty pattern finds the free entries";
  // Free entries do not stop d from being removed.
  EXPECT_TRUE(cf->RemoveDir(u"d\\"));
  EXPECT_FALSE(cf->DirectoryExists(u"d"));
  // The freed root entry is reused by the next new entry.
  Put(*cf, u"again", {7});
  TqwFindFileRec rec;
  ASSERT_TRUE(cf->FindFirstFile(u"again", 0, rec));
  // d was the root's first entry, index 0. Removing it freed that entry, and the new file takes it
  // again.
  EXPECT_EQ(rec.DirIndex, 0);
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, HandlesAndClosedContainer) {
  auto cf = OpenContainer();
  TqwHandle first = cf->CreateFile(u"a");
  TqwHandle second = cf->CreateFile(u"b");
  EXPECT_EQ(first, 32);
  EXPECT_EQ(second, 33);
  cf->CloseFile(first);
  // Handle numbers only grow, even after a close.
  EXPECT_EQ(cf->OpenFile(u"a", 0), 34) << "handles are not reused";
  uint8_t byte = 0;
  // first is closed, 31 is below the first handle, 35 has not been issued, and -1 is negative.
  // Each fails in every call with code 6.
  for (TqwHandle invalid : {first, 31, 35, -1}) {
    EXPECT_EQ(cf->FileRead(invalid, 0, &byte, 1), -1);
    EXPECT_EQ(cf->GetLastError(), 6u);
    EXPECT_EQ(cf->GetFileSize(invalid), -1);
    EXPECT_TRUE(cf->EndOfFile(invalid, 0));
    EXPECT_EQ(cf->LockFile(invalid, 0, 1, false), -1);
  }
  cf->Close();
  EXPECT_FALSE(cf->IsOpen());
  try {
    cf->OpenFile(u"a", 0);
    ADD_FAILURE();
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Compound file \"" + path + "\" not open.");
  }
  // Read-only mode must be set before Open.
  cf->SetReadOnly(true);
  cf->Open();
  EXPECT_EQ(cf->FileMode(), 0x40u);
  try {
    // In read-only mode CreateFile throws instead of returning an error.
    cf->CreateFile(u"c");
    ADD_FAILURE();
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Compound file \"" + path + "\" not open for writing.");
  }
  // Sharing cannot be changed while the container is open.
  EXPECT_THROW(cf->SetSharedAccess(false), EInOutError);
}

TEST_F(CompoundFileTest, LogicalLocksBetweenClients) {
  auto a = OpenContainer();
  auto b = OpenContainer();  // shares a's implementation
  try {
    // Ending a lock that was never taken throws, for reading and for writing alike.
    a->EndRead();
    ADD_FAILURE();
  } catch (const EqwCompoundFileError& error) {
    EXPECT_EQ(std::string(error.what()), "EndRead without BeginRead called.");
  }
  EXPECT_THROW(a->EndWrite(), EqwCompoundFileError);

  ASSERT_TRUE(a->BeginRead());
  // a's read lock is the only one, so a may take the write lock.
  EXPECT_TRUE(a->BeginWrite()) << "the only reader may write";
  EXPECT_TRUE(a->BeginRead()) << "locks of one client nest";
  EXPECT_FALSE(b->BeginWrite());
  EXPECT_FALSE(b->BeginRead()) << "a writer excludes other clients";
  // a now holds one of its two read locks. The end calls need not come in reverse order of the
  // begins.
  a->EndRead();
  a->EndWrite();
  EXPECT_TRUE(b->BeginRead());
  // a still holds one read lock, and with b reading too, neither may write.
  EXPECT_FALSE(a->BeginWrite()) << "another client reads";
  TqwHandle handle = b->CreateFile(u"x");
  // b cannot get the write lock, because a's remaining read lock is still held.
  EXPECT_LT(handle, 0) << "creating needs the write lock";
  EXPECT_EQ(b->GetLastError(), 32u);
  b->EndRead();
  // With b's lock gone, a is the only reader again and may create. The EndRead after it ends a's
  // last read lock.
  EXPECT_GE(a->CreateFile(u"x"), 32);
  a->EndRead();
}

TEST_F(CompoundFileTest, ThreadsWaitForTheLockHolder) {
  auto a = OpenContainer();
  auto b = OpenContainer();
  Put(*a, u"shared", {1});
  ASSERT_TRUE(a->BeginWrite());
  std::atomic<bool> done{false};
  std::vector<uint8_t> seen;
  // b's read waits on a's write lock. The 100 ms pause below makes that wait visible before a
  // writes.
  std::thread reader([&] {
    seen = Get(*b, u"shared");  // waits until a has ended its locks
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  TqwHandle handle = a->OpenFile(u"shared", 0);
  uint8_t two = 2;
  a->FileWrite(handle, 0, &two, 1);
  a->CloseFile(handle);
  a->EndWrite();
  reader.join();
  // The reader sees the byte a wrote under the lock, not the one before it.
  EXPECT_EQ(seen, std::vector<uint8_t>{2});
}

// Put's CloseFile runs while the write lock is held, and the file's tiles must still survive close
// and reopen.
TEST_F(CompoundFileTest, ClosingTheLastHandleUnderAWriteLockKeepsTheTiles) {
  auto cf = OpenContainer();
  ASSERT_TRUE(cf->BeginWrite());
  std::vector<uint8_t> data = Pattern(20000, 3);
  Put(*cf, u"kept", data);
  cf->EndWrite();
  cf->Close();
  cf = OpenContainer();
  EXPECT_EQ(Get(*cf, u"kept"), data);
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, FreeListReuseAndTrimming) {
  auto cf = OpenContainer();
  Put(*cf, u"a", Pattern(16384, 1));  // tiles 2, 3
  Put(*cf, u"b", Pattern(16384, 2));  // tiles 4, 5
  Put(*cf, u"c", Pattern(16384, 3));  // tiles 6, 7
  EXPECT_EQ(Chain(*cf, u"b"), (std::vector<int32_t>{4, 5}));
  // Tiles 0 and 1 plus six data tiles.
  EXPECT_EQ(cf->GetPageCount(), 8);

  // a's tiles 2 and 3 go to the free list. They lie below b and c, so the container keeps its 8
  // tiles.
  ASSERT_TRUE(cf->DeleteFile(u"a"));
  EXPECT_EQ(cf->GetFreeListPage(), 2);
  EXPECT_EQ(cf->GetFreePagesCount(), 2);
  EXPECT_EQ(cf->GetSuccessorPage(2), 3);
  EXPECT_EQ(cf->GetPageCount(), 8);

  Put(*cf, u"d", Pattern(8192, 4));  // the free list's head
  EXPECT_EQ(Chain(*cf, u"d"), std::vector<int32_t>{2});
  // With tile 2 taken, tile 3 heads the free list.
  EXPECT_EQ(cf->GetFreeListPage(), 3);

  // Deleting the highest tiles trims them, then every free tile that becomes the highest.
  ASSERT_TRUE(cf->DeleteFile(u"b"));
  // b's tiles 4 and 5 join 3 on the free list. Nothing is trimmed, since c lies above them.
  EXPECT_EQ(cf->GetFreePagesCount(), 3);
  ASSERT_TRUE(cf->DeleteFile(u"c"));
  // c's tiles 6 and 7 are the highest and go. Then 5, 4 and 3, each free and highest in turn, go
  // too, leaving tiles 0...2.
  EXPECT_EQ(cf->GetPageCount(), 3);
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  EXPECT_EQ(cf->GetFreeListPage(), INT32_MIN);
  EXPECT_EQ(std::filesystem::file_size(path), 3u * 8192);
  EXPECT_EQ(Get(*cf, u"d"), Pattern(8192, 4));
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, ResizingCutsAndGrowsChains) {
  auto cf = OpenContainer();
  // 24576 bytes in tiles 2, 3 and 4.
  Put(*cf, u"x", Pattern(3 * 8192, 5));
  TqwHandle handle = cf->OpenFile(u"x", 0);
  // 8202 bytes need two tiles, so tile 4 is cut and the container shrinks to 4 tiles.
  cf->SetFileSize(handle, 8192 + 10);
  EXPECT_EQ(cf->GetFileSize(handle), 8192 + 10);
  EXPECT_EQ(Chain(*cf, u"x"), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(cf->GetPageCount(), 4);
  // Growing to 5 tiles appends 4, 5 and 6 to the chain, and the container then holds 7 tiles.
  cf->SetFileSize(handle, 5 * 8192);
  EXPECT_EQ(Chain(*cf, u"x"), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(std::filesystem::file_size(path), 7u * 8192);
  std::vector<uint8_t> head(8192 + 10);
  // The bytes the cut kept are unchanged after the growth.
  EXPECT_EQ(cf->FileRead(handle, 0, head.data(), 8192 + 10), 8192 + 10);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), Pattern(3 * 8192, 5).begin()));
  // Size 0 removes every tile of the file, leaving only tiles 0 and 1.
  cf->SetFileSize(handle, 0);
  EXPECT_EQ(cf->GetFirstPageNo(u"x"), -1);
  EXPECT_EQ(cf->GetPageCount(), 2);
  EXPECT_EQ(std::filesystem::file_size(path), 2u * 8192);
  cf->CloseFile(handle);
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, InterleavedWritesInterleaveChains) {
  auto cf = OpenContainer();
  TqwHandle a = cf->CreateFile(u"a");
  TqwHandle b = cf->CreateFile(u"b");
  std::vector<uint8_t> tile = Pattern(8192, 9);
  // The two files grow in turn, one full tile each.
  for (int i = 0; i < 3; ++i) {
    cf->FileWrite(a, i * 8192, tile.data(), 8192);
    cf->FileWrite(b, i * 8192, tile.data(), 8192);
  }
  cf->CloseFile(a);
  cf->CloseFile(b);
  // A tile gets its number when the file grows into the next one (or at the flush).
  EXPECT_EQ(Chain(*cf, u"a"), (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(Chain(*cf, u"b"), (std::vector<int32_t>{3, 5, 7}));
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, FatGrowsPastTileZero) {
  auto cf = OpenContainer();
  // 1900 tiles, more than tile 0's 1792 FAT entries, which are (8192 - 1024) / 4.
  const int tiles = 1900;
  std::vector<uint8_t> data = Pattern(size_t{tiles} * 8192, 7);
  Put(*cf, u"big", data);
  // Tile 0 holds the entries of tiles 0...1791. Allocating tile 1791 leaves no room for
  // the entry after it, so tile 1791 continues the master file; data goes on at 1792.
  EXPECT_EQ(cf->GetSuccessorPage(0), 1791);
  EXPECT_EQ(cf->GetSuccessorPage(1791), -1);
  std::vector<int32_t> chain = Chain(*cf, u"big");
  ASSERT_EQ(chain.size(), size_t{tiles});
  // Data fills tiles 2...1790 at chain positions 0...1788, skips 1791, and goes on at 1792.
  EXPECT_EQ(chain[1788], 1790);
  EXPECT_EQ(chain[1789], 1792);
  // 1900 data tiles, plus tiles 0 and 1, plus the FAT's tile 1791.
  EXPECT_EQ(cf->GetPageCount(), tiles + 3);
  cf->Close();
  cf = OpenContainer();
  EXPECT_EQ(Get(*cf, u"big"), data);
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

// Deleting what made the FAT grow gives the master file's extra tile back with the rest,
// so that the check finds the master file's size and chain in step, then and after the
// FAT grew again.
TEST_F(CompoundFileTest, FatShrinksWithTheContainer) {
  // 20,000,000 bytes take 2442 tiles and 30,000,000 take 3663, both past the 1792 entries of tile
  // 0.
  for (int32_t size : {20'000'000, 30'000'000}) {
    auto cf = OpenContainer();
    Put(*cf, u"big", Pattern(static_cast<size_t>(size), 3));
    EXPECT_GE(cf->GetSuccessorPage(0), 0);
    cf->Close();
    EXPECT_TRUE(Defects().empty()) << size;
    cf = OpenContainer();
    ASSERT_TRUE(cf->DeleteFile(u"big"));
    // With the big file gone, the container is back to tiles 0 and 1, and the master file again
    // has no tile after 0.
    EXPECT_EQ(cf->GetPageCount(), 2);
    EXPECT_EQ(cf->GetSuccessorPage(0), -1);
    cf->Close();
    EXPECT_TRUE(Defects().empty()) << size;
  }
  auto cf = OpenContainer();
  // small's tile lies above big's tiles, so deleting big cannot trim them, and the check must
  // still pass.
  Put(*cf, u"big", Pattern(20'000'000, 5));
  Put(*cf, u"small", Pattern(100, 4));
  ASSERT_TRUE(cf->DeleteFile(u"big"));
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, CheckReportsDamage) {
  {
    auto cf = OpenContainer();
    Put(*cf, u"one", Pattern(8192, 1));   // tile 2
    Put(*cf, u"two", Pattern(20000, 2));  // tiles 3, 4, 5
    Put(*cf, u"three", Pattern(100, 3));  // tile 6
  }
  // Entries lie 109 bytes apart in tile 1, in the order the files were created.
  const int64_t entry0 = 8192;  // root entries: one, two, three
  const int64_t entry1 = entry0 + 109;
  const int64_t entry2 = entry1 + 109;
  std::string clean = dir / "clean.bdxd";
  std::filesystem::copy_file(path, clean);
  // Each case damages the file, compares the report, then puts the clean copy back.
  auto restore = [&] {
    std::filesystem::copy_file(clean, path, std::filesystem::copy_options::overwrite_existing);
  };

  // one's size field claims a byte more than its single tile.
  PatchInt64(path, entry0 + 81, 8193);
  EXPECT_EQ(Defects(), std::vector<std::string>{
                           "\\one: File size is different for directory (8193) and FAT (8192)."});
  restore();
  // The FAT entry of tile 5, two's last tile, now points at 6. two's chain has 4 tiles (32768
  // bytes) and ends in three's start tile.
  PatchInt32(path, 1024 + 4 * 5, 6);  // two's chain runs into three's tile
  EXPECT_EQ(Defects(), (std::vector<std::string>{
                           "\\two: File size is different for directory (20000) and FAT (32768).",
                           "\\three: File starts within file \\two."}));
  restore();
  // Two entries now start at tile 3. The chain from tile 6 is then reported as a file with no
  // entry, whose size the report gives as -1.
  PatchInt32(path, entry2 + 105, 3);  // three claims two's start tile
  EXPECT_EQ(Defects(), (std::vector<std::string>{
                           ": Two directory entries use the same start page.",
                           "<UnassignedFile1>: Tile chain starting at tile no 6 has no "
                           "corresponding directory entry.",
                           "<UnassignedFile1>: File size is different for directory (-1) and "
                           "FAT (8192)."}));
  restore();
  // The FAT entry of tile 2 now points at 4, so one's chain is 2, 4, 5 (24576 bytes). The check
  // counts only tile 3 for two and reports the shared tile 4.
  PatchInt32(path, 1024 + 4 * 2, 4);  // one's tile links into two's chain
  EXPECT_EQ(Defects(), (std::vector<std::string>{
                           "\\one: File size is different for directory (8192) and FAT (24576).",
                           "\\two: File shares tile 4 with file \\one.",
                           "\\two: File size is different for directory (20000) and FAT (8192)."}));
  restore();
  PatchInt32(path, 1024 + 4 * 3, 3);       // two's first tile loops on itself
  PatchInt64(path, entry1 + 81, 1 << 30);  // and the entry claims a gigabyte
  // Only that some report exists is compared here, not its wording.
  EXPECT_FALSE(Defects().empty());
  {
    auto cf = OpenContainer();
    TqwHandle handle = cf->OpenFile(u"two", 0);
    uint8_t buffer[16];
    EXPECT_THROW(cf->FileRead(handle, 1 << 29, buffer, 16), EInOutError) << "no endless walk";
  }
  restore();
  // After restoring, the copy checks clean again.
  EXPECT_TRUE(Defects().empty());
  auto cf = OpenContainer();
  try {
    // The check refuses an open container even when no callback is given.
    cf->PerformCheck({});
    ADD_FAILURE();
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(),
              "Compound file " + path + " must not be open in order to perform check.");
  }
}

TEST_F(CompoundFileTest, CompressRewritesWithoutFreeTiles) {
  auto cf = OpenContainer();
  Put(*cf, u"a", Pattern(30000, 1));
  ASSERT_TRUE(cf->CreateDir(u"d"));
  Put(*cf, u"d\\b", Pattern(9000, 2));
  Put(*cf, u"c", Pattern(5000, 3));
  // a's 30000 bytes in the first data tiles become free.
  ASSERT_TRUE(cf->DeleteFile(u"a"));
  EXPECT_GT(cf->GetFreePagesCount(), 0);
  // An open handle keeps Compress from running.
  TqwHandle open = cf->OpenFile(u"c", 0);
  try {
    cf->Compress();
    ADD_FAILURE();
  } catch (const EqwCompoundFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot compress with open files.");
  }
  cf->CloseFile(open);
  // Compress rewrites the container without its free tiles and leaves it open.
  cf->Compress();
  EXPECT_TRUE(cf->IsOpen());
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  EXPECT_EQ(cf->GetFreeListPage(), INT32_MIN);
  EXPECT_EQ(Get(*cf, u"d\\b"), Pattern(9000, 2));
  EXPECT_EQ(Get(*cf, u"c"), Pattern(5000, 3));
  EXPECT_FALSE(cf->FileExists(u"a"));
  // The old file is kept as Data.bak.bdxd, and no Data.tmp.bdxd is left.
  EXPECT_TRUE(std::filesystem::exists(dir / "Data.bak.bdxd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Data.tmp.bdxd"));
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

// Another client of the same container in this process keeps its writes in the
// container: compress refuses instead of moving the file away under it.
TEST_F(CompoundFileTest, CompressRefusesWhileAnotherClientHasTheContainer) {
  auto a = OpenContainer();
  auto b = OpenContainer();
  Put(*a, u"a", Pattern(100, 1));
  try {
    // b is a second client of this container in the process, so Compress throws and a stays open.
    a->Compress();
    ADD_FAILURE();
  } catch (const EqwCompoundFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot compress: compound file \"" + path + "\" is in use.");
  }
  EXPECT_TRUE(a->IsOpen());
  // b's writes still land in the same file.
  Put(*b, u"b", Pattern(200, 2));
  a->Close();
  b->Close();
  // A refused compress makes no backup.
  EXPECT_FALSE(std::filesystem::exists(dir / "Data.bak.bdxd"));
  auto again = OpenContainer();
  EXPECT_EQ(Get(*again, u"a"), Pattern(100, 1));
  EXPECT_EQ(Get(*again, u"b"), Pattern(200, 2));
}

// Names from inside a container never lead out of the export's target directory.
TEST_F(CompoundFileTest, ExportRefusesNamesThatAreNoPlainFileName) {
  std::filesystem::create_directory(dir / "out");
  // Each name is accepted inside the container but holds a separator or a parent reference on the
  // host.
  for (std::u16string name : {u"../evil", u"sub/evil", u".."}) {
    auto cf = OpenContainer();
    Put(*cf, name, Pattern(10, 1));
    try {
      // ExportFiles refuses the name before writing anything.
      cf->ExportFiles(u"\\*", Utf8ToUtf16(dir / "out"), false);
      ADD_FAILURE() << Utf16ToUtf8(name);
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Message(),
                "Invalid file name \"" + Utf16ToUtf8(name) + "\" in compound file " + path + ".");
    }
    TqwOSFileSystem os(Utf8ToUtf16(dir / "out"));
    // Copying from the container through TqwOSFileSystem::CopyFrom refuses it too.
    EXPECT_THROW(os.CopyFrom(*cf, u"\\", u""), EInOutError);
    // The entry is deleted, so the next round's container holds only its own name.
    ASSERT_TRUE(cf->DeleteFile(name));
    cf->Close();
  }
  // Nothing was written beside or inside the target directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(CompoundFileTest, ExportCopiesCommittedFiles) {
  auto cf = OpenContainer();
  Put(*cf, u"x.bdxt", Pattern(20000, 4));
  Put(*cf, u"y.bdxm", Pattern(10, 5));
  ASSERT_TRUE(cf->CreateDir(u"sub"));
  // Copies a single file to a host path.
  cf->ExportFile(u"x.bdxt", Utf8ToUtf16(dir / "x.out"));
  EXPECT_EQ(ReadOSFile(dir / "x.out"), Pattern(20000, 4));
  try {
    cf->ExportFile(u"\\nothing", Utf8ToUtf16(dir / "n.out"));
    ADD_FAILURE();
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "File \\nothing not found.");
  }
  std::filesystem::create_directory(dir / "all");
  // Only files are exported; the subdirectory is left out.
  cf->ExportFiles(u"\\*", Utf8ToUtf16(dir / "all"), false);
  EXPECT_EQ(ReadOSFile(dir / "all/y.bdxm"), Pattern(10, 5));
  EXPECT_TRUE(std::filesystem::exists(dir / "all/x.bdxt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "all/sub"));
  try {
    // A missing source directory throws.
    cf->ExportFiles(u"\\none\\*", Utf8ToUtf16(dir / "all"), false);
    ADD_FAILURE();
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Directory \"\\none\" not found.");
  }
}

// A thread that holds a container's lock closes it while another thread opens it: the
// opener waits for the lock without holding what the closer needs.
TEST_F(CompoundFileTest, CloseUnderALockWhileAnotherThreadOpens) {
  auto a = OpenContainer();
  std::promise<void> locked;
  std::promise<void> go;
  // This thread takes a's write lock, reports that, waits for the go, and closes a with the lock
  // still held.
  auto closed = std::async(std::launch::async, [&] {
    if (!a->BeginWrite()) throw std::runtime_error("no write lock");
    locked.set_value();
    go.get_future().wait();
    a->Close();  // with the lock still held
  });
  locked.get_future().wait();
  std::unique_ptr<TqwCompoundFileIntf> b;
  // The opener starts while a's lock is held and blocks inside Open.
  auto opened = std::async(std::launch::async, [&] { b = OpenContainer(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // b waits for a's lock
  // Releases the closer while the opener is waiting.
  go.set_value();
  // A hang cannot be undone: end the test run loudly instead of waiting for good.
  if (closed.wait_for(std::chrono::seconds(20)) != std::future_status::ready ||
      opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "Closing under a lock while another thread opens hangs\n");
    std::abort();
  }
  closed.get();
  opened.get();
  ASSERT_TRUE(b->IsOpen());
  // b gets the write lock, so a's Close gave its lock up.
  ASSERT_TRUE(b->BeginWrite());
  b->EndWrite();
}

// Logical locks belong to the thread that took them: another thread cannot end them.
TEST_F(CompoundFileTest, OnlyTheHoldingThreadEndsALock) {
  auto cf = OpenContainer();
  ASSERT_TRUE(cf->BeginRead());
  std::thread other([&] {
    // The lock belongs to the main thread; this thread holds none to end.
    EXPECT_THROW(cf->EndRead(), EqwCompoundFileError);
    EXPECT_THROW(cf->EndWrite(), EqwCompoundFileError);
  });
  other.join();
  cf->EndRead();
  // The single read lock is gone, so another EndRead throws.
  EXPECT_THROW(cf->EndRead(), EqwCompoundFileError);
}

// ---- Between processes ------------------------------------------------------------------

// The processes below are all children: the test process opens no container while it
// forks, so that no child inherits a running unlock thread.

// Compress refuses while another process has the container open, and the container
// stays as it was.
TEST_F(CompoundFileTest, CompressRefusesWhileAnotherProcessHasTheContainer) {
  {
    // Deleting a leaves free tiles behind b, for the final Compress to remove.
    auto cf = OpenContainer();
    Put(*cf, u"a", Pattern(20000, 1));
    ASSERT_TRUE(cf->DeleteFile(u"a"));
    Put(*cf, u"b", Pattern(300, 2));
  }
  // The child opens the container, signals, and waits for the go before writing c and closing.
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    auto cf = OpenContainer();
    channel.Signal();
    channel.Wait();
    Put(*cf, u"c", Pattern(400, 3));
    cf->Close();
    return 0;
  });
  // Waits until the child holds the container open.
  ASSERT_TRUE(child.WaitForSignal());
  auto cf = OpenContainer();
  try {
    cf->Compress();
    ADD_FAILURE();
  } catch (const EqwCompoundFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot compress: compound file \"" + path + "\" is in use.");
  }
  EXPECT_TRUE(cf->IsOpen());
  // Refused before any temporary file was made.
  EXPECT_FALSE(std::filesystem::exists(dir / "Data.tmp.bdxd"));
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  // The file c that the child wrote is visible here.
  EXPECT_EQ(Get(*cf, u"c"), Pattern(400, 3));
  // With the child gone, Compress runs.
  cf->Compress();  // alone now
  EXPECT_EQ(Get(*cf, u"b"), Pattern(300, 2));
  EXPECT_EQ(Get(*cf, u"c"), Pattern(400, 3));
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  cf->Close();
  EXPECT_TRUE(Defects().empty());
}

// A host file system of a program that keeps no use marks: it sees nobody else's.
class MarkBlindFileSystem : public TqwFaultFileSystem {
 public:
  MarkBlindFileSystem() : TqwFaultFileSystem(std::make_shared<TqwOSFileSystem>()) {}
  // Every UseMarkedElsewhere query answers false, so this client sees no use mark of any other
  // process.
  bool UseMarkedElsewhere(TqwHandle, int64_t) override { return false; }
};

// While another process has a file open, deleting, truncating or renaming it is refused
// with code 32, as the OS file system refuses it; once closed there it can be deleted.
// A program that ignores the marks and deletes it anyway (a new file then taking its
// entry and its tiles) leaves the handles still open on it reading and writing nothing.
TEST_F(CompoundFileTest, FilesOpenInAnotherProcess) {
  {
    auto cf = OpenContainer();
    Put(*cf, u"old", Pattern(5000, 1));
    Put(*cf, u"closed", Pattern(100, 3));
  }
  // The child holds old open. Its return codes 1...8 name the step that went wrong.
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    auto cf = OpenContainer();
    TqwHandle handle = cf->OpenFile(u"old", 0);
    if (handle < 0) return 1;
    channel.Signal();
    channel.Wait();  // meanwhile the parent is refused
    std::vector<uint8_t> data(100);
    if (cf->FileRead(handle, 0, data.data(), 100) != 100) return 2;
    channel.Signal();
    channel.Wait();  // meanwhile a program without marks replaces "old" by "new"
    // The child's handle on old is now invalid: reads, writes and the size report -1.
    if (cf->FileRead(handle, 0, data.data(), 100) != -1) return 3;
    if (cf->GetLastError() != qwError::InvalidHandle) return 4;
    if (cf->FileWrite(handle, 0, data.data(), 100) != -1) return 5;
    if (cf->GetFileSize(handle) != -1) return 6;
    cf->CloseFile(handle);
    // A new lookup by name still finds new and its content.
    if (Get(*cf, u"new") != Pattern(3000, 2)) return 7;
    handle = cf->OpenFile(u"new", 0);  // a handle of the new file works
    if (cf->FileRead(handle, 0, data.data(), 100) != 100) return 8;
    channel.Signal();
    channel.Wait();
    cf->CloseFile(handle);
    cf->Close();
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  {
    auto cf = OpenContainer();
    EXPECT_FALSE(cf->DeleteFile(u"old"));
    EXPECT_EQ(cf->GetLastError(), qwError::SharingViolation);
    EXPECT_FALSE(cf->RenameFile(u"old", u"other"));
    EXPECT_EQ(cf->GetLastError(), qwError::SharingViolation);
    EXPECT_EQ(cf->CreateFile(u"old"), -1);
    EXPECT_EQ(cf->GetLastError(), qwError::SharingViolation);
    // closed is open nowhere, so deleting it works.
    EXPECT_TRUE(cf->DeleteFile(u"closed"));  // only the open file is refused
    EXPECT_EQ(Get(*cf, u"old"), Pattern(5000, 1));
  }
  child.Go();
  // The streamed Join only runs when WaitForSignal fails.
  ASSERT_TRUE(child.WaitForSignal()) << child.Join();
  {
    // This client uses MarkBlindFileSystem, so it sees no mark of the child and deletes old.
    auto cf = std::make_unique<TqwCompoundFileIntf>(Utf8ToUtf16(path));
    cf->SetHostFileSystem(std::make_shared<MarkBlindFileSystem>());
    cf->Open();
    ASSERT_TRUE(cf->DeleteFile(u"old"));
    Put(*cf, u"new", Pattern(3000, 2));
    EXPECT_EQ(cf->GetFirstPageNo(u"new"), 2);  // the same entry and tile as "old" had
  }
  child.Go();
  ASSERT_TRUE(child.WaitForSignal()) << child.Join();
  {
    auto cf = OpenContainer();
    // The child's handle on new marks it, so a normal client is refused again.
    EXPECT_FALSE(cf->DeleteFile(u"new"));  // the child's mark is on the new file now
    child.Go();
    EXPECT_EQ(child.Join(), 0);
    // After the child has exited, its mark is gone.
    EXPECT_TRUE(cf->DeleteFile(u"new"));  // closed there
    cf->Close();
  }
  EXPECT_TRUE(Defects().empty());
}

TEST_F(CompoundFileTest, TenReadersAndAnEleventhRefused) {
  {
    auto cf = OpenContainer();
    Put(*cf, u"f", {1});
  }
  // The eleventh is open before the others lock: opening itself needs a read lock.
  ChildProcess eleventh([&](const ChildProcess::Channel& channel) {
    TqwCompoundFileIntf cf(Utf8ToUtf16(path));
    cf.Open();
    channel.Signal();
    channel.Wait();
    auto started = std::chrono::steady_clock::now();
    // Each of the ten readers holds a read lock, so the eleventh's OpenFile fails with code 32.
    if (cf.OpenFile(u"f", 0) >= 0) return 1;
    if (cf.GetLastError() != 32) return 2;
    // Refused only after the retry rounds (100 x 10...19 ms).
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(900)) return 3;
    channel.Signal();
    channel.Wait();
    TqwHandle handle = cf.OpenFile(u"f", 0);  // one byte is free again
    return handle >= 0 ? 0 : 4;
  });
  ASSERT_TRUE(eleventh.WaitForSignal());
  // Ten child readers, each started only after the one before holds its read lock.
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int i = 0; i < 10; ++i) {
    readers.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Channel& channel) {
      TqwCompoundFileIntf cf(Utf8ToUtf16(path));
      cf.Open();
      if (!cf.BeginRead()) return 1;
      channel.Signal();
      channel.Wait();
      cf.EndRead();
      cf.Close();
      return 0;
    }));
    ASSERT_TRUE(readers.back()->WaitForSignal()) << readers.back()->Join();
  }
  eleventh.Go();
  ASSERT_TRUE(eleventh.WaitForSignal()) << eleventh.Join();
  // The last reader ends its lock and exits before the eleventh tries again.
  readers.back()->Go();
  EXPECT_EQ(readers.back()->Join(), 0);
  eleventh.Go();
  EXPECT_EQ(eleventh.Join(), 0);
  // That reader's process is already joined.
  readers.pop_back();
  for (auto& reader : readers) {
    reader->Go();
    EXPECT_EQ(reader->Join(), 0);
  }
}

// A process that uses the container without a pause takes its physical lock back at
// once after its unlock thread gave it up; another process that waits for the lock
// must still get it, every time, within its retries (a reader refused here would find
// no file at all).
TEST_F(CompoundFileTest, ABusyProcessDoesNotStarveAWaitingOne) {
#ifdef __SANITIZE_THREAD__
  // The waiting side's lock timeout is real time: the thread checker slows the busy side's
  // loop and the waiting side unevenly, so fairness cannot be judged under it.
  GTEST_SKIP() << "timing test, not run under the thread checker";
#endif
  {
    auto cf = OpenContainer();
    Put(*cf, u"busy", Pattern(8192, 1));
    Put(*cf, u"waiting", Pattern(100, 2));
  }
  // Runs both pairings: a busy writer with a waiting reader, then the reverse.
  for (bool busyWrites : {true, false}) {
    SCOPED_TRACE(busyWrites ? "busy writer, waiting reader" : "busy reader, waiting writer");
    ChildProcess busy([&](const ChildProcess::Channel& channel) {
      TqwCompoundFileIntf cf(Utf8ToUtf16(path));
      cf.Open();
      TqwHandle handle = cf.OpenFile(u"busy", 0);
      std::vector<uint8_t> data = Pattern(8192, 3);
      int32_t done = busyWrites ? cf.FileWrite(handle, 0, data.data(), 8192)
                                : cf.FileRead(handle, 0, data.data(), 8192);
      if (done != 8192) return 1;
      channel.Signal();
      // Until the parent is done: every call locks again, no pause in between.
      for (int failures = 0; failures < 100000;) {
        done = busyWrites ? cf.FileWrite(handle, 0, data.data(), 8192)
                          : cf.FileRead(handle, 0, data.data(), 8192);
        if (done != 8192) ++failures;
        // A parent id of 1 means the test process has gone, and the child stops instead of running
        // on.
        if (getppid() == 1) break;
        // A poll with zero timeout only checks whether the parent has sent the go.
        struct pollfd wake = {channel.fromParent, POLLIN, 0};
        if (poll(&wake, 1, 0) > 0) break;
      }
      cf.CloseFile(handle);
      cf.Close();
      return 0;
    });
    ASSERT_TRUE(busy.WaitForSignal());
    auto cf = OpenContainer();
    TqwHandle handle = cf->OpenFile(u"waiting", 0);
    ASSERT_GE(handle, 32);
    std::vector<uint8_t> data(100);
    // Five accesses, each of which must get the lock within its retries.
    for (int round = 0; round < 5; ++round) {
      int32_t done = busyWrites ? cf->FileRead(handle, 0, data.data(), 100)
                                : cf->FileWrite(handle, 0, data.data(), 100);
      EXPECT_EQ(done, 100) << "round " << round << ", last error " << cf->GetLastError();
      // Long enough for the unlock thread to give the lock up again.
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    cf->CloseFile(handle);
    cf->Close();
    busy.Go();
    EXPECT_EQ(busy.Join(), 0);
  }
}

TEST_F(CompoundFileTest, AnotherProcessWriteDropsTheCaches) {
  {
    auto cf = OpenContainer();
    Put(*cf, u"f", Pattern(20000, 1));
    Put(*cf, u"g", Pattern(100, 2));
  }
  ChildProcess holder([&](const ChildProcess::Channel& channel) {
    TqwCompoundFileIntf cf(Utf8ToUtf16(path));
    cf.Open();
    // Reading f fills this process's cache.
    if (Get(cf, u"f") != Pattern(20000, 1)) return 1;  // cached now
    TqwHandle kept = cf.OpenFile(u"g", 0);             // an object that stays registered
    // The counter is taken before the other process writes.
    uint32_t counter = cf.GetHeader().ChangeCounter;
    channel.Signal();
    channel.Wait();
    // f must not be served from the old cache.
    if (Get(cf, u"f") != Pattern(30000, 9)) return 2;
    // kept, opened before the change, sees g's new size.
    if (cf.GetFileSize(kept) != 50) return 3;
    if (cf.GetHeader().ChangeCounter <= counter) return 4;
    cf.CloseFile(kept);
    return 0;
  });
  ASSERT_TRUE(holder.WaitForSignal());
  // The writer starts after the holder has signalled and ends before the holder goes on.
  ChildProcess writer([&](const ChildProcess::Channel&) {
    TqwCompoundFileIntf child(Utf8ToUtf16(path));
    child.Open();
    TqwHandle handle = child.OpenFile(u"f", 0);
    std::vector<uint8_t> data = Pattern(30000, 9);
    // f grows from 20000 to 30000 bytes, and g is then cut to 50.
    if (child.FileWrite(handle, 0, data.data(), 30000) != 30000) return 1;
    child.CloseFile(handle);
    handle = child.OpenFile(u"g", 0);
    child.SetFileSize(handle, 50);
    child.CloseFile(handle);
    child.Close();
    return 0;
  });
  ASSERT_EQ(writer.Join(), 0);
  holder.Go();
  EXPECT_EQ(holder.Join(), 0);
}

TEST_F(CompoundFileTest, ProcessesWritingDifferentFilesAtOnce) {
  // 6 chunks of 9000 bytes give 54000 bytes, 7 tiles per file.
  const int processes = 4;
  const int chunks = 6;
  const int chunkSize = 9000;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int p = 0; p < processes; ++p) {
    writers.push_back(std::make_unique<ChildProcess>([&, p](const ChildProcess::Channel& channel) {
      TqwCompoundFileIntf cf(Utf8ToUtf16(path));
      cf.Open();
      // Every writer opens first and waits, so all of them start writing on the same go.
      channel.Signal();
      channel.Wait();
      std::u16string name = u"file" + Utf8ToUtf16(std::to_string(p));
      std::vector<uint8_t> data = Pattern(size_t{chunks} * chunkSize, static_cast<uint8_t>(p));
      TqwHandle handle = -1;
      // CreateFile and FileWrite may be refused while another process holds the write lock, so
      // each is tried up to 50 times.
      for (int tries = 0; handle < 0 && tries < 50; ++tries) handle = cf.CreateFile(name);
      if (handle < 0) return 2;
      for (int c = 0; c < chunks; ++c) {
        int32_t written = -1;
        for (int tries = 0; written < 0 && tries < 50; ++tries) {
          written =
              cf.FileWrite(handle, int64_t{c} * chunkSize, data.data() + c * chunkSize, chunkSize);
        }
        if (written != chunkSize) return 3;
        // Long enough for the unlock thread to give the write lock to another process.
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
      }
      cf.CloseFile(handle);
      cf.Close();
      return 0;
    }));
    ASSERT_TRUE(writers.back()->WaitForSignal());
  }
  for (auto& writer : writers) writer->Go();
  for (auto& writer : writers) EXPECT_EQ(writer->Join(), 0);
  {
    auto cf = OpenContainer();
    bool interleaved = false;
    for (int p = 0; p < processes; ++p) {
      std::u16string name = u"file" + Utf8ToUtf16(std::to_string(p));
      EXPECT_EQ(Get(*cf, name), Pattern(size_t{chunks} * chunkSize, static_cast<uint8_t>(p)));
      std::vector<int32_t> chain = Chain(*cf, name);
      // Any step in a chain other than +1 means another file's tiles lie between this file's
      // tiles.
      for (size_t i = 1; i < chain.size(); ++i) interleaved |= chain[i] != chain[i - 1] + 1;
    }
    EXPECT_TRUE(interleaved) << "the processes wrote in turns";
  }
  EXPECT_TRUE(Defects().empty());
}

}  // namespace
}  // namespace brindex
