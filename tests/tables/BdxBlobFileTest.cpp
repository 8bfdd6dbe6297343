// Memo and blob stores: the block layout on disk, chains and the free list, the memo
// terminator and line-break rules, blob lengths and type tags, wide memos, ciphers, damage
// detection and the store check's findings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "BdxBlobFile.h"
#include "TempDir.h"
#include "qwFaultFileSystem.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;

class BlobFileTest : public ::testing::Test {
 protected:
  // The file system is rooted at the temporary directory, so every store file named below lives
  // there. Client 1 is registered with the page manager here because every storage that Storage
  // builds is created for client 1.
  BlobFileTest() : fs(Utf8ToUtf16(dir.Path().string())) { manager.RegisterClient(1, 40960); }

  // Each call builds a fresh client storage on the shared page manager and file system. The memo
  // and blob stores take it over through the unique_ptr, so two stores never share one storage.
  std::unique_ptr<TBdxClientStorage> Storage(const char* name) {
    auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
    storage->FName = AsciiToUtf16(name);
    return storage;
  }

  // The level and the cipher are set before NewFile, the same way OpenMemo sets them before Open.
  // A reopened store is therefore read with the same settings that wrote it. A failed NewFile is
  // only recorded as a test failure; the store is still returned.
  std::unique_ptr<TBdxMemoFile> NewMemo(int16_t level = 6, TBdxEncryption* cipher = nullptr) {
    auto memo = std::make_unique<TBdxMemoFile>(Storage("t.bdxm"));
    memo->SetVersion(level);
    memo->SetEncryption(cipher);
    EXPECT_EQ(memo->NewFile(), 0);
    return memo;
  }

  std::unique_ptr<TBdxMemoFile> OpenMemo(int16_t level = 6, TBdxEncryption* cipher = nullptr) {
    auto memo = std::make_unique<TBdxMemoFile>(Storage("t.bdxm"));
    memo->SetVersion(level);
    memo->SetEncryption(cipher);
    EXPECT_EQ(memo->Open(false, false), 0);
    return memo;
  }

  std::unique_ptr<TBdxBlobFile> NewBlob(int32_t blockSize = 512, int16_t level = 6) {
    auto blob = std::make_unique<TBdxBlobFile>(Storage("t.bdxb"), blockSize);
    blob->SetVersion(level);
    EXPECT_EQ(blob->NewFile(), 0);
    return blob;
  }

  // No block size is passed. The tests expect the header's value to replace the constructor's 512
  // once Open has run.
  std::unique_ptr<TBdxBlobFile> OpenBlob(int16_t level = 6) {
    auto blob = std::make_unique<TBdxBlobFile>(Storage("t.bdxb"));
    blob->SetVersion(level);
    EXPECT_EQ(blob->Open(false, false), 0);
    return blob;
  }

  // Flushes and closes a store so that its file can be read and patched.
  static void Finish(TBdxBlockedBinaryFile& store) {
    // Flushing before Close puts every changed page on disk. Without it, FileBytes and PatchInt32
    // could see or overwrite stale bytes.
    ASSERT_EQ(store.Flush(), 0);
    store.Close();
  }

  // Reads the whole file, so call it only after Finish or Flush. Pages still held by the store are
  // not on disk yet.
  std::vector<uint8_t> FileBytes(const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Reads the entire file again on each call and decodes one 32-bit word at the given byte offset
  // with TqwMemory. Reading and patching use the same byte order.
  int32_t FileInt32(const char* name, int64_t offset) {
    std::vector<uint8_t> bytes = FileBytes(name);
    return TqwMemory::ReadInt32(bytes.data(), size_t(offset));
  }

  void PatchInt32(const char* name, int64_t offset, int32_t value) {
    std::fstream file(dir / name, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t bytes[4];
    TqwMemory::WriteInt32(bytes, 0, value);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(bytes), 4);
  }

  // The link of memo block n.
  int32_t MemoLink(int32_t n) { return FileInt32("t.bdxm", int64_t(n) * 256); }

  TempDir dir;
  TqwOSFileSystem fs;
  TBdxPageManager manager;
};

// Cycles through 26 letters from first, so Text(3) is "abc" and Text(28, 'A') ends in "AB". The
// text never holds a line break or zero byte, so stored lengths equal written lengths.
std::string Text(size_t length, char first = 'a') {
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = char(first + i % 26);
  return text;
}

// A fresh memo store is one tile of 8192 bytes, that is 32 blocks of 256. Block 0 is the header.
// The free list's head, next block 1, points just past the last block, 0.
TEST_F(BlobFileTest, NewMemoStoreHasAnEmptyHeaderInOneTile) {
  auto memo = NewMemo();
  EXPECT_EQ(memo->BlockSize(), 256);
  Finish(*memo);
  std::vector<uint8_t> bytes = FileBytes("t.bdxm");
  ASSERT_EQ(bytes.size(), 8192u);
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 0), 1);    // next block
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 4), 0);    // last block
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 8), 256);  // block size
  auto reopened = OpenMemo();
  EXPECT_FALSE(reopened->Damaged());
  EXPECT_EQ(reopened->NextBlock(), 1);
  EXPECT_EQ(reopened->LastBlock(), 0);
}

