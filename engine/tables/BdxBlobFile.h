// Memo and blob stores: files of fixed-size blocks beside a table that hold its memo texts,
// wide memos and blobs as chains of blocks, with a free list of released blocks. The
// record keeps only the number of a value's first block (0 for no value).
//
// A store is used by one table object at a time, under the table's locks; it has no lock of
// its own. Operations report failure by a negative result, the negated engine error code:
// -2 read failure, -3 write or create failure, -112 damaged memo store, -113 damaged blob
// store, -156 store full. The caller formats them with the table name (EBdxEngine). They
// raise no exceptions; a failure of the page storage becomes one of these codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "BdxPageMan.h"
#include "qwCrypt.h"

namespace brindex {

// One block as the store check sees it (CreateBlockList). Index n of the list is block n;
// item 0 stands for the header and is not filled.
struct TBdxBlockListItem {
  int32_t FLink = 0;     // the block's link word
  int32_t FOwner = 0;    // check scratch: 1 + the index of the reference whose chain uses it
  int32_t FState = 0;    // check scratch: 0 not seen, 1 in the free list, 2 in a chain
  int32_t FContent = 0;  // memo: 1 when the payload holds a terminator, else 0;
                         // blob: the word at offset 4 (the length when it starts a chain)
};

// A value that a record references: what the store check walks.
struct TBdxValueReference {
  int32_t RecordNo = 0;
  std::string FieldName;  // UTF-8
  int32_t FirstBlock = 0;
};

// One finding of the store check. Severity: 1 warning (space lost), 2 error.
struct TBdxStoreFinding {
  int Severity = 2;
  std::string Message;
};

// The block file, its header, free list and chains. Block n lies at bytes
// n x block size .. (n + 1) x block size - 1; the layout is documented in BdxBlobFile.cpp.
class TBdxBlockedBinaryFile {
 public:
  virtual ~TBdxBlockedBinaryFile();
  TBdxBlockedBinaryFile(const TBdxBlockedBinaryFile&) = delete;
  TBdxBlockedBinaryFile& operator=(const TBdxBlockedBinaryFile&) = delete;

  // The table's block cipher (not owned; null for none). Blocks 1.. are enciphered one by
  // one; the header block is kept plain so that its block size can be read.
  void SetEncryption(TBdxEncryption* Encryption) { FEncryption = Encryption; }
  TBdxEncryption* Encryption() const { return FEncryption; }
  // The table level: from 5 on a chain ends at the link -1, below it by its content.
  void SetVersion(int16_t Version) { FVersion = Version; }
  int16_t Version() const { return FVersion; }
  // The block size of a new store (ignored when the class fixes it).
  void SetBlockSize(int32_t BlockSize);

