// Index files: names and kinds, page 0 with the tree header, the stored definition and
// the item count, and the operations that wrap the tree with error reporting.
//
// Page 0 of an index file (little-endian):
//   0   4  magic: A66678C9 B+ tree, 00E537AF classic B-tree; any other first word is a
//          classic B-tree of version 1 whose tree header starts at 0 (no magic, no version)
//   4   2  version (the table level when the index was made)
//   6   22 B+ tree header, or 24 classic tree header (version 4 and above)
//   From version 4, with H = 6 + tree header size:
//   H     4  item count
//   H+4   1  not used (written 0)
//   H+5   1  calculated flag
//   H+6   1  unique flag
//   H+7   2  number of key columns (1 for a calculated index)
//   H+9   5 per key column: column number (16-bit, bit 15 descending), size (16-bit),
//           column type (8-bit)
//   then  2  key size in bytes (4 + the key columns' sizes)
//   A calculated index has from H+9: result type (8-bit), result size (16-bit at H+10),
//   source length in characters (16-bit at H+12), the source in UTF-16 from H+14 ("@"
//   first for procedural-language text), then the key size.
//   Up to version 3 (H = 14, behind the 14-byte tree header at 0): the 50-byte index
//   descriptor at H, the unique flag at H+50, the item count at H+51, the key size at H+55.
#include "BdxIndexFile.h"

#include <algorithm>

#include "BdxBPlusTree.h"
#include "BdxBTree.h"
#include "BdxError.h"
#include "BdxIndexKey.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// Page size the storage is set to before it is created or opened, so page 0 can be loaded to read
// or write the magic and version before any tree exists.
constexpr int32_t kFirstPageSize = 4096;
// Number of work buffers, indices 0 to 4; Navigate keeps its copy of the given entry in buffer 4.
constexpr int kWorkInfoCount = 5;

// Text shorter than Prefix never matches; otherwise only the leading Prefix.size() characters of
// Text are compared with SameName.
bool StartsWithNoCase(const std::u16string& Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  return SameName(Text.substr(0, Prefix.size()), std::u16string(Prefix));
}

// The extension of a name without its dot; empty when it has none.
std::u16string ExtensionOf(const std::u16string& Name) {
  // A dot before the last slash or backslash belongs to a directory, so "dir.x/name" has no
  // extension; "a.b.ind" gives "ind" and "name." gives an empty extension.
  size_t dot = Name.rfind(u'.');
  size_t separator = Name.find_last_of(u"\\/");
  if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator)) {
    return {};
  }
  return Name.substr(dot + 1);
}

// Accepts only ASCII digits with at least one nonzero digit: "007" is true, "000" and "" are
// false; the text is never converted, so long digit runs cannot overflow.
bool IsPositiveNumber(std::u16string_view Text) {
  if (Text.empty()) return false;
  bool nonZero = false;
  for (char16_t ch : Text) {
    if (ch < u'0' || ch > u'9') return false;
    if (ch != u'0') nonZero = true;
  }
  return nonZero;
}

}  // namespace

// The file name is taken from the storage's FName; the five work buffers start empty and
// GetWorkInfo fills them on first use.
TBdxIndexFile::TBdxIndexFile(std::unique_ptr<TBdxClientStorage> Storage, int16_t Version)
    : FVersion(Version), FIndexDef(std::make_unique<TBdxSortDef>()), FStorage(std::move(Storage)) {
  FFileName = FStorage->FName;
  FWorkInfos.resize(kWorkInfoCount);
}

// Closes with Update false, so changes that were not flushed are not flushed here.
TBdxIndexFile::~TBdxIndexFile() {
  if (IsOpen) Close(false);
}