// A memo block holds a 4-byte link and a 252-byte payload. The value's text plus a zero terminator
// must fit the chain. For example, 1000 bytes plus 1 needs ceil(1001 / 252) = 4 blocks, so blocks
// 4 to 7.
TEST_F(BlobFileTest, MemoChainsAcrossBlocksAndTheTerminator) {
  auto memo = NewMemo();
  const std::string oneBlock = Text(168);
  const std::string exactlyFull = Text(252, 'A');  // fills block 2; terminator alone in 3
  const std::string long1000 = Text(1000);
  EXPECT_EQ(memo->WriteString(0, oneBlock), 1);
  EXPECT_EQ(memo->WriteString(0, exactlyFull), 2);
  EXPECT_EQ(memo->WriteString(0, long1000), 4);
  // An empty value allocates nothing and returns block 0. That is why the header ends with next
  // block 8 and last block 7.
  EXPECT_EQ(memo->WriteString(0, ""), 0);
  Finish(*memo);

  EXPECT_EQ(MemoLink(1), -1);
  // The terminator sits right after the 168 text bytes in block 1's payload, which starts 4 bytes
  // into the block.
  EXPECT_EQ(FileBytes("t.bdxm")[256 + 4 + 168], 0);
  EXPECT_EQ(MemoLink(2), 3);
  EXPECT_EQ(MemoLink(3), -1);
  EXPECT_EQ(FileBytes("t.bdxm")[3 * 256 + 4], 0);
  EXPECT_EQ(MemoLink(4), 5);  // 1000 bytes + terminator: blocks 4 to 7
  EXPECT_EQ(MemoLink(7), -1);
  EXPECT_EQ(FileInt32("t.bdxm", 0), 8);
  EXPECT_EQ(FileInt32("t.bdxm", 4), 7);

  auto reopened = OpenMemo();
  struct Case {
    int32_t block;
    const std::string& text;
  };
  // Reading each value and computing its length must agree with the written size. The length
  // counts the text without the terminator.
  for (Case c : {Case{1, oneBlock}, Case{2, exactlyFull}, Case{4, long1000}}) {
    std::string read;
    EXPECT_EQ(reopened->ReadString(c.block, read), 0);
    EXPECT_EQ(read, c.text) << c.block;
    EXPECT_EQ(reopened->CalcMemoLength(c.block), int32_t(c.text.size()));
  }
  // The output starts as "x" to show that reading block 0 clears it rather than leaving it
  // unchanged.
  std::string none = "x";
  EXPECT_EQ(reopened->ReadString(0, none), 0);
  EXPECT_EQ(none, "");
  EXPECT_EQ(reopened->CalcMemoLength(0), 0);
}

TEST_F(BlobFileTest, LineBreaksAreStoredAsOneCarriageReturn) {
  auto memo = NewMemo();
  // Both CR LF and a lone LF become one CR on disk. Reading gives CR LF back, so 5 visible
  // characters read back as 7 bytes.
  ASSERT_EQ(memo->WriteString(0, "a\r\nb\nc"), 1);
  ASSERT_EQ(memo->WriteString(0, std::string("x\x1Ay", 3)), 2);  // Ctrl-Z ends the text
  std::string read;
  EXPECT_EQ(memo->ReadString(1, read), 0);
  EXPECT_EQ(read, "a\r\nb\r\nc");
  EXPECT_EQ(memo->CalcMemoLength(1), 7);
  // With the last argument true, each line break reads back as a single space, giving "a b c".
  EXPECT_EQ(memo->ReadMemo(1, read, -1, true), 0);
  EXPECT_EQ(read, "a b c");
  struct Cut {
    int32_t maxLen;
    const char* expected;
  };
  // maxLen counts bytes of the read-back text, and a CR LF is never split. A cut of 2 yields "a",
  // not "a\r"; a cut of 3 is the first that includes the break.
  for (Cut cut : {Cut{0, ""}, Cut{1, "a"}, Cut{2, "a"}, Cut{3, "a\r\n"}, Cut{4, "a\r\nb"}}) {
    EXPECT_EQ(memo->ReadMemo(1, read, cut.maxLen, false), 0);
    EXPECT_EQ(read, cut.expected) << cut.maxLen;
  }
  EXPECT_EQ(memo->ReadString(2, read), 0);
  EXPECT_EQ(read, "x");
  Finish(*memo);
  std::vector<uint8_t> bytes = FileBytes("t.bdxm");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 260, bytes.begin() + 266),
            (std::vector<uint8_t>{'a', 13, 'b', 13, 'c', 0}));
}

// A line break on the last byte of a block's payload, or a CR LF split by the block's end,
// is stored as one CR like anywhere else; the payloads of the chain hold the text with its
// line breaks converted, then the terminator.
TEST_F(BlobFileTest, LineBreaksAtTheEndOfABlockAreStoredAsOneCarriageReturn) {
  struct Case {
    // Offsets 250, 251 and 252 put the break before, across and just after the end of block 1's
    // payload. 503 is the last payload byte of block 2, since 2 × 252 = 504.
    size_t at;  // offset in the text of the line break (a block's payload is 252 bytes)
    const char* lineBreak;
  };
  // The last case is five characters at offset 0, which store as four CRs. Each LF becomes CR, the
  // lone CR is kept, and the final CR LF collapses to one CR.
  const std::vector<Case> cases = {{250, "\r\n"}, {251, "\r\n"}, {252, "\r\n"},    {251, "\n"},
                                   {251, "\r"},   {503, "\r\n"}, {0, "\n\n\r\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << " " << std::strlen(c.lineBreak));
    std::string text = Text(600);
    text.insert(c.at, c.lineBreak);
    std::string stored;  // the text as the payloads must hold it
    // Builds the expected stored form. A CR followed by LF is skipped over to its LF, and each LF
    // is then written as CR. A lone CR passes through unchanged.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      stored += text[i] == '\n' ? '\r' : text[i];
    }
    auto memo = NewMemo();
    ASSERT_EQ(memo->WriteString(0, text), 1);
    Finish(*memo);
    const std::vector<uint8_t> bytes = FileBytes("t.bdxm");
    std::string payloads;
    // Walks the chain from block 1, requiring each link to name the next block in order, and joins
    // the 252-byte payloads until the -1 link.
    for (int32_t n = 1;; ++n) {
      payloads.append(reinterpret_cast<const char*>(bytes.data()) + n * 256 + 4, 252);
      if (MemoLink(n) == -1) break;
      ASSERT_EQ(MemoLink(n), n + 1);
    }
    // Only the stored text and its terminator are compared. Bytes after the terminator in the last
    // payload are not checked.
    EXPECT_EQ(payloads.substr(0, stored.size() + 1), stored + '\0');
    auto reopened = OpenMemo();
    std::string read;
    EXPECT_EQ(reopened->ReadString(1, read), 0);
    std::string expected;  // every line break reads back as CR LF
    for (char ch : stored) expected += ch == '\r' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(read, expected);
  }
}

