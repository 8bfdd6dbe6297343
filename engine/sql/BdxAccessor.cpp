// Navigation of an accessor: the three orders, ranges, the filter, sequence numbers,
// counting, the position stack and the listener side that keeps the position right.
#include "BdxAccessor.h"

#include <algorithm>
#include <cstring>

#include "BdxColumnDef.h"
#include "BdxExpression.h"
#include "BdxIndexCompare.h"
#include "BdxLockScope.h"
#include "BdxSqlEvaluation.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// The bits of the flags byte that Push saves. Pop reads every bit except kFlagValid, because it
// always drops the cached record image.
constexpr uint8_t kFlagValid = 1;
constexpr uint8_t kFlagReverse = 2;
constexpr uint8_t kFlagDeleted = 4;
constexpr uint8_t kFlagInfoValid = 8;
constexpr uint8_t kFlagLower = 16;
constexpr uint8_t kFlagUpper = 32;

// The first four bytes of an order info hold a record number. For record and bookmark order they
// are the whole info; for index order they are the entry's record. SetOrderInfoSize makes every
// info at least 4 bytes long, so the 0 returned for a short info is not reached through it.
int32_t InfoRecordNo(const std::vector<uint8_t>& Info) {
  return Info.size() >= 4 ? TqwMemory::ReadInt32(Info.data(), 0) : 0;
}

void SetInfoRecordNo(std::vector<uint8_t>& Info, int32_t RecordNo) {
  if (Info.size() >= 4) TqwMemory::WriteInt32(Info.data(), 0, RecordNo);
}

}  // namespace

TBdxAccessor::TBdxAccessor(TBdxRelation& Relation, std::u16string Tag)
    : FRelation(&Relation), FTag(std::move(Tag)) {
  // The buffers are at least one byte long, even for a record size of 0 or less. AddAccessor makes
  // the relation call the listener methods at the end of this file.
  const size_t size = static_cast<size_t>(std::max<int32_t>(FRelation->GetRecordSize(), 1));
  FCurrentBuffer.assign(size, 0);
  FWorkBuffer.assign(size, 0);
  SetOrderInfoSize();
  FRelation->AddAccessor(this);
}

TBdxAccessor::~TBdxAccessor() {
  // The edit lock on the work record is released before the accessor leaves the relation's
  // listeners.
  if (FEditLocked) FRelation->EndEdit(FWorkRecordNo);
  FRelation->RemoveAccessor(this);
}

std::unique_ptr<TBdxAccessor> TBdxAccessor::CreateClone(TBdxAccessor& Accessor) {
  // Only the relation, the tag and the unidirectional flag are copied; the clone starts in record
  // order before the first record until TakeOver copies a position.
  auto clone = std::make_unique<TBdxAccessor>(*Accessor.FRelation, Accessor.FTag);
  clone->FUnidirectional = Accessor.FUnidirectional;
  return clone;
}

void TBdxAccessor::TakeOver(TBdxAccessor& Accessor, TBdxTakeOverMode Mode) {
  // The modes are compared by order: ttmOrder and higher copy the order and range, and ttmAll also
  // copies the bookmarks and the predicate. The position is copied in every mode.
  if (Mode >= ttmOrder) {
    FAccessType = Accessor.FAccessType;
    FIndexNo = Accessor.FIndexNo;
    FReverse = Accessor.FReverse;
    FLowerBound = Accessor.FLowerBound;
    FUpperBound = Accessor.FUpperBound;
    FHasLower = Accessor.FHasLower;
    FHasUpper = Accessor.FHasUpper;
  }
  if (Mode >= ttmAll) {
    FBookmarks.CopyFrom(Accessor.FBookmarks);
    FPredicate = Accessor.FPredicate;
  }
  // A new record (0) or any number below -1 becomes -1, before the first record, so a takeover
  // never lands on an unstored append; its sequence number is then -1.
  FRecordNo = Accessor.FRecordNo > 0 || Accessor.FRecordNo == -1 ? Accessor.FRecordNo : -1;
  FSequenceNo = FRecordNo == -1 ? -1 : Accessor.FSequenceNo;
  FBookmarkPos = Accessor.FBookmarkPos;
  FRecordDeleted = Accessor.FRecordDeleted;
  // The info is copied only when it matches in size, index and access type. Otherwise
  // SetOrderInfoSize resizes it for this accessor's order, which also zeroes the bounds copied
  // above and clears their flags.
  if (FIndexInfo.size() == Accessor.FIndexInfo.size() && FIndexNo == Accessor.FIndexNo &&
      FAccessType == Accessor.FAccessType) {
    FIndexInfo = Accessor.FIndexInfo;
    FIndexInfoValid = Accessor.FIndexInfoValid;
  } else {
    SetOrderInfoSize();
  }
  // The record image is copied only when the source holds a valid image of the same stored record.
  if (Accessor.FCurrentValid && Accessor.FRecordNo == FRecordNo && FRecordNo > 0) {
    FCurrentBuffer = Accessor.FCurrentBuffer;
    FCurrentValid = true;
  } else {
    FCurrentValid = false;
  }
}

// --- Order information ------------------------------------------------------------------

void TBdxAccessor::SetOrderInfoSize() {
  // Record and bookmark order need 4 bytes, just the record number; index order uses the index's
  // IndSize, at least 4. The bounds share this size because SetRange copies FIndexInfo.size()
  // bytes into them.
  size_t size = 4;
  if (FAccessType == tatIndex) {
    if (TBdxIndexFile* file = FRelation->GetIndexFile(FIndexNo)) {
      size = static_cast<size_t>(std::max<int32_t>(file->IndSize(), 4));
    }
  }
  FIndexInfo.assign(size, 0);
  FLowerBound.assign(size, 0);
  FUpperBound.assign(size, 0);
  FHasLower = FHasUpper = false;
  FIndexInfoValid = false;
}

