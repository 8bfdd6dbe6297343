// Fuzzes index files: a mutated index file is opened and one reader, chosen by the input's
// control byte, runs on it: a forward walk, a backward walk, or searches and changes.
// Corruption must end in the index file's errors (-28, -37, -90, -91), never a crash or an
// endless loop, and what a walk returns must agree with the tree's own check: in order,
// and as many entries as the check counted when the walk reaches the end.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BdxIndexFile.h"
#include "FuzzSeeds.h"
#include "qwMemory.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Steps of one walk: bounded so that one input stays fast.
constexpr int kMaxSteps = 300;

// The control byte: bits 0-2 the table level the index is opened for (modulo 7), bits 3-4
// the reader.
enum Reader : uint8_t { kForward, kBackward, kChanges, kReaders };

[[noreturn]] void Fail(const char* what, int32_t value) {
  fprintf(stderr, "%s: %d\n", what, value);
  abort();
}

bool Expected(int16_t result) {
  return result >= -1 || result == -28 || result == -37 || result == -90 || result == -91;
}

void Expect(const char* what, int16_t result) {
  if (!Expected(result)) Fail(what, result);
}

std::unique_ptr<TBdxIndexFile> MakeIndex(TBdxPageManager& manager, TqwFileSystem& fs,
                                         int16_t version) {
  auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
  storage->FName = u"t!i.bdxi";
  auto index = std::make_unique<TBdxIndexFile>(std::move(storage), version);
  index->SetName(u"i");
  return index;
}

// An entry for the index's definition from some input bytes.
std::vector<uint8_t> EntryFrom(const TBdxIndexFile& index, const uint8_t* data, size_t size,
                               int32_t recordNo) {
  std::vector<uint8_t> entry(size_t(index.IndSize()), 0);
  TqwMemory::WriteInt32(entry.data(), 0, recordNo);
  std::copy(data, data + std::min(size, entry.size() - 4), entry.begin() + 4);
  return entry;
}

// The seeds: index files the engine writes, one per tree organisation and version.
std::vector<fuzz::Seed> MakeSeeds() {
  std::vector<fuzz::Seed> seeds;
  struct Kind {
    int16_t version;
    int16_t columnType;
    int16_t size;
    bool varSize;
    int32_t pageSize;
  };
  for (Kind kind : {Kind{6, ctString, 12, true, 512}, Kind{6, ctInteger, 4, false, 512},
                    Kind{4, ctSmallInt, 2, false, 256}, Kind{3, ctInteger, 4, false, 256},
                    Kind{6, ctString, 40, true, 4096}}) {
    TBdxPageManager manager;
    manager.RegisterClient(1, 4096);
    TqwMemoryFileSystem fs;
    {
      auto index = MakeIndex(manager, fs, kind.version);
      TBdxSortDef def(u"i");
      def.Items.push_back({1, kind.size, uint8_t(kind.columnType), false});
      def.IsVarSize = kind.varSize;
      def.CalcSize(kind.version);
      index->SetIndexDefinition(def);
      if (index->NewStorage(kind.pageSize) != 0) abort();
      for (int32_t i = 1; i <= 120; ++i) {
        uint8_t key[40] = {};
        if (kind.columnType == ctString) {
          std::string text = "k" + std::to_string((i * 7919) % 1000);
          key[0] = uint8_t(text.size());
          std::copy(text.begin(), text.end(), key + 1);
        } else {
          TqwMemory::WriteInt32(key, 0, (i * 7919) % 1000);
        }
        auto entry = EntryFrom(*index, key, sizeof key, i);
        index->Add_Index(entry.data(), int32_t(entry.size()));
      }
      for (int32_t i = 1; i <= 120; i += 3) {
        uint8_t key[40] = {};
        TqwMemory::WriteInt32(key, 0, 0);
        std::vector<uint8_t> entry(size_t(index->IndSize()));
        if (index->Erster_Index(entry.data()) == 0) index->Loesche_Index(entry.data());
      }
      index->Close(true);
    }
    std::vector<uint8_t> bytes = fs.FileBytes(u"t!i.bdxi");
    for (uint8_t reader = 0; reader < kReaders; ++reader) {
      fuzz::Seed seed(1, uint8_t(kind.version | reader << 3));
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

// Walks up to kMaxSteps entries. When the tree's check found its leaves in order, the walk
// must return them in order, and all of them when it reaches the end.
void Walk(TBdxIndexFile& index, bool forward) {
  int32_t count = 0, wrong = 0;
  int16_t checkResult = index.Check(count, wrong);
  Expect("check", checkResult);
  const bool checked = checkResult == 0 && wrong == 0;
  const int32_t size = index.IndSize();
  std::vector<uint8_t> entry(static_cast<size_t>(size));
  std::vector<uint8_t> previous;
  int16_t result = forward ? index.Erster_Index(entry.data()) : index.Letzter_Index(entry.data());
  int32_t steps = 0;
  for (; result == 0 && steps < kMaxSteps; ++steps) {
    if (checked && !previous.empty()) {
      int order = index.Comparer().Compare(previous.data(), size, entry.data(), size);
      if (forward ? order > 0 : order < 0) Fail("walk returned entries out of order at", steps);
    }
    previous = entry;
    result = forward ? index.Naechster_Index(entry.data()) : index.Vorheriger_Index(entry.data());
  }
  Expect("walk", result);
  if (checked && result == kTreeNone && steps != count) {
    fprintf(stderr, "walk returned %d entries, the check counted %d\n", steps, count);
    abort();
  }
}

// Searches, insertions and deletions with keys taken from the input's tail.
void Change(TBdxIndexFile& index, const uint8_t* data, size_t size) {
  for (int round = 0; round < 8; ++round) {
    size_t at = size > 64 ? (size - 64 + size_t(round) * 8) % size : 0;
    auto entry = EntryFrom(index, data + at, size - at, round + 1);
    std::vector<uint8_t> probe = entry;
    Expect("find", index.Suche_Index(probe.data()));
    probe = entry;
    Expect("next", index.Naechster_Index(probe.data()));
    Expect("add", index.Add_Index(entry.data(), int32_t(entry.size())));
    if (round % 2 == 1) Expect("delete", index.Loesche_Index(entry.data()));
  }
  std::vector<uint8_t> first(size_t(index.IndSize()));
  if (index.Erster_Index(first.data()) == 0) Expect("delete", index.Loesche_Index(first.data()));
  int32_t count = 0, wrong = 0;
  Expect("check", index.Check(count, wrong));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

// Input: the control byte, then the index file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TqwMemoryFileSystem fs;
  fs.PutFile(u"t!i.bdxi", data + 1, size - 1);
  TBdxPageManager manager;
  manager.RegisterClient(1, 4096);
  auto index = MakeIndex(manager, fs, int16_t((data[0] & 7) % 7));
  int16_t opened = index->Open(false, false);
  Expect("open", opened);
  if (opened != 0) return 0;
  switch ((data[0] >> 3) % kReaders) {
    case kForward:
      Walk(*index, true);
      break;
    case kBackward:
      Walk(*index, false);
      break;
    default:
      Change(*index, data, size);
  }
  Expect("close", index->Close(false));
  return 0;
}
