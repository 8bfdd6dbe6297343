// bdxdump index: opens an index of the table read-only and prints its header, its
// definition and its entries in key order (or the tree check).
//
// Entry lines: the record number, a tab, then the key's components as text separated by
// ", " (NULL prints as nothing); a backslash, tab, line feed or carriage return inside a
// value is written as \\, \t, \n or \r.
#include "DumpIndex.h"

#include <cstdio>
#include <vector>

#include "BdxBPlusTree.h"
#include "BdxBTree.h"
#include "BdxError.h"
#include "BdxIndexFile.h"
#include "DumpRelation.h"
#include "qwMemory.h"
#include "qwText.h"

namespace bdxdump {

using namespace brindex;

namespace {

// The key of an entry as text, component by component.
std::string KeyText(TBdxIndexFile& index, const TBdxColumnDefs& columns, uint8_t* entry) {
  const TBdxIndexComparer& comparer = index.Comparer();
  const TBdxSortDef& def = index.IndexDef();
  const int32_t size = index.IndSize();
  std::string text;
  int32_t at = 4;
  for (size_t i = 0; i < def.Items.size() && i < comparer.Components().size(); ++i) {
    const TBdxSortItem& item = def.Items[i];
    const TBdxKeyComponent& component = comparer.Components()[i];
    if (i > 0) text += ", ";
    const int32_t used = comparer.UsedSize(component, entry + at, size - at);
    const TBdxColumnDef* column = nullptr;
    if (!def.IsCalculated && item.ColumnNo >= 1 && item.ColumnNo <= columns.Count()) {
      column = &columns[item.ColumnNo - 1];
    }
    if (column && column->ColumnType() == item.ColumnType &&
        !IsStoreColumnType(column->ColumnType()) && column->ColumnType() != ctRelation) {
      // The component is the leading part of the column's image: read it through the
      // column's type from a copy at full column size.
      std::vector<uint8_t> field(size_t(std::max<int32_t>(column->Size(), used)), 0);
      std::copy(entry + at, entry + at + used, field.begin());
      const TBdxDataType* type = column->DataType();
      TBdxDataValue value;
      type->SetReference(value, field.data());
      if (!type->IsNull(value)) text += Escaped(Utf16ToUtf8(type->ConvertToString(value)));
    } else {
      for (int32_t b = 0; b < used; ++b) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", entry[at + b]);
        text += hex;
      }
    }
    at += used;
  }
  return text;
}

void PrintHeader(TBdxIndexFile& index) {
  TBdxTreeBase& tree = *index.BTree();
  const TBdxSortDef& def = index.IndexDef();
  std::printf("Version: %d\n", index.Version());
  std::printf("Tree: %s\n", index.IsBPlusTree() ? "B+" : "classic");
  std::printf("PageSize: %d\n", tree.GetPageSize());
  std::printf("Height: %d\n", tree.Height());
  if (auto* bplus = dynamic_cast<TBdxBPlusTree*>(&tree)) {
    std::printf("PageCount: %d\n", bplus->GetSize());
    std::printf("Root: %d\n", bplus->RootPage());
    std::printf("FreeList: %d\n", bplus->FreeHead());
    std::printf("Counter: %d\n", bplus->GetItemCount());
  } else if (auto* classic = dynamic_cast<TBdxBTree*>(&tree)) {
    std::printf("PageCount: %d\n", classic->PageCount());
    std::printf("Order: %d\n", classic->Order());
    std::printf("FreeList: %d\n", classic->FreeHead());
  }
  std::printf("ItemCount: %d\n", index.ItemCount());
  std::printf("Calculated: %d\n", def.IsCalculated ? 1 : 0);
  std::printf("Unique: %d\n", def.IsUnique ? 1 : 0);
  std::printf("VarSize: %d\n", def.IsVarSize ? 1 : 0);
  if (def.IsCalculated) {
    std::printf("Source: %s\n", Utf16ToUtf8(def.GetSource()).c_str());
    if (!def.Items.empty()) {
      std::printf("Result: type=%d size=%d\n", def.Items[0].ColumnType, def.Items[0].Size);
    }
  } else {
    for (const TBdxSortItem& item : def.Items) {
      std::printf("Key: column=%d size=%d type=%d %s\n", item.ColumnNo, item.Size, item.ColumnType,
                  item.Descending ? "descending" : "ascending");
    }
  }
  std::printf("KeySize: %d\n", def.Size());
}

}  // namespace

void DumpIndex(DumpDatabase& Db, const std::string& IndexName, bool Check) {
  const int level = Db.Data().Version();
  const std::u16string name = Utf8ToUtf16(IndexName);
  auto index = std::make_unique<TBdxIndexFile>(
      Db.IndexStorage(TBdxIndexFile::IndexFileName(Db.BaseName(), name, level)), int16_t(level));
  index->SetName(name);
  index->SetColumnDefs(&Db.Defs().ColumnDefs);
  if (index->Open(true, false) < 0) {
    throw EBdxEngine::CreateMsg(index->LastErrorCode(), index->LastErrorMessage());
  }
  if (Check) {
    int32_t count = 0, wrong = 0;
    if (index->Check(count, wrong) < 0) {
      throw EBdxEngine::CreateMsg(index->LastErrorCode(), index->LastErrorMessage());
    }
    std::printf("ItemCount: %d\n", count);
    std::printf("WrongSortCount: %d\n", wrong);
    return;
  }
  PrintHeader(*index);
  std::vector<uint8_t> entry(size_t(index->IndSize()));
  int16_t result = index->Erster_Index(entry.data());
  while (result == 0) {
    std::string line = std::to_string(TqwMemory::ReadInt32(entry.data(), 0));
    line += '\t';
    line += KeyText(*index, Db.Defs().ColumnDefs, entry.data());
    line += '\n';
    std::fputs(line.c_str(), stdout);
    result = index->Naechster_Index(entry.data());
  }
  if (result < 0) throw EBdxEngine::CreateMsg(index->LastErrorCode(), index->LastErrorMessage());
}

}  // namespace bdxdump