// Copies definition (through Clone), names, modes, callback and the shared column-definition and
// factory pointers; tree, page site and offsets are not copied, so the copy stays closed until
// NewStorage runs MakeTree.
std::unique_ptr<TBdxIndexFile> TBdxIndexFile::CreateCopy(
    const TBdxIndexFile& IndexFile, std::unique_ptr<TBdxClientStorage> Storage) {
  auto copy = std::make_unique<TBdxIndexFile>(std::move(Storage), IndexFile.FVersion);
  copy->FIndexDef = IndexFile.FIndexDef->Clone();
  copy->FKind = IndexFile.FKind;
  copy->FName = IndexFile.FName;
  copy->FReadOnly = IndexFile.FReadOnly;
  copy->FExclusive = IndexFile.FExclusive;
  copy->FIsPrimary = IndexFile.FIsPrimary;
  copy->FOnError = IndexFile.FOnError;
  copy->FColumnDefs = IndexFile.FColumnDefs;
  copy->FFactory = IndexFile.FFactory;
  return copy;
}

// Examples for table "T" and index "Idx": level 6 gives "T!Idx.bdxi", levels 4 and 5 give
// "T!Idx.ind"; below 4 an index name that has an extension is used as it is, otherwise ".ind" is
// appended, or ".$$i" when the table name starts with "~".
std::u16string TBdxIndexFile::IndexFileName(const std::u16string& TableName,
                                            const std::u16string& IndexName, int Level) {
  if (Level >= 6) return TableName + u"!" + IndexName + u".bdxi";
  if (Level >= 4) return TableName + u"!" + IndexName + u".ind";
  if (!ExtensionOf(IndexName).empty()) return IndexName;
  return IndexName + (!TableName.empty() && TableName[0] == u'~' ? u".$$i" : u".ind");
}

// From level 4 an extension means a user index; "sys_Id", "sys_Inr" and "sys_In" followed by a
// positive number such as "sys_In3" are Adl, while "sys_In0" falls through to the "sys_" rule and
// becomes a constraint.
TBdxIndexKind TBdxIndexFile::IndexKindFromName(const std::u16string& IndexName, int Level) {
  std::u16string extension = ExtensionOf(IndexName);
  if (Level >= 4) {
    if (!extension.empty()) return tikUser;
    if (SameName(IndexName, u"sys_Id") || SameName(IndexName, u"sys_Inr")) return tikAdl;
    if (StartsWithNoCase(IndexName, u"sys_In") &&
        IsPositiveNumber(std::u16string_view(IndexName).substr(6))) {
      return tikAdl;
    }
    if (StartsWithNoCase(IndexName, u"sys_")) return tikConstraint;
    if (StartsWithNoCase(IndexName, u"tmp")) return tikTemporary;
    return tikUser;
  }
  // Below level 4 only the extension counts; "$$i" is matched exactly, the others through
  // SameName.
  if (extension.empty() || SameName(extension, u"ind") || extension == u"$$i") return tikUser;
  // Any other four-character extension starting with "$", such as "$abc", marks a temporary index.
  if (extension.size() == 4 && extension[0] == u'$') return tikTemporary;
  if (SameName(extension, u"inr") || SameName(extension, u"id")) return tikAdl;
  // Extensions "in1" to "in9" are Adl; "in0" falls through to a user index.
  if (extension.size() == 3 && StartsWithNoCase(extension, u"in") && extension[2] >= u'1' &&
      extension[2] <= u'9') {
    return tikAdl;
  }
  return tikUser;
}

// Code and message are stored before the callback runs, so LastErrorCode works without a callback;
// the result is the negated code, e.g. 90 gives -90.
int16_t TBdxIndexFile::Fail(int16_t Code, const FormatArgs& Args) {
  FLastErrorCode = Code;
  FLastErrorMessage = EBdxEngine(Code, Args).Message();
  if (FOnError) FOnError(Code, Args);
  return int16_t(-Code);
}

uint8_t* TBdxIndexFile::GetWorkInfo(int Index) {
  // at() throws for an index outside 0 to 4.
  auto& buffer = FWorkInfos.at(size_t(Index));
  // At least 4 bytes so that the record number always fits; the size follows IndSize at creation,
  // which is why every definition change clears the buffers.
  if (!buffer) buffer = TqwMemory::AllocMemory(size_t(std::max(IndSize(), 4)), true);
  return buffer.get();
}