TEST_F(BlobFileTest, FreedChainsAreReusedBeforeTheFileGrows) {
  // Both levels must reuse freed blocks in the same order. Only the way a chain's end is marked
  // differs between them.
  for (int16_t level : {6, 4}) {  // links from level 5 on, content below
    SCOPED_TRACE(level);
    auto memo = NewMemo(level);
    ASSERT_EQ(memo->WriteString(0, Text(100)), 1);
    // 300 bytes plus the terminator need two blocks, 2 and 3.
    ASSERT_EQ(memo->WriteString(0, Text(300)), 2);  // blocks 2 -> 3
    // Writing an empty value to a block frees that block's chain and returns 0. The freed chain
    // becomes the head of the free list.
    EXPECT_EQ(memo->WriteString(2, ""), 0);         // frees 2 -> 3
    EXPECT_EQ(memo->NextBlock(), 2);
    ASSERT_EQ(memo->Flush(), 0);
    EXPECT_EQ(FileInt32("t.bdxm", 0), 2);
    // The flushed header shows the free list starting at block 2.
    EXPECT_EQ(MemoLink(3), 4);  // the last free block links to last + 1
    // 600 bytes take three blocks: 2 and 3 again, then block 4 appended.
    const std::string text = Text(600, 'B');
    // 601 bytes need three blocks: 2 and 3 come from the free list, and only the third extends the
    // file.
    EXPECT_EQ(memo->WriteString(0, text), 2);
    EXPECT_EQ(memo->LastBlock(), 4);
    EXPECT_EQ(memo->NextBlock(), 5);
    // Rewriting a value frees its old chain first and reuses it.
    EXPECT_EQ(memo->WriteString(1, Text(50, 'C')), 1);
    Finish(*memo);
    // Value 1's rewrite reused block 1, so value 2's chain 2 -> 3 -> 4 is untouched and still ends
    // with -1.
    EXPECT_EQ(MemoLink(2), 3);
    EXPECT_EQ(MemoLink(3), 4);
    EXPECT_EQ(MemoLink(4), -1);
    auto reopened = OpenMemo(level);
    std::string read;
    EXPECT_EQ(reopened->ReadString(2, read), 0);
    EXPECT_EQ(read, text);
    EXPECT_EQ(reopened->ReadString(1, read), 0);
    EXPECT_EQ(read, Text(50, 'C'));
    std::vector<TBdxStoreFinding> findings;
    // Each reference is a record, a field name and the value's first block. The check returns 0
    // when the references and the free list account for every block.
    EXPECT_EQ(reopened->CheckStore({{1, "M", 1}, {2, "M", 2}}, findings), 0);
    reopened->Close();
    // Removes the file so the next level builds its own store from nothing.
    std::remove((dir / "t.bdxm").c_str());
  }
}

TEST_F(BlobFileTest, BlobLengthsBlocksAndTypeTags) {
  auto blob = NewBlob();
  std::mt19937 random(7);
  auto bytes = [&](size_t size) {
    std::string data(size, '\0');
    for (char& c : data) c = char(random());
    return data;
  };
  // The first blob block spends 8 bytes on its link and the value's length. That leaves 504 bytes,
  // as the words read at 512 and 516 show.
  const std::string fits = bytes(504);    // 512 - 8: exactly one block
  const std::string spills = bytes(505);  // one byte more: two blocks
  const std::string large = bytes(70000);
  // The first two bytes are read as a 16-bit type tag, low byte first, so this value's tag is
  // 0x1234. The one-byte "z" is too short for a tag and yields 0.
  const std::string tagged = "\x34\x12rest";
  EXPECT_EQ(blob->WriteString(0, fits), 1);
  EXPECT_EQ(blob->WriteString(0, spills), 2);
  EXPECT_EQ(blob->LastBlock(), 3);
  EXPECT_EQ(blob->WriteString(0, "z"), 4);
  EXPECT_EQ(blob->WriteString(0, tagged), 5);
  // 70000 bytes start at block 6 because blocks 1 to 5 are taken by the values above. The 505-byte
  // value took blocks 2 and 3.
  const int32_t largeBlock = blob->WriteData(0, large.data(), large.size());
  EXPECT_EQ(largeBlock, 6);
  // No data allocates nothing and returns block 0, just like an empty memo.
  EXPECT_EQ(blob->WriteData(0, nullptr, 0), 0);
  EXPECT_EQ(blob->ReadBlobType(4), 0);
  EXPECT_EQ(blob->ReadBlobType(5), 0x1234);
  EXPECT_EQ(blob->ReadBlobType(0), 0);
  Finish(*blob);
  EXPECT_EQ(FileInt32("t.bdxb", 512), -1);
  EXPECT_EQ(FileInt32("t.bdxb", 512 + 4), 504);
  EXPECT_EQ(FileInt32("t.bdxb", 1024), 3);

  auto reopened = OpenBlob();
  struct Case {
    int32_t block;
    const std::string& data;
  };
  // Reading covers the one-block, two-block and large values; the length reported must equal the
  // bytes written.
  for (Case c : {Case{1, fits}, Case{2, spills}, Case{6, large}}) {
    std::string read;
    EXPECT_EQ(reopened->ReadString(c.block, read), 0);
    EXPECT_EQ(read, c.data) << c.block;
    EXPECT_EQ(reopened->CalcBlobLength(c.block), int32_t(c.data.size()));
  }
  // Overwriting a value frees the old chain: the large blob's blocks are reused.
  const int32_t last = reopened->LastBlock();
  // Writing to an existing block keeps its first block, so the new 2000 bytes still start at block
  // 6. The rest of the old 70000-byte chain goes back to the free list.
  EXPECT_EQ(reopened->WriteString(largeBlock, bytes(2000)), largeBlock);
  // The next value starts 4 blocks after largeBlock, so the 2000 bytes occupied blocks 6 to 9.
  // Because the freed remainder was enough, LastBlock does not move.
  EXPECT_EQ(reopened->WriteString(0, bytes(30000)), largeBlock + 4);
  EXPECT_EQ(reopened->LastBlock(), last);
}

