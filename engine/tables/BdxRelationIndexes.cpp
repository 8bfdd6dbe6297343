// Index operations every relation shares: choosing an index for an order, walking an
// index, positioning by key, range bounds from texts, and ordering bookmark lists. They
// reach the index files through GetIndexFile and open them with CheckIndexOpen.
//
// An index entry is the 32-bit record number followed by the key columns, each at its
// key size (entries are built and compared at full size).
#include <algorithm>
#include <climits>
#include <cstring>

#include "BdxIndexKey.h"
#include "BdxRelation.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// Holds a read lock of a relation for a scope (released only when it was had).
class ReadLock {
 public:
  // The lock is taken in the initializer, and a negative result from BeginRead is kept so the
  // destructor skips EndRead; each caller must check Result before relying on the lock being held.
  explicit ReadLock(TBdxRelation& Relation) : FRelation(Relation), FResult(Relation.BeginRead()) {}
  ~ReadLock() {
    if (FResult >= 0) FRelation.EndRead();
  }
  // Copying is removed so that one successful BeginRead is never matched by two EndRead calls.
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  int16_t Result() const { return FResult; }

 private:
  TBdxRelation& FRelation;
  int16_t FResult;
};

// The result type of a calculated index (EBdxEngine 187 while it has none).
const TBdxDataType* CalculatedKeyType(const TBdxSortDef& Def) {
  const TBdxDataType* type = Def.Calculation() ? Def.Calculation()->ResultType() : nullptr;
  // A missing result type and an empty item list both raise error 187, because PutCalculatedKey
  // and the image sizing read Items[0].
  if (!type || Def.Items.empty()) throw EBdxEngine(187, Def.GetSource());
  return type;
}

// Puts a value image of a calculated index's result type into the key of an entry.
void PutCalculatedKey(const TBdxSortDef& Def, const std::vector<uint8_t>& Image,
                      uint8_t* IndexInfo) {
  // The key is copied right after the 4-byte record number, taking the smallest of the image size,
  // the first item's size and the entry size minus 4. For example, item size 20 and entry size 16
  // copy 12 bytes, so a longer image is cut to the key slot.
  std::memcpy(IndexInfo + 4, Image.data(),
              std::min(Image.size(),
                       static_cast<size_t>(std::min<int>(Def.Items[0].Size, Def.Size() - 4))));
}

}  // namespace

// Slots and names.

int TBdxRelation::GetIndexCount() {
  // Only slots in the first-to-last range that have an index file are counted, so empty slots
  // between them are skipped.
  int count = 0;
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    if (GetIndexFile(i)) ++count;
  }
  return count;
}

// The negative types -3, -2 and -1 map to the primary, id and inr slots, and positive types map to
// link index slots counted from 1. Any other value, including 0 or a type past the link list,
// yields -1.
int TBdxRelation::GetSysIndexNo(int IndexType) const {
  switch (IndexType) {
    case -3:
      return FPrimIndexNo;
    case -2:
      return FIdIndexNo;
    case -1:
      return FInrIndexNo;
    default:
      if (IndexType >= 1 && IndexType <= static_cast<int>(FLinkIndexNos.size())) {
        // Type 1 reads FLinkIndexNos[0], hence the minus one.
        return FLinkIndexNos[static_cast<size_t>(IndexType - 1)];
      }
      return -1;
  }
}

// This is a linear search over the slot range, so the first slot whose file matches the name wins.
// It returns -1 when none does.
int TBdxRelation::GetIndexNo(const std::u16string& IndexName) {
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    TBdxIndexFile* file = GetIndexFile(i);
    if (file && file->IsSameName(IndexName)) return i;
  }
  return -1;
}

// A slot without a file gives an empty name rather than an error.
std::u16string TBdxRelation::GetRealIndexName(int IndexNo) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  return file ? file->Name() : std::u16string();
}

bool TBdxRelation::IndexIsOpen(int IndexNo) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  return file && file->IsOpen;
}

// Returns 0 only for an open index. A slot without a file fails with 36, naming it "Index#n", and
// a closed file fails with 95, naming the index.
int16_t TBdxRelation::CheckIndexOpen(int IndexNo) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return Fail(36, FormatArgs{AsciiToUtf16("Index#" + std::to_string(IndexNo))});
  if (file->IsOpen) return 0;
  return Fail(95, FormatArgs{file->Name()});
}