int16_t TBdxIndexFile::SetIndexDefinition(const TBdxSortDef& IndexDef) {
  // Below version 4 at most 10 key columns, otherwise 256, the same limit ReadDefinition enforces.
  int maxLevels = FVersion < 4 ? 10 : 256;
  if (IndexDef.LevelCount() > maxLevels) return Fail(61, FormatArgs{});
  // Below version 4 the key expression is kept in the 50-byte descriptor.
  if (FVersion < 4 && !IndexDef.FitsVectorData()) return Fail(60, FormatArgs{});
  FIndexDef = IndexDef.Clone();
  // Buffers sized for the old key would be too small or too large for the new one, so they are
  // dropped and remade lazily.
  FWorkInfos.clear();
  FWorkInfos.resize(kWorkInfoCount);
  SetupComparer();
  return 0;
}

void TBdxIndexFile::SetColumnDefs(const TBdxColumnDefs* ColumnDefs) {
  // The pointer is kept, not owned; the comparer is rebuilt because null bytes and collations come
  // from these columns.
  FColumnDefs = ColumnDefs;
  SetupComparer();
}

void TBdxIndexFile::SetupComparer() {
  // Must run again after any change to version, IsVarSize, definition or column definitions, since
  // the comparer is built from all of them.
  FComparer.Setup(FVersion, FIndexDef->IsVarSize, KeyComponents(*FIndexDef, FColumnDefs));
}

void TBdxIndexFile::MakeTree(bool BPlus) {
  FIsBPlus = BPlus;
  if (BPlus) {
    // A B+ tree header always starts at 6, behind magic and version.
    FTree = std::make_unique<TBdxBPlusTree>(*FStorage, FComparer, FVersion, 6);
  } else {
    // A classic tree header starts at 6 from version 4 and at 0 before, where page 0 has no magic.
    auto tree = std::make_unique<TBdxBTree>(*FStorage, FComparer, FVersion, FVersion >= 4 ? 6 : 0);
    tree->SetName(FName);
    FTree = std::move(tree);
  }
  int32_t header = FTree->GetHeaderOffset() + FTree->GetHeaderSize();
  // Example: with the 22-byte B+ header H is 28, the item count lies at 28 and the unique flag at
  // 34; up to version 3 the flag precedes the count, behind the 50-byte descriptor.
  if (FVersion >= 4) {
    FItemCountOffset = header;
    FIsUniqueOffset = header + 6;
  } else {
    FItemCountOffset = header + 51;
    FIsUniqueOffset = header + 50;
  }
}

// Creation.

int16_t TBdxIndexFile::NewStorage(int32_t PageSize) {
  try {
    FStorage->SetPageSize(kFirstPageSize);
    FStorage->NewStorage();
    FReadOnly = false;
    const int32_t keySize = FIndexDef->Size();
    // A B+ tree is chosen only above version 5 and for variable-size keys.
    bool bPlus = FVersion > 5 && FIndexDef->IsVarSize;
    int32_t pageSize = PageSize;
    if (bPlus) {
      // 16-bit offsets limit B+ pages to 64 KB; a key too large for them goes to a
      // classic tree.
      pageSize = std::min(pageSize, TBdxBPlusTree::kMaxPageSize);
      // Example: a key larger than the biggest item a capped page holds falls back to a classic
      // tree with the caller's page size.
      if (keySize > TBdxBPlusTree::MaxItemSize(pageSize)) {
        bPlus = false;
        pageSize = PageSize;
      }
    }
    // Classic trees hold fixed-size items, so the flag is cleared before SetupComparer so that the
    // comparer sees the fixed layout.
    if (!bPlus) FIndexDef->IsVarSize = false;
    SetupComparer();
    MakeTree(bPlus);
    // The item size must be known before New lays out the tree.
    if (!bPlus) static_cast<TBdxBTree&>(*FTree).SetItemSize(keySize);
    FTree->New(pageSize);
    FPageSite = FStorage->CreatePageSite();
    FPageSite->LoadPage(0);
    // Below version 4 page 0 starts with the tree header, so no magic or version is written.
    if (FVersion >= 4) {
      FPageSite->WriteInt32(0, int32_t(bPlus ? kBPlusIndexMagic : kBTreeIndexMagic));
      FPageSite->WriteInt16(4, FVersion);
    }
    // Needs the offsets from MakeTree and page 0 loaded, both done above.
    WriteDefinition();
    IsOpen = true;
    IsLost = false;
  } catch (const std::exception&) {
    FTree.reset();
    FPageSite.reset();
    if (FStorage->IsOpen()) FStorage->Close();
    return Fail(4);
  }
  return 0;
}

