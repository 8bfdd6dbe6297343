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

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BdxError.h"
#include "LexiconSource.h"
#include "qwCompoundFile.h"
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

// Raises the error a table operation recorded when it answered a negative result.
void CheckTable(TBdxServices& Services, int16_t Result) {
  if (Result < 0) throw Services.CreateLastErrorExc();
}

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

// Writes the table, its memo store and its headword index into the open container through
// the engine's base table: one append per entry, then the index built from the records.
void Build(TqwCompoundFileIntf& container, const std::vector<lapora::LexiconEntry>& entries) {
  TBdxPageManager manager;
  manager.RegisterClient(1, 40960);
  TBdxServices services(1, &manager);
  services.FDataBaseType = dbtSingleFile;
  services.FDataFileSystem = &container;
  TBdxBaseTable table(services);
  table.SetRltnIdx(1);
  table.SetFileName(std::u16string(kTable) + u".bdxt");
  const TBdxTableDefs defs = LexiconDefs();
  CheckTable(services, table.NewFile(defs, kLevel, emNone));

  const int headword = table.FindColumn(u"CIMSZO");
  const int description = table.FindColumn(u"LEIRAS");
  const TBdxCollation& collation =
      TBdxCollation::Get(table.GetColumnDef(description).CollationName());
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  for (const lapora::LexiconEntry& entry : entries) {
    if (entry.Headword.size() > kHeadwordLength) {
      throw Exception(entry.Source + ": headword longer than 250 characters");
    }
    CheckTable(services, table.InitRecord(record.data(), false));
    table.SetWideString(record.data(), headword, entry.Headword);
    TBdxBlobDataList blobs;
    if (!entry.Description.empty()) {
      blobs.push_back(TBdxBlobData{description, collation.Encode(entry.Description), {}});
    }
    const int32_t recNo = table.AppendRecord(record.data(), &blobs);
    if (recNo < 0) CheckTable(services, int16_t(recNo));
  }
  CheckTable(services, table.CreateIndex(u"CIMSZO", u"CIMSZO", false, defs.Capacity, nullptr));
  CheckTable(services, table.Close());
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
