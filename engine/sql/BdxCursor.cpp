// The engine cursor: life, navigation, the rebuilding of its access from order, link,
// range and filters, and Locate. Writing, blobs, marks and bulk operations are in
// BdxCursorWriting.cpp.
#include "BdxCursor.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "BdxError.h"
#include "BdxIndexFile.h"
#include "BdxQueryExecPlan.h"
#include "BdxQueryRating.h"

namespace brindex {

// --- The accessor's notices ---------------------------------------------------------------

void TBdxCursorAccessor::RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) {
  // The accessor updates itself first, then the cursor gets the notice.
  TBdxAccessor::RecordDeleted(DeletedRecordNo, MovedRecordNo);
  FCursor->OnRecordDeleted(DeletedRecordNo, MovedRecordNo);
}

void TBdxCursorAccessor::RelationChanged() {
  TBdxAccessor::RelationChanged();
  FCursor->OnRelationChanged();
}

void TBdxCursorAccessor::RelationEmptied() {
  TBdxAccessor::RelationEmptied();
  FCursor->OnRelationEmptied();
}

// Marks follow the records. With record 7 deleted and 12 moved into its number, mark 7 is dropped
// and mark 12 becomes 7. A MovedRecordNo of 0 or less means nothing moved.
void TBdxCursor::OnRecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) {
  // Marks follow the records: the deleted one goes, the moved one takes its number.
  if (int32_t at = FUserBookmarks.Find(DeletedRecordNo); at >= 0) FUserBookmarks.DeleteAt(at);
  if (MovedRecordNo > 0) {
    if (int32_t at = FUserBookmarks.Find(MovedRecordNo); at >= 0) {
      FUserBookmarks.SetItem(at, DeletedRecordNo);
    }
  }
  // The owner's callback runs after the marks are adjusted.
  if (FOnChangeProc) FOnChangeProc(DeletedRecordNo, MovedRecordNo);
}

// Marks of an emptied relation mean nothing. The dirty flag makes the next Refresh rebuild the
// access.
void TBdxCursor::OnRelationEmptied() {
  FUserBookmarks.Clear();
  FDirtyFlag = true;
}

// --- Conditions ---------------------------------------------------------------------------

bool TBdxCursor::TCondition::Holds() {
  // The SQL form is used when present; a condition with neither form never holds.
  if (Sql) return Sql->Evaluate();
  return Procedural && Procedural->Evaluate();
}

// Builds a condition from its text, keeping text, syntax and options so that it can be rebuilt
// (see CreateClone). Any syntax other than tesBrindexSQL goes to the procedural factory as
// tesBrindexPL. Raises on failure.
std::unique_ptr<TBdxCursor::TCondition> TBdxCursor::MakeCondition(const std::u16string& Text,
                                                                  int Syntax,
                                                                  TBdxPrepareOptions Options,
                                                                  TBdxSqlRowSource& Source) {
  auto condition = std::make_unique<TCondition>();
  condition->Text = Text;
  condition->Syntax = Syntax;
  condition->Options = Options;
  TBdxSqlDatabase* session = FSession;
  // The resolver captures the session pointer, so the condition depends on the session outliving
  // it.
  TBdxRelationResolver environment = [session](int Index) { return session->GetRelation(Index); };
  if (Syntax == tesBrindexSQL) {
    condition->Sql = std::make_unique<TBdxSqlCondition>(Text, environment);
    condition->Sql->Prepare({&Source}, Options);
  } else {
    // The procedural language is reached through the services' factory, which answers
    // its own error for texts it cannot compile.
    condition->Procedural =
        Services().CreateCondition(tesBrindexPL, Text, Source.GetRelation().GetLevel());
    // A null from the factory becomes engine error 7 with the text.
    if (!condition->Procedural) throw EBdxEngine(7, FormatArgs{Text});
    TBdxRelationIdxSet available;
    // Only the source's own relation is available to the procedural condition.
    available.set(static_cast<size_t>(Source.GetRltnIdx()));
    condition->Procedural->Prepare(available, Source.GetRltnIdx(), Options);
  }
  return condition;
}

