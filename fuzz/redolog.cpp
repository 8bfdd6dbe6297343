// Fuzzes the redo log reader: a mutated log is opened and read backwards to its start.
// A damaged log must end in error 2 (or be refused by Open), never a crash or a hang.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BdxError.h"
#include "BdxLocks.h"
#include "FuzzSeeds.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

// Input: one byte of record size, then the log file.
std::vector<brindex::fuzz::Seed> MakeSeeds() {
  brindex::TqwMemoryFileSystem fs;
  std::vector<uint8_t> image(6, 0x41);
  {
    brindex::TBdxRedoLog log(fs, u"t.bdxt", 6, false, 6);
    log.NewFile();
    log.LogInsert(1);
    log.LogUpdate(2, image.data(), {{4, false, {'m', 'e', 'm', 'o'}}, {5, true, {'w', 0}}});
    log.LogDelete(3, image.data(), {});
    log.LogInsert(4);
  }
  brindex::fuzz::Seed seed = {6};
  std::vector<uint8_t> bytes = fs.FileBytes(u"t.bdxr");
  seed.insert(seed.end(), bytes.begin(), bytes.end());
  return {seed, {0, 0xB0, 0xC0, 0xD0, 0xE0, 0, 0, 0, 0}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  brindex::TqwMemoryFileSystem fs;
  fs.PutFile(u"t.bdxr", data + 1, size - 1);
  brindex::TBdxRedoLog log(fs, u"t.bdxt", 6, false, data[0]);
  if (log.Open() != 0) return 0;
  try {
    size_t steps = 0;
    while (log.ReadPriorAction()) {
      if (++steps > size) abort();  // every entry takes at least one byte
    }
  } catch (const brindex::EBdxEngine& error) {
    if (error.Code() != 2) {
      fprintf(stderr, "unexpected engine error %d: %s\n", error.Code(), error.what());
      abort();
    }
  }
  return 0;
}