  bool FixedBlockSize() const { return FFixedBlockSize; }
  bool Damaged() const { return FDamaged; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t NextBlock() const { return FNextBlock; }
  int32_t LastBlock() const { return FLastBlock; }
  // Whole blocks in the file (file size / block size); 0 when closed.
  int32_t FileBlockCount();
  TBdxClientStorage& Storage() { return *FStorage; }

  // Creates the file (name set in Storage().FName) with an empty header: next block 1,
  // last block 0. 0 or -3.
  int16_t NewFile();
  // Opens the file and reads the header. A header that does not fit the file marks the
  // store damaged but opens it. 0, or -2 (storage closed again).
  int16_t Open(bool ReadOnly, bool Exclusive);
  // Closes without flushing: flush first to keep changes.
  void Close();
  bool IsOpen() const { return FStorage->IsOpen(); }
  // Writes changed pages to the file. 0 or -3.
  int16_t Flush();
  // Discards unflushed changes and rereads the header. 0 or -2.
  int16_t Undo();
  // Drops every cached page (another process changed the file) and rereads the header.
  int16_t Update();
  void UpdateDir();
  // Back to an empty store of one header block. 0 or -3.
  int16_t Empty();

  // Copies cipher, fixed flag, block size and damaged flag.
  void Assign(const TBdxBlockedBinaryFile& Source);
  // Reads a value of Source and stores it here as a new value: its first block or < 0.
  int32_t CopyFrom(TBdxBlockedBinaryFile& Source, int32_t BlockIdx);

  // The value as bytes: 0 or < 0.
  virtual int16_t ReadString(int32_t BlockIdx, std::string& S) = 0;
  // Stores S as a new value after freeing the chain at BlockIdx (when > 0): the value's
  // first block, 0 for an empty value, or < 0.
  virtual int32_t WriteString(int32_t BlockIdx, const std::string& S) = 0;
  // A quick check of the store itself: 0 or the damage error.
  virtual int16_t Check() = 0;

  // Releases the chain that starts at BlockIdx into the free list. 0 or < 0.
  int16_t FreeChain(int32_t BlockIdx);

  // Reads blocks 1 .. min(FileBlockCount() - 1, LastBlock()) into BlockList (index =
  // block number), CountBlocks = the highest block listed, FirstFreeBlock = the free-list
  // head. 1 when the file holds fewer blocks than the header's last block, 0 otherwise,
  // -2 when a block cannot be read.
  int16_t CreateBlockList(std::vector<TBdxBlockListItem>& BlockList, int32_t& CountBlocks,
                          int32_t& FirstFreeBlock);
  // The table check of this store over the values that the records reference: appends a
  // finding per problem. Returns the number of findings added.
  int CheckStore(const std::vector<TBdxValueReference>& References,
                 std::vector<TBdxStoreFinding>& Findings);
  // "Memo" or "Blob": the object name under which the table check reports the store.
  virtual const char* StoreName() const = 0;
  // -112 for the memo store, -113 for the blob store.
  virtual int16_t DamageError() const = 0;

  // Reads block n (1 .. last) deciphered into a buffer of BlockSize() bytes. 0 or -2.
  int16_t ReadBlockData(int32_t BlockNo, uint8_t* Buffer);

 protected:
  TBdxBlockedBinaryFile(std::unique_ptr<TBdxClientStorage> Storage, bool FixedBlockSize,
                        int32_t BlockSize);

  // Below level 5: the last block of the chain starting at FirstBlock, found from the
  // content. The block number or < 0 (store marked damaged).
  // Blocks receives the chain's blocks in order.
  virtual int32_t FindChainEndByContent(int32_t FirstBlock, std::vector<int32_t>& Blocks) = 0;
  // The content word of a block for CreateBlockList.
  virtual int32_t DescribeBlock(const uint8_t* Block) = 0;
  // For the check: the number of blocks of a chain whose first block has Content; 0 when
  // the blocks themselves mark the end (memo), -1 for an impossible value.
  virtual int32_t ExpectedChainBlocks(int32_t FirstContent) = 0;
  // Whether a block with this content ends a memo chain (used when ExpectedChainBlocks
  // answers 0).
  virtual bool ContentEndsChain(int32_t /*Content*/) { return false; }

  // Block I/O: a plain block through the table cipher. Raise on storage failure.
  void ReadBlock(int32_t BlockNo, uint8_t* Buffer);
  // The plain bytes of a block for reading: in place in its page when the block lies in
  // one page and the store is not enciphered (valid until the next page access of this
  // file), else read into Buffer (FBlockSize bytes) and Buffer returned.
  const uint8_t* ReadBlockView(int32_t BlockNo, uint8_t* Buffer);
  void WriteBlock(int32_t BlockNo, const uint8_t* Buffer);
  // Writes the three header words into block 0.
  void WriteHeader();
  // Gives Buffer (payload filled) a block number and a link and writes it: the block
  // number or < 0 (the damage error when the free list loops or leaves the file).
  int32_t AllocateBlock(uint8_t* Buffer, bool LastBlock);
  // Returns the blocks of an unfinished value, in chain order (its last written block has
  // a forward link), to the free list after a failure.
  void ReleasePartialChain(const std::vector<int32_t>& Blocks);
  // Walks the free list from its head into FFreeMap unless that is known already: 0, or
  // the damage error (store marked damaged) for a cycle or a link out of range.
  int16_t LoadFreeList();
  // Whether n may be the number of a block in use.
  bool IsBlockNo(int32_t n) const { return n >= 1 && n <= FLastBlock; }
  class TCycleGuard;
  // Marks the store damaged and returns the damage error.
  int16_t MarkDamaged();
  bool Writable();
  bool BlockSizeUsable() const {
    return FBlockSize >= kMinBlockSize && FBlockSize <= kMaxBlockSize;
  }

  static constexpr int32_t kMinBlockSize = 12;     // the header's three words
  static constexpr int32_t kMaxBlockSize = 65768;  // 0x100E8, the largest accepted
  static constexpr int32_t kMaxBlockNo = 0x0FFFFFFF;

  std::unique_ptr<TBdxClientStorage> FStorage;
  std::unique_ptr<TBdxStoragePageSite> FPage;
  // Stays on block 0, so that rewriting the header after every value does not move FPage.
  std::unique_ptr<TBdxStoragePageSite> FHeaderPage;
  TBdxEncryption* FEncryption = nullptr;
  bool FFixedBlockSize;
  int32_t FBlockSize;
  int16_t FVersion = 6;
  int32_t FNextBlock = 1;
  int32_t FLastBlock = 0;
  bool FDamaged = false;
  std::vector<uint8_t> FWorkBlock;
  std::vector<uint8_t> FTempBlock;

 private:
  int16_t ReadHeader();
  void UnloadPages();
  // The storage page size for a block size: the block size itself when blocks fall on
  // whole pages of the tile grid, else the tile size (blocks are then copied piecewise).
  int32_t PageSizeFor(int32_t BlockSize) const;
  void TransferBlock(int32_t BlockNo, uint8_t* Buffer, bool Write);
  // The last block of a chain by its links (level 5 on); Blocks receives the chain's
  // blocks. < 0 when damaged.
  int32_t FindChainEndByLinks(int32_t FirstBlock, std::vector<int32_t>& Blocks);
  // The free list as known since the header was last read: FFreeMap[n] is true for every
  // free block n. Valid only while FFreeListKnown; each allocation and release keeps it.
  void ForgetFreeList();
  bool IsKnownFree(int32_t BlockNo) const;
  void SetKnownFree(int32_t BlockNo, bool Free);

  bool FFreeListKnown = false;
  std::vector<bool> FFreeMap;

  std::vector<uint8_t> FCipherBlock;
};

// Walks along a chain and notices when it comes back to a block it has passed (Brent's
// method: constant memory, found within a few rounds of the cycle).
class TBdxBlockedBinaryFile::TCycleGuard {
 public:
  // False when BlockNo closes a cycle.
  bool Visit(int32_t BlockNo) {
    if (BlockNo == FSaved) return false;
    if (++FSteps == FPower) {
      FSaved = BlockNo;
      FPower *= 2;
      FSteps = 0;
    }
    return true;
  }