std::u16string TBdxCursor::WordConditionText(TBdxRelation& Relation, const std::u16string& Words,
                                             const std::u16string& Columns) {
  std::vector<std::u16string> names;
  // With no column list, every string, wide string, memo and wide memo column is searched.
  if (Columns.empty()) {
    for (int field = 1; field <= Relation.GetColumnCount(); ++field) {
      const int16_t type = Relation.GetColumnDef(field).ColumnType();
      if (type == ctString || type == ctWideString || type == ctMemo || type == ctWideMemo) {
        names.push_back(Relation.GetColumnDef(field).Name());
      }
    }
  } else {
    // The list is split at semicolons, with every space removed and empty pieces skipped: " Name ;
    // ;City" gives Name and City. The <= lets the last piece without a trailing semicolon be read.
    size_t start = 0;
    while (start <= Columns.size()) {
      size_t end = Columns.find(u';', start);
      if (end == std::u16string::npos) end = Columns.size();
      std::u16string name = Columns.substr(start, end - start);
      std::erase(name, u' ');
      if (!name.empty()) names.push_back(name);
      start = end + 1;
    }
  }
  // Engine error 50, naming the list, when no column is left.
  if (names.empty()) throw EBdxEngine(50, FormatArgs{Columns});
  // Every word as a LIKE pattern over each column; the pattern's own wildcards and quotes
  // are escaped so that a word matches only itself.
  std::u16string text;
  size_t start = 0;
  while (start < Words.size()) {
    while (start < Words.size() && (Words[start] == u' ' || Words[start] == u'\t')) ++start;
    size_t end = start;
    while (end < Words.size() && Words[end] != u' ' && Words[end] != u'\t') ++end;
    // No word remains once only trailing blanks are left.
    if (end == start) break;
    std::u16string pattern;
    for (char16_t c : Words.substr(start, end - start)) {
      // The word 5%_it's becomes the pattern 5\%\_it''s: wildcards and backslash get a backslash,
      // and a quote is doubled for the SQL literal.
      if (c == u'%' || c == u'_' || c == u'\\') pattern += u'\\';
      if (c == u'\'') pattern += u'\'';
      pattern += c;
    }
    // Words are joined with AND, and the columns inside each word's group with OR. "red car" over
    // Name;Note gives ("Name" LIKE '%red%' ESCAPE '\' OR "Note" LIKE '%red%' ESCAPE '\') AND (the
    // same for car). Empty Words give empty text.
    if (!text.empty()) text += u" AND ";
    text += u"(";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += u" OR ";
      text += u"\"" + names[i] + u"\" LIKE '%" + pattern + u"%' ESCAPE '\\'";
    }
    text += u")";
    start = end;
  }
  return text;
}

// --- Life ---------------------------------------------------------------------------------

TBdxCursor::TBdxCursor(TBdxSqlDatabase& Session, int RltnIdx, std::u16string Tag)
    : FSession(&Session), FRltnIdx(RltnIdx) {
  TBdxRelation* relation = Session.GetRelation(RltnIdx);
  // Engine error 88 with the index when the session has no such relation.
  if (!relation) throw EBdxEngine(88, FormatArgs{std::to_string(RltnIdx)});
  FDFNo = relation->GetRltnHdl();
  IsRelTable = relation->IsRelFile;
  // The accessor keeps a reference to this cursor and sends it its notices, so it must not outlive
  // the cursor.
  FAccessor = std::make_unique<TBdxCursorAccessor>(*relation, std::move(Tag), *this);
}

TBdxCursor::~TBdxCursor() {
  // An edit still pending when the cursor is destroyed is cancelled, not posted.
  if (FAccessor && FAccessor->EditState() != esBrowse) FAccessor->Cancel();
}

// Selects the cursor's relation and any link parent's relation. DeactivateFilter then drops the
// active filter and rebuilds the access.
int32_t TBdxCursor::Open() {
  FTableSelFiles.reset();
  FTableSelFiles.set(static_cast<size_t>(FRltnIdx));
  if (FParent) FTableSelFiles.set(static_cast<size_t>(FParent->RltnIdx()));
  return DeactivateFilter();  // which rebuilds the access
}

// Resets filters, marks, range, link and selection and returns to record-number access before the
// first record; the sort order and index name stay.
int32_t TBdxCursor::Close() {
  if (FAccessor->EditState() != esBrowse) FAccessor->Cancel();
  FAccessor->DoneGetBlob();
  FActiveFilterKind = FUserFilterKind = tfkNone;
  FActiveCondition.reset();
  FUserCondition.reset();
  FActiveWordCondition.reset();
  FActiveWordFilter.clear();
  FUserWordFilter.clear();
  FUserBookmarks.Clear();
  FHasUserRange = false;
  FParent = nullptr;
  FLinkRecord.clear();
  FAccessor->SetFilter(TBdxAccessor::TFilterPredicate{});
  FAccessor->SetAccess(TBdxAccessor::kAccessRecordNo, false);
  FAccessor->ToBoT();
  FTableSelFiles.reset();
  LockedFiles.reset();
  FDirtyFlag = false;
  return kOk;
}