TEST_F(BlobFileTest, BlobBlockSizeComesFromTheHeader) {
  // 1024 falls on the tile grid; 1000 does not and is copied across page borders; 0 in a
  // header means 4096.
  for (int32_t size : {1024, 1000, 16384}) {
    SCOPED_TRACE(size);
    auto blob = NewBlob(size);
    // Twenty blocks' worth plus 3 bytes makes the value run over many blocks for every size tried.
    const std::string data = Text(size_t(size) * 20 + 3);
    ASSERT_EQ(blob->WriteString(0, data), 1);
    Finish(*blob);
    EXPECT_EQ(FileInt32("t.bdxb", 8), size);
    // Block 1 starts at byte offset size. Its length word is at size + 4, and its link at size
    // names block 2.
    EXPECT_EQ(FileInt32("t.bdxb", int64_t(size) + 4), int32_t(data.size()));
    EXPECT_EQ(FileInt32("t.bdxb", int64_t(size)), 2);
    auto reopened = OpenBlob();  // constructed with 512
    EXPECT_EQ(reopened->BlockSize(), size);
    EXPECT_FALSE(reopened->Damaged());
    std::string read;
    EXPECT_EQ(reopened->ReadString(1, read), 0);
    EXPECT_EQ(read, data);
    reopened->Close();
    std::remove((dir / "t.bdxb").c_str());
  }
  auto blob = NewBlob(4096);
  Finish(*blob);
  // Overwrites the block-size field with 0 in the header of a store written with 4096.
  PatchInt32("t.bdxb", 8, 0);
  EXPECT_EQ(OpenBlob()->BlockSize(), 4096);
}

TEST_F(BlobFileTest, WideMemosAreUtf16CodeUnits) {
  auto blob = NewBlob();
  // The emoji is a surrogate pair, so it counts as two code units. The length checked below is 2
  // bytes per unit.
  const std::u16string text = u"árvíztűrő tükörfúrógép \U0001F600";
  ASSERT_EQ(blob->WriteWideString(0, text), 1);
  std::u16string read;
  EXPECT_EQ(blob->ReadWideString(1, read), 0);
  EXPECT_EQ(read, text);
  EXPECT_EQ(blob->CalcBlobLength(1), int32_t(2 * text.size()));
  // Three bytes yield one 16-bit unit. 'a' followed by a zero byte reads as u"a", so units are
  // decoded low byte first.
  ASSERT_EQ(blob->WriteString(0, std::string("a\0b", 3)), 2);  // odd byte dropped
  EXPECT_EQ(blob->ReadWideString(2, read), 0);
  EXPECT_EQ(read, u"a");
  Finish(*blob);
  // A negative length in block 1's first block makes the value unreadable. The wide read then
  // returns -113 and puts the text "Error in Blob" in its output.
  PatchInt32("t.bdxb", 512 + 4, -5);
  auto damaged = OpenBlob();
  EXPECT_EQ(damaged->ReadWideString(1, read), -113);
  EXPECT_EQ(read, u"Error in Blob");
}

TEST_F(BlobFileTest, BlocksPassThroughTheTableCipherButTheHeaderStaysPlain) {
  // The same cipher object is passed to the writing store and to the reopening store; the value
  // reads back only through it.
  TBdxFastEncryption cipher(0x12345678);
  auto memo = NewMemo(6, &cipher);
  const std::string text = Text(400);
  ASSERT_EQ(memo->WriteString(0, text), 1);
  Finish(*memo);
  std::vector<uint8_t> bytes = FileBytes("t.bdxm");
  // The header words are readable without the cipher. Next block 3 follows from 401 bytes needing
  // blocks 1 and 2.
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 0), 3);
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 8), 256);
  // The first 20 payload bytes of block 1 on disk must differ from the plain text.
  EXPECT_NE(std::string(bytes.begin() + 260, bytes.begin() + 280), text.substr(0, 20));
  std::string read;
  EXPECT_EQ(OpenMemo(6, &cipher)->ReadString(1, read), 0);
  EXPECT_EQ(read, text);
}

