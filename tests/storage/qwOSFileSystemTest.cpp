// The OS file system: names, reads and writes, searches, copies, and the Windows rules
// for share modes and byte-range locks, within one process and between processes.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "qwFileSystemStream.h"
#include "qwMemoryFileSystem.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Tests TqwOSFileSystem on real files in a temporary directory. It covers name expansion, reads
// and writes, gathered writes, searches, copies, streams and the exceptions they raise, and the
// rules for share modes and byte-range locks. Those rules are checked both between handles of one
// process and against a child process. Cross-process tests use ChildProcess with a handshake: the
// child takes a handle or lock, signals, and waits for Go before it releases. The parent can
// therefore check each state while the child holds it. A subclass whose LockFile returns an error
// value checks how a stream reports a failed lock.
class OSFileSystemTest : public ::testing::Test {
 protected:
  // fs is declared after dir, so the temporary directory exists when its path, in UTF-16, becomes
  // the base directory.
  OSFileSystemTest() : fs(Utf8ToUtf16(dir.Path().string())) {}

  void WriteFile(const std::string& name, const std::string& content) {
    // Files are made with std::ofstream, not through fs, so setup does not go through the code
    // under test. The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(dir / name, std::ios::binary) << content;
  }

  TempDir dir;
  TqwOSFileSystem fs;
};

// "/" and "\" both become "/". "." and ".." are resolved, and ".." above the root stops at "/". A
// leading separator makes a name absolute. An empty name gives the base with a trailing "/", and
// an empty base leaves a relative name relative.
TEST(qwOSFileSystem, ExpandFileName) {
  struct Case {
    std::u16string base, name, expanded;
  };
  const std::vector<Case> cases = {
      {u"/data/db", u"t.bdxt", u"/data/db/t.bdxt"},
      {u"/data/db/", u"sub\\t.bdxt", u"/data/db/sub/t.bdxt"},
      {u"/data/db", u".\\t.bdxt", u"/data/db/t.bdxt"},
      {u"/data/db", u"..\\..\\t.bdxt", u"/t.bdxt"},
      {u"/data/db", u"../x/t", u"/data/x/t"},
      {u"/data/db", u"\\abs\\t", u"/abs/t"},
      {u"/data/db", u"/abs/t", u"/abs/t"},
      {u"/data/db", u"", u"/data/db/"},
      {u"", u"rel\\t", u"rel/t"},
  };
  for (const Case& c : cases) {
    TqwOSFileSystem fs(c.base);
    EXPECT_EQ(fs.ExpandFileName(c.name), c.expanded) << Utf16ToUtf8(c.name);
  }
}