// Copies the settings and rebuilds, but the clone starts before the first record rather than at
// this cursor's position. A failure is recorded, and null is returned.
std::unique_ptr<TBdxCursor> TBdxCursor::CreateClone(std::u16string Tag) {
  try {
    auto clone = std::make_unique<TBdxCursor>(*FSession, FRltnIdx, std::move(Tag));
    clone->FAccessor->SetUnidirectional(FAccessor->Unidirectional());
    clone->FSorting = FSorting;
    clone->FIndexName = FIndexName;
    clone->FReverse = FReverse;
    clone->FParent = FParent;
    clone->FLinkIndexName = FLinkIndexName;
    clone->FLinkFields = FLinkFields;
    clone->FStaticLink = FStaticLink;
    clone->FLinkRecord = FLinkRecord;
    clone->FUserRangeLower = FUserRangeLower;
    clone->FUserRangeUpper = FUserRangeUpper;
    clone->FHasUserRange = FHasUserRange;
    clone->FUserLowerExclusive = FUserLowerExclusive;
    clone->FUserUpperExclusive = FUserUpperExclusive;
    clone->FUserBookmarks.CopyFrom(FUserBookmarks);
    clone->FTableSelFiles = FTableSelFiles;
    // Conditions are bound to their cursor's accessor: the clone prepares its own.
    auto copy = [&](const std::unique_ptr<TCondition>& From) -> std::unique_ptr<TCondition> {
      if (!From) return nullptr;
      return clone->MakeCondition(From->Text, From->Syntax, From->Options, *clone->FAccessor);
    };
    clone->FUserFilterKind = FUserFilterKind;
    clone->FUserCondition = copy(FUserCondition);
    clone->FActiveFilterKind = FActiveFilterKind;
    clone->FActiveCondition = copy(FActiveCondition);
    clone->FActiveWordFilter = FActiveWordFilter;
    clone->FActiveWordFilterColumns = FActiveWordFilterColumns;
    clone->FActiveWordCondition = copy(FActiveWordCondition);
    clone->FUserWordFilter = FUserWordFilter;
    clone->FUserWordFilterColumns = FUserWordFilterColumns;
    // Rebuild raises on a bad index or range, and the catch turns that into null.
    clone->Rebuild();
    clone->FAccessor->ToBoT();
    return clone;
  } catch (const std::exception& error) {
    Services().SetLastError(error);
    return nullptr;
  }
}

// --- Navigation ---------------------------------------------------------------------------

int32_t TBdxCursor::Failure(const std::exception& Error, int32_t Code) {
  Services().SetLastError(Error);
  return Code;
}

// 0 gives Success, kNoRecord gives kNotFound and any other code gives kFailed.
int32_t TBdxCursor::NavigationResult(int16_t Result, int32_t Success) {
  if (Result == 0) return Success;
  if (Result == TBdxAccessor::kNoRecord) return kNotFound;
  return kFailed;
}

int32_t TBdxCursor::First() {
  // First and Last refresh the access before moving; Next and MoveBy use it as it is.
  if (Refresh(false) < 0) return kFailed;
  return NavigationResult(FAccessor->First(), 1);
}

int32_t TBdxCursor::Last() {
  if (Refresh(false) < 0) return kFailed;
  int16_t result = FAccessor->Last();
  // Last records the error of a real failure; kNoRecord is not recorded.
  if (result < 0 && result != TBdxAccessor::kNoRecord) Services().SetLastError(-result);
  return NavigationResult(result, 1);
}

int32_t TBdxCursor::Next() {
  return NavigationResult(FAccessor->Next(), kOk);
}

int32_t TBdxCursor::MoveBy(int32_t Delta) {
  return NavigationResult(FAccessor->MoveBy(Delta), kOk);
}

int32_t TBdxCursor::GetRecordCount() {
  return Relation().GetRecordCount();
}

int32_t TBdxCursor::GetRecordNo() {
  // A current record that was deleted is reported as -1.
  return FAccessor->IsRecordDeleted() ? -1 : FAccessor->RecordNo();
}

// Going to the record and then moving by zero checks that it still passes the access's range and
// filter; it must land on the same number.
bool TBdxCursor::ValidThroughAccess(int32_t RecordNo) {
  return FAccessor->GotoRecord(RecordNo) == 0 && FAccessor->MoveBy(0) == 0 &&
         FAccessor->RecordNo() == RecordNo;
}