// Every caller here wraps this in a try block. The failure code from CheckIndexOpen goes through
// CheckSilent before the file is dereferenced.
TBdxIndexFile& TBdxRelation::OpenedIndex(int IndexNo) {
  CheckSilent(CheckIndexOpen(IndexNo));
  return *GetIndexFile(IndexNo);
}

// The base relation cannot create, remove or move indexes, so these three report NotSupported.
int16_t TBdxRelation::NewIndex(const std::u16string&, const TBdxSortDef&, int32_t,
                               const TBdxProgress&) {
  return NotSupported("NewIndex");
}

int16_t TBdxRelation::RemoveInd(int /*IndexNo*/) {
  return NotSupported("RemoveInd");
}

int16_t TBdxRelation::MoveIndex(int, int) {
  return NotSupported("MoveIndex");
}

std::u16string TBdxRelation::CalcIndexFileName(const std::u16string& IndexName) {
  return TBdxIndexFile::IndexFileName(FStdName, IndexName, GetLevel());
}

TqwFileSystem* TBdxRelation::GetIndexFileSystem() {
  return FServices->FLockFileSystem;
}

uint8_t* TBdxRelation::GetIndexWorkInfo(int IndexNo, int Which) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  return file ? file->GetWorkInfo(Which) : nullptr;
}

std::u16string TBdxRelation::GetIndexSpecification(int IndexNo, bool Readable, bool FieldNumbers,
                                                   int WithSize, bool Reverse) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return {};
  return file->IndexDef().CalcSpecification(FColumnDefs, Readable, FieldNumbers, WithSize, Reverse);
}

// Parses first and then settles IsVarSize. CalcSize runs last because it depends on the final
// items and the final IsVarSize flag.
void TBdxRelation::CalcIndexDefinition(const std::u16string& IndexSpecification, bool Unique,
                                       TBdxSortDef& IndexDef) {
  const int level = GetLevel();
  IndexDef.ParseSpecification(IndexSpecification, FColumnDefs, level, *FServices);
  IndexDef.IsUnique = Unique;
  // From level 6 on an index with a string key column keeps variable-size keys.
  IndexDef.IsVarSize = false;
  if (IndexDef.IsCalculated) {
    // The key is the expression's result: its type and size make the one key column.
    auto* calculation = const_cast<TBdxCalculation*>(IndexDef.Calculation());
    const std::u16string text = IndexSpecification;
    // A calculated specification is rejected if it has no calculation, has other than one item, or
    // has a last non-blank character other than ')'. An all-blank text also fails, since
    // find_last_not_of returns npos.
    if (!calculation || IndexDef.Items.size() != 1 || text.find_last_not_of(u' ') == text.npos ||
        text[text.find_last_not_of(u' ')] != u')') {
      throw EBdxEngine(98, FormatArgs{IndexSpecification});
    }
    // The calculation is prepared before ResultType is asked for, because the key column's type
    // and size are taken from that result.
    calculation->Prepare(FRltnIdx, 0);
    const TBdxDataType* type = calculation->ResultType();
    if (!type) throw EBdxEngine(98, FormatArgs{IndexSpecification});
    TBdxSortItem& item = IndexDef.Items[0];
    item.ColumnNo = 0;
    item.ColumnType = type->ColumnType();
    // The one key column takes the result type's column type and data size, narrowed to 16 bits.
    item.Size = static_cast<int16_t>(type->DataSize());
    IndexDef.IsVarSize =
        level >= 6 && (item.ColumnType == ctString || item.ColumnType == ctWideString);
  }
  // For column keys at level 6 and above, any string or wide string item makes the whole index
  // variable-size.
  if (level >= 6 && !IndexDef.IsCalculated) {
    for (const TBdxSortItem& item : IndexDef.Items) {
      if (item.ColumnType == ctString || item.ColumnType == ctWideString) IndexDef.IsVarSize = true;
    }
  }
  IndexDef.CalcSize(level);
}