int16_t TBdxAccessor::ComputeIndexInfo() {
  // Before the first record (-1) and on a new record (0) there is no entry to compute.
  if (FRecordNo < 1) return 0;
  if (FAccessType != tatIndex) {
    SetInfoRecordNo(FIndexInfo, FRecordNo);
    FIndexInfoValid = true;
    return 0;
  }
  // This keeps the entry of the deleted record so that StepIndex can use FindSortInfo to find
  // where the walk continues.
  if (FRecordDeleted) return 0;  // the info keeps the deleted record's entry
  const uint8_t* record = nullptr;
  int16_t result = GetRecordPtr(record);
  if (result < 0) return result;
  if ((result = FRelation->CheckIndexOpen(FIndexNo)) < 0) return result;
  try {
    // CalcIndexInfo reports failure by throwing; the exception becomes a negative result through
    // SetLastError.
    FRelation->CalcIndexInfo(FIndexNo, record, FIndexInfo.data(), FRecordNo);
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
  FIndexInfoValid = true;
  return 0;
}

// --- Reading the current record ----------------------------------------------------------

int16_t TBdxAccessor::ReadCurrent() {
  // The cached image is reused until a move, a listener call or InOrder clears FCurrentValid.
  if (FCurrentValid) return 0;
  if (FRecordNo < 1 || FRecordDeleted) {
    // No stored record (or it is gone): an empty record.
    int16_t result = FRelation->InitRecord(FCurrentBuffer.data(), false);
    // If InitRecord fails, the buffer is zero-filled instead, and the call still succeeds.
    if (result < 0) std::fill(FCurrentBuffer.begin(), FCurrentBuffer.end(), uint8_t{0});
    FCurrentValid = true;
    return 0;
  }
  int16_t result = FRelation->ReadRecord(FRecordNo, FCurrentBuffer.data());
  if (result < 0) return result;
  FCurrentValid = true;
  // In index order, a fresh read also refreshes the info, because the stored key may differ from
  // the one last computed.
  if (FAccessType == tatIndex) {
    if ((result = FRelation->CheckIndexOpen(FIndexNo)) < 0) return result;
    try {
      FRelation->CalcIndexInfo(FIndexNo, FCurrentBuffer.data(), FIndexInfo.data(), FRecordNo);
      FIndexInfoValid = true;
    } catch (const std::exception& error) {
      return FRelation->Services().SetLastError(error);
    }
  }
  return 0;
}

int16_t TBdxAccessor::GetRecordPtr(const uint8_t*& Record) {
  // While editing or appending, the work buffer stands for the current record when the numbers
  // match. An append has both numbers at 0; after the edited record is deleted, FWorkRecordNo is
  // -1 and never matches.
  if (FEditState != esBrowse && FRecordNo == FWorkRecordNo) {
    Record = FWorkBuffer.data();
    return 0;
  }
  int16_t result = ReadCurrent();
  if (result < 0) return result;
  Record = FCurrentBuffer.data();
  return 0;
}

// A throwing form for filter evaluation in Passes, which turns the exception back into
// kFilterError.
const uint8_t* TBdxAccessor::GetRecordPtr() {
  const uint8_t* record = nullptr;
  if (GetRecordPtr(record) < 0) throw FRelation->Services().CreateLastErrorExc();
  return record;
}

// --- Steps of the three orders -----------------------------------------------------------

int16_t TBdxAccessor::StepRecordNo(bool Forward, bool FromEnd) {
  // In record order a bound's first four bytes hold a record number; a missing bound, or one of 0
  // or less, restricts nothing.
  const int32_t lower = FHasLower ? InfoRecordNo(FLowerBound) : 0;
  const int32_t upper = FHasUpper ? InfoRecordNo(FUpperBound) : 0;
  int32_t next;
  if (FromEnd) {
    next = Forward ? FRelation->GetFirstRecordNo() : FRelation->GetLastRecordNo();
  } else if (FRecordDeleted && Forward) {
    // The gap now holds the moved record (or lies past the end).
    const int32_t last = FRelation->GetLastRecordNo();
    // Example: with records 1 to 5 and record 5 deleted, last is 4, which is less than 5, so the
    // step ends with no record. For record 3 deleted, last is 4 and the step stays at 3.
    next = last >= FRecordNo ? FRecordNo : kNoRecord;
  } else if (Forward) {
    next = FRelation->GetNextRecordNo(FRecordNo);
  } else {
    // A position past the end (its record was removed) steps back to the last record.
    const int32_t last = FRelation->GetLastRecordNo();
    // Example: standing on 7 while the last record is 5, the step goes to 5 instead of asking for
    // the record before 7.
    next = last > 0 && FRecordNo > last ? last : FRelation->GetPrevRecordNo(FRecordNo);
  }
  // Negative results from the relation, kNoRecord among them, are passed on unchanged.
  if (next < 0) return static_cast<int16_t>(next);
  // A forward walk that starts below the range jumps to the lower bound, for example from 1 to 3
  // when the lower bound is 3. A backward walk is clamped to the upper bound.
  if (Forward && lower > 0 && next < lower) {
    next = lower <= FRelation->GetLastRecordNo() ? lower : kNoRecord;
    if (next < 0) return kNoRecord;
  }
  if (!Forward && upper > 0 && next > upper) next = upper;
  // This last check rejects a position that is still outside the range, for example a backward
  // walk that has fallen below the lower bound.
  if ((lower > 0 && next < lower) || (upper > 0 && next > upper)) return kNoRecord;
  FRecordNo = next;
  SetInfoRecordNo(FIndexInfo, next);
  FIndexInfoValid = true;
  return 0;
}

int16_t TBdxAccessor::StepBookmarks(bool Forward, bool FromEnd) {
  const int32_t lower = FHasLower ? InfoRecordNo(FLowerBound) : 0;
  const int32_t upper = FHasUpper ? InfoRecordNo(FUpperBound) : 0;
  int32_t pos;
  if (FromEnd) {
    pos = Forward ? FBookmarks.FindFirst() : FBookmarks.FindLast();
  } else {
    int32_t at = FBookmarkPos;
    // In the gap left by a deletion, the position that RecordDeleted stored is trusted, although
    // the item there is no longer the deleted record.
    bool here = at >= 0 && at < FBookmarks.Size() &&
                (FRecordDeleted || FBookmarks.GetItem(at) == FRecordNo);
    if (!here) at = FBookmarks.Find(FRecordNo);
    if (at < 0) {
      // A record that is not in the list, such as the position before the first record, starts the
      // walk from the matching end.
      pos = Forward ? FBookmarks.FindFirst() : FBookmarks.FindLast();
    } else if (at >= FBookmarks.Size()) {
      pos = Forward ? -1 : FBookmarks.FindLast();
    } else {
      pos = Forward ? FBookmarks.FindNext(at) : FBookmarks.FindPrev(at);
    }
  }
  // Bounds restrict the record numbers visited.
  while (pos >= 0) {
    const int32_t recNo = FBookmarks.GetItem(pos);
    if ((lower <= 0 || recNo >= lower) && (upper <= 0 || recNo <= upper)) break;
    pos = Forward ? FBookmarks.FindNext(pos) : FBookmarks.FindPrev(pos);
  }
  if (pos < 0) return kNoRecord;
  FBookmarkPos = pos;
  FRecordNo = FBookmarks.GetItem(pos);
  SetInfoRecordNo(FIndexInfo, FRecordNo);
  FIndexInfoValid = true;
  return 0;
}

int16_t TBdxAccessor::StepIndex(bool Forward, bool FromEnd) {
  // The walk works on a copy, so a failed step leaves FIndexInfo as it was.
  std::vector<uint8_t> work = FIndexInfo;
  int16_t result;
  if (!FromEnd && !FIndexInfoValid) {
    // An info that is not valid is first computed from the current record, so the step starts from
    // the current key.
    if ((result = ComputeIndexInfo()) < 0) return result;
    work = FIndexInfo;
  }
  if (FromEnd) {
    if (Forward && FHasLower) {
      // A nonzero result from FindSortInfo is read here as an entry at or after the bound; 0 means
      // the bound lies past every entry.
      result = FRelation->FindSortInfo(FIndexNo, FLowerBound.data(), work.data());
      if (result < 0) return result;
      if (result == 0) return kNoRecord;
    } else if (!Forward && FHasUpper) {
      result = FRelation->FindSortInfo(FIndexNo, FUpperBound.data(), work.data());
      if (result < 0) return result;
      // When nothing lies at or after the upper bound, the walk starts at the last entry. When the
      // entry found differs from the bound, it lies after the range, so the walk steps back one
      // entry.
      if (result == 0) {
        result = FRelation->FindLastIndexInfo(FIndexNo, work.data());
      } else if (!FRelation->IsSameIndexInfo(FIndexNo, work.data(), FUpperBound.data())) {
        result = FRelation->FindPrevIndexInfo(FIndexNo, work.data());
      } else {
        result = 0;
      }
      if (result < 0) return result;
      // A result of 1 from the Find*IndexInfo calls means there is no such entry.
      if (result == 1) return kNoRecord;
    } else {
      result = Forward ? FRelation->FindFirstIndexInfo(FIndexNo, work.data())
                       : FRelation->FindLastIndexInfo(FIndexNo, work.data());
      if (result < 0) return result;
      if (result == 1) return kNoRecord;
    }
  } else {
    result = Forward ? FRelation->FindNextIndexInfo(FIndexNo, work.data())
                     : FRelation->FindPrevIndexInfo(FIndexNo, work.data());
    // A -1 result, or any step from a deleted record's info, means the starting entry is no longer
    // in the index. FindSortInfo finds where it would sort. Forward, that entry is already the
    // next one. Backward, the walk steps to the entry before it, or to the last entry when nothing
    // lies after it.
    if (result == -1 || (result >= 0 && FRecordDeleted)) {
      // The entry the walk started from is gone: continue from where it would stand.
      work = FIndexInfo;
      result = FRelation->FindSortInfo(FIndexNo, FIndexInfo.data(), work.data());
      if (result < 0) return result;
      if (Forward) {
        if (result == 0) return kNoRecord;
        result = 0;
      } else {
        result = result == 0 ? FRelation->FindLastIndexInfo(FIndexNo, work.data())
                             : FRelation->FindPrevIndexInfo(FIndexNo, work.data());
      }
    }
    if (result < 0) return result;
    if (result == 1) return kNoRecord;
  }
  // A nonzero test puts the entry outside the range, and the walk ends there instead of skipping
  // the entry.
  if (FRelation->TestFilterRange(FIndexNo, FHasLower ? FLowerBound.data() : nullptr,
                                 FHasUpper ? FUpperBound.data() : nullptr, work.data(), 0) != 0) {
    return kNoRecord;
  }
  FIndexInfo = std::move(work);
  FIndexInfoValid = true;
  // The new record number is read from the first four bytes of the entry.
  FRecordNo = InfoRecordNo(FIndexInfo);
  return 0;
}

int16_t TBdxAccessor::Step(bool Forward, bool FromEnd) {
  switch (FAccessType) {
    case tatBookmarks:
      return StepBookmarks(Forward, FromEnd);
    case tatIndex:
      return StepIndex(Forward, FromEnd);
    default:
      return StepRecordNo(Forward, FromEnd);
  }
}

int16_t TBdxAccessor::Passes() {
  // Returns 1 for pass and 0 for fail. A predicate takes precedence over a condition; the
  // SetFilter overloads keep only one of them.
  if (!HasFilter()) return 1;
  try {
    const uint8_t* record = GetRecordPtr();
    bool passes = FPredicate ? FPredicate(*this, record) : EvaluateSearchCondition(*FCondition);
    return passes ? 1 : 0;
  } catch (const std::exception& error) {
    FRelation->Services().SetLastError(error);
    return kFilterError;
  }
}

int16_t TBdxAccessor::Move(bool Forward, bool FromEnd) {
  // This snapshot lets a failed step or a filter error leave the position exactly as it was.
  struct {
    int32_t RecordNo, SequenceNo, BookmarkPos;
    std::vector<uint8_t> IndexInfo;
    bool InfoValid, Deleted, Valid;
  } saved{FRecordNo,       FSequenceNo,    FBookmarkPos, FIndexInfo,
          FIndexInfoValid, FRecordDeleted, FCurrentValid};
  // Reverse flips the direction in the underlying order. Example: Next on a reversed accessor that
  // stands before the first record calls Step(false, true) and lands on the last record of the
  // underlying order.
  const bool orderForward = Forward != FReverse;
  bool fromEnd = FromEnd || FRecordNo == -1;
  // Record 0, a new record, stands after the last one: Next fails, and Prior starts from the end.
  if (FRecordNo == 0 && !fromEnd) {
    // A new record stands after the last one.
    if (Forward) return kNoRecord;
    fromEnd = true;
  }
  auto restore = [&] {
    FRecordNo = saved.RecordNo;
    FSequenceNo = saved.SequenceNo;
    FBookmarkPos = saved.BookmarkPos;
    FIndexInfo = saved.IndexInfo;
    FIndexInfoValid = saved.InfoValid;
    FRecordDeleted = saved.Deleted;
  };
  for (;;) {
    int16_t result = Step(orderForward, fromEnd);
    fromEnd = false;
    if (result < 0) {
      restore();
      FCurrentValid = saved.Valid;
      // Next past the end during an append whose work record is not yet stored (number 0) moves
      // onto the new record, with sequence number -2.
      if (result == kNoRecord && Forward && FEditState == esAppend && FWorkRecordNo == 0 &&
          FRecordNo != 0 && !FromEnd) {
        FRecordNo = 0;
        FSequenceNo = -2;
        FCurrentValid = false;
      }
      return result;
    }
    // A record the filter rejects does not end the move: the loop steps on from it.
    FRecordDeleted = false;
    FCurrentValid = false;
    int16_t passes = Passes();
    // On a filter error the position is restored, but the cached image stays invalid.
    if (passes < 0) {
      restore();
      return passes;
    }
    if (passes == 1) return 0;
  }
}

int16_t TBdxAccessor::First() {
  int16_t result = Move(true, true);
  if (result == 0) FSequenceNo = 1;
  return result;
}

int16_t TBdxAccessor::Last() {
  int16_t result = Move(false, true);
  if (result != 0) return result;
  // The sequence number of the last record is known only without a filter or range, in record or
  // bookmark order. Index order leaves it at -1 for GetSequenceNo to compute.
  if (!HasFilter() && !HasRange()) {
    if (FAccessType == tatRecordNo) {
      FSequenceNo = FRelation->GetRecordCount();
    } else if (FAccessType == tatBookmarks) {
      FSequenceNo = FBookmarks.Count();
    } else {
      FSequenceNo = -1;
    }
  } else {
    FSequenceNo = -1;
  }
  return 0;
}

int16_t TBdxAccessor::Next() {
  const int32_t before = FRecordNo;
  const int32_t sequence = FSequenceNo;
  int16_t result = Move(true, false);
  if (result != 0) return result;
  // Next from before the first record lands on the first record, so its sequence number is 1.
  if (before == -1) {
    FSequenceNo = 1;
  } else if (PlainRecordOrderNow()) {
    FSequenceNo = FRecordNo;
  } else {
    // An unknown sequence number (-1) stays unknown after the step.
    FSequenceNo = sequence > 0 ? sequence + 1 : -1;
  }
  return 0;
}

int16_t TBdxAccessor::Prior() {
  const int32_t before = FRecordNo;
  const int32_t sequence = FSequenceNo;
  const bool deleted = FRecordDeleted;
  int16_t result = Move(false, false);
  if (result != 0) return result;
  // Prior from before the first record or from the new record starts at the last record, whose
  // place is not counted.
  if (before == -1 || before == 0) {
    FSequenceNo = -1;
  } else if (PlainRecordOrderNow()) {
    FSequenceNo = FRecordNo;
  } else {
    // From a deleted record's gap the previous record keeps its sequence number.
    FSequenceNo = sequence > 1 ? (deleted ? sequence : sequence - 1) : -1;
  }
  return 0;
}

int16_t TBdxAccessor::MoveBy(int32_t Delta) {
  // A delta of 0 checks the position again. A stored number beyond the count goes to before the
  // first record. A record still in the order that passes the filter stays. Otherwise the accessor
  // moves to the next record, then to the last one, then to before the first.
  if (Delta == 0) {
    if (!FRecordDeleted && FRecordNo > FRelation->GetRecordCount()) ToBoT();
    if (FRecordNo == -1) return kNoRecord;
    if (FRecordNo == 0) return 0;
    if (!FRecordDeleted && InOrder()) {
      int16_t passes = Passes();
      if (passes < 0) return passes;
      if (passes == 1) return 0;
    }
    int16_t result = Next();
    if (result == kNoRecord) result = Last();
    if (result == kNoRecord) ToBoT();
    return result;
  }
  int16_t result = 0;
  // Each unit is its own Next or Prior, so the filter and the sequence numbers are applied at
  // every step. Move restores the position on failure, so MoveBy(3) with only two records ahead
  // ends two ahead and returns kNoRecord.
  for (int32_t n = Delta; n > 0 && result == 0; --n) result = Next();
  for (int32_t n = Delta; n < 0 && result == 0; ++n) result = Prior();
  return result;
}

// Besides answering, this refreshes FBookmarkPos in bookmark order, and in index order it rereads
// the record, which also recomputes its info.
bool TBdxAccessor::InOrder() {
  if (FRecordNo < 1 || FRecordNo > FRelation->GetRecordCount()) return false;
  switch (FAccessType) {
    case tatBookmarks: {
      int32_t at = FBookmarks.Find(FRecordNo);
      if (at < 0) return false;
      FBookmarkPos = at;
      break;
    }
    case tatIndex: {
      FCurrentValid = false;
      if (ReadCurrent() < 0 || !FIndexInfoValid) return false;
      return FRelation->TestFilterRange(FIndexNo, FHasLower ? FLowerBound.data() : nullptr,
                                        FHasUpper ? FUpperBound.data() : nullptr, FIndexInfo.data(),
                                        0) == 0;
    }
    default:
      break;
  }
  const int32_t lower = FHasLower ? InfoRecordNo(FLowerBound) : 0;
  const int32_t upper = FHasUpper ? InfoRecordNo(FUpperBound) : 0;
  // In record and bookmark order the bounds compare record numbers.
  return (lower <= 0 || FRecordNo >= lower) && (upper <= 0 || FRecordNo <= upper);
}

void TBdxAccessor::ToBoT() {
  FRecordNo = -1;
  FSequenceNo = -1;
  FBookmarkPos = -1;
  FRecordDeleted = false;
  FCurrentValid = false;
  FIndexInfoValid = false;
}

int16_t TBdxAccessor::GotoRecord(int32_t RecordNo) {
  // Valid numbers run from -1 to the record count. Anything else records error 19 and fails
  // without moving.
  if (RecordNo < -1 || RecordNo > FRelation->GetRecordCount()) {
    FRelation->Services().SetLastError(19);
    return kNoRecord;
  }
  if (RecordNo == -1) {
    ToBoT();
    return 0;
  }
  if (RecordNo == 0) {
    // Record 0 is reachable only during an append whose work record is not yet stored.
    if (FEditState != esAppend || FWorkRecordNo != 0) return kNoRecord;
    FRecordNo = 0;
    FSequenceNo = -2;
    FCurrentValid = false;
    FRecordDeleted = false;
    return 0;
  }
  FRecordNo = RecordNo;
  FSequenceNo = PlainRecordOrderNow() ? RecordNo : -1;
  FBookmarkPos = -1;
  FRecordDeleted = false;
  FCurrentValid = false;
  FIndexInfoValid = false;
  // In index order the info stays invalid until a step or ReadCurrent computes it.
  if (FAccessType != tatIndex) ComputeIndexInfo();
  return 0;
}

int16_t TBdxAccessor::WithRead(const std::function<int16_t()>& Body) {
  // When BeginRead fails, Body is not run. EndRead is also called when Body throws.
  int16_t result = FRelation->BeginRead(true);
  if (result < 0) return result;
  try {
    result = Body();
  } catch (...) {
    FRelation->EndRead();
    throw;
  }
  FRelation->EndRead();
  return result;
}

int32_t TBdxAccessor::GetSequenceNo() {
  // -2 means the new record and -1 before the first record or unknown; a computed value is cached
  // in FSequenceNo.
  if (FRecordNo == 0) return -2;
  if (FRecordNo == -1) return -1;
  if (FSequenceNo > 0 && !FRecordDeleted) return FSequenceNo;
  if (FRecordDeleted) return -1;
  if (PlainRecordOrderNow()) {
    return FSequenceNo = FRecordNo;
  }
  if (FAccessType == tatBookmarks && !HasFilter() && !HasRange()) {
    int32_t rank = FBookmarks.FindSequence(FRecordNo);
    if (rank < 0) return -1;
    // The rank is 0-based. Example: with 10 bookmarks and rank 2, forward order gives 3 and
    // reverse order gives 8.
    return FSequenceNo = FReverse ? FBookmarks.Count() - rank : rank + 1;
  }
  // Walk the order from its start up to the current record.
  const int32_t target = FRecordNo;
  int32_t found = -1;
  // Push and Pop put back the position the walk changes. The walk visits every record up to the
  // target, and a target the filter or range excludes is never found, which gives -1. The result
  // of WithRead is ignored, so a BeginRead failure also leaves -1.
  Push();
  WithRead([&]() -> int16_t {
    int32_t n = 0;
    for (int16_t r = First(); r == 0; r = Next()) {
      ++n;
      if (FRecordNo == target) {
        found = n;
        break;
      }
    }
    return 0;
  });
  Pop();
  FSequenceNo = found;
  return found;
}

int16_t TBdxAccessor::GotoSequenceNo(int32_t SequenceNo) {
  if (SequenceNo < 1) return kNoRecord;
  if (PlainRecordOrderNow()) {
    return GotoRecord(SequenceNo);
  }
  Push();
  int16_t result = WithRead([&]() -> int16_t {
    // The shortest walk: from the first record, from the last one (when the count is
    // known) or from the current position (when its sequence number is known).
    const int32_t current = FRecordNo > 0 && !FRecordDeleted ? FSequenceNo : -1;
    const int32_t count = (!HasFilter() && !HasRange()) ? GetRecordCount() : -1;
    // Example: target 90 with count 100 and current 50 gives 89 steps from the first, 10 from the
    // last and 40 from the current record, so Last is called, then MoveBy(-10).
    if (count >= 0 && SequenceNo > count) return kNoRecord;
    int32_t fromFirst = SequenceNo - 1;
    int32_t fromLast = count >= 0 ? count - SequenceNo : INT32_MAX;
    int32_t fromCurrent = current > 0 ? std::abs(SequenceNo - current) : INT32_MAX;
    int16_t r;
    if (fromCurrent <= fromFirst && fromCurrent <= fromLast) {
      r = 0;
    } else if (fromLast < fromFirst) {
      r = Last();
      // This branch needs a known count, that is, no filter and no range; Last leaves -1 in index
      // order, so the count is set here.
      if (r == 0) FSequenceNo = count;
    } else {
      r = First();
    }
    if (r != 0) return r;
    // When the walk starts at the current record, FSequenceNo still holds `current`; after First
    // it holds 1.
    const int32_t delta = SequenceNo - FSequenceNo;
    r = MoveBy(delta);
    if (r == 0) FSequenceNo = SequenceNo;
    return r;
  });
  // On success the saved position is discarded; on failure Pop returns to it.
  if (result == 0) {
    // Keep the new position: drop the saved one.
    DropPushed();
  } else {
    Pop();
  }
  return result;
}

int32_t TBdxAccessor::GetRecordCount() {
  // Without a filter or range, the count comes from the bookmark list, the index or the relation.
  // An index that cannot be opened gives -1.
  if (!HasFilter() && !HasRange()) {
    switch (FAccessType) {
      case tatBookmarks:
        return FBookmarks.Count();
      case tatIndex: {
        if (FRelation->CheckIndexOpen(FIndexNo) < 0) return -1;
        int32_t count = -1;
        WithRead([&]() -> int16_t {
          count = FRelation->GetIndexFile(FIndexNo)->ItemCount();
          return 0;
        });
        return count;
      }
      default:
        return FRelation->GetRecordCount();
    }
  }
  // With a filter or range the count needs a walk over every record, so at kMaxCountedRecords or
  // more it gives -1. An error during the walk also gives -1.
  if (FRelation->GetRecordCount() >= kMaxCountedRecords) return -1;
  int32_t count = 0;
  Push();
  int16_t result = WithRead([&]() -> int16_t {
    int16_t r = First();
    while (r == 0) {
      ++count;
      r = Next();
    }
    return r == kNoRecord ? 0 : r;
  });
  Pop();
  return result < 0 ? -1 : count;
}

// --- Order selection, range and filter ---------------------------------------------------

void TBdxAccessor::SetAccess(int AccessId, bool Reverse) {
  // Switching the order clears the range, because bounds are in the format of the old order.
  ClearRange();
  if (AccessId == kAccessRecordNo || AccessId == kAccessBookmarks) {
    FAccessType = AccessId == kAccessRecordNo ? tatRecordNo : tatBookmarks;
    FIndexNo = kNoIndex;
    FReverse = Reverse;
    SetOrderInfoSize();
    if (FAccessType == tatRecordNo) {
      // In reverse record order the sequence number is not the record number, so it is left
      // unknown.
      FSequenceNo = FRecordNo > 0 && !Reverse ? FRecordNo : -1;
      ComputeIndexInfo();
      return;
    }
    // The record is kept when it is in the bookmark list. Otherwise the accessor moves to the
    // first bookmark, or before the first record when the list is empty. A new record (0) stays
    // where it is.
    FBookmarkPos = FRecordNo > 0 ? FBookmarks.Find(FRecordNo) : -1;
    if (FBookmarkPos >= 0) {
      int32_t rank = FBookmarks.FindSequence(FRecordNo);
      FSequenceNo = Reverse ? FBookmarks.Count() - rank : rank + 1;
      ComputeIndexInfo();
    } else if (FRecordNo != 0) {
      ToBoT();
      if (FBookmarks.Count() > 0) First();
    }
    return;
  }
  // An id outside 0 to kMaxIndexNo, or an index that cannot be opened, throws EBdxEngine 95 with
  // the index's name, for example "Index#7" when there is no index file.
  TBdxIndexFile* file =
      AccessId >= 0 && AccessId <= kMaxIndexNo ? FRelation->GetIndexFile(AccessId) : nullptr;
  if (!file || FRelation->CheckIndexOpen(AccessId) < 0) {
    std::u16string name = file ? FRelation->GetRealIndexName(AccessId)
                               : u"Index#" + Utf8ToUtf16(std::to_string(AccessId));
    throw EBdxEngine(95, FormatArgs{name});
  }
  FAccessType = tatIndex;
  FIndexNo = AccessId;
  FReverse = Reverse;
  SetOrderInfoSize();
  // The place in the new order is unknown; a new record keeps -2.
  FSequenceNo = FRecordNo == 0 ? -2 : -1;
  FCurrentValid = false;
  if (FRecordNo > 0) ComputeIndexInfo();
}

int16_t TBdxAccessor::SetRange(int IndexNo, const uint8_t* LowerBound, const uint8_t* UpperBound) {
  const int orderIndex = FAccessType == tatIndex ? FIndexNo : kNoIndex;
  // A range on a different index first switches to that order, keeping the direction; kNoIndex
  // means record order.
  if (IndexNo != orderIndex) {
    try {
      SetAccess(IndexNo == kNoIndex ? kAccessRecordNo : IndexNo, FReverse);
    } catch (const std::exception& error) {
      return FRelation->Services().SetLastError(error);
    }
  }
  ClearRange();
  const size_t size = FIndexInfo.size();
  // A bound whose first four bytes are 0 counts as no bound. Bounds are copied at the current info
  // size, so the caller's buffers must be at least that long.
  if (LowerBound && TqwMemory::ReadInt32(LowerBound, 0) != 0) {
    std::memcpy(FLowerBound.data(), LowerBound, size);
    FHasLower = true;
  }
  if (UpperBound && TqwMemory::ReadInt32(UpperBound, 0) != 0) {
    std::memcpy(FUpperBound.data(), UpperBound, size);
    FHasUpper = true;
  }
  FSequenceNo = FRecordNo == 0 ? -2 : -1;
  return 0;
}

namespace {
// More levels than any index has columns: a bound with this mark compares equal on every
// key column, and then, by the negative mark, before every entry with that key.
constexpr int kWholeKeyLevels = 256;
}  // namespace

int16_t TBdxAccessor::SetRangeFromText(const std::u16string& Lower, const std::u16string& Upper,
                                       char16_t Separator, bool LowerExclusive,
                                       bool UpperExclusive) {
  // Both buffers match the current order, so text bounds always apply to the current order, not to
  // another index.
  std::vector<uint8_t> lower(FIndexInfo.size(), 0), upper(FIndexInfo.size(), 0);
  const int index = FAccessType == tatIndex ? FIndexNo : kNoIndex;
  // An index bound lies before (lower) or after (upper) the entries that share its key; an
  // exclusive one is made as the bound of the other side, which lies beyond them. A whole
  // key as an exclusive upper bound takes a mark in place of its record number 1: the mark
  // orders it before every entry with that key, record number 1 included.
  if (!Lower.empty()) {
    int16_t r = FRelation->CalcRangeInfo(FAccessType, index, Lower, lower.data(), Separator,
                                         !LowerExclusive);
    if (r < 0) return r;
    // In record and bookmark order an exclusive lower bound n becomes n + 1; for example, "5"
    // exclusive gives 6.
    if (LowerExclusive && FAccessType != tatIndex)
      TqwMemory::WriteInt32(lower.data(), 0, TqwMemory::ReadInt32(lower.data(), 0) + 1);
  }
  if (!Upper.empty()) {
    int16_t r = FRelation->CalcRangeInfo(FAccessType, index, Upper, upper.data(), Separator,
                                         UpperExclusive);
    if (r < 0) return r;
    const int32_t bound = TqwMemory::ReadInt32(upper.data(), 0);
    // An exclusive upper bound n outside index order becomes n - 1, except that 1 becomes -1,
    // because SetRange reads a 0 as no bound.
    if (UpperExclusive && FAccessType == tatIndex && bound == 1)
      TqwMemory::WriteInt32(upper.data(), 0, PartialBoundMark(kWholeKeyLevels, false));
    else if (UpperExclusive && FAccessType != tatIndex)
      TqwMemory::WriteInt32(upper.data(), 0, bound - 1 == 0 ? -1 : bound - 1);
  }
  return SetRange(index, Lower.empty() ? nullptr : lower.data(),
                  Upper.empty() ? nullptr : upper.data());
}

void TBdxAccessor::ClearRange() {
  // The bounds are zero-filled, so Push saves zeros and GetRange returns zeros for them.
  std::fill(FLowerBound.begin(), FLowerBound.end(), uint8_t{0});
  std::fill(FUpperBound.begin(), FUpperBound.end(), uint8_t{0});
  FHasLower = FHasUpper = false;
}

bool TBdxAccessor::GetRange(std::vector<uint8_t>& LowerBound,
                            std::vector<uint8_t>& UpperBound) const {
  // The caller gets copies; a bound that is not set is returned as zeros, and the result tells
  // whether any range is set.
  LowerBound = FLowerBound;
  UpperBound = FUpperBound;
  if (!FHasLower) std::fill(LowerBound.begin(), LowerBound.end(), uint8_t{0});
  if (!FHasUpper) std::fill(UpperBound.begin(), UpperBound.end(), uint8_t{0});
  return HasRange();
}

void TBdxAccessor::SetFilter(std::unique_ptr<TBdxSearchCondition> Filter) {
  // A condition replaces any predicate, and the sequence number becomes unknown because the set of
  // records has changed.
  FCondition = std::move(Filter);
  FPredicate = nullptr;
  FSequenceNo = FRecordNo == 0 ? -2 : -1;
}

void TBdxAccessor::SetFilter(TFilterPredicate Filter) {
  FCondition.reset();
  FPredicate = std::move(Filter);
  FSequenceNo = FRecordNo == 0 ? -2 : -1;
}

// --- Position stack ------------------------------------------------------------------------

void TBdxAccessor::Push() {
  // Blocks are pushed in this order: upper bound, lower bound, info, index number, type, flags,
  // bookmark position, sequence number, record number; Pop reads them in reverse. The index number
  // is saved in one byte, so Pop restores it as 0 to 255.
  TBdxStack& stack = FRelation->Services().FStack;
  stack.Push(FUpperBound.data(), FUpperBound.size());
  stack.Push(FLowerBound.data(), FLowerBound.size());
  stack.Push(FIndexInfo.data(), FIndexInfo.size());
  const uint8_t indexNo = static_cast<uint8_t>(FIndexNo);
  const uint8_t type = FAccessType;
  const uint8_t flags = static_cast<uint8_t>(
      (FCurrentValid ? kFlagValid : 0) | (FReverse ? kFlagReverse : 0) |
      (FRecordDeleted ? kFlagDeleted : 0) | (FIndexInfoValid ? kFlagInfoValid : 0) |
      (FHasLower ? kFlagLower : 0) | (FHasUpper ? kFlagUpper : 0));
  stack.Push(&indexNo, 1);
  stack.Push(&type, 1);
  stack.Push(&flags, 1);
  stack.Push(&FBookmarkPos, 4);
  stack.Push(&FSequenceNo, 4);
  stack.Push(&FRecordNo, 4);
}

void TBdxAccessor::DropPushed() {
  TBdxStack& stack = FRelation->Services().FStack;
  // kPushedBlocks must equal the nine blocks Push writes, or the stack goes out of step with Pop.
  for (int n = 0; n < kPushedBlocks; ++n) stack.Pop();
}

void TBdxAccessor::Pop() {
  TBdxStack& stack = FRelation->Services().FStack;
  uint8_t indexNo = 0, type = 0, flags = 0;
  stack.Pop(&FRecordNo, 4);
  stack.Pop(&FSequenceNo, 4);
  stack.Pop(&FBookmarkPos, 4);
  stack.Pop(&flags, 1);
  stack.Pop(&type, 1);
  stack.Pop(&indexNo, 1);
  FIndexNo = indexNo;
  FAccessType = static_cast<TBdxAccessType>(type);
  // The variable blocks are sized from the stack top, so a position saved under another order
  // comes back with its own sizes.
  FIndexInfo.assign(stack.StackGetTopSize(), 0);
  stack.Pop(FIndexInfo.data(), FIndexInfo.size());
  FLowerBound.assign(stack.StackGetTopSize(), 0);
  stack.Pop(FLowerBound.data(), FLowerBound.size());
  FUpperBound.assign(stack.StackGetTopSize(), 0);
  stack.Pop(FUpperBound.data(), FUpperBound.size());
  FReverse = (flags & kFlagReverse) != 0;
  FRecordDeleted = (flags & kFlagDeleted) != 0;
  FIndexInfoValid = (flags & kFlagInfoValid) != 0;
  FHasLower = (flags & kFlagLower) != 0;
  FHasUpper = (flags & kFlagUpper) != 0;
  // The cached image is always dropped and reread when needed.
  FCurrentValid = false;
}

// --- Listener side --------------------------------------------------------------------------

void TBdxAccessor::RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) {
  // The bookmark list: the deleted record leaves it, the moved one takes its number.
  int32_t at = FBookmarks.Find(DeletedRecordNo);
  // The item of the deleted record leaves the list, and when the accessor stood on it,
  // FBookmarkPos keeps that place for StepBookmarks.
  if (at >= 0) {
    FBookmarks.DeleteAt(at);
    if (FRecordNo == DeletedRecordNo) FBookmarkPos = at;
  }
  if (MovedRecordNo > 0) {
    int32_t moved = FBookmarks.Find(MovedRecordNo);
    // The record moved into the deleted number is renumbered in the list.
    if (moved >= 0) FBookmarks.SetItem(moved, DeletedRecordNo);
  }
  if (FRecordNo == DeletedRecordNo && !FRecordDeleted) {
    // The accessor stands in the gap: the next move goes to the record after it. The
    // index information keeps the deleted entry so that the walk can continue from it.
    FRecordDeleted = true;
    FSequenceNo = -1;
    // When the edited record is deleted, the work number becomes -1, so GetRecordPtr no longer
    // matches it with the current record.
    if (FEditState == esEdit && FWorkRecordNo == DeletedRecordNo) FWorkRecordNo = -1;
  } else if (MovedRecordNo > 0 && FRecordNo == MovedRecordNo) {
    // The record itself stays current under its new number; its image is unchanged, and
    // in index order only the entry's record reference changes.
    FRecordNo = DeletedRecordNo;
    SetInfoRecordNo(FIndexInfo, DeletedRecordNo);
    FSequenceNo = -1;
  } else if (!PlainRecordOrderNow()) {
    // Records before this one may have left the order.
    FSequenceNo = FRecordNo == 0 ? -2 : -1;
  }
  // An edit of the moved record follows it to its new number.
  if (MovedRecordNo > 0 && FWorkRecordNo == MovedRecordNo) FWorkRecordNo = DeletedRecordNo;
}