TEST_F(OSFileSystemTest, ReadWriteAndSizes) {
  TqwHandle handle = fs.CreateFile(u"a.bin");
  ASSERT_TRUE(fs.IsValidHandle(handle));
  EXPECT_EQ(fs.FileWrite(handle, 10, "hello", 5), 5);
  EXPECT_EQ(fs.GetFileSize(handle), 15);
  char buffer[8] = {};
  // Asking for 8 bytes from offset 10 of a 15-byte file returns the 5 there are.
  EXPECT_EQ(fs.FileRead(handle, 10, buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(fs.FileRead(handle, -1, buffer, 8), 0);
  EXPECT_FALSE(fs.EndOfFile(handle, 14));
  EXPECT_TRUE(fs.EndOfFile(handle, 15));
  fs.SetFileSize(handle, 100);  // only shortens
  EXPECT_EQ(fs.GetFileSize(handle), 15);
  fs.SetFileSize(handle, 12);
  EXPECT_EQ(fs.GetFileSize(handle), 12);
  fs.CloseFile(handle);
  EXPECT_EQ(fs.FileRead(handle, 0, buffer, 1), -1);
  EXPECT_EQ(fs.GetLastError(), qwError::InvalidHandle);
  EXPECT_THROW(fs.GetFileSize(handle), EInOutError);

  EXPECT_EQ(fs.OpenFile(u"missing.bin", qwMode::Read), kInvalidHandle);
  EXPECT_EQ(fs.GetLastError(), qwError::FileNotFound);
  EXPECT_EQ(fs.OpenFile(u"nodir\\x.bin", qwMode::Read), kInvalidHandle);
}

// A gathered write puts its pieces one after another, empty ones included, as one write
// of them joined would: through the OS file system's own gathering and through the
// joining every other file system inherits.
TEST_F(OSFileSystemTest, GatheredWritesLandAsTheirPiecesJoined) {
  // The memory file system is run through the same steps as the OS one, so both gathering paths
  // are checked.
  TqwMemoryFileSystem memory;
  const std::string big(20000, 'x');
  const std::vector<TqwWritePiece> pieces = {
      {"ab", 2}, {"", 0}, {big.data(), int32_t(big.size())}, {"cdef", 4}};
  const std::string joined = "ab" + big + "cdef";
  for (TqwFileSystem* system : std::vector<TqwFileSystem*>{&fs, &memory}) {
    TqwHandle handle = system->CreateFile(u"g.bin");
    ASSERT_TRUE(TqwFileSystem::IsValidHandle(handle));
    EXPECT_EQ(system->FileWrite(handle, 0, "0123456789", 10), 10);
    // The pieces join to 2 + 20000 + 4 = 20006 bytes, written from offset 3 over the last seven of
    // the ten digits. The file grows to 20009 bytes, and the empty piece adds nothing.
    EXPECT_EQ(system->FileWriteGather(handle, 3, pieces), int32_t(joined.size()));
    // A one-piece gather at 3 replaces the 'a' of "ab", which is why the expected text is "012Z"
    // plus the joined bytes after their first.
    EXPECT_EQ(system->FileWriteGather(handle, 3, {{"Z", 1}}), 1);
    std::string read(3 + joined.size(), '\0');
    EXPECT_EQ(system->FileRead(handle, 0, read.data(), int32_t(read.size())), int32_t(read.size()));
    EXPECT_EQ(read, "012Z" + joined.substr(1));
    system->CloseFile(handle);
    // A gather on a closed handle fails with -1 on both systems.
    EXPECT_EQ(system->FileWriteGather(handle, 0, pieces), -1);
  }
}

TEST_F(OSFileSystemTest, ShareModesWithinOneProcess) {
  WriteFile("f", "x");
  struct Case {
    uint32_t first, second;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {qwMode::ReadWrite | qwMode::ShareDenyNone, qwMode::ReadWrite | qwMode::ShareDenyNone, true},
      {qwMode::ReadWrite | qwMode::ShareExclusive, qwMode::Read | qwMode::ShareDenyNone, false},
      {qwMode::Read | qwMode::ShareDenyNone, qwMode::Read | qwMode::ShareExclusive, false},
      {qwMode::Read | qwMode::ShareDenyWrite, qwMode::Read | qwMode::ShareDenyWrite, true},
      {qwMode::Read | qwMode::ShareDenyWrite, qwMode::ReadWrite | qwMode::ShareDenyNone, false},
      {qwMode::ReadWrite | qwMode::ShareDenyNone, qwMode::Read | qwMode::ShareDenyWrite, false},
      {qwMode::Write | qwMode::ShareDenyRead, qwMode::Read | qwMode::ShareDenyNone, false},
      {qwMode::Read | qwMode::ShareCompat, qwMode::Read | qwMode::ShareDenyNone, false},
  };
  for (const Case& c : cases) {
    TqwHandle first = fs.OpenFile(u"f", c.first);
    ASSERT_TRUE(fs.IsValidHandle(first));
    TqwHandle second = fs.OpenFile(u"f", c.second);
    EXPECT_EQ(fs.IsValidHandle(second), c.allowed) << std::hex << c.first << " " << c.second;
    if (!c.allowed) {
      EXPECT_EQ(fs.GetLastError(), qwError::SharingViolation);
    }
    if (fs.IsValidHandle(second)) fs.CloseFile(second);
    fs.CloseFile(first);
  }
  // After this, even a second ShareDenyNone open of the same file is refused.
  fs.SetPhysicallyExclusive(true);  // every open becomes exclusive
  TqwHandle first = fs.OpenFile(u"f", qwMode::Read | qwMode::ShareDenyNone);
  EXPECT_EQ(fs.OpenFile(u"f", qwMode::Read | qwMode::ShareDenyNone), kInvalidHandle);
  fs.CloseFile(first);
}

TEST_F(OSFileSystemTest, ShareModesBetweenProcesses) {
  WriteFile("db", "x");
  // The base directory is copied so the child can build its own file system on the same directory.
  std::u16string base = fs.GetBaseDirectory();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem own(base);
    // Returning 1 when the open fails lets Join report the failure.
    TqwHandle handle = own.OpenFile(u"db", qwMode::ReadWrite | qwMode::ShareExclusive);
    if (!own.IsValidHandle(handle)) return 1;
    channel.Signal();
    channel.Wait();
    own.CloseFile(handle);
    channel.Signal();
    channel.Wait();
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  // While the child holds the file exclusively, the parent's open, delete and rename each fail
  // with SharingViolation.
  EXPECT_EQ(fs.OpenFile(u"db", qwMode::Read | qwMode::ShareDenyNone), kInvalidHandle);
  EXPECT_EQ(fs.GetLastError(), qwError::SharingViolation);
  EXPECT_FALSE(fs.DeleteFile(u"db"));
  EXPECT_EQ(fs.GetLastError(), qwError::SharingViolation);
  EXPECT_FALSE(fs.RenameFile(u"db", u"db2"));  // a rename honours the same rule
  EXPECT_EQ(fs.GetLastError(), qwError::SharingViolation);
  // Go releases the child's first Wait. Its next signal means the handle is closed, so the
  // parent's open must now succeed.
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  TqwHandle handle = fs.OpenFile(u"db", qwMode::Read | qwMode::ShareDenyNone);
  EXPECT_TRUE(fs.IsValidHandle(handle));
  fs.CloseFile(handle);
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(fs.DeleteFile(u"db"));
}

// Like a delete, a rename fails while a handle of this process has the file open, and
// succeeds once it is closed.
TEST_F(OSFileSystemTest, RenameRefusesAFileInUse) {
  WriteFile("r", "x");
  TqwHandle handle = fs.OpenFile(u"r", qwMode::Read | qwMode::ShareDenyNone);
  ASSERT_TRUE(fs.IsValidHandle(handle));
  EXPECT_FALSE(fs.RenameFile(u"r", u"r2"));
  EXPECT_EQ(fs.GetLastError(), qwError::SharingViolation);
  fs.CloseFile(handle);
  EXPECT_TRUE(fs.RenameFile(u"r", u"r2"));
  // The target already exists, so the rename fails with AlreadyExists.
  WriteFile("r3", "");
  EXPECT_FALSE(fs.RenameFile(u"r2", u"r3"));
  EXPECT_EQ(fs.GetLastError(), qwError::AlreadyExists);
}

// The same lock rules as the shared test, run on the OS file system alone.
TEST_F(OSFileSystemTest, ByteRangeLocksBetweenHandles) {
  WriteFile("l", "");
  TqwHandle a = fs.OpenFile(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone);
  TqwHandle b = fs.OpenFile(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone);
  EXPECT_EQ(fs.LockFile(a, 768, 778, false), 1);  // exclusive whatever WriteLock says
  EXPECT_EQ(fs.LockFile(b, 777, 778, false), 0);
  EXPECT_EQ(fs.GetLastError(), qwError::LockViolation);
  EXPECT_EQ(fs.LockFile(a, 770, 771, true), 0);  // overlaps a range the handle holds
  EXPECT_EQ(fs.LockFile(b, 778, 779, true), 1);  // adjacent ranges do not conflict
  fs.UnlockFile(a, 768, 770, true);              // not a held range: nothing changes
  EXPECT_EQ(fs.GetLastError(), qwError::NotLocked);
  EXPECT_EQ(fs.LockFile(b, 768, 769, true), 0);
  fs.UnlockFile(a, 768, 778, true);
  EXPECT_EQ(fs.LockFile(b, 768, 769, true), 1);
  // 32-bit offsets: a range near 4 GiB is locked as given.
  EXPECT_EQ(fs.LockFile(a, 0xFFFFFF00LL, 0xFFFFFFFFLL, true), 1);
  EXPECT_EQ(fs.LockFile(b, 0xFFFFFFF0LL, 0xFFFFFFF1LL, true), 0);
  fs.CloseFile(a);  // closing releases the handle's locks
  EXPECT_EQ(fs.LockFile(b, 0xFFFFFFF0LL, 0xFFFFFFF1LL, true), 1);
  fs.CloseFile(b);
}

TEST_F(OSFileSystemTest, ByteRangeLocksBetweenProcesses) {
  WriteFile("l", "");
  std::u16string base = fs.GetBaseDirectory();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem own(base);
    TqwFileSystemStream stream(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone, own);
    // LockRange takes a start and a length, so the child holds [100,110). The parent then sees 105
    // locked, 110..114 free, and a request for 90..109 refused.
    if (!stream.LockRange(100, 10, true)) return 1;
    channel.Signal();
    channel.Wait();
    stream.UnlockRange(100, 10, true);
    channel.Signal();
    channel.Wait();
    return 0;
  });
  // The parent's stream is opened before the first wait, so it is open while the child holds its
  // lock.
  TqwFileSystemStream stream(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone, fs);
  ASSERT_TRUE(child.WaitForSignal());
  EXPECT_TRUE(stream.IsRangeLocked(105, 1));
  EXPECT_FALSE(stream.IsRangeLocked(110, 5));
  EXPECT_FALSE(stream.LockRange(90, 20, true));
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  EXPECT_FALSE(stream.IsRangeLocked(100, 10));
  EXPECT_TRUE(stream.LockRange(100, 10, true));
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(OSFileSystemTest, SearchesAndExistence) {
  WriteFile("one.bdxt", "1");
  WriteFile("two.bdxi", "22");
  std::filesystem::create_directory(dir.Path() / "sub");
  std::vector<std::u16string> names;
  TqwFindFileRec search;
  // Attribute 0 leaves out the directory "sub".
  for (bool found = fs.FindFirstFile(u"*.*", 0, search); found; found = fs.FindNextFile(search)) {
    names.push_back(search.Name);
  }
  fs.FindFileClose(search);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"one.bdxt", u"two.bdxi"}));

  // "?" matches exactly one character, so only "two.bdxi" matches.
  ASSERT_TRUE(fs.FindFirstFile(u"t?o.*", 0, search));
  EXPECT_EQ(search.Name, u"two.bdxi");
  EXPECT_EQ(search.Size, 2);
  EXPECT_NE(search.Time, 0);
  EXPECT_FALSE(fs.FindNextFile(search));
  fs.FindFileClose(search);

  EXPECT_TRUE(fs.FileExists(u"one.bdxt"));
  // FileExists is false for a directory, and DirectoryExists is false for a file.
  EXPECT_FALSE(fs.FileExists(u"sub"));
  EXPECT_FALSE(fs.FileExists(u"three"));
  EXPECT_TRUE(fs.DirectoryExists(u"sub\\"));
  EXPECT_FALSE(fs.DirectoryExists(u"one.bdxt"));
  EXPECT_TRUE(fs.ForcePath(u"deep\\er\\est"));
  EXPECT_TRUE(fs.DirectoryExists(u"deep\\er\\est"));
  EXPECT_FALSE(fs.RenameFile(u"one.bdxt", u"two.bdxi"));
  EXPECT_EQ(fs.GetLastError(), qwError::AlreadyExists);
  EXPECT_TRUE(fs.RenameFile(u"one.bdxt", u"sub\\one.bdxt"));
  EXPECT_TRUE(fs.FileExists(u"sub\\one.bdxt"));
  // RemoveDir fails while "sub" still holds a file and succeeds once it is empty.
  EXPECT_FALSE(fs.RemoveDir(u"sub"));
  EXPECT_TRUE(fs.DeleteFile(u"sub\\one.bdxt"));
  EXPECT_TRUE(fs.RemoveDir(u"sub"));
}

