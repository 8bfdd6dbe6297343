// Fuzzes the lock file reader: a mutated lock file (and move file) is logged in to by two
// sessions that then take table and record locks, move records and log out. Damaged
// files must end in an engine error, never a crash or a hang.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "BdxError.h"
#include "BdxLocks.h"
#include "FuzzSeeds.h"
#include "qwMemory.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

// Input: 2-byte length L, L bytes of lock file, the rest is the move file.
brindex::fuzz::Seed MakeInput(const std::vector<uint8_t>& lockFile,
                              const std::vector<uint8_t>& moveFile) {
  brindex::fuzz::Seed seed(2);
  brindex::TqwMemory::WriteUInt16(seed.data(), 0, static_cast<uint16_t>(lockFile.size()));
  seed.insert(seed.end(), lockFile.begin(), lockFile.end());
  seed.insert(seed.end(), moveFile.begin(), moveFile.end());
  return seed;
}

std::vector<brindex::fuzz::Seed> MakeSeeds() {
  std::vector<uint8_t> header(30, 0);
  header[0] = 0x55, header[1] = 0xCF, header[2] = 0x4B, header[3] = 0x83, header[4] = 7;
  std::vector<brindex::fuzz::Seed> seeds = {MakeInput(header, {})};
  // A dead session holding the write lock and editing record 3, plus a free slot.
  std::vector<uint8_t> withSlots = header;
  withSlots.resize(30 + 2 * 56, 0);
  brindex::TqwMemory::WriteUInt16(withSlots.data(), 20, 1);  // WriteLocks
  brindex::TqwMemory::WriteUInt16(withSlots.data(), 26, 2);  // ItemCount
  brindex::TqwMemory::WriteUInt16(withSlots.data(), 28, 1);  // SessionCount
  brindex::TqwMemory::WriteInt64(withSlots.data(), 30, 0x0000004D00000005);
  withSlots[30 + 8] = 3, withSlots[30 + 9] = 'a', withSlots[30 + 10] = 'b';
  withSlots[30 + 11] = 'c';
  withSlots[30 + 49] = 3;
  brindex::TqwMemory::WriteInt32(withSlots.data(), 30 + 51, 3);
  withSlots[30 + 55] = 255;
  std::vector<uint8_t> moves(16);
  brindex::TqwMemory::WriteInt32(moves.data(), 0, 2);
  brindex::TqwMemory::WriteInt32(moves.data(), 4, 9);
  brindex::TqwMemory::WriteInt32(moves.data(), 8, 4);
  brindex::TqwMemory::WriteInt32(moves.data(), 12, 8);
  seeds.push_back(MakeInput(withSlots, moves));
  std::vector<uint8_t> tooManySlots = header;
  brindex::TqwMemory::WriteUInt16(tooManySlots.data(), 26, 900);
  seeds.push_back(MakeInput(tooManySlots, {1, 2, 3}));
  return seeds;
}

bool Expected(int16_t code) {
  // Damaged lock file, login / open failures, contradicting locks, read / write failures.
  return code == 185 || code == 106 || code == 109 || code == 115 || code == 2 || code == 3;
}

void Run(brindex::TqwFileSystem& fs, int32_t recordNo) {
  using namespace brindex;
  TBdxLockFile first(fs), second(fs);
  first.SetSessionId(TBdxLockFile::MakeSessionId(1, 9));
  second.SetSessionId(TBdxLockFile::MakeSessionId(2, 9));
  second.SetSessionName("second");
  first.LogIn(u"t", 6, false);
  second.LogIn(u"t", 6, false);
  first.LockTable(tltNone, tltRead, true);
  second.LockTable(tltNone, tltWrite, true);
  first.LockTable(tltRead, tltUpgrade, true);
  first.LockRecord(recordNo);
  second.LockRecord(recordNo + 1);
  second.SwitchRecordLock(recordNo, recordNo + 2);
  first.CheckUpdate();
  second.AddRecordMove(recordNo, 1);
  int32_t from = 0, to = 0;
  while (first.ReadRecordMove(from, to)) {
  }
  TBdxTableUsage usage;
  first.GetLockInfo(usage);
  first.WriteIndexCount(usage.ReadLocks + 1);
  first.UnlockTable(first.TableLock(), tltRead);
  second.UnlockTableIfRequired(second.TableLock(), tltNone);
  second.LogOut();
  if (first.LockExclusive()) first.UnlockExclusive();
  first.LogOut();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t lockSize = std::min<size_t>(brindex::TqwMemory::ReadUInt16(data, 0), size - 2);
  brindex::TqwMemoryFileSystem fs;
  fs.PutFile(u"t.bdxl", data + 2, lockSize);
  fs.PutFile(u"t.bdxv", data + 2 + lockSize, size - 2 - lockSize);
  int32_t recordNo = lockSize >= 4 ? brindex::TqwMemory::ReadInt32(data, 2 + lockSize - 4) : 1;
  try {
    // Run locks recordNo + 1 and + 2: keep them representable.
    Run(fs, recordNo == 0 ? 1 : std::min(recordNo, std::numeric_limits<int32_t>::max() - 2));
  } catch (const brindex::EBdxEngine& error) {
    if (!Expected(error.Code())) {
      fprintf(stderr, "unexpected engine error %d: %s\n", error.Code(), error.what());
      abort();
    }
  }
  return 0;
}