TBdxIndexKind TBdxRelation::GetIndexKind(const std::u16string& IndexName) {
  return TBdxIndexFile::IndexKindFromName(IndexName, GetLevel());
}

// Choosing an index.

int TBdxRelation::FindIndex(const TBdxSortDef& IndexDef, TBdxIndexFindOptions Options,
                            bool& Reverse) {
  // Only the native order can be chosen here. It returns kNativeAccessId when special access is
  // allowed and the native sort covers the definition, with reverse allowed unless tifoNoReverse
  // is set; otherwise it returns -1. Reverse is left false.
  Reverse = false;
  bool reverse = false;
  if ((Options & tifoIncludeSpecial) &&
      GetNativeSortDef().Covers(IndexDef, (Options & tifoNoReverse) == 0, reverse)) {
    return kNativeAccessId;
  }
  return -1;
}

int TBdxRelation::FindIndex(const std::u16string& SortOrder, TBdxIndexFindOptions Options,
                            bool& Reverse) {
  Reverse = false;
  TBdxSortDef def;
  // A sort order that fails to parse is reported as error 98 and gives -1 instead of letting the
  // exception escape.
  try {
    CalcIndexDefinition(SortOrder, false, def);
  } catch (const std::exception&) {
    Fail(98, FormatArgs{SortOrder});
    return -1;
  }
  return FindIndex(def, Options, Reverse);
}

// Walking an index.

namespace {

// Which travels as an int and is cast back, so the enumerator order fixes the values: First is 0
// and FindNear is 5.
enum class Step { First, Last, Next, Prev, Find, FindNear };

// Find, and any value not listed, goes to Suche_Index.
int16_t Navigate(TBdxIndexFile& File, uint8_t* Info, Step Which) {
  switch (Which) {
    case Step::First:
      return File.Erster_Index(Info);
    case Step::Last:
      return File.Letzter_Index(Info);
    case Step::Next:
      return File.Naechster_Index(Info);
    case Step::Prev:
      return File.Vorheriger_Index(Info);
    case Step::FindNear:
      return File.FindNear(Info);
    default:
      return File.Suche_Index(Info);
  }
}

}  // namespace

// One step of a walk: the index opened on demand, under a read lock.
int16_t TBdxRelation::WalkIndex(int IndexNo, uint8_t* IndexInfo, int Which) {
  // The open check runs before the lock is taken. The lock is released on return, after the single
  // navigation step.
  int16_t result = CheckIndexOpen(IndexNo);
  if (result < 0) return result;
  ReadLock lock(*this);
  if (lock.Result() < 0) return lock.Result();
  return Navigate(*GetIndexFile(IndexNo), IndexInfo, static_cast<Step>(Which));
}

int16_t TBdxRelation::FindFirstIndexInfo(int IndexNo, uint8_t* IndexInfo) {
  return WalkIndex(IndexNo, IndexInfo, static_cast<int>(Step::First));
}

int16_t TBdxRelation::FindLastIndexInfo(int IndexNo, uint8_t* IndexInfo) {
  return WalkIndex(IndexNo, IndexInfo, static_cast<int>(Step::Last));
}

int16_t TBdxRelation::FindNextIndexInfo(int IndexNo, uint8_t* IndexInfo) {
  return WalkIndex(IndexNo, IndexInfo, static_cast<int>(Step::Next));
}

int16_t TBdxRelation::FindPrevIndexInfo(int IndexNo, uint8_t* IndexInfo) {
  return WalkIndex(IndexNo, IndexInfo, static_cast<int>(Step::Prev));
}

// For the native order an entry is just the record number at offset 0; the rest of IndexInfo is
// not touched.
int16_t TBdxRelation::GetNativeSortInfo(int32_t RecNo, uint8_t* IndexInfo) {
  TqwMemory::WriteInt32(IndexInfo, 0, RecNo);
  return 0;
}

int16_t TBdxRelation::FindSortInfo(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo) {
  return SearchSortInfo(AccessId, SearchInfo, FoundInfo, static_cast<int>(Step::Find));
}

int16_t TBdxRelation::FindSortInfoNear(int AccessId, const uint8_t* SearchInfo,
                                       uint8_t* FoundInfo) {
  return SearchSortInfo(AccessId, SearchInfo, FoundInfo, static_cast<int>(Step::FindNear));
}