int32_t TBdxCursor::SetRecordNo(int32_t RecordNo) {
  // -1 means before the first record.
  if (RecordNo == -1) {
    FAccessor->ToBoT();
    return kOk;
  }
  if (RecordNo < -1) return kNotFound;
  const int32_t previous = FAccessor->RecordNo();
  if (ValidThroughAccess(RecordNo)) return RecordNo;
  // On failure, the cursor goes back to the previous record when it had one and that one can be
  // reached, otherwise before the first.
  if (previous < 1 || FAccessor->GotoRecord(previous) != 0) FAccessor->ToBoT();
  return kNotFound;
}

int32_t TBdxCursor::GetSequenceNo() {
  return FAccessor->GetSequenceNo();
}

int32_t TBdxCursor::SetSequenceNo(int32_t SequenceNo) {
  // The sequence number is returned on success.
  return FAccessor->GotoSequenceNo(SequenceNo) == 0 ? SequenceNo : kNotFound;
}

bool TBdxCursor::IsSequenced() {
  // Positions are cheap to know except under a filter evaluated record by record.
  return !FAccessor->HasFilter();
}

bool TBdxCursor::CanModify() {
  // Modifiable when any of the three lowest rights bits is set.
  return (Relation().Rights() & 0x07) != 0;
}

// Returns a negative code on failure, 0 when nothing was rebuilt, and 1 after a rebuild.
int32_t TBdxCursor::Refresh(bool CheckNet) {
  TBdxRelation& relation = Relation();
  if (CheckNet) {
    // A read of the relation takes in other sessions' changes (and tells the listeners).
    if (int16_t r = relation.BeginRead(true); r < 0) return r;
    relation.EndRead();
  }
  // The qualified call skips TBdxCursorAccessor's override, so the cursor is not notified of its
  // own refresh.
  FAccessor->TBdxAccessor::RelationChanged();  // the cached record is read again
  // With a dynamic link, a parent that moved since the last ApplyLink makes the detail access
  // stale.
  if (FParent && !FStaticLink && FParent->GetRecordNo() != FParentRecNo) FDirtyFlag = true;
  // During an edit, the dirty flag stays set and the rebuild waits for a later refresh.
  if (!FDirtyFlag || FAccessor->EditState() != esBrowse) return 0;
  int32_t result = RebuildResult();
  return result < 0 ? result : 1;
}

// --- Rebuilding the access ----------------------------------------------------------------

void TBdxCursor::SortList(std::vector<int32_t>& List) {
  // Without an order, the list is in ascending record numbers.
  if (FSorting.empty() && FIndexName.empty()) {
    std::sort(List.begin(), List.end());
    return;
  }
  std::u16string order = FSorting;
  // With an index name, its specification is used as the sort order; FReverse is applied after
  // sorting.
  if (order.empty())
    order =
        Relation().GetIndexSpecification(Relation().GetIndexNo(FIndexName), false, false, 0, false);
  if (int16_t r = Relation().SortBookmarks(order, List); r < 0) {
    throw EBdxEngine::CreateMsg(-r, Services().LastErrorMsg());
  }
  if (FReverse) std::reverse(List.begin(), List.end());
}

// Walks the current access from First, leaving the accessor past the end. Only kNoRecord ends the
// walk normally; any other code raises.
std::vector<int32_t> TBdxCursor::Collect(const std::function<bool()>& Keep) {
  std::vector<int32_t> list;
  int16_t result = FAccessor->First();
  for (; result == 0; result = FAccessor->Next()) {
    if (Keep()) list.push_back(FAccessor->RecordNo());
  }
  if (result != TBdxAccessor::kNoRecord) {
    throw EBdxEngine::CreateMsg(static_cast<int16_t>(-result), Services().LastErrorMsg());
  }
  return list;
}