TEST_F(BlobFileTest, EmptyUndoAndCopy) {
  auto memo = NewMemo();
  // 601 bytes take blocks 1 to 3, and the flush makes them permanent before the next write.
  ASSERT_EQ(memo->WriteString(0, Text(600)), 1);
  ASSERT_EQ(memo->Flush(), 0);
  ASSERT_EQ(memo->WriteString(0, Text(10)), 4);
  // Undo drops everything since the last Flush, so the value in block 4 is gone and LastBlock is 3
  // again.
  EXPECT_EQ(memo->Undo(), 0);  // the unflushed value is gone
  EXPECT_EQ(memo->LastBlock(), 3);

  auto blob = NewBlob();
  // Copies value 1 of the memo store into the blob store. The block returned is the copy's first
  // block in the blob store.
  const int32_t copied = blob->CopyFrom(*memo, 1);
  EXPECT_EQ(copied, 1);
  std::string read;
  EXPECT_EQ(blob->ReadString(copied, read), 0);
  EXPECT_EQ(read, Text(600));

  // Empty resets the header to a fresh store's state. After one more write and a flush, the file
  // is back to one tile of 8192 bytes.
  EXPECT_EQ(memo->Empty(), 0);
  EXPECT_EQ(memo->NextBlock(), 1);
  EXPECT_EQ(memo->LastBlock(), 0);
  EXPECT_EQ(memo->WriteString(0, "again"), 1);
  Finish(*memo);
  EXPECT_EQ(FileBytes("t.bdxm").size(), 8192u);
}

TEST_F(BlobFileTest, DamagedMemoChainsAreDetected) {
  struct Case {
    const char* name;
    int64_t offset;  // patched word
    int32_t value;
  };
  // Value 1 is blocks 1 -> 2 -> 3; value 2 is block 4.
  const Case cases[] = {
      {"link beyond the last block", 256, 99},
      {"link to the header", 256, 0},
      {"cycle without terminator", 2 * 256, 1},
  };
  // Each case rebuilds the store from nothing, so only one patched word differs from an intact
  // layout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto memo = NewMemo();
      ASSERT_EQ(memo->WriteString(0, Text(600)), 1);
      ASSERT_EQ(memo->WriteString(0, "intact"), 4);
      Finish(*memo);
    }
    PatchInt32("t.bdxm", c.offset, c.value);
    auto memo = OpenMemo();
    // Opening does not walk chains, so the damage is found only when value 1 is read.
    EXPECT_FALSE(memo->Damaged());
    std::string read;
    // Reading returns -112 and marks the store damaged. Value 4's separate chain stays readable,
    // but writing a value or freeing one is refused.
    EXPECT_EQ(memo->ReadString(1, read), -112);
    EXPECT_TRUE(memo->Damaged());
    EXPECT_EQ(memo->CalcMemoLength(1), -112);
    EXPECT_EQ(memo->ReadString(4, read), 0);  // other values stay readable
    EXPECT_EQ(read, "intact");
    EXPECT_EQ(memo->WriteString(0, "refused"), -112);
    EXPECT_EQ(memo->WriteString(4, ""), -112);
    memo->Close();
    std::remove((dir / "t.bdxm").c_str());
  }
}

TEST_F(BlobFileTest, DamagedBlobValuesAreDetected) {
  struct Case {
    const char* name;
    int64_t offset;
    int32_t value;
  };
  // Value 1 is blocks 1 -> 2 -> 3 (1500 bytes); value 2 is block 4.
  const Case cases[] = {
      {"negative length", 512 + 4, -1},
      {"length beyond the file", 512 + 4, 0x7FFFFFF0},
      {"link out of range", 2 * 512, 77},
      {"cycle", 2 * 512, 1},
  };
  // Value 1 of 1500 bytes spans blocks 1 to 3, and "intact" lands in block 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto blob = NewBlob();
      ASSERT_EQ(blob->WriteString(0, Text(1500)), 1);
      ASSERT_EQ(blob->WriteString(0, "intact"), 4);
      Finish(*blob);
    }
    PatchInt32("t.bdxb", c.offset, c.value);
    auto blob = OpenBlob();
    std::string read;
    // Each patch makes reading return -113 and leaves the output empty. The patches are a bad
    // length word in block 1 or a bad link in block 2.
    EXPECT_EQ(blob->ReadString(1, read), -113);
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(blob->Damaged());
    // A damaged blob store still reads value 4's intact chain but refuses new writes.
    EXPECT_EQ(blob->ReadString(4, read), 0);
    EXPECT_EQ(read, "intact");
    EXPECT_EQ(blob->WriteString(0, "refused"), -113);
    blob->Close();
    std::remove((dir / "t.bdxb").c_str());
  }
}

TEST_F(BlobFileTest, DamagedHeadersMarkTheStoreWhenOpened) {
  struct Case {
    const char* name;
    int64_t offset;
    int32_t value;
    int16_t read;  // reading the intact value 1
  };
  // A header word beyond the file marks the store damaged yet still lets value 1 be read. A
  // negative last block or an unusable block size makes even that read fail with -113.
  const Case cases[] = {
      {"next block beyond the file", 0, 40, 0}, {"negative last block", 4, -3, -113},
      {"last block beyond the file", 4, 40, 0}, {"block size above 65768", 8, 65769, -113},
      {"negative block size", 8, -512, -113},   {"block size too small for the header", 8, 5, -113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A blob store with 512-byte blocks in one tile of 8192 bytes has 16 blocks, so 40 lies
      // beyond the file.
      auto blob = NewBlob();
      ASSERT_EQ(blob->WriteString(0, "value"), 1);
      Finish(*blob);
    }
    PatchInt32("t.bdxb", c.offset, c.value);
    // These header checks run at Open. Damaged is true before any value is touched, and every
    // write returns -113.
    auto blob = OpenBlob();
    EXPECT_TRUE(blob->Damaged());
    EXPECT_EQ(blob->WriteString(0, "refused"), -113);
    std::string read;
    EXPECT_EQ(blob->ReadString(1, read), c.read);
    blob->Close();
    std::remove((dir / "t.bdxb").c_str());
  }
}

