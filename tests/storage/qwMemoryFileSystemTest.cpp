// The memory file system against the OS one: the same calls must give the same results
// and error codes (files, directories, searches, share modes, byte-range locks), plus the
// memory file system's own size limit and its use through a container of streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "TempDir.h"
#include "qwFileSystemStream.h"
#include "qwMemoryFileSystem.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

// Runs one set of tests twice, once against an in-memory file system and once against an OS file
// system rooted in a temporary directory, so both must give the same results and the same codes
// from GetLastError. Kind names each run and picks which implementation the fixture builds. Every
// parameterised test goes only through the common TqwFileSystem interface held in fs. Put and List
// are shared helpers that create a file with given bytes and collect a sorted search listing. The
// last two tests cover only the memory file system: its size limit, name handling, whole-file
// helpers and use from several threads.
struct Kind {
  const char* name;
  bool memory;
};

class FileSystemRulesTest : public ::testing::TestWithParam<Kind> {
 protected:
  // GetParam is usable in a TestWithParam fixture's constructor. dir is a member declared before
  // fs, so it already exists when its path roots the OS file system.
  FileSystemRulesTest() {
    if (GetParam().memory) {
      fs = std::make_unique<TqwMemoryFileSystem>();
    } else {
      fs = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(dir.Path().string()));
    }
  }

  // Goes through CreateFile, so an existing file is truncated, as ReadWriteAndSizes shows. A
  // failed ASSERT here returns only from Put; the calling test carries on.
  void Put(const std::u16string& name, const std::string& content) {
    TqwHandle handle = fs->CreateFile(name);
    ASSERT_TRUE(fs->IsValidHandle(handle)) << Utf16ToUtf8(name);
    ASSERT_EQ(fs->FileWrite(handle, 0, content.data(), int32_t(content.size())),
              int32_t(content.size()));
    fs->CloseFile(handle);
  }

  // Directories get a trailing "/" so listings can tell them from files. The search is closed even
  // when FindFirstFile found nothing. The names are sorted so comparisons do not depend on the
  // order the search returns. The last error set by the search is still readable after
  // FindFileClose, which DirectoriesAndSearches relies on.
  std::vector<std::u16string> List(const std::u16string& pattern, int32_t attr) {
    std::vector<std::u16string> names;
    TqwFindFileRec rec;
    for (bool found = fs->FindFirstFile(pattern, attr, rec); found; found = fs->FindNextFile(rec)) {
      names.push_back(rec.Name + ((rec.Attr & qwAttr::Directory) ? u"/" : u""));
    }
    fs->FindFileClose(rec);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so fs goes before the temporary directory it points
  // into.
  testing::TempDir dir;
  std::unique_ptr<TqwFileSystem> fs;
};

// Checks sizes, reads and writes on both systems. A write past the end extends the file: 5 bytes
// at offset 10 give size 15, with bytes 0..9 zero. Reads at a negative offset or at the size
// return 0 bytes. SetFileSize can shorten a file but never grow it. A closed handle makes FileRead
// return -1 with InvalidHandle, while GetFileSize throws EInOutError.
TEST_P(FileSystemRulesTest, ReadWriteAndSizes) {
  TqwHandle handle = fs->CreateFile(u"a.bin");
  ASSERT_TRUE(fs->IsValidHandle(handle));
  EXPECT_EQ(fs->FileWrite(handle, 10, "hello", 5), 5);  // the gap reads as zeros
  EXPECT_EQ(fs->GetFileSize(handle), 15);
  // Only byte 0 starts non-zero, so the zero it reads back proves the read overwrote it.
  char buffer[16] = {1};
  EXPECT_EQ(fs->FileRead(handle, 0, buffer, 16), 15);
  EXPECT_EQ(std::string(buffer, 15), std::string(10, '\0') + "hello");
  EXPECT_EQ(fs->FileRead(handle, -1, buffer, 8), 0);
  EXPECT_EQ(fs->FileRead(handle, 15, buffer, 8), 0);
  EXPECT_TRUE(fs->EndOfFile(handle, 15));
  fs->SetFileSize(handle, 100);  // only shortens
  EXPECT_EQ(fs->GetFileSize(handle), 15);
  fs->SetFileSize(handle, 12);
  EXPECT_EQ(fs->GetFileSize(handle), 12);
  fs->CloseFile(handle);
  EXPECT_EQ(fs->FileRead(handle, 0, buffer, 1), -1);
  EXPECT_EQ(fs->GetLastError(), qwError::InvalidHandle);
  EXPECT_THROW(fs->GetFileSize(handle), EInOutError);

  handle = fs->CreateFile(u"a.bin");  // truncates
  EXPECT_EQ(fs->GetFileSize(handle), 0);
  fs->CloseFile(handle);
}