void TBdxCursor::ApplyLink() {
  TBdxRelation& relation = Relation();
  const int index = FAccessor->IndexNo();
  TBdxIndexFile* file = relation.GetIndexFile(index);
  if (!file) throw EBdxEngine(6, FormatArgs{FLinkIndexName});
  const TBdxSortDef& def = file->IndexDef();
  // Only the levels shared by the index and the link are matched: an index on A, B and C with two
  // link fields gives 2 levels.
  const int levels = static_cast<int>(std::min(def.Items.size(), FLinkFields.size()));
  FParentRecNo = FParent->GetRecordNo();
  // A static link builds its key record once and reuses it. A dynamic link builds it again from
  // the parent's current record on each rebuild.
  if (!FStaticLink || FLinkRecord.empty()) {
    FLinkRecord.clear();
    if (FParentRecNo < 1) {
      // No master record: no detail record belongs to it.
      FAccessor->SetFilter([](TBdxAccessor&, const uint8_t*) { return false; });
      return;
    }
    TBdxRelation& parent = FParent->Relation();
    const uint8_t* master = FParent->Accessor().GetRecordPtr();
    FLinkRecord.assign(static_cast<size_t>(relation.GetRecordSize()), 0);
    // The key record starts initialized, then gets each level's column from the matching parent
    // field as wide text, or null.
    relation.InitRecord(FLinkRecord.data(), false);
    for (int level = 0; level < levels; ++level) {
      const int field = def.Items[static_cast<size_t>(level)].ColumnNo;
      const int parentField = FLinkFields[static_cast<size_t>(level)];
      if (parent.IsNull(master, parentField)) {
        relation.SetNull(FLinkRecord.data(), field);
      } else {
        relation.SetAsStringW(FLinkRecord.data(), field, parent.GetAsStringW(master, parentField));
      }
    }
  }
  std::vector<uint8_t> lower(static_cast<size_t>(FAccessor->IndexInfoSize()), 0);
  std::vector<uint8_t> upper(lower.size(), 0);
  // Both bounds come from the same link record and differ only in the last argument (1 against
  // INT32_MAX) and in the completion flag; only the first levels are filled from the parent.
  relation.CalcIndexInfo(index, FLinkRecord.data(), lower.data(), 1);
  relation.CalcIndexInfo(index, FLinkRecord.data(), upper.data(), INT32_MAX);
  relation.CompleteIndexInfo(lower.data(), index, levels, false);
  relation.CompleteIndexInfo(upper.data(), index, levels, true);
  if (int16_t r = FAccessor->SetRange(index, lower.data(), upper.data()); r < 0) {
    throw EBdxEngine::CreateMsg(static_cast<int16_t>(-r), Services().LastErrorMsg());
  }
}

// Order of steps: clear the filter, choose the access, apply the link or the range, compute the
// static user list, build the bookmark list, set the incremental filter, then restore the
// position.
void TBdxCursor::Rebuild() {
  if (FAccessor->EditState() != esBrowse) return;  // rebuilt on the next refresh
  TBdxRelation& relation = Relation();
  const int32_t remembered = FAccessor->RecordNo();
  FAccessor->SetFilter(TBdxAccessor::TFilterPredicate{});
  // Static filters, mark filters and word filters are turned into a list of record numbers instead
  // of a per-record filter.
  const bool bookmarkAccess =
      FActiveFilterKind == tfkStatic || FActiveFilterKind == tfkBookmarks || FActiveWordCondition;
  int access = TBdxAccessor::kAccessRecordNo;
  bool reverse = FReverse;
  if (FParent) {
    // A link index comes before an index name, and an index name before a sort order.
    access = relation.GetIndexNo(FLinkIndexName);
    if (access < 0) throw EBdxEngine(6, FormatArgs{FLinkIndexName});
  } else if (!FIndexName.empty()) {
    access = relation.GetIndexNo(FIndexName);
    if (access < 0) throw EBdxEngine(6, FormatArgs{FIndexName});
  } else if (!FSorting.empty() && !bookmarkAccess) {
    bool indexReverse = false;
    access = relation.FindIndex(FSorting, tifoExact | tifoCreate, indexReverse);
    if (access < 0) throw EBdxEngine(6, FormatArgs{FSorting});
    // The sort order needs an exact index, which may be created. Reversal combines both flags: an
    // index found reversed with FReverse false reads in reverse, and with both set it reads
    // forward.
    reverse = indexReverse != FReverse;
  }
  FAccessor->SetAccess(access, reverse);
  if (FParent) {
    ApplyLink();
  } else if (FHasUserRange) {
    if (int16_t r = FAccessor->SetRangeFromText(FUserRangeLower, FUserRangeUpper, u';',
                                                FUserLowerExclusive, FUserUpperExclusive);
        r < 0) {
      throw EBdxEngine::CreateMsg(static_cast<int16_t>(-r), Services().LastErrorMsg());
    }
  }
  // A static user filter that is not active still replaces the user marks with its matching
  // records, sorted.
  if (FUserFilterKind == tfkStatic && FUserCondition) {
    std::vector<int32_t> list = Collect([&] { return FUserCondition->Holds(); });
    SortList(list);
    FUserBookmarks.Clear();
    for (int32_t recNo : list) FUserBookmarks.Append(recNo);
  }
  if (bookmarkAccess) {
    std::unordered_set<int32_t> chosen;
    if (FActiveFilterKind == tfkBookmarks) {
      for (int32_t pos = FUserBookmarks.FindFirst(); pos >= 0; pos = FUserBookmarks.FindNext(pos)) {
        chosen.insert(FUserBookmarks.GetItem(pos));
      }
    }
    // A record enters the list only if it passes every active test: it is among the marks, it
    // meets the static condition, and it meets the word condition.
    std::vector<int32_t> list = Collect([&] {
      if (FActiveFilterKind == tfkBookmarks && !chosen.contains(FAccessor->RecordNo()))
        return false;
      if (FActiveFilterKind == tfkStatic && FActiveCondition && !FActiveCondition->Holds()) {
        return false;
      }
      return !FActiveWordCondition || FActiveWordCondition->Holds();
    });
    SortList(list);
    FAccessor->SetFilter(TBdxAccessor::TFilterPredicate{});
    FAccessor->SetBookmarks(list);
    // The list is already in the order wanted (reversed included).
    FAccessor->SetAccess(TBdxAccessor::kAccessBookmarks, false);
  }
  if (FActiveFilterKind == tfkIncremental && FActiveCondition) {
    TCondition* condition = FActiveCondition.get();
    // The filter keeps a pointer to the condition owned by FActiveCondition and evaluates it
    // record by record.
    FAccessor->SetFilter([condition](TBdxAccessor&, const uint8_t*) { return condition->Holds(); });
  }
  FDirtyFlag = false;
  // The previous record is kept if it is still valid; otherwise the cursor goes to the first
  // record, or before the first when there is none.
  if (remembered > 0 && ValidThroughAccess(remembered)) return;
  if (FAccessor->First() != 0) FAccessor->ToBoT();
}