int16_t TBdxRelation::SearchSortInfo(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo,
                                     int Which) {
  // Only real slots below kNativeAccessId that have a file can be searched, so the native access
  // id fails with 6.
  if (AccessId < 0 || AccessId >= kNativeAccessId || !GetIndexFile(AccessId)) {
    return Fail(6, FormatArgs{"Index#" + std::to_string(AccessId)});
  }
  int16_t result = CheckIndexOpen(AccessId);
  if (result < 0) return result;
  TBdxIndexFile& file = *GetIndexFile(AccessId);
  const int32_t size = file.IndSize();
  // The search starts from a copy of the sought entry in FoundInfo, and Navigate overwrites it
  // with the entry reached.
  std::memmove(FoundInfo, SearchInfo, static_cast<size_t>(size));
  ReadLock lock(*this);
  if (lock.Result() < 0) return lock.Result();
  result = Navigate(file, FoundInfo, static_cast<Step>(Which));
  if (result < 0) return result;
  // Negative results pass through, and a positive navigation result becomes 0, meaning nothing was
  // reached. For a reached entry the result is 3 when CompareKeys finds the key equal to the
  // sought one, and 1 when only a neighbouring entry was reached.
  if (result != 0) return 0;
  return file.Comparer().CompareKeys(SearchInfo, size, FoundInfo, size) == 0 ? 3 : 1;
}

int32_t TBdxRelation::CalcIndexInfo(int IndexNo, const uint8_t* RecBuffer, uint8_t* IndexInfo,
                                    int32_t RecordNo) {
  // Nothing is checked here, so the caller must pass a slot that has a file.
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  return brindex::CalcIndexInfo(RecBuffer, file.IndexDef(), FColumnDefs, GetLevel(), IndexInfo,
                                RecordNo, FRltnIdx);
}

