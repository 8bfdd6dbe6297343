// The link operations of the handle interface: the tables that link and relation columns
// refer to, the links among a session's open tables, the relation tables of relation
// columns, and the session's relations by index.
#include <string>

#include "BdxColumnDef.h"
#include "BdxHandleSupport.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

// The ColumnType() value that ForEachStaticLink treats as a link column; only columns of this type
// are reported as static links.
constexpr int16_t kLinkColumn = 10;
// The ColumnType() value that BdxRltnGetRelationTableName requires before it builds a relation
// table name.
constexpr int16_t kRelationColumn = 12;

// The link or relation column FieldNo of a relation, or null.
const TBdxAdlColumnDef* AdlColumn(TBdxRelation& Relation, int32_t FieldNo) {
  // Field numbers are 1-based and are checked before GetColumnDef is reached, so FieldNo 0 or
  // column count + 1 gives null, which every caller here reports as BDX_E_WRONG_TYPE.
  if (FieldNo < 1 || FieldNo > Relation.GetColumnCount()) return nullptr;
  // The cast gives null for a column that is not a TBdxAdlColumnDef, so a plain column is answered
  // with a wrong-type code rather than a fault.
  return dynamic_cast<const TBdxAdlColumnDef*>(&Relation.GetColumnDef(FieldNo));
}

// Calls Link(detail relation, column number, master name) for every link column of the
// session's open relations whose master is open too.
template <typename Body>
void ForEachStaticLink(TBdxCatalog& Catalog, Body&& Link) {
  // Relation indexes run from 1 to kMaxRelations inclusive, and empty slots are skipped.
  for (int index = 1; index <= TBdxCatalog::kMaxRelations; ++index) {
    TBdxRelation* relation = Catalog.GetRelation(index);
    if (!relation) continue;
    for (int field = 1; field <= relation->GetColumnCount(); ++field) {
      if (relation->GetColumnDef(field).ColumnType() != kLinkColumn) continue;
      const std::u16string master = relation->GetLinkedTableName(field);
      // FindRltnIdx gives 0 for a table that is not open, so a link whose master is closed is
      // never passed to Link.
      if (Catalog.FindRltnIdx(master) != 0) Link(*relation, field, master);
    }
  }
}

}  // namespace

extern "C" {

// Copies the linked table name as UTF-8 and returns its length, or BDX_E_BUFFER_TOO_SMALL as
// CopyOut decides.
int32_t BdxRltnGetMasterLink(int32_t RltnHdl, int32_t FieldNo, char* Buffer, int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    // Any column that AdlColumn accepts qualifies here, so both link and relation columns are
    // answered.
    if (!AdlColumn(relation, FieldNo)) return BDX_E_WRONG_TYPE;
    return CopyOut(Utf16ToUtf8(relation.GetLinkedTableName(FieldNo)), Buffer, Capacity);
  });
}

int32_t BdxRltnGetParentRltn(int32_t RltnHdl, int32_t FieldNo) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int, TBdxRelation& relation) {
    if (!AdlColumn(relation, FieldNo)) return BDX_E_WRONG_TYPE;
    int index = session.Catalog().FindRltnIdx(relation.GetLinkedTableName(FieldNo));
    // A master that is not open in this session gives 0, not an error code; otherwise the result
    // is that relation's handle.
    return index > 0 ? session.Catalog().GetRltnHdl(index) : 0;
  });
}

int32_t BdxRltnGetRelationTableName(int32_t RltnHdl, int32_t FieldNo, char* Buffer,
                                    int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    const TBdxAdlColumnDef* column = AdlColumn(relation, FieldNo);
    // AdlColumn also accepts link columns, so the type is checked again: only relation columns
    // have a relation table.
    if (!column || column->ColumnType() != kRelationColumn) return BDX_E_WRONG_TYPE;
    // From level 6 the relation table is named after the table and the column; older
    // levels name it after the column alone.
    std::u16string name = relation.GetLevel() >= 6
                              ? relation.GetName() + u"!rel_" + column->Name() + u".bdxt"
                              : column->Name() + u".rel";
    // For a level-6 table Orders with column Items this copies Orders!rel_Items.bdxt; at level 5
    // it copies Items.rel.
    return CopyOut(Utf16ToUtf8(name), Buffer, Capacity);
  });
}

int32_t BdxRltnIsAdlRltn(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) {
    return relation.IsRelFile ? 1 : 0;
  });
}

int32_t BdxSessGetStaticLinks(int32_t SessHdl, char* Buffer, int32_t Capacity) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // Entries look like Detail.Column>Master and are joined by ';', as in
    // Orders.CustNo>Customers;Items.OrderNo>Orders.
    std::string links;
    ForEachStaticLink(session.Catalog(), [&](TBdxRelation& Detail, int Field,
                                             const std::u16string& Master) {
      // The separator goes only between entries, so there is no trailing ';', and a session
      // without links copies an empty text with result 0.
      if (!links.empty()) links += ';';
      links +=
          Utf16ToUtf8(Detail.GetName() + u"." + Detail.GetColumnDef(Field).Name() + u">" + Master);
    });
    return CopyOut(links, Buffer, Capacity);
  });
}

int32_t BdxSessCheckStaticLink(int32_t SessHdl, const char* DetailTable, const char* MasterTable) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    TBdxCatalog& catalog = session.Catalog();
    // Either name not open gives 0, meaning not linked, rather than an error.
    const int detail = catalog.FindRltnIdx(Text(DetailTable));
    const int master = catalog.FindRltnIdx(Text(MasterTable));
    if (detail == 0 || master == 0) return 0;
    bool linked = false;
    ForEachStaticLink(catalog, [&](TBdxRelation& Detail, int, const std::u16string& Master) {
      // The detail is matched by the address of the relation at its index and the master by index.
      // The scan does not stop at the first match.
      linked |= &Detail == catalog.GetRelation(detail) && catalog.FindRltnIdx(Master) == master;
    });
    return linked ? 1 : 0;
  });
}

int32_t BdxSessSetPrimaryRltn(int32_t SessHdl, int32_t RltnHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // The relation handle must belong to this very session; a handle of another session is
    // refused.
    if (TRelationList::GetSessionHandle(RltnHdl) != SessHdl) return BDX_E_INVALID_RELATION;
    const int index = TRelationList::GetRltnIdx(RltnHdl);
    TBdxAccessorSet& accessors = *session.Catalog().GetDefaultAccessors();
    // The relation must be open and must have an accessor in the default set; otherwise the
    // primary relation stays as it was.
    if (!session.Catalog().GetRelation(index) || !accessors.GetAccessor(index)) {
      return BDX_E_INVALID_RELATION;
    }
    accessors.SetPrimaryRltnIdx(index);
    return BDX_OK;
  });
}

int32_t BdxSessGetRltnHdl(int32_t SessHdl, int32_t RltnIdx) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // An index outside the range is an error, but an empty slot inside it gives 0.
    if (RltnIdx < 1 || RltnIdx > TBdxCatalog::kMaxRelations) return BDX_E_INVALID_RELATION;
    return session.Catalog().GetRelation(RltnIdx) ? session.Catalog().GetRltnHdl(RltnIdx) : 0;
  });
}

}  // extern "C"