// Each case is a call that must fail and leave a given error code. An OpenFile or CreateFile
// counts as a success only if it returns a non-negative handle. The cases separate, for example, a
// missing file (FileNotFound) from a path through a file (PathNotFound), and a directory used as a
// file (AccessDenied).
TEST_P(FileSystemRulesTest, ErrorCodes) {
  Put(u"f", "x");
  ASSERT_TRUE(fs->CreateDir(u"d"));
  Put(u"d\\inner", "y");
  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"open missing", [&] { return fs->OpenFile(u"none", 0) >= 0; }, qwError::FileNotFound},
      {"open below a file", [&] { return fs->OpenFile(u"f\\x", 0) >= 0; }, qwError::PathNotFound},
      {"open a directory", [&] { return fs->OpenFile(u"d", 0) >= 0; }, qwError::AccessDenied},
      {"bad mode", [&] { return fs->OpenFile(u"f", 0x03) >= 0; }, qwError::InvalidParameter},
      {"create in missing dir", [&] { return fs->CreateFile(u"no\\f") >= 0; },
       qwError::FileNotFound},
      {"dir exists", [&] { return fs->CreateDir(u"d"); }, qwError::AlreadyExists},
      {"dir over a file", [&] { return fs->CreateDir(u"f"); }, qwError::AlreadyExists},
      {"remove non-empty", [&] { return fs->RemoveDir(u"d"); }, qwError::DirNotEmpty},
      {"remove missing dir", [&] { return fs->RemoveDir(u"nodir"); }, qwError::FileNotFound},
      {"remove a file as dir", [&] { return fs->RemoveDir(u"f"); }, qwError::PathNotFound},
      {"delete missing", [&] { return fs->DeleteFile(u"none"); }, qwError::FileNotFound},
      {"delete a directory", [&] { return fs->DeleteFile(u"d"); }, qwError::AccessDenied},
      {"rename onto existing", [&] { return fs->RenameFile(u"f", u"d\\inner"); },
       qwError::AlreadyExists},
      {"rename missing", [&] { return fs->RenameFile(u"none", u"g"); }, qwError::FileNotFound},
      {"rename dir into itself", [&] { return fs->RenameFile(u"d", u"d\\sub"); },
       qwError::InvalidParameter},
      {"force through a file", [&] { return fs->ForcePath(u"f\\x\\y"); }, qwError::PathNotFound},
  };
  for (const Case& c : cases) {
    // Clearing the code first keeps one left by an earlier case from satisfying this one.
    fs->SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(fs->GetLastError(), c.error) << c.what;
  }
}

TEST_P(FileSystemRulesTest, DirectoriesAndSearches) {
  Put(u"one.bdxt", "1");
  Put(u"two.bdxi", "22");
  ASSERT_TRUE(fs->ForcePath(u"sub\\deeper"));
  Put(u"sub\\deeper\\x.bdxm", "333");
  // With attribute 0 only files are listed, so "sub" appears only once AnyFile is asked for.
  EXPECT_EQ(List(u"*.*", 0), (std::vector<std::u16string>{u"one.bdxt", u"two.bdxi"}));
  EXPECT_EQ(List(u"*", qwAttr::AnyFile),
            (std::vector<std::u16string>{u"one.bdxt", u"sub/", u"two.bdxi"}));
  EXPECT_EQ(List(u"sub\\deeper\\*.bdx?", 0), (std::vector<std::u16string>{u"x.bdxm"}));
  EXPECT_EQ(List(u"*.none", 0), (std::vector<std::u16string>{}));
  // An empty result from an existing directory gives FileNotFound; a missing directory in the
  // pattern gives PathNotFound.
  EXPECT_EQ(fs->GetLastError(), qwError::FileNotFound);
  EXPECT_EQ(List(u"nodir\\*", 0), (std::vector<std::u16string>{}));
  EXPECT_EQ(fs->GetLastError(), qwError::PathNotFound);

  TqwFindFileRec rec;
  ASSERT_TRUE(fs->FindFirstFile(u"sub\\deeper\\x.bdxm", 0, rec));
  EXPECT_EQ(rec.Size, 3);
  EXPECT_NE(rec.Time, 0);
  EXPECT_FALSE(fs->FindNextFile(rec));
  fs->FindFileClose(rec);
  EXPECT_TRUE(fs->FileExists(u"one.bdxt"));
  // FileExists is false for a directory. DirectoryExists accepts a trailing backslash, and "." and
  // ".." are resolved inside paths.
  EXPECT_FALSE(fs->FileExists(u"sub"));
  EXPECT_TRUE(fs->DirectoryExists(u"sub\\deeper\\"));
  EXPECT_TRUE(fs->FileExists(u".\\sub\\..\\sub\\deeper\\x.bdxm"));

  // Renaming or deleting an open file is refused.
  TqwHandle handle = fs->OpenFile(u"one.bdxt", qwMode::ReadWrite | qwMode::ShareDenyNone);
  // The refusal happens even under ShareDenyNone. The handle still works afterwards: writing "z"
  // at offset 1 turns the one-byte file into two bytes, the size checked after the rename.
  EXPECT_FALSE(fs->RenameFile(u"one.bdxt", u"sub\\moved"));
  EXPECT_EQ(fs->GetLastError(), qwError::SharingViolation);
  EXPECT_EQ(fs->FileWrite(handle, 1, "z", 1), 1);
  EXPECT_FALSE(fs->DeleteFile(u"one.bdxt"));
  EXPECT_EQ(fs->GetLastError(), qwError::SharingViolation);
  fs->CloseFile(handle);
  EXPECT_TRUE(fs->RenameFile(u"one.bdxt", u"sub\\moved"));
  handle = fs->OpenFile(u"sub\\moved", qwMode::Read);
  EXPECT_EQ(fs->GetFileSize(handle), 2);
  fs->CloseFile(handle);
  EXPECT_TRUE(fs->DeleteFile(u"sub\\moved"));
  // Renaming a directory carries its contents along, as the next check under the new name shows.
  EXPECT_TRUE(fs->RenameFile(u"sub", u"renamed"));
  EXPECT_TRUE(fs->FileExists(u"renamed\\deeper\\x.bdxm"));
  EXPECT_TRUE(fs->DeleteFile(u"renamed\\deeper\\x.bdxm"));
  EXPECT_TRUE(fs->RemoveDir(u"renamed\\deeper"));
  EXPECT_TRUE(fs->RemoveDir(u"renamed"));
  EXPECT_FALSE(fs->DirectoryExists(u"renamed"));
}