 private:
  int32_t FSaved = -1;
  int64_t FPower = 1;
  int64_t FSteps = 0;
};

// The memo store (".bdxm"): text in the table's code page, blocks of 256 bytes, each value
// ended by a byte 0 (or 26), line breaks stored as a single CR.
class TBdxMemoFile : public TBdxBlockedBinaryFile {
 public:
  static constexpr int32_t kMemoBlockSize = 256;

  explicit TBdxMemoFile(std::unique_ptr<TBdxClientStorage> Storage);

  // ReadMemo with no limit and line breaks as CR LF.
  int16_t ReadString(int32_t BlockIdx, std::string& S) override;
  // Stores the text; LF and CR LF are stored as CR. -112 when the store is damaged.
  int32_t WriteString(int32_t BlockIdx, const std::string& S) override;
  // The text with each stored CR as CR LF (a space when SupressCrLf) and each stored LF as
  // a space, cut to MaxLen characters (no limit when negative; a cut CR LF pair is dropped
  // whole). 0 or < 0 (Memo then holds what was read).
  int16_t ReadMemo(int32_t BlockIdx, std::string& Memo, int32_t MaxLen, bool SupressCrLf);
  // The length ReadString returns; 0 for block 0; < 0 when the chain is damaged.
  int32_t CalcMemoLength(int32_t BlockIdx);
  // Walks the free list: 0, or -112 (store marked damaged) for a link out of range or a
  // cycle.
  int16_t Check() override;
  const char* StoreName() const override { return "Memo"; }
  int16_t DamageError() const override { return -112; }