// Returns the record number of the entry whose key equals the record's key. It returns 0 when
// there is none and a negative code on failure.
int32_t TBdxRelation::LocateRecord(const uint8_t* RecBuffer, int IndexNo) {
  try {
    TBdxIndexFile& file = OpenedIndex(IndexNo);
    const int32_t size = file.IndSize();
    std::vector<uint8_t> sought(static_cast<size_t>(size)), found(static_cast<size_t>(size));
    // The sought entry carries record number 0. The match test below uses CompareKeys on the two
    // entries.
    CalcIndexInfo(IndexNo, RecBuffer, sought.data(), 0);
    // The search works on a copy because Navigate overwrites its buffer, while sought is still
    // needed for the comparison.
    found = sought;
    ReadLock lock(*this);
    if (lock.Result() < 0) return lock.Result();
    int16_t result = Navigate(file, found.data(), Step::Find);
    if (result < 0) return result;
    if (result != 0) return 0;
    if (file.Comparer().CompareKeys(sought.data(), size, found.data(), size) != 0) return 0;
    return TqwMemory::ReadInt32(found.data(), 0);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// Range bounds.

int16_t TBdxRelation::CompleteIndexInfo(uint8_t* IndexInfo, int IndexNo, int LevelCount,
                                        bool Upper) {
  try {
    const TBdxSortDef& def = OpenedIndex(IndexNo).IndexDef();
    // The columns after the first LevelCount take no value: the bound is marked as partial,
    // which orders it like the least (or greatest) value of each open column would.
    const int levels = def.IsCalculated ? 1 : static_cast<int>(def.Items.size());
    // Example: for a three-column index, LevelCount 1 replaces the record number with the partial
    // mark. LevelCount 3 leaves the record number in place.
    if (LevelCount < levels) {
      TqwMemory::WriteInt32(IndexInfo, 0, PartialBoundMark(LevelCount, Upper));
    }
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxRelation::StringToIndex(int IndexNo, int32_t RecordNo, char16_t Separator,
                                    const std::u16string& Str, uint8_t* IndexInfo) {
  try {
    TBdxIndexFile* file = GetIndexFile(IndexNo);
    if (!file || !file->IsOpen) return Fail(28, FormatArgs{GetRealIndexName(IndexNo)});
    const TBdxSortDef& def = file->IndexDef();
    // The items: leading blanks skipped, trailing blanks removed.
    std::vector<std::u16string> items;
    size_t at = 0;
    // No more items are split off than the index has columns, so text beyond that is ignored.
    // Example: "  Smith , 42" with ',' gives "Smith" and "42".
    while (at < Str.size() && items.size() < def.Items.size()) {
      while (at < Str.size() &&
             (Str[at] == u' ' || Str[at] == u'\t' || Str[at] == u'\r' || Str[at] == u'\n')) {
        ++at;
      }
      size_t end = Str.find(Separator, at);
      if (end == std::u16string::npos) end = Str.size();
      std::u16string item = Str.substr(at, end - at);
      while (!item.empty() && item.back() == u' ') item.pop_back();
      items.push_back(std::move(item));
      at = end + 1;
      // Stops after the last item. A trailing separator ends the loop through the at < size test,
      // so "a,b," gives two items, while "a,,b" keeps an empty middle item.
      if (end == Str.size()) break;
    }
    // A record number of INT32_MAX marks an upper bound, which is what CalcRangeInfo passes for
    // the last bound.
    const bool upper = RecordNo == INT32_MAX;
    if (def.IsCalculated) {
      // One key column of the expression's result type.
      std::memset(IndexInfo, 0, static_cast<size_t>(def.Size()));
      TqwMemory::WriteInt32(IndexInfo, 0, RecordNo);
      if (!items.empty()) {
        const TBdxDataType* type = CalculatedKeyType(def);
        // The image is at least as large as both the type's data size and the item size, so the
        // conversion and the later copy both stay inside it.
        std::vector<uint8_t> image(
            static_cast<size_t>(std::max<int>(type->DataSize(), def.Items[0].Size)), 0);
        TBdxDataValue value;
        type->SetReference(value, image.data());
        type->ConvertFromString(value, items[0]);
        PutCalculatedKey(def, image, IndexInfo);
      }
      return CompleteIndexInfo(IndexInfo, IndexNo, static_cast<int>(items.size()), upper);
    }
    // For column indexes, each item is written into a zeroed scratch record at its column, and the
    // entry is then built as from a real record. Columns without an item stay zero.
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()), 0);
    for (size_t i = 0; i < items.size(); ++i) {
      SetAsStringW(record.data(), def.Items[i].ColumnNo, items[i]);
    }
    CalcIndexInfo(IndexNo, record.data(), IndexInfo, RecordNo);
    return CompleteIndexInfo(IndexInfo, IndexNo, static_cast<int>(items.size()), upper);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxRelation::CalcRangeInfo(TBdxAccessType AccessType, int IndexNo,
                                    const std::u16string& IndStr, uint8_t* IndexInfo,
                                    char16_t Separator, bool First) {
  if (AccessType == tatIndex) {
    // For an index access, the first bound uses record number 1 and the last bound uses INT32_MAX.
    return StringToIndex(IndexNo, First ? 1 : INT32_MAX, Separator, IndStr, IndexInfo);
  }
  // Any other access needs a whole decimal record number. Empty text, trailing characters,
  // overflow or a value outside int32 fails with 46, so "12a" fails while "-5" is accepted.
  std::string text = Utf16ToUtf8(IndStr);
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX) {
    return Fail(46, FormatArgs{IndStr});
  }
  TqwMemory::WriteInt32(IndexInfo, 0, static_cast<int32_t>(number));
  return 0;
}

int16_t TBdxRelation::TestFilterRange(int IndexNo, const uint8_t* Lower, const uint8_t* Upper,
                                      const uint8_t* Test, uint32_t /*Options*/) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return Fail(6, FormatArgs{"Index#" + std::to_string(IndexNo)});
  const int32_t size = file->IndSize();
  TBdxIndexComparer& comparer = file->Comparer();
  // Returns 1 when Test lies above Upper or below Lower, and 0 inside the range. A null bound
  // leaves that side open, and the comparison uses Compare on full entries.
  if (Upper && comparer.Compare(Upper, size, Test, size) < 0) return 1;
  if (Lower && comparer.Compare(Test, size, Lower, size) < 0) return 1;
  return 0;
}

int16_t TBdxRelation::GetValueFromIndex(int IndexNo, const uint8_t* IndexInfo, int FieldNo,
                                        TBdxDataValue& Value) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file || FieldNo < 1 || FieldNo > GetColumnCount()) {
    return Fail(6, FormatArgs{"Index#" + std::to_string(IndexNo)});
  }
  const TBdxSortDef& def = file->IndexDef();
  int32_t offset = 4;  // key columns follow the record number at their sizes
  // A calculated index stops the loop at once, so any field fails with 6. Example: items of sizes
  // 10 and 4 put the second key column at offset 14.
  for (size_t i = 0; i < def.Items.size() && !def.IsCalculated; offset += def.Items[i].Size, ++i) {
    if (def.Items[i].ColumnNo != FieldNo) continue;
    const TBdxColumnDef& column = GetColumnDef(FieldNo);
    // The shared FRecBuffer grows to the larger of the two record sizes. The field is zeroed
    // before the copy, so a key shorter than the column leaves a zero tail for GetValue to read.
    FRecBuffer.resize(static_cast<size_t>(std::max(GetRecordSize(), FColumnDefs.GetRecordSize())));
    uint8_t* field = FRecBuffer.data() + column.Position();
    std::fill(field, field + column.Size(), uint8_t{0});
    std::memcpy(field, IndexInfo + offset,
                static_cast<size_t>(std::min<int>(def.Items[i].Size, column.Size())));
    GetValue(FRecBuffer.data(), FieldNo, Value);
    return 0;
  }
  return Fail(6, FormatArgs{GetFieldName(FieldNo)});
}