TEST_F(OSFileSystemTest, CopyFileAndCopyFrom) {
  std::string big(40000, '\0');
  // The i * 7 byte pattern means a shifted or repeated block would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::filesystem::create_directories(dir.Path() / "src" / "nested");
  WriteFile("src/big.bin", big);
  WriteFile("src/nested/small.txt", "abc");
  WriteFile("src/exact.bin", std::string(4096, 'e'));

  EXPECT_TRUE(fs.CreateDir(u"dst"));
  // CopyFrom copies the whole "src" tree, nested directories included, into the existing "dst".
  fs.CopyFrom(fs, u"src", u"dst");
  auto read = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("dst/big.bin"), big);
  EXPECT_EQ(read("dst/nested/small.txt"), "abc");

  // A target that is a directory receives the file under its own name.
  EXPECT_TRUE(fs.CopyFile(u"src\\exact.bin", u"dst"));  // into the directory
  EXPECT_EQ(read("dst/exact.bin"), std::string(4096, 'e'));
  EXPECT_TRUE(fs.CopyFile(u"src\\big.bin", u"copy.bin"));
  EXPECT_EQ(read("copy.bin"), big);
  EXPECT_FALSE(fs.CopyFile(u"src\\none", u"copy2.bin"));

  // The second copy throws because "nested" already exists under "dst".
  EXPECT_THROW(fs.CopyFrom(fs, u"src", u"dst"), EInOutError);  // "nested" exists already
  try {
    fs.CopyFrom(fs, u"src", u"missing\\dir");
  } catch (const EInOutError& error) {
    // The message starts with "Cannot create".
    EXPECT_EQ(std::string(error.what()).rfind("Cannot create", 0), 0u) << error.what();
  }
}

