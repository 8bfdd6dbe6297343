// Fuzzes the table header reader: a mutated table file (any level, plain or encrypted) is
// opened, then either its index names, next record id and column definitions or its
// first records are read (the control byte chooses); the record walk must move forward.
// Damaged files must end in an engine error (124 not a table, 134 corrupt or unknown
// level, 38 credentials, 138 unknown collation, 2 unreadable, 1/37 not openable), never
// a crash, a hang or an unbounded allocation.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BdxError.h"
#include "BdxHeapDataFile.h"
#include "FuzzSeeds.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

const char16_t* const kKeys[] = {u"", u"secret", u"pw", u"abc;12"};
// The control byte: bits 0-1 the key, bit 2 reads records (else the definitions).
constexpr uint8_t kReadRecords = 4;

// Builds definitions that grow with the level. Every level has the seven base columns; level 3
// adds the collation and the At and Wide columns, giving nine. Level 4 adds the key and the check
// and sets the CIMSZO and Wide flag. Level 6 adds a type definition.
TBdxTableDefs SeedDefs(int level) {
  TBdxTableDefs defs;
  defs.CollationName = level >= 3 ? u"Hungarian_ci_as" : u"";
  std::vector<TBdxColumnSpec> specs = {ColumnSpec(u"CIMSZO", ctString, level >= 4, 250),
                                       ColumnSpec(u"LEIRAS", ctMemo, true),
                                       ColumnSpec(u"Count", ctSmallInt, true)};
  TBdxColumnSpec color = ColumnSpec(u"Color", ctEnum, true);
  color.EnumValues = {u"red", u"green"};
  specs.push_back(color);
  TBdxColumnSpec link = ColumnSpec(u"Parent", ctLink, true);
  link.LinkedTable = u"@";
  specs.push_back(link);
  TBdxColumnSpec twice = ColumnSpec(u"Twice", ctSmallInt, true);
  // Twice is a calculated column over Count. Count is added to the list before it.
  twice.Source = u"Count * 2";
  twice.Options = cdoCalculated;
  specs.push_back(twice);
  TBdxColumnSpec id = ColumnSpec(u"Id", ctRecordId, false);
  id.IndexSpec = u"CIMSZO";
  specs.push_back(id);
  if (level >= 3) {
    TBdxColumnSpec time = ColumnSpec(u"At", ctTime, true);
    time.Precision = level >= 4 ? 3 : 2;
    specs.push_back(time);
    specs.push_back(ColumnSpec(u"Wide", ctWideString, level >= 4, 8));
  }
  for (const TBdxColumnSpec& spec : specs) {
    // Specs are built and added in list order, each with the definitions added so far, the level
    // and the collation chosen above.
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, level, defs.CollationName,
                                       DefaultExpressionFactory()));
  }
  if (level >= 4) {
    auto key = std::make_unique<TBdxCandidateKeyDef>(u"pk", true);
    key->AddColumnName(u"Id");
    defs.KeyDefs.Add(std::move(key));
    // The check condition is built at the table's own level, just like the column definitions.
    defs.CheckDefs.Add(std::make_unique<TBdxCheckDef>(
        u"c", DefaultExpressionFactory().CreateCondition(tesBrindexPL, u"Count > 0", level)));
  }
  if (level >= 6) defs.Types.Add(std::make_unique<TBdxTypeDef>(u"T", 100, 2));
  return defs;
}