 protected:
  int32_t FindChainEndByContent(int32_t FirstBlock, std::vector<int32_t>& Blocks) override;
  int32_t DescribeBlock(const uint8_t* Block) override;
  int32_t ExpectedChainBlocks(int32_t) override { return 0; }
  bool ContentEndsChain(int32_t Content) override { return Content != 0; }

 private:
  // Walks the chain, handing each block's text bytes (up to the terminator) to Take, which
  // answers false to stop. 0 or < 0.
  template <class TakeBytes>
  int16_t WalkText(int32_t BlockIdx, TakeBytes&& Take);
};

// The blob store (".bdxb"): a 32-bit length in the first block, then the bytes; also holds
// wide memos as their UTF-16 code units.
class TBdxBlobFile : public TBdxBlockedBinaryFile {
 public:
  static constexpr int32_t kDefaultBlockSize = 512;
  // The text a failed wide memo read returns.
  static constexpr const char16_t* kErrorText = u"Error in Blob";

  explicit TBdxBlobFile(std::unique_ptr<TBdxClientStorage> Storage,
                        int32_t BlockSize = kDefaultBlockSize);

  // Frees the old chain (BlockIdx > 0), stores Size bytes and returns the first block; 0
  // for Size 0. -113 when the store is damaged.
  int32_t WriteData(int32_t BlockIdx, const void* Data, size_t Size);
  int32_t WriteString(int32_t BlockIdx, const std::string& S) override;
  // The stored bytes: 0 or -113 (store marked damaged).
  int16_t ReadString(int32_t BlockIdx, std::string& S) override;
  // The stored length; 0 for block 0; -113 for a negative length (store marked damaged).
  int32_t CalcBlobLength(int32_t BlockIdx);
  // The first 16-bit word of a blob of at least 2 bytes, else 0; < 0 on failure.
  int32_t ReadBlobType(int32_t BlockIdx);
  // Wide memos: the UTF-16 code units little-endian, no terminator or line-break rules.
  int32_t WriteWideString(int32_t BlockIdx, const std::u16string& S);
  // 0, or < 0 with S = kErrorText. An odd last byte is dropped.
  int16_t ReadWideString(int32_t BlockIdx, std::u16string& S);
  int16_t Check() override { return 0; }
  const char* StoreName() const override { return "Blob"; }
  int16_t DamageError() const override { return -113; }

 protected:
  int32_t FindChainEndByContent(int32_t FirstBlock, std::vector<int32_t>& Blocks) override;
  int32_t DescribeBlock(const uint8_t* Block) override;
  int32_t ExpectedChainBlocks(int32_t FirstContent) override;

 private:
  // Blocks a value of Length bytes takes.
  int64_t BlocksFor(int64_t Length) const;
  // Reads the first block into FWorkBlock and checks its length against the file: the
  // length or < 0 (store marked damaged).
  int32_t ReadLength(int32_t BlockIdx);
};

}  // namespace brindex