// Rebuild raises; an engine error becomes its negated code and any other exception kFailed, both
// recorded.
int32_t TBdxCursor::RebuildResult() {
  try {
    Rebuild();
    return kOk;
  } catch (const EBdxEngine& error) {
    Services().SetLastError(error);
    return -error.Code();
  } catch (const std::exception& error) {
    return Failure(error, kFailed);
  }
}

// --- Order, range, link -------------------------------------------------------------------

int32_t TBdxCursor::SetIndex(const std::u16string& IndexName, bool Reverse) {
  // Setting the same index and direction again with no sort order in force does not rebuild.
  if (IndexName == FIndexName && Reverse == FReverse && FSorting.empty()) return kOk;
  if (!IndexName.empty()) {
    const int index = Relation().GetIndexNo(IndexName);
    // kNoIndex for an unknown index or one that cannot be opened, with the settings left
    // unchanged.
    if (index < 0 || Relation().CheckIndexOpen(index) < 0) return kNoIndex;
  }
  FIndexName = IndexName;
  FSorting.clear();
  FReverse = Reverse;
  return RebuildResult();
}

// A sort order replaces the index name and resets the direction.
int32_t TBdxCursor::SetSortOrder(const std::u16string& Specification) {
  if (Specification == FSorting && FIndexName.empty()) return kOk;
  FSorting = Specification;
  FIndexName.clear();
  FReverse = false;
  return RebuildResult();
}

int32_t TBdxCursor::SetUserRange(const std::u16string& Lower, const std::u16string& Upper,
                                 bool LowerExclusive, bool UpperExclusive) {
  FUserRangeLower = Lower;
  FUserRangeUpper = Upper;
  FUserLowerExclusive = LowerExclusive;
  FUserUpperExclusive = UpperExclusive;
  FHasUserRange = true;
  // On failure, the range is dropped and the access is rebuilt without it; the first error is
  // returned.
  int32_t result = RebuildResult();
  if (result < 0) {
    FHasUserRange = false;
    RebuildResult();
  }
  return result;
}

int32_t TBdxCursor::ClearUserRange() {
  if (!FHasUserRange) return kOk;
  FHasUserRange = false;
  return RebuildResult();
}

int32_t TBdxCursor::SetLink(TBdxCursor* Parent, const std::u16string& IndexName,
                            std::vector<int> ParentFieldNos, bool Static) {
  // Only a new parent is checked: the index must open, and each parent field must be from 1 to the
  // parent's column count. A null Parent removes the link.
  if (Parent) {
    const int index = Relation().GetIndexNo(IndexName);
    if (index < 0 || Relation().CheckIndexOpen(index) < 0) return kNoIndex;
    for (int field : ParentFieldNos) {
      if (field < 1 || field > Parent->Relation().GetColumnCount()) return kBadField;
    }
  }
  FParent = Parent;
  FLinkIndexName = IndexName;
  FLinkFields = std::move(ParentFieldNos);
  FStaticLink = Static;
  FLinkRecord.clear();
  FParentRecNo = -1;
  // Unlinking does not take the old parent out of FTableSelFiles.
  if (Parent) FTableSelFiles.set(static_cast<size_t>(Parent->RltnIdx()));
  return RebuildResult();
}