// A seed: the key number, then the table file.
std::vector<brindex::fuzz::Seed> MakeSeeds() {
  TqwMemoryFileSystem fs;
  TBdxPageManager manager;
  // Client 1 with these figures is the same registration the fuzz entry makes for its own manager,
  // so seed files and fuzzed files are read under the same client.
  manager.RegisterClient(1, 4096);
  struct Variant {
    int level;
    TqwEncryptionMethod method;
    uint8_t key;
  };
  // Ten variants cover levels 1 to 6 under various encryption methods; each names its key by index
  // into kKeys.
  const Variant variants[] = {{6, emNone, 0},       {6, emBlowfish, 1}, {6, emProtection, 2},
                              {5, emFast, 1},       {5, emNone, 0},     {4, emRijndael, 1},
                              {4, emProtection, 2}, {3, emClassic1, 3}, {2, emNone, 0},
                              {1, emProtection, 2}};
  std::vector<brindex::fuzz::Seed> seeds;
  int n = 0;
  for (const Variant& v : variants) {
    // Each variant gets its own file name (s0.bdxt to s9.bdxt) in the one memory file system.
    const std::u16string name = u"s" + AsciiToUtf16(std::to_string(n++)) + u".bdxt";
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(v.method);
    cryptor.SetKey(kKeys[v.key]);
    TBdxHeapDataFile file(manager, fs, 1, name);
    file.IndexNames() = {u"CIMSZO", u"Other"};
    file.NewFile(v.level, &cryptor, SeedDefs(v.level));
    std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()), 0);
    for (int i = 0; i < 3; ++i) {
      // The zero-filled record gets first byte 1, 2 or 3, so the three inserted records differ.
      record[0] = static_cast<uint8_t>(i + 1);
      file.InsertRecord(record.data());
    }
    // Flush and Close come before FileBytes, so the copied image holds the records and header.
    file.Flush();
    file.Close();
    std::vector<uint8_t> bytes = fs.FileBytes(name);
    // Each variant yields two seeds whose control byte is the key ORed with 0 or kReadRecords. For
    // example, key 1 gives bytes 1 and 5, so 20 seeds in all.
    for (uint8_t reader : {uint8_t(0), kReadRecords}) {
      brindex::fuzz::Seed seed = {uint8_t(v.key | reader)};
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

// Any engine error code not listed here aborts the run as a failure.
bool Expected(int16_t code) {
  return code == 124 || code == 134 || code == 38 || code == 138 || code == 2 || code == 1 ||
         code == 37;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The manager is static and the comma expression registers it once, on the first input only;
  // later inputs reuse it.
  static TBdxPageManager manager;
  static bool registered = (manager.RegisterClient(1, 4096), true);
  (void)registered;
  TqwMemoryFileSystem fs;
  // Everything after the control byte is the table file; a one-byte input gives an empty file.
  fs.PutFile(u"t.bdxt", data + 1, size - 1);
  TqwCryptor cryptor;
  cryptor.SetKey(kKeys[(data[0] & 3) % std::size(kKeys)]);
  TBdxHeapDataFile file(manager, fs, 1, u"t.bdxt");
  try {
    TBdxTableDefs defs;
    file.Open(true, false, &cryptor, defs);
    if (data[0] & kReadRecords) {
      std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
      // The walk is capped at 64 records, and it stops once a number leaves 1..last or is not
      // positive.
      const int32_t last = std::min(file.RecordCount(), 64);
      for (int32_t n = file.GetFirstRecordNo(); n > 0 && n <= last;) {
        file.ReadRecord(n, record.data());
        int32_t next = file.GetNextRecordNo(n);
        // A next number that does not increase, such as 5 after 5, could cycle forever, so it
        // aborts at once.
        if (next > 0 && next <= n) {
          fprintf(stderr, "record %d follows record %d\n", next, n);
          abort();
        }
        n = next;
      }
    } else {
      file.ReadIndexNames();
      file.ReadNextRecordId();
      for (int i = 0; i < defs.ColumnDefs.Count(); ++i) {
        (void)defs.ColumnDefs[i].CalculationPurposes();
      }
    }
  } catch (const EBdxEngine& error) {
    // Only EBdxEngine is caught, so any other exception also ends the run as a failure.
    if (!Expected(error.Code())) {
      fprintf(stderr, "unexpected engine error %d: %s\n", error.Code(), error.what());
      abort();
    }
  }
  return 0;
}