// Each case opens the file with the first mode, then tries the second. allowed says whether the
// second open must succeed; when it fails, the code must be SharingViolation.
TEST_P(FileSystemRulesTest, ShareModes) {
  Put(u"f", "x");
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
      {qwMode::Write | qwMode::ShareDenyRead, qwMode::Write | qwMode::ShareDenyNone, true},
      {qwMode::Read | qwMode::ShareCompat, qwMode::Read | qwMode::ShareDenyNone, false},
  };
  for (const Case& c : cases) {
    TqwHandle first = fs->OpenFile(u"f", c.first);
    ASSERT_TRUE(fs->IsValidHandle(first));
    TqwHandle second = fs->OpenFile(u"f", c.second);
    EXPECT_EQ(fs->IsValidHandle(second), c.allowed) << std::hex << c.first << " " << c.second;
    if (!c.allowed) {
      EXPECT_EQ(fs->GetLastError(), qwError::SharingViolation);
    }
    // Both handles are closed before the next case, so every case starts with the file closed.
    if (fs->IsValidHandle(second)) fs->CloseFile(second);
    fs->CloseFile(first);
  }
  TqwHandle held = fs->OpenFile(u"f", qwMode::Read | qwMode::ShareDenyNone);
  // CreateFile refuses to truncate a file with an open handle, and the held handle still sees the
  // one byte.
  EXPECT_EQ(fs->CreateFile(u"f"), kInvalidHandle);  // no truncation under an open handle
  EXPECT_EQ(fs->GetLastError(), qwError::SharingViolation);
  EXPECT_EQ(fs->GetFileSize(held), 1);
  fs->CloseFile(held);
  fs->SetPhysicallyExclusive(true);  // every open becomes exclusive
  held = fs->OpenFile(u"f", qwMode::Read | qwMode::ShareDenyNone);
  EXPECT_EQ(fs->OpenFile(u"f", qwMode::Read | qwMode::ShareDenyNone), kInvalidHandle);
  fs->CloseFile(held);
}