// --- Filters ------------------------------------------------------------------------------

int32_t TBdxCursor::SetUserSqlFilter(const std::u16string& Condition, int Syntax, bool Active,
                                     int Kind, TBdxPrepareOptions Options) {
  TBdxFilterKind kind = tfkNone;
  switch (Kind) {
    case kFilterStatic:
      kind = tfkStatic;
      break;
    case kFilterIncremental:
      kind = tfkIncremental;
      break;
    case kFilterBookmarksReplace:
    case kFilterBookmarksIntersect:
    case kFilterBookmarksAppend:
      kind = tfkBookmarks;
      break;
    default:
      // An unknown kind is answered with error 87, and nothing changes.
      return Services().SetLastError(87);
  }
  std::unique_ptr<TCondition> condition;
  if (!Condition.empty()) {
    try {
      condition = MakeCondition(Condition, Syntax, Options, *FAccessor);
    } catch (const std::exception& error) {
      // An empty condition makes no condition; a compile failure answers -44.
      return Failure(error, -44);
    }
  }
  // The mark kinds evaluate the condition once and combine the result with the marks. With marks
  // 3, 5, 8 and matches 5, 9: intersect gives 5, append gives 3, 5, 8, 9, and replace gives 5, 9.
  if (kind == tfkBookmarks) {
    if (condition) {
      // The matching records of the cursor's current access.
      std::vector<int32_t> found;
      try {
        // Push and Pop keep the cursor's position across the walk.
        FAccessor->Push();
        found = Collect([&] { return condition->Holds(); });
        FAccessor->Pop();
      } catch (const std::exception& error) {
        FAccessor->Pop();
        return Failure(error, kFailed);
      }
      if (Kind == kFilterBookmarksReplace) FUserBookmarks.Clear();
      if (Kind == kFilterBookmarksIntersect) {
        std::unordered_set<int32_t> keep(found.begin(), found.end());
        std::vector<int32_t> kept;
        for (int32_t pos = FUserBookmarks.FindFirst(); pos >= 0;
             pos = FUserBookmarks.FindNext(pos)) {
          if (keep.contains(FUserBookmarks.GetItem(pos)))
            kept.push_back(FUserBookmarks.GetItem(pos));
        }
        FUserBookmarks.Clear();
        for (int32_t recNo : kept) FUserBookmarks.Append(recNo);
      } else {
        for (int32_t recNo : found) {
          if (FUserBookmarks.Find(recNo) < 0) FUserBookmarks.Append(recNo);
        }
      }
    }
    // After this, a mark filter selects records only through the marks.
    condition.reset();  // the list is the filter
  }
  if (Active) {
    // An empty condition turns a static or incremental filter off, but a mark kind stays on and
    // filters to the marks alone.
    FActiveFilterKind = Condition.empty() && kind != tfkBookmarks ? tfkNone : kind;
    FActiveCondition = std::move(condition);
    return RebuildResult();
  }
  FUserFilterKind = Condition.empty() && kind != tfkBookmarks ? tfkNone : kind;
  FUserCondition = std::move(condition);
  // A static user filter is rebuilt at once so that its mark list is computed (see Rebuild).
  if (FUserFilterKind == tfkStatic) return RebuildResult();
  return kOk;
}

int32_t TBdxCursor::SetWordFilter(const std::u16string& Words, const std::u16string& Columns,
                                  bool Active) {
  // An inactive word filter is only stored; ActivateFilter compiles it.
  if (!Active) {
    FUserWordFilter = Words;
    FUserWordFilterColumns = Columns;
    return kOk;
  }
  std::unique_ptr<TCondition> condition;
  try {
    std::u16string text = WordConditionText(Relation(), Words, Columns);
    // Words with no word in them give no condition, so no word filter applies.
    if (!text.empty())
      condition = MakeCondition(text, tesBrindexSQL, tpoCaseInsensitive, *FAccessor);
  } catch (const std::exception& error) {
    return Failure(error, -44);
  }
  FActiveWordFilter = Words;
  FActiveWordFilterColumns = Columns;
  FActiveWordCondition = std::move(condition);
  return RebuildResult();
}

