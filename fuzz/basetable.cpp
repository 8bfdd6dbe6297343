// Fuzzes a base table as a relation: a mutated table file, memo store and index files are
// opened through Open and Setup, every record and memo value is read, every index walked
// from both ends, and the table checked. Damage must come back as engine error codes and
// check findings, never as a crash, a hang or an exception that escapes the relation.
//
// Input: up to four files, each a 32-bit little-endian length and its bytes, in the order
// t.bdxt, t.bdxm, t!ByName.bdxi, t!sys_Inr.bdxi (a length beyond the input takes the rest).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxServices.h"
#include "FuzzSeeds.h"
#include "qwMemory.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

const char16_t* const kFiles[] = {u"t.bdxt", u"t.bdxm", u"t!ByName.bdxi", u"t!sys_Inr.bdxi"};
constexpr int32_t kSessionHdl = 1;

TBdxPageManager& Manager() {
  static TBdxPageManager manager;
  static bool registered = (manager.RegisterClient(kSessionHdl, 4096), true);
  (void)registered;
  return manager;
}

// A seed: the files of a table of Rows records (record id, name, memo, number) with a
// user index on the name and the record-id index.
brindex::fuzz::Seed MakeSeed(int Rows) {
  TqwMemoryFileSystem fs;
  TBdxServices services(kSessionHdl, &Manager());
  services.FDataFileSystem = &fs;
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"ID", ctRecordId, false), ColumnSpec(u"NAME", ctString, true, 40),
        ColumnSpec(u"NOTE", ctMemo), ColumnSpec(u"N", ctInteger)}) {
    defs.ColumnDefs.Add(
        BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
  }
  {
    TBdxBaseTable table(services);
    table.SetFileName(u"t.bdxt");
    if (table.NewFile(defs, 6, emNone) < 0) abort();
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
    for (int n = 1; n <= Rows; ++n) {
      std::fill(record.begin(), record.end(), 0);
      table.SetInt32(record.data(), 1, n);
      table.SetWideString(record.data(), 2, u"név " + AsciiToUtf16(std::to_string(Rows - n)));
      table.SetInt32(record.data(), 4, n * 3);
      if (n % 3 != 0 &&
          table.WriteMemoString(record.data(), 3, std::string(size_t(n) * 37 % 700, 'm')) < 0) {
        abort();
      }
      table.DataFile()->InsertRecord(record.data());
    }
    table.Flush();
    if (table.Setup() < 0) abort();  // makes sys_Inr
    if (table.CreateIndex(u"ByName", u"NAME", false, 10000, nullptr) < 0) abort();
  }
  brindex::fuzz::Seed seed;
  for (const char16_t* name : kFiles) {
    std::vector<uint8_t> bytes = fs.FileBytes(name);
    uint8_t length[4];
    TqwMemory::WriteInt32(length, 0, static_cast<int32_t>(bytes.size()));
    seed.insert(seed.end(), length, length + 4);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
  }
  return seed;
}

std::vector<brindex::fuzz::Seed> MakeSeeds() {
  return {MakeSeed(3), MakeSeed(40), MakeSeed(300)};
}

void Walk(TBdxBaseTable& table, int index, bool forward) {
  TBdxIndexFile* file = table.GetIndexFile(index);
  if (!file || table.CheckIndexOpen(index) < 0) return;
  std::vector<uint8_t> entry(static_cast<size_t>(file->IndSize()));
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  int steps = 0;
  int16_t step = forward ? table.FindFirstIndexInfo(index, entry.data())
                         : table.FindLastIndexInfo(index, entry.data());
  // The walk is bounded: a damaged tree may lead in circles.
  while (step == 0 && ++steps < 2000) {
    table.ReadRecord(TqwMemory::ReadInt32(entry.data(), 0), record.data());
    step = forward ? table.FindNextIndexInfo(index, entry.data())
                   : table.FindPrevIndexInfo(index, entry.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TqwMemoryFileSystem fs;
  fs.SetMaxFileSize(int64_t{64} << 20);
  size_t at = 0;
  for (const char16_t* name : kFiles) {
    if (at + 4 > size) break;
    size_t length = static_cast<uint32_t>(TqwMemory::ReadInt32(data, at));
    at += 4;
    length = std::min(length, size - at);
    fs.PutFile(name, data + at, length);
    at += length;
  }
  TBdxServices services(kSessionHdl, &Manager());
  services.FDataFileSystem = &fs;
  services.FLockFileSystem = &fs;
  TBdxBaseTable table(services);
  table.SetRltnIdx(1);
  table.SetFileName(u"t.bdxt");
  table.SetRights(data[size > 0 ? size - 1 : 0] & 1 ? 0x0F : 0);
  if (table.Open() < 0) return 0;
  table.Setup();
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  const int32_t last = std::min(table.GetRecordCount(), 2000);
  for (int32_t n = 1; n <= last; ++n) {
    if (table.ReadRecord(n, record.data()) < 0) continue;
    for (int field = 1; field <= table.GetColumnCount(); ++field) {
      std::u16string text;
      if (table.GetColumnDef(field).ColumnType() == ctMemo) {
        table.ReadMemoText(record.data(), field, text);
      } else {
        try {
          text = table.GetAsStringW(record.data(), field);
        } catch (const EBdxEngine&) {
          // A value the type cannot show is the engine's error, not a crash.
        }
      }
    }
  }
  for (int index = 0; index <= table.GetLastIndexNo(); ++index) {
    Walk(table, index, true);
    Walk(table, index, false);
  }
  std::vector<TBdxCheckFinding> findings;
  table.Check(findings, nullptr);
  return 0;
}