void TBdxIndexFile::WriteDefinition() {
  TBdxStoragePageSite& page = *FPageSite;
  const TBdxSortDef& def = *FIndexDef;
  if (FVersion < 4) {
    const int32_t h = FTree->GetHeaderOffset() + FTree->GetHeaderSize();
    uint8_t descriptor[kVectorDataSize];
    def.GetVectorData(descriptor);
    page.CopyFrom(descriptor, 0, h, kVectorDataSize);
    // The unique flag at H+50 and the item count at H+51 follow the descriptor; the count starts
    // at 0.
    page.WriteInt8(h + 50, int8_t(def.IsUnique ? 1 : 0));
    page.WriteInt32(h + 51, 0);
    page.WriteInt16(h + 55, int16_t(def.Size()));
    return;
  }
  const int32_t h = FItemCountOffset;
  // A new index has no entries, so the count is 0.
  page.WriteInt32(h, 0);
  page.WriteInt8(h + 4, 0);
  page.WriteInt8(h + 5, int8_t(def.IsCalculated ? 1 : 0));
  page.WriteInt8(h + 6, int8_t(def.IsUnique ? 1 : 0));
  // A calculated index stores 1 here whatever its item list holds.
  page.WriteInt16(h + 7, def.IsCalculated ? 1 : def.LevelCount());
  int32_t at = h + 9;
  if (def.IsCalculated) {
    TBdxSortItem item = def.Items.empty() ? TBdxSortItem{} : def.Items[0];
    std::u16string source = def.GetSource();
    // With a calculation its syntax and source are encoded again for this version; otherwise the
    // stored source text is written.
    if (def.Calculation()) {
      source =
          StoredExpressionText(def.Calculation()->Syntax(), def.Calculation()->Source(), FVersion);
    }
    page.WriteInt8(at, int8_t(item.ColumnType));
    page.WriteInt16(at + 1, item.Size);
    // Length in UTF-16 units, each written as a 16-bit value from at+5.
    page.WriteInt16(at + 3, int16_t(source.size()));
    at += 5;
    for (char16_t ch : source) {
      page.WriteInt16(at, int16_t(ch));
      at += 2;
    }
  } else {
    for (const TBdxSortItem& item : def.Items) {
      // Column number is kept to 15 bits, bit 15 marks descending: column 3 descending is stored
      // as 0x8003.
      uint16_t number = uint16_t(item.ColumnNo & 0x7FFF) | (item.Descending ? 0x8000 : 0);
      page.WriteInt16(at, int16_t(number));
      page.WriteInt16(at + 2, item.Size);
      page.WriteInt8(at + 4, int8_t(item.ColumnType));
      at += 5;
    }
  }
  // The key size follows the last component, or the source text of a calculated index.
  page.WriteInt16(at, int16_t(def.Size()));
}

// Opening.

