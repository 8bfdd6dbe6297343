// What the SQL layer needs of a session's open database: its services, the open relations
// by relation index, opening a table by name, and temporary relations (query results)
// kept under relation indexes of their own. The catalog provides it for a session;
// TBdxSqlRelationSet provides it over relations that the caller opened itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "BdxRelation.h"

namespace brindex {

class TBdxSqlCatalog;

class TBdxSqlDatabase {
 public:
  virtual ~TBdxSqlDatabase() = default;
  virtual TBdxServices& Services() = 0;
  // The relation index (1 to 254) of the table of that name, opening it when it is not
  // open; a negated engine error (recorded in the services) when there is none.
  virtual int OpenTable(const std::u16string& Name) = 0;
  // The open relation of an index, or null.
  virtual TBdxRelation* GetRelation(int RltnIdx) = 0;
  // A name for a temporary relation that no open relation has, formed from BaseName.
  virtual std::u16string TemporaryName(const std::u16string& BaseName) = 0;
  // Takes over a temporary relation and answers its relation index; raises EBdxEngine
  // when no index is free.
  virtual int AddTemporary(std::unique_ptr<TBdxRelation> Relation) = 0;
  // Frees a temporary relation (nothing for an index that holds none).
  virtual void RemoveTemporary(int RltnIdx) = 0;
  // A query holds each table it reads from opening it until it is unprepared: a held
  // relation is in use, so that making room for another table never closes it under the
  // query. Holds are counted; Hold false gives one back.
  virtual void HoldRelation(int /*RltnIdx*/, bool /*Hold*/) {}
};

// Relations given by the caller (not owned) and the temporaries of the queries run over
// them (owned), in the 254 relation slots of a session.
class TBdxSqlRelationSet : public TBdxSqlDatabase {
 public:
  static constexpr int kMaxRelations = 254;

  explicit TBdxSqlRelationSet(TBdxServices& Services) : FServices(&Services) {}
  ~TBdxSqlRelationSet() override;

  // Adds an open relation the caller keeps alive: at its own relation index when that is
  // set and free, else at the lowest free one, which it is given. Answers the index.
  int Add(TBdxRelation& Relation);

  TBdxServices& Services() override { return *FServices; }
  int OpenTable(const std::u16string& Name) override;
  TBdxRelation* GetRelation(int RltnIdx) override;
  std::u16string TemporaryName(const std::u16string& BaseName) override;
  int AddTemporary(std::unique_ptr<TBdxRelation> Relation) override;
  void RemoveTemporary(int RltnIdx) override;

 private:
  int FreeSlot() const;

  TBdxServices* FServices;
  std::array<TBdxRelation*, 256> FRelations{};
  std::array<std::unique_ptr<TBdxRelation>, 256> FTemporaries;
  int FTemporaryCount = 0;
};

// The open database of a session's catalog. Tables open through the catalog with the
// rights the SQL engine adds; temporaries (query results) are registered in the catalog,
// in its free slots, so that it sees them as open relations until they are removed.
class TBdxSqlCatalogDatabase : public TBdxSqlDatabase {
 public:
  explicit TBdxSqlCatalogDatabase(TBdxSqlCatalog& Catalog) : FCatalog(&Catalog) {}

  TBdxServices& Services() override;
  int OpenTable(const std::u16string& Name) override;
  TBdxRelation* GetRelation(int RltnIdx) override;
  std::u16string TemporaryName(const std::u16string& BaseName) override;
  int AddTemporary(std::unique_ptr<TBdxRelation> Relation) override;
  void RemoveTemporary(int RltnIdx) override;
  void HoldRelation(int RltnIdx, bool Hold) override;

 private:
  TBdxSqlCatalog* FCatalog;
};

}  // namespace brindex
