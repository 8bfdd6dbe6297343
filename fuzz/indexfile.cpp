// Fuzzes index files: a mutated index file is opened, checked, walked in both directions,
// searched, changed and walked again. Corruption must end in the index file's errors
// (-28, -37, -90, -91), never a crash or an endless loop.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BdxIndexFile.h"
#include "FuzzSeeds.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

std::string gDirectory;

// Steps of one walk: bounded so that one input stays fast.
constexpr int kMaxSteps = 5000;

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(gDirectory + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(gDirectory + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Expected(int16_t result) {
  return result >= -1 || result == -28 || result == -37 || result == -90 || result == -91;
}

void Expect(const char* what, int16_t result) {
  if (!Expected(result)) {
    fprintf(stderr, "%s: unexpected result %d\n", what, result);
    abort();
  }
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
    TqwOSFileSystem fs(Utf8ToUtf16(gDirectory));
    fs.DeleteFile(u"t!i.bdxi");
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
    fuzz::Seed seed(1, uint8_t(kind.version));
    std::vector<uint8_t> bytes = ReadFile("t!i.bdxi");
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

void Walk(TBdxIndexFile& index, bool forward) {
  std::vector<uint8_t> entry(size_t(index.IndSize()));
  int16_t result = forward ? index.Erster_Index(entry.data()) : index.Letzter_Index(entry.data());
  for (int step = 0; result == 0 && step < kMaxSteps; ++step) {
    result = forward ? index.Naechster_Index(entry.data()) : index.Vorheriger_Index(entry.data());
  }
  Expect("walk", result);
}

void Run(TBdxIndexFile& index, const uint8_t* data, size_t size) {
  int32_t count = 0, wrong = 0;
  Expect("check", index.Check(count, wrong));
  Walk(index, true);
  Walk(index, false);
  // Searches, insertions and deletions with keys taken from the input's tail.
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
  Expect("check", index.Check(count, wrong));
  Walk(index, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz-indexfile-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  gDirectory = pattern;
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

// Input: one byte with the table level the index is opened for, then the index file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  WriteFile("t!i.bdxi", data + 1, size - 1);
  TBdxPageManager manager;
  manager.RegisterClient(1, 4096);
  TqwOSFileSystem fs(Utf8ToUtf16(gDirectory));
  auto index = MakeIndex(manager, fs, int16_t(data[0] % 7));
  int16_t opened = index->Open(false, false);
  Expect("open", opened);
  if (opened == 0) {
    Run(*index, data, size);
    Expect("close", index->Close(false));
  }
  return 0;
}