int16_t TBdxIndexFile::Open(bool ReadOnly, bool Exclusive) {
  // Reopening closes first without flushing.
  if (IsOpen) Close(false);
  FReadOnly = ReadOnly;
  FExclusive = Exclusive;
  IsLost = false;
  try {
    FStorage->SetPageSize(kFirstPageSize);
    FStorage->Open(ReadOnly, Exclusive);
  } catch (const std::exception&) {
    IsLost = true;
    // A storage that cannot be opened is reported as missing (-37) and marks the index lost.
    return Fail(37, FormatArgs{FFileName});
  }
  try {
    if (FStorage->GetPageCount() < 1) throw EBdxTreeCorrupt("empty index file");
    FPageSite = FStorage->CreatePageSite();
    FPageSite->LoadPage(0);
    uint32_t magic = uint32_t(FPageSite->ReadInt32(0));
    bool bPlus = magic == kBPlusIndexMagic;
    if (bPlus || magic == kBTreeIndexMagic) {
      FVersion = FPageSite->ReadInt16(4);
      // The magic is written from version 4 on; a B+ tree only at versions above 5.
      if (FVersion < 4 || FVersion > 6 || (bPlus && FVersion < 6)) {
        throw EBdxTreeCorrupt("invalid index version");
      }
    } else {
      // No known magic: the file is read as a classic tree of version 1, its header at 0.
      FVersion = 1;
    }
    // Page 0 is released while the tree opens and loaded again for reading the definition.
    FPageSite->UnloadPage();
    MakeTree(bPlus);
    FTree->Open();
    FPageSite->LoadPage(0);
    ReadDefinition();
    // Set after ReadDefinition because it builds a new definition object.
    if (bPlus) FIndexDef->IsVarSize = true;
    // A classic tree's item size must match the stored key size, or the file is inconsistent.
    if (!bPlus && static_cast<TBdxBTree&>(*FTree).KeySize() != FIndexDef->Size()) {
      throw EBdxTreeCorrupt("key size differs from the tree's");
    }
    SetupComparer();
    IsOpen = true;
  } catch (const std::exception&) {
    FTree.reset();
    FPageSite.reset();
    FStorage->Close();
    IsLost = true;
    return Fail(28);
  }
  return 0;
}

void TBdxIndexFile::ReadDefinition() {
  TBdxStoragePageSite& page = *FPageSite;
  const int32_t pageSize = page.PageSize();
  // A new definition replaces FIndexDef only after every check passes, so a failed read keeps the
  // old one.
  auto def = std::make_unique<TBdxSortDef>(FName);
  int32_t storedSize;
  if (FVersion < 4) {
    const int32_t h = FTree->GetHeaderOffset() + FTree->GetHeaderSize();
    uint8_t descriptor[kVectorDataSize];
    page.CopyTo(h, descriptor, 0, kVectorDataSize);
    def->SetVectorData(descriptor, FVersion, FFactory);
    def->IsUnique = page.ReadInt8(h + 50) != 0;
    if (page.ReadInt32(h + 51) < 0) throw EBdxTreeCorrupt("negative item count");
    // Key size read as unsigned 16 bits.
    storedSize = uint16_t(page.ReadInt16(h + 55));
  } else {
    const int32_t h = FItemCountOffset;
    if (page.ReadInt32(h) < 0) throw EBdxTreeCorrupt("negative item count");
    bool calculated = page.ReadInt8(h + 5) != 0;
    def->IsUnique = page.ReadInt8(h + 6) != 0;
    int32_t levels = uint16_t(page.ReadInt16(h + 7));
    int32_t at = h + 9;
    if (calculated) {
      def->IsCalculated = true;
      TBdxSortItem item;
      item.ColumnType = uint8_t(page.ReadInt8(at));
      item.Size = page.ReadInt16(at + 1);
      int32_t length = uint16_t(page.ReadInt16(at + 3));
      at += 5;
      // The source and the key size after it must fit in the page: with length 10 this needs at +
      // 22 to be at most the page size.
      if (item.Size < 0 || at + 2 * length + 2 > pageSize) {
        throw EBdxTreeCorrupt("invalid calculated index definition");
      }
      std::u16string source;
      for (int32_t i = 0; i < length; ++i, at += 2) source.push_back(char16_t(page.ReadInt16(at)));
      def->Items.push_back(item);
      def->SetSource(source);
      // Without a factory only the source text is kept, with no calculation.
      if (FFactory) {
        TBdxStoredExpression stored = ParseStoredExpression(source, FVersion);
        def->SetCalculation(FFactory->CreateCalculation(stored.Syntax, stored.Source, FVersion));
      }
    } else {
      // The column entries, 5 bytes each, and the key size after them must fit in the page.
      if (levels < 1 || levels > 256 || at + 5 * levels + 2 > pageSize) {
        throw EBdxTreeCorrupt("invalid number of key columns");
      }
      for (int32_t i = 0; i < levels; ++i, at += 5) {
        TBdxSortItem item;
        uint16_t number = uint16_t(page.ReadInt16(at));
        item.ColumnNo = int16_t(number & 0x7FFF);
        item.Descending = (number & 0x8000) != 0;
        item.Size = page.ReadInt16(at + 2);
        item.ColumnType = uint8_t(page.ReadInt8(at + 4));
        if (item.Size <= 0) throw EBdxTreeCorrupt("invalid key column size");
        def->Items.push_back(item);
      }
    }
    storedSize = uint16_t(page.ReadInt16(at));
  }
  def->CalcSize(FVersion);
  // The size recomputed from the items must equal the stored one, and at least 4 bytes are needed
  // for the record number.
  if (def->Size() != storedSize || storedSize < 4) {
    throw EBdxTreeCorrupt("stored key size differs from the definition");
  }
  FIndexDef = std::move(def);
  FWorkInfos.clear();
  FWorkInfos.resize(kWorkInfoCount);
}

