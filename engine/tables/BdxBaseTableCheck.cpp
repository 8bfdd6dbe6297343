// The table check: the memo and blob stores against the references of the records, then
// every index (open, tree check, count, a full walk), each finding with its severity.
#include "BdxBaseTable.h"
#include "qwText.h"

namespace brindex {

namespace {

// Object kinds stored in each finding: indexes and the memo or blob stores.
constexpr int kIndexObject = 3;
constexpr int kStoreObject = 4;

}  // namespace

// Returns the number of findings it added, or a negative error code. Flush runs first so that the
// files hold every change, and the read lock is held for the whole check.
int32_t TBdxBaseTable::Check(std::vector<TBdxCheckFinding>& Findings, const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  int16_t result = Flush();
  if (result < 0) return result;
  result = BeginRead(true);
  if (result < 0) return result;
  // Findings already in the vector stay; only the ones added from here on are counted in the
  // result.
  const size_t first = Findings.size();
  auto add = [&](int Kind, const std::u16string& Object, int Severity, std::string Message) {
    Findings.push_back({FStdName, Kind, Object, Severity, std::move(Message)});
  };
  int32_t position = 0;
  // One progress step per store and per index: a table with a memo store, no blob store and two
  // indexes reports steps out of 3.
  const int32_t total = (Memo ? 1 : 0) + (Blob ? 1 : 0) + GetIndexCount();
  // Answers true when the user asks to stop.
  auto progress = [&](int Kind, const std::u16string& Object) {
    ++position;
    // A callback that answers 1 ends the check with a finding of severity 0; the remaining stores
    // and indexes are skipped.
    if (ProgFun && ProgFun(position, total) == 1) {
      add(Kind, Object, 0, "user terminated table analysis");
      return true;
    }
    return false;
  };
  try {
    const int32_t recordCount = FDataFile->RecordCount();
    std::vector<TBdxValueReference> memoRefs, blobRefs;
    // Each store column of every record gives one reference (record number, column name, block
    // index), which the store then checks its blocks against.
    if (Memo || Blob) {
      std::vector<uint8_t> record(static_cast<size_t>(FDataFile->RecordSize()));
      // Heap record numbers are positions, B+ record numbers ids: walk the data file.
      int32_t recNo = FDataFile->GetFirstRecordNo();
      for (; recNo > 0; recNo = FDataFile->GetNextRecordNo(recNo)) {
        FDataFile->ReadRecord(recNo, record.data());
        for (int field = 1; field <= FColumnDefs.Count(); ++field) {
          const TBdxColumnDef& column = FColumnDefs[field - 1];
          if (!IsStoreColumnType(column.ColumnType())) continue;
          TBdxValueReference reference{recNo, Utf16ToUtf8(column.Name()),
                                       GetBlockIdx(record.data(), field)};
          (column.ColumnType() == ctMemo ? memoRefs : blobRefs).push_back(std::move(reference));
        }
      }
      // The walk ends on the first record number that is not positive: kNoRecord is the normal
      // end, and any other value is thrown as a negated error code.
      if (recNo != kNoRecord) throw EBdxEngine(static_cast<int16_t>(-recNo), FFileName);
    }
    bool stopped = false;
    // The memo store is checked before the blob store; a store the table lacks is skipped without
    // a progress step.
    for (TBdxBlockedBinaryFile* store : {static_cast<TBdxBlockedBinaryFile*>(Memo.get()),
                                         static_cast<TBdxBlockedBinaryFile*>(Blob.get())}) {
      if (!store || stopped) continue;
      std::vector<TBdxStoreFinding> storeFindings;
      store->CheckStore(store == Memo.get() ? memoRefs : blobRefs, storeFindings);
      const std::u16string name = AsciiToUtf16(store->StoreName());
      for (TBdxStoreFinding& finding : storeFindings) {
        add(kStoreObject, name, finding.Severity, std::move(finding.Message));
      }
      stopped = progress(kStoreObject, name);
    }
    // Empty slots are skipped without a progress step.
    for (int i = 0; i <= FLastIndexNo && !stopped; ++i) {
      TBdxIndexFile* file = GetIndexFile(i);
      if (!file) continue;
      const std::u16string name = file->Name();
      // An index that cannot be opened gets a severity 1 finding and no further tests.
      if (CheckIndexOpen(i) < 0) {
        add(kIndexObject, name, 1, "Index cannot be found");
        stopped = progress(kIndexObject, name);
        continue;
      }
      int32_t items = 0, unordered = 0;
      if (file->Check(items, unordered) < 0) {
        add(kIndexObject, name, 2, "Index ist corrupt");
        stopped = progress(kIndexObject, name);
        continue;
      }
      if (items != recordCount) add(kIndexObject, name, 2, "Index has wrong number of items");
      if (unordered > 0) add(kIndexObject, name, 2, "Index has unordered sequence");
      const int32_t size = file->IndSize();
      std::vector<uint8_t> current(static_cast<size_t>(size)), previous(static_cast<size_t>(size));
      int32_t steps = 0;
      bool broken = false;
      // Each step of the walk must give a key strictly greater than the one before it. More steps
      // than the tree check counted means the chain returns to an earlier entry: with 10 items, an
      // 11th step is reported as a loop.
      int16_t step = file->Erster_Index(current.data());
      while (step == 0) {
        if (++steps > items) {
          add(kIndexObject, name, 2, "Index contains loop");
          broken = true;
          break;
        }
        if (steps > 1 &&
            file->Comparer().Compare(previous.data(), size, current.data(), size) >= 0) {
          add(kIndexObject, name, 2, "Index is not correctly sorted");
          broken = true;
          break;
        }
        previous = current;
        step = file->Naechster_Index(current.data());
      }
      // A negative step ends the walk with an error. When the walk ends without one but after
      // fewer steps than the data file has records, some records are missing from the index.
      if (step < 0 && !broken) {
        add(kIndexObject, name, 2, "Index ist corrupt");
      } else if (!broken && steps < recordCount) {
        add(kIndexObject, name, 1, "Index does not include all table records");
      }
      stopped = progress(kIndexObject, name);
    }
  } catch (const std::exception& error) {
    // An exception becomes an error code, and the read lock is still released below.
    result = Fail(error);
  }
  EndRead();
  if (result < 0) return result;
  return static_cast<int32_t>(Findings.size() - first);
}

// Runs the check and appends one row per finding to ReportRelation: table name, object kind,
// object name, severity and message, with the numbers written as decimal text. Without a relation,
// only the count is returned.
int32_t TBdxBaseTable::Check(TBdxRelation* ReportRelation, const TBdxProgress& ProgFun) {
  std::vector<TBdxCheckFinding> findings;
  int32_t result = Check(findings, ProgFun);
  if (result < 0 || !ReportRelation) return result;
  std::vector<uint8_t> row(static_cast<size_t>(ReportRelation->GetRecordSize()));
  try {
    for (const TBdxCheckFinding& finding : findings) {
      // The row buffer is reused, so it is reset for every finding.
      CheckSilent(ReportRelation->InitRecord(row.data(), true));
      ReportRelation->SetAsStringW(row.data(), 1, finding.TableName);
      ReportRelation->SetAsStringW(row.data(), 2, AsciiToUtf16(std::to_string(finding.ObjectKind)));
      ReportRelation->SetAsStringW(row.data(), 3, finding.ObjectName);
      ReportRelation->SetAsStringW(row.data(), 4, AsciiToUtf16(std::to_string(finding.Severity)));
      ReportRelation->SetAsStringW(row.data(), 5, Utf8ToUtf16(finding.Message));
      int32_t appended = ReportRelation->AppendRecord(row.data(), nullptr);
      // A failed append returns its code at once, and the rows appended before it stay in the
      // relation.
      if (appended < 0) return appended;
    }
  } catch (const std::exception& error) {
    return Fail(error);
  }
  return result;
}

}  // namespace brindex
