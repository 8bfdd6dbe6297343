// Fuzzes the memo and blob stores: a mutated store file is opened and one reader, chosen
// by the input's control byte, runs on it: reading values, reading them in part, the store
// check, or writing and freeing values. Corruption must end in the stores' errors (-2, -3,
// -112, -113, -156), never a crash or a hang; a value's length must agree with its text,
// and a value that was written successfully must read back unchanged.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BdxBlobFile.h"
#include "FuzzSeeds.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Input: one control byte, then the store file. Control bits: 0 blob store (else memo),
// 1 level 4 (else 6), 2 the fast cipher, 3-4 the reader, 5-7 the length of the value
// written.
constexpr uint8_t kBlob = 1;
constexpr uint8_t kOldLevel = 2;
constexpr uint8_t kCipher = 4;
enum Reader : uint8_t { kValues, kParts, kStoreCheck, kWrites, kReaders };

// Blocks read per input: bounded so that one input stays fast.
constexpr int32_t kMaxValues = 64;

void Fail(const char* what, int32_t result) {
  fprintf(stderr, "%s: unexpected result %d\n", what, result);
  abort();
}

bool IsStoreError(int32_t result) {
  return result == -2 || result == -3 || result == -112 || result == -113 || result == -156;
}

void Expect(const char* what, int32_t result) {
  if (result < 0 && !IsStoreError(result)) Fail(what, result);
}

std::unique_ptr<TBdxBlockedBinaryFile> MakeStore(TBdxPageManager& manager, TqwFileSystem& fs,
                                                 uint8_t control, TBdxEncryption* cipher,
                                                 const char* name) {
  auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
  storage->FName = AsciiToUtf16(name);
  std::unique_ptr<TBdxBlockedBinaryFile> store;
  if (control & kBlob) {
    store = std::make_unique<TBdxBlobFile>(std::move(storage));
  } else {
    store = std::make_unique<TBdxMemoFile>(std::move(storage));
  }
  store->SetVersion((control & kOldLevel) ? 4 : 6);
  store->SetEncryption((control & kCipher) ? cipher : nullptr);
  return store;
}

// Reads a value whole: its length must be the length of its text.
void ReadValue(TBdxBlockedBinaryFile& store, int32_t block) {
  std::string text;
  int16_t read = store.ReadString(block, text);
  Expect("ReadString", read);
  int32_t length = 0;
  if (auto* memo = dynamic_cast<TBdxMemoFile*>(&store)) {
    length = memo->CalcMemoLength(block);
    Expect("CalcMemoLength", length);
  } else {
    length = static_cast<TBdxBlobFile&>(store).CalcBlobLength(block);
    Expect("CalcBlobLength", length);
  }
  if (read == 0 && length >= 0 && size_t(length) != text.size()) Fail("value length", length);
}

// Reads a value in part: a memo cut to 7 characters, a blob's type and wide text.
void ReadPart(TBdxBlockedBinaryFile& store, int32_t block) {
  if (auto* memo = dynamic_cast<TBdxMemoFile*>(&store)) {
    std::string cut;
    Expect("ReadMemo", memo->ReadMemo(block, cut, 7, true));
    if (cut.size() > 7) Fail("ReadMemo limit", int32_t(cut.size()));
  } else {
    auto& blob = static_cast<TBdxBlobFile&>(store);
    Expect("ReadBlobType", blob.ReadBlobType(block));
    std::u16string wide;
    Expect("ReadWideString", blob.ReadWideString(block, wide));
  }
}

void WriteAndReadBack(TBdxBlockedBinaryFile& store, int32_t oldBlock, const std::string& value) {
  int32_t block = store.WriteString(oldBlock, value);
  Expect("WriteString", block);
  if (block <= 0) return;
  std::string back;
  int16_t read = store.ReadString(block, back);
  if (read != 0) Fail("reading back a written value", read);
  if (back != value) Fail("written value read back differently", block);
}

std::vector<brindex::fuzz::Seed> MakeSeeds() {
  std::vector<brindex::fuzz::Seed> seeds;
  {
    TqwMemoryFileSystem fs;
    TBdxPageManager manager;
    manager.RegisterClient(1, 4096);
    TBdxFastEncryption cipher(0x5EED);
    for (uint8_t control : {0, 1, 2, 3, 4, 5}) {
      const char* name = (control & kBlob) ? "s.bdxb" : "s.bdxm";
      {
        auto store = MakeStore(manager, fs, control, &cipher, name);
        if (control & kBlob) static_cast<TBdxBlobFile&>(*store).SetBlockSize(64);
        if (store->NewFile() != 0) abort();
        store->WriteString(0, "short");
        store->WriteString(0, std::string(300, 'x') + "\r\nline\nend");
        int32_t freed = store->WriteString(0, std::string(150, 'f'));
        store->WriteString(0, "after");
        store->WriteString(freed, "");
        store->Flush();
      }
      std::vector<uint8_t> file = fs.FileBytes(AsciiToUtf16(name));
      // Keep the seeds small: the used blocks only (the rest of the tile is zero).
      size_t used = file.size();
      while (used > 0 && file[used - 1] == 0) --used;
      for (uint8_t reader = 0; reader < kReaders; ++reader) {
        brindex::fuzz::Seed seed = {uint8_t(control | reader << 3)};
        seed.insert(seed.end(), file.begin(), file.begin() + long(used));
        seeds.push_back(seed);
      }
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const char* name = (control & kBlob) ? "s.bdxb" : "s.bdxm";
  TqwMemoryFileSystem fs;
  fs.PutFile(AsciiToUtf16(name), data + 1, size - 1);
  TBdxPageManager manager;
  manager.RegisterClient(1, 4096);
  TBdxFastEncryption cipher(0x5EED);
  auto store = MakeStore(manager, fs, control, &cipher, name);
  int16_t opened = store->Open(false, false);
  if (opened != 0) {
    if (opened != -2) Fail("Open", opened);
    return 0;
  }

  const int32_t values = std::min(store->LastBlock(), kMaxValues);
  const Reader reader = Reader((control >> 3) % kReaders);
  if (reader == kValues || reader == kParts) {
    auto read = reader == kValues ? ReadValue : ReadPart;
    for (int32_t block = -1; block <= values; ++block) read(*store, block);
    read(*store, int32_t(std::min<int64_t>(int64_t(store->LastBlock()) + 1, INT32_MAX)));
    read(*store, 0x7FFFFFFF);
  } else if (reader == kStoreCheck) {
    std::vector<TBdxBlockListItem> list;
    int32_t count = 0;
    int32_t firstFree = 0;
    int16_t listed = store->CreateBlockList(list, count, firstFree);
    if (listed < -2 || listed > 1) Fail("CreateBlockList", listed);
    std::vector<TBdxValueReference> references;
    for (int32_t block = -1; block <= values; ++block) references.push_back({block, "F", block});
    std::vector<TBdxStoreFinding> findings;
    store->CheckStore(references, findings);
    Expect("Check", store->Check());
  } else {
    // Writes on top of whatever the file holds: allocation from its free list, freeing its
    // chains, and the values written must come back. CR LF survives the memo's line-break
    // rule unchanged.
    const std::string value = std::string(size_t(control >> 5) * 97 + 1, 'v') + "\r\nw";
    WriteAndReadBack(*store, 0, value);
    if (values >= 1) WriteAndReadBack(*store, 1, value + "+");
    Expect("free", store->WriteString(values, ""));
    WriteAndReadBack(*store, 0, std::string(700, 'z'));
    store->Undo();
  }
  return 0;
}