int16_t TBdxIndexFile::Close(bool Update) {
  // Nothing to close without storage; the result is then 0.
  if (!FStorage) return 0;
  int16_t result = 0;
  try {
    if (Update && IsOpen && !FReadOnly && FTree) FTree->Flush();
  } catch (const std::exception&) {
    // A failed flush is reported but closing goes on; the first error is the one returned.
    result = Fail(10, FormatArgs{FFileName});
  }
  FWorkInfos.clear();
  FWorkInfos.resize(kWorkInfoCount);
  // The tree closes before page site and storage are released.
  if (FTree) FTree->Close();
  FTree.reset();
  FPageSite.reset();
  try {
    if (FStorage->IsOpen()) FStorage->Close();
  } catch (const std::exception&) {
    if (result == 0) result = Fail(10, FormatArgs{FFileName});
  }
  IsOpen = false;
  return result;
}

// Entries.

int32_t TBdxIndexFile::ItemCount() {
  // 0 when closed; otherwise page 0 is read each time, so the value follows the file.
  if (!IsOpen || !FPageSite) return 0;
  FPageSite->LoadPage(0);
  return FPageSite->ReadInt32(FItemCountOffset);
}

void TBdxIndexFile::WriteItemCount(int32_t Count) {
  FPageSite->LoadPage(0);
  // The write is skipped when the stored count already equals Count.
  if (FPageSite->ReadInt32(FItemCountOffset) != Count)
    FPageSite->WriteInt32(FItemCountOffset, Count);
}

int16_t TBdxIndexFile::Navigate(uint8_t* IndexInfo, int Which) {
  if (!IsOpen) return Fail(91);
  const int32_t size = IndSize();
  try {
    uint8_t* given = GetWorkInfo(4);
    // The given entry is copied into work buffer 4 because IndexInfo receives the found entry.
    std::copy(IndexInfo, IndexInfo + size, given);
    switch (Which) {
      case 0:
        return int16_t(FTree->FindFirst(IndexInfo, size));
      case 1:
        return int16_t(FTree->FindLast(IndexInfo, size));
      case 2:
        return int16_t(FTree->FindNext(given, size, IndexInfo, size));
      case 3:
        return int16_t(FTree->FindPrev(given, size, IndexInfo, size));
      case 5:
        return int16_t(FTree->FindNear(given, size, IndexInfo, size));
      default:
        // Which 4 and any other unlisted value perform an exact search.
        return int16_t(FTree->Find(given, size, IndexInfo, size));
    }
  } catch (const std::exception&) {
    return Fail(91);
  }
}