TEST_F(BlobFileTest, DamagedFreeListsFailTheWrite) {
  struct Case {
    const char* name;
    int32_t link;  // of free block 3 (free list 2 -> 3)
  };
  // Each case patches the link of free block 3. It can point at the header, past the last block,
  // or back to block 2, which is the free list's own head.
  for (Case c : {Case{"link to the header", 0}, Case{"link beyond the end", 9},
                 Case{"cycle through the value's own blocks", 2}}) {
    SCOPED_TRACE(c.name);
    {
      auto memo = NewMemo();
      ASSERT_EQ(memo->WriteString(0, Text(10)), 1);
      ASSERT_EQ(memo->WriteString(0, Text(600)), 2);  // 2 -> 3 -> 4
      ASSERT_EQ(memo->WriteString(0, Text(10)), 5);
      // Freeing the 600-byte chain puts blocks 2 to 4 on the free list. The last free block links
      // to 6, one past last block 5.
      ASSERT_EQ(memo->WriteString(2, ""), 0);  // free list 2 -> 3 -> 4 -> 6
      Finish(*memo);
    }
    PatchInt32("t.bdxm", 3 * 256, c.link);
    auto memo = OpenMemo();
    // 2001 bytes need 8 blocks, so the write follows the free list into the patched link and
    // fails.
    EXPECT_EQ(memo->WriteString(0, Text(2000)), -112);
    EXPECT_TRUE(memo->Damaged());
    // After the failure the free list head is one past the last block, so later blocks would be
    // appended instead of taken from the bad list.
    EXPECT_EQ(memo->NextBlock(), memo->LastBlock() + 1);
    memo->Close();
    std::remove((dir / "t.bdxm").c_str());
  }
  auto memo = NewMemo();
  Finish(*memo);
  // The header's next-block word is set to 0, so the first allocation would take the header.
  PatchInt32("t.bdxm", 0, 0);  // the header names itself as free
  EXPECT_EQ(OpenMemo()->WriteString(0, "x"), -112);
}

// A free list that loops through blocks of different values, or a value freed twice,
// would hand one block to two owners: the store answers its damage error instead.
TEST_F(BlobFileTest, FreeListsThatLoopNeverHandOutABlockTwice) {
  {
    // Four values take blocks 1 to 4. Freeing 2, 3 and 4 in that order makes the list 4 -> 3 -> 2
    // -> 5.
    auto memo = NewMemo();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(memo->WriteString(0, Text(10)), i + 1);
    for (int32_t block : {2, 3, 4}) ASSERT_EQ(memo->WriteString(block, ""), 0);
    Finish(*memo);  // free list 4 -> 3 -> 2 -> 5
  }
  // Block 2's link is changed from 5 to 4, closing the loop 4 -> 3 -> 2 -> 4 with no end.
  PatchInt32("t.bdxm", 2 * 256, 4);  // 4 -> 3 -> 2 -> 4
  {
    auto memo = OpenMemo();
    EXPECT_EQ(memo->WriteString(0, Text(10)), -112);
    EXPECT_TRUE(memo->Damaged());
    // Check over the whole store also reports the damage code for the looping list.
    EXPECT_EQ(memo->Check(), -112);
    memo->Close();
  }

  // Level 4 finds a chain's end by its terminator, so freeing a value twice is only
  // noticed against the free list.
  struct Case {
    // At level 4 a freed chain needs no -1 link. A second free of the same block can therefore
    // only be caught by comparing it with the free list.
    const char* name;
    bool allocateBetween;  // the free list has been read when the value is freed again
  };
  for (Case c : {Case{"freed twice before the free list was read", false},
                 Case{"freed twice after the free list was read", true}}) {
    SCOPED_TRACE(c.name);
    std::remove((dir / "t.bdxm").c_str());
    auto memo = NewMemo(4);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(memo->WriteString(0, Text(10)), i + 1);
    ASSERT_EQ(memo->WriteString(2, ""), 0);
    ASSERT_EQ(memo->WriteString(3, ""), 0);  // free list 3 -> 2 -> 4
    if (c.allocateBetween) {
      // Taking one block reads the free list's head, block 3, before block 2 is freed again.
      ASSERT_EQ(memo->WriteString(0, Text(10)), 3);
    }
    int32_t again = memo->WriteString(2, "");
    int32_t next = memo->WriteString(0, Text(10));
    int32_t after = memo->WriteString(0, Text(10));
    // Either the second free or the allocation after it must return -112. The two allocations
    // after it must never both receive block 2.
    EXPECT_TRUE(again == -112 || next == -112);
    EXPECT_TRUE(memo->Damaged());
    EXPECT_FALSE(next == 2 && after == 2);
    memo->Close();
  }
}