void TBdxAccessor::RecordChanged(int32_t RecordNo) {
  // Only a change to the current, non-deleted record matters.
  if (RecordNo != FRecordNo || FRecordDeleted) return;
  FCurrentValid = false;
  if (FAccessType == tatIndex) {
    // The key may have changed: the position follows the record.
    FIndexInfoValid = false;
    FSequenceNo = -1;
  }
}

void TBdxAccessor::RelationChanged() {
  // A record number beyond the count means the record is gone, so it is marked deleted and the
  // next move uses the gap handling.
  if (!FRecordDeleted && FRecordNo > 0 && FRecordNo > FRelation->GetRecordCount()) {
    // Another session removed the record this accessor stood on.
    FRecordDeleted = true;
  }
  if (!FRecordDeleted) {
    FCurrentValid = false;
    if (FAccessType == tatIndex) FIndexInfoValid = false;
  }
  if (!PlainRecordOrderNow() && FRecordNo != 0) {
    FSequenceNo = -1;
  }
}

void TBdxAccessor::RelationEmptied() {
  // The bookmarks are cleared and an edit is dropped; a new record (0) keeps its position.
  FBookmarks.Clear();
  if (FEditState == esEdit) {
    ClearEdit();
  }
  if (FRecordNo != 0) ToBoT();
}

void TBdxAccessor::CanRemoveIndex(int IndexNo, bool& Allowed) {
  // This only ever sets Allowed to false, so the answers of several accessors combine: any one
  // that uses the index keeps it.
  if (FAccessType == tatIndex && FIndexNo == IndexNo) Allowed = false;
}

void TBdxAccessor::IndexRemoved(int IndexNo) {
  if (FAccessType == tatIndex && FIndexNo == IndexNo) {
    // The order is gone: fall back to record order at the same record.
    const int32_t recNo = FRecordDeleted ? -1 : FRecordNo;
    FAccessType = tatRecordNo;
    FIndexNo = kNoIndex;
    SetOrderInfoSize();
    if (recNo == -1) ToBoT();
    FSequenceNo = -1;
    ComputeIndexInfo();
  }
}

}  // namespace brindex