int16_t TBdxIndexFile::Erster_Index(uint8_t* IndexInfo) {
  return Navigate(IndexInfo, 0);
}
int16_t TBdxIndexFile::Letzter_Index(uint8_t* IndexInfo) {
  return Navigate(IndexInfo, 1);
}
int16_t TBdxIndexFile::Naechster_Index(uint8_t* IndexInfo) {
  return Navigate(IndexInfo, 2);
}
int16_t TBdxIndexFile::Vorheriger_Index(uint8_t* IndexInfo) {
  return Navigate(IndexInfo, 3);
}
int16_t TBdxIndexFile::Suche_Index(uint8_t* IndexInfo) {
  return Navigate(IndexInfo, 4);
}

int16_t TBdxIndexFile::FindNear(uint8_t* IndexInfo) {
  return Navigate(IndexInfo, 5);
}

int16_t TBdxIndexFile::Add_Index(const uint8_t* IndexInfo, int32_t ItemSize) {
  if (!IsOpen || FReadOnly) return Fail(90, FormatArgs{});
  try {
    // The count rises only when Insert reports an insertion.
    if (FTree->Insert(IndexInfo, ItemSize)) WriteItemCount(ItemCount() + 1);
  } catch (const std::exception&) {
    return Fail(90, FormatArgs{});
  }
  return 0;
}

int16_t TBdxIndexFile::Loesche_Index(const uint8_t* IndexInfo) {
  if (!IsOpen || FReadOnly) return Fail(90, FormatArgs{});
  try {
    // The count never goes below 0.
    if (FTree->Delete(IndexInfo, IndSize())) WriteItemCount(std::max(ItemCount() - 1, 0));
  } catch (const std::exception&) {
    return Fail(90, FormatArgs{});
  }
  return 0;
}

int16_t TBdxIndexFile::ChangeRecordNo(const uint8_t* IndexInfo, int32_t RecNo) {
  if (!IsOpen || FReadOnly) return Fail(90, FormatArgs{});
  try {
    const int32_t size = IndSize();
    // The new entry is the given one with its first 4 bytes, the record number, replaced by RecNo.
    FMovedEntry.assign(IndexInfo, IndexInfo + size);
    TqwMemory::WriteInt32(FMovedEntry.data(), 0, RecNo);
    const uint8_t* moved = FMovedEntry.data();
    // Replace is tried first; only if it fails is the entry inserted, and the count then rises
    // only when Insert succeeds.
    if (!FTree->Replace(IndexInfo, moved, size) && FTree->Insert(moved, size)) {
      WriteItemCount(ItemCount() + 1);
    }
  } catch (const std::exception&) {
    return Fail(90, FormatArgs{});
  }
  return 0;
}

int16_t TBdxIndexFile::Clear_Index() {
  if (!IsOpen || FReadOnly) return Fail(90, FormatArgs{});
  try {
    FTree->Clear();
    WriteItemCount(0);
  } catch (const std::exception&) {
    return Fail(90, FormatArgs{});
  }
  return 0;
}

int16_t TBdxIndexFile::BulkInsert(int32_t Count, const TGetIndexItem& GetIndexItem,
                                  const TProgress& Progress) {
  (void)Count;
  return FillTree(GetIndexItem, Progress, false);
}

int16_t TBdxIndexFile::LoadSorted(const TGetIndexItem& GetIndexItem, const TProgress& Progress) {
  return FillTree(GetIndexItem, Progress, true);
}