// IsSameIndexKey uses CompareKeys, while IsSameIndexInfo uses Compare on the full entry. Both need
// a slot that has a file.
bool TBdxRelation::IsSameIndexKey(int IndexNo, const uint8_t* Info1, const uint8_t* Info2) {
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  return file.Comparer().CompareKeys(Info1, file.IndSize(), Info2, file.IndSize()) == 0;
}

bool TBdxRelation::IsSameIndexInfo(int IndexNo, const uint8_t* Info1, const uint8_t* Info2) {
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  return file.Comparer().Compare(Info1, file.IndSize(), Info2, file.IndSize()) == 0;
}

// Returns the 1-based number of the first key component that differs, or 0 when every component
// reached is equal. The walk stops at the end of the entry, so equal first and differing second
// components give 2.
int TBdxRelation::FindSortKeyDiff(int IndexNo, const uint8_t* Info1, const uint8_t* Info2) {
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  const TBdxIndexComparer& comparer = file.Comparer();
  const int32_t size = file.IndSize();
  int32_t at = 4;
  int level = 0;
  for (const TBdxKeyComponent& component : comparer.Components()) {
    ++level;
    if (at >= size) break;
    // Each side's used size comes from the comparer before that component is compared.
    int32_t used1 = comparer.UsedSize(component, Info1 + at, size - at);
    int32_t used2 = comparer.UsedSize(component, Info2 + at, size - at);
    if (comparer.CompareFields(component, Info1 + at, used1, Info2 + at, used2) != 0) return level;
    // Each step advances by the component's full size, as entries are built at full size.
    at += component.Size;
  }
  return 0;
}

// Joins the record's text values for the index's columns with commas. Items with a column number
// below 1 are left out.
std::u16string TBdxRelation::IndString(const uint8_t* RecBuffer, int IndexNo) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return {};
  std::u16string text;
  for (const TBdxSortItem& item : file->IndexDef().Items) {
    if (item.ColumnNo < 1) continue;
    if (!text.empty()) text += u',';
    text += GetAsStringW(RecBuffer, item.ColumnNo);
  }
  return text;
}

bool TBdxRelation::IndexLess(int IndexNo, const uint8_t* Info1, const uint8_t* Info2,
                             bool& Unique) {
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  return file.Comparer().IndexLess(Info1, file.IndSize(), Info2, file.IndSize(), Unique);
}

// Bookmark lists.