TEST_F(OSFileSystemTest, StreamsAndTheirErrors) {
  {
    TqwFileSystemStream stream(u"s.bin", qwMode::Create, fs);
    stream.WriteBuffer("abcdef", 6);
    // Seeking 2 back from the end of the 6 written bytes lands at 4. The read then takes "ef", and
    // one more read raises EReadError at the end.
    EXPECT_EQ(stream.Seek(-2, soEnd), 4);
    char buffer[2];
    stream.ReadBuffer(buffer, 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
    EXPECT_EQ(stream.Size(), 6);
  }
  try {
    TqwFileSystemStream missing(u"none.bin", qwMode::Read, fs);
    FAIL();
  } catch (const EqwFileNotFoundError& error) {
    // The message quotes the full expanded path, followed by the system text for a missing file.
    EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + (dir / "none.bin") +
                                             "\". The system cannot find the file specified.");
  }
  {
    TqwBufferedFileStream buffered(u"s.bin", fs, 1);
    std::string all(8, '\0');
    EXPECT_EQ(buffered.Read(all.data(), 3), 3);
    // Only 3 bytes remain after the first 3, so asking for 5 returns 3.
    EXPECT_EQ(buffered.Read(all.data() + 3, 5), 3);  // stops at the end
    EXPECT_EQ(all.substr(0, 6), "abcdef");
  }
  TqwFileSystemStream held(u"s.bin", qwMode::Read | qwMode::ShareExclusive, fs);
  // An open stream holding the file exclusively makes a second stream's constructor throw
  // EFOpenError. Creating in a missing directory throws EFCreateError.
  EXPECT_THROW(TqwFileSystemStream(u"s.bin", qwMode::Read | qwMode::ShareDenyNone, fs),
               EFOpenError);
  EXPECT_THROW(TqwFileSystemStream(u"nodir/s.bin", qwMode::Create, fs), EFCreateError);
}

