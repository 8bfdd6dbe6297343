// The file stream with result codes: reads and writes at positions, encryption on
// request, reopening after a failure, cutting and erasing, and its locks between handles
// and processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BdxStream.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Read-write access with nothing denied, so a second stream or a child process can open the same
// file.
constexpr uint32_t kShared = qwMode::ReadWrite | qwMode::ShareDenyNone;

// A cipher whose effect is visible in the file: every byte XOR 0x5A.
class XorCipher : public TBdxEncryption {
 public:
  // XOR with the same byte undoes itself, so one Flip serves for both directions.
  void EncryptBlock(void* Data, int Size) override { Flip(Data, Size); }
  void DecryptBlock(void* Data, int Size) override { Flip(Data, Size); }

 private:
  static void Flip(void* Data, int Size) {
    for (int i = 0; i < Size; ++i) static_cast<uint8_t*>(Data)[i] ^= 0x5A;
  }
};

// The OS file system with writes that fail on request.
class FailingWritesFileSystem : public TqwOSFileSystem {
 public:
  using TqwOSFileSystem::TqwOSFileSystem;
  // While FailWrites is set, a write answers -1 without touching the file.
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override {
    if (FailWrites) return -1;
    return TqwOSFileSystem::FileWrite(Handle, Pos, Data, Count);
  }
  bool FailWrites = false;
};

class BdxStreamTest : public ::testing::Test {
 protected:
  // The file system is rooted at the temporary directory, so relative names such as s.bin land
  // there. dir is declared before fs and therefore exists before fs is built.
  BdxStreamTest() : fs(Utf8ToUtf16(dir.Path().string())) {}

  TempDir dir;
  FailingWritesFileSystem fs;
};

