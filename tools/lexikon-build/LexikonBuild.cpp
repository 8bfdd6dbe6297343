// lexikon-build SOURCE OUT.bdxd: makes the lexicon database from the entries under SOURCE
// (the data/lexicon folder): a new container holding the level-6 table tbl_Data
// (tbl_Data.bdxt) with the headword column CIMSZO and the description memo LEIRAS, whose
// texts live in the memo store tbl_Data.bdxm, and its headword index CIMSZO
// (tbl_Data!CIMSZO.bdxi). One record per entry, in source order.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BdxBlobFile.h"
#include "BdxCollation.h"
#include "BdxError.h"
#include "BdxHeapDataFile.h"
#include "LexiconIndex.h"
#include "LexiconSource.h"
#include "qwCompoundFile.h"
#include "qwMemory.h"
#include "qwText.h"

using namespace brindex;

namespace {

constexpr const char* kUsage =
    "Usage: lexikon-build SOURCE OUT.bdxd\n"
    "Makes the lexicon database OUT.bdxd from the entry files SOURCE/*.txt.\n";
constexpr const char16_t* kTable = u"tbl_Data";
constexpr const char16_t* kCollation = u"Hungarian_ci_as";
constexpr int kLevel = 6;
constexpr int kHeadwordLength = 250;

int Fail(const std::string& message) {
  std::fprintf(stderr, "lexikon-build: %s\n", message.c_str());
  return 1;
}

TBdxTableDefs LexiconDefs() {
  TBdxTableDefs defs;
  defs.CollationName = kCollation;
  defs.Capacity = 10000000;
  TBdxColumnSpec headword;
  headword.Name = u"CIMSZO";
  headword.ColumnType = ctString;
  headword.MaxLength = kHeadwordLength;
  headword.Nullable = true;
  TBdxColumnSpec description;
  description.Name = u"LEIRAS";
  description.ColumnType = ctMemo;
  description.Nullable = true;
  for (const TBdxColumnSpec& spec : {headword, description}) {
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, kLevel, defs.CollationName,
                                       DefaultExpressionFactory()));
  }
  return defs;
}

// Writes the table and its memo store into the open container.
void Build(TqwCompoundFileIntf& container, const std::vector<lapora::LexiconEntry>& entries) {
  TBdxPageManager manager;
  manager.RegisterClient(1, 40960);
  const TBdxTableDefs defs = LexiconDefs();
  TBdxHeapDataFile table(manager, container, 1, std::u16string(kTable) + u".bdxt");
  table.NewFile(kLevel, nullptr, defs);

  auto memoStorage = std::make_unique<TBdxClientStorage>(manager, container, 1);
  memoStorage->FName = std::u16string(kTable) + u".bdxm";
  TBdxMemoFile memo(std::move(memoStorage));
  memo.SetVersion(kLevel);
  if (memo.NewFile() < 0) throw EBdxEngine(31, Utf16ToUtf8(memo.Storage().FName));

  const TBdxColumnDef& headword = defs.ColumnDefs[0];
  const TBdxColumnDef& description = defs.ColumnDefs[1];
  const TBdxCollation& collation = TBdxCollation::Get(description.CollationName());
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (const lapora::LexiconEntry& entry : entries) {
    std::fill(record.begin(), record.end(), 0);
    if (entry.Headword.size() > kHeadwordLength) {
      throw Exception(entry.Source + ": headword longer than 250 characters");
    }
    TBdxDataValue value;
    headword.DataType()->SetReference(value, record.data() + headword.Position());
    headword.DataType()->SetWideString(value, std::u16string_view(entry.Headword));
    int32_t block = 0;
    if (!entry.Description.empty()) {
      block = memo.WriteString(0, collation.Encode(entry.Description));
      if (block < 0) throw EBdxEngine(static_cast<int16_t>(-block), "tbl_Data");
    }
    TqwMemory::WriteInt32(record.data(), static_cast<size_t>(description.Position()), block);
    const int32_t recNo = table.InsertRecord(record.data());
    if (recNo < 0) throw EBdxEngine(static_cast<int16_t>(-recNo), "tbl_Data.bdxt");
  }
  if (memo.Flush() < 0) throw EBdxEngine(3, "tbl_Data.bdxm");
  table.IndexNames() = {u"CIMSZO"};
  table.WriteIndexNames();
  lapora::BuildHeadwordIndex(manager, container, table, defs);
  table.Flush();
  memo.Close();
  table.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("lexikon-build 1.0");
    return 0;
  }
  if (argc != 3) return Fail("expected SOURCE and OUT.bdxd (see --help)");
  try {
    std::vector<lapora::LexiconEntry> entries = lapora::ReadLexiconDirectory(argv[1]);
    std::filesystem::remove(argv[2]);
    TqwCompoundFileIntf container(Utf8ToUtf16(argv[2]));
    container.NewFile();
    container.Open();
    try {
      Build(container, entries);
    } catch (...) {
      container.Close();
      std::filesystem::remove(argv[2]);
      throw;
    }
    container.Close();
    std::printf("%zu entries written to %s\n", entries.size(), argv[2]);
    return 0;
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
