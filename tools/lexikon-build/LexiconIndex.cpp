// Builds the headword index of the lexicon table: every record's entry, sorted in the
// index's own order, then inserted in that order so the leaves come out about half full
// and chained in key order.
#include "LexiconIndex.h"

#include <algorithm>
#include <vector>

#include "BdxError.h"
#include "BdxIndexFile.h"
#include "BdxIndexKey.h"

namespace lapora {

using namespace brindex;

// Every failing engine call is raised as EBdxEngine, carrying the index's last error code and the
// index name.
void BuildHeadwordIndex(TBdxPageManager& Manager, TqwFileSystem& FileSystem,
                        TBdxHeapDataFile& Table, const TBdxTableDefs& Defs) {
  const int level = Table.Version();
  const std::u16string name = u"CIMSZO";
  TBdxSortDef def(name);
  def.ParseSpecification(name, Defs.ColumnDefs, level, DefaultExpressionFactory());
  // A variable-size key is used only from table version 6 up. It is set before CalcSize computes
  // the sizes.
  def.IsVarSize = level >= 6;  // a string key column
  def.CalcSize(level);

  auto storage = std::make_unique<TBdxClientStorage>(Manager, FileSystem, 1);
  storage->FName = TBdxIndexFile::IndexFileName(Table.TableName(), name, level);
  TBdxIndexFile index(std::move(storage), int16_t(level));
  index.SetName(name);
  if (index.SetIndexDefinition(def) < 0) throw EBdxEngine(index.LastErrorCode(), name);
  index.SetColumnDefs(&Defs.ColumnDefs);
  // The page size is derived from the table's declared capacity.
  if (index.NewStorage(index.CalcPageSizeForCapacity(Defs.Capacity)) < 0) {
    throw EBdxEngine(index.LastErrorCode(), name);
  }

  // Every entry buffer is IndSize bytes, and one record buffer is reused for all reads.
  const size_t entrySize = size_t(index.IndSize());
  std::vector<uint8_t> record(size_t(Table.RecordSize()));
  std::vector<std::vector<uint8_t>> entries;
  // Record numbers are positive, and the walk ends at the first number that is not.
  for (int32_t recNo = Table.GetFirstRecordNo(); recNo > 0; recNo = Table.GetNextRecordNo(recNo)) {
    Table.ReadRecord(recNo, record.data());
    std::vector<uint8_t> entry(entrySize);
    // The entry holds the key computed from the record together with its record number.
    CalcIndexInfo(record.data(), index.IndexDef(), Defs.ColumnDefs, level, entry.data(), recNo);
    entries.push_back(std::move(entry));
  }
  TBdxIndexComparer& comparer = index.Comparer();
  // Sorting uses the index's own comparer, so the order is the index's key order rather than byte
  // order.
  std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return comparer.Compare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size())) < 0;
  });
  // The callback copies one sorted entry per call into info and returns false once all have been
  // handed out.
  auto next = entries.begin();
  int16_t result = index.BulkInsert(
      int32_t(entries.size()),
      [&](uint8_t* info) {
        if (next == entries.end()) return false;
        std::copy(next->begin(), next->end(), info);
        ++next;
        return true;
      },
      nullptr);
  // Close runs only when BulkInsert succeeded, and a failure of either one throws.
  if (result < 0 || index.Close(true) < 0) throw EBdxEngine(index.LastErrorCode(), name);
}

}  // namespace lapora