// LockFile(handle, start, end, write) returns 1 when granted and 0 when refused. The ranges behave
// as half-open: a holds [768,778), so b's [777,778) overlaps at 777, while [778,779) only touches
// it. An unlock must name a held range exactly; a part of one gives NotLocked.
TEST_P(FileSystemRulesTest, ByteRangeLocks) {
  Put(u"l", "");
  TqwHandle a = fs->OpenFile(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone);
  TqwHandle b = fs->OpenFile(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone);
  EXPECT_EQ(fs->LockFile(a, 768, 778, false), 1);  // exclusive whatever WriteLock says
  EXPECT_EQ(fs->LockFile(b, 777, 778, false), 0);
  EXPECT_EQ(fs->GetLastError(), qwError::LockViolation);
  EXPECT_EQ(fs->LockFile(a, 770, 771, true), 0);  // overlaps a range the handle holds
  EXPECT_EQ(fs->LockFile(b, 778, 779, true), 1);  // adjacent ranges do not conflict
  EXPECT_EQ(fs->LockFile(b, 770, 770, true), 1);  // an empty range conflicts with no other
  fs->UnlockFile(a, 768, 770, true);              // not a held range: nothing changes
  EXPECT_EQ(fs->GetLastError(), qwError::NotLocked);
  EXPECT_EQ(fs->LockFile(b, 768, 769, true), 0);
  fs->UnlockFile(a, 768, 778, true);
  EXPECT_EQ(fs->GetLastError(), qwError::Success);
  EXPECT_EQ(fs->LockFile(b, 768, 769, true), 1);
  // 32-bit offsets: a range near 4 GiB is locked as given, one beyond wraps.
  EXPECT_EQ(fs->LockFile(a, 0xFFFFFF00LL, 0xFFFFFFFFLL, true), 1);
  EXPECT_EQ(fs->LockFile(b, 0xFFFFFFF0LL, 0xFFFFFFF1LL, true), 0);
  // Only the low 32 bits of the offset count. 0x100000000 + 5000 locks at 5000, so b's lock at
  // 5000 conflicts with a.
  EXPECT_EQ(fs->LockFile(a, 0x100000000LL + 5000, 0x100000000LL + 5001, true), 1);
  EXPECT_EQ(fs->LockFile(b, 5000, 5001, true), 0);
  fs->CloseFile(a);  // closing releases the handle's locks
  EXPECT_EQ(fs->LockFile(b, 0xFFFFFFF0LL, 0xFFFFFFF1LL, true), 1);
  // A new stream on the same file sees b's remaining lock [768,769), and nothing over 800..809.
  TqwFileSystemStream other(u"l", qwMode::ReadWrite | qwMode::ShareDenyNone, *fs);
  EXPECT_TRUE(other.IsRangeLocked(768, 1));
  EXPECT_FALSE(other.IsRangeLocked(800, 10));
  fs->CloseFile(b);
}

// The names "OS" and "Memory" become the suffix of each test name.
INSTANTIATE_TEST_SUITE_P(qwFileSystems, FileSystemRulesTest,
                         ::testing::Values(Kind{"OS", false}, Kind{"Memory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a limit of 1000, 10 bytes at 990 end exactly at the limit and succeed. At 991 they would
// end at 1001, so the write returns -1 with DiskFull. An offset near INT64_MAX must also fail
// rather than wrap around, and the size stays 1000.
TEST(qwMemoryFileSystem, SizeLimitNamesAndWholeFiles) {
  TqwMemoryFileSystem fs;
  fs.SetMaxFileSize(1000);
  TqwHandle handle = fs.CreateFile(u"\\big");
  EXPECT_EQ(fs.FileWrite(handle, 990, "0123456789", 10), 10);
  EXPECT_EQ(fs.FileWrite(handle, 991, "0123456789", 10), -1);
  EXPECT_EQ(fs.GetLastError(), qwError::DiskFull);
  EXPECT_EQ(fs.FileWrite(handle, INT64_MAX - 2, "0123456789", 10), -1);
  EXPECT_EQ(fs.GetFileSize(handle), 1000);
  fs.CloseFile(handle);

  // Names are rooted at "\", "/" and "\" are both separators, "." and ".." are resolved, and ".."
  // at the root stays at the root.
  EXPECT_EQ(fs.ExpandFileName(u"a/b\\..\\c\\.\\d"), u"\\a\\c\\d");
  EXPECT_EQ(fs.ExpandFileName(u"..\\x"), u"\\x");
  EXPECT_EQ(fs.ExpandFileName(u""), u"\\");
  EXPECT_EQ(fs.GetBaseDirectory(), u"\\");
  // PutFile and FileBytes read and write whole files by name. A missing file gives an empty
  // vector, and PutFile fails when the directory does not exist.
  EXPECT_TRUE(fs.PutFile(u"w", "abc", 3));
  EXPECT_EQ(fs.FileBytes(u"/w"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(fs.FileBytes(u"none").empty());
  EXPECT_FALSE(fs.PutFile(u"no\\w", "abc", 3));
}

// Each thread owns one name and creates it again 200 times, truncating it and writing one byte at
// offset i. Whatever the interleaving, the last pass (i = 199) leaves 199 zero bytes and an "x",
// so each file must end at exactly 200 bytes.
TEST(qwMemoryFileSystem, ThreadsShareOneFileSystem) {
  TqwMemoryFileSystem fs;
  const std::u16string names[] = {u"t0", u"t1", u"t2", u"t3"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&fs, name = names[t]] {
      for (int i = 0; i < 200; ++i) {
        TqwHandle handle = fs.CreateFile(name);
        fs.FileWrite(handle, i, "x", 1);
        fs.CloseFile(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(fs.FileBytes(names[t]).size(), 200u);
  }
}

}  // namespace
}  // namespace brindex