TEST_F(BlobFileTest, FullStoreGivesItsBlocksBack) {
  auto memo = NewMemo();
  Finish(*memo);
  // A sparse file of 2^28 blocks whose header leaves room for one more block.
  std::error_code error;
  // Grows the file to 2^28 blocks of 256 bytes without writing data. The test is skipped where the
  // file system cannot make the file.
  std::filesystem::resize_file(dir / "t.bdxm", uintmax_t(0x10000000) * 256, error);
  if (error) GTEST_SKIP() << "no sparse file: " << error.message();
  PatchInt32("t.bdxm", 0, -1);              // empty free list
  // The header now names no free block and leaves exactly one block, 0x0FFFFFFF, before the store
  // is full.
  PatchInt32("t.bdxm", 4, 0x0FFFFFFF - 1);  // last block
  auto full = OpenMemo();
  // 301 bytes need two blocks, but only one can be added, so the write fails with -156.
  EXPECT_EQ(full->WriteString(0, Text(300)), -156);
  // The one block the failed write had taken is handed back to the free list instead of being
  // lost. The store is not marked damaged.
  EXPECT_EQ(full->NextBlock(), 0x0FFFFFFF);  // the written block went to the free list
  EXPECT_EQ(full->LastBlock(), 0x0FFFFFFF);
  EXPECT_FALSE(full->Damaged());
  full->Undo();
}

TEST_F(BlobFileTest, StoreCheckFindings) {
  // Values: record 1 blocks 1 -> 2, record 2 block 3, record 3 block 4; block 5 freed.
  auto build = [&] {
    // Removes any earlier file so each case starts from the same five-block layout.
    std::remove((dir / "t.bdxm").c_str());
    auto memo = NewMemo();
    EXPECT_EQ(memo->WriteString(0, Text(300)), 1);
    EXPECT_EQ(memo->WriteString(0, "two"), 3);
    EXPECT_EQ(memo->WriteString(0, "three"), 4);
    EXPECT_EQ(memo->WriteString(0, "freed"), 5);
    EXPECT_EQ(memo->WriteString(5, ""), 0);
    Finish(*memo);
  };
  // Record 4 references block 0, meaning it has no value. It is listed so that the other cases can
  // point its reference at a block.
  const std::vector<TBdxValueReference> good = {
      {1, "LEIRAS", 1}, {2, "LEIRAS", 3}, {3, "LEIRAS", 4}, {4, "LEIRAS", 0}};
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int32_t>> patches;
    std::vector<TBdxValueReference> references;
    std::vector<std::string> expected;
  };
  // Each case patches header or link words, or changes the references, and lists the exact
  // messages the check must report, in order.
  const std::vector<Case> cases = {
      {"consistent", {}, good, {}},
      {"points to non-existing block",
       {},
       {{1, "LEIRAS", 1}, {2, "LEIRAS", 3}, {3, "LEIRAS", 4}, {4, "LEIRAS", 99}},
       {"Record 4, field LEIRAS - Points to non-existing block."}},
      {"used twice",
       {},
       {{1, "LEIRAS", 1}, {2, "LEIRAS", 3}, {3, "LEIRAS", 4}, {4, "LEIRAS", 3}},
       {"Record 4, field LEIRAS - Block is used twice."}},
      {"chain runs into a free block",
       {},
       {{1, "LEIRAS", 1}, {2, "LEIRAS", 3}, {3, "LEIRAS", 4}, {4, "LEIRAS", 5}},
       {"Record 4, field LEIRAS - Chain contains unused block."}},
      {"invalid link",
       {{256, 77}},
       good,
       {"Record 1, field LEIRAS - Invalid block in chain.", "Unused block not in freelist"}},
      {"chain end without -1",
       {{3 * 256, 4}},
       good,
       {"Record 2, field LEIRAS - Invalid block in chain."}},
      {"unreferenced block",
       {},
       {{1, "LEIRAS", 1}, {2, "LEIRAS", 3}},
       {"Unused block not in freelist"}},
      {"free list cycle", {{5 * 256, 5}}, good, {"Freelist contains cycles"}},
      {"last block beyond the file",
       {{4, 40}},
       good,
       {"Storage file is corrupt", "Wrong block count", "Unused block not in freelist"}},
      {"block size unusable", {{8, 3}}, good, {}},  // the memo store ignores the field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    for (auto [offset, value] : c.patches) PatchInt32("t.bdxm", offset, value);
    auto memo = OpenMemo();
    std::vector<TBdxStoreFinding> findings;
    // The count returned is not checked here. Only the messages collected in findings are
    // compared.
    memo->CheckStore(c.references, findings);
    std::vector<std::string> messages;
    for (const TBdxStoreFinding& finding : findings) messages.push_back(finding.Message);
    EXPECT_EQ(messages, c.expected);
    // The findings for this kind of store use the name "Memo".
    EXPECT_STREQ(memo->StoreName(), "Memo");
  }
  // A store marked damaged says so first; one whose blocks cannot be located cannot be
  // listed at all.
  build();
  {
    // The patch is made while the store is open. After Update the read of value 1 meets the bad
    // link and marks the store damaged, so the check's first finding reports the damage.
    auto memo = OpenMemo();
    std::string read;
    PatchInt32("t.bdxm", 256, 99);
    memo->Update();
    EXPECT_EQ(memo->ReadString(1, read), -112);
    std::vector<TBdxStoreFinding> findings;
    memo->CheckStore(good, findings);
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings[0].Message, "Storage file is corrupt");
  }
  auto blob = NewBlob();
  Finish(*blob);
  // A block size of 70000 in the header lets Open mark the store damaged. The check then reports
  // the damage and a read error, and lists nothing else.
  PatchInt32("t.bdxb", 8, 70000);
  auto damaged = OpenBlob();
  std::vector<TBdxStoreFinding> findings;
  damaged->CheckStore({}, findings);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].Message, "Storage file is corrupt");
  EXPECT_EQ(findings[1].Message, "Read error");
}