// A file system whose lock call fails with an error value.
class BrokenLockFileSystem : public TqwOSFileSystem {
 public:
  using TqwOSFileSystem::TqwOSFileSystem;
  // Returns 7, a value that is neither granted (1) nor refused (0).
  int LockFile(TqwHandle, int64_t, int64_t, bool) override { return 7; }
};

TEST_F(OSFileSystemTest, LockErrorsRaise) {
  WriteFile("x", "");
  BrokenLockFileSystem broken(fs.GetBaseDirectory());
  TqwFileSystemStream stream(u"x", qwMode::ReadWrite | qwMode::ShareDenyNone, broken);
  try {
    stream.LockRange(0, 1, true);
    FAIL();
  } catch (const EStreamError& error) {
    // The stream raises EStreamError naming the storage and the returned code.
    EXPECT_STREQ(error.what(), "Cannot lock storage \"x\"; error code = 7");
  }
}

TEST(qwFileSystem, ErrorMessages) {
  // Codes 1000 and 1001 have texts of the library's own, and other codes get the system's wording.
  // WinErrorFromErrno maps POSIX errno values onto the qwError codes.
  EXPECT_EQ(TqwFileSystem::GetErrorMessage(1000), "No locking support");
  EXPECT_EQ(TqwFileSystem::GetErrorMessage(1001), "Unknown reason");
  EXPECT_EQ(TqwFileSystem::GetErrorMessage(32),
            "The process cannot access the file because it is being used by another process.");
  EXPECT_EQ(WinErrorFromErrno(ENOENT), qwError::FileNotFound);
  EXPECT_EQ(WinErrorFromErrno(EEXIST), qwError::AlreadyExists);
}

}  // namespace
}  // namespace brindex