namespace {

// Param carries the comparer, and whole entries of Size bytes are ordered by Compare.
bool ComparerLess(const void* X, const void* Y, int32_t Size, void* Param) {
  auto* comparer = static_cast<TBdxIndexComparer*>(Param);
  return comparer->Compare(static_cast<const uint8_t*>(X), Size, static_cast<const uint8_t*>(Y),
                           Size) < 0;
}

}  // namespace

// Orders record numbers by an expression without any index file. Each record is read, its entry is
// built and passed to the shared sorter, and the record numbers are then read back in sorted
// order.
int16_t TBdxRelation::SortBookmarks(const std::u16string& IndexExpression,
                                    std::vector<int32_t>& Bookmarks) {
  try {
    TBdxSortDef def;
    CalcIndexDefinition(IndexExpression, false, def);
    TBdxIndexComparer comparer;
    comparer.Setup(GetLevel(), false, KeyComponents(def, &FColumnDefs));
    ReadLock lock(*this);
    if (lock.Result() < 0) return lock.Result();
    TBdxSorter& sorter = FServices->FSorter;
    sorter.InitSort();
    // This guard makes ExitSort run after InitSort on every way out, including a thrown exception.
    struct SortScope {
      TBdxSorter& Sorter;
      ~SortScope() { Sorter.ExitSort(); }
    } scope{sorter};
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::vector<uint8_t> entry(static_cast<size_t>(def.Size()));
    for (int32_t recNo : Bookmarks) {
      CheckSilent(ReadRecord(recNo, record.data()));
      brindex::CalcIndexInfo(record.data(), def, FColumnDefs, GetLevel(), entry.data(), recNo,
                             FRltnIdx);
      // An entry the sorter refuses throws 99, which the catch below turns into the returned code.
      if (!sorter.ToSort(entry.data(), entry.size())) throw EBdxEngine(99);
    }
    sorter.SortStart(ComparerLess, def.Size(), &comparer);
    // The list is cleared only after every entry is in the sorter, so a failure while feeding it
    // leaves Bookmarks unchanged.
    Bookmarks.clear();
    while (sorter.FromSort(entry.data(), entry.size()) >= 0) {
      Bookmarks.push_back(TqwMemory::ReadInt32(entry.data(), 0));
    }
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxRelation::InsertRecordIntoBookmarks(int32_t RecNo, std::vector<int32_t>& Bookmarks,
                                                int IndexNo) {
  try {
    // Zero record numbers are dropped first. The search below assumes that the remaining list is
    // already in this index's order.
    Bookmarks.erase(std::remove(Bookmarks.begin(), Bookmarks.end(), 0), Bookmarks.end());
    TBdxIndexFile& file = OpenedIndex(IndexNo);
    const int32_t size = file.IndSize();
    ReadLock lock(*this);
    if (lock.Result() < 0) return lock.Result();
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::vector<uint8_t> entry(static_cast<size_t>(size)), other(static_cast<size_t>(size));
    CheckSilent(ReadRecord(RecNo, record.data()));
    CalcIndexInfo(IndexNo, record.data(), entry.data(), RecNo);
    // This lower-bound search places the new record before the first bookmark whose entry is not
    // less than its own. Each probe rereads a record, so 8 bookmarks take at most 4 probes.
    size_t low = 0, high = Bookmarks.size();
    while (low < high) {
      const size_t middle = (low + high) / 2;
      CheckSilent(ReadRecord(Bookmarks[middle], record.data()));
      CalcIndexInfo(IndexNo, record.data(), other.data(), Bookmarks[middle]);
      if (file.Comparer().Compare(other.data(), size, entry.data(), size) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    Bookmarks.insert(Bookmarks.begin() + static_cast<ptrdiff_t>(low), RecNo);
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// The two fixed names select bookmark and record-number access. Any other name is looked up as an
// index, and an unknown name fails with 36.
int TBdxRelation::DecodeAccessName(const std::u16string& Access) {
  if (SameName(Access, u"Markierung")) return kAccessBookmarks;
  if (SameName(Access, u"Nummer")) return kAccessRecordNo;
  const int indexNo = GetIndexNo(Access);
  if (indexNo >= 0) return indexNo;
  return Fail(36, FormatArgs{Access});
}

}  // namespace brindex