TEST_F(BlobFileTest, BlobStoreCheckCountsBlocksByLength) {
  for (int16_t level : {6, 4}) {
    SCOPED_TRACE(level);
    std::remove((dir / "t.bdxb").c_str());
    // Both levels must agree on block counts. At level 4 a blob chain's end is found from the
    // length word, not from a -1 link.
    auto blob = NewBlob(512, level);
    ASSERT_EQ(blob->WriteString(0, Text(1500)), 1);  // 1 -> 2 -> 3
    ASSERT_EQ(blob->WriteString(0, "x"), 4);
    // Below level 5 the end is found by the length, so freeing needs no -1 link.
    EXPECT_EQ(blob->WriteString(1, ""), 0);
    // Freeing value 1 puts its three blocks at the head of the free list, so the next value starts
    // at block 1 again.
    EXPECT_EQ(blob->NextBlock(), 1);
    // The 1000-byte value reuses blocks 1 and 2, which leaves block 3 on the free list.
    EXPECT_EQ(blob->WriteString(0, Text(1000)), 1);  // 1 -> 2
    std::vector<TBdxStoreFinding> findings;
    EXPECT_EQ(blob->CheckStore({{1, "KEP", 1}, {2, "KEP", 4}}, findings), 0);
    // Naming block 2 as record 1's start makes that chain invalid, and block 1 is then
    // unreferenced. The check returns the number of findings, 2.
    EXPECT_EQ(blob->CheckStore({{1, "KEP", 2}}, findings), 2);
    EXPECT_EQ(findings[0].Message, "Record 1, field KEP - Invalid block in chain.");
    EXPECT_EQ(findings[1].Message, "Unused block not in freelist");
    EXPECT_EQ(blob->Check(), 0);
    Finish(*blob);
  }
}

}  // namespace
}  // namespace brindex

namespace brindex {
namespace {

// A flush whose writes fail at any point, fully or in part, returns the store's error;
// once the disk has room again the same flush succeeds, and the store holds the old and
// the new value and passes its check.
TEST_F(BlobFileTest, FailedFlushesReportTheErrorAndWriteLater) {
  // The second value grows the file by a tile: the flush sets its size and writes.
  const std::string first = Text(600), second = Text(9000, 'B');
  {
    // Value 1 takes blocks 1 to 3. Value 2 will take 9001 / 252 rounded up, 36 blocks, which is
    // more than the first tile's 32.
    auto memo = NewMemo();
    ASSERT_EQ(memo->WriteString(0, first), 1);
    Finish(*memo);
  }
  // The file with only the first value is kept as a template, so every run starts from the same
  // bytes.
  std::filesystem::copy_file(dir / "t.bdxm", dir / "template.bdxm");
  // The fault file system wraps a plain one on the same directory and makes a chosen write fail.
  auto faults = std::make_shared<TqwFaultFileSystem>(
      std::make_shared<TqwOSFileSystem>(Utf8ToUtf16(dir.Path().string())));
  int32_t block = 0;
  // The flush with its WritePoint-th write point failing (0: none); its result.
  auto run = [&](int64_t writePoint) -> int16_t {
    // Restores the template, then opens the store through the faulting file system, so the flush
    // below is the only write that can fail.
    std::filesystem::copy_file(dir / "template.bdxm", dir / "t.bdxm",
                               std::filesystem::copy_options::overwrite_existing);
    auto storage = std::make_unique<TBdxClientStorage>(manager, *faults, 1);
    storage->FName = u"t.bdxm";
    TBdxMemoFile memo(std::move(storage));
    memo.SetVersion(6);
    EXPECT_EQ(memo.Open(false, false), 0);
    // The block of the second value is kept for the checks after each run. Every run writes the
    // same value to the same layout.
    block = memo.WriteString(0, second);
    // The chosen write point fails as a short write with disk-full. A point of 0 arms no fault.
    faults->FailAt(writePoint, qwError::DiskFull, TqwFaultFileSystem::TqwFaultKind::Short);
    int16_t result = memo.Flush();
    // The count of write points is read before Heal, which may reset it. The run with no fault
    // uses the count to bound the loop below.
    int64_t points = faults->WritePoints();
    faults->Heal();
    if (result != 0) {
      // After Heal, the same flush must succeed. The store has to keep all pending changes after a
      // failed flush, or this retry would lose the second value.
      EXPECT_EQ(memo.Flush(), 0);
    }
    memo.Close();
    // Disarms any fault so the next run and the plain reopen below see no failures.
    faults->FailAt(0);
    return writePoint == 0 ? static_cast<int16_t>(points) : result;
  };
  int64_t points = run(0);
  ASSERT_GT(points, 1);
  for (int64_t n = 1; n <= points; ++n) {
    SCOPED_TRACE("write point " + std::to_string(n));
    // A fault at each write point must surface as -3. The retried flush must leave both values
    // readable and the store consistent.
    EXPECT_EQ(run(n), -3);
    auto memo = OpenMemo();
    std::string read;
    EXPECT_EQ(memo->ReadString(1, read), 0);
    EXPECT_EQ(read, first);
    EXPECT_EQ(memo->ReadString(block, read), 0);
    EXPECT_EQ(read, second);
    std::vector<TBdxStoreFinding> findings;
    // Value 2's record references the block the run returned, and the whole store must check
    // clean.
    EXPECT_EQ(memo->CheckStore({{1, "LEIRAS", 1}, {2, "LEIRAS", block}}, findings), 0);
    memo->Close();
  }
}

}  // namespace
}  // namespace brindex