int32_t TBdxCursor::ActivateFilter() {
  // The user filter moves to the active one, and FUserCondition is left empty; a stored word
  // filter is compiled and cleared.
  FActiveFilterKind = FUserFilterKind;
  FActiveCondition = std::move(FUserCondition);
  FUserFilterKind = tfkNone;
  if (!FUserWordFilter.empty()) {
    int32_t result = SetWordFilter(FUserWordFilter, FUserWordFilterColumns, true);
    FUserWordFilter.clear();
    if (result < 0) return result;
  }
  return RebuildResult();
}

int32_t TBdxCursor::DeactivateFilter() {
  FActiveFilterKind = tfkNone;
  FActiveCondition.reset();
  FActiveWordCondition.reset();
  FActiveWordFilter.clear();
  FActiveWordFilterColumns.clear();
  return RebuildResult();
}

// Mode's flags set the options, and its low four bits choose whether to move. The search reads the
// relation through its own source, not the cursor's accessor. It answers 1 for a match that is
// also valid through the cursor's access, 0 for none and kLocateFailed on error.
int32_t TBdxCursor::Locate(const std::u16string& Condition, int Syntax, int Mode) {
  TBdxPrepareOptions options = 0;
  if (Mode & kLocateCaseInsensitive) options |= tpoCaseInsensitive;
  if (Mode & kLocateUseJokers) options |= tpoUseJokers;
  if (Mode & kLocateLocalFormats) options |= tpoLocalFormats;
  TBdxRelation& relation = Relation();
  int32_t hit = 0;
  // Whether a record is valid through the cursor's own access; the position stays.
  auto visible = [&](int32_t RecordNo) {
    // Push and Pop keep the cursor where it was.
    FAccessor->Push();
    const bool valid = ValidThroughAccess(RecordNo);
    FAccessor->Pop();
    return valid;
  };
  try {
    TBdxQuerySource source(relation, FRltnIdx);
    std::unique_ptr<TCondition> condition = MakeCondition(Condition, Syntax, options, source);
    // The read lasts for the whole search; the guard ends it on every exit, exceptions included.
    if (int16_t r = relation.BeginRead(true); r < 0) {
      throw EBdxEngine::CreateMsg(static_cast<int16_t>(-r), Services().LastErrorMsg());
    }
    struct ReadGuard {
      TBdxRelation& Relation;
      ~ReadGuard() { Relation.EndRead(); }
    } guard{relation};
    if (condition->Sql) {
      // A plan over the one relation: the ratings of the condition choose the access.
      TBdxQueryExecutionPlan plan(*FSession);
      plan.BeginBuild({&source});
      plan.AddRelation(FRltnIdx);
      plan.EndBuild();
      TBdxSearchCondition* search = condition->Sql->SearchCondition();
      plan.SetSearchCondition(search);
      std::vector<TBdxTableRating> ratings{{FRltnIdx, {}}};
      std::vector<std::unique_ptr<TBdxExpression>> owned;
      TBdxSqlPrepareContext context;
      context.Sources = {&source};
      context.Options = options;
      RateCondition(search, ratings, context, owned);
      // The ratings of the one relation choose the index, given the services' FAutoCreateIndexes
      // setting. A negative IndexNo sets no index range.
      TBdxIndexChoice choice = ChooseIndex(relation, ratings[0], Services().FAutoCreateIndexes);
      if (choice.IndexNo >= 0) {
        plan.SetIndexRange(FRltnIdx, choice.IndexNo, choice.Reverse, std::move(choice.Levels));
      }
      plan.Initialize();
      // The first match in plan order that is valid through the cursor ends the search.
      while (hit == 0 && plan.FindNext()) {
        if (visible(source.GetRecordNo())) hit = source.GetRecordNo();
      }
    } else {
      // Procedural conditions are tested in record-number order.
      for (int32_t recNo = relation.GetFirstRecordNo(); recNo > 0 && hit == 0;
           recNo = relation.GetNextRecordNo(recNo)) {
        source.GotoRecord(recNo);
        if (condition->Procedural->Evaluate(FRltnIdx, source.GetRecordBuffer()) && visible(recNo)) {
          hit = recNo;
        }
      }
    }
  } catch (const std::exception& error) {
    return Failure(error, kLocateFailed);
  }
  if (hit == 0) return 0;
  // The cursor moves to the hit only in move mode; otherwise its position stays unchanged.
  if ((Mode & 0x0F) == kLocateMove) ValidThroughAccess(hit);
  return 1;
}

}  // namespace brindex