int16_t TBdxIndexFile::FillTree(const TGetIndexItem& GetIndexItem, const TProgress& Progress,
                                bool Sorted) {
  if (!IsOpen || FReadOnly) return Fail(90, FormatArgs{});
  // The tree takes the entries from this source, which reports the progress every 1000.
  class Source : public TBdxItemSource {
   public:
    Source(const TGetIndexItem& Get, const TProgress& Report) : FGet(Get), FReport(Report) {}
    bool NextItem(uint8_t* Item, int32_t) override {
      if (!FGet(Item)) return false;
      // Example: 2500 entries give progress calls of 0, 1000, 2000 and, from FillTree, 2500.
      if (++Done % 1000 == 0 && FReport) FReport(Done);
      return true;
    }
    int32_t Done = 0;

   private:
    // References to the callbacks stay valid because the source lives only inside FillTree's try
    // block.
    const TGetIndexItem& FGet;
    const TProgress& FReport;
  };
  try {
    Source source(GetIndexItem, Progress);
    if (Progress) Progress(0);
    const int32_t inserted =
        Sorted ? FTree->LoadSorted(source, IndSize()) : FTree->BulkInsert(source, IndSize());
    // The stored count grows by the number of entries the tree reports as inserted.
    WriteItemCount(ItemCount() + inserted);
    if (Progress) Progress(source.Done);
  } catch (const std::exception&) {
    return Fail(90, FormatArgs{});
  }
  return 0;
}

int16_t TBdxIndexFile::Check(int32_t& ItemCount, int32_t& WrongSortCount) {
  // Both outputs are zeroed first so a failure leaves them at 0.
  ItemCount = WrongSortCount = 0;
  if (!IsOpen) return Fail(91);
  try {
    FTree->Check(ItemCount, WrongSortCount);
  } catch (const std::exception&) {
    return Fail(91);
  }
  return 0;
}

// Housekeeping.

int16_t TBdxIndexFile::Flush() {
  // A closed or read-only index has nothing to flush and answers 0.
  if (!IsOpen || FReadOnly) return 0;
  try {
    FTree->Flush();
  } catch (const std::exception&) {
    return Fail(90, FormatArgs{});
  }
  return 0;
}

int16_t TBdxIndexFile::Undo() {
  if (!IsOpen) return 0;
  try {
    // Page 0 is released before the tree undoes its changes; ItemCount and SetUnique load it
    // again.
    FPageSite->UnloadPage();
    FTree->Undo();
  } catch (const std::exception&) {
    return Fail(91);
  }
  return 0;
}

int16_t TBdxIndexFile::Update() {
  if (!IsOpen) return 0;
  try {
    // As in Undo, page 0 is released before the tree rereads.
    FPageSite->UnloadPage();
    FTree->Update();
  } catch (const std::exception&) {
    return Fail(91);
  }
  return 0;
}

void TBdxIndexFile::UpdateDir() {
  if (IsOpen) FTree->UpdateDir();
}

int32_t TBdxIndexFile::CalcPageSizeForCapacity(int32_t Capacity) const {
  // The classic tree's rule is used here for either organisation.
  return TBdxBTree::CalcPageSize(FVersion, IndSize(), Capacity);
}

bool TBdxIndexFile::IsSameName(const std::u16string& Name) const {
  return SameName(FName, Name);
}

void TBdxIndexFile::SetPrimary(bool Value) {
  FIsPrimary = Value;
  // Primary implies unique, but clearing primary leaves the unique flag as it is.
  if (Value) SetUnique(true);
}

void TBdxIndexFile::SetUnique(bool Value) {
  FIndexDef->IsUnique = Value;
  // The flag reaches page 0 only while the index is open and writable; otherwise it changes in
  // memory only.
  if (IsOpen && !FReadOnly && FPageSite) {
    FPageSite->LoadPage(0);
    FPageSite->WriteInt8(FIsUniqueOffset, int8_t(Value ? 1 : 0));
  }
}

}  // namespace brindex