TEST_F(BdxStreamTest, ReadsAndWritesAtPositions) {
  TqwFileSystemBdxStream stream(fs);
  // Reset only opens an existing file, so it fails before Rewrite has created it.
  EXPECT_EQ(stream.Reset(u"s.bin", kShared), bdxStream::CannotOpen);
  ASSERT_EQ(stream.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  EXPECT_EQ(stream.WriteNBytes(5, "hello", false, 0), bdxStream::Ok);
  // Writing at position 10 after 5 bytes leaves a gap, and the size becomes 10 + 5 = 15.
  EXPECT_EQ(stream.WriteNBytes(5, "world", false, 10), bdxStream::Ok);
  EXPECT_EQ(stream.Size(), 15);
  char buffer[5];
  EXPECT_EQ(stream.ReadNBytes(5, buffer, false, 10), bdxStream::Ok);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(stream.Cut(7), bdxStream::Ok);
  EXPECT_EQ(stream.Size(), 7);
}

TEST_F(BdxStreamTest, ShortReadClosesAndTheNextAccessReopens) {
  TqwFileSystemBdxStream stream(fs);
  ASSERT_EQ(stream.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  ASSERT_EQ(stream.WriteNBytes(4, "abcd", false, 0), bdxStream::Ok);
  char buffer[8];
  // Asking for 8 bytes of a 4-byte file fails and closes the stream.
  EXPECT_EQ(stream.ReadNBytes(8, buffer, false, 0), bdxStream::ReadFailed);
  EXPECT_FALSE(stream.IsOpen());
  // The next access reopens the stream by itself.
  EXPECT_EQ(stream.ReadNBytes(4, buffer, false, 0), bdxStream::Ok);
  EXPECT_TRUE(stream.IsOpen());
  stream.Close();
  // The size is still 4, which shows that reopening did not truncate the file as Rewrite would.
  EXPECT_EQ(stream.Size(), 4);  // reopened with the last name and mode
}

TEST_F(BdxStreamTest, FailedWriteClosesAndReportsWriteError) {
  TqwFileSystemBdxStream stream(fs);
  ASSERT_EQ(stream.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  fs.FailWrites = true;
  // The write fails in the file system, and the stream reports WriteFailed and closes.
  EXPECT_EQ(stream.WriteNBytes(4, "abcd", false, 0), bdxStream::WriteFailed);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.ErrorMessage(bdxStream::WriteFailed), "Error while writing to file \"s.bin\"");
  fs.FailWrites = false;
  // Once writes work again, the next write reopens the stream and succeeds.
  EXPECT_EQ(stream.WriteNBytes(4, "abcd", false, 0), bdxStream::Ok);
}

TEST_F(BdxStreamTest, EncryptsAndDecryptsOnlyWhenAsked) {
  XorCipher cipher;
  TqwFileSystemBdxStream stream(fs);
  stream.SetCipher(&cipher);
  ASSERT_EQ(stream.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  const std::string plain = "secret";
  std::string source = plain;
  ASSERT_EQ(stream.WriteNBytes(6, source.data(), true, 0), bdxStream::Ok);
  EXPECT_EQ(source, plain);  // the caller's buffer stays as it was

  std::string raw(6, '\0'), decrypted(6, '\0');
  // A read without decryption shows the bytes as they lie in the file: 's' XOR 0x5A comes first.
  ASSERT_EQ(stream.ReadNBytes(6, raw.data(), false, 0), bdxStream::Ok);
  ASSERT_EQ(stream.ReadNBytes(6, decrypted.data(), true, 0), bdxStream::Ok);
  EXPECT_NE(raw, plain);
  EXPECT_EQ(raw[0], static_cast<char>('s' ^ 0x5A));
  EXPECT_EQ(decrypted, plain);
}

TEST_F(BdxStreamTest, EraseDeletesTheFile) {
  TqwFileSystemBdxStream stream(fs);
  ASSERT_EQ(stream.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  EXPECT_EQ(stream.Erase(), bdxStream::Ok);
  EXPECT_FALSE(fs.FileExists(u"s.bin"));
  EXPECT_EQ(stream.Reset(u"s.bin", kShared), bdxStream::CannotOpen);
  // Erasing a file that no longer exists reports WriteFailed.
  EXPECT_EQ(stream.Erase(), bdxStream::WriteFailed);
}

TEST_F(BdxStreamTest, WholeFileLockNestsAndExcludesOtherHandles) {
  TqwFileSystemBdxStream first(fs), second(fs);
  ASSERT_EQ(first.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  ASSERT_EQ(second.Reset(u"s.bin", kShared), bdxStream::Ok);
  ASSERT_EQ(first.Lock(), bdxStream::Ok);
  // Locking the whole file twice nests, so two Unlock calls are needed before it is free.
  ASSERT_EQ(first.Lock(), bdxStream::Ok);
  // An exclusive probe from the second handle sees the first handle's lock.
  EXPECT_TRUE(second.IsRangeLocked(0, 1, true));
  EXPECT_EQ(second.LockRange(0, 1, true), bdxStream::LockedByOther);
  first.Unlock();
  EXPECT_TRUE(second.IsRangeLocked(0, 1, true));  // still held once
  first.Unlock();
  EXPECT_FALSE(second.IsRangeLocked(0, 1, true));
  EXPECT_EQ(second.Lock(), bdxStream::Ok);
  EXPECT_EQ(second.Unlock(), bdxStream::Ok);
}

TEST_F(BdxStreamTest, RangeLocksConflictBetweenProcesses) {
  // The path is copied as a plain string for the child, which builds its own file system from it.
  std::string base = dir.Path().string();
  {
    // The block closes this stream, so only the child holds the file while it takes its lock.
    TqwFileSystemBdxStream stream(fs);
    ASSERT_EQ(stream.Rewrite(u"s.bin", kShared, 0), bdxStream::Ok);
  }
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TqwOSFileSystem childFs(Utf8ToUtf16(base));
    TqwFileSystemBdxStream stream(childFs);
    if (stream.Reset(u"s.bin", kShared) != bdxStream::Ok) return 1;
    if (stream.LockRange(100, 10, true) != bdxStream::Ok) return 2;
    // Signal tells the parent the lock is held. Wait then keeps the child, and so the lock, alive
    // until Go.
    channel.Signal();
    channel.Wait();
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  TqwFileSystemBdxStream stream(fs);
  ASSERT_EQ(stream.Reset(u"s.bin", kShared), bdxStream::Ok);
  // Byte 105 lies inside the child's range of bytes 100 to 109.
  EXPECT_EQ(stream.LockRange(105, 1, true), bdxStream::LockedByOther);
  // The range 109..113 overlaps the child's lock at 109, while 110..114 begins just past its end.
  EXPECT_TRUE(stream.IsRangeLocked(109, 5, true));
  EXPECT_FALSE(stream.IsRangeLocked(110, 5, true));
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  // Once the child has exited its lock is gone, and the same byte can be locked.
  EXPECT_EQ(stream.LockRange(105, 1, true), bdxStream::Ok);
}

}  // namespace
}  // namespace brindex
